// The best derivation by a weight of each step, and the score of a derivation.
#include "aligner/accuracy.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "aligner/alignerror.h"
#include "aligner/derivation.h"
#include "aligner/stepterms.h"
#include "base/budget.h"
#include "tag/tag.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;

namespace {

// A cell: the best weight, stored OFFSET below its value (weights stay far
// within it, so a set cell is never all zero), the scheme's score of the
// same candidate, and the source state and the tree, as the score tables
// keep them.
constexpr int OFFSET = 1 << 29;
struct Cell {
    std::int32_t score;
    std::int32_t scheme;
    std::int8_t state;
    std::int8_t tree;
};
const Cell UNSET{0, 0, 0, 0};

bool unset(const Cell& c)
{
    return c.score == 0 && c.state == 0 && c.tree == 0;
}

bool offer(Cell& x, std::int64_t v, std::int64_t scheme, int s, int u)
{
    if (!unset(x) && v <= x.score) return false;
    x.score = static_cast<std::int32_t>(v);
    x.scheme = static_cast<std::int32_t>(scheme);
    x.state = static_cast<std::int8_t>(s);
    x.tree = static_cast<std::int8_t>(u);
    return true;
}

// A start node's best gapless part: its weight (0: none) and score.
struct SpanCell {
    int score = 0;
    int scheme = 0;
};

int slots_of(int type)
{
    return type == NODE_STEM || type == NODE_SINGLE ? 3 : type == NODE_END ? 2 : 1;
}

std::int64_t span_count(const BandBox& b)
{
    return std::int64_t{b.m_hi[0] - b.m_lo[0] + 1} * (b.m_hi[3] - b.m_lo[3] + 1);
}

class WeightedTables {
public:
    // posteriors null: the weight is the scheme's score.
    WeightedTables(const BoxWalk& walk, const score::Scoring& scoring, const Posteriors* posteriors,
                   double gapWeight, const BandWindows* windows)
        : m_walk(walk), m_tree(walk.m_tree), m_seq(walk.m_seq), m_boxes(walk.m_boxes), m_scoring(scoring),
          m_ends(walk.m_ends), m_posteriors(posteriors), m_gapWeight(gapWeight), m_windows(windows),
          m_nodes(walk.m_tree.m_nodes.size())
    {
        ensure_allocatable(weighted_bytes(m_tree, m_boxes));
        for (std::size_t w = 0; w < m_nodes.size(); ++w) {
            const int type = m_tree.m_nodes[w].m_type;
            for (int s = 0; s < slots_of(type); ++s)
                m_nodes[w].m_slot[s].assign(static_cast<std::size_t>(m_boxes[w].m_cells), UNSET);
            if (type == NODE_START) m_nodes[w].m_span.assign(static_cast<std::size_t>(span_count(m_boxes[w])), {});
        }
    }

    // The traceback's view: a cell of a node's state, unset outside its box.
    const Cell& At(int node, int slot, const Pos_M& p) const
    {
        const auto& tables = m_nodes[static_cast<std::size_t>(node)].m_slot[slot];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        if (tables.empty() || !b.Contains(p.m_i, p.m_j, p.m_k, p.m_l)) return UNSET;
        return tables[static_cast<std::size_t>(b.Index(p.m_i, p.m_j, p.m_k, p.m_l))];
    }
    const SpanCell& SpanAt(int node, const tag::Pos_B& span) const
    {
        static const SpanCell NONE{};
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const auto& spans = m_nodes[static_cast<std::size_t>(node)].m_span;
        if (spans.empty() || span.m_i < b.m_lo[0] || span.m_i > b.m_hi[0] || span.m_j < b.m_lo[3] ||
            span.m_j > b.m_hi[3])
            return NONE;
        return spans[SpanIndex(b, span.m_i, span.m_j)];
    }
    int Span(int node, const tag::Pos_B& span) const { return SpanAt(node, span).score; }
    void Visit(int node, const Pos_M& pos) const
    {
        if (m_windows != nullptr && m_windows->Touches(m_walk.m_cells[static_cast<std::size_t>(node)], pos))
            m_touches = true;
    }

    void Fill()
    {
        for (std::size_t w = 0; w < m_nodes.size(); ++w) FillNode(static_cast<int>(w));
    }

    WeightedDerivation Trace() const
    {
        const int L = m_walk.Length();
        const int root = static_cast<int>(m_nodes.size()) - 1;
        const BandBox& b = m_boxes[static_cast<std::size_t>(root)];
        const int first = std::max(b.m_lo[1], b.m_lo[2]), last = std::min(b.m_hi[1], b.m_hi[2]);
        m_touches = false;
        WeightedDerivation out;
        out.m_aligned = Derivation<WeightedTables, OFFSET>(m_tree, *this)
                            .Trace(L, first, last, true, "no alignment within the band");
        out.m_weight = out.m_aligned->m_score;
        out.m_touchesEdge = m_touches;
        // The root cell the traceback took: the first best one.
        const Cell* best = nullptr;
        for (int x = first; x <= last; ++x) {
            const Cell& c = At(root, 0, {0, x, x, L});
            if (!unset(c) && (best == nullptr || c.score > best->score)) best = &c;
        }
        out.m_aligned->m_score = best->scheme;
        return out;
    }

private:
    struct Node {
        std::vector<Cell> m_slot[3];
        std::vector<SpanCell> m_span;
    };

    static std::size_t SpanIndex(const BandBox& b, int i, int l)
    {
        return static_cast<std::size_t>(std::int64_t{i - b.m_lo[0]} * (b.m_hi[3] - b.m_lo[3] + 1) + (l - b.m_lo[3]));
    }

    static std::int64_t Units(double posterior) { return std::llround(posterior * ACCURACY_UNITS); }
    bool Accuracy() const { return m_posteriors != nullptr; }

    // What a node's steps weigh in accuracy: the match of each unfolded base
    // to each of its folded bases, the deletion of each, the insertion of
    // each unfolded base at each insert group; and which inserts are free.
    struct Weights {
        std::vector<std::int64_t> m_match[2];
        std::int64_t m_deleted[2] = {0, 0};
        std::vector<std::int64_t> m_insert[2];
        int m_groups[2] = {-1, -1};
        bool m_freeInsert[2] = {false, false};
    };

    Weights WeightsOf(int node) const
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int L = m_walk.Length();
        Weights w;
        m_walk.InsertGroups(node, w.m_groups);
        for (int g = 0; g < 2; ++g) {
            if (w.m_groups[g] < 0) continue;
            const int q = m_walk.m_cells[static_cast<std::size_t>(node)][tag::flagged_end(TAG::m_ATs[w.m_groups[g]].m_span)];
            w.m_freeInsert[g] = m_ends.Insert(q);
            if (!Accuracy()) continue;
            w.m_insert[g].resize(static_cast<std::size_t>(L));
            for (int p = 0; p < L; ++p) w.m_insert[g][static_cast<std::size_t>(p)] = Units(m_gapWeight * m_posteriors->Insert(p, q));
        }
        if (!Accuracy() || (n.m_type != NODE_STEM && n.m_type != NODE_SINGLE)) return w;
        const int folded[2] = {m_walk.FoldedAt(node, n.m_AT->m_firstAt),
                               n.m_type == NODE_STEM ? m_walk.FoldedAt(node, n.m_AT->m_secondAt) : -1};
        for (int side = 0; side < 2; ++side) {
            if (folded[side] < 0) continue;
            w.m_match[side].resize(static_cast<std::size_t>(L));
            for (int p = 0; p < L; ++p) w.m_match[side][static_cast<std::size_t>(p)] = Units(m_posteriors->Match(p, folded[side]));
            w.m_deleted[side] = Units(m_gapWeight * m_posteriors->m_deleted[static_cast<std::size_t>(folded[side])]);
        }
        return w;
    }

    using Row = BoxWalk::Row;

    // The cells of a row that read a source row: for l of m_first..m_last,
    // the source cell at index m_base + l of its node's tables.
    struct Source {
        int m_first = 0, m_last = -1;
        std::int64_t m_base = 0;
    };
    // Node src's cells (i2, j2, k2, l - s3) for the cells l of lo..hi of a
    // row: those its box holds (which are then ordered within 0..L).
    Source SourceRow(int src, int i2, int j2, int k2, int s3, int lo, int hi) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(src)];
        Source r;
        if (i2 < b.m_lo[0] || i2 > b.m_hi[0] || j2 < b.m_lo[1] || j2 > b.m_hi[1] || k2 < b.m_lo[2] ||
            k2 > b.m_hi[2] || i2 > j2 || j2 > k2)
            return r;
        r.m_first = std::max(lo, std::max(b.m_lo[3], k2) + s3);
        r.m_last = std::min(hi, b.m_hi[3] + s3);
        if (r.m_first <= r.m_last) r.m_base = b.RowBase(i2, j2, k2) - s3;
        return r;
    }
    // The same for the cells below a row after tree u takes its bases.
    Source Below(int src, const AdjunctTree& u, const Row& row) const
    {
        return SourceRow(src, row.m_i + u.m_span[0], row.m_j - u.m_span[1], row.m_k + u.m_span[2], u.m_span[3],
                         row.m_first, row.m_last);
    }
    // The unfolded base at the end flagged in f of the row's cell l: p0 + f3 * l.
    static int BaseOffset(const std::int32_t (&f)[4], const Row& row)
    {
        return row.m_i * f[0] + (row.m_j - 1) * f[1] + row.m_k * f[2] - f[3];
    }

    // A step offered at one cell from each state s of its source: the
    // accuracy weight, the scheme's term less the transition, whether the
    // transition s -> to is added, and the tree it records.
    struct Step {
        std::int64_t m_accuracy;
        std::int64_t m_term;
        bool m_trans;
        int m_tree;
    };
    // A row's cells of a node's table, by l.
    struct RowCells {
        Cell* m_data;
        std::int64_t m_base;
        Cell& operator[](int l) const { return m_data[m_base + l]; }
    };
    // The source's three state tables, and the row's base (null: none).
    struct Sources {
        const Cell* m_slot[3];
        std::int64_t m_base;
    };
    Sources SourcesOf(int src, const Source& r) const
    {
        const Node& n = m_nodes[static_cast<std::size_t>(src)];
        Sources out{{nullptr, nullptr, nullptr}, r.m_base};
        for (int s = 0; s < 3; ++s)
            if (!n.m_slot[s].empty()) out.m_slot[s] = n.m_slot[s].data();
        return out;
    }
    // Offers each state s of the source cell l to target, in state order.
    void OfferCell(Cell& target, const Sources& from, int l, const Step& step, int to) const
    {
        const auto& trans = m_scoring.m_trans;
        for (int s = 0; s < 3; ++s) {
            if (from.m_slot[s] == nullptr) continue;
            const Cell& source = from.m_slot[s][from.m_base + l];
            if (unset(source)) continue;
            const std::int64_t t = step.m_term + (step.m_trans ? trans[s][to] : 0);
            offer(target, source.score + (Accuracy() ? step.m_accuracy : t), source.scheme + t, s, step.m_tree);
        }
    }
    // One step for every cell of a row that its source row holds, the
    // step's parts at cell l by step(l): cells apart take their candidates
    // in the same order, one step after another.
    template <class StepAt>
    void OfferRow(RowCells target, int src, const Source& r, int to, StepAt&& step) const
    {
        if (r.m_first > r.m_last) return;
        const Sources from = SourcesOf(src, r);
        for (int l = r.m_first; l <= r.m_last; ++l) OfferCell(target[l], from, l, step(l), to);
    }

    RowCells RowOf(int node, int slot, const Row& row)
    {
        return {m_nodes[static_cast<std::size_t>(node)].m_slot[slot].data(), row.m_base};
    }

    void MatchDelete(int node, const Weights& w, const StepTerms& terms, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        const int g = t.m_group;
        const bool pair = n.m_type == NODE_STEM;
        const int* seq = m_seq.data();
        const Pos_M first{row.m_i, row.m_j, row.m_k, row.m_first};
        auto matchWeight = [&](int side, int p) {
            return Accuracy() ? w.m_match[side][static_cast<std::size_t>(p)] : 0;
        };
        auto term = [](const StepTerms::Row& r, int l) { return (r.m_byL ? r.m_byL[l] : 0) + r.m_shift; };
        const RowCells match = RowOf(node, 0, row);
        if (pair) {
            const int x0 = BaseOffset(t.m_firstAt, row), x3 = t.m_firstAt[3];
            const int y0 = BaseOffset(t.m_secondAt, row), y3 = t.m_secondAt[3];
            const StepTerms::Row sigma = terms.Pair(first);
            OfferRow(match, n.m_child, Below(n.m_child, t, row), 0, [&](int l) {
                const int px = x0 + x3 * l, py = y0 + y3 * l;
                return Step{matchWeight(0, px) + matchWeight(1, py), term(sigma, l), true,
                            g + 4 * score::tree_base(seq[px]) + score::tree_base(seq[py])};
            });
            // One unfolded base to one folded base of the pair; the other is deleted.
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
            for (int side = 0; side < 2; ++side) {
                const AdjunctTree& single = TAG::m_ATs[groups[side]];
                const int p0 = BaseOffset(single.m_firstAt, row), p3 = single.m_firstAt[3];
                const StepTerms::Row sideTerm = terms.Side(side, first);
                OfferRow(match, n.m_child, Below(n.m_child, single, row), 0, [&](int l) {
                    const int p = p0 + p3 * l;
                    return Step{matchWeight(side, p) + w.m_deleted[1 - side], term(sideTerm, l), true,
                                groups[side] + score::tree_base(seq[p])};
                });
            }
        } else {
            const int p0 = BaseOffset(t.m_firstAt, row), p3 = t.m_firstAt[3];
            const StepTerms::Row sigma = terms.Side(0, first);
            OfferRow(match, n.m_child, Below(n.m_child, t, row), 0, [&](int l) {
                const int p = p0 + p3 * l;
                return Step{matchWeight(0, p), term(sigma, l), true, g + score::tree_base(seq[p])};
            });
        }
        // The deletion: a gap-open for each folded base that is not free,
        // and the transition with them, or nothing when both are free.
        const std::int64_t deleted = w.m_deleted[0] + w.m_deleted[1];
        const std::int64_t go = m_scoring.m_gapOpen;
        OfferRow(RowOf(node, 2, row), n.m_child,
                 SourceRow(n.m_child, row.m_i, row.m_j, row.m_k, 0, row.m_first, row.m_last), 2, [&](int l) {
                     const Pos_M cell{row.m_i, row.m_j, row.m_k, l};
                     const int paid = (m_ends.DeleteAt(t.m_firstAt, cell) ? 0 : 1) +
                                      (pair && !m_ends.DeleteAt(t.m_secondAt, cell) ? 1 : 0);
                     return Step{deleted, go * paid, paid != 0, -1};
                 });
    }

    // The insert state reads the node's own cells one base shorter, a
    // group at e3 the row's cell before: cell by cell, both groups in turn.
    void Insert(int node, const Weights& w, const Row& row)
    {
        const RowCells target = RowOf(node, 1, row);
        Source from[2];
        Sources slots[2] = {};
        int p0[2] = {0, 0}, p3[2] = {0, 0};
        for (int g = 0; g < 2; ++g) {
            if (w.m_groups[g] < 0) continue;
            const AdjunctTree& u = TAG::m_ATs[w.m_groups[g]];
            from[g] = Below(node, u, row);
            slots[g] = SourcesOf(node, from[g]);
            p0[g] = BaseOffset(u.m_firstAt, row);
            p3[g] = u.m_firstAt[3];
        }
        const std::int64_t go = m_scoring.m_gapOpen;
        for (int l = row.m_first; l <= row.m_last; ++l)
            for (int g = 0; g < 2; ++g) {
                if (w.m_groups[g] < 0 || l < from[g].m_first || l > from[g].m_last) continue;
                const int p = p0[g] + p3[g] * l;
                const bool free = w.m_freeInsert[g];
                OfferCell(target[l], slots[g], l,
                          Step{Accuracy() ? w.m_insert[g][static_cast<std::size_t>(p)] : 0, free ? 0 : go, !free,
                               w.m_groups[g] + score::tree_base(m_seq[static_cast<std::size_t>(p)])},
                          1);
            }
    }

    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const bool startNode = n.m_type == NODE_START;
        const int start = startNode ? 0 : score::START;
        m_walk.ForwardRows(node, i, [&](const Row& row) {
            const RowCells target = RowOf(node, 0, row);
            const Source r = SourceRow(n.m_child, row.m_i, row.m_j, row.m_k, 0, row.m_first, row.m_last);
            if (r.m_first > r.m_last) return;
            const Sources from = SourcesOf(n.m_child, r);
            // A start node's span keeps the best of its cells (i, j, j, l).
            SpanCell* spans = startNode && row.m_j == row.m_k ? m_nodes[static_cast<std::size_t>(node)].m_span.data() : nullptr;
            const std::int64_t spanBase = static_cast<std::int64_t>(SpanIndex(b, row.m_i, b.m_lo[3])) - b.m_lo[3];
            for (int l = r.m_first; l <= r.m_last; ++l)
                for (int s = 0; s < 3; ++s) {
                    if (from.m_slot[s] == nullptr) continue;
                    const Cell& source = from.m_slot[s][from.m_base + l];
                    if (unset(source) ||
                        !offer(target[l], source.score + (Accuracy() ? 0 : start), source.scheme + start, s, -1))
                        continue;
                    if (spans == nullptr) continue;
                    SpanCell& best = spans[spanBase + l];
                    if (best.score == 0 || source.score > best.score) best = {source.score, source.scheme};
                }
        });
    }

    // A row of branch cells: the splits m in increasing order, each taken
    // for all the cells of the row that have it, one of the split's two
    // parts the same for all of them.
    void Branch(int node, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int group = n.m_AT->m_group;
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        const RowCells target = RowOf(node, 0, row);
        const Cell* parts = m_nodes[static_cast<std::size_t>(n.m_child)].m_slot[0].data();
        auto join2 = [&](Cell& x, const SpanCell& closed, const Cell& part) {
            if (unset(part) || closed.score == 0) return;
            offer(x, std::int64_t{closed.score} + part.score + OFFSET + (Accuracy() ? 0 : join),
                  std::int64_t{closed.scheme} + part.scheme + join, 0, group);
        };
        // The continuing part's row (i2, j2, k2) from l = lo on, with closed.
        auto byPart = [&](int i2, int j2, int k2, int lo, const SpanCell& closed) {
            if (closed.score == 0) return;
            const Source r = SourceRow(n.m_child, i2, j2, k2, 0, std::max(lo, row.m_first), row.m_last);
            for (int l = r.m_first; l <= r.m_last; ++l) join2(target[l], closed, parts[r.m_base + l]);
        };
        const int i = row.m_i, j = row.m_j, k = row.m_k;
        switch (group) {
        case tag::BRANCH_E0:  // continuing (m, j, k, l), closed [i, m)
            for (int m = i; m <= j; ++m) byPart(m, j, k, row.m_first, SpanAt(n.m_child2, {i, m}));
            break;
        case tag::BRANCH_E1:  // continuing (i, m, k, l), closed [m, j)
            for (int m = i; m <= j; ++m) byPart(i, m, k, row.m_first, SpanAt(n.m_child2, {m, j}));
            break;
        case tag::BRANCH_E2:  // continuing (i, j, m, l), closed [k, m), m <= l
            for (int m = k; m <= row.m_last; ++m) byPart(i, j, m, m, SpanAt(n.m_child2, {k, m}));
            break;
        case tag::BRANCH_E3: {  // continuing (i, j, k, m), closed [m, l), m <= l
            const BandBox& sb = m_boxes[static_cast<std::size_t>(n.m_child2)];
            const std::vector<SpanCell>& spans = m_nodes[static_cast<std::size_t>(n.m_child2)].m_span;
            if (spans.empty()) break;
            for (int m = k; m <= row.m_last; ++m) {
                const Cell& part = At(n.m_child, 0, {i, j, k, m});
                if (unset(part) || m < sb.m_lo[0] || m > sb.m_hi[0]) continue;
                const int first = std::max({m, row.m_first, sb.m_lo[3]}), last = std::min(row.m_last, sb.m_hi[3]);
                const std::int64_t at = static_cast<std::int64_t>(SpanIndex(sb, m, sb.m_lo[3])) - sb.m_lo[3];
                for (int l = first; l <= last; ++l) join2(target[l], spans[static_cast<std::size_t>(at + l)], part);
            }
            break;
        }
        default:
            break;
        }
    }

    void FillNode(int node)
    {
        const Weights w = WeightsOf(node);
        const StepTerms terms(m_walk, m_scoring, node);
        m_walk.ForwardNode(
            node, [&](const Row& row) { MatchDelete(node, w, terms, row); },
            [&](const Row& row) { Insert(node, w, row); },
            [&](const Row& row) {
                // The empty derivation: both segments empty.
                if (row.m_i == row.m_j && row.m_first == row.m_k) offer(RowOf(node, 0, row)[row.m_k], -OFFSET, 0, -1, -1);
            },
            [&](int i) { Merge(node, i); }, [&](const Row& row) { Branch(node, row); });
    }

    const BoxWalk& m_walk;
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const std::vector<BandBox>& m_boxes;
    const score::Scoring& m_scoring;
    const FreeEnds m_ends;
    const Posteriors* m_posteriors;
    const double m_gapWeight;
    const BandWindows* m_windows;
    std::vector<Node> m_nodes;
    mutable bool m_touches = false;
};

// The state a node's step leaves: 0 match (and branch), 1 insert, 2 delete;
// no node below is an end cell's match.
int state_of(const AlignedTree& tree, int index)
{
    if (index < 0) return 0;
    const AlignedTreeNode& n = tree.m_nodes.at(static_cast<std::size_t>(index));
    if (n.m_foldedAT == nullptr) return 1;
    if (n.m_unfoldedAT == nullptr) return 2;
    return 0;
}

int pair_code(const AdjunctTree& t)
{
    return 4 * t.m_leftBase + t.m_rightBase;
}

}  // namespace

WeightedDerivation best_alignment(const BoxWalk& walk, const score::Scoring& scoring,
                                  const BandWindows* windows)
{
    WeightedTables tables(walk, scoring, nullptr, 0, windows);
    tables.Fill();
    return tables.Trace();
}

WeightedDerivation accuracy_alignment(const BoxWalk& walk, const score::Scoring& scoring,
                                      const Posteriors& posteriors, double gapWeight)
{
    WeightedTables tables(walk, scoring, &posteriors, gapWeight, nullptr);
    tables.Fill();
    return tables.Trace();
}

namespace {

std::uint64_t node_bytes(int type, std::int64_t cells, std::int64_t spans)
{
    std::uint64_t bytes = sizeof(Cell) * static_cast<std::uint64_t>(slots_of(type)) * static_cast<std::uint64_t>(cells);
    if (type == NODE_START) bytes += sizeof(SpanCell) * static_cast<std::uint64_t>(spans);
    return bytes;
}

}  // namespace

std::uint64_t weighted_bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < boxes.size(); ++w)
        bytes += node_bytes(tree.m_nodes[w].m_type, boxes[w].m_cells, span_count(boxes[w]));
    return bytes;
}

std::uint64_t weighted_bytes(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                             const BandWindows& windows)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < cells.size(); ++w) {
        const FoldedCell& c = cells[w];
        const std::int64_t spans =
            std::int64_t{windows.m_hi[static_cast<std::size_t>(c[0])] - windows.m_lo[static_cast<std::size_t>(c[0])] + 1} *
            (windows.m_hi[static_cast<std::size_t>(c[3])] - windows.m_lo[static_cast<std::size_t>(c[3])] + 1);
        bytes += node_bytes(tree.m_nodes[w].m_type, band_cells({c}, windows), spans);
    }
    return bytes;
}

int derivation_score(const AlignedTree& aligned, const score::Scoring& scoring)
{
    long long total = score::START;
    const long long go = scoring.m_gapOpen;
    const auto& trans = scoring.m_trans;
    for (const AlignedTreeNode& n : aligned.m_nodes) {
        const AdjunctTree* f = n.m_foldedAT;
        const AdjunctTree* u = n.m_unfoldedAT;
        if (f != nullptr && f->m_kind == tag::AT_BRANCH) {
            total += 2LL * trans[0][0];
            continue;
        }
        const int from = state_of(aligned, n.m_child);
        if (f == nullptr) {
            total += go + trans[from][1];
        } else if (u == nullptr) {
            total += (f->m_kind == tag::AT_PAIR ? 2 * go : go) + trans[from][2];
        } else if (f->m_kind == tag::AT_PAIR && u->m_kind == tag::AT_PAIR) {
            total += scoring.m_pair[pair_code(*u)][pair_code(*f)] + trans[from][0];
        } else if (f->m_kind == tag::AT_PAIR) {
            // One unfolded base against the folded base at its own end.
            bool atFirst = false;
            for (int e = 0; e < 4; ++e) atFirst = atFirst || (u->m_span[e] != 0 && f->m_firstAt[e] != 0);
            const int folded = atFirst ? f->m_leftBase : f->m_rightBase;
            total += scoring.m_single[u->m_leftBase][folded] + scoring.m_pairBreak + trans[from][0];
        } else {
            total += scoring.m_single[u->m_leftBase][f->m_leftBase] + trans[from][0];
        }
    }
    return static_cast<int>(total);
}
