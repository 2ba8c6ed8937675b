// A small fork-join pool for the aligner's fills.
#include "aligner/common/workers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include "base/budget.h"

namespace {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

int SpareThreads::Take(int want)
{
    int idle = m_idle.load(std::memory_order_relaxed);
    while (idle > 0 && want > 0) {
        const int take = std::min(idle, want);
        if (m_idle.compare_exchange_weak(idle, idle - take, std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
            return take;
    }
    return 0;
}

void SpareThreads::AddSeconds(double seconds)
{
    m_nanoseconds.fetch_add(std::llround(seconds * 1e9), std::memory_order_relaxed);
}

double SpareThreads::Seconds() const
{
    return static_cast<double>(m_nanoseconds.load(std::memory_order_relaxed)) * 1e-9;
}

Workers::Workers(int threads, SpareThreads* spare, int most) : m_count(1), m_spare(spare)
{
    threads = std::max(threads, 1);
    m_most = spare == nullptr ? threads
                              : std::max(threads, std::min(most, threads + spare->Most()));
    // Worker w starts only after workers 1..w-1, so the count stays a prefix.
    // Room for every handle first: a started thread is never dropped.
    try {
        m_threads.reserve(static_cast<std::size_t>(m_most - 1));
    } catch (const std::bad_alloc&) {
        m_most = 1;
        return;
    }
    while (m_count < threads && StartThread()) ++m_count;
    if (m_count < threads) m_most = m_count;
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

bool Workers::StartThread()
{
    const int worker = static_cast<int>(m_threads.size()) + 1;
    // Between jobs: the generation stays until the next one starts.
    const std::uint64_t seen = m_generation.load();
    try {
        m_threads.push_back(
            std::make_unique<Thread>([this, worker, seen] { Loop(worker, seen); }, Thread::SMALL_STACK));
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int Workers::Borrow(std::int64_t items)
{
    if (m_spare == nullptr || m_most <= m_count || items < 2) return 0;
    const int want = static_cast<int>(std::min<std::int64_t>(m_most - m_count, items - 1));
    int lent = m_spare->Take(want);
    if (lent == 0) return 0;
    // A borrowed thread's stack is this alignment's: started only where it fits.
    const std::uint64_t stack = Thread::Bytes(Thread::SMALL_STACK);
    while (static_cast<int>(m_threads.size()) + 1 < m_count + lent) {
        if (!fits_allocatable(stack, allocatable_bytes_for(stack)) || !StartThread()) {
            m_most = static_cast<int>(m_threads.size()) + 1;
            break;
        }
    }
    const int started = static_cast<int>(m_threads.size()) + 1 - m_count;
    if (started < lent) {
        m_spare->Give(lent - started);
        lent = started;
    }
    return lent;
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
    const std::int64_t spread = 4 * static_cast<std::int64_t>(m_active);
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
    const int lent = Borrow(items);
    const int active = m_count + lent;
    if (active == 1 || items == 1) {
        for (std::int64_t item = 0; item < items; ++item) body(item, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = &body;
        m_items = items;
        m_active = active;
        m_next.store(0);
        m_busy.store(active - 1);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    Work(0);
    // The fills run many short jobs in a row: wait by spinning.
    while (m_busy.load(std::memory_order_acquire) != 0) cpu_relax();
    m_body = nullptr;
    if (lent > 0) m_spare->Give(lent);
}

void Workers::Loop(int worker, std::uint64_t seen)
{
    bool spin = true;
    for (;;) {
        // Spin a little for the next job before sleeping on the condition;
        // a thread left out of the last job sleeps at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (spin && m_generation.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < until)
            for (int n = 0; n < 64; ++n) cpu_relax();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
            seen = m_generation.load();
            if (m_stop) return;
            spin = worker < m_active;
        }
        if (!spin) continue;
        // A borrowed thread's time counts for the alignment it helps.
        const bool borrowed = worker >= m_count;
        const double start = borrowed ? Thread::CpuSeconds() : 0;
        Work(worker);
        if (borrowed) m_spare->AddSeconds(Thread::CpuSeconds() - start);
        m_busy.fetch_sub(1, std::memory_order_release);
    }
}
