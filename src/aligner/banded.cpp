// Banded dynamic programme: the literal recurrences over each node's box.
//
// Cells are visited per node with i descending, j ascending, k descending
// and l ascending, l contiguous in memory. The only cells a node reads in its
// own tables are one base shorter at one end ((i+1, j, k, l), (i, j-1, k, l),
// (i, j, k+1, l), (i, j, k, l-1)), which that order finishes first, so the
// match, delete and insert steps of a cell run together in one pass. A read
// outside a box is a read of an unset cell: those cells are unreachable.
#include "aligner/banded.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aligner/derivation.h"
#include "aligner/fastaligner.h"
#include "aligner/fillplan.h"
#include "aligner/packed.h"
#include "aligner/reference.h"
#include "aligner/workers.h"
#include "base/budget.h"
#include "base/progress.h"
#include "tag/tag.h"

namespace {

using Cell = ReferenceAligner::Cell_M;
using tag::Pos_B;
using tag::Pos_M;
using tag::AdjunctTree;
using tag::TAG;
constexpr int OFFSET = ReferenceAligner::OFFSET;

// The cell's four bytes as one word: zero exactly when the cell is unset.
inline std::uint32_t word_of(const Cell& cell)
{
    std::uint32_t word;
    std::memcpy(&word, &cell, sizeof word);
    return word;
}

const Cell UNSET{0, 0, 0};

int table_count(int type)
{
    return type == NODE_ROOT || type == NODE_START ? 1 : 3;
}

}  // namespace

struct BandedAligner::Impl {
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const std::vector<FoldedCell>& m_cells;
    const BandWindows& m_windows;
    const score::Scoring& m_scoring;
    int m_L;
    const std::vector<Box>& m_boxes;
    // Per node its tables, slot after slot, and a start node's two-index
    // table over (i, l) of its box.
    std::unique_ptr<fast::Block> m_block;         // every node's tables, in one block
    Cell* m_table = nullptr;                 // its start
    std::vector<std::int64_t> m_offset;      // first cell of each node's tables
    // Per node its tables' starts (null past its count), read once a row.
    struct Tables {
        Cell* m_slot[3] = {nullptr, nullptr, nullptr};
        int m_count = 0;
    };
    std::vector<Tables> m_tables;
    std::vector<std::vector<int>> m_spans;
    Workers m_workers;

    Impl(const SkeletalTree& tree, const std::vector<int>& seq, const std::vector<FoldedCell>& cells,
         const BandWindows& windows, const std::vector<Box>& boxes, const score::Scoring& scoring,
         int threads, SpareThreads* spare)
        : m_tree(tree), m_seq(seq), m_cells(cells), m_windows(windows), m_scoring(scoring),
          m_L(static_cast<int>(seq.size())), m_boxes(boxes),
          m_workers(threads, spare)
    {
        const std::size_t count = tree.m_nodes.size();
        m_offset.resize(count);
        m_spans.resize(count);
        std::int64_t total = 0;
        for (std::size_t w = 0; w < count; ++w) {
            m_offset[w] = total;
            total += table_count(tree.m_nodes[w].m_type) * m_boxes[w].m_cells;
        }
        // Zeroed pages straight from the system, large where it offers them
        // (few faults, which threads aligning records side by side would
        // otherwise queue on): an all-zero cell is unset.
        m_block = std::make_unique<fast::Block>(static_cast<std::size_t>(std::max<std::int64_t>(total, 1)) *
                                          sizeof(Cell));
        m_table = static_cast<Cell*>(m_block->Data());
        m_tables.resize(count);
        for (std::size_t w = 0; w < count; ++w) {
            const int type = tree.m_nodes[w].m_type;
            m_tables[w].m_count = table_count(type);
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

    // Whether tree u leaves an ordered cell within 0..L.
    bool Fits(const AdjunctTree& u, int i, int j, int k, int l) const
    {
        return tag::ordered(tag::below(u, {i, j, k, l}), 0, m_L);
    }
    static int BaseAt(const std::int32_t (&f)[4], int i, int j, int k, int l)
    {
        return i * f[0] + (j - 1) * f[1] + k * f[2] + (l - 1) * f[3];
    }

    // OfferRow on whole vectors of cells from l = from while they fit below
    // to (vectors of V, then one of Half where it still fits); returns the
    // first l left over. The cells are handled as words: 16-bit scores with
    // wrap-around, as the cell stores them, in the low half, the source slot
    // and the tree in the bytes above.
    typedef fast::score_t Half __attribute__((vector_size(fast::W / 2 * sizeof(fast::score_t))));
    template <class Step>
    VARNOLT_INLINE static int OfferVectors(Cell* row, const Cell* const (&source)[3], int slots, std::int64_t base,
                                           const int (&trans)[3], int from, int to, Step& step)
    {
        fast::score_t lifted[3];
        for (int s = 0; s < 3; ++s)
            lifted[s] = static_cast<fast::score_t>(static_cast<std::uint32_t>(trans[s]) << 16);
        int l = OfferBlocks<fast::V>(row, source, slots, base, lifted, from, to, step);
        return OfferBlocks<Half>(row, source, slots, base, lifted, l, std::min(to, l + fast::W / 2 - 1), step);
    }
    template <class V, class Step>
    VARNOLT_INLINE static int OfferBlocks(Cell* row, const Cell* const (&source)[3], int slots, std::int64_t base,
                                          const fast::score_t (&lifted)[3], int from, int to, Step& step)
    {
        constexpr int W = sizeof(V) / sizeof(fast::score_t);
        auto load = [](const Cell* p) {
            V v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        auto select = [](V mask, V yes, V no) { return (yes & mask) | (no & ~mask); };
        auto any_set = [](V v) {
            std::uint64_t q[W / 2];
            std::memcpy(q, &v, sizeof q);
            std::uint64_t any = 0;
            for (int t = 0; t < W / 2; ++t) any |= q[t];
            return any != 0;
        };
        // The 16-bit value of the low half, sign-extended.
        auto low = [](V v) { return (v << 16) >> 16; };
        int l = from;
        for (; l + W - 1 <= to; l += W) {
            V words[3] = {load(source[0] + base + l), V{}, V{}};
            V any = words[0];
            for (int s = 1; s < slots; ++s) {
                words[s] = load(source[s] + base + l);
                any |= words[s];
            }
            // Most cells of a band are unreachable: a vector of them offers nothing.
            if (!any_set(any)) continue;
            fast::score_t terms[W], trees[W];
            for (int t = 0; t < W; ++t) {
                int term = 0, tree = -1;
                step(l + t, term, tree);
                terms[t] = term;
                trees[t] = tree;
            }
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
            V term, tree;
            std::memcpy(&term, terms, sizeof term);
            std::memcpy(&tree, trees, sizeof tree);
            const V value = low(best + term);
            const V old = load(row + l);
            const V write = any & ((old == 0) | (value > low(old)));
            const V next = (value & 0xFFFF) | (slot << 16) | (tree << 24);
            const V merged = select(write, next, old);
            std::memcpy(row + l, &merged, sizeof merged);
        }
        return l;
    }

    // For every l in lA..lB of a target row (index rowBase + l), offers the
    // states of node x at the row (a, b, c) and l - shift, each plus the
    // transition into column col (none when col < 0) and the step's term;
    // step(l, term, tree) gives the term and the tree. Cells of x outside
    // its box or not ordered are unset and offer nothing.
    template <class Step>
    VARNOLT_INLINE void OfferRow(Cell* target, std::int64_t rowBase, int lA, int lB, int x, int a, int b, int c,
                  int shift, int col, Step&& step) const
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
        const int slots = tables.m_count;
        const Cell* source[3] = {tables.m_slot[0], tables.m_slot[1], tables.m_slot[2]};
        int trans[3] = {0, 0, 0};
        if (col >= 0)
            for (int s = 0; s < 3; ++s) trans[s] = m_scoring.m_trans[s][col];
        // The first best of the slots' candidates, then one offer: the same
        // cell as offering them one by one, slot 0 first. Whole vectors of
        // cells first, unless the row reads itself (an insert at l), which
        // must run cell after cell.
        int l = from;
        const bool readsItself = base + shift == rowBase &&
                                 (source[0] == target || source[1] == target || source[2] == target);
        if (!readsItself && to - from + 1 >= fast::W / 2) l = OfferVectors(target + rowBase, source, slots, base, trans, from, to, step);
        for (; l <= to; ++l) {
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
    // pair tree, the group's first member) from the target, reading node x:
    // term(x1, x2) scores the unfolded bases found at its ends.
    template <class Term>
    VARNOLT_INLINE void OfferTree(Cell* target, std::int64_t rowBase, int lA, int lB, int x, const AdjunctTree& u,
                   int col, int i, int j, int k, Term&& term) const
    {
        const auto& s = u.m_span;
        const bool pair = u.m_kind == tag::AT_PAIR;
        // The bases' positions at l = 0 of the row and their step in l.
        const int first = BaseAt(u.m_firstAt, i, j, k, 0), firstStep = u.m_firstAt[3];
        const int second = pair ? BaseAt(u.m_secondAt, i, j, k, 0) : 0;
        const int secondStep = pair ? u.m_secondAt[3] : 0;
        const int* seq = m_seq.data();
        OfferRow(target, rowBase, lA, lB, x, i + s[0], j - s[1], k + s[2], s[3], col,
                 [&](int l, int& t, int& tree) {
                     const int x1 = seq[first + l * firstStep];
                     const int x2 = pair ? seq[second + l * secondStep] : 0;
                     term(x1, x2, t, tree);
                 });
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
            const int fold = 4 * t.m_leftBase + t.m_rightBase;
            OfferTree(match, rowBase, lA, lB, n.m_child, t, 0, i, j, k,
                      [&](int x, int y, int& term, int& tree) {
                          term = m_scoring.m_pair[4 * x + y][fold];
                          tree = g + 4 * x + y;
                      });
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
            const int folded[2] = {t.m_leftBase, t.m_rightBase};
            for (int side = 0; side < 2; ++side)
                OfferTree(match, rowBase, lA, lB, n.m_child, TAG::m_ATs[groups[side]], 0, i, j, k,
                          [&](int x, int, int& term, int& tree) {
                              term = m_scoring.m_pairBreak + m_scoring.m_single[x][folded[side]];
                              tree = groups[side] + x;
                          });
            OfferRow(Table(node, 2), rowBase, lA, lB, n.m_child, i, j, k, 0, 2,
                     [&](int, int& term, int&) { term = 2 * m_scoring.m_gapOpen; });
            break;
        }
        case NODE_SINGLE: {
            const AdjunctTree& t = *n.m_AT;
            OfferTree(match, rowBase, lA, lB, n.m_child, t, 0, i, j, k,
                      [&](int x, int, int& term, int& tree) {
                          term = m_scoring.m_single[x][t.m_leftBase];
                          tree = t.m_group + x;
                      });
            OfferRow(Table(node, 2), rowBase, lA, lB, n.m_child, i, j, k, 0, 2,
                     [&](int, int& term, int&) { term = m_scoring.m_gapOpen; });
            break;
        }
        case NODE_END:
            if (i == j && k >= lA && k <= lB) offer(match[rowBase + k], -OFFSET, -1, -1);
            break;
        case NODE_ROOT:
            OfferRow(match, rowBase, lA, lB, n.m_child, i, j, k, 0, -1,
                     [&](int, int& term, int&) { term = score::START; });
            break;
        case NODE_START:
            StartRow(node, n, i, j, k, lA, lB, rowBase);
            break;
        case NODE_BRANCH:
            for (int l = lA; l <= lB; ++l) MatchBranch(node, n, match[rowBase + l], i, j, k, l);
            break;
        default:
            break;
        }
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
            for (int s = 0; s < table_count(m_tree.m_nodes[n.m_child].m_type); ++s) {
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

    // The single groups of a node's insert steps (-1 past its count): each
    // adds one unfolded base at one end, read from the node's own cell one
    // base shorter there.
    void InsertGroups(int node, int (&groups)[2]) const
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[node];
        groups[0] = groups[1] = -1;
        switch (n.m_type) {
        case NODE_STEM:
            groups[0] = tag::PAIR_FIRST_SINGLE[n.m_AT->m_group / 16];
            groups[1] = tag::PAIR_SECOND_SINGLE[n.m_AT->m_group / 16];
            break;
        case NODE_SINGLE:
            groups[0] = n.m_AT->m_group;
            break;
        case NODE_END:
            groups[0] = tag::GROUP_SINGLE_E0;
            groups[1] = tag::GROUP_SINGLE_E2;
            break;
        default:
            break;
        }
    }

    // Insert steps of one row, after the match and delete steps of the row
    // and of every row before it.
    VARNOLT_INLINE void InsertRow(int node, int i, int j, int k, int lA, int lB, std::int64_t rowBase)
    {
        int groups[2];
        InsertGroups(node, groups);
        Cell* target = Table(node, 1);
        for (int g : groups) {
            if (g < 0) continue;
            OfferTree(target, rowBase, lA, lB, node, TAG::m_ATs[g], 1, i, j, k,
                      [&](int x, int, int& term, int& tree) {
                          term = m_scoring.m_gapOpen;
                          tree = g + x;
                      });
        }
    }

    // The ordered rows (i, j, k) of a node's box for i = iHi down to iLo, j
    // ascending, k descending, each holding l = max(lo3, k)..hi3: the match
    // and delete steps, and the insert steps too when inserts says so. One
    // kernel per instruction set, the row helpers inlined into it.
    VARNOLT_KERNEL void SweepRows(int node, int iLo, int iHi, bool match, bool inserts)
    {
        const BandBox& b = m_boxes[node];
        for (int i = iHi; i >= iLo; --i)
            for (int j = std::max(b.m_lo[1], i); j <= b.m_hi[1]; ++j)
                for (int k = b.m_hi[2]; k >= std::max(b.m_lo[2], j); --k) {
                    const int lA = std::max(b.m_lo[3], k);
                    if (lA > b.m_hi[3]) continue;
                    const std::int64_t base = b.RowBase(i, j, k);
                    if (match) {
                        // Written before it is read: a page read first
                        // maps the zero page and faults again at its first
                        // write, and that fault stops every other thread
                        // of the process to flush its address translations.
                        const std::size_t bytes = sizeof(Cell) * static_cast<std::size_t>(b.m_hi[3] - lA + 1);
                        for (int slot = 0; slot < m_tables[node].m_count; ++slot)
                            std::memset(Table(node, slot) + base + lA, 0, bytes);
                        MatchRow(node, i, j, k, lA, b.m_hi[3], base);
                    }
                    if (inserts) InsertRow(node, i, j, k, lA, b.m_hi[3], base);
                }
    }

    void FillNode(int node)
    {
        const BandBox& b = m_boxes[node];
        const int type = m_tree.m_nodes[node].m_type;
        int groups[2];
        InsertGroups(node, groups);
        const bool inserts = groups[0] >= 0 || groups[1] >= 0;
        const int rows = b.m_hi[0] - b.m_lo[0] + 1;
        // The two-index table of a start node is written by several rows:
        // one thread for it. Match and delete steps read only the children,
        // so the rows i are shared out, and so are the insert steps with
        // them where none reads the row i + 1 (they read the node's own
        // cells one base shorter at one end); otherwise those follow in one
        // pass. Either way the cells are those of one thread.
        if (m_workers.MayShare() && type != NODE_START && rows > 1 && b.m_cells > 4096) {
            bool readsI = false;
            for (int g : groups) readsI = readsI || (g >= 0 && TAG::m_ATs[g].m_span[0] != 0);
            m_workers.Run(rows, [&](std::int64_t item, int) {
                const int i = b.m_hi[0] - static_cast<int>(item);
                SweepRows(node, i, i, true, inserts && !readsI);
            });
            if (inserts && readsI) SweepRows(node, b.m_lo[0], b.m_hi[0], false, true);
            return;
        }
        SweepRows(node, b.m_lo[0], b.m_hi[0], true, inserts);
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

BandedAligner::BandedAligner(const SkeletalTree& tree, const std::vector<int>& seq,
                             const std::vector<FoldedCell>& cells, const BandWindows& windows,
                             const std::vector<Box>& boxes, const score::Scoring& scoring, int threads,
                             SpareThreads* spare)
    : m_impl(std::make_unique<Impl>(tree, seq, cells, windows, boxes, scoring, threads, spare))
{
}

BandedAligner::~BandedAligner() = default;

std::uint64_t BandedAligner::ModelBytes(const SkeletalTree& tree, const std::vector<Box>& boxes)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < boxes.size(); ++w) {
        const int type = tree.m_nodes[w].m_type;
        bytes += sizeof(Cell) * static_cast<std::uint64_t>(table_count(type) * boxes[w].m_cells);
        bytes += sizeof(std::int64_t) * boxes[w].m_rows.size();
        if (type == NODE_START) bytes += sizeof(int) * static_cast<std::uint64_t>(Impl::SpanCount(boxes[w]));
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

namespace {

// The first width an automatic band tries, and the one after width: past
// the first few, each step is about 40 % wider and costs about four times
// the one before, so the last dominates.
constexpr int AUTO_FIRST_WIDTH = 1;
// Widening goes on until the derivation is clear of the restricting edges
// and the score held over this many widenings (one where the exact engine
// is out of reach): a derivation far from the guide can lie clear of the
// edges of a narrow band and still gain a lot from a wider one.
constexpr int AUTO_STABLE_STEPS = 2;
// The exact engine runs instead of a wider band when its tables take at
// most this share of the memory that can be had.
constexpr std::uint64_t EXACT_SHARE = 4;
constexpr int next_width(int width)
{
    return width + std::max(2, (2 * width + 2) / 5);
}

// Whether the exact engine's tables, with one thread (the widths chosen
// must not depend on --threads), fit easily in what can be had.
bool exact_in_reach(const SkeletalTree& tree, int L)
{
    return FastAligner::PeakBytes(tree, L, 1) <= allocatable_bytes() / EXACT_SHARE;
}

// The windows of an automatic band of width: the guide's, widened to take
// in those of the guide that prefers long gaps (none when its spans are
// empty), which follows a loop that is longer or shorter in one sequence
// than in the other.
BandWindows auto_windows(const GuideSpans& spans, const GuideSpans& longSpans, int width, int length)
{
    BandWindows windows(spans, width, length);
    if (!longSpans.m_first.empty()) windows.Cover(BandWindows(longSpans, width, length));
    return windows;
}

// The long-gap guide's spans for an automatic band, or none where the two
// guides part so far (long records of low identity) that at the first width
// windows holding both have more cells than the guide's own band two widths
// on: there they cost more than the widenings they could spare.
GuideSpans long_gap_spans(const std::vector<int>& folded, const std::vector<int>& codes,
                          const score::Scoring& scoring, const GuideSpans& spans,
                          const std::vector<FoldedCell>& cells)
{
    GuideSpans longSpans = guide_alignment(folded, codes, GuideScoring::LongGaps(scoring));
    const int L = static_cast<int>(codes.size());
    const BandWindows wider(spans, next_width(next_width(AUTO_FIRST_WIDTH)), L);
    if (band_cells(cells, auto_windows(spans, longSpans, AUTO_FIRST_WIDTH, L)) > band_cells(cells, wider))
        return {};
    return longSpans;
}

// The guides a band's windows come from. Windows that take in more than
// the sequence-only guide's let a derivation lie clear of their edges
// sooner; where the exact engine is out of reach one widening without gain
// ends the widening, and there they ended it early at lower scores
// (ribosum85-60 on long records). So only an automatic band with the exact
// engine in reach grows its windows and takes in the long-gap guide's.
struct BandGuides {
    GuideSpans m_spans;
    GuideSpans m_long;  // empty where not taken in
    bool m_grows = false;

    // The windows of width before any growth from the widths before it.
    BandWindows Windows(int width, int length) const
    {
        return auto_windows(m_spans, m_long, width, length);
    }
};

BandGuides band_guides(const SkeletalTree& tree, const std::vector<int>& folded,
                       const std::vector<int>& codes, const std::vector<FoldedCell>& cells,
                       const score::Scoring& scoring, bool automatic)
{
    BandGuides guides;
    guides.m_spans = guide_alignment(folded, codes, GuideScoring::From(scoring));
    guides.m_grows = automatic && exact_in_reach(tree, static_cast<int>(codes.size()));
    if (guides.m_grows) guides.m_long = long_gap_spans(folded, codes, scoring, guides.m_spans, cells);
    return guides;
}

// One alignment within the windows: null when the band holds none.
struct Attempt {
    std::unique_ptr<AlignedTree> m_aligned;
    bool m_touchesEdge = false;
};

Attempt attempt_band(const SkeletalTree& tree, const std::vector<int>& codes,
                     const std::vector<FoldedCell>& cells, const BandWindows& windows,
                     const std::vector<BandBox>& boxes, const AlignOptions& options, bool literal)
{
    Attempt out;
    const bool verbose = options.m_verbose;
    const int nodeCount = static_cast<int>(tree.m_nodes.size());
    Progress progress(nodeCount, 0);
    try {
        if (literal) {
            AlignOptions exact = options;
            exact.m_band = AlignOptions::BAND_NONE;
            ReferenceAligner aligner(tree, codes, exact);
            aligner.m_boxes = &boxes;
            aligner.m_foldedCells = &cells;
            aligner.m_windows = &windows;
            for (int w = 0; w < nodeCount; ++w) {
                if (verbose) progress.Show();
                aligner.Fill(w);
                progress.Grow(1);
            }
            if (verbose) progress.Show();
            out.m_aligned = aligner.Traceback();
            out.m_touchesEdge = aligner.m_touchesEdge;
            aligner.Release();
            return out;
        }
        KORVEL::Say(verbose, "making DP matrices...");
        // Threads whose stacks would not fit beside the tables are left out,
        // not the record: the outcome never depends on the thread count.
        const std::uint64_t tables = BandedAligner::ModelBytes(tree, boxes);
        const std::uint64_t left =
            allocatable_bytes_for(tables + Workers::ThreadBytes(options.m_threads));
        if (!fits_allocatable(tables, left)) throw std::bad_alloc();
        int threads = std::max(options.m_threads, 1);
        while (threads > 1 && !fits_allocatable(tables + Workers::ThreadBytes(threads), left))
            --threads;
        BandedAligner engine(tree, codes, cells, windows, boxes, *options.m_scoring, threads,
                             options.m_spare);
        KORVEL::Say(verbose, "\r");
        engine.Fill([&](int) { if (verbose) progress.Show(); }, [&](int) { progress.Grow(1); });
        if (verbose) progress.Show();
        out.m_aligned = engine.Traceback();
        out.m_touchesEdge = engine.m_touchesEdge;
        KORVEL::Say(verbose, "destroying...");
    } catch (const KORVEL::Error&) {
        // The band holds no alignment: only a wider one can tell.
        if (options.m_band != AlignOptions::BAND_AUTO) throw;
        out.m_aligned.reset();
        out.m_touchesEdge = true;
    }
    KORVEL::Say(verbose, "\r");
    return out;
}

}  // namespace

AlignResult align_banded(const SkeletalTree& tree, const std::string& seq,
                         const AlignOptions& options, bool literal)
{
    return exception_boundary<KORVEL::Error>([&] {
        const score::Scoring& scoring = *options.m_scoring;
        const std::vector<int> codes = KORVEL::Encode(tree, seq, scoring);
        const int L = static_cast<int>(codes.size());
        const std::vector<FoldedCell> cells = folded_cells(tree);
        const std::vector<int> folded = folded_bases(tree, cells);
        ensure_allocatable((folded.size() + 1) * (static_cast<std::uint64_t>(L) + 1));
        const bool automatic = options.m_band == AlignOptions::BAND_AUTO;
        const BandGuides guides = band_guides(tree, folded, codes, cells, scoring, automatic);
        const bool grows = guides.m_grows;
        AlignOptions exact = options;
        exact.m_band = AlignOptions::BAND_NONE;

        AlignResult result;
        int previous = INT_MIN;
        int stable = 0;
        int width = automatic ? AUTO_FIRST_WIDTH : options.m_band;
        // A band that restricts nothing, or whose tables outgrow the exact
        // engine's, is better run exact where the exact tables fit easily (in
        // a quarter of what can be had: their time grows with their size, and
        // a long record would spend it all there). Otherwise the memory
        // decided against the exact engine.
        // The exact engine's need with one thread decides: it leaves out the
        // threads that do not fit, and the widths chosen must not depend on
        // --threads.
        auto exact_fits = [&]() {
            if (result.m_aligned == nullptr || exact_in_reach(tree, L)) return true;
            result.m_memoryBound = true;
            return false;
        };
        auto run_exact = [&]() {
            return literal ? ReferenceAligner::Align(tree, seq, exact) : KORVEL::Align(tree, seq, exact);
        };
        // An automatic band's windows only grow: each takes in the last
        // one's, and where the last derivation lay on an edge, windows of
        // the new width around that derivation too, so that an alignment
        // far from the guide is followed instead of waiting for the guide's
        // band to reach it.
        BandWindows last;
        bool touched = false;
        for (;;) {
            BandWindows windows = guides.Windows(width, L);
            if (grows && !last.m_lo.empty()) {
                windows.Cover(last);
                if (touched && result.m_aligned != nullptr) {
                    std::string unfolded, foldedLine, structure;
                    result.m_aligned->ToAlignedSeq(unfolded, foldedLine, structure);
                    windows.Cover(BandWindows(path_spans(unfolded, foldedLine), width, L));
                }
            }
            if (automatic && windows.Full() && exact_fits()) return run_exact();
            std::vector<BandBox> boxes;
            try {
                boxes = band_boxes(cells, windows);
            } catch (const std::bad_alloc&) {
                // Widening stops where the next tables would not fit.
                if (result.m_aligned == nullptr) throw;
                result.m_memoryBound = true;
                break;
            }
            const std::uint64_t bytes = BandedAligner::ModelBytes(tree, boxes);
            if (automatic && bytes >= FastAligner::PeakBytes(tree, L, 1) && exact_fits())
                return run_exact();
            if (result.m_aligned != nullptr && bytes > allocatable_bytes()) {
                result.m_memoryBound = true;
                break;
            }
            Attempt attempt = attempt_band(tree, codes, cells, windows, boxes, options, literal);
            int score = INT_MIN;
            if (attempt.m_aligned != nullptr) {
                score = attempt.m_aligned->m_score;
                result.m_aligned = std::move(attempt.m_aligned);
                result.m_memory = static_cast<std::int64_t>(bytes);
                result.m_band = width;
            }
            // Done when the derivation stays clear of every restricting edge
            // and the last widenings gained nothing.
            stable = score == previous ? stable + 1 : 0;
            if (!automatic) break;
            // Where the exact engine is out of reach one widening without
            // gain is confirmation enough: each step costs four times the
            // last, and a long record would spend most of its time
            // confirming.
            if (!attempt.m_touchesEdge && stable >= 1 &&
                (stable >= AUTO_STABLE_STEPS || !exact_fits()))
                break;
            previous = score;
            touched = attempt.m_touchesEdge;
            last = std::move(windows);
            width = next_width(width);
        }
        if (result.m_aligned == nullptr)
            throw KORVEL::Error("no alignment within the band of width " + std::to_string(width));
        return result;
    });
}

AlignResult align_in_windows(const SkeletalTree& tree, const std::string& seq, const BandWindows& windows,
                             const AlignOptions& options, bool literal)
{
    return exception_boundary<KORVEL::Error>([&] {
        const std::vector<int> codes = KORVEL::Encode(tree, seq, *options.m_scoring);
        const std::vector<FoldedCell> cells = folded_cells(tree);
        const std::vector<BandBox> boxes = band_boxes(cells, windows);
        AlignOptions fixed = options;
        fixed.m_band = windows.m_width;
        Attempt attempt = attempt_band(tree, codes, cells, windows, boxes, fixed, literal);
        AlignResult result;
        result.m_aligned = std::move(attempt.m_aligned);
        result.m_memory = static_cast<std::int64_t>(BandedAligner::ModelBytes(tree, boxes));
        result.m_band = windows.m_width;
        return result;
    });
}

std::uint64_t banded_peak_memory(const SkeletalTree& tree, const std::string& seq,
                                 const AlignOptions& options)
{
    std::vector<int> codes;
    try {
        codes = KORVEL::Encode(tree, seq, *options.m_scoring);
    } catch (const KORVEL::Error&) {
        return 0;
    }
    const int L = static_cast<int>(codes.size());
    const std::vector<FoldedCell> cells = folded_cells(tree);
    const std::vector<int> folded = folded_bases(tree, cells);
    const std::uint64_t guide = (folded.size() + 1) * (static_cast<std::uint64_t>(L) + 1);
    const bool automatic = options.m_band == AlignOptions::BAND_AUTO;
    const BandWindows windows =
        band_guides(tree, folded, codes, cells, *options.m_scoring, automatic)
            .Windows(automatic ? AUTO_FIRST_WIDTH : options.m_band, L);
    const std::uint64_t bytes = BandedAligner::ModelBytes(tree, band_boxes(cells, windows));
    const std::uint64_t exact = FastAligner::PeakBytes(tree, L, options.m_threads);
    if (automatic && (windows.Full() || bytes >= exact)) return exact;
    return guide + bytes;
}
