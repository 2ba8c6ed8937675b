// The unfolded records read on a thread of their own.
#include "driver/feed.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "base/thread.h"

namespace {

// A read that went wrong, or, at the end of input, a read error that ended
// it: standard input reads through C stdio, which shows a read error (a
// directory, a closed descriptor) as the end of input.
bool read_failed(const std::istream& in, bool atEnd)
{
    if (atEnd ? in.bad() : in.fail()) return true;
    return &in == &std::cin && std::ferror(stdin) != 0;
}

}  // namespace

RecordReader::RecordReader(std::istream& in) : m_in(in), m_fasta(in) {}

std::optional<UnfoldedRecord> RecordReader::Next()
{
    while (!m_in.eof()) {
        m_fasta.GetNextSeq();
        if (read_failed(m_in, false)) {
            m_failed = true;
            return std::nullopt;
        }
        // Copied whole from the reader: a NUL byte in a record must not cut
        // the sequence short (it makes the record irregular instead).
        if (!m_fasta.m_sequence.empty()) return UnfoldedRecord{m_fasta.m_name, m_fasta.m_sequence};
    }
    m_failed = read_failed(m_in, true);
    return std::nullopt;
}

// Shared by the feed and its thread, which may outlive the feed while it
// waits for its input: it then touches nothing else.
struct RecordFeed::State {
    State(std::shared_ptr<std::istream> in, Sink sink) : m_in(std::move(in)), m_sink(std::move(sink)) {}

    const std::shared_ptr<std::istream> m_in;
    const Sink m_sink;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_reading = false;  // in a read, which may wait for its input
    bool m_readFailed = false;
    std::exception_ptr m_thrown;
};

namespace {

// Threads that were still reading when their feed stopped: kept, never
// joined, for the process to end them.
std::vector<std::unique_ptr<Thread>>& left_reading()
{
    static auto* threads = new std::vector<std::unique_ptr<Thread>>;
    return *threads;
}

}  // namespace

bool RecordFeed::ReadAll(State& s, std::unique_lock<std::mutex>& lock, bool& failed)
{
    // Reads with the lock released; false when the feed stopped meanwhile.
    const auto read = [&](auto&& body) {
        s.m_reading = true;
        lock.unlock();
        body();
        lock.lock();
        s.m_reading = false;
        return !s.m_stopped;
    };
    std::unique_ptr<RecordReader> reader;
    if (!read([&] { reader = std::make_unique<RecordReader>(*s.m_in); })) return false;
    for (;;) {
        s.m_wake.wait(lock, [&] { return s.m_stopped || s.m_sink.m_hasRoom(); });
        if (s.m_stopped) return false;
        std::optional<UnfoldedRecord> record;
        if (!read([&] { record = reader->Next(); })) return false;
        if (!record) {
            failed = reader->Failed();
            return true;
        }
        s.m_sink.m_take(std::move(*record));
    }
}

RecordFeed::RecordFeed(std::shared_ptr<std::istream> in, Sink sink)
    : m_state(std::make_shared<State>(std::move(in), std::move(sink)))
{
    // The thread holds the state too: it may outlive the feed.
    std::shared_ptr<State> state = m_state;
    m_thread = std::make_unique<Thread>(
        [state] {
            State& s = *state;
            std::unique_lock<std::mutex> lock(s.m_mutex);
            bool failed = false;
            try {
                if (!ReadAll(s, lock, failed)) return;
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                s.m_reading = false;
                if (s.m_stopped) return;
                s.m_thrown = std::current_exception();
            }
            s.m_readFailed = failed;
            try {
                s.m_sink.m_end();
            } catch (...) {
                if (!s.m_thrown) s.m_thrown = std::current_exception();
            }
        },
        Thread::SMALL_STACK);
}

RecordFeed::~RecordFeed()
{
    Stop();
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    // A thread in a read may wait for its input for ever; any other ends
    // at once, having seen the stop, and is joined.
    if (!m_state->m_reading) return;
    try {
        left_reading().push_back(std::move(m_thread));
    } catch (...) {
        static_cast<void>(m_thread.release());
    }
}

void RecordFeed::Notify()
{
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    m_state->m_wake.notify_all();
}

void RecordFeed::Stop()
{
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    m_state->m_stopped = true;
    m_state->m_wake.notify_all();
}

bool RecordFeed::ReadFailed() const
{
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    return m_state->m_readFailed;
}

std::exception_ptr RecordFeed::Thrown() const
{
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    return m_state->m_thrown;
}
