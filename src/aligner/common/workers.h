// A small fork-join pool: the calling thread and the workers share out the
// items of one job at a time; and the idle threads of a caller that runs
// several alignments side by side, lent to their pools job by job.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread.h"

// The threads a caller would leave idle, as one count shared by the
// alignments it runs (idle), and what one alignment borrowed of them. A pool
// takes some at the start of a job and gives them back at its end; what the
// alignment computes never depends on how many it got.
class SpareThreads {
public:
    // idle outlives the object; most is the most one job may take.
    SpareThreads(std::atomic<int>& idle, int most) : m_idle(idle), m_most(most) {}
    SpareThreads(const SpareThreads&) = delete;
    SpareThreads& operator=(const SpareThreads&) = delete;

    int Most() const { return m_most; }
    // Whether some are idle now (they may be taken before a Take).
    bool Any() const { return m_idle.load(std::memory_order_relaxed) > 0; }
    // Takes up to want idle threads; returns how many.
    int Take(int want);
    void Give(int count) { m_idle.fetch_add(count, std::memory_order_acq_rel); }

    // Processor time the borrowed threads spent on this alignment's jobs.
    void AddSeconds(double seconds);
    double Seconds() const;

private:
    std::atomic<int>& m_idle;
    const int m_most;
    std::atomic<std::int64_t> m_nanoseconds{0};
};

class Workers {
public:
    // threads counts the calling thread: 1 runs every job inline. When the
    // system refuses a thread, the pool goes on with those already started.
    // Given spare, each job also runs on the threads it can borrow there
    // (started when first lent, while their stacks fit), up to most threads
    // in all.
    explicit Workers(int threads, SpareThreads* spare = nullptr, int most = INT_MAX);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Threads that share every job, the caller included.
    int Count() const { return m_count; }
    // The most threads that may share one job, borrowed ones included;
    // workers are numbered below it.
    int Most() const { return m_most; }
    // Whether the next job may run on more than one thread.
    bool MayShare() const { return m_count > 1 || (m_spare != nullptr && m_most > 1 && m_spare->Any()); }

    // Bytes of address space the pool's threads take beside the caller's.
    static std::uint64_t ThreadBytes(int threads);

    // Calls body(item, worker) once for every item in 0..items-1, spread over
    // all threads (worker 0 is the caller), and returns when all are done.
    // Items are handed out in increasing order. body must not throw.
    void Run(std::int64_t items, const std::function<void(std::int64_t, int)>& body);

    // Number of threads the machine offers (at least 1).
    static int Available();

private:
    // Threads borrowed for a job of items, started where they are new.
    int Borrow(std::int64_t items);
    bool StartThread();
    void Loop(int worker, std::uint64_t seen);
    void Work(int worker);

    int m_count;
    SpareThreads* m_spare;
    int m_most;
    std::vector<std::unique_ptr<Thread>> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void(std::int64_t, int)>* m_body = nullptr;
    std::int64_t m_items = 0;
    int m_active = 1;  // workers below it share the current job
    bool m_stop = false;
    // Each counter on a cache line of its own: every thread writes them.
    alignas(64) std::atomic<std::int64_t> m_next{0};
    alignas(64) std::atomic<int> m_busy{0};
    alignas(64) std::atomic<std::uint64_t> m_generation{0};
};
