// The records of the unfolded input: read in order with the reader's limits,
// and on a thread of their own handed over as they come, before the input
// ends; a feed stopped while its input waits neither hangs nor hands over
// more.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "driver/feed.h"

namespace {

using namespace std::chrono_literals;

// Input that comes when the test gives it, as from a slow pipe: a read waits
// for more text or the end.
class SlowInput : public std::istream {
public:
    SlowInput() : std::istream(&m_buffer) {}

    void Give(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_buffer.m_mutex);
        m_buffer.m_pending += text;
        m_buffer.m_more.notify_all();
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_buffer.m_mutex);
        m_buffer.m_closed = true;
        m_buffer.m_more.notify_all();
    }

private:
    struct Buffer : std::streambuf {
        std::mutex m_mutex;
        std::condition_variable m_more;
        std::string m_pending;
        std::string m_current;
        bool m_closed = false;

        int_type underflow() override
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_more.wait(lock, [this] { return !m_pending.empty() || m_closed; });
            if (m_pending.empty()) return traits_type::eof();
            m_current.swap(m_pending);
            m_pending.clear();
            setg(m_current.data(), m_current.data(), m_current.data() + m_current.size());
            return traits_type::to_int_type(m_current[0]);
        }
    };
    Buffer m_buffer;
};

// What a sink was handed, and a way to wait for it.
struct Collected {
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
    bool m_ended = false;

    RecordFeed::Sink Sink()
    {
        return {[] { return true; },
                [this](UnfoldedRecord record) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_names.push_back(record.m_name);
                    m_changed.notify_all();
                },
                [this] {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_ended = true;
                    m_changed.notify_all();
                }};
    }
    // Waits a while for count records; what has come meanwhile.
    std::vector<std::string> Await(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 20s, [&] { return m_names.size() >= count; });
        return m_names;
    }
    bool AwaitEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_ended; });
    }
};

TEST(RecordReader, RecordsInOrderAndHowTheInputEnded)
{
    struct Case {
        std::string m_input;
        bool m_descriptions;
        std::vector<std::string> m_records;  // name=sequence|description
        std::optional<Fasta::Failure> m_failure;
    };
    const Case cases[] = {
        {"", false, {}, std::nullopt},
        {"text before\n>a x\nGG CC\n>empty\n>b\nAA*\n", false,
         {"a=xGGCC|x", "empty=|", "b=AA|"}, std::nullopt},
        {">a x\nGG\n>one line\n", true, {"a=GG|x", "one=|line"}, std::nullopt},
        {">a\nGG\n>", false, {"a=GG|"}, Fasta::NO_RECORD},  // ends on a record start
        {">a\nGG\n>b\n" + std::string(5000, 'A'), false, {"a=GG|"}, Fasta::RECORD_TOO_LONG},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.m_input);
        RecordReader reader(in, c.m_descriptions);
        std::vector<std::string> records;
        while (std::optional<UnfoldedRecord> record = reader.Next())
            records.push_back(record->m_name + "=" + record->m_text + "|" + record->m_description);
        EXPECT_EQ(records, c.m_records) << c.m_input.substr(0, 40);
        const std::optional<ReadFailure> failure = reader.Failure();
        ASSERT_EQ(failure.has_value(), c.m_failure.has_value()) << c.m_input.substr(0, 40);
        if (failure) {
            EXPECT_EQ(failure->m_kind, *c.m_failure);
        }
        if (failure && failure->m_kind == Fasta::RECORD_TOO_LONG) {
            EXPECT_EQ(failure->m_name, "b");
        }
    }
    std::istringstream in(std::string(">a\0b\nG\0C\n", 9));
    RecordReader reader(in, false);
    const std::optional<UnfoldedRecord> record = reader.Next();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->m_name, std::string("a\0b", 3));
    EXPECT_EQ(record->m_text, std::string("G\0C", 3));
}

// A record is handed over once the next one begins, while the input is
// still open.
TEST(RecordFeed, HandsRecordsOverBeforeTheInputEnds)
{
    auto input = std::make_shared<SlowInput>();
    Collected collected;
    RecordFeed feed(input, false, collected.Sink());
    input->Give(">a\nGGAA\n>b\n");
    EXPECT_EQ(collected.Await(1), std::vector<std::string>{"a"});
    input->Give("CC\n>c\nUU\n");
    EXPECT_EQ(collected.Await(2), (std::vector<std::string>{"a", "b"}));
    input->Close();
    EXPECT_TRUE(collected.AwaitEnd());
    EXPECT_EQ(collected.Await(3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(feed.Failure().has_value());
    EXPECT_EQ(feed.Thrown(), nullptr);
}

// A feed whose input waits is stopped at once (the run ends on a failure),
// and what comes later is not handed over.
TEST(RecordFeed, StoppedWhileItsInputWaits)
{
    auto input = std::make_shared<SlowInput>();
    Collected collected;
    {
        RecordFeed feed(input, false, collected.Sink());
        input->Give(">a\nGG\n>b\n");
        EXPECT_EQ(collected.Await(1).size(), 1u);
    }
    // The thread left reading takes the rest, and ends, without the sink.
    input->Give("CC\n>c\nUU\n");
    input->Close();
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> lock(collected.m_mutex);
    EXPECT_EQ(collected.m_names.size(), 1u);
    EXPECT_FALSE(collected.m_ended);
}

// What the sink throws ends the reading, for the run to rethrow in order.
TEST(RecordFeed, WhatTheSinkThrowsIsKept)
{
    auto input = std::make_shared<std::istringstream>(">a\nGG\n>b\nCC\n");
    Collected collected;
    RecordFeed::Sink sink = collected.Sink();
    sink.m_take = [](UnfoldedRecord) { throw std::bad_alloc(); };
    RecordFeed feed(input, false, sink);
    EXPECT_TRUE(collected.AwaitEnd());
    ASSERT_NE(feed.Thrown(), nullptr);
    EXPECT_THROW(std::rethrow_exception(feed.Thrown()), std::bad_alloc);
}

}  // namespace
