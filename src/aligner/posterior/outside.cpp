// The outside pass: nodes from the root down, each cell pulling from every
// cell that reads it in the inside recurrences, and the posteriors of the
// steps on the way.
#include "aligner/posterior/outside.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "aligner/common/cancel.h"
#include "aligner/posterior/outsiderow.h"
#include "aligner/posterior/stepterms.h"
#include "aligner/posterior/sumrows.h"
#include "tag/tag.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;
using Row = BoxWalk::Row;

namespace {

// The cell above `cell` from which tree u took its bases.
Pos_M above(const AdjunctTree& u, const Pos_M& cell)
{
    return {cell.m_i - u.m_span[0], cell.m_j + u.m_span[1], cell.m_k - u.m_span[2], cell.m_l + u.m_span[3]};
}

std::vector<int> parents_of(const SkeletalTree& tree)
{
    std::vector<int> parents(tree.m_nodes.size(), -1);
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        const SkeletalTreeNode& n = tree.m_nodes[w];
        if (n.m_child >= 0) parents[static_cast<std::size_t>(n.m_child)] = static_cast<int>(w);
        if (n.m_child2 >= 0) parents[static_cast<std::size_t>(n.m_child2)] = static_cast<int>(w);
    }
    return parents;
}

// The order the outside pass takes the nodes in below the root, and when it
// is done with a node's tables: take(c, p) for each node c under a parent
// p, from the root down; done(p) once p's last child is taken, when p's
// outside tables and its children's inside tables are no longer read. The
// pass runs it, and its peak of memory is counted by it.
template <class Take, class Done>
void outside_schedule(const SkeletalTree& tree, const std::vector<int>& parents, Take take, Done done)
{
    const int count = static_cast<int>(tree.m_nodes.size());
    std::vector<int> childrenLeft(static_cast<std::size_t>(count), 0);
    for (int w = 0; w < count; ++w)
        if (parents[static_cast<std::size_t>(w)] >= 0) ++childrenLeft[static_cast<std::size_t>(parents[static_cast<std::size_t>(w)])];
    for (int c = count - 2; c >= 0; --c) {
        const int p = parents[static_cast<std::size_t>(c)];
        if (p < 0) continue;
        take(c, p);
        if (--childrenLeft[static_cast<std::size_t>(p)] == 0) done(p);
    }
}

class OutsidePass {
public:
    OutsidePass(const BoxWalk& grammar, const score::Scoring& scoring, const ExpTable& weights,
                SumTables& inside, const SumValue& partition)
        : m_g(grammar), m_tree(grammar.m_tree), m_scoring(scoring),
          m_w(weights), m_inside(inside), m_outside(grammar.m_tree, grammar.m_boxes),
          m_partition(partition), m_parents(parents_of(grammar.m_tree)),
          m_posteriors(grammar.Length(), static_cast<int>(grammar.m_cells.back()[3]))
    {
    }

    Posteriors Run()
    {
        const int count = static_cast<int>(m_tree.m_nodes.size());
        const int root = count - 1;
        const int L = m_g.Length();
        // Every derivation ends at a root cell (0, x, x, L).
        m_outside.Allocate(root);
        const BandBox& rb = m_g.m_boxes[static_cast<std::size_t>(root)];
        for (int x = 0; x <= L; ++x)
            if (rb.Contains(0, x, x, L)) m_outside.Put(root, 0, rb.Index(0, x, x, L), {0, 1.0});
        outside_schedule(
            m_tree, m_parents,
            [&](int c, int p) {
                throw_if_cancelled();
                m_outside.Allocate(c);
                Node(c, p);
            },
            [&](int p) {
                m_outside.Release(p);
                const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
                m_inside.Release(pn.m_child);
                if (pn.m_child2 >= 0) m_inside.Release(pn.m_child2);
            });
        for (int w = 0; w < count; ++w) {
            m_outside.Release(w);
            m_inside.Release(w);
        }
        for (double v : m_posteriors.m_match) Check(v);
        for (double v : m_posteriors.m_insert) Check(v);
        for (double v : m_posteriors.m_deleted) Check(v);
        m_posteriors.m_best = m_partition.m_max;
        m_posteriors.m_logPartition = m_w.m_lambda * m_partition.m_max + std::log(m_partition.m_ratio);
        return std::move(m_posteriors);
    }

private:
    static void Check(double v)
    {
        if (!std::isfinite(v)) throw std::range_error("a posterior left the range of doubles");
    }

    SumValue Out(int node, int slot, const Pos_M& c) const
    {
        return m_outside.At(node, slot, c.m_i, c.m_j, c.m_k, c.m_l);
    }
    SumValue In(int node, int slot, const Pos_M& c) const
    {
        return m_inside.At(node, slot, c.m_i, c.m_j, c.m_k, c.m_l);
    }

    // A reader of the row's cells in node's table slot of tables at the
    // cells above the row after tree u took its bases (null: the row's own
    // cells), clipped to the row and to that node's box.
    ReaderRow Source(SumTables& tables, int node, int slot, const Row& row, const AdjunctTree* u) const
    {
        const int s0 = u ? u->m_span[0] : 0, s1 = u ? u->m_span[1] : 0, s2 = u ? u->m_span[2] : 0,
                  s3 = u ? u->m_span[3] : 0;
        const int i = row.m_i - s0, j = row.m_j + s1, k = row.m_k - s2;
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(node)];
        ReaderRow reader;
        const SumTables::View v = tables.ViewOf(node);
        if (slot >= v.m_slots || i < b.m_lo[0] || i > b.m_hi[0] || j < b.m_lo[1] || j > b.m_hi[1] ||
            k < b.m_lo[2] || k > b.m_hi[2] || i > j || j > k)
            return reader;
        reader.m_max = v.m_max[slot];
        reader.m_ratio = v.m_ratio[slot];
        reader.m_base = b.RowBase(i, j, k) + s3;
        reader.m_lo = std::max(row.m_first, std::max(b.m_lo[3], k) - s3);
        reader.m_hi = std::min(row.m_last, b.m_hi[3] - s3);
        return reader;
    }
    // The unfolded base at the end flagged in f of the cell above the row's
    // cell l after tree u took its bases: at[e] + slope[e] * l.
    static void Takes(ReaderRow& reader, int e, int list, const AdjunctTree& u, const std::int32_t (&f)[4],
                      const Row& row)
    {
        reader.m_list[e] = list;
        reader.m_at[e] = BoxWalk::BaseAt(f, above(u, {row.m_i, row.m_j, row.m_k, 0}));
        reader.m_slope[e] = f[3];
    }

    // The steps that read a row of node c's cells, in the order each cell
    // takes them: the parent's matches, its deletion (or its merge, or a
    // branch's), then with own the node's inserts; the index of the one
    // that reads the row itself into own (else -1).
    void Readers(int c, int p, const StepTerms* terms, const int (&groups)[2], const Row& row, bool parent,
                 bool& ownInserts, int& own, std::vector<ReaderRow>& readers)
    {
        readers.clear();
        own = -1;
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const FreeEnds& ends = m_g.m_ends;
        if (parent && (pn.m_type == NODE_STEM || pn.m_type == NODE_SINGLE)) {
            const AdjunctTree& t = *pn.m_AT;
            const bool stem = pn.m_type == NODE_STEM;
            // A match of the parent's tree u reading the row, at the cells above.
            auto match = [&](const AdjunctTree& u, const StepTerms::Row& term) -> ReaderRow& {
                ReaderRow& r = readers.emplace_back(Source(m_outside, p, 0, row, &u));
                r.m_to = 0;
                r.m_byL = term.m_byL;
                r.m_termBase = u.m_span[3];
                r.m_shift = term.m_shift;
                return r;
            };
            auto at = [&](const AdjunctTree& u) { return above(u, {row.m_i, row.m_j, row.m_k, row.m_first}); };
            ReaderRow& pair = match(t, stem ? terms->Pair(at(t)) : terms->Side(0, at(t)));
            Takes(pair, 0, 0, t, t.m_firstAt, row);
            if (stem) {
                Takes(pair, 1, 1, t, t.m_secondAt, row);
                const int sides[2] = {tag::PAIR_FIRST_SINGLE[t.m_group / 16], tag::PAIR_SECOND_SINGLE[t.m_group / 16]};
                for (int side = 0; side < 2; ++side) {
                    const AdjunctTree& single = TAG::m_ATs[sides[side]];
                    ReaderRow& r = match(single, terms->Side(side, at(single)));
                    Takes(r, 0, side, single, single.m_firstAt, row);
                    r.m_deleted[1 - side] = true;
                }
            }
            // The parent's delete step reads the same cells; the transition
            // comes with a paid base only, and free ends may pay none at
            // some cells: runs of l that pay alike.
            const ReaderRow deleting = Source(m_outside, p, 2, row, nullptr);
            const score::NodeTerms& place = m_g.m_terms->Node(p);
            const int open[2] = {m_g.m_terms->Delete(place.m_first), m_g.m_terms->Delete(place.m_second)};
            ends.DeleteRuns(t, stem, open, row.m_i, row.m_j, row.m_k, deleting.m_lo, deleting.m_hi,
                            [&](int from, int to, int bases, std::int64_t opens) {
                                ReaderRow& r = readers.emplace_back(deleting);
                                r.m_lo = from;
                                r.m_hi = to;
                                r.m_shift = opens;
                                r.m_to = bases > 0 ? 2 : 3;
                                r.m_deleted[0] = true;
                                r.m_deleted[1] = stem;
                            });
        } else if (parent && (pn.m_type == NODE_ROOT || pn.m_type == NODE_START)) {
            ReaderRow& r = readers.emplace_back(Source(m_outside, p, 0, row, nullptr));
            if (pn.m_type == NODE_ROOT) r.m_shift = score::START;
        } else if (parent && pn.m_type == NODE_BRANCH) {
            readers.push_back(BranchReader(c, p, row));
        }
        if (!ownInserts) return;
        for (int g = 0; g < 2; ++g) {
            if (groups[g] < 0) continue;
            const AdjunctTree& single = TAG::m_ATs[groups[g]];
            if (single.m_span[3] != 0) own = static_cast<int>(readers.size());
            ReaderRow& r = readers.emplace_back(Source(m_outside, c, 1, row, &single));
            const bool free = m_g.m_ends.Insert(m_g.m_cells[static_cast<std::size_t>(c)][tag::flagged_end(single.m_span)]);
            r.m_shift = free ? 0 : m_g.m_terms->Insert(c, groups[g]);
            r.m_to = free ? 3 : 1;
            Takes(r, 0, 2 + g, single, single.m_firstAt, row);
        }
    }

    // What a branch's cells give a row of its parts' cells: to the
    // continuing part's, the sum over the splits (Continuing); to the
    // closed part's cells (a, j, j, z), the span (a, z) done first.
    ReaderRow BranchReader(int c, int p, const Row& row)
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        ReaderRow r;
        if (c == pn.m_child) {
            thread_local std::vector<std::int32_t> max;
            thread_local std::vector<double> ratio;
            const auto n = static_cast<std::size_t>(row.m_last - row.m_first + 1);
            max.assign(n, SUM_NONE);
            ratio.assign(n, 0.0);
            for (int l = row.m_first; l <= row.m_last; ++l) {
                SumAccumulator sum;
                Continuing(sum, p, {row.m_i, row.m_j, row.m_k, l});
                const SumValue v = sum.Value();
                max[static_cast<std::size_t>(l - row.m_first)] = v.Set() ? v.m_max : SUM_NONE;
                ratio[static_cast<std::size_t>(l - row.m_first)] = v.m_ratio;
            }
            r.m_max = max.data();
            r.m_ratio = ratio.data();
            r.m_base = -row.m_first;
            r.m_lo = row.m_first;
            r.m_hi = row.m_last;
        } else if (row.m_j == row.m_k) {
            const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(c)];
            const SumSpan spans = m_outside.SpanRow(c, row.m_i);
            r.m_max = spans.m_max;
            r.m_ratio = spans.m_ratio;
            r.m_base = -b.m_lo[3];
            r.m_lo = std::max(row.m_first, b.m_lo[3]);
            r.m_hi = std::min(row.m_last, b.m_hi[3]);
        }
        return r;
    }

    // The continuing part's cell (a start node's) of branch p: every branch
    // cell that splits into it, times the closed part's span of the split.
    void Continuing(SumAccumulator& sum, int p, const Pos_M& c) const
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(p)];
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        auto add = [&](const Pos_M& x, int from, int to) {
            const SumValue out = Out(p, 0, x);
            if (!out.Set()) return;
            const SumValue closed = m_inside.Span(pn.m_child2, from, to);
            if (closed.Set()) sum.Add(out.m_max + closed.m_max + join, out.m_ratio * closed.m_ratio, m_w);
        };
        switch (pn.m_AT->m_group) {
        case tag::BRANCH_E0:  // continuing (m, j, k, l), closed [i, m)
            for (int i = b.m_lo[0]; i <= std::min(c.m_i, b.m_hi[0]); ++i) add({i, c.m_j, c.m_k, c.m_l}, i, c.m_i);
            break;
        case tag::BRANCH_E1:  // continuing (i, m, k, l), closed [m, j)
            for (int j = std::max(c.m_j, b.m_lo[1]); j <= std::min(c.m_k, b.m_hi[1]); ++j)
                add({c.m_i, j, c.m_k, c.m_l}, c.m_j, j);
            break;
        case tag::BRANCH_E3:  // continuing (i, j, k, m), closed [m, l)
            for (int l = std::max(c.m_l, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({c.m_i, c.m_j, c.m_k, l}, c.m_l, l);
            break;
        case tag::BRANCH_E2:  // continuing (i, j, m, l), closed [k, m)
            for (int k = std::max(c.m_j, b.m_lo[2]); k <= std::min(c.m_k, b.m_hi[2]); ++k)
                add({c.m_i, c.m_j, k, c.m_l}, k, c.m_k);
            break;
        default:
            break;
        }
    }

    // The closed part's span (a, z) of branch p (node c is the closed start
    // node): every branch cell whose split leaves it, times the continuing
    // part's cell of the split.
    SumValue Closed(int c, int p, int a, int z) const
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        (void)c;
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(p)];
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        SumAccumulator sum;
        auto add = [&](const Pos_M& x, const Pos_M& continuing) {
            const SumValue out = Out(p, 0, x);
            if (!out.Set()) return;
            const SumValue part = In(pn.m_child, 0, continuing);
            if (part.Set()) sum.Add(out.m_max + part.m_max + join, out.m_ratio * part.m_ratio, m_w);
        };
        switch (pn.m_AT->m_group) {
        case tag::BRANCH_E0:  // closed [a, z) at e0: (a, j, k, l) over (z, j, k, l)
            for (int j = std::max(z, b.m_lo[1]); j <= b.m_hi[1]; ++j)
                for (int k = std::max(j, b.m_lo[2]); k <= b.m_hi[2]; ++k)
                    for (int l = std::max(k, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({a, j, k, l}, {z, j, k, l});
            break;
        case tag::BRANCH_E1:  // closed [a, z) at e1: (i, z, k, l) over (i, a, k, l)
            for (int i = b.m_lo[0]; i <= std::min(a, b.m_hi[0]); ++i)
                for (int k = std::max(z, b.m_lo[2]); k <= b.m_hi[2]; ++k)
                    for (int l = std::max(k, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({i, z, k, l}, {i, a, k, l});
            break;
        case tag::BRANCH_E3:  // closed [a, z) at e3: (i, j, k, z) over (i, j, k, a)
            for (int i = b.m_lo[0]; i <= b.m_hi[0]; ++i)
                for (int j = std::max(i, b.m_lo[1]); j <= b.m_hi[1]; ++j)
                    for (int k = std::max(j, b.m_lo[2]); k <= std::min(a, b.m_hi[2]); ++k)
                        add({i, j, k, z}, {i, j, k, a});
            break;
        case tag::BRANCH_E2:  // closed [a, z) at e2: (i, j, a, l) over (i, j, z, l)
            for (int i = b.m_lo[0]; i <= b.m_hi[0]; ++i)
                for (int j = std::max(i, b.m_lo[1]); j <= std::min(a, b.m_hi[1]); ++j)
                    for (int l = std::max(z, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({i, j, a, l}, {i, j, z, l});
            break;
        default:
            break;
        }
        return sum.Settled(m_w);
    }

    void Node(int c, int p)
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(c)];
        const int L = m_g.Length();
        int groups[2];
        m_g.InsertGroups(c, groups);
        const bool inserts = groups[0] >= 0 || groups[1] >= 0;
        bool readsLastRow = false;
        for (int g : groups) readsLastRow = readsLastRow || (g >= 0 && TAG::m_ATs[g].m_span[0] != 0);
        const int rows = std::max(0, b.m_hi[0] - b.m_lo[0] + 1);
        m_fates.assign(static_cast<std::size_t>(rows) * FateRow::Size(L), 0.0);
        auto fateRow = [&](int i) {
            return FateRow{m_fates.data() + static_cast<std::size_t>(i - b.m_lo[0]) * FateRow::Size(L), L};
        };

        // A closed part's spans first: its cells (a, j, j, z) read them.
        if (pn.m_type == NODE_BRANCH && c == pn.m_child2)
            m_g.Rows(c, false, true, [&](int a) {
                for (int z = std::max(a, b.m_lo[3]); z <= b.m_hi[3]; ++z) m_outside.PutSpan(c, a, z, Closed(c, p, a, z));
            });

        // From the parent, and from the node's own inserts where those read
        // no other row; else they follow, row after row.
        const bool together = inserts && !readsLastRow;
        const std::unique_ptr<StepTerms> terms =
            pn.m_type == NODE_STEM || pn.m_type == NODE_SINGLE ? std::make_unique<StepTerms>(m_g, m_scoring, p) : nullptr;
        const OutsideContext context{m_g, m_scoring, m_w, m_inside.ViewOf(c), m_outside.ViewOf(c), m_partition.m_max,
                                     m_inverse, m_diagonal};
        // One pass over the cells: from the parent, from the node's inserts,
        // or both; adding to what the cells hold after the first.
        auto pass = [&](bool shareable, bool parent, bool own) {
            m_g.Rows(c, false, shareable, [&](int i) {
                FateRow fates = fateRow(i);
                thread_local std::vector<ReaderRow> readers;
                m_g.BackwardRows(c, i, [&](const Row& row) {
                    int itself = -1;
                    Readers(c, p, terms.get(), groups, row, parent, own, itself, readers);
                    outside_row(context, row, readers, itself, !parent, fates);
                });
            });
        };
        pass(true, true, together);
        if (inserts && !together) pass(false, false, true);
        Collect(c, p, rows, fateRow);
    }

    // Adds the rows' fates to the posteriors, rows in increasing order.
    template <class RowOf>
    void Collect(int c, int p, int rows, RowOf&& fateRow)
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(c)];
        const int L = m_g.Length();
        int folded[2] = {-1, -1};
        if (pn.m_type == NODE_STEM || pn.m_type == NODE_SINGLE) {
            folded[0] = m_g.FoldedAt(p, pn.m_AT->m_firstAt);
            if (pn.m_type == NODE_STEM) folded[1] = m_g.FoldedAt(p, pn.m_AT->m_secondAt);
        }
        int groups[2];
        m_g.InsertGroups(c, groups);
        int boundary[2] = {-1, -1};
        for (int g = 0; g < 2; ++g)
            if (groups[g] >= 0)
                boundary[g] = m_g.m_cells[static_cast<std::size_t>(c)][tag::flagged_end(TAG::m_ATs[groups[g]].m_span)];
        for (int r = 0; r < rows; ++r) {
            FateRow fates = fateRow(b.m_lo[0] + r);
            for (int side = 0; side < 2; ++side) {
                if (folded[side] < 0) continue;
                for (int q = 0; q < L; ++q) m_posteriors.Match(q, folded[side]) += fates.At(side, q);
                m_posteriors.m_deleted[static_cast<std::size_t>(folded[side])] += fates.Deleted(side);
            }
            for (int g = 0; g < 2; ++g) {
                if (boundary[g] < 0) continue;
                for (int q = 0; q < L; ++q) m_posteriors.Insert(q, boundary[g]) += fates.At(2 + g, q);
            }
        }
    }

    const BoxWalk& m_g;
    const SkeletalTree& m_tree;
    const score::Scoring& m_scoring;
    const ExpTable& m_w;
    SumTables& m_inside;
    SumTables m_outside;
    const SumValue m_partition;
    const double m_inverse = 1 / m_partition.m_ratio;
    // Whether only the two gap diagonals of the transitions are not 0, as
    // every scheme has them.
    const bool m_diagonal = m_scoring.m_trans[0][1] == 0 && m_scoring.m_trans[0][2] == 0 &&
                            m_scoring.m_trans[1][2] == 0 && m_scoring.m_trans[2][1] == 0 &&
                            m_scoring.m_trans[1][0] == 0 && m_scoring.m_trans[2][0] == 0 &&
                            m_scoring.m_trans[0][0] == 0;
    const std::vector<int> m_parents;
    Posteriors m_posteriors;
    std::vector<double> m_fates;  // the rows of the node being done
};

}  // namespace

Posteriors outside_pass(const BoxWalk& grammar, const score::Scoring& scoring, const ExpTable& weights,
                        SumTables& inside, const SumValue& partition)
{
    return OutsidePass(grammar, scoring, weights, inside, partition).Run();
}

std::uint64_t inside_outside_peak_bytes(const SkeletalTree& tree, const std::vector<std::uint64_t>& nodeBytes)
{
    // Every inside table at first and the root's outside table, then the
    // schedule of outside_pass.
    const int count = static_cast<int>(tree.m_nodes.size());
    if (count == 0) return 0;
    auto bytes = [&](int w) { return nodeBytes[static_cast<std::size_t>(w)]; };
    std::uint64_t live = bytes(count - 1);
    for (int w = 0; w < count; ++w) live += bytes(w);
    std::uint64_t peak = live;
    outside_schedule(
        tree, parents_of(tree),
        [&](int c, int) {
            live += bytes(c);
            peak = std::max(peak, live);
        },
        [&](int p) {
            const SkeletalTreeNode& pn = tree.m_nodes[static_cast<std::size_t>(p)];
            live -= bytes(p) + bytes(pn.m_child);
            if (pn.m_child2 >= 0) live -= bytes(pn.m_child2);
        });
    return peak;
}
