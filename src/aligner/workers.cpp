// A small fork-join pool for the aligner's fills.
#include "aligner/workers.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

namespace {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

Workers::Workers(int threads) : m_count(1)
{
    // Worker w starts only after workers 1..w-1, so the count stays a prefix.
    // Room for every handle first: a started thread is never dropped.
    try {
        if (threads > 1) m_threads.reserve(static_cast<std::size_t>(threads - 1));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int w = 1; w < threads; ++w) {
        try {
            m_threads.push_back(std::make_unique<Thread>([this, w] { Loop(w); }, Thread::SMALL_STACK));
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
        ++m_count;
    }
}

Workers::~Workers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    m_threads.clear();  // joins
}

std::uint64_t Workers::ThreadBytes(int threads)
{
    return threads > 1 ? static_cast<std::uint64_t>(threads - 1) * Thread::Bytes(Thread::SMALL_STACK)
                       : 0;
}

int Workers::Available()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

void Workers::Work(int worker)
{
    const auto& body = *m_body;
    // Items are claimed in runs that shrink as the job ends: few claims
    // while there is much left, single items to even out the end.
    const std::int64_t spread = 4 * static_cast<std::int64_t>(m_count);
    std::int64_t first = m_next.load(std::memory_order_relaxed);
    for (;;) {
        if (first >= m_items) return;
        const std::int64_t run = std::max<std::int64_t>(1, (m_items - first) / spread);
        if (!m_next.compare_exchange_weak(first, first + run, std::memory_order_relaxed))
            continue;
        const std::int64_t end = std::min(first + run, m_items);
        for (std::int64_t item = first; item < end; ++item) body(item, worker);
        first = m_next.load(std::memory_order_relaxed);
    }
}

void Workers::Run(std::int64_t items, const std::function<void(std::int64_t, int)>& body)
{
    if (items <= 0) return;
    if (m_count == 1 || items == 1) {
        for (std::int64_t item = 0; item < items; ++item) body(item, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = &body;
        m_items = items;
        m_next.store(0);
        m_busy.store(m_count - 1);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    Work(0);
    // The fills run many short jobs in a row: wait by spinning.
    while (m_busy.load(std::memory_order_acquire) != 0) cpu_relax();
    m_body = nullptr;
}

void Workers::Loop(int worker)
{
    std::uint64_t seen = 0;
    for (;;) {
        // Spin a little for the next job before sleeping on the condition.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (m_generation.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < until)
            for (int n = 0; n < 64; ++n) cpu_relax();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
            seen = m_generation.load();
            if (m_stop) return;
        }
        Work(worker);
        m_busy.fetch_sub(1, std::memory_order_release);
    }
}
