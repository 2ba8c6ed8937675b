// The row kernels.
#include "aligner/exact/kernels.h"

#include <algorithm>

namespace fast {

namespace {

// Offers the packed candidates src[l] + constant (+ prof[l]) for the lanes
// l >= lo of the vector at b; with OWN, only the lanes up to l = L are read.
template <bool PROFILE, bool OWN = false>
VARNOLT_INLINE void offer(V& best, const score_t* src, const score_t* prof, score_t constant,
                          int lo, int b, int L = 0)
{
    V v = (OWN ? load_part(src + b, L - b + 1) : load(src + b)) + constant;
    if constexpr (PROFILE) v += load(prof + b);
    // Lanes before the first l of the alternative read other rows.
    if (b < lo) v = select(lanes(b) >= lo, v, splat(NEG));
    best = vmax(best, v);
}

// One byte per cell: match + m * (insert + i * delete), with m and i the
// number of match and insert choices of the node.
VARNOLT_INLINE void store_trace(std::uint8_t* __restrict trace, const score_t* __restrict match,
                                const score_t* __restrict insert, const score_t* __restrict remove,
                                int matchChoices, int insertChoices, int k, int L)
{
    for (int l = k; l <= L; ++l)
        trace[l] = static_cast<std::uint8_t>(
            choice_of(match[l]) +
            matchChoices * (choice_of(insert[l]) + insertChoices * choice_of(remove[l])));
}

// The insertion at e3 reads this very row at l - 1, its own insert state
// included: S1[l] = max(P[l], S1[l-1] + t1), where P[l] holds every other
// candidate of the cell. Unrolled, the insert chain offers at l the score
// max over m < l of (P[m] + (l - m) t1) = l t1 + max over m < l of
// (P[m] - m t1), a running maximum that vectors compute a block at a time.
// The chain's choice is fixed (source slot 1), so with packed values the
// ties come out as in the cell-by-cell order.
// The match and delete states come from the thread's scratch rows, not from
// the table: a vector at l - 1 reaches past the row's end, into cells that
// another thread may be filling.
VARNOLT_INLINE void insert_scan(const ChainNode& n, std::int64_t row, int k, Scratch& scratch)
{
    const int L = n.m_L;
    const score_t* s0 = scratch.Best(0);
    score_t* s1 = n.m_own[1] + row;
    const score_t* s2 = scratch.Best(2);
    score_t* best = scratch.Best(1);
    const score_t from0 = n.m_scanFrom0;
    const score_t from2 = n.m_scanFrom2;
    const score_t step = n.m_scanStep;
    const score_t chainBits = n.m_scanBits;
    // Far below every real running value, and far enough from overflow.
    constexpr score_t NONE = NEG / SHIFT;
    const V steps = V{0, 1, 2, 3, 4, 5, 6, 7} * step;
    score_t carry = NONE;  // max over m < b of (P[m] - m t1)
    for (int b = k; b <= L; b += W) {
        const V l = lanes(b);
        V others = vmax(scores_of(load(s0 + b - 1)) + from0, scores_of(load(s2 + b - 1)) + from2);
        if (b == k) others = select(l > k, others, splat(NEG));
        const V p = vmax(load(best + b), others);
        const V lt = steps + b * step;
        V r = select(p >= LOWEST, (p >> SHIFT_BITS) - lt, splat(NONE));
        r = vmax(r, shift_up<1>(r, NONE));
        r = vmax(r, shift_up<2>(r, NONE));
        r = vmax(r, shift_up<4>(r, NONE));
        const V chain = (vmax(shift_up<1>(r, NONE), splat(carry)) + lt) * SHIFT + chainBits;
        carry = std::max(carry, r[W - 1]);
        const V v = vmax(p, chain);
        save(best + b, v);
        store_block(s1, scores_of(v), b, L);
    }
}

// Stores the three states of lanes b.. of a chain node's row and their
// decisions. When the insertion scans along the row, the insert state and
// the decisions wait in the scratch rows until the scan is done.
VARNOLT_INLINE void finish_block(const ChainNode& n, std::int64_t row, int b, V match, V remove,
                                 V insert, bool scans, int matchChoices, int insertChoices,
                                 Scratch& scratch)
{
    const int L = n.m_L;
    store_block(n.m_own[0] + row, scores_of(match), b, L);
    store_block(n.m_own[2] + row, scores_of(remove), b, L);
    if (scans) {
        save(scratch.Best(0) + b, match);
        save(scratch.Best(1) + b, insert);
        save(scratch.Best(2) + b, remove);
        return;
    }
    store_block(n.m_own[1] + row, scores_of(insert), b, L);
    store_block(n.m_trace + row,
                choices_of(match) +
                    matchChoices * (choices_of(insert) + insertChoices * choices_of(remove)),
                b, L);
}

}  // namespace

namespace {

// One match candidate of a row: the cells below it start at m_src (by l),
// from l = m_lo on (none in this row when m_lo > L); its packed constants by
// source slot, with the row's substitution term, or without it when m_prof
// gives the term by l (its unfolded base at e3).
struct Candidate {
    std::int64_t m_src;
    int m_lo;
    const score_t* m_prof;
    score_t m_match[3];
};

// What a row of a chain node offers: N match candidates, of which the last
// INSERTS, the node's single-base alternatives, are the insertions too,
// reading the node's own rows; m_scans when the last of those has its base
// at e3, where its insertion scans along the row instead (no other can).
// Bit c of PROFILED is set when candidate c may take its term by l.
template <int N, int I, unsigned P>
struct RowCandidates {
    static constexpr int COUNT = N;
    static constexpr int INSERTS = I;
    static constexpr unsigned PROFILED = P;
    Candidate m_cand[N];
    bool m_scans;
};

// The candidate of alternative a in the row (i, j, k), without its term.
VARNOLT_INLINE Candidate candidate(const Alternative& a, const score_t* constants, const Layout& layout, int L,
                    int i, int j, int k)
{
    Candidate c;
    c.m_lo = a.Fits(i, j) ? a.Lowest(k) : L + 1;
    c.m_src = c.m_lo <= L ? a.Source(layout, i, j, k) : 0;
    c.m_prof = nullptr;
    for (int s = 0; s < 3; ++s) c.m_match[s] = constants[s];
    return c;
}

VARNOLT_INLINE void add_term(Candidate& c, score_t sigma)
{
    for (score_t& constant : c.m_match) constant += sigma * SHIFT;
}

// A stem row's candidates: pair to pair, then the first base only, then the
// second (the other folded base deleted in both).
VARNOLT_INLINE RowCandidates<3, 2, 0b101> row_candidates(const StemNode& n, int i, int j, int k)
{
    const Layout& layout = *n.m_layout;
    const int* seq = n.m_seq;
    const int L = n.m_L;
    const Alternative& pa = n.m_pair;
    const Alternative& a1 = n.m_g1;  // never at e3
    const Alternative& a2 = n.m_g2;
    RowCandidates<3, 2, 0b101> r;
    r.m_scans = a2.m_firstAtE3;
    Candidate& pair = r.m_cand[0] = candidate(pa, n.m_match, layout, L, i, j, k);
    Candidate& first = r.m_cand[1] = candidate(a1, n.m_match + 3, layout, L, i, j, k);
    Candidate& second = r.m_cand[2] = candidate(a2, n.m_match + 6, layout, L, i, j, k);
    if (pair.m_lo <= L) {
        const int x = seq[pa.FirstPos(i, j, k)];
        if (pa.m_secondAtE3) pair.m_prof = n.m_pairProf[x];
        else add_term(pair, n.m_pairTerms[n.m_scoring->PairRow(x, seq[pa.SecondPos(i, j, k)])]);
    }
    if (first.m_lo <= L) add_term(first, n.m_firstTerms[seq[a1.FirstPos(i, j, k)]]);
    if (second.m_lo <= L) {
        if (r.m_scans) second.m_prof = n.m_g2Prof;
        else add_term(second, n.m_secondTerms[seq[a2.FirstPos(i, j, k)]]);
    }
    return r;
}

// A single row's one candidate: the base matched.
VARNOLT_INLINE RowCandidates<1, 1, 0b1> row_candidates(const SingleNode& n, int i, int j, int k)
{
    const Alternative& a = n.m_single;
    RowCandidates<1, 1, 0b1> r;
    r.m_scans = a.m_firstAtE3;
    Candidate& c = r.m_cand[0] = candidate(a, n.m_match, *n.m_layout, n.m_L, i, j, k);
    if (c.m_lo <= n.m_L) {
        if (r.m_scans) c.m_prof = n.m_prof;
        else add_term(c, n.m_terms[n.m_seq[a.FirstPos(i, j, k)]]);
    }
    return r;
}

// Offers the match candidates C.. of the row, in order, each by source slot.
template <int C, class Row, class Node>
VARNOLT_INLINE void offer_matches(V& best, const Node& n, const Row& r, int L, int b)
{
    if constexpr (C < Row::COUNT) {
        const Candidate& cand = r.m_cand[C];
        if (cand.m_lo <= L)
            for (int s = 0; s < 3; ++s) {
                const score_t* child = n.m_child[s];
                if (child == nullptr) continue;
                if ((Row::PROFILED >> C & 1u) != 0 && cand.m_prof != nullptr)
                    offer<true>(best, child + cand.m_src, cand.m_prof, cand.m_match[s], cand.m_lo, b);
                else
                    offer<false>(best, child + cand.m_src, nullptr, cand.m_match[s], cand.m_lo, b);
            }
        offer_matches<C + 1>(best, n, r, L, b);
    }
}

// Offers the insertions A.. of the row: the node's single-base alternatives,
// reading another row of this node; the one at e3 is left to the scan. In
// the row's last block (END), no cell past l = L is read: the next row in
// memory may be another thread's.
template <int A, bool END, class Row, class Node>
VARNOLT_INLINE void offer_inserts(V& best, const Node& n, const Row& r, int L, int b)
{
    if constexpr (A < Row::INSERTS) {
        const Candidate& cand = r.m_cand[Row::COUNT - Row::INSERTS + A];
        const bool scans = A == Row::INSERTS - 1 && r.m_scans;
        if (cand.m_lo <= L && !scans)
            for (int s = 0; s < 3; ++s)
                offer<false, END>(best, n.m_own[s] + cand.m_src, nullptr, n.m_insert[3 * A + s],
                                  cand.m_lo, b, L);
        offer_inserts<A + 1, END>(best, n, r, L, b);
    }
}

// Lanes b.. of a chain row: match, delete and insert; END: the block that
// reaches past l = L.
template <bool END, class Node, class Row>
VARNOLT_INLINE void chain_block(const Node& n, const Row& r, std::int64_t row, int k, int b,
                                Scratch& scratch)
{
    const int L = n.m_L;
    V best = splat(NOTHING);
    offer_matches<0>(best, n, r, L, b);
    const V match0 = best;

    // Delete the folded material: the child's cell at the same place.
    best = splat(NOTHING);
    for (int s = 0; s < 3; ++s)
        if (n.m_child[s] != nullptr) offer<false>(best, n.m_child[s] + row, nullptr, n.m_remove[s], k, b);
    const V remove2 = best;

    best = splat(NOTHING);
    offer_inserts<0, END>(best, n, r, L, b);
    finish_block(n, row, b, match0, remove2, best, r.m_scans, 3 * Row::COUNT, 3 * Row::INSERTS, scratch);
}

// One row (i, j, k) of a stem or single node: match, delete and insert,
// l = k..L. The node's kind decides only its match candidates.
template <class Node>
VARNOLT_INLINE void chain_row(const Node& n, int i, int j, int k, Scratch& scratch)
{
    const int L = n.m_L;
    const std::int64_t row = n.m_layout->Row(i, j, k);
    const auto r = row_candidates(n, i, j, k);
    using Row = decltype(r);

    int b = k;
    for (; b + W - 1 <= L; b += W) chain_block<false>(n, r, row, k, b, scratch);
    // A vector past the row's end would read the next rows of the node's own
    // tables, which other threads may be filling. A row of W cells or more
    // ends with its last W cells again (the same values stored twice), a
    // shorter one reads those rows cell by cell.
    if (b <= L) {
        if (L - k + 1 >= W) chain_block<false>(n, r, row, k, L - W + 1, scratch);
        else chain_block<true>(n, r, row, k, b, scratch);
    }
    // The insertion at e3 reads this very row.
    if (r.m_scans) {
        insert_scan(n, row, k, scratch);
        store_trace(n.m_trace + row, scratch.Best(0), scratch.Best(1), scratch.Best(2),
                    3 * Row::COUNT, 3 * Row::INSERTS, k, L);
    }
}

}  // namespace

VARNOLT_KERNEL void stem_row(const StemNode& n, int i, int j, int k, Scratch& scratch)
{
    chain_row(n, i, j, k, scratch);
}

VARNOLT_KERNEL void single_row(const SingleNode& n, int i, int j, int k, Scratch& scratch)
{
    chain_row(n, i, j, k, scratch);
}

VARNOLT_KERNEL void branch_row(const BranchNode& n, int i, int j, int k, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    const std::int64_t row = layout.Row(i, j, k);
    const score_t join = n.m_join;
    score_t* b0 = scratch.Best(0);
    score_t* c0 = scratch.Split();

    for (int b = k; b <= L; b += W) {
        const V l = lanes(b);
        V best = splat(NEG), split = splat(0);
        // Both parts hold packed scores with clear low bits, so their sum
        // is one too; the split is kept beside it. at: lane 0 of the part
        // read as a vector, valid from lane l = lo on.
        auto consider = [&](const score_t* at, score_t constant, int lo, int m) {
            V v = load(at) + constant;
            if (b < lo) v = select(l >= lo, v, splat(NEG));
            const V better = v > best;
            best = select(better, v, best);
            split = select(better, splat(m), split);
        };
        // The row's cells with l at the block's first lane: the part that
        // varies with l, the continuing one or at e3 the closed one, is read
        // at its cell for that lane as a vector, the other part as one value.
        const tag::Pos_M cell{i, j, k, b};
        auto splits = [&]<int TREE>(int from, int to) {
            for (int m = from; m <= to; ++m) {
                const tag::Split s = tag::split_at<TREE>(cell, m);
                const std::int64_t part = layout.Cell(s.m_continuing);
                const std::int64_t closed = layout.Row2(s.m_closed.m_i) + s.m_closed.m_j;
                if constexpr (TREE == tag::BRANCH_E3) {
                    const score_t fixed = n.m_continuing[part];
                    if (fixed >= LOWEST) consider(n.m_closed + closed, fixed + join, s.m_closed.m_i, m);
                } else {
                    const score_t fixed = n.m_closed[closed];
                    if (fixed >= LOWEST)
                        consider(n.m_continuing + part, fixed + join, s.m_continuing.m_k, m);
                }
            }
        };
        // Splits in segment 2 stop at the block's last lane: beyond it the
        // closed part or the continuing cell would not exist for any lane.
        const int top = std::min(L, b + W - 1);
        switch (n.m_group) {
        case tag::BRANCH_E0: splits.template operator()<tag::BRANCH_E0>(i, j); break;
        case tag::BRANCH_E1: splits.template operator()<tag::BRANCH_E1>(i, j); break;
        case tag::BRANCH_E3: splits.template operator()<tag::BRANCH_E3>(k, top); break;
        default: splits.template operator()<tag::BRANCH_E2>(k, top); break;
        }
        save(b0 + b, best);
        save(c0 + b, split);
    }
    score_t* own = n.m_own + row;
    std::uint16_t* split = n.m_split + row;
    for (int l = k; l <= L; ++l) {
        own[l] = b0[l];
        split[l] = static_cast<std::uint16_t>(c0[l]);
    }
}

}  // namespace fast
