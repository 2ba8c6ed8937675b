// The alignment of maximum expected accuracy, and the score of a derivation.
#include "aligner/accuracy.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "aligner/alignerror.h"
#include "aligner/derivation.h"
#include "base/budget.h"
#include "tag/tag.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;

namespace {

// A cell of the accuracy tables: the best weight stored OFFSET below its
// value (weights are never negative, and stay far below OFFSET, so a set
// cell is never all zero), the source state and the tree, as the score
// tables keep them.
constexpr int OFFSET = 1 << 29;
struct Cell {
    std::int32_t score;
    std::int8_t state;
    std::int8_t tree;
};
const Cell UNSET{0, 0, 0};

bool unset(const Cell& c)
{
    return c.score == 0 && c.state == 0 && c.tree == 0;
}

bool offer(Cell& x, std::int64_t v, int s, int u)
{
    if (!unset(x) && v <= x.score) return false;
    x.score = static_cast<std::int32_t>(v);
    x.state = static_cast<std::int8_t>(s);
    x.tree = static_cast<std::int8_t>(u);
    return true;
}

int slots_of(int type)
{
    return type == NODE_STEM || type == NODE_SINGLE ? 3 : type == NODE_END ? 2 : 1;
}

std::int64_t span_count(const BandBox& b)
{
    return std::int64_t{b.m_hi[0] - b.m_lo[0] + 1} * (b.m_hi[3] - b.m_lo[3] + 1);
}

class AccuracyTables {
public:
    AccuracyTables(const BoxWalk& walk, const Posteriors& posteriors, double gapWeight)
        : m_walk(walk), m_tree(walk.m_tree), m_seq(walk.m_seq), m_boxes(walk.m_boxes),
          m_posteriors(posteriors), m_gapWeight(gapWeight), m_nodes(walk.m_tree.m_nodes.size())
    {
        ensure_allocatable(accuracy_bytes(m_tree, m_boxes));
        for (std::size_t w = 0; w < m_nodes.size(); ++w) {
            const int type = m_tree.m_nodes[w].m_type;
            for (int s = 0; s < slots_of(type); ++s)
                m_nodes[w].m_slot[s].assign(static_cast<std::size_t>(m_boxes[w].m_cells), UNSET);
            if (type == NODE_START) m_nodes[w].m_span.assign(static_cast<std::size_t>(span_count(m_boxes[w])), 0);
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
    int Span(int node, const tag::Pos_B& span) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const auto& spans = m_nodes[static_cast<std::size_t>(node)].m_span;
        if (spans.empty() || span.m_i < b.m_lo[0] || span.m_i > b.m_hi[0] || span.m_j < b.m_lo[3] ||
            span.m_j > b.m_hi[3])
            return 0;
        return spans[SpanIndex(b, span.m_i, span.m_j)];
    }
    void Visit(int, const Pos_M&) const {}

    void Fill()
    {
        for (std::size_t w = 0; w < m_nodes.size(); ++w) FillNode(static_cast<int>(w));
    }

    std::unique_ptr<AlignedTree> Trace() const
    {
        const int L = m_walk.Length();
        const int root = static_cast<int>(m_nodes.size()) - 1;
        const BandBox& b = m_boxes[static_cast<std::size_t>(root)];
        return Derivation<AccuracyTables, OFFSET>(m_tree, *this)
            .Trace(L, std::max(b.m_lo[1], b.m_lo[2]), std::min(b.m_hi[1], b.m_hi[2]), true,
                   "no alignment within the band");
    }

private:
    struct Node {
        std::vector<Cell> m_slot[3];
        std::vector<int> m_span;
    };

    static std::size_t SpanIndex(const BandBox& b, int i, int l)
    {
        return static_cast<std::size_t>(std::int64_t{i - b.m_lo[0]} * (b.m_hi[3] - b.m_lo[3] + 1) + (l - b.m_lo[3]));
    }

    static std::int64_t Units(double posterior) { return std::llround(posterior * ACCURACY_UNITS); }

    // What a node's steps weigh: the match of each unfolded base to each of
    // its folded bases, the deletion of each, the insertion of each unfolded
    // base at each insert group.
    struct Weights {
        std::vector<std::int64_t> m_match[2];
        std::int64_t m_deleted[2] = {0, 0};
        std::vector<std::int64_t> m_insert[2];
        int m_groups[2] = {-1, -1};
    };

    Weights WeightsOf(int node) const
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int L = m_walk.Length();
        Weights w;
        if (n.m_type == NODE_STEM || n.m_type == NODE_SINGLE) {
            const int folded[2] = {m_walk.FoldedAt(node, n.m_AT->m_firstAt),
                                   n.m_type == NODE_STEM ? m_walk.FoldedAt(node, n.m_AT->m_secondAt) : -1};
            for (int side = 0; side < 2; ++side) {
                if (folded[side] < 0) continue;
                w.m_match[side].resize(static_cast<std::size_t>(L));
                for (int p = 0; p < L; ++p) w.m_match[side][static_cast<std::size_t>(p)] = Units(m_posteriors.Match(p, folded[side]));
                w.m_deleted[side] = Units(m_gapWeight * m_posteriors.m_deleted[static_cast<std::size_t>(folded[side])]);
            }
        }
        m_walk.InsertGroups(node, w.m_groups);
        for (int g = 0; g < 2; ++g) {
            if (w.m_groups[g] < 0) continue;
            const int q = m_walk.m_cells[static_cast<std::size_t>(node)][tag::flagged_end(TAG::m_ATs[w.m_groups[g]].m_span)];
            w.m_insert[g].resize(static_cast<std::size_t>(L));
            for (int p = 0; p < L; ++p) w.m_insert[g][static_cast<std::size_t>(p)] = Units(m_gapWeight * m_posteriors.Insert(p, q));
        }
        return w;
    }

    Cell& Own(int node, int slot, std::int64_t index)
    {
        return m_nodes[static_cast<std::size_t>(node)].m_slot[slot][static_cast<std::size_t>(index)];
    }

    // Offers each state of node's cell at, plus weight, with the tree u.
    void OfferStates(Cell& target, int node, const Pos_M& at, std::int64_t weight, int u) const
    {
        for (int s = 0; s < 3; ++s) {
            const Cell& source = At(node, s, at);
            if (!unset(source)) offer(target, source.score + weight, s, u);
        }
    }

    void MatchDelete(int node, const Weights& w, const Pos_M& cell, std::int64_t index)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        const int g = t.m_group;
        Cell& match = Own(node, 0, index);
        if (m_walk.Fits(t, cell)) {
            const int px = BoxWalk::BaseAt(t.m_firstAt, cell);
            if (n.m_type == NODE_STEM) {
                const int py = BoxWalk::BaseAt(t.m_secondAt, cell);
                const int u = g + 4 * m_seq[static_cast<std::size_t>(px)] + m_seq[static_cast<std::size_t>(py)];
                OfferStates(match, n.m_child, tag::below(t, cell),
                            w.m_match[0][static_cast<std::size_t>(px)] + w.m_match[1][static_cast<std::size_t>(py)], u);
            } else {
                OfferStates(match, n.m_child, tag::below(t, cell), w.m_match[0][static_cast<std::size_t>(px)],
                            g + m_seq[static_cast<std::size_t>(px)]);
            }
        }
        if (n.m_type == NODE_STEM) {
            // One unfolded base to one folded base of the pair; the other is deleted.
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
            for (int side = 0; side < 2; ++side) {
                const AdjunctTree& single = TAG::m_ATs[groups[side]];
                if (!m_walk.Fits(single, cell)) continue;
                const int p = BoxWalk::BaseAt(single.m_firstAt, cell);
                OfferStates(match, n.m_child, tag::below(single, cell),
                            w.m_match[side][static_cast<std::size_t>(p)] + w.m_deleted[1 - side],
                            groups[side] + m_seq[static_cast<std::size_t>(p)]);
            }
        }
        OfferStates(Own(node, 2, index), n.m_child, cell, w.m_deleted[0] + w.m_deleted[1], -1);
    }

    void Insert(int node, const Weights& w, const Pos_M& cell, std::int64_t index)
    {
        Cell& target = Own(node, 1, index);
        for (int g = 0; g < 2; ++g) {
            const int group = w.m_groups[g];
            if (group < 0 || !m_walk.Fits(TAG::m_ATs[group], cell)) continue;
            const int p = BoxWalk::BaseAt(TAG::m_ATs[group].m_firstAt, cell);
            OfferStates(target, node, tag::below(TAG::m_ATs[group], cell), w.m_insert[g][static_cast<std::size_t>(p)],
                        group + m_seq[static_cast<std::size_t>(p)]);
        }
    }

    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        m_walk.ForwardRow(node, i, [&](const Pos_M& cell, std::int64_t index) {
            Cell& target = Own(node, 0, index);
            for (int s = 0; s < 3; ++s) {
                const Cell& source = At(n.m_child, s, cell);
                if (unset(source) || !offer(target, source.score, s, -1)) continue;
                // A start node's span keeps the best of its cells (i, j, j, l).
                if (n.m_type == NODE_START && cell.m_j == cell.m_k) {
                    int& best = m_nodes[static_cast<std::size_t>(node)].m_span[SpanIndex(b, cell.m_i, cell.m_l)];
                    if (best == 0 || source.score > best) best = source.score;
                }
            }
        });
    }

    void Branch(int node, const Pos_M& cell, std::int64_t index)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int group = n.m_AT->m_group;
        const tag::Pos_B range = tag::split_range(group, cell);
        Cell& target = Own(node, 0, index);
        for (int m = range.m_i; m <= range.m_j; ++m) {
            const tag::Split split = tag::split_at(group, cell, m);
            const Cell& part = At(n.m_child, 0, split.m_continuing);
            const int closed = Span(n.m_child2, split.m_closed);
            if (unset(part) || closed == 0) continue;
            offer(target, std::int64_t{closed} + part.score + OFFSET, 0, group);
        }
    }

    void FillNode(int node)
    {
        const Weights w = WeightsOf(node);
        m_walk.ForwardNode(
            node, [&](const Pos_M& cell, std::int64_t index) { MatchDelete(node, w, cell, index); },
            [&](const Pos_M& cell, std::int64_t index) { Insert(node, w, cell, index); },
            [&](const Pos_M& cell, std::int64_t index) {
                if (cell.m_i == cell.m_j && cell.m_k == cell.m_l) offer(Own(node, 0, index), -OFFSET, -1, -1);
            },
            [&](int i) { Merge(node, i); },
            [&](const Pos_M& cell, std::int64_t index) { Branch(node, cell, index); });
    }

    const BoxWalk& m_walk;
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const std::vector<BandBox>& m_boxes;
    const Posteriors& m_posteriors;
    const double m_gapWeight;
    std::vector<Node> m_nodes;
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

std::unique_ptr<AlignedTree> accuracy_alignment(const BoxWalk& walk, const Posteriors& posteriors,
                                                double gapWeight)
{
    AccuracyTables tables(walk, posteriors, gapWeight);
    tables.Fill();
    return tables.Trace();
}

std::uint64_t accuracy_bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < boxes.size(); ++w) {
        const int type = tree.m_nodes[w].m_type;
        bytes += sizeof(Cell) * static_cast<std::uint64_t>(slots_of(type)) * static_cast<std::uint64_t>(boxes[w].m_cells);
        if (type == NODE_START) bytes += sizeof(int) * static_cast<std::uint64_t>(span_count(boxes[w]));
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
