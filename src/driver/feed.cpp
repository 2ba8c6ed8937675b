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

RecordReader::RecordReader(std::istream& in, bool descriptions) : m_in(in), m_fasta(in)
{
    m_fasta.m_descriptions = descriptions;
}

std::optional<UnfoldedRecord> RecordReader::Next()
{
    if (m_failed) return std::nullopt;
    if (m_in.eof()) {
        // The end of input that was a read error too.
        m_failed = read_failed(m_in, true);
        return std::nullopt;
    }
    m_fasta.GetNextSeq();
    if (read_failed(m_in, false)) {
        m_failed = true;
        return std::nullopt;
    }
    // Copied whole from the reader: a NUL byte in a record must not cut the
    // sequence short (it makes the record irregular instead).
    return UnfoldedRecord{m_fasta.m_name, m_fasta.m_sequence, m_fasta.m_description};
}

std::optional<ReadFailure> RecordReader::Failure() const
{
    if (!m_failed) return std::nullopt;
    return ReadFailure{m_fasta.m_failure, m_fasta.m_failedName};
}

// Shared by the feed and its thread, which may outlive the feed while it
// waits for its input: it then touches nothing else.
struct RecordFeed::State {
    State(std::shared_ptr<std::istream> in, bool descriptions, Sink sink)
        : m_in(std::move(in)), m_descriptions(descriptions), m_sink(std::move(sink))
    {
    }

    const std::shared_ptr<std::istream> m_in;
    const bool m_descriptions;
    const Sink m_sink;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_reading = false;  // in a read, which may wait for its input
    std::optional<ReadFailure> m_failure;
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

bool RecordFeed::ReadAll(State& s, std::unique_lock<std::mutex>& lock)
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
    if (!read([&] { reader = std::make_unique<RecordReader>(*s.m_in, s.m_descriptions); }))
        return false;
    for (;;) {
        s.m_wake.wait(lock, [&] { return s.m_stopped || s.m_sink.m_hasRoom(); });
        if (s.m_stopped) return false;
        std::optional<UnfoldedRecord> record;
        if (!read([&] { record = reader->Next(); })) return false;
        if (!record) {
            s.m_failure = reader->Failure();
            return true;
        }
        s.m_sink.m_take(std::move(*record));
    }
}

RecordFeed::RecordFeed(std::shared_ptr<std::istream> in, bool descriptions, Sink sink)
    : m_state(std::make_shared<State>(std::move(in), descriptions, std::move(sink)))
{
    // The thread holds the state too: it may outlive the feed.
    std::shared_ptr<State> state = m_state;
    m_thread = std::make_unique<Thread>(
        [state] {
            State& s = *state;
            std::unique_lock<std::mutex> lock(s.m_mutex);
            try {
                if (!ReadAll(s, lock)) return;
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                s.m_reading = false;
                if (s.m_stopped) return;
                s.m_thrown = std::current_exception();
            }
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

std::optional<ReadFailure> RecordFeed::Failure() const
{
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    return m_state->m_failure;
}

std::exception_ptr RecordFeed::Thrown() const
{
    std::lock_guard<std::mutex> lock(m_state->m_mutex);
    return m_state->m_thrown;
}
