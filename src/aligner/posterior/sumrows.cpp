// The row kernels of the inside and outside passes.
//
// A sum of two values (M, R) and (v, r), each R * exp(lambda * M), is
// SumAccumulator::Add's: with g = exp(-lambda * |v - M|) looked up, it is
// (v, R * g + r) where v > M and (M, R + r * g) otherwise. Where one of them
// is of no derivation its m lies so far below the other's that the index
// runs past the table's end, whose last entry is 0: the other comes out
// unchanged, with no branch. The vector kernels compute the same products
// and sums in the same order as the scalar ones, without fused
// multiply-adds, so both give the same bits. A row's last cells, fewer than
// four, go through masked loads and stores, which touch nothing beyond it.
#include "aligner/posterior/sumrows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Adds, merges and stores rows of (max, ratio) values and turns outside and inside values into
// step posteriors. Each job has a scalar kernel and, where this macro is defined, an AVX2 one; the
// sum_ functions at the end pick one at run time through have_avx2. In the AVX2 half, FOR_LANES
// cuts a row into chunks of four cells and hands them to a struct that holds the kernel's
// arguments and does the loads, add4 sums and stores. A change to the order of sums in one kernel
// has to be made in its twin as well.
#define VARNOLT_SUM_AVX2 1
#endif

namespace {

// SumAccumulator::Add of the candidate (v, r) to (max, ratio).
inline void add_one(std::int32_t& max, double& ratio, std::int64_t v, double r, const ExpTable& weights)
{
    // The rows keep maxima and ratios in separate arrays, so the pair is packed for Add and
    // unpacked again.
    SumAccumulator sum{max, ratio};
    sum.Add(v, r, weights);
    max = sum.m_max;
    ratio = sum.m_ratio;
}

// Max, term and shift are summed in 64 bits, so the candidate cannot overflow before Add compares
// it. acc is both read and written: its old values are part of the sum.
void add_scalar(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio, const std::int32_t* terms,
                std::int32_t shift, std::int64_t from, std::int64_t n, const ExpTable& weights)
{
    for (std::int64_t x = from; x < n; ++x)
        add_one(acc.m_max[x], acc.m_ratio[x], std::int64_t{srcMax[x]} + (terms ? terms[x] : 0) + shift, srcRatio[x],
                weights);
}

// The factor on each source value comes in two parts: scale multiplies the ratio and shift moves
// the max, together scale * exp(lambda * shift).
void add_scaled_scalar(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio, double scale,
                       std::int32_t shift, std::int64_t n, const ExpTable& weights)
{
    for (std::int64_t x = 0; x < n; ++x)
        add_one(acc.m_max[x], acc.m_ratio[x], std::int64_t{srcMax[x]} + shift, scale * srcRatio[x], weights);
}

// The share of all derivations that pass through one step: outside value times term times inside
// value, over the total. The maxima give the distance below best: with best 50, outMax 20, term 5
// and inMax 22, d is 3 and the weight exp(-3 * lambda). The ratios and inverse then multiply that
// weight.
double step_scalar(std::int32_t outMax, double outRatio, std::int64_t term, std::int32_t inMax, double inRatio,
                   std::int32_t best, double inverse, const ExpTable& weights)
{
    // A ratio of 0 means no derivation, whose max says nothing, so it is kept out of the
    // difference.
    if (inRatio == 0 || outRatio == 0) return 0;
    const std::int64_t d = std::int64_t{best} - (std::int64_t{outMax} + term + inMax);
    // The table is indexed by distances from 0 up; a negative d gets its weight, above 1, straight
    // from exp.
    const double weight = d >= 0 ? weights.Down(d) : std::exp(-weights.m_lambda * static_cast<double>(d));
    return weight * outRatio * inRatio * inverse;
}

// Overwrites steps[x] and adds nothing to it. from and n are both positions in the whole row, not
// a start and a count, which lets the vector kernel hand over one chunk of its row.
void steps_scalar(double* steps, const std::int32_t* outMax, const double* outRatio, const std::int32_t* terms,
                  std::int32_t shift, const std::int32_t* inMax, const double* inRatio, std::int32_t best,
                  double inverse, std::int64_t from, std::int64_t n, const ExpTable& weights)
{
    for (std::int64_t x = from; x < n; ++x)
        steps[x] = step_scalar(outMax[x], outRatio[x], std::int64_t{terms ? terms[x] : 0} + shift, inMax[x],
                               inRatio[x], best, inverse, weights);
}

// Makes three sums of the same three states in each cell, which differ in the gap that goes on:
// merged takes all as they are, inserting lifts the inserted state by m_insertGoesOn, deleting
// lifts the deleted one by m_deleteGoesOn. An inserted max of 40 with m_insertGoesOn 5 enters
// merged and deleting as 40 and inserting as 45.
void merge_scalar(const SumMergeRow& row, std::int64_t from, std::int64_t n, const ExpTable& weights)
{
    for (std::int64_t x = from; x < n; ++x) {
        // All inputs of the cell are read before an output is stored, so an output row laid
        // exactly over an input row would still give the same sums.
        const std::int32_t m0 = row.m_matched.m_max[x], m1 = row.m_inserted.m_max[x], m2 = row.m_deleted.m_max[x];
        const double r0 = row.m_matched.m_ratio[x], r1 = row.m_inserted.m_ratio[x], r2 = row.m_deleted.m_ratio[x];
        std::int32_t gm = SUM_NONE, dm = SUM_NONE;
        double gr = 0, dr = 0;
        add_one(gm, gr, m0, r0, weights);
        add_one(gm, gr, m2, r2, weights);
        // Matched plus deleted is common to merged and inserting, so it is summed once and copied.
        std::int32_t mm = gm, im = gm;
        double mr = gr, ir = gr;
        add_one(mm, mr, m1, r1, weights);
        add_one(im, ir, std::int64_t{m1} + row.m_insertGoesOn, r1, weights);
        add_one(dm, dr, m0, r0, weights);
        add_one(dm, dr, m1, r1, weights);
        add_one(dm, dr, std::int64_t{m2} + row.m_deleteGoesOn, r2, weights);
        const SumSpan out[3] = {row.m_merged, row.m_inserting, row.m_deleting};
        const std::int32_t max[3] = {mm, im, dm};
        const double ratio[3] = {mr, ir, dr};
        for (int t = 0; t < 3; ++t) {
            // A lift can move the max of an empty state: SUM_NONE + 5 with ratio 0 would stay as
            // the larger max. The ratio decides, and the max goes back to SUM_NONE.
            out[t].m_max[x] = ratio[t] != 0 ? max[t] : SUM_NONE;
            out[t].m_ratio[x] = ratio[t];
            weights.Settle(out[t].m_max[x], out[t].m_ratio[x]);
        }
    }
}

// Gathers the outside value of each of a cell's slots from what its steps made, by state: 1 is
// lifted by m_insertGoesOn in slot 1, 2 by m_deleteGoesOn in slot 2, and the others enter every
// slot unchanged. With m_insertGoesOn 4, a made[1] max of 30 counts as 30 in slots 0 and 2 and as
// 34 in slot 1.
void outside_scalar(const SumOutsideRow& row, std::int64_t from, std::int64_t n, const ExpTable& weights)
{
    for (std::int64_t x = from; x < n; ++x) {
        SumAccumulator made[4];
        for (int t = 0; t < 4; ++t) made[t] = {row.m_made[t].m_max[x], row.m_made[t].m_ratio[x]};
        auto add = [&](SumAccumulator& sum, const SumAccumulator& part, std::int64_t term) {
            sum.Add(part.m_max + term, part.m_ratio, weights);
        };
        // m_slots must not pass 3. A value other than 1 takes the three-slot sums below.
        SumAccumulator sums[3];
        SumAccumulator plain = made[0];
        // Index 3 holds the steps that add no transition, so it joins the part common to all
        // slots.
        add(plain, made[3], 0);
        if (row.m_slots == 1) {
            add(plain, made[1], 0);
            add(plain, made[2], 0);
            sums[0] = plain;
        } else {
            SumAccumulator withDeletes = plain, withInserts = plain;
            add(withDeletes, made[2], 0);
            add(withInserts, made[1], 0);
            // Slots 0 and 1 differ only in the lift of made[1], so that is added last to each;
            // slot 2 adds made[2] last for the same reason.
            sums[0] = sums[1] = withDeletes;
            sums[2] = withInserts;
            add(sums[0], made[1], 0);
            add(sums[1], made[1], row.m_insertGoesOn);
            add(sums[2], made[2], row.m_deleteGoesOn);
        }
        // There is one inside ratio per cell, so its slots are kept or cleared together. An
        // unreached cell is cleared even when adding, whatever it held before.
        const bool reached = row.m_inside[x] != 0;
        for (int s = 0; s < row.m_slots; ++s) {
            SumAccumulator& sum = sums[s];
            // What the cell already holds comes last in the sum, so passing the same steps twice
            // with m_adding set counts them twice.
            if (row.m_adding) add(sum, {row.m_out[s].m_max[x], row.m_out[s].m_ratio[x]}, 0);
            row.m_out[s].m_max[x] = reached && sum.m_ratio != 0 ? sum.m_max : SUM_NONE;
            row.m_out[s].m_ratio[x] = reached ? sum.m_ratio : 0;
            weights.Settle(row.m_out[s].m_max[x], row.m_out[s].m_ratio[x]);
        }
    }
}

#ifdef VARNOLT_SUM_AVX2

// The attribute lets these functions use AVX2 intrinsics in a build whose general target lacks
// them. They may run only after have_avx2 has said yes.
#define AVX2 __attribute__((target("avx2"))) inline

// Four cells at x of the arrays, or the first `rest` of them where a mask
// is given (the others read as 0 and are not written).
struct Lanes {
    // The same choice of lanes in two widths, 32 bits for the maxima and 64 for the ratios. All
    // bits of a lane are set where it is taken.
    __m128i m_mask32;
    __m256i m_mask64;
    bool m_masked;
};
AVX2 Lanes all_lanes()
{
    return {_mm_set1_epi32(-1), _mm256_set1_epi64x(-1), false};
}
AVX2 Lanes first_lanes(std::int64_t rest)
{
    // With rest 3 the test 3 > 0, 1, 2, 3 sets the first three lanes and clears the fourth.
    // Widening with the sign keeps a set lane all ones in 64 bits.
    const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(rest)), _mm_setr_epi32(0, 1, 2, 3));
    return {mask, _mm256_cvtepi32_epi64(mask), true};
}
AVX2 __m128i load_i(const std::int32_t* p, const Lanes& lanes)
{
    return lanes.m_masked ? _mm_maskload_epi32(p, lanes.m_mask32) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
AVX2 __m256d load_d(const double* p, const Lanes& lanes)
{
    return lanes.m_masked ? _mm256_maskload_pd(p, lanes.m_mask64) : _mm256_loadu_pd(p);
}
AVX2 void store_i(std::int32_t* p, __m128i v, const Lanes& lanes)
{
    if (lanes.m_masked) _mm_maskstore_epi32(p, lanes.m_mask32, v);
    else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
AVX2 void store_d(double* p, __m256d v, const Lanes& lanes)
{
    if (lanes.m_masked) _mm256_maskstore_pd(p, lanes.m_mask64, v);
    else _mm256_storeu_pd(p, v);
}

// Four table entries; the masked form, whose lanes all start at 0, leaves
// nothing undefined.
AVX2 __m256d gather(const double* table, __m128i index)
{
    // The scale 8 is the size of a double. Nothing is checked here: callers cap the index at
    // Size(), so the table must be readable up to and including that entry.
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// Four values and the sum of two of them.
struct Four {
    __m128i m_max;
    __m256d m_ratio;
};
struct Table {
    const double* m_data;
    __m128i m_last;
    const ExpTable& m_weights;
};
AVX2 Table table_of(const ExpTable& weights)
{
    return {weights.Data(), _mm_set1_epi32(weights.Size()), weights};
}
// Does the scalar sum on four lanes by choosing operands instead of branching. With v = 10 and M =
// 7 the index is 3, and the old ratio is scaled by entry 3 before r is added; with the two
// swapped, r is scaled instead. Where they are equal, entry 0 is 1 and the ratios just add.
AVX2 Four add4(const Four& acc, __m128i v, __m256d r, const Table& table)
{
    // |v - M| as unsigned, so that no difference wraps below the table.
    const __m128i index = _mm_min_epu32(_mm_abs_epi32(_mm_sub_epi32(v, acc.m_max)), table.m_last);
    const __m256d g = gather(table.m_data, index);
    // The comparison is made on 32-bit maxima and widened, since the blends below choose between
    // 64-bit ratios.
    const __m256d above = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(v, acc.m_max)));
    // Above: ratio * g + r; else r * g + ratio, the same sum as ratio + r * g.
    const __m256d scaled = _mm256_blendv_pd(r, acc.m_ratio, above);
    const __m256d kept = _mm256_blendv_pd(acc.m_ratio, r, above);
    return {_mm_max_epi32(acc.m_max, v), _mm256_add_pd(_mm256_mul_pd(scaled, g), kept)};
}
AVX2 Four add4(const Four& acc, const Four& value, __m128i term, const Table& table)
{
    // The term is added in 32 bits here, where the scalar kernels use 64, so a max plus its term
    // has to fit an int32.
    return add4(acc, _mm_add_epi32(value.m_max, term), value.m_ratio, table);
}
// The m of every value of no derivation set to SUM_NONE.
AVX2 __m128i settled(const Four& value)
{
    // The ratio tells whether a value has a derivation, not the max, which a term may have moved
    // away from SUM_NONE.
    const __m256i unset = _mm256_castpd_si256(_mm256_cmp_pd(value.m_ratio, _mm256_setzero_pd(), _CMP_EQ_OQ));
    // The four 64-bit masks narrowed to four 32-bit ones.
    const __m128i mask = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm256_castsi256_si128(unset)),
                                                         _mm_castsi128_ps(_mm256_extracti128_si256(unset, 1)),
                                                         _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_blendv_epi8(value.m_max, _mm_set1_epi32(SUM_NONE), mask);
}
AVX2 Four load4(SumSpan s, std::int64_t x, const Lanes& lanes)
{
    return {load_i(s.m_max + x, lanes), load_d(s.m_ratio + x, lanes)};
}
// Stores four values as the tables keep them: of no derivation with
// SUM_NONE, past the ratio limit settled (rarely: one in a row of a long
// record, cell by cell).
AVX2 void store4(SumSpan s, std::int64_t x, const Four& value, const Lanes& lanes, const Table& table)
{
    store_i(s.m_max + x, settled(value), lanes);
    store_d(s.m_ratio + x, value.m_ratio, lanes);
    // Lanes beyond the row are taken out of the test, because Settle works on memory directly and
    // no mask would hold it back.
    const __m256d past = _mm256_and_pd(_mm256_cmp_pd(value.m_ratio, _mm256_set1_pd(table.m_weights.Limit()), _CMP_GT_OQ),
                                       _mm256_castsi256_pd(lanes.m_mask64));
    // Bit i stands for cell x + i: a value of 5 settles cells x and x + 2. Settle reads what was
    // just stored, so the stores must come first.
    const int lanesPast = _mm256_movemask_pd(past);
    if (lanesPast == 0) return;
    for (int lane = 0; lane < 4; ++lane)
        if ((lanesPast >> lane) & 1) table.m_weights.Settle(s.m_max[x + lane], s.m_ratio[x + lane]);
}

// Every four cells of n, the last ones masked: each kernel's chunk(x, lanes)
// over them, written out in each (a lambda would not take the target).
#define FOR_LANES(n, chunk)                                     \
    do {                                                        \
        std::int64_t x_ = 0;                                    \
        const Lanes all_ = all_lanes();                         \
        for (; x_ + 4 <= (n); x_ += 4) chunk(x_, all_);         \
        if (x_ < (n)) chunk(x_, first_lanes((n) - x_));         \
    } while (false)

// Reads four cells before it writes one. A source that is acc itself moved by a cell or so would
// therefore give other sums than the scalar loop; source and accumulator rows must not overlap
// that way.
struct AddChunk {
    SumSpan acc;
    const std::int32_t* srcMax;
    const double* srcRatio;
    const std::int32_t* terms;
    __m128i lift;
    Table table;

    AVX2 void operator()(std::int64_t x, const Lanes& lanes) const
    {
        __m128i v = _mm_add_epi32(load_i(srcMax + x, lanes), lift);
        if (terms != nullptr) v = _mm_add_epi32(v, load_i(terms + x, lanes));
        const Four sum = add4({load_i(acc.m_max + x, lanes), load_d(acc.m_ratio + x, lanes)}, v,
                              load_d(srcRatio + x, lanes), table);
        // Plain stores, unlike store4: an empty value's max is not reset and the ratio limit is
        // not applied. Rows that need both go through sum_store.
        store_i(acc.m_max + x, sum.m_max, lanes);
        store_d(acc.m_ratio + x, sum.m_ratio, lanes);
    }
};

__attribute__((target("avx2"))) void add_avx2(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio,
                                              const std::int32_t* terms, std::int32_t shift, std::int64_t n,
                                              const ExpTable& weights)
{
    const AddChunk chunk{acc, srcMax, srcRatio, terms, _mm_set1_epi32(shift), table_of(weights)};
    // With n = 10 the chunks start at 0, 4 and 8, the last with two lanes; with n = 0 there is
    // none.
    FOR_LANES(n, chunk);
}

struct ScaledChunk {
    SumSpan acc;
    const std::int32_t* srcMax;
    const double* srcRatio;
    __m256d scale;
    __m128i lift;
    Table table;

    AVX2 void operator()(std::int64_t x, const Lanes& lanes) const
    {
        // The ratio is scaled before the sum, as in the scalar kernel; scaling the finished sum
        // would scale the accumulator's share too.
        const Four sum = add4({load_i(acc.m_max + x, lanes), load_d(acc.m_ratio + x, lanes)},
                              _mm_add_epi32(load_i(srcMax + x, lanes), lift),
                              _mm256_mul_pd(scale, load_d(srcRatio + x, lanes)), table);
        store_i(acc.m_max + x, sum.m_max, lanes);
        store_d(acc.m_ratio + x, sum.m_ratio, lanes);
    }
};

__attribute__((target("avx2"))) void add_scaled_avx2(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio,
                                                     double scale, std::int32_t shift, std::int64_t n,
                                                     const ExpTable& weights)
{
    const ScaledChunk chunk{acc, srcMax, srcRatio, _mm256_set1_pd(scale), _mm_set1_epi32(shift),
                            table_of(weights)};
    FOR_LANES(n, chunk);
}

struct StoreChunk {
    SumSpan to;
    const std::int32_t* max;
    const double* ratio;
    Table table;

    AVX2 void operator()(std::int64_t x, const Lanes& lanes) const
    {
        // Nothing is summed: store4 alone resets empty values and settles large ones.
        store4(to, x, {load_i(max + x, lanes), load_d(ratio + x, lanes)}, lanes, table);
    }
};

__attribute__((target("avx2"))) void store_avx2(SumSpan to, const std::int32_t* max, const double* ratio,
                                                std::int64_t n, const ExpTable& weights)
{
    const StoreChunk chunk{to, max, ratio, table_of(weights)};
    FOR_LANES(n, chunk);
}

// Holds the row by reference, so a chunk is good only while the caller's SumMergeRow lives. The
// two lifts are spread over four lanes once per row.
struct MergeChunk {
    const SumMergeRow& row;
    Table table;
    __m128i insertGoesOn, deleteGoesOn;

    AVX2 void operator()(std::int64_t x, const Lanes& lanes) const
    {
        const __m128i zero = _mm_setzero_si128();
        const Four s0 = load4(row.m_matched, x, lanes), s1 = load4(row.m_inserted, x, lanes),
                   s2 = load4(row.m_deleted, x, lanes);
        // Each sum starts from the first of its states: the sum of no
        // derivation and one value is that value.
        const Four gapless = add4(s0, s2, zero, table);
        const Four merged = add4(gapless, s1, zero, table);
        const Four inserting = add4(gapless, s1, insertGoesOn, table);
        // gapless cannot be reused here, as it already holds the deleted state without its lift.
        // Matched, inserted, deleted is also the scalar kernel's order.
        const Four deleting = add4(add4(s0, s1, zero, table), s2, deleteGoesOn, table);
        store4(row.m_merged, x, merged, lanes, table);
        store4(row.m_inserting, x, inserting, lanes, table);
        store4(row.m_deleting, x, deleting, lanes, table);
    }
};

__attribute__((target("avx2"))) void merge_avx2(const SumMergeRow& row, std::int64_t n, const ExpTable& weights)
{
    const MergeChunk chunk{row, table_of(weights), _mm_set1_epi32(row.m_insertGoesOn),
                           _mm_set1_epi32(row.m_deleteGoesOn)};
    FOR_LANES(n, chunk);
}

struct OutsideChunk {
    const SumOutsideRow& row;
    Table table;
    __m128i insertGoesOn, deleteGoesOn;

    AVX2 __attribute__((always_inline)) void operator()(std::int64_t x, const Lanes& lanes) const
    {
        const __m128i zero = _mm_setzero_si128();
        Four made[4];
        for (int t = 0; t < 4; ++t) made[t] = load4(row.m_made[t], x, lanes);
        Four sums[3];
        const Four plain = add4(made[0], made[3], zero, table);
        if (row.m_slots == 1) {
            // With one slot the other two sums stay unset; the loop below stops at m_slots and
            // does not read them.
            sums[0] = add4(add4(plain, made[1], zero, table), made[2], zero, table);
        } else {
            const Four withDeletes = add4(plain, made[2], zero, table);
            const Four withInserts = add4(plain, made[1], zero, table);
            sums[0] = add4(withDeletes, made[1], zero, table);
            sums[1] = add4(withDeletes, made[1], insertGoesOn, table);
            sums[2] = add4(withInserts, made[2], deleteGoesOn, table);
        }
        // A cell no inside derivation reaches keeps none.
        const __m256d unreached = _mm256_cmp_pd(load_d(row.m_inside + x, lanes), _mm256_setzero_pd(), _CMP_EQ_OQ);
        for (int s = 0; s < row.m_slots; ++s) {
            Four sum = sums[s];
            if (row.m_adding) sum = add4(sum, load4(row.m_out[s], x, lanes), zero, table);
            // Clearing the ratio is enough: store4 then finds it 0 and sets the max to SUM_NONE,
            // which matches the scalar kernel's test of reached.
            sum.m_ratio = _mm256_blendv_pd(sum.m_ratio, _mm256_setzero_pd(), unreached);
            store4(row.m_out[s], x, sum, lanes, table);
        }
    }
};

__attribute__((target("avx2"))) void outside_avx2(const SumOutsideRow& row, std::int64_t n, const ExpTable& weights)
{
    const OutsideChunk chunk{row, table_of(weights), _mm_set1_epi32(row.m_insertGoesOn),
                             _mm_set1_epi32(row.m_deleteGoesOn)};
    FOR_LANES(n, chunk);
}

struct StepChunk {
    double* steps;
    const std::int32_t* outMax;
    const double* outRatio;
    const std::int32_t* terms;
    std::int32_t shift;
    const std::int32_t* inMax;
    const double* inRatio;
    std::int32_t best;
    double inverse;
    std::int64_t n;
    const ExpTable& weights;

    AVX2 void operator()(std::int64_t x, const Lanes& lanes) const
    {
        __m128i sum = _mm_add_epi32(load_i(outMax + x, lanes), load_i(inMax + x, lanes));
        if (terms != nullptr) sum = _mm_add_epi32(sum, load_i(terms + x, lanes));
        // Lanes beyond the row load as 0 and would leave best - shift here, which may be negative.
        // The mask makes them 0, so they cannot send the chunk to the scalar kernel.
        const __m128i d = _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(best - shift), sum), lanes.m_mask32);
        // A step above the best derivation cannot be; should one be, the
        // scalar kernel takes the four cells.
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(_mm_setzero_si128(), d)) != 0) {
            // The end is capped at n because this path has no masks: with n = 10 and x = 8 it
            // takes cells 8 and 9. This is why the chunk carries n.
            steps_scalar(steps, outMax, outRatio, terms, shift, inMax, inRatio, best, inverse, x,
                         std::min<std::int64_t>(n, x + 4), weights);
            return;
        }
        // A step further below the best than the table reaches takes the last entry, 0, and so
        // gets no posterior.
        const __m256d weight = gather(weights.Data(), _mm_min_epu32(d, _mm_set1_epi32(weights.Size())));
        // The factors are multiplied in step_scalar's order. Its early return needs no branch
        // here: a ratio of 0 makes the product 0 whatever weight was looked up.
        const __m256d step = _mm256_mul_pd(
            _mm256_mul_pd(_mm256_mul_pd(weight, load_d(outRatio + x, lanes)), load_d(inRatio + x, lanes)),
            _mm256_set1_pd(inverse));
        store_d(steps + x, step, lanes);
    }
};

__attribute__((target("avx2"))) void steps_avx2(double* steps, const std::int32_t* outMax, const double* outRatio,
                                                const std::int32_t* terms, std::int32_t shift,
                                                const std::int32_t* inMax, const double* inRatio, std::int32_t best,
                                                double inverse, std::int64_t n, const ExpTable& weights)
{
    const StepChunk chunk{steps, outMax, outRatio, terms, shift, inMax, inRatio, best, inverse, n, weights};
    FOR_LANES(n, chunk);
}

bool have_avx2()
{
    // The processor is asked on the first call and the answer kept; C++ makes the initialisation
    // of a local static safe between threads.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#undef AVX2
#undef FOR_LANES

#endif

}  // namespace

void sum_add(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio, const std::int32_t* terms,
             std::int32_t shift, std::int64_t n, const ExpTable& weights)
{
#ifdef VARNOLT_SUM_AVX2
    if (have_avx2()) return add_avx2(acc, srcMax, srcRatio, terms, shift, n, weights);
#endif
    // Reached where the vector half is not compiled in or the processor lacks AVX2, starting at
    // the first cell.
    add_scalar(acc, srcMax, srcRatio, terms, shift, 0, n, weights);
}

void sum_add_scaled(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio, double scale,
                    std::int32_t shift, std::int64_t n, const ExpTable& weights)
{
#ifdef VARNOLT_SUM_AVX2
    if (have_avx2()) return add_scaled_avx2(acc, srcMax, srcRatio, scale, shift, n, weights);
#endif
    add_scaled_scalar(acc, srcMax, srcRatio, scale, shift, n, weights);
}

void sum_store(SumSpan to, const std::int32_t* max, const double* ratio, std::int64_t n, const ExpTable& weights)
{
#ifdef VARNOLT_SUM_AVX2
    if (have_avx2()) return store_avx2(to, max, ratio, n, weights);
#endif
    for (std::int64_t x = 0; x < n; ++x) {
        // The same rule as in store4: a ratio of 0 gets SUM_NONE, whatever max came with it, and
        // Settle follows on the stored pair.
        to.m_max[x] = ratio[x] != 0 ? max[x] : SUM_NONE;
        to.m_ratio[x] = ratio[x];
        weights.Settle(to.m_max[x], to.m_ratio[x]);
    }
}

void sum_merge(const SumMergeRow& row, std::int64_t n, const ExpTable& weights)
{
#ifdef VARNOLT_SUM_AVX2
    if (have_avx2()) return merge_avx2(row, n, weights);
#endif
    merge_scalar(row, 0, n, weights);
}

void sum_outside(const SumOutsideRow& row, std::int64_t n, const ExpTable& weights)
{
#ifdef VARNOLT_SUM_AVX2
    if (have_avx2()) return outside_avx2(row, n, weights);
#endif
    outside_scalar(row, 0, n, weights);
}

// For a row whose cells read a neighbour in the same row, as an insert at e3 does: four cells
// taken at once would read values not yet made. x is a position in the same arrays sum_outside
// takes, and since both kernels give equal bits, the two calls can be mixed.
void sum_outside_cell(const SumOutsideRow& row, std::int64_t x, const ExpTable& weights)
{
    outside_scalar(row, x, x + 1, weights);
}

// Fills steps for the n cells from 0 on. terms may be null, and then shift is the whole term.
void sum_steps(double* steps, const std::int32_t* outMax, const double* outRatio, const std::int32_t* terms,
               std::int32_t shift, const std::int32_t* inMax, const double* inRatio, std::int32_t best,
               double inverse, std::int64_t n, const ExpTable& weights)
{
#ifdef VARNOLT_SUM_AVX2
    if (have_avx2()) return steps_avx2(steps, outMax, outRatio, terms, shift, inMax, inRatio, best, inverse, n, weights);
#endif
    steps_scalar(steps, outMax, outRatio, terms, shift, inMax, inRatio, best, inverse, 0, n, weights);
}
