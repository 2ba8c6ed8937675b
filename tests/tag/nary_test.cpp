// n-dimensional arrays in one block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "tag/nary.h"

namespace {

// Checks that aryalc and v_aryalc lay out one allocation as row pointers, level by level, followed
// by the elements in row-major order, so that chained subscripts and flat arithmetic reach the
// same memory. Each test passes an element size, a dimension count and the extents, and compares
// addresses or values with ones worked out by hand. The caller owns the block and releases it with
// a single std::free.
TEST(Aryalc, TwoDimensionsRowPointersThenElements)
{
    void* block = aryalc(4, 2, 5, 3);
    ASSERT_NE(block, nullptr);
    auto** rows = static_cast<std::int32_t**>(block);
    const char* elements = static_cast<const char*>(block) + 5 * sizeof(void*);
    // A row is 3 elements of 4 bytes, hence the step of 12.
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(reinterpret_cast<const char*>(rows[r]), elements + 12 * r) << "row " << r;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) rows[r][c] = 10 * r + c;
    const auto* flat = reinterpret_cast<const std::int32_t*>(elements);
    // flat[7] is row 2, column 1, so it must hold 21.
    for (int x = 0; x < 15; ++x) EXPECT_EQ(flat[x], 10 * (x / 3) + x % 3);
    std::free(block);
}

// A table of pointers: the elements are as wide as the row pointers, and
// filling every element must leave the row pointers intact.
TEST(Aryalc, TableOfPointersUsesThePlatformPointerSize)
{
    const int rowCount = 7;
    void* block = aryalc(sizeof(void*), 2, rowCount, 3);
    ASSERT_NE(block, nullptr);
    auto*** table = static_cast<int***>(block);
    int targets[rowCount][3];
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < 3; ++c) {
            targets[r][c] = 100 * r + c;
            table[r][c] = &targets[r][c];
        }
    // The row pointers are compared only after the fill, when an overlapping element area would
    // already have overwritten them. Row r starts 7 + 3 * r slots into the block, so row 2 starts
    // at slot 13.
    for (int r = 0; r < rowCount; ++r) {
        EXPECT_EQ(reinterpret_cast<char*>(table[r]),
                  static_cast<char*>(block) + (rowCount + 3 * r) * sizeof(void*));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(*table[r][c], 100 * r + c);
    }
    std::free(block);
}

TEST(Aryalc, ThreeDimensionsAddressEveryElementOnce)
{
    void* block = aryalc(sizeof(int), 3, 2, 3, 4);
    ASSERT_NE(block, nullptr);
    auto*** a = static_cast<int***>(block);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 4; ++z) a[x][y][z] = 100 * x + 10 * y + z;
    // Elements follow the 2 + 6 pointers, in row-major order.
    const int* flat =
        reinterpret_cast<const int*>(static_cast<const char*>(block) + 8 * sizeof(void*));
    // Element 17 is a[1][1][1]: 17 / 12 = 1, 17 / 4 % 3 = 1 and 17 % 4 = 1, giving 111.
    for (int e = 0; e < 24; ++e) EXPECT_EQ(flat[e], 100 * (e / 12) + 10 * (e / 4 % 3) + e % 4);
    std::free(block);
}

TEST(Aryalc, OneDimensionIsAPlainArray)
{
    void* block = aryalc(8, 1, 6);
    ASSERT_NE(block, nullptr);
    // One dimension needs no row pointers, so the block starts with the first element.
    auto* values = static_cast<double*>(block);
    for (int x = 0; x < 6; ++x) values[x] = x * 0.5;
    for (int x = 0; x < 6; ++x) EXPECT_EQ(values[x], x * 0.5);
    std::free(block);
}

TEST(Aryalc, ArrayFormMatchesTheVariadicForm)
{
    const int dims[3] = {3, 2, 5};
    void* fromArray = v_aryalc(2, 3, dims);
    ASSERT_NE(fromArray, nullptr);
    auto*** a = static_cast<std::int16_t***>(fromArray);
    // The 3 + 6 pointers come first and a row of five 2-byte elements takes 10 bytes, so a[2][1]
    // starts 50 bytes past the pointers.
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(reinterpret_cast<char*>(a[x][y]),
                      static_cast<char*>(fromArray) + 9 * sizeof(void*) + 10 * (2 * x + y));
    std::free(fromArray);
}

}  // namespace
