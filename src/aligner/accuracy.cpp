// The best derivation by a weight of each step, and the score of a derivation.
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

    Cell& Own(int node, int slot, std::int64_t index)
    {
        return m_nodes[static_cast<std::size_t>(node)].m_slot[slot][static_cast<std::size_t>(index)];
    }

    // Offers each state s of node's cell at: the step's accuracy weight, and
    // its scheme score by term(s), which is also its weight for the score.
    template <class Term>
    void OfferStates(Cell& target, int node, const Pos_M& at, std::int64_t accuracy, Term&& term, int u) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        if (!b.Contains(at.m_i, at.m_j, at.m_k, at.m_l)) return;
        const auto index = static_cast<std::size_t>(b.Index(at.m_i, at.m_j, at.m_k, at.m_l));
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        for (int s = 0; s < 3; ++s) {
            if (n.m_slot[s].empty()) continue;
            const Cell& source = n.m_slot[s][index];
            if (unset(source)) continue;
            const std::int64_t t = term(s);
            offer(target, source.score + (Accuracy() ? accuracy : t), source.scheme + t, s, u);
        }
    }

    void MatchDelete(int node, const Weights& w, const Pos_M& cell, std::int64_t index)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        const int g = t.m_group;
        const auto& trans = m_scoring.m_trans;
        auto matchWeight = [&](int side, int p) {
            return Accuracy() ? w.m_match[side][static_cast<std::size_t>(p)] : 0;
        };
        Cell& match = Own(node, 0, index);
        if (m_walk.Fits(t, cell)) {
            const int px = BoxWalk::BaseAt(t.m_firstAt, cell);
            const int x = m_seq[static_cast<std::size_t>(px)];
            if (n.m_type == NODE_STEM) {
                const int py = BoxWalk::BaseAt(t.m_secondAt, cell);
                const int y = m_seq[static_cast<std::size_t>(py)];
                const int sigma = m_scoring.m_pair[m_scoring.PairRow(x, y)][4 * t.m_leftBase + t.m_rightBase];
                OfferStates(match, n.m_child, tag::below(t, cell), matchWeight(0, px) + matchWeight(1, py),
                            [&](int s) { return std::int64_t{sigma} + trans[s][0]; },
                            g + 4 * score::tree_base(x) + score::tree_base(y));
            } else {
                const int sigma = m_scoring.m_single[x][t.m_leftBase];
                OfferStates(match, n.m_child, tag::below(t, cell), matchWeight(0, px),
                            [&](int s) { return std::int64_t{sigma} + trans[s][0]; }, g + score::tree_base(x));
            }
        }
        const bool pair = n.m_type == NODE_STEM;
        const bool freeDeleted[2] = {m_ends.DeleteAt(t.m_firstAt, cell), pair && m_ends.DeleteAt(t.m_secondAt, cell)};
        if (pair) {
            // One unfolded base to one folded base of the pair; the other is deleted.
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
            const int folded[2] = {t.m_leftBase, t.m_rightBase};
            for (int side = 0; side < 2; ++side) {
                const AdjunctTree& single = TAG::m_ATs[groups[side]];
                if (!m_walk.Fits(single, cell)) continue;
                const int p = BoxWalk::BaseAt(single.m_firstAt, cell);
                const int x = m_seq[static_cast<std::size_t>(p)];
                const std::int64_t sigma =
                    FreeEnds::BreakTerm(m_scoring, freeDeleted[1 - side]) + m_scoring.m_single[x][folded[side]];
                OfferStates(match, n.m_child, tag::below(single, cell), matchWeight(side, p) + w.m_deleted[1 - side],
                            [&](int s) { return sigma + trans[s][0]; }, groups[side] + score::tree_base(x));
            }
        }
        const int paid = (freeDeleted[0] ? 0 : 1) + (pair && !freeDeleted[1] ? 1 : 0);
        OfferStates(Own(node, 2, index), n.m_child, cell, w.m_deleted[0] + w.m_deleted[1],
                    [&](int s) { return FreeEnds::DeleteTerm(m_scoring, paid, s); }, -1);
    }

    void Insert(int node, const Weights& w, const Pos_M& cell, std::int64_t index)
    {
        Cell& target = Own(node, 1, index);
        for (int g = 0; g < 2; ++g) {
            const int group = w.m_groups[g];
            if (group < 0 || !m_walk.Fits(TAG::m_ATs[group], cell)) continue;
            const int p = BoxWalk::BaseAt(TAG::m_ATs[group].m_firstAt, cell);
            OfferStates(target, node, tag::below(TAG::m_ATs[group], cell),
                        Accuracy() ? w.m_insert[g][static_cast<std::size_t>(p)] : 0,
                        [&](int s) { return FreeEnds::InsertTerm(m_scoring, w.m_freeInsert[g], s); },
                        group + score::tree_base(m_seq[static_cast<std::size_t>(p)]));
        }
    }

    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const int start = n.m_type == NODE_START ? 0 : score::START;
        m_walk.ForwardRow(node, i, [&](const Pos_M& cell, std::int64_t index) {
            Cell& target = Own(node, 0, index);
            for (int s = 0; s < 3; ++s) {
                const Cell& source = At(n.m_child, s, cell);
                if (unset(source) ||
                    !offer(target, source.score + (Accuracy() ? 0 : start), source.scheme + start, s, -1))
                    continue;
                // A start node's span keeps the best of its cells (i, j, j, l).
                if (n.m_type == NODE_START && cell.m_j == cell.m_k) {
                    SpanCell& best = m_nodes[static_cast<std::size_t>(node)].m_span[SpanIndex(b, cell.m_i, cell.m_l)];
                    if (best.score == 0 || source.score > best.score) best = {source.score, source.scheme};
                }
            }
        });
    }

    void Branch(int node, const Pos_M& cell, std::int64_t index)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int group = n.m_AT->m_group;
        const tag::Pos_B range = tag::split_range(group, cell);
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        Cell& target = Own(node, 0, index);
        for (int m = range.m_i; m <= range.m_j; ++m) {
            const tag::Split split = tag::split_at(group, cell, m);
            const Cell& part = At(n.m_child, 0, split.m_continuing);
            const SpanCell& closed = SpanAt(n.m_child2, split.m_closed);
            if (unset(part) || closed.score == 0) continue;
            offer(target, std::int64_t{closed.score} + part.score + OFFSET + (Accuracy() ? 0 : join),
                  std::int64_t{closed.scheme} + part.scheme + join, 0, group);
        }
    }

    void FillNode(int node)
    {
        const Weights w = WeightsOf(node);
        using Row = BoxWalk::Row;
        m_walk.ForwardNode(
            node,
            [&](const Row& row) {
                BoxWalk::Cells(row, [&](const Pos_M& cell, std::int64_t index) { MatchDelete(node, w, cell, index); });
            },
            [&](const Row& row) {
                BoxWalk::Cells(row, [&](const Pos_M& cell, std::int64_t index) { Insert(node, w, cell, index); });
            },
            [&](const Row& row) {
                BoxWalk::Cells(row, [&](const Pos_M& cell, std::int64_t index) {
                    if (cell.m_i == cell.m_j && cell.m_k == cell.m_l) offer(Own(node, 0, index), -OFFSET, 0, -1, -1);
                });
            },
            [&](int i) { Merge(node, i); },
            [&](const Row& row) {
                BoxWalk::Cells(row, [&](const Pos_M& cell, std::int64_t index) { Branch(node, cell, index); });
            });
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
