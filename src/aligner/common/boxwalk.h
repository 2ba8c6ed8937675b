// The walks over the nodes' boxes that the banded engine and the inside,
// outside and weighted passes share: the grammar's geometry read at a cell, and the rows of a
// box shared out over threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "aligner/common/ends.h"
#include "aligner/common/guide.h"
#include "aligner/common/profile.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

class Workers;

// The single groups node inserts through (-1: none), at most two.
void insert_groups(const SkeletalTree& tree, int node, int (&groups)[2]);

// Per node, which of its ends keep one value in every cell a derivation
// reaches (END_PINS bits), for n folded bases: e0 stays at 0 where the
// node's folded cell begins at 0 and the node inserts nothing at e0 (an
// insert at e0 comes with a folded base taken there, which leaves the
// children a later start), and e3 at L likewise at the folded end. Those
// nodes' other cells are never read from the root: under free ends,
// where the windows of the two folded ends take in whole flanks, their
// boxes leave them out.
std::vector<std::uint8_t> end_pins(const SkeletalTree& tree, const std::vector<FoldedCell>& cells);

// What the passes over the boxes read, and the walks they share.
struct BoxWalk {
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;            // unfolded base codes
    const std::vector<FoldedCell>& m_cells;   // folded cell of every node
    const std::vector<BandBox>& m_boxes;
    Workers& m_workers;
    FreeEnds m_ends = {};                     // off: every step costs what the scheme says
    const score::Terms* m_terms = nullptr;    // the steps' terms by folded position; outlives the walk

    int Length() const { return static_cast<int>(m_seq.size()); }
    // Whether tree u leaves an ordered cell of 0..L below cell.
    bool Fits(const tag::AdjunctTree& u, const tag::Pos_M& cell) const
    {
        return tag::ordered(tag::below(u, cell), 0, Length());
    }
    // The unfolded base (0-based) at the end flagged in f of cell.
    static int BaseAt(const std::int32_t (&f)[4], const tag::Pos_M& c)
    {
        return c.m_i * f[0] + (c.m_j - 1) * f[1] + c.m_k * f[2] + (c.m_l - 1) * f[3];
    }
    // The folded base at the end flagged in f of node's folded cell.
    int FoldedAt(int node, const std::int32_t (&f)[4]) const
    {
        const FoldedCell& c = m_cells[static_cast<std::size_t>(node)];
        return c[0] * f[0] + (c[1] - 1) * f[1] + c[2] * f[2] + (c[3] - 1) * f[3];
    }
    // The single groups at which a node inserts unfolded bases, -1 for none:
    // a stem at the ends of its two bases, a single at its own, an end node
    // at the left end of each segment.
    void InsertGroups(int node, int (&groups)[2]) const { insert_groups(m_tree, node, groups); }
    // A row of a node's box: the cells (i, j, k, l) for l = m_first..m_last,
    // the cell (i, j, k, l) at index m_base + l.
    struct Row {
        int m_i, m_j, m_k;
        int m_first, m_last;
        std::int64_t m_base;
    };
    // The rows of row i of a node's box in the order of the score tables'
    // sweep (j ascending, k descending), body(row): a cell one base shorter
    // at an end is in a row before it or earlier in its own row, and row
    // i + 1 is done before row i.
    template <class Body>
    void ForwardRows(int node, int i, Body&& body) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        for (int j = std::max(b.m_lo[1], i); j <= b.m_hi[1]; ++j)
            for (int k = b.m_hi[2]; k >= std::max(b.m_lo[2], j); --k) {
                const int first = std::max(b.m_lo[3], k);
                if (first > b.m_hi[3]) continue;
                body(Row{i, j, k, first, b.m_hi[3], b.RowBase(i, j, k)});
            }
    }
    // The cells of a row, l ascending, body(cell, index).
    template <class Body>
    static void Cells(const Row& r, Body&& body)
    {
        for (int l = r.m_first; l <= r.m_last; ++l) body(tag::Pos_M{r.m_i, r.m_j, r.m_k, l}, r.m_base + l);
    }
    // The cells of row i in that order, body(cell, index).
    template <class Body>
    void ForwardRow(int node, int i, Body&& body) const
    {
        ForwardRows(node, i, [&](const Row& r) { Cells(r, body); });
    }
    // The same rows in the reverse order (j descending, k ascending), whose
    // cells are to be taken l descending: a cell one base longer at an end
    // is in a row before it or later in its own row, and row i - 1 is done
    // before row i.
    template <class Body>
    void BackwardRows(int node, int i, Body&& body) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        for (int j = b.m_hi[1]; j >= std::max(b.m_lo[1], i); --j)
            for (int k = std::max(b.m_lo[2], j); k <= b.m_hi[2]; ++k) {
                const int first = std::max(b.m_lo[3], k);
                if (first > b.m_hi[3]) continue;
                body(Row{i, j, k, first, b.m_hi[3], b.RowBase(i, j, k)});
            }
    }
    // One node of a pass from the leaves up, by its type, each callback
    // given one Row at a time: for a stem or single node matchDelete(row)
    // and insert(row) (match and delete read only the child, so rows are
    // shared out; inserts read the node's own cells one base shorter, and
    // follow in one ordered pass where they take a base at e0, from row
    // i + 1); for an end node end(row) then insert(row) in order; merge(i)
    // for each i of a root or start node; branch(row) for a branch.
    template <class MatchDelete, class Insert, class End, class Merge, class Branch>
    void ForwardNode(int node, MatchDelete&& matchDelete, Insert&& insert, End&& end, Merge&& merge,
                     Branch&& branch) const
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        int groups[2];
        InsertGroups(node, groups);
        bool readsNextRow = false;
        for (int g : groups) readsNextRow = readsNextRow || (g >= 0 && tag::TAG::m_ATs[g].m_span[0] != 0);
        auto rows = [&](bool shareable, auto&& body) {
            Rows(node, true, shareable, [&](int i) { ForwardRows(node, i, body); });
        };
        switch (n.m_type) {
        case NODE_STEM:
        case NODE_SINGLE:
            rows(true, [&](const Row& row) {
                matchDelete(row);
                if (!readsNextRow) insert(row);
            });
            if (readsNextRow) rows(false, insert);
            break;
        case NODE_END:
            rows(false, [&](const Row& row) {
                end(row);
                insert(row);
            });
            break;
        case NODE_ROOT:
        case NODE_START:
            Rows(node, true, true, merge);
            break;
        case NODE_BRANCH:
            if (n.m_AT->m_group >= tag::BRANCH_E0 && n.m_AT->m_group <= tag::BRANCH_E2) rows(true, branch);
            break;
        default:
            break;
        }
    }
    // Whether Rows shares a node's rows out, where they are shareable: more
    // than one row, enough cells, and threads to share them with.
    bool SharesRows(int node) const;
    // Runs row(i) for every i of the node's box, high to low when downward;
    // shared out over the threads when shareable and SharesRows.
    void Rows(int node, bool downward, bool shareable, const std::function<void(int)>& row) const;
};
