// Threads whose stacks the process maps itself, so that the address space a
// thread takes is known before it starts and given back when it is joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <pthread.h>

class Thread {
public:
    // Stack of a thread that fills tables: short loops, no deep calls.
    static constexpr std::size_t SMALL_STACK = std::size_t{1} << 20;
    // Stack of a thread that runs a whole alignment, recursive traceback
    // included: that of a usual main thread.
    static constexpr std::size_t LARGE_STACK = std::size_t{8} << 20;

    // Starts body on a new thread with a stack of stackBytes. Throws
    // std::system_error when the system refuses the thread, std::bad_alloc
    // when its stack cannot be mapped. body must not throw.
    Thread(std::function<void()> body, std::size_t stackBytes);
    // Joins.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Bytes of address space a thread with this stack takes while it lives.
    static std::uint64_t Bytes(std::size_t stackBytes);

    // Processor time the calling thread has spent, in seconds.
    static double CpuSeconds();

private:
    static void* Start(void* self);

    std::function<void()> m_body;
    void* m_stack = nullptr;
    std::size_t m_mapped = 0;
    pthread_t m_handle{};
};
