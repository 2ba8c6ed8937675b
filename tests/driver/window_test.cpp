// Records aligned several at a time: outcomes in input order, as many at
// once as threads and memory allow, every outcome the one a run of one
// record at a time would give, and idle threads lent to running records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/budget.h"
#include "base/error.h"
#include "driver/window.h"

namespace {

// A stand-in aligner: the record's text says what it does. "fail" throws an
// Error, "fault" something else, "crowded" runs out of memory while another
// record runs beside it, "gate" runs until the gate opens; every record takes
// a little time, so that records meet. The result's memory figure carries
// the record's number back.
struct FakeAligner {
    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_open = false;
    int m_running = 0;
    int m_mostAtOnce = 0;
    int m_crowded = 0;  // runs that met another record
    std::vector<std::pair<std::string, int>> m_calls;  // record and its threads, in start order

    AlignResult Align(const std::string& record, int threads)
    {
        int beside = 0;  // others running at its start or its end
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({record, threads});
            ++m_running;
            m_mostAtOnce = std::max(m_mostAtOnce, m_running);
            beside = m_running - 1;
        }
        if (record.rfind("gate", 0) == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_gate.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + record.size() % 5));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            beside = std::max(beside, m_running - 1);
            --m_running;
            if (beside > 0 && record.rfind("crowded", 0) == 0) ++m_crowded;
        }
        if (record.rfind("fail", 0) == 0) throw Error("cannot align " + record);
        if (record.rfind("fault", 0) == 0) throw std::runtime_error("fault");
        if (record.rfind("crowded", 0) == 0 && beside > 0) throw std::bad_alloc();
        if (record.rfind("huge", 0) == 0) throw Unexecutable(std::uint64_t{1} << 40, 0, false);
        AlignResult result;
        result.m_memory = std::stoll(record.substr(record.find('#') + 1));
        return result;
    }
    RecordWindow::AlignFn Fn()
    {
        return [this](const std::string& record, int threads, SpareThreads*) { return Align(record, threads); };
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_gate.notify_all();
    }
    int Calls(const std::string& record)
    {
        return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(),
                                              [&](const auto& call) { return call.first == record; }));
    }
    int ThreadsOfLastCall(const std::string& record)
    {
        int threads = 0;
        for (const auto& call : m_calls)
            if (call.first == record) threads = call.second;
        return threads;
    }
};

// Adds records as the driver does, filling the window as it empties.
std::vector<RecordWindow::Outcome> run_all(RecordWindow& window, const std::vector<std::string>& records,
                                           std::uint64_t need = 0)
{
    std::vector<RecordWindow::Outcome> outcomes;
    std::size_t next = 0;
    for (;;) {
        while (next < records.size() && window.HasRoom()) window.Add(records[next++], need);
        if (next == records.size()) window.End();
        if (window.Empty()) break;
        outcomes.push_back(window.TakeOldest());
    }
    return outcomes;
}

std::vector<std::string> numbered(const std::string& stem, int count)
{
    std::vector<std::string> records;
    for (int n = 0; n < count; ++n) records.push_back(stem + std::string(n % 7, 'x') + "#" + std::to_string(n));
    return records;
}

TEST(RecordWindow, OutcomesComeInInputOrderForEveryThreadCount)
{
    for (int threads : {1, 2, 3, 8}) {
        FakeAligner aligner;
        RecordWindow window(threads, aligner.Fn());
        const auto outcomes = run_all(window, numbered("r", 40));
        ASSERT_EQ(outcomes.size(), 40u);
        for (int n = 0; n < 40; ++n) {
            EXPECT_EQ(outcomes[n].m_kind, RecordWindow::Outcome::ALIGNED);
            EXPECT_EQ(outcomes[n].m_result.m_memory, n) << threads << " threads";
        }
        EXPECT_LE(aligner.m_mostAtOnce, threads);
        if (threads > 1) {
            EXPECT_GT(aligner.m_mostAtOnce, 1) << threads << " threads";
        }
    }
}

TEST(RecordWindow, FailuresAndFaultsKeepTheirPlace)
{
    FakeAligner aligner;
    RecordWindow window(4, aligner.Fn());
    const auto outcomes = run_all(window, {"a#0", "fail#1", "b#2", "fault#3", "c#4"});
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[0].m_kind, RecordWindow::Outcome::ALIGNED);
    EXPECT_EQ(outcomes[1].m_kind, RecordWindow::Outcome::FAILED);
    ASSERT_TRUE(outcomes[1].m_error.has_value());
    EXPECT_STREQ(outcomes[1].m_error->what(), "cannot align fail#1");
    EXPECT_EQ(outcomes[2].m_kind, RecordWindow::Outcome::ALIGNED);
    EXPECT_EQ(outcomes[3].m_kind, RecordWindow::Outcome::FAULT);
    EXPECT_EQ(outcomes[4].m_result.m_memory, 4);
}

// A fault inside the aligner, which leaves it as Unexpected, ends the run
// at once with the unexpected-exception message, whichever thread ran it.
TEST(RecordWindowDeathTest, AFaultInsideTheAlignerEndsTheRunAsUnexpected)
{
    const RecordWindow::AlignFn align = [](const std::string&, int, SpareThreads*) -> AlignResult {
        throw Unexpected("vector::_M_range_check");
    };
    EXPECT_EXIT(RecordWindow::AlignOne(align, "gcaagc", 1, nullptr), testing::ExitedWithCode(255),
                testing::Eq(std::string("unknown error arised ! : in custom_unexpected()\n")));
    EXPECT_EXIT(
        {
            RecordWindow window(3, align);
            run_all(window, {"a#0", "b#1"});
        },
        testing::ExitedWithCode(255), testing::Eq(std::string("unknown error arised ! : in custom_unexpected()\n")));
}

// A record that found no memory beside others runs again alone, with every
// thread, and its outcome is what it gets alone.
TEST(RecordWindow, NoMemoryBesideOthersRunsAgainAlone)
{
    FakeAligner aligner;
    RecordWindow window(4, aligner.Fn());
    std::vector<std::string> records = numbered("r", 12);
    records[5] = "crowded#5";
    const auto outcomes = run_all(window, records);
    ASSERT_EQ(outcomes.size(), 12u);
    for (int n = 0; n < 12; ++n) EXPECT_EQ(outcomes[n].m_kind, RecordWindow::Outcome::ALIGNED) << n;
    EXPECT_EQ(outcomes[5].m_result.m_memory, 5);
    // Whether it met others depends on the timing; if it did, it ran again alone.
    if (aligner.m_crowded > 0) {
        EXPECT_EQ(aligner.ThreadsOfLastCall("crowded#5"), 4);
    }
}

// Short records that wait while every thread is busy start in batches. A
// record of a batch that finds no memory beside others runs again alone,
// the records before it in the batch keep their outcomes and those after
// it wait for it; every other record runs once, and the outcomes come in
// input order.
TEST(RecordWindow, ABatchsRecordWithoutMemoryRunsAgainAloneAndTheRestAfterIt)
{
    FakeAligner aligner;
    std::vector<std::string> records = numbered("r", 40);
    records[0] = "gate#0";  // holds one thread while the others wait
    records[12] = "crowded#12";
    records[13] = "crowded#13";
    std::vector<RecordWindow::Outcome> outcomes;
    {
        RecordWindow window(2, aligner.Fn());
        for (const std::string& record : records) window.Add(record, 1000);
        window.End();
        // The gate holds until the first one has met it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(aligner.m_mutex);
                if (aligner.Calls("crowded#12") > 0 || std::chrono::steady_clock::now() > until) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        aligner.Open();
        while (!window.Empty()) outcomes.push_back(window.TakeOldest());
    }
    ASSERT_EQ(outcomes.size(), records.size());
    for (std::size_t n = 0; n < records.size(); ++n) {
        EXPECT_EQ(outcomes[n].m_kind, RecordWindow::Outcome::ALIGNED) << records[n];
        EXPECT_EQ(outcomes[n].m_result.m_memory, static_cast<std::int64_t>(n));
    }
    for (const std::string& record : records) {
        if (record.rfind("crowded", 0) != 0) {
            EXPECT_EQ(aligner.Calls(record), 1) << record;
        }
    }
    // Beside the gate the first one cannot have run alone; it did afterwards.
    EXPECT_EQ(aligner.Calls("crowded#12"), 2);
    EXPECT_EQ(aligner.ThreadsOfLastCall("crowded#12"), 2);
    EXPECT_EQ(aligner.ThreadsOfLastCall("crowded#13"), aligner.Calls("crowded#13") == 2 ? 2 : 1);
}

// A window that goes while records run and others wait stops at once: no
// thread that finishes a record meanwhile starts another (nor a thread of
// the pool that nothing would stop).
TEST(RecordWindow, GoesWhileRecordsRunAndOthersWait)
{
    FakeAligner aligner;
    {
        RecordWindow window(4, aligner.Fn());
        for (const std::string& record : numbered("r", 200)) window.Add(record, 1u << 21);
        EXPECT_EQ(window.TakeOldest().m_result.m_memory, 0);
    }
    EXPECT_LT(aligner.m_calls.size(), 200u);
}

// Only a record without memory alone is out of memory; the run ends there,
// and no record after it has been started.
TEST(RecordWindow, NoMemoryAloneIsOutOfMemoryAndNothingAfterItStarts)
{
    FakeAligner aligner;
    {
        RecordWindow window(4, aligner.Fn());
        std::vector<std::string> records = numbered("r", 12);
        records[3] = "huge#3";
        std::size_t next = 0;
        RecordWindow::Outcome outcome;
        for (int taken = 0; taken <= 3; ++taken) {
            while (next < records.size() && window.HasRoom()) window.Add(records[next++], 0);
            outcome = window.TakeOldest();
        }
        EXPECT_EQ(outcome.m_kind, RecordWindow::Outcome::OUT_OF_MEMORY);
        // What its tables would need goes with it, for the message.
        ASSERT_TRUE(outcome.m_unexecutable.has_value());
        EXPECT_EQ(outcome.m_unexecutable->m_need, std::uint64_t{1} << 40);
        EXPECT_EQ(aligner.ThreadsOfLastCall("huge#3"), 4);
    }
    // The window is gone, every record it started joined: the last run is
    // that of the record alone, and none after it began while it ran.
    const auto& calls = aligner.m_calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, "huge#3");
}

// Records whose tables do not fit together run one at a time, each with all
// threads inside; so does a record that is alone in the input.
TEST(RecordWindow, RecordsThatDoNotFitTogetherRunAloneWithEveryThread)
{
    // Two of them never fit, however the free memory moves meanwhile.
    const std::uint64_t tooBig = std::min(allocatable_bytes(), std::uint64_t{1} << 60);
    {
        FakeAligner aligner;
        RecordWindow window(4, aligner.Fn());
        const auto outcomes = run_all(window, numbered("r", 6), tooBig);
        ASSERT_EQ(outcomes.size(), 6u);
        EXPECT_EQ(aligner.m_mostAtOnce, 1);
        for (const auto& call : aligner.m_calls) EXPECT_EQ(call.second, 4) << call.first;
    }
    {
        FakeAligner aligner;
        RecordWindow window(4, aligner.Fn());
        const auto outcomes = run_all(window, {"only#0"});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(aligner.ThreadsOfLastCall("only#0"), 4);
    }
    {
        // Records that fit together each run on one thread.
        FakeAligner aligner;
        RecordWindow window(4, aligner.Fn());
        run_all(window, numbered("r", 12));
        EXPECT_EQ(aligner.ThreadsOfLastCall("r#0"), 1);
    }
}

// Records start while the driver still reads the rest of the window, not
// only once it waits for the oldest outcome.
TEST(RecordWindow, RecordsStartBeforeTheWindowIsFull)
{
    FakeAligner aligner;
    RecordWindow window(2, aligner.Fn());
    window.Add("a#0", 0);
    window.Add("b#1", 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t started = 0;
    while (started == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(aligner.m_mutex);
        started = aligner.m_calls.size();
    }
    EXPECT_GT(started, 0u);
    window.End();
    EXPECT_EQ(window.TakeOldest().m_result.m_memory, 0);
    EXPECT_EQ(window.TakeOldest().m_result.m_memory, 1);
    EXPECT_TRUE(window.Empty());
}

// A slow oldest record does not hold the other threads idle: the records
// after it, many more than there are threads, are aligned while it runs.
TEST(RecordWindow, RecordsAfterASlowOneGoOnWhileItRuns)
{
    constexpr int AFTER = 60;
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;  // of the records after the slow one
    int doneBeforeSlowEnded = -1;
    const RecordWindow::AlignFn align = [&](const std::string& record, int, SpareThreads*) {
        std::unique_lock<std::mutex> lock(mutex);
        if (record.rfind("slow", 0) == 0) {
            // Ends once the others are done, or after a while where they stall.
            finished.wait_for(lock, std::chrono::seconds(20), [&] { return done == AFTER; });
            doneBeforeSlowEnded = done;
        } else {
            ++done;
            finished.notify_all();
        }
        return AlignResult{};
    };
    RecordWindow window(2, align);
    std::vector<std::string> records = numbered("r", AFTER);
    records.insert(records.begin(), "slow#0");
    const auto outcomes = run_all(window, records);
    ASSERT_EQ(outcomes.size(), records.size());
    EXPECT_EQ(doneBeforeSlowEnded, AFTER);
}

// A record whose neighbours are done borrows their threads for its fills,
// and the records with what they borrowed never hold more threads than
// there are: beside the record "hold" it gets two of four, after it three.
TEST(RecordWindow, ARecordBorrowsTheThreadsThatHaveNoRecordToRun)
{
    constexpr int THREADS = 4;
    std::mutex mutex;
    std::condition_variable started;
    bool slowStarted = false;
    int running = 0, lent = 0, mostBusy = 0, mostLent = 0;
    const RecordWindow::AlignFn align = [&](const std::string& record, int, SpareThreads* spare) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        mostBusy = std::max(mostBusy, running + lent);
        if (record.rfind("hold", 0) == 0) {
            started.wait_for(lock, std::chrono::seconds(20), [&] { return slowStarted; });
        } else if (spare != nullptr) {
            slowStarted = true;
            started.notify_all();
            // Jobs one after another, each with what it can borrow, until it
            // has every other thread or a while has passed.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (mostLent < THREADS - 1 && std::chrono::steady_clock::now() < until) {
                lock.unlock();
                const int got = spare->Take(spare->Most());
                lock.lock();
                lent += got;
                mostBusy = std::max(mostBusy, running + lent);
                mostLent = std::max(mostLent, got);
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.lock();
                lent -= got;
                spare->Give(got);
            }
        }
        --running;
        return AlignResult{};
    };
    RecordWindow window(THREADS, align);
    const auto outcomes = run_all(window, {"hold#0", "slow#1"});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(slowStarted);
    EXPECT_EQ(mostLent, THREADS - 1);
    EXPECT_LE(mostBusy, THREADS);
}

// Records added by another thread, as a reader of a slow input adds them:
// the oldest is aligned and handed back before the next one comes, and the
// end comes as no outcome.
TEST(RecordWindow, TheOldestRecordIsDoneBeforeTheNextIsRead)
{
    FakeAligner aligner;
    RecordWindow window(4, aligner.Fn());
    std::mutex mutex;
    std::condition_variable taken;
    bool firstTaken = false, secondAdded = false;
    std::thread reader([&] {
        window.Add("a#0", 0);
        std::unique_lock<std::mutex> lock(mutex);
        taken.wait_for(lock, std::chrono::seconds(20), [&] { return firstTaken; });
        secondAdded = true;
        lock.unlock();
        window.Add("b#1", 0);
        window.End();
    });
    const std::optional<RecordWindow::Outcome> first = window.TakeNext();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(secondAdded);
        firstTaken = true;
        taken.notify_all();
    }
    const std::optional<RecordWindow::Outcome> second = window.TakeNext();
    const std::optional<RecordWindow::Outcome> end = window.TakeNext();
    reader.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->m_result.m_memory, 0);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->m_result.m_memory, 1);
    EXPECT_FALSE(end.has_value());
}

// A record that runs again alone has nothing beside it, also when records
// are added while it runs.
TEST(RecordWindow, RecordsAddedWhileOneRunsAloneWaitForIt)
{
    constexpr int THREADS = 2;
    std::mutex mutex;
    std::condition_variable changed;
    bool aloneStarted = false, added = false;
    int running = 0, besideAlone = -1;
    const RecordWindow::AlignFn align = [&](const std::string& record, int threads, SpareThreads*) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        if (record.rfind("crowded", 0) == 0) {
            if (threads < THREADS) {
                --running;
                throw std::bad_alloc();  // no memory beside others
            }
            aloneStarted = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return added; });
            // What was added gets the time to start, if it may.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock.lock();
            besideAlone = running - 1;
        } else {
            // Long enough to be seen by the one alone, had it started.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            lock.lock();
        }
        --running;
        return AlignResult{};
    };
    RecordWindow window(THREADS, align);
    std::thread reader([&] {
        window.Add("crowded#0", 0);
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return aloneStarted; });
        }
        window.Add("r#1", 0);
        window.Add("r#2", 0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            added = true;
            changed.notify_all();
        }
        window.End();
    });
    std::vector<RecordWindow::Outcome> outcomes;
    while (std::optional<RecordWindow::Outcome> outcome = window.TakeNext())
        outcomes.push_back(std::move(*outcome));
    reader.join();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].m_kind, RecordWindow::Outcome::ALIGNED);
    EXPECT_EQ(besideAlone, 0);
}

// After an outcome that ends the run, what another thread still adds does
// not start.
TEST(RecordWindow, NothingAddedAfterAFaultStarts)
{
    FakeAligner aligner;
    {
        RecordWindow window(4, aligner.Fn());
        window.Add("fault#0", 0);
        const std::optional<RecordWindow::Outcome> outcome = window.TakeNext();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->m_kind, RecordWindow::Outcome::FAULT);
        std::thread reader([&] {
            window.Add("r#1", 0);
            window.Add("r#2", 0);
        });
        reader.join();
    }
    ASSERT_EQ(aligner.m_calls.size(), 1u);
    EXPECT_EQ(aligner.m_calls[0].first, "fault#0");
}

}  // namespace
