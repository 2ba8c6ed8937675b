// The inside pass: each node's cells, leaves first, as the sum over its
// candidates of the score tables' recurrences.
#include "aligner/inside.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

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
        // A match and a step that adds no transition read the same sum of a
        // cell's states (see MERGED): the transitions into a match are 0 in
        // every scheme.
        for (int s = 0; s < 3; ++s)
            if (scoring.m_trans[s][0] != 0) throw std::invalid_argument("a transition into a match is not 0");
        std::uint64_t bytes = 0;
        for (std::size_t w = 0; w < tree.m_nodes.size(); ++w)
            bytes += SumTables::NodeBytes(tree.m_nodes[w].m_type, boxes[w]);
        ensure_allocatable(bytes);
        for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) m_inside.Allocate(static_cast<int>(w));
    }

    int L() const { return static_cast<int>(m_seq.size()); }

    using Row = BoxWalk::Row;

    // What a node keeps of a cell is not its states' sums but, for each
    // state `to` a step may make of it, the sum over its states s weighted
    // by the transition s -> to: every step that reads the cell then reads
    // one value. A match reads MERGED (the transitions into a match are 0,
    // so it is the plain sum, which root and start nodes take too), a
    // deletion INTO_DELETE, an insertion INTO_INSERT; a free step, which
    // adds no transition, MERGED.
    static constexpr int MERGED = 0, INTO_INSERT = 1, INTO_DELETE = 2;

    // Per thread, the sums of the cells of the row being done.
    struct RowSums {
        std::vector<SumAccumulator> m_state[3];
        void Reset(std::size_t cells)
        {
            for (auto& sums : m_state) sums.assign(cells, SumAccumulator{});
        }
    };
    static RowSums& Scratch()
    {
        thread_local RowSums sums;
        return sums;
    }

    // Adds to sums[l - row.m_first], for every l of the row, the value
    // table(l) of node src's cell (i2, j2, k2, l - s3) with term(l) added:
    // a whole row of sources at once, since a step takes from the same ends
    // of every cell of a row.
    template <class Table, class Term>
    void AddRow(SumAccumulator* sums, const Row& row, int src, int i2, int j2, int k2, int s3, Table&& table,
                Term&& term) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(src)];
        if (i2 < b.m_lo[0] || i2 > b.m_hi[0] || j2 < b.m_lo[1] || j2 > b.m_hi[1] || k2 < b.m_lo[2] ||
            k2 > b.m_hi[2] || i2 > j2 || j2 > k2)
            return;
        const int first = std::max(row.m_first, std::max(b.m_lo[3], k2) + s3);
        const int last = std::min(row.m_last, b.m_hi[3] + s3);
        if (first > last) return;
        const std::int64_t base = b.RowBase(i2, j2, k2) - s3;
        const std::int32_t* max[3];
        const double* ratio[3];
        for (int t = 0; t < 3; ++t) {
            max[t] = m_inside.MaxData(src, t);
            ratio[t] = m_inside.RatioData(src, t);
            // A node of one state keeps one value for every step.
            if (ratio[t] == nullptr) {
                max[t] = max[0];
                ratio[t] = ratio[0];
            }
        }
        if (ratio[0] == nullptr) return;
        for (int l = first; l <= last; ++l) {
            const int t = table(l);
            const double r = ratio[t][base + l];
            if (r != 0) sums[l - row.m_first].Add(max[t][base + l] + term(l), r, m_weights);
        }
    }
    // The same for the cells below a row after tree u takes its bases.
    template <class Table, class Term>
    void AddBelow(SumAccumulator* sums, const Row& row, int src, const AdjunctTree& u, Table&& table,
                  Term&& term) const
    {
        AddRow(sums, row, src, row.m_i + u.m_span[0], row.m_j - u.m_span[1], row.m_k + u.m_span[2], u.m_span[3],
               table, term);
    }

    void PutRow(int node, int slot, const Row& row, const std::vector<SumAccumulator>& sums)
    {
        for (int l = row.m_first; l <= row.m_last; ++l)
            m_inside.Put(node, slot, row.m_base + l, sums[static_cast<std::size_t>(l - row.m_first)].Value());
    }

    // A stem or single node's cell at index once its insert state is
    // known: from the three states' sums to the values the steps read.
    void Merge3(int node, std::int64_t index, const SumValue& inserted)
    {
        const SumValue state[3] = {m_inside.Get(node, 0, index), inserted, m_inside.Get(node, 2, index)};
        const auto& trans = m_scoring.m_trans;
        auto add = [&](SumAccumulator& sum, int s, std::int64_t term) {
            if (state[s].Set()) sum.Add(state[s].m_max + term, state[s].m_ratio, m_weights);
        };
        if (trans[0][1] == 0 && trans[2][1] == 0 && trans[0][2] == 0 && trans[1][2] == 0) {
            // Only a gap that goes on changes its transition, as every
            // scheme has it: the two others' sum serves twice.
            SumAccumulator gapless, merged, inserting, deleting;
            add(gapless, 0, 0);
            add(gapless, 2, 0);
            inserting = merged = gapless;
            add(merged, 1, 0);
            add(inserting, 1, trans[1][1]);
            deleting = SumAccumulator{};
            add(deleting, 0, 0);
            add(deleting, 1, 0);
            add(deleting, 2, trans[2][2]);
            m_inside.Put(node, MERGED, index, merged.Value());
            m_inside.Put(node, INTO_INSERT, index, inserting.Value());
            m_inside.Put(node, INTO_DELETE, index, deleting.Value());
            return;
        }
        for (int to = 2; to >= 0; --to) {
            SumAccumulator sum;
            for (int s = 0; s < 3; ++s) add(sum, s, trans[s][to]);
            m_inside.Put(node, to, index, sum.Value());
        }
    }

    // Match and delete states of a stem or single node: they read the
    // child. Their sums wait in the node's tables 0 and 2 for the insert
    // state's.
    void MatchDelete(int node, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        RowSums& sums = Scratch();
        sums.Reset(static_cast<std::size_t>(row.m_last - row.m_first + 1));
        SumAccumulator* match = sums.m_state[0].data();
        const FreeEnds& ends = m_walk.m_ends;
        const bool pair = n.m_type == NODE_STEM;
        auto cell = [&](int l) { return Pos_M{row.m_i, row.m_j, row.m_k, l}; };
        auto base = [&](const std::int32_t (&f)[4], int l) {
            return m_seq[static_cast<std::size_t>(BoxWalk::BaseAt(f, cell(l)))];
        };
        auto merged = [](int) { return MERGED; };
        if (pair) {
            const int folded = 4 * t.m_leftBase + t.m_rightBase;
            AddBelow(match, row, n.m_child, t, merged, [&](int l) {
                return std::int64_t{m_scoring.m_pair[m_scoring.PairRow(base(t.m_firstAt, l), base(t.m_secondAt, l))][folded]};
            });
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[t.m_group / 16], tag::PAIR_SECOND_SINGLE[t.m_group / 16]};
            const int foldedBase[2] = {t.m_leftBase, t.m_rightBase};
            for (int side = 0; side < 2; ++side) {
                const AdjunctTree& single = TAG::m_ATs[groups[side]];
                const auto& other = side == 0 ? t.m_secondAt : t.m_firstAt;
                AddBelow(match, row, n.m_child, single, merged, [&](int l) {
                    return FreeEnds::BreakTerm(m_scoring, ends.DeleteAt(other, cell(l))) +
                           m_scoring.m_single[base(single.m_firstAt, l)][foldedBase[side]];
                });
            }
        } else {
            AddBelow(match, row, n.m_child, t, merged, [&](int l) {
                return std::int64_t{m_scoring.m_single[base(t.m_firstAt, l)][t.m_leftBase]};
            });
        }
        auto paid = [&](int l) {
            return (ends.DeleteAt(t.m_firstAt, cell(l)) ? 0 : 1) + (pair && !ends.DeleteAt(t.m_secondAt, cell(l)) ? 1 : 0);
        };
        AddRow(sums.m_state[2].data(), row, n.m_child, row.m_i, row.m_j, row.m_k, 0,
               [&](int l) { return paid(l) > 0 ? INTO_DELETE : MERGED; },
               [&](int l) { return std::int64_t{m_scoring.m_gapOpen} * paid(l); });
        PutRow(node, 0, row, sums.m_state[0]);
        PutRow(node, 2, row, sums.m_state[2]);
    }

    // The insert state: one unfolded base at the end of each insert group,
    // read from the node's own cells one base shorter there; then the
    // row's values. A group at e3 reads the same row one cell back, so the
    // row goes cell by cell.
    void Insert(int node, const int (&groups)[2], const bool (&freeInsert)[2], const Row& row)
    {
        bool withinRow = false;
        for (int g : groups) withinRow = withinRow || (g >= 0 && TAG::m_ATs[g].m_span[3] != 0);
        RowSums& sums = Scratch();
        sums.Reset(static_cast<std::size_t>(row.m_last - row.m_first + 1));
        SumAccumulator* inserted = sums.m_state[1].data();
        auto add = [&](int k, const Row& cells) {
            AddBelow(inserted, cells, node, TAG::m_ATs[groups[k]],
                     [&](int) { return freeInsert[k] ? MERGED : INTO_INSERT; },
                     [&](int) { return freeInsert[k] ? 0 : std::int64_t{m_scoring.m_gapOpen}; });
        };
        if (withinRow) {
            for (int l = row.m_first; l <= row.m_last; ++l) {
                const Row one{row.m_i, row.m_j, row.m_k, l, l, row.m_base};
                for (int k = 0; k < 2; ++k)
                    if (groups[k] >= 0) add(k, one);
                Merge3(node, row.m_base + l, inserted[0].Value());
                inserted += 1;
            }
            return;
        }
        for (int k = 0; k < 2; ++k)
            if (groups[k] >= 0) add(k, row);
        for (int l = row.m_first; l <= row.m_last; ++l) Merge3(node, row.m_base + l, inserted[l - row.m_first].Value());
    }

    // Root and start nodes take the sum of their child's states; a start
    // node also sums its cells (i, j, j, l) over j into its span (i, l).
    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const bool start = n.m_type == NODE_START;
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        thread_local std::vector<SumAccumulator> spans;
        if (start) spans.assign(static_cast<std::size_t>(b.m_hi[3] - b.m_lo[3] + 1), SumAccumulator{});
        m_walk.ForwardRows(node, i, [&](const Row& row) {
            RowSums& sums = Scratch();
            sums.Reset(static_cast<std::size_t>(row.m_last - row.m_first + 1));
            AddRow(sums.m_state[0].data(), row, n.m_child, row.m_i, row.m_j, row.m_k, 0, [](int) { return MERGED; },
                   [&](int) { return std::int64_t{start ? 0 : score::START}; });
            PutRow(node, 0, row, sums.m_state[0]);
            if (!start || row.m_j != row.m_k) return;
            for (int l = row.m_first; l <= row.m_last; ++l) {
                const SumAccumulator& sum = sums.m_state[0][static_cast<std::size_t>(l - row.m_first)];
                spans[static_cast<std::size_t>(l - b.m_lo[3])].Add(sum.m_max, sum.m_ratio, m_weights);
            }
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
            node, [&](const Row& row) { MatchDelete(node, row); },
            [&](const Row& row) { Insert(node, groups, freeInsert, row); },
            [&](const Row& row) {
                // The empty derivation seeds both segments empty, at score 0.
                if (row.m_i == row.m_j && row.m_first == row.m_k)
                    m_inside.Put(node, 0, row.m_base + row.m_k, {0, 1.0});
            },
            [&](int i) { Merge(node, i); },
            [&](const Row& row) {
                BoxWalk::Cells(row, [&](const Pos_M& cell, std::int64_t index) { Branch(node, cell, index); });
            });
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
    std::vector<std::uint64_t> bytes(tree.m_nodes.size());
    for (std::size_t w = 0; w < bytes.size(); ++w) bytes[w] = SumTables::NodeBytes(tree.m_nodes[w].m_type, boxes[w]);
    return inside_outside_peak_bytes(tree, bytes);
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
