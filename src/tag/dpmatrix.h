// Triangular dynamic-programming tables over ordered index tuples.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/budget.h"
#include "base/error.h"
#include "tag/tag.h"

namespace tag {

// Closed-form offsets of the fully triangular layouts, in 64 bits.
//
// Four-index cells (i, j, k, l), 0 <= i <= j <= k <= l < n, are stored in
// lexicographic order, so row (i, j, k) holds l = k..n-1 contiguously.
// With tri2(m) = m(m+1)/2, tri3(m) = m(m+1)(m+2)/6, tri4(m) = m(m+1)(m+2)(m+3)/24:
//   index = tri4(n) - tri4(n-i)      cells with a smaller i
//         + tri3(n-i) - tri3(n-j)    then with a smaller j
//         + tri2(n-j) - tri2(n-k)    then with a smaller k
//         + (l - k).
// Two-index cells (i, j), 0 <= i <= j < n: index = tri2(n) - tri2(n-i) + (j - i).
struct TriangularLayout {
    static constexpr std::int64_t Tri2(std::int64_t m) { return m * (m + 1) / 2; }
    static constexpr std::int64_t Tri3(std::int64_t m) { return m * (m + 1) * (m + 2) / 6; }
    static constexpr std::int64_t Tri4(std::int64_t m)
    {
        return m * (m + 1) / 2 * (m + 2) * (m + 3) / 12;
    }

    // Number of four-index cells (C), triples (T) and pairs (A) for n values.
    static constexpr std::int64_t Cells4(std::int64_t n) { return Tri4(n); }
    static constexpr std::int64_t Triples(std::int64_t n) { return Tri3(n); }
    static constexpr std::int64_t Cells2(std::int64_t n) { return Tri2(n); }

    // Index of the first cell of row (i, j, k), minus k: adding l gives the
    // cell (i, j, k, l). Never negative.
    static constexpr std::int64_t RowBase(std::int64_t n, std::int64_t i, std::int64_t j,
                                          std::int64_t k)
    {
        return Tri4(n) - Tri4(n - i) + Tri3(n - i) - Tri3(n - j) + Tri2(n - j) - Tri2(n - k) - k;
    }
    static constexpr std::int64_t Index(std::int64_t n, std::int64_t i, std::int64_t j,
                                        std::int64_t k, std::int64_t l)
    {
        return RowBase(n, i, j, k) + l;
    }
    // Index of the cell (i, i) minus i: adding j gives the cell (i, j).
    static constexpr std::int64_t RowBase2(std::int64_t n, std::int64_t i)
    {
        return Tri2(n) - Tri2(n - i) - i;
    }
    static constexpr std::int64_t Index2(std::int64_t n, std::int64_t i, std::int64_t j)
    {
        return RowBase2(n, i) + j;
    }

    // Bytes the table model counts for a matrix of n values: a 4-byte slot
    // per row pointer of the three pointer levels and per cell, and the same
    // for the two-index table when there is one.
    static constexpr std::int64_t ModelBytes(std::int64_t n, bool withB)
    {
        std::int64_t bytes = 4 * (n + Tri2(n) + Tri3(n) + Tri4(n));
        if (withB) bytes += 4 * (n + Tri2(n));
        return bytes;
    }
};

// A four-index table and an optional two-index table over n index values,
// each one zero-filled block addressed with absolute indices. Every cell
// type is 4 bytes; an all-zero cell means "never written".
template <class CellM, class CellB>
class DPMatrix {
public:
    static_assert(sizeof(CellM) == 4 && sizeof(CellB) == 4, "cells are 4 bytes");

    using Pos_M = tag::Pos_M;
    using Pos_B = tag::Pos_B;

    int m_size;              // index values: every index runs 0..m_size-1
    CellM* m_M;              // the four-index cells, lexicographic
    CellB* m_B;              // the two-index cells, or null
    std::int64_t m_bytes;    // bytes of the table model (ModelBytes); 0 after Destroy

    DPMatrix(int n, bool withB) : m_size(n), m_M(nullptr), m_B(nullptr), m_bytes(0)
    {
        Create(withB);
    }
    DPMatrix(const DPMatrix&) = delete;
    DPMatrix& operator=(const DPMatrix&) = delete;
    ~DPMatrix() { Destroy(); }

    // Allocates and zeroes the tables. std::bad_alloc is the only failure
    // that may leave it (the constructor's too): anything else leaves as Unexpected.
    void Create(bool withB)
    {
        exception_boundary<>([&] {
            const std::int64_t n = m_size > 0 ? m_size : 0;
            const std::int64_t cells = TriangularLayout::Cells4(n);
            const std::int64_t cells2 = withB ? TriangularLayout::Cells2(n) : 0;
            ensure_allocatable(static_cast<std::uint64_t>(cells + cells2) * 4u);
            // calloc: large blocks come as fresh zero pages, so zeroing is free.
            m_M = static_cast<CellM*>(
                std::calloc(static_cast<std::size_t>(cells > 0 ? cells : 1), 4));
            if (m_M == nullptr) throw std::bad_alloc();
            if (withB) {
                m_B = static_cast<CellB*>(
                    std::calloc(static_cast<std::size_t>(cells2 > 0 ? cells2 : 1), 4));
                if (m_B == nullptr) {
                    std::free(m_M);
                    m_M = nullptr;
                    throw std::bad_alloc();
                }
            }
            m_bytes = TriangularLayout::ModelBytes(n, withB);
        });
    }

    void Destroy()
    {
        if (m_M != nullptr) std::free(m_M);
        if (m_B != nullptr) std::free(m_B);
        m_M = nullptr;
        m_B = nullptr;
        m_bytes = 0;
    }

    std::int64_t Index(int i, int j, int k, int l) const
    {
        return TriangularLayout::Index(m_size, i, j, k, l);
    }
    CellM& M(int i, int j, int k, int l) { return m_M[Index(i, j, k, l)]; }
    const CellM& M(int i, int j, int k, int l) const { return m_M[Index(i, j, k, l)]; }
    CellM& M(const Pos_M& p) { return M(p.m_i, p.m_j, p.m_k, p.m_l); }
    const CellM& M(const Pos_M& p) const { return M(p.m_i, p.m_j, p.m_k, p.m_l); }
    // Row (i, j, k), indexed by the absolute l (k <= l < m_size).
    CellM* MRow(int i, int j, int k) { return m_M + TriangularLayout::RowBase(m_size, i, j, k); }
    const CellM* MRow(int i, int j, int k) const
    {
        return m_M + TriangularLayout::RowBase(m_size, i, j, k);
    }

    CellB& B(int i, int j) { return m_B[TriangularLayout::Index2(m_size, i, j)]; }
    const CellB& B(int i, int j) const { return m_B[TriangularLayout::Index2(m_size, i, j)]; }
    CellB& B(const Pos_B& p) { return B(p.m_i, p.m_j); }
    const CellB& B(const Pos_B& p) const { return B(p.m_i, p.m_j); }
};

}  // namespace tag
