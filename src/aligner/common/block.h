// Zeroed memory for large tables, straight from the system.
#pragma once

#include <cstddef>

// Anonymous memory, zeroed. With largePages it asks for large pages where
// the system offers them: a fill touches every byte of its tables once, and
// with threads first touches in small pages cost more than the work on them.
// With one thread the system's gathering of large pages costs more than it
// saves, and varies with what other processes hold. Throws std::bad_alloc
// when the system refuses it.
//
// A block below SMALL comes from the heap instead: the tables of a short
// record are a few kilobytes, and a mapping of their own costs a map, an
// unmap and, with threads, every other thread's address translations
// flushed, which takes longer than the record's whole fill.
class Block {
public:
    static constexpr std::size_t SMALL = std::size_t{1} << 20;

    explicit Block(std::size_t bytes, bool largePages = true);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    void* Data() const { return m_data; }
    std::size_t Bytes() const { return m_bytes; }

    // Makes the block at least bytes long. What it held stays, the pages
    // already touched among it, which need not be had again; the rest is
    // zeroed. Data() may move. Throws std::bad_alloc.
    void Grow(std::size_t bytes);

private:
    void* m_data = nullptr;
    std::size_t m_bytes;
    bool m_largePages;
    bool m_heap = false;  // from the heap (small), not mapped
};
