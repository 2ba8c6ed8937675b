// Zeroed memory for large tables.
#include "aligner/block.h"

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Holds one region of zeroed memory, taken by anonymous mmap on Linux and by calloc elsewhere,
// that can grow while keeping its contents. A request for zero bytes becomes one, since mmap
// refuses a zero length.
Block::Block(std::size_t bytes, bool largePages)
    : m_bytes(bytes > 0 ? bytes : 1), m_largePages(largePages)
{
#ifdef __linux__
    void* data = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    if (m_largePages) ::madvise(data, m_bytes, MADV_HUGEPAGE);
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

void Block::Grow(std::size_t bytes)
{
    if (bytes <= m_bytes) return;
#ifdef __linux__
    // On failure the old mapping stays intact and the members still describe it, so the block
    // remains usable after the throw.
    void* data = ::mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) throw std::bad_alloc();
    if (m_largePages) ::madvise(data, bytes, MADV_HUGEPAGE);
#else
    void* data = std::realloc(m_data, bytes);
    if (data == nullptr) throw std::bad_alloc();
    // realloc leaves the added tail undefined: growing from 100 to 250 bytes clears 150 from
    // offset 100.
    std::memset(static_cast<char*>(data) + m_bytes, 0, bytes - m_bytes);
#endif
    m_data = data;
    m_bytes = bytes;
}
