// n-dimensional arrays in one block.
#include "tag/nary.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Lays the pointer levels of a block with dims[0..n-1]. Pointer slots are
// the platform's pointer size.
void* build_array(int s, unsigned n, const int* dims)
{
    if (n == 0 || s <= 0) return nullptr;
    std::size_t pointers = 0;  // slots of all pointer levels
    std::size_t run = 1;       // product of the dimensions so far
    for (unsigned m = 0; m + 1 < n; ++m) {
        if (dims[m] < 0) return nullptr;
        run *= static_cast<std::size_t>(dims[m]);
        pointers += run;
    }
    if (dims[n - 1] < 0) return nullptr;
    const std::size_t elements = run * static_cast<std::size_t>(dims[n - 1]);
    const std::size_t bytes = pointers * sizeof(void*) + elements * static_cast<std::size_t>(s);
    char* block = static_cast<char*>(std::malloc(bytes > 0 ? bytes : 1));
    if (block == nullptr) return nullptr;

    // Level m holds R pointers; each points at its run in level m+1, which
    // starts right behind level m (or at the elements for the last level).
    void** level = reinterpret_cast<void**>(block);
    std::size_t count = static_cast<std::size_t>(dims[0]);
    for (unsigned m = 1; m < n; ++m) {
        char* next = reinterpret_cast<char*>(level + count);
        const std::size_t stride = (m + 1 < n ? sizeof(void*) : static_cast<std::size_t>(s)) *
                                   static_cast<std::size_t>(dims[m]);
        for (std::size_t r = 0; r < count; ++r) level[r] = next + r * stride;
        level = reinterpret_cast<void**>(next);
        count *= static_cast<std::size_t>(dims[m]);
    }
    return block;
}

}  // namespace

void* aryalc(int s, unsigned n, ...)
{
    int* dims = static_cast<int*>(std::calloc(n > 0 ? n : 1, sizeof(int)));
    if (dims == nullptr) return nullptr;
    va_list args;
    va_start(args, n);
    for (unsigned m = 0; m < n; ++m) dims[m] = va_arg(args, int);
    va_end(args);
    void* block = build_array(s, n, dims);
    std::free(dims);
    return block;
}

void* v_aryalc(int s, unsigned n, const int* dims)
{
    return build_array(s, n, dims);
}
