// The inside pass: each node's cells, leaves first, as the sum over its
// candidates of the score tables' recurrences.
#include "aligner/inside.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "aligner/boxwalk.h"
#include "aligner/outside.h"
#include "aligner/sumtables.h"
#include "aligner/workers.h"
#include "base/budget.h"
#include "tag/tag.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;

struct InsideOutside::Impl {
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const std::vector<BandBox>& m_boxes;
    const score::Scoring& m_scoring;
    ExpTable m_weights;
    Workers m_workers;
    BoxWalk m_walk;
    SumTables m_inside;
    bool m_filled = false;
    SumValue m_partition;  // over the root's cells (0, x, x, L)

    Impl(const SkeletalTree& tree, const std::vector<int>& seq, const std::vector<FoldedCell>& cells,
         const std::vector<BandBox>& boxes, const score::Scoring& scoring, double lambda, int threads,
         SpareThreads* spare, const FreeEnds& ends)
        : m_tree(tree), m_seq(seq), m_boxes(boxes), m_scoring(scoring), m_weights(lambda),
          m_workers(threads, spare),
          m_walk{tree, seq, cells, boxes, m_workers, ends}, m_inside(tree, boxes)
    {
        std::uint64_t bytes = 0;
        for (std::size_t w = 0; w < tree.m_nodes.size(); ++w)
            bytes += SumTables::NodeBytes(tree.m_nodes[w].m_type, boxes[w]);
        ensure_allocatable(bytes);
        for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) m_inside.Allocate(static_cast<int>(w));
    }

    int L() const { return static_cast<int>(m_seq.size()); }

    // Adds the states of node's cell at with term added to each, the
    // transition from the state to `to` as well (none for -1).
    void AddStates(SumAccumulator& sum, int node, const Pos_M& at, std::int64_t term, int to) const
    {
        AddStatesBy(sum, node, at, [&](int s) { return term + (to >= 0 ? m_scoring.m_trans[s][to] : 0); });
    }
    // The same with the whole term of each state s given by term(s).
    template <class Term>
    void AddStatesBy(SumAccumulator& sum, int node, const Pos_M& at, Term&& term) const
    {
        const std::int64_t index = m_inside.Find(node, at.m_i, at.m_j, at.m_k, at.m_l);
        if (index < 0) return;
        for (int s = 0; s < 3; ++s) {
            const SumValue v = m_inside.Get(node, s, index);
            if (v.Set()) sum.Add(v.m_max + term(s), v.m_ratio, m_weights);
        }
    }

    // Match and delete states of a stem or single node: they read the child.
    void MatchDelete(int node, const Pos_M& cell, std::int64_t index)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        SumAccumulator match, removed;
        const FreeEnds& ends = m_walk.m_ends;
        const bool pair = n.m_type == NODE_STEM;
        const bool freeDeleted[2] = {ends.DeleteAt(t.m_firstAt, cell), pair && ends.DeleteAt(t.m_secondAt, cell)};
        const int paid = (freeDeleted[0] ? 0 : 1) + (pair && !freeDeleted[1] ? 1 : 0);
        auto deletion = [&](int s) { return FreeEnds::DeleteTerm(m_scoring, paid, s); };
        if (pair) {
            if (m_walk.Fits(t, cell)) {
                const int x = m_seq[BoxWalk::BaseAt(t.m_firstAt, cell)];
                const int y = m_seq[BoxWalk::BaseAt(t.m_secondAt, cell)];
                AddStates(match, n.m_child, tag::below(t, cell),
                          m_scoring.m_pair[4 * x + y][4 * t.m_leftBase + t.m_rightBase], 0);
            }
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[t.m_group / 16],
                                   tag::PAIR_SECOND_SINGLE[t.m_group / 16]};
            const int folded[2] = {t.m_leftBase, t.m_rightBase};
            for (int side = 0; side < 2; ++side) {
                const AdjunctTree& single = TAG::m_ATs[groups[side]];
                if (!m_walk.Fits(single, cell)) continue;
                const int x = m_seq[BoxWalk::BaseAt(single.m_firstAt, cell)];
                AddStates(match, n.m_child, tag::below(single, cell),
                          FreeEnds::BreakTerm(m_scoring, freeDeleted[1 - side]) + m_scoring.m_single[x][folded[side]],
                          0);
            }
            AddStatesBy(removed, n.m_child, cell, deletion);
        } else {
            if (m_walk.Fits(t, cell)) {
                const int x = m_seq[BoxWalk::BaseAt(t.m_firstAt, cell)];
                AddStates(match, n.m_child, tag::below(t, cell), m_scoring.m_single[x][t.m_leftBase], 0);
            }
            AddStatesBy(removed, n.m_child, cell, deletion);
        }
        m_inside.Put(node, 0, index, match.Value());
        m_inside.Put(node, 2, index, removed.Value());
    }

    // The insert state: one unfolded base at the end of each insert group,
    // read from the node's own states one base shorter there.
    void Insert(int node, const int (&groups)[2], const bool (&freeInsert)[2], const Pos_M& cell,
                std::int64_t index)
    {
        SumAccumulator inserted;
        for (int k = 0; k < 2; ++k) {
            const int g = groups[k];
            if (g < 0 || !m_walk.Fits(TAG::m_ATs[g], cell)) continue;
            AddStatesBy(inserted, node, tag::below(TAG::m_ATs[g], cell),
                        [&](int s) { return FreeEnds::InsertTerm(m_scoring, freeInsert[k], s); });
        }
        m_inside.Put(node, 1, index, inserted.Value());
    }

    // Root and start nodes take the sum of their child's states; a start
    // node also sums its cells (i, j, j, l) over j into its span (i, l).
    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const bool start = n.m_type == NODE_START;
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        std::vector<SumAccumulator> spans;
        if (start) spans.resize(static_cast<std::size_t>(b.m_hi[3] - b.m_lo[3] + 1));
        m_walk.ForwardRow(node, i, [&](const Pos_M& cell, std::int64_t index) {
            SumAccumulator sum;
            AddStates(sum, n.m_child, cell, start ? 0 : score::START, -1);
            m_inside.Put(node, 0, index, sum.Value());
            if (start && cell.m_j == cell.m_k)
                spans[static_cast<std::size_t>(cell.m_l - b.m_lo[3])].Add(sum.m_max, sum.m_ratio,
                                                                          m_weights);
        });
        if (start)
            for (int l = b.m_lo[3]; l <= b.m_hi[3]; ++l)
                m_inside.PutSpan(node, i, l, spans[static_cast<std::size_t>(l - b.m_lo[3])].Value());
    }

    // A branch cell: over every split, the continuing part's cell times the
    // closed part's span.
    void Branch(int node, const Pos_M& cell, std::int64_t index)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int group = n.m_AT->m_group;
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        SumAccumulator sum;
        const tag::Pos_B range = tag::split_range(group, cell);
        for (int m = range.m_i; m <= range.m_j; ++m) {
            const tag::Split split = tag::split_at(group, cell, m);
            const Pos_M& c = split.m_continuing;
            const SumValue part = m_inside.At(n.m_child, 0, c.m_i, c.m_j, c.m_k, c.m_l);
            if (!part.Set()) continue;
            const SumValue closed = m_inside.Span(n.m_child2, split.m_closed.m_i, split.m_closed.m_j);
            if (!closed.Set()) continue;
            sum.Add(std::int64_t{part.m_max} + closed.m_max + join, part.m_ratio * closed.m_ratio,
                    m_weights);
        }
        m_inside.Put(node, 0, index, sum.Value());
    }

    void FillNode(int node)
    {
        int groups[2];
        m_walk.InsertGroups(node, groups);
        bool freeInsert[2] = {false, false};
        for (int k = 0; k < 2; ++k)
            if (groups[k] >= 0)
                freeInsert[k] = m_walk.m_ends.Insert(
                    m_walk.m_cells[static_cast<std::size_t>(node)][tag::flagged_end(TAG::m_ATs[groups[k]].m_span)]);
        m_walk.ForwardNode(
            node, [&](const Pos_M& cell, std::int64_t index) { MatchDelete(node, cell, index); },
            [&](const Pos_M& cell, std::int64_t index) { Insert(node, groups, freeInsert, cell, index); },
            [&](const Pos_M& cell, std::int64_t index) {
                // The empty derivation seeds both segments empty, at score 0.
                if (cell.m_i == cell.m_j && cell.m_k == cell.m_l) m_inside.Put(node, 0, index, {0, 1.0});
            },
            [&](int i) { Merge(node, i); },
            [&](const Pos_M& cell, std::int64_t index) { Branch(node, cell, index); });
    }

    void Fill()
    {
        for (std::size_t w = 0; w < m_tree.m_nodes.size(); ++w) FillNode(static_cast<int>(w));
        const int root = static_cast<int>(m_tree.m_nodes.size()) - 1;
        SumAccumulator sum;
        for (int x = 0; x <= L(); ++x) {
            const SumValue v = m_inside.At(root, 0, 0, x, x, L());
            sum.Add(v.m_max, v.m_ratio, m_weights);
        }
        m_partition = sum.Value();
        m_filled = true;
    }
};

InsideOutside::InsideOutside(const SkeletalTree& tree, const std::vector<int>& seq,
                             const std::vector<FoldedCell>& cells, const std::vector<BandBox>& boxes,
                             const score::Scoring& scoring, double lambda, int threads, SpareThreads* spare,
                             const FreeEnds& ends)
    : m_impl(std::make_unique<Impl>(tree, seq, cells, boxes, scoring, lambda, threads, spare, ends))
{
}

InsideOutside::~InsideOutside() = default;

std::uint64_t InsideOutside::PeakBytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes)
{
    return inside_outside_peak_bytes(tree, boxes);
}

void InsideOutside::Inside()
{
    m_impl->Fill();
}

bool InsideOutside::Derivable() const
{
    return m_impl->m_filled && m_impl->m_partition.Set();
}

double InsideOutside::LogPartition() const
{
    if (!Derivable()) return -std::numeric_limits<double>::infinity();
    const SumValue& z = m_impl->m_partition;
    return m_impl->m_weights.m_lambda * z.m_max + std::log(z.m_ratio);
}

int InsideOutside::BestScore() const
{
    return m_impl->m_partition.m_max;
}

Posteriors InsideOutside::Outside()
{
    Impl& impl = *m_impl;
    return outside_pass(impl.m_walk, impl.m_scoring, impl.m_weights, impl.m_inside, impl.m_partition);
}
