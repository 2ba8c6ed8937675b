// Zeroed memory for large tables.
#include "aligner/block.h"

#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

Block::Block(std::size_t bytes) : m_bytes(bytes > 0 ? bytes : 1)
{
#ifdef __linux__
    void* data = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data, m_bytes, MADV_HUGEPAGE);
    m_data = data;
#else
    m_data = std::calloc(m_bytes, 1);
    if (m_data == nullptr) throw std::bad_alloc();
#endif
}

Block::~Block()
{
#ifdef __linux__
    ::munmap(m_data, m_bytes);
#else
    std::free(m_data);
#endif
}
