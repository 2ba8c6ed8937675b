// The traceback shared by the literal and the banded tables: the best cell
// of the root, then the recorded choices down to the end cells, into an
// aligned tree.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "aligned/alignedtree.h"
#include "aligner/common/alignerror.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

// Tables gives, for a filled alignment of L unfolded bases:
//   const Cell& At(int node, int slot, const tag::Pos_M&) const  (unset where not held)
//   int Span(int node, const tag::Pos_B&) const   (a start node's two-index cell, 0 unset)
//   void Visit(int node, const tag::Pos_M&) const (each cell the derivation passes)
// Cell has the fields score (stored OFFSET below the real score), state and
// tree; an all-zero cell is unset.
template <class Tables, int OFFSET>
class Derivation {
public:
    Derivation(const SkeletalTree& tree, const Tables& tables) : m_tree(tree), m_tables(tables) {}

    // The root's cells (0, x, x, L) for x in xFirst..xLast, the first best
    // one; with skipUnset the unset ones are passed over (a band leaves
    // some), and noneMessage is the AlignError when none is set.
    std::unique_ptr<AlignedTree> Trace(int L, int xFirst, int xLast, bool skipUnset,
                                       const std::string& noneMessage) const
    {
        auto aligned = std::make_unique<AlignedTree>();
        const int root = static_cast<int>(m_tree.m_nodes.size()) - 1;
        int best = INT_MIN;
        int bestX = 0;
        for (int x = xFirst; x <= xLast; ++x) {
            const auto& cell = m_tables.At(root, 0, tag::Pos_M{0, x, x, L});
            if (skipUnset && IsUnset(cell)) continue;
            if (cell.score > best) {
                best = cell.score;
                bestX = x;
            }
        }
        if (best == INT_MIN) throw AlignError(noneMessage);
        aligned->m_score = best + OFFSET;
        Trace(*aligned, root, 0, tag::Pos_M{0, bestX, bestX, L});
        return aligned;
    }

    using Pos_M = tag::Pos_M;
    using Pos_B = tag::Pos_B;

    template <class Cell>
    static bool IsUnset(const Cell& cell)
    {
        return cell.score == 0 && cell.state == 0 && cell.tree == 0;
    }

    int Trace(AlignedTree& aligned, int node, int slot, Pos_M pos) const
    {
        m_tables.Visit(node, pos);
        const SkeletalTreeNode& n = m_tree.m_nodes[node];
        const auto& c = m_tables.At(node, slot, pos);
        const int s = c.state;
        auto last_index = [&aligned]() { return static_cast<int>(aligned.m_nodes.size()) - 1; };
        auto advanced = [&pos](const tag::AdjunctTree& t) { return tag::below(t, pos); };
        auto append = [&aligned](int child, int child2, const tag::AdjunctTree* folded,
                                 const tag::AdjunctTree* unfolded) {
            aligned.m_nodes.push_back({child, child2, folded, unfolded});
            return static_cast<int>(aligned.m_nodes.size()) - 1;
        };
        switch (n.m_type) {
        case NODE_STEM:
        case NODE_SINGLE: {
            if (slot == 0) {
                const tag::AdjunctTree& t = tag::TAG::m_ATs[c.tree];
                const int r = Trace(aligned, n.m_child, s, advanced(t));
                return append(r, -1, n.m_AT, &t);
            }
            if (slot == 1) {
                const tag::AdjunctTree& t = tag::TAG::m_ATs[c.tree];
                const int r = Trace(aligned, node, s, advanced(t));
                return append(r, -1, nullptr, &t);
            }
            const int r = Trace(aligned, n.m_child, s, pos);
            return append(r, -1, n.m_AT, nullptr);
        }
        case NODE_END:
            if (slot == 0) return -1;
            if (slot == 1) {
                const tag::AdjunctTree& t = tag::TAG::m_ATs[c.tree];
                const int r = Trace(aligned, node, s, advanced(t));
                return append(r, -1, nullptr, &t);
            }
            return last_index();
        case NODE_ROOT:
            if (slot == 0) Trace(aligned, n.m_child, s, pos);
            return last_index();
        case NODE_BRANCH: {
            if (slot != 0) return last_index();
            Pos_M left{}, right{};
            FindSplit(left, right, pos, node);
            const int a = Trace(aligned, n.m_child, 0, left);
            const int b = Trace(aligned, n.m_child2, 0, right);
            return append(a, b, n.m_AT, &tag::TAG::m_ATs[static_cast<std::uint8_t>(c.tree)]);
        }
        case NODE_START: {
            if (slot != 0) return last_index();
            const int r = Trace(aligned, n.m_child, s, pos);
            return r < 0 ? -1 : last_index();
        }
        default:
            return last_index();
        }
    }

    // The first split of a branch cell whose parts sum to its score.
    // Throws AlignError when there is none.
    void FindSplit(Pos_M& left, Pos_M& right, Pos_M pos, int node) const
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[node];
        const auto& cell = m_tables.At(node, 0, pos);
        const int tree = static_cast<std::uint8_t>(cell.tree);
        if (tree >= tag::BRANCH_E0 && tree <= tag::BRANCH_E2) {
            const Pos_B range = tag::split_range(tree, pos);
            for (int m = range.m_i; m <= range.m_j; ++m) {
                const tag::Split split = tag::split_at(tree, pos, m);
                const auto& part = m_tables.At(n.m_child, 0, split.m_continuing);
                const int b = m_tables.Span(n.m_child2, split.m_closed);
                if (IsUnset(part) || b == 0) continue;
                if (b + part.score + OFFSET != cell.score) continue;
                left = split.m_continuing;
                right = SpanOrigin(split.m_closed, n.m_child2);
                return;
            }
        }
        throw AlignError("traceback found no split of a branch cell");
    }

    // The first cell (i, k, k, l) of a start node whose score its span
    // (i, l) holds. Throws AlignError when there is none.
    Pos_M SpanOrigin(Pos_B span, int node) const
    {
        const int value = m_tables.Span(node, span);
        for (int k = span.m_i; k <= span.m_j; ++k) {
            const auto& cell = m_tables.At(node, 0, Pos_M{span.m_i, k, k, span.m_j});
            if (!IsUnset(cell) && cell.score == value) return Pos_M{span.m_i, k, k, span.m_j};
        }
        throw AlignError("traceback found no origin of a closed part");
    }

private:

    const SkeletalTree& m_tree;
    const Tables& m_tables;
};
