// A small fork-join pool: the calling thread and the workers share out the
// items of one job at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread.h"

class Workers {
public:
    // threads counts the calling thread: 1 runs every job inline. When the
    // system refuses a thread, the pool goes on with those already started.
    explicit Workers(int threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Threads that share the jobs, the caller included.
    int Count() const { return m_count; }

    // Bytes of address space the pool's threads take beside the caller's.
    static std::uint64_t ThreadBytes(int threads);

    // Calls body(item, worker) once for every item in 0..items-1, spread over
    // all threads (worker 0 is the caller), and returns when all are done.
    // Items are handed out in increasing order. body must not throw.
    void Run(std::int64_t items, const std::function<void(std::int64_t, int)>& body);

    // Number of threads the machine offers (at least 1).
    static int Available();

private:
    void Loop(int worker);
    void Work(int worker);

    int m_count;
    std::vector<std::unique_ptr<Thread>> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    const std::function<void(std::int64_t, int)>* m_body = nullptr;
    std::int64_t m_items = 0;
    bool m_stop = false;
    // Each counter on a cache line of its own: every thread writes them.
    alignas(64) std::atomic<std::int64_t> m_next{0};
    alignas(64) std::atomic<int> m_busy{0};
    alignas(64) std::atomic<std::uint64_t> m_generation{0};
};
