// Records aligned several at a time, handed back in input order.
#include "driver/window.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include "base/budget.h"
#include "base/error.h"

namespace {

// Records read ahead per thread: enough that threads whose records end
// early find more while the oldest one still runs. With --band auto one
// record may take a hundred times as long as its neighbours (a band widened
// several times, or the exact engine after it), and the records after it
// must keep every other thread busy meanwhile; a waiting record holds only
// its sequence and, once done, its alignment.
constexpr std::size_t RECORDS_PER_THREAD = 64;

}  // namespace

RecordWindow::Outcome RecordWindow::AlignOne(const AlignFn& align, const std::string& sequence,
                                             int threads, SpareThreads* spare)
{
    Outcome outcome;
    const double threadStart = spare != nullptr ? Thread::CpuSeconds() : 0;
    const std::clock_t start = std::clock();
    try {
        outcome.m_result = align(sequence, threads, spare);
        outcome.m_kind = Outcome::ALIGNED;
    } catch (const Error& error) {
        outcome.m_kind = Outcome::FAILED;
        outcome.m_error = error;
        return outcome;
    } catch (const Unexecutable& unexecutable) {
        outcome.m_kind = Outcome::OUT_OF_MEMORY;
        outcome.m_unexecutable = unexecutable;
        return outcome;
    } catch (const std::bad_alloc&) {
        outcome.m_kind = Outcome::OUT_OF_MEMORY;
        return outcome;
    } catch (const Unexpected&) {
        // A fault inside the aligner ends the run at once, as it always did;
        // the aligner itself leaves that to its caller.
        custom_unexpected();
    } catch (...) {
        outcome.m_kind = Outcome::FAULT;
        return outcome;
    }
    if (spare != nullptr) {
        outcome.m_seconds = Thread::CpuSeconds() - threadStart + spare->Seconds();
    } else {
        const std::int64_t ticks = static_cast<std::int64_t>(std::clock()) - start;
        outcome.m_seconds = static_cast<double>(ticks) / CLOCKS_PER_SEC;
    }
    return outcome;
}

RecordWindow::RecordWindow(int threads, AlignFn align)
    : m_threads(threads < 1 ? 1 : threads), m_align(std::move(align)),
      m_capacity(RECORDS_PER_THREAD * static_cast<std::size_t>(m_threads)), m_idle(m_threads)
{
}

RecordWindow::~RecordWindow()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Nothing more starts, neither here nor on a thread that finishes a
    // record while the pool stops.
    m_halted = true;
    m_ready.clear();
    StopPool(lock);
}

bool RecordWindow::HasRoom() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return MayGrow();
}

bool RecordWindow::Reopened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_reopened, false);
}

void RecordWindow::Add(std::string sequence, std::uint64_t need)
{
    Add(std::move(sequence), need, need);
}

void RecordWindow::Add(std::string sequence, std::uint64_t need, std::uint64_t most)
{
    auto entry = std::make_unique<Entry>();
    entry->m_sequence = std::move(sequence);
    entry->m_need = need;
    entry->m_most = std::max(need, most);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
    if (m_entries.size() >= m_capacity) m_full = true;
    // Records start while the rest of the window is read, once the one
    // before this is known to have a next one.
    if (m_entries.size() >= 2) Schedule();
    // One who waits for the oldest outcome may start it.
    if (m_entries.size() == 1 || OldestActionable()) m_done.notify_all();
}

void RecordWindow::End()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_done.notify_all();
}

bool RecordWindow::Empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.empty();
}

// Records start in input order. The first waiting one starts beside those
// that run when the threads and the memory allow it; it runs alone when it
// and the next one cannot run together, when it is the last one with
// nothing running, or when it found no memory beside others.
void RecordWindow::Schedule(bool awake)
{
    // With every thread busy the first waiting record cannot start.
    if (m_aloneRunning || m_halted || m_running >= m_threads) return;
    for (std::size_t n = 0; n < m_entries.size(); ++n) {
        Entry& entry = *m_entries[n];
        if (entry.m_state != State::WAITING) continue;
        if (entry.m_alone) return;
        if (m_running == 0) {
            // What the process may allocate with no record running and no
            // thread of the pool; the pool's stacks are part of the need.
            const std::uint64_t pool = m_pool.size() * Thread::Bytes(Thread::LARGE_STACK);
            const std::uint64_t left = allocatable_bytes();
            m_left = left > UINT64_MAX - pool ? UINT64_MAX : left + pool;
            const Entry* next = n + 1 < m_entries.size() ? m_entries[n + 1].get() : nullptr;
            const bool last = next == nullptr && m_ended;
            const std::uint64_t pair = 2 * Thread::Bytes(Thread::LARGE_STACK) + entry.m_need +
                                       (next != nullptr ? next->m_need : 0);
            if (last || !fits_allocatable(pair, m_left)) {
                entry.m_alone = true;
                return;
            }
        }
        if (m_running >= m_threads) return;
        Gather(n);
        // A batch of a few short records that more may join waits for them,
        // or for a thread that finishes: waking a thread for it costs more
        // than its records, and the threads beside it are older records,
        // whose outcomes go first.
        if (m_running > 0 && !awake && entry.m_batchOpen && MayGrow() &&
            entry.m_batchSize < BATCH_RECORDS && entry.m_batchWork < BATCH_NEED / 2)
            return;
        if (!StartBeside(entry)) {
            if (m_running == 0) entry.m_alone = true;
            return;
        }
        awake = false;
    }
}

bool RecordWindow::MayGrow() const
{
    return !m_ended && !m_full && m_entries.size() < m_capacity;
}

bool RecordWindow::OldestActionable() const
{
    if (m_entries.empty()) return false;
    const Entry& oldest = *m_entries.front();
    return oldest.m_state == State::DONE ||
           (oldest.m_state == State::WAITING && oldest.m_alone && m_running == 0);
}

void RecordWindow::Gather(std::size_t n)
{
    Entry& head = *m_entries[n];
    head.m_batch[0] = &head;
    head.m_batchSize = 1;
    head.m_batchNeed = head.m_need;
    head.m_batchWork = head.m_most;
    head.m_batchOpen = false;
    if (head.m_most > BATCH_NEED) return;
    // Beside others, while more records may come, a batch takes what it can;
    // else the records that wait are shared out among the threads that are
    // free (the first one may take long, and holds those in its batch).
    std::size_t share = BATCH_RECORDS;
    if (m_running == 0 || !MayGrow()) {
        const std::size_t free = static_cast<std::size_t>(m_threads - m_running);
        std::size_t waiting = 0;
        for (std::size_t m = n; m < m_entries.size() && waiting < free * BATCH_RECORDS; ++m, ++waiting) {
            const Entry& entry = *m_entries[m];
            if (entry.m_state != State::WAITING || entry.m_alone) break;
        }
        share = std::min(BATCH_RECORDS, (waiting + free - 1) / free);
    }
    std::size_t m = n + 1;
    for (; m < m_entries.size() && head.m_batchSize < share; ++m) {
        Entry& entry = *m_entries[m];
        if (entry.m_state != State::WAITING || entry.m_alone) break;
        // The last record is left to run alone where nothing else runs.
        if (m_ended && m + 1 == m_entries.size()) break;
        if (entry.m_most > BATCH_NEED - head.m_batchWork) break;
        head.m_batchWork += entry.m_most;
        head.m_batch[head.m_batchSize++] = &entry;
        head.m_batchNeed = std::max(head.m_batchNeed, entry.m_need);
    }
    head.m_batchOpen = m == m_entries.size();
}

bool RecordWindow::StartBeside(Entry& entry)
{
    const std::size_t threads = std::max(m_pool.size(), static_cast<std::size_t>(m_running) + 1);
    const std::uint64_t stacks = threads * Thread::Bytes(Thread::LARGE_STACK);
    if (!fits_allocatable(m_runningNeed + entry.m_batchNeed + stacks, m_left)) {
        // The record by itself, as if it had no batch.
        entry.m_batchSize = 1;
        entry.m_batchNeed = entry.m_need;
        if (!fits_allocatable(m_runningNeed + entry.m_need + stacks, m_left)) return false;
    }
    if (m_pool.size() < threads) {
        try {
            m_pool.push_back(std::make_unique<Thread>([this] { Loop(); }, Thread::LARGE_STACK));
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    for (std::size_t k = 0; k < entry.m_batchSize; ++k) entry.m_batch[k]->m_state = State::RUNNING;
    ++m_running;
    m_idle.fetch_sub(1);
    m_runningNeed += entry.m_batchNeed;
    m_ready.push_back(&entry);
    m_work.notify_one();
    return true;
}

void RecordWindow::StopPool(std::unique_lock<std::mutex>& lock)
{
    m_stop = true;
    m_work.notify_all();
    std::vector<std::unique_ptr<Thread>> pool = std::move(m_pool);
    m_pool.clear();
    lock.unlock();
    pool.clear();  // joins
    lock.lock();
    m_stop = false;
}

void RecordWindow::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_ready.empty(); });
        if (m_stop) return;
        const Entry& head = *m_ready.front();
        m_ready.pop_front();
        const std::array<Entry*, BATCH_RECORDS> batch = head.m_batch;
        const std::size_t size = head.m_batchSize;
        const std::uint64_t need = head.m_batchNeed;
        lock.unlock();
        // The records one after another; their outcomes are read once they
        // are DONE, under the lock.
        std::size_t done = 0;
        bool crowded = false;
        while (done < size) {
            Outcome outcome;
            {
                SpareThreads spare(m_idle, m_threads - 1);
                outcome = AlignOne(m_align, batch[done]->m_sequence, 1, &spare);
            }
            if (outcome.m_kind == Outcome::OUT_OF_MEMORY) {
                crowded = true;
                break;
            }
            batch[done++]->m_outcome = std::move(outcome);
        }
        lock.lock();
        --m_running;
        m_idle.fetch_add(1);
        m_runningNeed -= need;
        for (std::size_t k = 0; k < size; ++k)
            batch[k]->m_state = k < done ? State::DONE : State::WAITING;
        // Others held memory it may have had alone; the batch's records
        // after it wait for it, as they would one by one.
        if (crowded) batch[done]->m_alone = true;
        // The next records start on this thread, awake, where they may.
        Schedule(true);
        if (OldestActionable()) m_done.notify_all();
    }
}

RecordWindow::Outcome RecordWindow::TakeOldest() { return *TakeNext(); }

std::optional<RecordWindow::Outcome> RecordWindow::TakeNext()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_entries.empty()) {
            if (m_ended) return std::nullopt;
            m_done.wait(lock);
            continue;
        }
        Entry& oldest = *m_entries.front();
        if (oldest.m_state == State::DONE) {
            Outcome outcome = std::move(oldest.m_outcome);
            m_entries.pop_front();
            if (m_full && m_entries.size() <= m_capacity - m_capacity / 4) {
                m_full = false;
                m_reopened = true;
            }
            // No memory alone, or a fault, ends the run: start nothing more,
            // not even what is added meanwhile.
            if (outcome.m_kind == Outcome::OUT_OF_MEMORY || outcome.m_kind == Outcome::FAULT)
                m_halted = true;
            Schedule();
            return outcome;
        }
        // The oldest starts here also when its next record is still being
        // read: it then borrows the threads that have nothing to run.
        Schedule();
        if (oldest.m_state == State::WAITING && oldest.m_alone && m_running == 0) {
            // Alone on this thread, with the pool's stacks given back: the
            // record sees the memory a run of one record at a time sees.
            StopPool(lock);
            oldest.m_state = State::RUNNING;
            m_aloneRunning = true;
            lock.unlock();
            Outcome outcome = AlignOne(m_align, oldest.m_sequence, m_threads, nullptr);
            lock.lock();
            m_aloneRunning = false;
            oldest.m_outcome = std::move(outcome);
            oldest.m_state = State::DONE;
            continue;
        }
        m_done.wait(lock);
    }
}
