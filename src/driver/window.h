// Records aligned several at a time and handed back in input order: a
// bounded window of records read ahead, of which as many run at once as
// there are threads and as their tables fit in memory together.
//
// The outcome of every record is the one a run of one record at a time
// gives: a record that ran beside others and found no memory runs again
// alone, and only a record that finds no memory alone is out of memory.
// A record runs alone, with every thread inside its alignment, when it is
// the last one or when it and the next one do not fit together. Records
// beside others borrow the threads that have no record to run (the last
// records of the input, or those behind one that must run alone) for the
// jobs of their fills.
//
// Records may be added on another thread than the one that takes the
// outcomes, so that a reader waiting for its input never holds back the
// outcomes of the records already added.
//
// Short records start in batches: a thread takes several at once and runs
// them one after another, each on one thread beside others as it would run
// in the batch's place, so that a run of many short records does not hand
// over and wake a thread for every record. A thread that finishes takes the
// records that wait; one asleep is woken for a full batch, or for fewer once
// no more records may come, when the waiting ones are shared out among the
// free threads. A few short records wait so only behind older records that
// run, whose outcomes go first.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aligner/korvel.h"
#include "base/error.h"
#include "base/thread.h"

class RecordWindow {
public:
    // Aligns one sequence with this many threads inside its alignment and
    // what spare (null: nothing) lends beside them (AlignOptions::m_spare).
    // Throws as KORVEL::Align does.
    using AlignFn =
        std::function<AlignResult(const std::string& sequence, int threads, SpareThreads* spare)>;

    struct Outcome {
        enum Kind { ALIGNED, FAILED, OUT_OF_MEMORY, FAULT };
        Kind m_kind = FAULT;
        AlignResult m_result;          // ALIGNED
        std::optional<Error> m_error;  // FAILED: what the aligner threw
        // OUT_OF_MEMORY: what the tables would need, where the aligner says.
        std::optional<Unexecutable> m_unexecutable;
        double m_seconds = 0;          // processor time of the alignment
    };

    // Runs align once and says how it went. The seconds are those of the
    // whole process, or, given spare, those of this thread and the threads
    // it lent.
    static Outcome AlignOne(const AlignFn& align, const std::string& sequence, int threads,
                            SpareThreads* spare);

    // threads >= 1 share the records (and each record that runs alone).
    RecordWindow(int threads, AlignFn align);
    // Waits for the records still running; their outcomes are dropped.
    ~RecordWindow();
    RecordWindow(const RecordWindow&) = delete;
    RecordWindow& operator=(const RecordWindow&) = delete;

    // True while another record may be added. Once full, the window has
    // room again when a quarter of it is free, so that a reader adds
    // records in runs, not one for every outcome taken.
    bool HasRoom() const;
    // True once each time the window, having been full, has room again: a
    // reader waiting for room is then to be woken.
    bool Reopened();
    // Adds the next record in input order; need is what its alignment holds
    // at its peak with one thread (0 for a record that is refused at once).
    // Records may start from here on. most is what it may hold at most,
    // whatever engine it ends in (--band auto may end in the exact one),
    // which bounds its time: only a record whose most is small joins a
    // batch (need when not given).
    void Add(std::string sequence, std::uint64_t need);
    void Add(std::string sequence, std::uint64_t need, std::uint64_t most);
    // No record follows the ones added.
    void End();
    bool Empty() const;
    // Waits for the oldest record and takes its outcome. Not Empty(). After
    // an outcome that ends the run (out of memory alone, a fault) no further
    // record starts.
    Outcome TakeOldest();
    // The same, waiting also for the oldest record to be added by another
    // thread; nothing once End() has come and every outcome is taken. The
    // oldest record starts as soon as it is added when nothing runs, even
    // while the next one is still being read.
    std::optional<Outcome> TakeNext();

private:
    enum class State { WAITING, RUNNING, DONE };
    // A batch holds records while what they hold at most (m_most) adds up
    // to no more than BATCH_NEED, and no more than BATCH_RECORDS of them:
    // short records, whose fills take a few microseconds each, and a batch
    // of them a few milliseconds at most.
    static constexpr std::size_t BATCH_RECORDS = 16;
    static constexpr std::uint64_t BATCH_NEED = std::uint64_t{1} << 20;
    struct Entry {
        std::string m_sequence;
        std::uint64_t m_need = 0;
        std::uint64_t m_most = 0;
        State m_state = State::WAITING;
        bool m_alone = false;  // must run with nothing beside it
        Outcome m_outcome;
        // Started beside others at the head of a batch: the records of the
        // batch, itself first, and the most of their needs.
        std::array<Entry*, BATCH_RECORDS> m_batch{};
        std::size_t m_batchSize = 0;
        std::uint64_t m_batchNeed = 0;
        std::uint64_t m_batchWork = 0;  // the sum of their m_most
        bool m_batchOpen = false;       // every waiting record is in it
    };
    // Gathers into the n'th entry, which waits, the waiting records after it
    // that start with it; with m_mutex held.
    void Gather(std::size_t n);
    // Starts what may start; with m_mutex held. awake: called by a thread of
    // the pool that is free and takes the first batch started itself.
    void Schedule(bool awake = false);
    // Whether more records may be added before any starts alone.
    bool MayGrow() const;
    // Whether the taker of outcomes has something to do: the oldest record
    // is done, or must run alone and may; with m_mutex held. It is woken
    // only then, not for every record added or done.
    bool OldestActionable() const;
    // Starts the batch gathered at entry beside others, or the record by
    // itself where the batch does not fit.
    bool StartBeside(Entry& entry);
    void StopPool(std::unique_lock<std::mutex>& lock);
    void Loop();

    const int m_threads;
    const AlignFn m_align;
    const std::size_t m_capacity;

    mutable std::mutex m_mutex;
    std::condition_variable m_done;   // a record is done, or runs again alone
    std::condition_variable m_work;   // a record may be taken, or the pool stops
    std::deque<std::unique_ptr<Entry>> m_entries;  // oldest first
    std::deque<Entry*> m_ready;       // to run beside others, not yet taken
    int m_running = 0;                // beside others, started and not done
    std::uint64_t m_runningNeed = 0;
    std::uint64_t m_left = 0;         // allocatable with no record and no pool
    // Threads with no record beside others to run, less those lent.
    std::atomic<int> m_idle;
    bool m_ended = false;
    bool m_full = false;              // no room until a quarter is free
    bool m_reopened = false;          // room again since Reopened() said so
    bool m_stop = false;
    bool m_aloneRunning = false;      // nothing may start beside it
    bool m_halted = false;            // an outcome that ends the run was taken

    std::vector<std::unique_ptr<Thread>> m_pool;
};
