// Brute force for tiny inputs: every derivation of the pair grammar, each
// with its score and its aligned tree, found by trying every alternative of
// every recurrence from the root's cells down. Knows nothing of any table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "aligned/alignedtree.h"
#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

struct EnumeratedDerivation {
    long m_score = 0;
    std::vector<AlignedTreeNode> m_nodes;  // post-order, as a traceback appends them
    int m_top = -1;
};

// A fate as the rendered lines show it: (unfolded base, 'm' matched or 'i'
// inserted, folded base or boundary: folded bases before it), or (-1, 'd',
// folded base) deleted.
using Fate = std::tuple<int, char, int>;

// The fates of a derivation of L unfolded and n folded bases, read off its
// rendered lines; a test failure when the lines miss a base.
inline std::vector<Fate> rendered_fates(const EnumeratedDerivation& d, int L, int n)
{
    AlignedTree tree;
    tree.m_nodes = d.m_nodes;
    tree.m_score = static_cast<int>(d.m_score);
    std::string unfolded, folded, structure;
    tree.ToAlignedSeq(unfolded, folded, structure);
    std::vector<Fate> fates;
    int p = 0, f = 0;
    for (std::size_t col = 0; col < unfolded.size(); ++col) {
        const bool u = unfolded[col] != '-', fo = folded[col] != '-';
        if (u) fates.emplace_back(p, fo ? 'm' : 'i', f);
        else if (fo) fates.emplace_back(-1, 'd', f);
        p += u;
        f += fo;
    }
    EXPECT_EQ(p, L);
    EXPECT_EQ(f, n);
    return fates;
}

class DerivationEnumerator {
public:
    // boxes, when given, make every cell outside its node's box unreachable,
    // as the banded tables do. Gives up (none) past limit derivations.
    // With freeEnds, the gap parts of the steps at the ends cost nothing:
    // an insertion before every folded base or after every one, a deletion
    // before every unfolded base or after every one.
    DerivationEnumerator(const SkeletalTree& tree, const std::vector<int>& seq,
                         const score::Scoring& scoring, const std::vector<BandBox>* boxes = nullptr,
                         bool freeEnds = false, std::size_t limit = 200000)
        : m_tree(tree), m_seq(seq), m_scoring(scoring), m_boxes(boxes), m_limit(limit),
          m_freeEnds(freeEnds), m_cells(folded_cells(tree))
    {
    }

    // Every derivation of the whole sequence: the root's cells (0, x, x, L).
    std::optional<std::vector<EnumeratedDerivation>> All()
    {
        const int L = static_cast<int>(m_seq.size());
        const int root = static_cast<int>(m_tree.m_nodes.size()) - 1;
        std::vector<EnumeratedDerivation> all;
        for (int x = 0; x <= L; ++x) {
            for (EnumeratedDerivation& d : Of(root, 0, {0, x, x, L})) all.push_back(std::move(d));
            if (m_overflow) return std::nullopt;
        }
        return all;
    }

private:
    using Pos_M = tag::Pos_M;
    using List = std::vector<EnumeratedDerivation>;

    bool Fits(const tag::AdjunctTree& u, const Pos_M& c) const
    {
        return tag::ordered(tag::below(u, c), 0, static_cast<int>(m_seq.size()));
    }
    int BaseAt(const std::int32_t (&f)[4], const Pos_M& c) const
    {
        return m_seq[static_cast<std::size_t>(c.m_i * f[0] + (c.m_j - 1) * f[1] + c.m_k * f[2] +
                                              (c.m_l - 1) * f[3])];
    }

    // The derivations below, each extended by one step of score term that
    // appends the node (top below, -1, folded, unfolded).
    void Extend(List& out, List below, long term, const tag::AdjunctTree* folded,
                const tag::AdjunctTree* unfolded)
    {
        for (EnumeratedDerivation& d : below) {
            d.m_score += term;
            d.m_nodes.push_back({d.m_top, -1, folded, unfolded});
            d.m_top = static_cast<int>(d.m_nodes.size()) - 1;
            out.push_back(std::move(d));
        }
        if (out.size() > m_limit) m_overflow = true;
    }

    List Of(int node, int slot, const Pos_M& c)
    {
        List out;
        if (m_overflow) return out;
        if (m_boxes != nullptr && !(*m_boxes)[static_cast<std::size_t>(node)].Contains(c.m_i, c.m_j, c.m_k, c.m_l))
            return out;
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const auto& trans = m_scoring.m_trans;
        const long go = m_scoring.m_gapOpen;
        auto inserts = [&](std::initializer_list<int> groups) {
            for (int g : groups) {
                if (!Fits(tag::TAG::m_ATs[g], c)) continue;
                const tag::AdjunctTree& u = tag::TAG::m_ATs[g + score::tree_base(BaseAt(tag::TAG::m_ATs[g].m_firstAt, c))];
                const bool free = FreeInsert(node, g);
                for (int s = 0; s < 3; ++s)
                    Extend(out, Of(node, s, tag::below(u, c)), free ? 0 : go + trans[s][1], nullptr, &u);
            }
        };
        switch (n.m_type) {
        case NODE_STEM:
        case NODE_SINGLE: {
            const tag::AdjunctTree& t = *n.m_AT;
            const int g = t.m_group;
            if (slot == 0) {
                auto match = [&](const tag::AdjunctTree& u, long sigma) {
                    for (int s = 0; s < 3; ++s)
                        Extend(out, Of(n.m_child, s, tag::below(u, c)), sigma + trans[s][0], n.m_AT, &u);
                };
                if (n.m_type == NODE_SINGLE) {
                    if (Fits(t, c)) {
                        const int x = BaseAt(t.m_firstAt, c);
                        match(tag::TAG::m_ATs[g + score::tree_base(x)], m_scoring.m_single[x][t.m_leftBase]);
                    }
                } else {
                    if (Fits(t, c)) {
                        const int x = BaseAt(t.m_firstAt, c), y = BaseAt(t.m_secondAt, c);
                        match(tag::TAG::m_ATs[g + 4 * score::tree_base(x) + score::tree_base(y)],
                              m_scoring.m_pair[m_scoring.PairRow(x, y)][4 * t.m_leftBase + t.m_rightBase]);
                    }
                    const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
                    const int folded[2] = {t.m_leftBase, t.m_rightBase};
                    for (int side = 0; side < 2; ++side) {
                        const tag::AdjunctTree& single = tag::TAG::m_ATs[groups[side]];
                        if (!Fits(single, c)) continue;
                        const int x = BaseAt(single.m_firstAt, c);
                        const bool free = FreeDelete(side == 0 ? t.m_secondAt : t.m_firstAt, c);
                        match(tag::TAG::m_ATs[groups[side] + score::tree_base(x)],
                              (free ? 0 : m_scoring.m_pairBreak) + m_scoring.m_single[x][folded[side]]);
                    }
                }
            } else if (slot == 1) {
                if (n.m_type == NODE_SINGLE) inserts({g});
                else inserts({tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]});
            } else {
                const int paid = (FreeDelete(t.m_firstAt, c) ? 0 : 1) +
                                 (n.m_type == NODE_STEM && !FreeDelete(t.m_secondAt, c) ? 1 : 0);
                for (int s = 0; s < 3; ++s)
                    Extend(out, Of(n.m_child, s, c), paid == 0 ? 0 : paid * go + trans[s][2], n.m_AT, nullptr);
            }
            break;
        }
        case NODE_END:
            if (slot == 0 && c.m_i == c.m_j && c.m_k == c.m_l) out.push_back({});
            if (slot == 1) inserts({tag::GROUP_SINGLE_E0, tag::GROUP_SINGLE_E2});
            break;
        case NODE_ROOT:
        case NODE_START:
            if (slot != 0) break;
            for (int s = 0; s < 3; ++s)
                for (EnumeratedDerivation& d : Of(n.m_child, s, c)) {
                    if (n.m_type == NODE_ROOT) d.m_score += score::START;
                    out.push_back(std::move(d));
                }
            break;
        case NODE_BRANCH: {
            if (slot != 0) break;
            const int group = n.m_AT->m_group;
            const tag::Pos_B range = tag::split_range(group, c);
            for (int m = range.m_i; m <= range.m_j; ++m) {
                const tag::Split split = tag::split_at(group, c, m);
                const List continuing = Of(n.m_child, 0, split.m_continuing);
                if (continuing.empty()) continue;
                // The closed part's span: every position of its empty gap.
                List closed;
                for (int k = split.m_closed.m_i; k <= split.m_closed.m_j; ++k)
                    for (EnumeratedDerivation& d :
                         Of(n.m_child2, 0, {split.m_closed.m_i, k, k, split.m_closed.m_j}))
                        closed.push_back(std::move(d));
                for (const EnumeratedDerivation& a : continuing)
                    for (const EnumeratedDerivation& b : closed) {
                        EnumeratedDerivation d = a;
                        const int shift = static_cast<int>(a.m_nodes.size());
                        for (AlignedTreeNode node2 : b.m_nodes) {
                            if (node2.m_child >= 0) node2.m_child += shift;
                            if (node2.m_child2 >= 0) node2.m_child2 += shift;
                            d.m_nodes.push_back(node2);
                        }
                        d.m_score += b.m_score + 2L * trans[0][0];
                        d.m_nodes.push_back({a.m_top, b.m_top >= 0 ? b.m_top + shift : -1, n.m_AT,
                                             &tag::TAG::m_ATs[group]});
                        d.m_top = static_cast<int>(d.m_nodes.size()) - 1;
                        out.push_back(std::move(d));
                        if (out.size() > m_limit) {
                            m_overflow = true;
                            return out;
                        }
                    }
            }
            break;
        }
        default:
            break;
        }
        return out;
    }

    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const score::Scoring& m_scoring;
    const std::vector<BandBox>* m_boxes;
    const std::size_t m_limit;
    const bool m_freeEnds;
    const std::vector<FoldedCell> m_cells;
    bool m_overflow = false;

    // Whether an insertion at single group g of node, or a deletion of the
    // folded base at the end flagged in f of cell c, is free.
    bool FreeInsert(int node, int g) const
    {
        const int q = m_cells[static_cast<std::size_t>(node)][tag::flagged_end(tag::TAG::m_ATs[g].m_span)];
        return m_freeEnds && (q == 0 || q == m_cells.back()[3]);
    }
    bool FreeDelete(const std::int32_t (&f)[4], const Pos_M& c) const
    {
        const int e = tag::flagged_end(f);
        const int u = e == 0 ? c.m_i : e == 1 ? c.m_j : e == 2 ? c.m_k : c.m_l;
        return m_freeEnds && (u == 0 || u == static_cast<int>(m_seq.size()));
    }
};
