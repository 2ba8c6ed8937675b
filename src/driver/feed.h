// The unfolded records of a run: read one at a time, or on a thread of their
// own, so that a read that waits for its input (a slow pipe) never holds
// back the writing of the records already aligned.
#pragma once

#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "seq/fasta.h"

class Thread;

struct UnfoldedRecord {
    std::string m_name;
    std::string m_text;         // the sequence, whole (it may hold NUL bytes); empty for none
    std::string m_description;  // the rest of the name's line (see Fasta)
};

// Why a read failed, as the FASTA reader tells it.
struct ReadFailure {
    Fasta::Failure m_kind = Fasta::NONE;
    std::string m_name;  // of a record too long
};

// The records of a FASTA input in order, those without a sequence too.
class RecordReader {
public:
    // Skips the text before the first record. With descriptions the rest of
    // a name's line is the record's description, not sequence.
    RecordReader(std::istream& in, bool descriptions);

    // The next record; nothing at the end of input or when a read failed.
    std::optional<UnfoldedRecord> Next();
    // After Next gave nothing: why a read failed (a record too long, a read
    // error); nothing when the input ended.
    std::optional<ReadFailure> Failure() const;

private:
    std::istream& m_in;
    Fasta m_fasta;
    bool m_failed = false;
};

// A RecordReader on a thread of its own, handing the records to a sink as
// it has room.
class RecordFeed {
public:
    // Where the records go; called on the feed's thread, one at a time,
    // never after Stop() has returned. HasRoom says whether Take may be
    // called now; End follows the last record, or the read that failed.
    struct Sink {
        std::function<bool()> m_hasRoom;
        std::function<void(UnfoldedRecord)> m_take;
        std::function<void()> m_end;
    };

    // Starts reading in as RecordReader does; the feed holds it while its
    // thread may use it. Throws std::system_error or std::bad_alloc when the
    // thread cannot start.
    RecordFeed(std::shared_ptr<std::istream> in, bool descriptions, Sink sink);
    // Stops; the thread is joined, or, while it waits for its input, left
    // for the process to end.
    ~RecordFeed();
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;

    // The sink may have room again.
    void Notify();
    // Hands over nothing more; waits for a record being handed over.
    void Stop();

    // After End: why a read failed, and what the reading or the sink threw
    // (null: nothing), so that the run ends as it would reading the records
    // itself.
    std::optional<ReadFailure> Failure() const;
    std::exception_ptr Thrown() const;

private:
    struct State;
    // The thread's reading; false when the feed stopped meanwhile.
    static bool ReadAll(State& s, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> m_state;
    std::unique_ptr<Thread> m_thread;
};
