// Threads with stacks of their own mapping.
#include "base/thread.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::size_t page_bytes()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096u;
}

// Every thread allocates from the one main arena. A thread's own arena would
// reserve 64 MB of address space, which stays after the thread ends and which
// no memory check sees: under an address-space limit a run with threads would
// then refuse records that a run without fits.
void share_one_arena()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 1); });
#endif
}

}  // namespace

Thread::Thread(std::function<void()> body, std::size_t stackBytes) : m_body(std::move(body))
{
    share_one_arena();
    // A guard page below the stack catches an overflow.
    const std::size_t page = page_bytes();
    m_mapped = (stackBytes + page - 1) / page * page + page;
    void* block = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    ::mprotect(block, page, PROT_NONE);
    m_stack = block;

    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
        error = pthread_attr_setstack(&attr, static_cast<char*>(block) + page, m_mapped - page);
        if (error == 0) error = pthread_create(&m_handle, &attr, &Thread::Start, this);
        pthread_attr_destroy(&attr);
    }
    if (error != 0) {
        ::munmap(m_stack, m_mapped);
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
}

Thread::~Thread()
{
    pthread_join(m_handle, nullptr);
    ::munmap(m_stack, m_mapped);
}

std::uint64_t Thread::Bytes(std::size_t stackBytes)
{
    const std::size_t page = page_bytes();
    return (stackBytes + page - 1) / page * page + page;
}

double Thread::CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void* Thread::Start(void* self)
{
    static_cast<Thread*>(self)->m_body();
    return nullptr;
}
