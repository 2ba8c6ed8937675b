// Zeroed memory for large tables.
#include "aligner/common/block.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Not calloc, which glibc serves under the lock that every thread shares
// (malloc and a memset would be made a calloc): small ones come from the
// calling thread's cache.
void* heap_zeroed(std::size_t bytes)
{
    void* data = ::operator new(bytes, std::nothrow);
    if (data == nullptr) throw std::bad_alloc();
    std::memset(data, 0, bytes);
    return data;
}

#ifdef __linux__
// A large page is 2 MB: a smaller mapping holds none, and asking costs a call.
constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

void ask_large_pages(void* data, std::size_t bytes, bool largePages)
{
    if (largePages && bytes >= LARGE_PAGE) ::madvise(data, bytes, MADV_HUGEPAGE);
}
#endif

}  // namespace

Block::Block(std::size_t bytes, bool largePages)
    : m_bytes(bytes > 0 ? bytes : 1), m_largePages(largePages)
{
#ifdef __linux__
    if (m_bytes < SMALL) {
        m_data = heap_zeroed(m_bytes);
        m_heap = true;
        return;
    }
    void* data = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ask_large_pages(data, m_bytes, m_largePages);
    m_data = data;
#else
    m_data = std::calloc(m_bytes, 1);
    if (m_data == nullptr) throw std::bad_alloc();
#endif
}

Block::~Block()
{
#ifdef __linux__
    if (m_heap)
        ::operator delete(m_data);
    else
        ::munmap(m_data, m_bytes);
#else
    std::free(m_data);
#endif
}

void Block::Grow(std::size_t bytes)
{
    if (bytes <= m_bytes) return;
#ifdef __linux__
    if (m_heap) {
        // Moved whole into a block of the new size, heap or mapped.
        Block grown(bytes, m_largePages);
        std::memcpy(grown.m_data, m_data, m_bytes);
        std::swap(m_data, grown.m_data);
        std::swap(m_bytes, grown.m_bytes);
        std::swap(m_heap, grown.m_heap);
        return;
    }
    void* data = ::mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) throw std::bad_alloc();
    ask_large_pages(data, bytes, m_largePages);
#else
    void* data = std::realloc(m_data, bytes);
    if (data == nullptr) throw std::bad_alloc();
    std::memset(static_cast<char*>(data) + m_bytes, 0, bytes - m_bytes);
#endif
    m_data = data;
    m_bytes = bytes;
}
