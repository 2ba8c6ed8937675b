// Banded dynamic programme: the literal recurrences over each node's box.
//
// Cells are visited per node with i descending, j ascending, k descending
// and l ascending, l contiguous in memory. The only cells a node reads in its
// own tables are one base shorter at one end ((i+1, j, k, l), (i, j-1, k, l),
// (i, j, k+1, l), (i, j, k, l-1)), which that order finishes first, so the
// match, delete and insert steps of a cell run together in one pass. A read
// outside a box is a read of an unset cell: those cells are unreachable.
#include "aligner/banded/banded.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aligner/common/block.h"
#include "aligner/common/boxwalk.h"
#include "aligner/common/cell.h"
#include "aligner/common/derivation.h"
#include "aligner/common/model.h"
#include "aligner/common/vectors.h"
#include "aligner/common/workers.h"
#include "tag/tag.h"

namespace {

using Cell = dpcell::Cell;
using tag::Pos_B;
using tag::Pos_M;
using tag::AdjunctTree;
using tag::TAG;
constexpr int OFFSET = dpcell::OFFSET;

// The cell's four bytes as one word: zero exactly when the cell is unset.
inline std::uint32_t word_of(const Cell& cell)
{
    std::uint32_t word;
    std::memcpy(&word, &cell, sizeof word);
    return word;
}

const Cell UNSET{0, 0, 0};

}  // namespace

struct BandedAligner::Impl {
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const std::vector<FoldedCell>& m_cells;
    const BandWindows& m_windows;
    const score::Scoring& m_scoring;
    const score::Terms m_positions;  // the steps' terms by folded position
    int m_L;
    const std::vector<Box>& m_boxes;
    Workers m_workers;
    const BoxWalk m_walk;
    // Per node its tables, slot after slot, and a start node's two-index
    // table over (i, l) of its box.
    std::unique_ptr<Block> m_block;          // every node's tables, unless given memory
    Cell* m_table = nullptr;                 // its start
    std::vector<std::int64_t> m_offset;      // first cell of each node's tables
    // Per node its tables' starts (null past its count), read once a row.
    struct Tables {
        Cell* m_slot[3] = {nullptr, nullptr, nullptr};
        int m_count = 0;
    };
    std::vector<Tables> m_tables;
    std::vector<std::vector<int>> m_spans;

    explicit Impl(const EngineJob& job)
        : m_tree(job.m_tree), m_seq(job.m_seq), m_cells(*job.m_cells), m_windows(*job.m_windows),
          m_scoring(job.m_scoring), m_positions(job.m_tree, job.m_scoring, job.m_profile), m_L(job.Length()),
          m_boxes(*job.m_boxes),
          m_workers(job.m_threads, job.m_spare), m_walk{m_tree, m_seq, m_cells, m_boxes, m_workers, job.m_ends}
    {
        const SkeletalTree& tree = m_tree;
        Block* memory = job.m_memory;
        const std::size_t count = tree.m_nodes.size();
        m_offset.resize(count);
        m_spans.resize(count);
        std::int64_t total = 0;
        for (std::size_t w = 0; w < count; ++w) {
            m_offset[w] = total;
            total += model_tables(tree.m_nodes[w].m_type) * m_boxes[w].m_cells;
        }
        // Pages straight from the system, large where it offers them (few
        // faults, which threads aligning records side by side would
        // otherwise queue on). Each row is cleared before it is written: an
        // all-zero cell is unset.
        const std::size_t bytes = static_cast<std::size_t>(std::max<std::int64_t>(total, 1)) * sizeof(Cell);
        if (memory != nullptr) {
            memory->Grow(bytes);
        } else {
            m_block = std::make_unique<Block>(bytes);
            memory = m_block.get();
        }
        m_table = static_cast<Cell*>(memory->Data());
        m_tables.resize(count);
        for (std::size_t w = 0; w < count; ++w) {
            const int type = tree.m_nodes[w].m_type;
            m_tables[w].m_count = model_tables(type);
            for (int slot = 0; slot < m_tables[w].m_count; ++slot)
                m_tables[w].m_slot[slot] = m_table + m_offset[w] + slot * m_boxes[w].m_cells;
            if (type == NODE_START)
                m_spans[w].assign(static_cast<std::size_t>(SpanCount(m_boxes[w])), 0);
        }
    }

    static std::int64_t SpanCount(const Box& b)
    {
        return std::int64_t{b.m_hi[0] - b.m_lo[0] + 1} * (b.m_hi[3] - b.m_lo[3] + 1);
    }

    Cell* Table(int node, int slot) { return m_tables[node].m_slot[slot]; }
    const Cell* Table(int node, int slot) const { return m_tables[node].m_slot[slot]; }

    // A cell of a node's table; unset outside the box.
    const Cell& At(int node, int slot, int i, int j, int k, int l) const
    {
        const Box& b = m_boxes[node];
        if (!b.Contains(i, j, k, l)) return UNSET;
        return Table(node, slot)[b.Index(i, j, k, l)];
    }
    const Cell& At(int node, int slot, const Pos_M& p) const
    {
        return At(node, slot, p.m_i, p.m_j, p.m_k, p.m_l);
    }

    // A start node's best gapless alignment of [i, l); 0 (unset) outside.
    int Span(int node, int i, int l) const
    {
        const Box& b = m_boxes[node];
        if (i < b.m_lo[0] || i > b.m_hi[0] || l < b.m_lo[3] || l > b.m_hi[3]) return 0;
        return m_spans[node][static_cast<std::size_t>(std::int64_t{i - b.m_lo[0]} * (b.m_hi[3] - b.m_lo[3] + 1) + (l - b.m_lo[3]))];
    }
    int& SpanCell(int node, int i, int l)
    {
        const Box& b = m_boxes[node];
        return m_spans[node][static_cast<std::size_t>(std::int64_t{i - b.m_lo[0]} * (b.m_hi[3] - b.m_lo[3] + 1) + (l - b.m_lo[3]))];
    }

    // The term and tree a step adds at each cell l of a row. With letters,
    // x = m_seq[m_at + l] is the unfolded base the step takes at l (a base
    // at the l end moves with l; any other is one letter for the row): the
    // term is m_add + m_table[x] and the tree m_tree + m_scale *
    // tree_base(x). Without letters both are the same for the row. A table
    // holds a term for each of MAX_LETTERS letters.
    struct RowTerms {
        const int* m_seq = nullptr;
        int m_at = 0;
        const int* m_table = nullptr;
        int m_add = 0;
        int m_tree = -1, m_scale = 1;

        VARNOLT_INLINE void operator()(int l, int& term, int& tree) const
        {
            if (m_seq == nullptr) {
                term = m_add;
                tree = m_tree;
                return;
            }
            const int x = m_seq[m_at + l];
            term = m_add + m_table[x];
            tree = m_tree + m_scale * score::tree_base(x);
        }
    };
    static constexpr int NO_TERMS[score::MAX_LETTERS] = {};

    // OfferRow on the cells from..to, at least W / 2 of them, in vectors: of
    // V, or of Half for fewer than W, the last one ending at to. An offer
    // made twice leaves the cell as once (the row reads none of its own
    // cells), so the last vector may overlap the one before. The cells are
    // handled as words: 16-bit scores with wrap-around, as the cell stores
    // them, in the low half, the source slot and the tree in the bytes
    // above.
    typedef simd::lane_t Half __attribute__((vector_size(simd::W / 2 * sizeof(simd::lane_t))));
    VARNOLT_INLINE static void OfferVectors(Cell* row, const Cell* const (&source)[3], int slots, std::int64_t base,
                                            const int (&trans)[3], int from, int to, const RowTerms& step)
    {
        simd::lane_t lifted[3];
        for (int s = 0; s < 3; ++s)
            lifted[s] = static_cast<simd::lane_t>(static_cast<std::uint32_t>(trans[s]) << 16);
        if (step.m_seq == nullptr)
            OfferCovering<false>(row, source, slots, base, lifted, from, to, step);
        else
            OfferCovering<true>(row, source, slots, base, lifted, from, to, step);
    }
    template <bool letters>
    VARNOLT_INLINE static void OfferCovering(Cell* row, const Cell* const (&source)[3], int slots, std::int64_t base,
                                             const simd::lane_t (&lifted)[3], int from, int to, const RowTerms& step)
    {
        if (to - from + 1 >= simd::W)
            OfferBlocks<simd::V, letters>(row, source, slots, base, lifted, from, to, step);
        else
            OfferBlocks<Half, letters>(row, source, slots, base, lifted, from, to, step);
    }
    template <class V, bool letters>
    VARNOLT_INLINE static void OfferBlocks(Cell* row, const Cell* const (&source)[3], int slots, std::int64_t base,
                                          const simd::lane_t (&lifted)[3], int from, int to, const RowTerms& step)
    {
        constexpr int W = sizeof(V) / sizeof(simd::lane_t);
        auto load = [](const Cell* p) {
            V v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        auto select = [](V mask, V yes, V no) { return mask ? yes : no; };
        auto any_set = [](V v) {
            std::uint64_t q[W / 2];
            std::memcpy(q, &v, sizeof q);
            std::uint64_t any = 0;
            for (int t = 0; t < W / 2; ++t) any |= q[t];
            return any != 0;
        };
        // The 16-bit value of the low half, sign-extended.
        auto low = [](V v) { return (v << 16) >> 16; };
        // The step's terms: the same for the row, or by the letters of its
        // cells (a table of MAX_LETTERS as two vectors, [0, 8) and [7, 15):
        // letter x of 8 or more is lane x - 7 of the second; lane by lane
        // where the compiler has no shuffle by variable lanes).
        const V add = V{} + step.m_add, trees = V{} + step.m_tree;
#if VARNOLT_SHUFFLE
        static_assert(score::MAX_LETTERS == 15);
        simd::V lo{}, hi{};
        if constexpr (letters && W == simd::W) {
            std::memcpy(&lo, step.m_table, sizeof lo);
            std::memcpy(&hi, step.m_table + 7, sizeof hi);
        }
#endif
        // The last vector ends at to, over cells of the one before it.
        const int last = to - W + 1;
        for (int l = from;; l += W) {
            if (l > last) {
                if (l == last + W) break;
                l = last;
            }
            V words[3] = {load(source[0] + base + l), V{}, V{}};
            V any = words[0];
            for (int s = 1; s < slots; ++s) {
                words[s] = load(source[s] + base + l);
                any |= words[s];
            }
            // Most cells of a band are unreachable: a vector of them offers nothing.
            if (!any_set(any)) continue;
            V best{}, slot{};
            any = V{};
            for (int s = 0; s < slots; ++s) {
                const V word = words[s];
                const V set = word != 0;
                // The transition in the high half: the sum wraps as the cell's score does.
                const V candidate = ((word << 16) + lifted[s]) >> 16;
                const V take = set & (~any | (candidate > best));
                best = select(take, candidate, best);
                slot = select(take, V{} + s, slot);
                any |= set;
            }
            V term = add, tree = trees;
            if constexpr (letters) {
                V x;
                std::memcpy(&x, step.m_seq + step.m_at + l, sizeof x);
#if VARNOLT_SHUFFLE
                if constexpr (W == simd::W)
                    term += __builtin_shuffle(lo, hi, x - (x > 7));
                else
#endif
                    for (int t = 0; t < W; ++t) term[t] += step.m_table[x[t]];
                // tree_base on lanes.
                static_assert(score::tree_base(7) == 3 && score::tree_base(4) == 0);
                tree += step.m_scale * (x & 3);
            }
            const V value = low(best + term);
            const V old = load(row + l);
            const V write = any & ((old == 0) | (value > low(old)));
            const V next = (value & 0xFFFF) | (slot << 16) | (tree << 24);
            const V merged = select(write, next, old);
            std::memcpy(row + l, &merged, sizeof merged);
        }
    }

    // The column of a flank's insert under local ends.
    static constexpr int PRICED_INSERT = -2;

    // For every l in lA..lB of a target row (index rowBase + l), offers the
    // states of node x at the row (a, b, c) and l - shift, each plus the
    // transition into column col (none when col is -1; PRICED_INSERT for a
    // local end's flank) and the step's term and tree; only x's first slots
    // when given. Cells of x outside its box or not ordered are unset and
    // offer nothing.
    VARNOLT_INLINE void OfferRow(Cell* target, std::int64_t rowBase, int lA, int lB, int x, int a, int b, int c,
                  int shift, int col, const RowTerms& step, int slotsRead = 3) const
    {
        if (a > b || b > c) return;
        const BandBox& cb = m_boxes[x];
        if (a < cb.m_lo[0] || a > cb.m_hi[0] || b < cb.m_lo[1] || b > cb.m_hi[1] ||
            c < cb.m_lo[2] || c > cb.m_hi[2])
            return;
        const int from = std::max({lA, c + shift, cb.m_lo[3] + shift});
        const int to = std::min(lB, cb.m_hi[3] + shift);
        if (from > to) return;
        // Index of the source cell for target l: base + l.
        const std::int64_t base = cb.RowBase(a, b, c) - shift;
        const Tables& tables = m_tables[x];
        const int slots = std::min(tables.m_count, slotsRead);
        const Cell* source[3] = {tables.m_slot[0], tables.m_slot[1], tables.m_slot[2]};
        int trans[3] = {0, 0, 0};
        if (col >= 0)
            for (int s = 0; s < 3; ++s) trans[s] = m_scoring.m_trans[s][col];
        // A flank's insert under local ends: what an insert pays, save from
        // an insert, where it pays nothing (the step's term m_add undone).
        if (col == PRICED_INSERT) {
            for (int s = 0; s < 3; s += 2) trans[s] = m_scoring.m_trans[s][1];
            trans[1] = -step.m_add;
        }
        // The first best of the slots' candidates, then one offer: the same
        // cell as offering them one by one, slot 0 first. In vectors of
        // cells, unless the row is short or reads itself (an insert at l),
        // which must run cell after cell.
        const bool readsItself = base + shift == rowBase &&
                                 (source[0] == target || source[1] == target || source[2] == target);
        if (!readsItself && to - from + 1 >= simd::W / 2) {
            OfferVectors(target + rowBase, source, slots, base, trans, from, to, step);
            return;
        }
        for (int l = from; l <= to; ++l) {
            int bestSlot = -1;
            std::int16_t best = 0;
            for (int s = 0; s < slots; ++s) {
                const Cell& v = source[s][base + l];
                if (word_of(v) == 0) continue;
                const auto candidate = static_cast<std::int16_t>(v.score + trans[s]);
                if (bestSlot < 0 || candidate > best) {
                    best = candidate;
                    bestSlot = s;
                }
            }
            if (bestSlot < 0) continue;
            int term = 0, tree = -1;
            step(l, term, tree);
            offer(target[rowBase + l], best + term, bestSlot, tree);
        }
    }

    // A row of the step that takes the bases of tree u (a single tree or a
    // pair tree, the group's first member) from the target, reading node x.
    // The terms' letter is the unfolded base at u's (last) base; that of a
    // base at an end other than l is resolved here, once for the row. The
    // first base of a pair is never at the l end (PairFirst).
    VARNOLT_INLINE void OfferTree(Cell* target, std::int64_t rowBase, int lA, int lB, int x, const AdjunctTree& u,
                   int col, int i, int j, int k, RowTerms terms) const
    {
        const auto& s = u.m_span;
        const auto& at = u.m_kind == tag::AT_PAIR ? u.m_secondAt : u.m_firstAt;
        const int p = BoxWalk::BaseAt(at, Pos_M{i, j, k, 0});
        if (at[3] != 0) {
            terms.m_seq = m_seq.data();
            terms.m_at = p;
        } else {
            const int letter = LetterAt(p);
            terms.m_add += terms.m_table[letter];
            terms.m_tree += terms.m_scale * score::tree_base(letter);
        }
        OfferRow(target, rowBase, lA, lB, x, i + s[0], j - s[1], k + s[2], s[3], col, terms);
    }
    // The unfolded base at p; any letter where p is outside the sequence:
    // then no cell of the row takes it.
    int LetterAt(int p) const
    {
        return p >= 0 && p < static_cast<int>(m_seq.size()) ? m_seq[static_cast<std::size_t>(p)] : 0;
    }
    int PairFirst(const AdjunctTree& u, int i, int j, int k) const
    {
        return LetterAt(BoxWalk::BaseAt(u.m_firstAt, Pos_M{i, j, k, 0}));
    }

    // Match and delete steps of one row: they read only the children.
    VARNOLT_INLINE void MatchRow(int node, int i, int j, int k, int lA, int lB, std::int64_t rowBase)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[node];
        Cell* match = Table(node, 0);
        switch (n.m_type) {
        case NODE_STEM: {
            const AdjunctTree& t = *n.m_AT;
            const int g = t.m_group;
            const score::NodeTerms& place = m_positions.Node(node);
            // A pair scores pair[PairRow(x, y)] with tree g + 4 tree_base(x) +
            // tree_base(y): by y, the row of the pair's first letter x.
            const int x = PairFirst(t, i, j, k);
            RowTerms pair;
            pair.m_table = m_positions.Pair(place.m_first) + m_scoring.PairRow(x, 0);
            pair.m_tree = g + 4 * score::tree_base(x);
            OfferTree(match, rowBase, lA, lB, n.m_child, t, 0, i, j, k, pair);
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
            const int folded[2] = {place.m_first, place.m_second};
            for (int side = 0; side < 2; ++side) {
                // The partner deleted beside the matched base: its break is
                // waived where free ends make its deletion free.
                const std::int32_t(&deleted)[4] = side == 0 ? t.m_secondAt : t.m_firstAt;
                BreakRuns(deleted, i, j, k, lA, lB, [&](int from, int to, bool free) VARNOLT_LAMBDA_INLINE {
                    RowTerms single;
                    single.m_table = m_positions.Single(folded[side]);
                    single.m_add = static_cast<int>(FreeEnds::BreakTerm(m_scoring, free));
                    single.m_tree = groups[side];
                    OfferTree(match, rowBase, from, to, n.m_child, TAG::m_ATs[groups[side]], 0, i, j, k, single);
                });
            }
            DeleteRow(node, t, true, i, j, k, lA, lB, rowBase);
            break;
        }
        case NODE_SINGLE: {
            const AdjunctTree& t = *n.m_AT;
            RowTerms single;
            single.m_table = m_positions.Single(m_positions.Node(node).m_first);
            single.m_tree = t.m_group;
            OfferTree(match, rowBase, lA, lB, n.m_child, t, 0, i, j, k, single);
            DeleteRow(node, t, false, i, j, k, lA, lB, rowBase);
            break;
        }
        case NODE_END:
            if (i == j && k >= lA && k <= lB) offer(match[rowBase + k], -OFFSET, -1, -1);
            break;
        case NODE_ROOT: {
            RowTerms start;
            start.m_add = score::START;
            OfferRow(match, rowBase, lA, lB, n.m_child, i, j, k, 0, -1, start);
            break;
        }
        case NODE_START:
            StartRow(node, n, i, j, k, lA, lB, rowBase);
            break;
        case NODE_BRANCH:
            BranchRow(node, n, match, i, j, k, lA, lB, rowBase);
            break;
        default:
            break;
        }
    }

    // The runs of l in lA..lB of row (i, j, k) where the deletion of the
    // folded base at the end flagged in f is free alike: each(from, to,
    // free). Only one at e3 may be free in some cells of a row and not
    // others.
    template <class Each>
    VARNOLT_INLINE void BreakRuns(const std::int32_t (&f)[4], int i, int j, int k, int lA, int lB, Each&& each) const
    {
        const FreeEnds& ends = m_walk.m_ends;
        if (!ends.m_on || tag::flagged_end(f) != tag::E3) {
            each(lA, lB, ends.DeleteAt(f, Pos_M{i, j, k, lA}));
            return;
        }
        for (int from = lA; from <= lB;) {
            const bool free = ends.Delete(from);
            int to = from;
            while (to < lB && ends.Delete(to + 1) == free) ++to;
            each(from, to, free);
            from = to + 1;
        }
    }

    // The deletion of tree t's folded bases (a pair's two, else one): a
    // gap-open each and the transition, in runs of cells that pay alike,
    // nothing at all where free ends waive every one.
    VARNOLT_INLINE void DeleteRow(int node, const AdjunctTree& t, bool pair, int i, int j, int k, int lA, int lB,
                                  std::int64_t rowBase)
    {
        const int child = m_tree.m_nodes[node].m_child;
        const score::NodeTerms& place = m_positions.Node(node);
        const int open[2] = {m_positions.Delete(place.m_first), m_positions.Delete(place.m_second)};
        m_walk.m_ends.DeleteRuns(t, pair, open, i, j, k, lA, lB, [&](int from, int to, int paid, std::int64_t opens) VARNOLT_LAMBDA_INLINE {
            RowTerms deleted;
            deleted.m_add = static_cast<int>(opens);
            OfferRow(Table(node, 2), rowBase, from, to, child, i, j, k, 0, paid == 0 ? -1 : 2, deleted);
        });
    }

    // A start node merges its child's states and keeps, for an empty gap,
    // the best gapless alignment of (i, l).
    void StartRow(int node, const SkeletalTreeNode& n, int i, int j, int k, int lA, int lB,
                  std::int64_t rowBase)
    {
        Cell* match = Table(node, 0);
        for (int l = lA; l <= lB; ++l) {
            const BandBox& cb = m_boxes[n.m_child];
            if (!cb.Contains(i, j, k, l)) continue;
            const std::int64_t ci = cb.Index(i, j, k, l);
            for (int s = 0; s < model_tables(m_tree.m_nodes[n.m_child].m_type); ++s) {
                const Cell& source = Table(n.m_child, s)[ci];
                if (is_unset(source)) continue;
                const int v = source.score;
                if (offer(match[rowBase + l], v, s, -1) && j == k) {
                    int& best = SpanCell(node, i, l);
                    if (best == 0 || v > best) best = v;
                }
            }
        }
    }

    // The split points that can be set: the continuing part's window at the
    // moving boundary.
    void ClipSplit(int group, int child, int& from, int& to) const
    {
        const Box& b = m_boxes[child];
        const int e = tag::split_end(group);
        from = std::max(from, b.m_lo[e]);
        to = std::min(to, b.m_hi[e]);
    }

    // A branch joins its continuing child's match state and the closed
    // part's best gapless alignment at each split point. Every offer of a
    // cell carries the same state and tree, so the cell keeps the best of
    // them in any order: split point by split point, each over the whole
    // row, where the closed part is the same for every l (all but a split
    // at e3, which runs cell by cell).
    VARNOLT_INLINE void BranchRow(int node, const SkeletalTreeNode& n, Cell* match, int i, int j, int k, int lA,
                                  int lB, std::int64_t rowBase)
    {
        const int group = n.m_AT->m_group;
        if (group < tag::BRANCH_E0 || group > tag::BRANCH_E2) return;
        if (group == tag::BRANCH_E3) {
            for (int l = lA; l <= lB; ++l) MatchBranch(node, n, match[rowBase + l], i, j, k, l);
            return;
        }
        const Pos_M cell{i, j, k, lB};
        const Pos_B range = tag::split_range(group, cell);
        int from = range.m_i, to = range.m_j;
        ClipSplit(group, n.m_child, from, to);
        RowTerms joined;
        joined.m_tree = group;
        for (int m = from; m <= to; ++m) {
            const tag::Split split = tag::split_at(group, cell, m);
            const int b = Span(n.m_child2, split.m_closed);
            if (b == 0) continue;
            joined.m_add = b + 2 * m_scoring.m_trans[0][0] + OFFSET;
            const Pos_M& c = split.m_continuing;
            OfferRow(match, rowBase, lA, lB, n.m_child, c.m_i, c.m_j, c.m_k, 0, -1, joined, 1);
        }
    }
    void MatchBranch(int node, const SkeletalTreeNode& n, Cell& match, int i, int j, int k, int l)
    {
        (void)node;
        const int group = n.m_AT->m_group;
        if (group < tag::BRANCH_E0 || group > tag::BRANCH_E2) return;
        const int join = 2 * m_scoring.m_trans[0][0];
        const Pos_M cell{i, j, k, l};
        const Pos_B range = tag::split_range(group, cell);
        int from = range.m_i, to = range.m_j;
        ClipSplit(group, n.m_child, from, to);
        for (int m = from; m <= to; ++m) {
            const tag::Split split = tag::split_at(group, cell, m);
            const Cell& cont = At(n.m_child, 0, split.m_continuing);
            const int b = Span(n.m_child2, split.m_closed);
            if (is_unset(cont) || b == 0) continue;
            offer(match, b + cont.score + join + OFFSET, 0, group);
        }
    }

    // Insert steps of one row, after the match and delete steps of the row
    // and of every row before it.
    VARNOLT_INLINE void InsertRow(int node, int i, int j, int k, int lA, int lB, std::int64_t rowBase)
    {
        int groups[2];
        m_walk.InsertGroups(node, groups);
        Cell* target = Table(node, 1);
        for (int g : groups) {
            if (g < 0) continue;
            // Free ends waive the gap-open and the transition of an insert
            // before every folded base or after every one; local ends only
            // where it extends an insert.
            const FreeEnds& ends = m_walk.m_ends;
            const bool free = ends.Insert(m_cells[node][tag::flagged_end(TAG::m_ATs[g].m_span)]);
            const bool waived = free && !ends.m_priced;
            RowTerms open;
            open.m_table = NO_TERMS;
            open.m_add = waived ? 0 : m_positions.Insert(node, g);
            open.m_tree = g;
            OfferTree(target, rowBase, lA, lB, node, TAG::m_ATs[g], waived ? -1 : free ? PRICED_INSERT : 1, i, j, k,
                      open);
        }
    }

    // One row of a node's box: the match and delete steps, and the insert
    // steps too when inserts says so. One kernel per instruction set, the
    // row helpers inlined into it.
    VARNOLT_KERNEL void SweepRow(int node, const BoxWalk::Row& row, bool match, bool inserts)
    {
        if (match) {
            // Written before it is read: a page read first maps the zero
            // page and faults again at its first write, and that fault stops
            // every other thread of the process to flush its address
            // translations.
            const std::size_t bytes = sizeof(Cell) * static_cast<std::size_t>(row.m_last - row.m_first + 1);
            for (int slot = 0; slot < m_tables[node].m_count; ++slot)
                std::memset(Table(node, slot) + row.m_base + row.m_first, 0, bytes);
            MatchRow(node, row.m_i, row.m_j, row.m_k, row.m_first, row.m_last, row.m_base);
        }
        if (inserts) InsertRow(node, row.m_i, row.m_j, row.m_k, row.m_first, row.m_last, row.m_base);
    }
    // The rows of row i in the walk's forward order.
    void SweepRows(int node, int i, bool match, bool inserts)
    {
        m_walk.ForwardRows(node, i, [&](const BoxWalk::Row& row) { SweepRow(node, row, match, inserts); });
    }

    void FillNode(int node)
    {
        int groups[2];
        m_walk.InsertGroups(node, groups);
        const bool inserts = groups[0] >= 0 || groups[1] >= 0;
        // The two-index table of a start node is written by several rows:
        // one thread for it. Match and delete steps read only the children,
        // so the rows i are shared out, and so are the insert steps with
        // them where none reads the row i + 1 (they read the node's own
        // cells one base shorter at one end); otherwise those follow in one
        // pass. On one thread they run together, row by row.
        const bool shared = m_tree.m_nodes[node].m_type != NODE_START && m_walk.SharesRows(node);
        bool readsI = false;
        for (int g : groups) readsI = readsI || (g >= 0 && TAG::m_ATs[g].m_span[0] != 0);
        const bool apart = shared && inserts && readsI;
        m_walk.Rows(node, true, shared, [&](int i) { SweepRows(node, i, true, inserts && !apart); });
        if (apart) m_walk.Rows(node, true, false, [&](int i) { SweepRows(node, i, false, true); });
    }

    // The traceback's view of the tables: in a box or unset, and a note of
    // each boundary of the derivation on a restricting window edge.
    int Span(int node, const Pos_B& span) const { return Span(node, span.m_i, span.m_j); }
    void Visit(int node, const Pos_M& pos) const
    {
        if (m_windows.Touches(m_cells[node], pos)) m_touches = true;
    }
    mutable bool m_touches = false;
};

BandedAligner::BandedAligner(const EngineJob& job) : m_impl(std::make_unique<Impl>(job))
{
}

BandedAligner::~BandedAligner() = default;

std::uint64_t BandedAligner::Bytes(const SkeletalTree& tree, const std::vector<Box>& boxes)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < boxes.size(); ++w) {
        const int type = tree.m_nodes[w].m_type;
        bytes += sizeof(Cell) * static_cast<std::uint64_t>(model_tables(type) * boxes[w].m_cells);
        bytes += sizeof(std::int64_t) * boxes[w].m_rows.size();
        if (type == NODE_START) bytes += sizeof(int) * static_cast<std::uint64_t>(Impl::SpanCount(boxes[w]));
    }
    return bytes;
}

std::uint64_t BandedAligner::Bytes(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                                       const BandWindows& windows)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < cells.size(); ++w) {
        const int type = tree.m_nodes[w].m_type;
        bytes += sizeof(Cell) * static_cast<std::uint64_t>(model_tables(type) * band_node_cells(cells, windows, w));
        bytes += band_node_index_bytes(cells, windows, w);
        if (type == NODE_START) {
            int lo[4], hi[4];
            box_extent(cells, windows, w, lo, hi);
            bytes += sizeof(int) * static_cast<std::uint64_t>(hi[0] - lo[0] + 1) * static_cast<std::uint64_t>(hi[3] - lo[3] + 1);
        }
    }
    return bytes;
}

void BandedAligner::Fill(const std::function<void(int)>& beforeNode,
                         const std::function<void(int)>& afterNode)
{
    const int count = static_cast<int>(m_impl->m_tree.m_nodes.size());
    for (int w = 0; w < count; ++w) {
        beforeNode(w);
        m_impl->FillNode(w);
        afterNode(w);
    }
}

std::unique_ptr<AlignedTree> BandedAligner::Traceback()
{
    const Impl& impl = *m_impl;
    const int root = static_cast<int>(impl.m_tree.m_nodes.size()) - 1;
    const BandBox& b = impl.m_boxes[root];
    impl.m_touches = false;
    // The root's cells (0, x, x, L) of its box, the unset ones passed over.
    std::unique_ptr<AlignedTree> aligned = Derivation<Impl, OFFSET>(impl.m_tree, impl).Trace(
        impl.m_L, std::max(b.m_lo[1], b.m_lo[2]), std::min(b.m_hi[1], b.m_hi[2]), true,
        "no alignment within the band of width " + std::to_string(impl.m_windows.m_width));
    m_touchesEdge = impl.m_touches;
    return aligned;
}
