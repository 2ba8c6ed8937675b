// Triangular layout and matrix container.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "tag/dpmatrix.h"

namespace {

// Checks the index arithmetic, addressing, byte accounting and release of a triangular table over
// i <= j <= k <= l, with an optional two-index table beside it. Each test builds its own matrices
// or calls the static layout functions directly, so no state passes between tests.
struct Cell {
    int m_value;
};
using Matrix = tag::DPMatrix<Cell, int>;
using tag::TriangularLayout;

TEST(DPMatrix, ModelBytesFollowTheSlotCount)
{
    struct Case {
        int n;
        std::int64_t bytes;
        std::int64_t bytesWithB;
    };
    // The figures equal 4 * (Cells4(n + 1) - 1), plus 4 * (Cells2(n + 1) - 1) when B is present.
    // For n = 2 that is 4 * 14 = 56 and 4 * 5 = 20, together 76.
    for (const Case& c : {Case{1, 16, 24}, Case{2, 56, 76}, Case{11, 5456, 5764}}) {
        Matrix plain(c.n, false);
        Matrix withB(c.n, true);
        EXPECT_EQ(plain.m_bytes, c.bytes) << "n=" << c.n;
        EXPECT_EQ(withB.m_bytes, c.bytesWithB) << "n=" << c.n;
        EXPECT_EQ(plain.m_B, nullptr);
        EXPECT_NE(withB.m_B, nullptr);
    }
}

TEST(DPMatrix, IndexIsABijectionOntoOrderedTuplesInLexicographicOrder)
{
    for (int n : {1, 2, 3, 7, 12}) {
        std::int64_t expected = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j)
                for (int k = j; k < n; ++k)
                    for (int l = k; l < n; ++l) {
                        ASSERT_EQ(TriangularLayout::Index(n, i, j, k, l), expected)
                            << n << ": " << i << j << k << l;
                        ++expected;
                    }
        // For n = 3 there are 3 * 4 * 5 * 6 / 24 = 15 tuples. Ending exactly at Cells4 shows that
        // the indices fill the range from 0 without a gap.
        EXPECT_EQ(expected, TriangularLayout::Cells4(n));
        std::int64_t expected2 = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) ASSERT_EQ(TriangularLayout::Index2(n, i, j), expected2++);
        EXPECT_EQ(expected2, TriangularLayout::Cells2(n));
    }
}

TEST(DPMatrix, CellsStartZeroAndRowsAreAbsolutelyIndexed)
{
    Matrix m(6, true);
    for (int i = 0; i < 6; ++i)
        for (int j = i; j < 6; ++j) {
            EXPECT_EQ(m.B(i, j), 0);
            for (int k = j; k < 6; ++k)
                for (int l = k; l < 6; ++l) {
                    EXPECT_EQ(m.M(i, j, k, l).m_value, 0);
                    // The row pointer is subscripted with l itself, not l - k, although l starts
                    // at k here.
                    EXPECT_EQ(&m.MRow(i, j, k)[l], &m.M(i, j, k, l));
                }
        }
    // The last cell of row (i, j, n-1) is followed by the first of (i, j+1, j+1).
    EXPECT_EQ(&m.M(1, 2, 5, 5) + 1, &m.M(1, 3, 3, 3));
    EXPECT_EQ(&m.M(0, 0, 2, 3) + 1, &m.M(0, 0, 2, 4));
}

TEST(DPMatrix, CountsFitSixtyFourBitsWhereThirtyTwoWouldOverflow)
{
    // n(n+1)(n+2)(n+3) exceeds 2^31 from n = 214 on.
    EXPECT_EQ(TriangularLayout::Cells4(214), std::int64_t{214} * 215 * 216 * 217 / 24);
    // At this size the quotient itself is past 32 bits, while for n = 214 only the product before
    // the division is.
    EXPECT_EQ(TriangularLayout::Cells4(4097), std::int64_t{4097} * 4098 * 4099 * 4100 / 24);
}

TEST(DPMatrix, DestroyZeroesTheByteCount)
{
    Matrix m(3, true);
    m.Destroy();
    EXPECT_EQ(m.m_bytes, 0);
    EXPECT_EQ(m.m_M, nullptr);
}

}  // namespace
