// The planned peak of each record beside the peak its alignment really
// holds, counted at the allocator: every malloc, calloc, realloc, aligned
// allocation and anonymous mmap of the process, less what is given back,
// from just before the alignment to its end. The program's own memory (the
// skeletal tree, the record) is the baseline and not counted.
//
//   varnolt-plan-peak [--threads n] [--free-ends] [--pp] [--mea] [--band w|auto]
//                     [--max-memory bytes] [--scoring s] [--iupac] [--dna] [--desc]
//                     [--recommended] folded-file unfolded-fasta
//
// One line a record: its name, its length, the planned bytes
// (KORVEL::PeakMemory with one thread), the counted peak, their ratio, and
// "below" where the plan is below the peak.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "aligner/korvel.h"
#include "records.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void count(std::int64_t bytes)
{
    const std::int64_t now = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

std::int64_t usable(void* p) { return p != nullptr ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0; }

}  // namespace

extern "C" {

void* malloc(std::size_t n)
{
    void* p = __libc_malloc(n);
    count(usable(p));
    return p;
}

void free(void* p)
{
    count(-usable(p));
    __libc_free(p);
}

void* calloc(std::size_t n, std::size_t size)
{
    void* p = __libc_calloc(n, size);
    count(usable(p));
    return p;
}

void* realloc(void* old, std::size_t n)
{
    const std::int64_t before = usable(old);
    void* p = __libc_realloc(old, n);
    if (p != nullptr || n == 0) count(usable(p) - before);
    return p;
}

void* memalign(std::size_t alignment, std::size_t n)
{
    void* p = __libc_memalign(alignment, n);
    count(usable(p));
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    void* p = memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    void* p = reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0) count(static_cast<std::int64_t>(length));
    return p;
}

int munmap(void* address, std::size_t length)
{
    const int status = static_cast<int>(syscall(SYS_munmap, address, length));
    if (status == 0) count(-static_cast<std::int64_t>(length));
    return status;
}

}  // extern "C"

int main(int argc, char* argv[])
{
    return for_each_record(argc, argv, [](const SkeletalTree& tree, const std::string& name, const std::string& sequence,
                                          const AlignOptions& options) {
        AlignOptions one = options;
        one.m_threads = 1;
        const std::uint64_t planned = KORVEL::PeakMemory(tree, sequence, one);
        std::int64_t peak = 0;
        const char* outcome = "aligned";
        {
            const std::int64_t base = g_live.load();
            g_peak.store(base);
            try {
                const AlignResult result = KORVEL::Align(tree, sequence, options);
            } catch (const KORVEL::Error&) {
                outcome = "refused";
            } catch (const std::bad_alloc&) {
                outcome = "unexecutable";
            }
            peak = g_peak.load() - base;
        }
        const double ratio = peak > 0 ? static_cast<double>(planned) / static_cast<double>(peak) : 0;
        std::printf("%s\t%zu\t%llu\t%lld\t%.3f\t%s%s\n", name.c_str(), sequence.size(),
                    static_cast<unsigned long long>(planned), static_cast<long long>(peak), ratio, outcome,
                    planned < static_cast<std::uint64_t>(peak) ? "\tbelow" : "");
        return 0;
    });
}
