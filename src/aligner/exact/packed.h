// Packed scores and the vectors the row kernels compute with.
//
// Packed cells: a table holds 32 x the real score (no offset). A candidate
// adds 32 x its term and, in the five low bits, 31 minus its place in the
// offer order; the plain maximum of the candidates is then the best score
// with the first candidate that reaches it, and the low bits of the maximum
// name that candidate. Stored cells have the low bits cleared.
//
// An unset cell holds NEG, far below any score a derivation can reach (the
// caller checks that bound): a candidate built on an unset cell stays below
// LOWEST and never beats a real one, however many steps it takes, since the
// terms of any chain of steps stay within the same bound.
#pragma once

#include <cstdint>
#include <cstring>

#include "aligner/common/cell.h"
#include "aligner/common/vectors.h"

namespace fast {

using score_t = simd::lane_t;

constexpr int SHIFT = 32;          // packed value = SHIFT * score + choice bits
constexpr int SHIFT_BITS = 5;
constexpr score_t CHOICE_BITS = 31;
constexpr score_t NEG = -(1 << 30);
constexpr score_t LOWEST = dpcell::MIN_SCORE * SHIFT;
// A cell before any candidate: unset, and naming choice 0, so that the
// decisions of an unset slot never spill into the byte of the others.
constexpr score_t NOTHING = NEG + CHOICE_BITS;

// The packed constant of a candidate: its term and its place in the offer
// order (0 first).
constexpr score_t packed(score_t term, int choice)
{
    return term * SHIFT + (CHOICE_BITS - choice);
}
constexpr score_t score_of(score_t packedValue)
{
    return packedValue & ~CHOICE_BITS;
}
constexpr int choice_of(score_t packedValue)
{
    return CHOICE_BITS - (packedValue & CHOICE_BITS);
}

// ---------------------------------------------------------------------------
// Vectors of W consecutive cells of a row.

constexpr int W = simd::W;
using V = simd::V;

VARNOLT_INLINE V load(const score_t* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
VARNOLT_INLINE void save(score_t* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}
VARNOLT_INLINE V splat(score_t x)
{
    return V{} + x;
}
VARNOLT_INLINE V lanes(score_t first)
{
    static_assert(W == 8, "the lane numbers below");
    return V{0, 1, 2, 3, 4, 5, 6, 7} + first;
}
VARNOLT_INLINE V select(V mask, V yes, V no)
{
    return (yes & mask) | (no & ~mask);
}
VARNOLT_INLINE V vmax(V a, V b)
{
    return a > b ? a : b;
}
VARNOLT_INLINE V scores_of(V packedValues)
{
    return packedValues & ~CHOICE_BITS;
}
VARNOLT_INLINE V choices_of(V packedValues)
{
    return CHOICE_BITS - (packedValues & CHOICE_BITS);
}

// The first count < W cells at p, the other lanes NEG: no cell past them
// is read (another thread may be filling it).
VARNOLT_INLINE V load_part(const score_t* p, int count)
{
    V v = splat(NEG);
    for (int t = 0; t < count; ++t) v[t] = p[t];
    return v;
}

// Stores lanes b.. of a row up to l = L: a whole vector while the row lasts,
// the rest lane by lane, so that the next row in memory stays untouched.
VARNOLT_INLINE void store_block(score_t* row, V values, int b, int L)
{
    if (b + W - 1 <= L) save(row + b, values);
    else
        for (int t = 0; b + t <= L; ++t) row[b + t] = values[t];
}
VARNOLT_INLINE void store_block(std::uint8_t* row, V values, int b, int L)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (b + W - 1 <= L) {
        typedef std::uint8_t Bytes __attribute__((vector_size(W * sizeof(score_t))));
        typedef std::uint8_t Low __attribute__((vector_size(W)));
        const Bytes bytes = reinterpret_cast<Bytes>(values);
        const Low low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
        std::memcpy(row + b, &low, sizeof low);
        return;
    }
#endif
    for (int t = 0; t < W && b + t <= L; ++t) row[b + t] = static_cast<std::uint8_t>(values[t]);
}

// Lane t of the result holds lane t - N of v, or fill for t < N.
template <int N>
VARNOLT_INLINE V shift_up(V v, score_t fill)
{
    static_assert(W == 8, "the lane indices below");
    const V f = splat(fill);
    if constexpr (N == 1) return __builtin_shufflevector(f, v, 0, 8, 9, 10, 11, 12, 13, 14);
    else if constexpr (N == 2) return __builtin_shufflevector(f, v, 0, 1, 8, 9, 10, 11, 12, 13);
    else return __builtin_shufflevector(f, v, 0, 1, 2, 3, 8, 9, 10, 11);
}

}  // namespace fast
