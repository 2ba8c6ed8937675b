// The inside pass: each node's cells, leaves first, as the sum over its
// candidates of the score tables' recurrences.
#include "aligner/posterior/inside.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "aligner/common/boxwalk.h"
#include "aligner/common/cancel.h"
#include "aligner/common/workers.h"
#include "aligner/posterior/outside.h"
#include "aligner/posterior/stepterms.h"
#include "aligner/posterior/sumrows.h"
#include "aligner/posterior/sumtables.h"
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
    const score::Terms m_positions;  // the steps' terms by folded position
    ExpTable m_weights;
    Workers m_workers;
    BoxWalk m_walk;
    SumTables m_inside;
    bool m_filled = false;
    SumValue m_partition;  // over the root's cells (0, x, x, L)

    Impl(const EngineJob& job, double lambda, double ratioLimit)
        : m_tree(job.m_tree), m_seq(job.m_seq), m_boxes(*job.m_boxes), m_scoring(job.m_scoring),
          m_positions(job.m_tree, job.m_scoring, job.m_profile), m_weights(lambda, ratioLimit),
          m_workers(job.m_threads, job.m_spare),
          m_walk{m_tree, m_seq, *job.m_cells, m_boxes, m_workers, job.m_ends, &m_positions}, m_inside(m_tree, m_boxes)
    {
        const SkeletalTree& tree = m_tree;
        const score::Scoring& scoring = m_scoring;
        const std::vector<BandBox>& boxes = m_boxes;
        // A match and a step that adds no transition read the same sum of a
        // cell's states (see MERGED): the transitions into a match are 0 in
        // every scheme.
        for (int s = 0; s < 3; ++s)
            if (scoring.m_trans[s][0] != 0) throw std::invalid_argument("a transition into a match is not 0");
        // The sums keep no state apart from the others, which a local end's
        // flank would read.
        if (job.m_ends.m_priced)
            throw std::invalid_argument("local ends have no posteriors");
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

    // Per thread, the values of the row being done, runs of its cells for
    // the kernels, and the terms of one step.
    enum { MATCH_RUN, INSERT_RUN, DELETE_RUN, MERGED_RUN, INSERTING_RUN, DELETING_RUN, RUNS };
    struct RowScratch {
        std::vector<std::int32_t> m_max[RUNS];
        std::vector<double> m_ratio[RUNS];
        std::vector<std::int32_t> m_terms;
        SumSpan Run(int t) { return {m_max[t].data(), m_ratio[t].data()}; }
        // Runs of n cells of no derivation.
        void Reset(std::size_t n, std::initializer_list<int> runs)
        {
            if (m_terms.size() < n) {
                for (int t = 0; t < RUNS; ++t) {
                    m_max[t].resize(n);
                    m_ratio[t].resize(n);
                }
                m_terms.resize(n);
            }
            for (int t : runs) {
                std::fill_n(m_max[t].data(), n, SUM_NONE);
                std::fill_n(m_ratio[t].data(), n, 0.0);
            }
        }
    };
    static RowScratch& Scratch()
    {
        thread_local RowScratch scratch;
        return scratch;
    }
    static std::size_t Cells(const Row& row) { return static_cast<std::size_t>(row.m_last - row.m_first + 1); }
    static SumSpan At(SumSpan run, std::int64_t x) { return {run.m_max + x, run.m_ratio + x}; }

    // Adds to acc (the cells of row from m_first on), for every l from lo
    // to hi of the row, node src's cell (i2, j2, k2, l - s3) in table slot
    // (the one table of a node of one state) plus the term byL[l] + shift
    // (byL null: shift alone): a whole row of sources at once, since a step
    // takes from the same ends of every cell of a row.
    void AddRow(SumSpan acc, const Row& row, int lo, int hi, int src, int i2, int j2, int k2, int s3, int slot,
                const std::int32_t* byL, std::int64_t shift) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(src)];
        if (i2 < b.m_lo[0] || i2 > b.m_hi[0] || j2 < b.m_lo[1] || j2 > b.m_hi[1] || k2 < b.m_lo[2] ||
            k2 > b.m_hi[2] || i2 > j2 || j2 > k2)
            return;
        const int first = std::max(lo, std::max(b.m_lo[3], k2) + s3);
        const int last = std::min(hi, b.m_hi[3] + s3);
        if (first > last) return;
        const std::int64_t base = b.RowBase(i2, j2, k2) - s3 + first;
        const std::int32_t* max = m_inside.MaxData(src, slot);
        const double* ratio = m_inside.RatioData(src, slot);
        // A node of one state keeps one value for every step.
        if (ratio == nullptr) {
            max = m_inside.MaxData(src, 0);
            ratio = m_inside.RatioData(src, 0);
        }
        if (ratio == nullptr) return;
        sum_add(At(acc, first - row.m_first), max + base, ratio + base, byL ? byL + first : nullptr,
                static_cast<std::int32_t>(shift), last - first + 1, m_weights);
    }
    // The same for the cells below a row after tree u takes its bases.
    void AddBelow(SumSpan acc, const Row& row, int lo, int hi, int src, const AdjunctTree& u, int slot,
                  const std::int32_t* byL, std::int64_t shift) const
    {
        AddRow(acc, row, lo, hi, src, row.m_i + u.m_span[0], row.m_j - u.m_span[1], row.m_k + u.m_span[2],
               u.m_span[3], slot, byL, shift);
    }

    // The terms of the match steps of the node being filled.
    std::unique_ptr<StepTerms> m_terms;

    // Stores a row's values into the node's table slot.
    void PutRow(int node, int slot, const Row& row, SumSpan values)
    {
        SumTables::View v = m_inside.ViewOf(node);
        const std::int64_t at = row.m_base + row.m_first;
        sum_store({v.m_max[slot] + at, v.m_ratio[slot] + at}, values.m_max, values.m_ratio,
                  row.m_last - row.m_first + 1, m_weights);
    }

    // Only a gap that goes on changes its transition, as every scheme has
    // it: the sums of the other states then serve twice (see Merge3).
    bool Diagonal() const
    {
        const auto& trans = m_scoring.m_trans;
        return trans[0][1] == 0 && trans[2][1] == 0 && trans[0][2] == 0 && trans[1][2] == 0;
    }

    // A stem or single node's cell once its insert state is known: from the
    // three states' sums (match and delete in the node's tables 0 and 2,
    // insert given) to the value a step that makes state `to` reads.
    SumValue Merge3(int to, const SumValue& matched, const SumValue& inserted, const SumValue& deleted) const
    {
        const SumValue state[3] = {matched, inserted, deleted};
        const auto& trans = m_scoring.m_trans;
        SumAccumulator sum;
        auto add = [&](int s, std::int64_t term) {
            if (state[s].Set()) sum.Add(state[s].m_max + term, state[s].m_ratio, m_weights);
        };
        if (Diagonal()) {
            // The match and delete states' sum first, as MergeRow has it.
            add(0, 0);
            if (to != INTO_DELETE) {
                add(2, 0);
                add(1, to == INTO_INSERT ? trans[1][1] : 0);
            } else {
                add(1, 0);
                add(2, trans[2][2]);
            }
            return sum.Value();
        }
        for (int s = 0; s < 3; ++s) add(s, trans[s][to]);
        return sum.Value();
    }

    // Merge3 for every cell of a row, the insert states in inserted.
    void MergeRow(int node, const Row& row, SumSpan inserted)
    {
        const std::int64_t n = row.m_last - row.m_first + 1;
        const SumTables::View v = m_inside.ViewOf(node);
        const std::int64_t at = row.m_base + row.m_first;
        const SumSpan slot[3] = {{v.m_max[0] + at, v.m_ratio[0] + at}, {v.m_max[1] + at, v.m_ratio[1] + at},
                                 {v.m_max[2] + at, v.m_ratio[2] + at}};
        const auto& trans = m_scoring.m_trans;
        if (Diagonal()) {
            sum_merge({slot[0], inserted, slot[2], slot[MERGED], slot[INTO_INSERT], slot[INTO_DELETE], trans[1][1],
                       trans[2][2]},
                      n, m_weights);
            return;
        }
        RowScratch& scratch = Scratch();
        const std::int32_t* stateMax[3] = {slot[0].m_max, inserted.m_max, slot[2].m_max};
        const double* stateRatio[3] = {slot[0].m_ratio, inserted.m_ratio, slot[2].m_ratio};
        const int runs[3] = {MERGED_RUN, INSERTING_RUN, DELETING_RUN};  // by the state a step makes
        scratch.Reset(Cells(row), {MERGED_RUN, INSERTING_RUN, DELETING_RUN});
        for (int to = 0; to < 3; ++to)
            for (int s = 0; s < 3; ++s)
                sum_add(scratch.Run(runs[to]), stateMax[s], stateRatio[s], nullptr, trans[s][to], n, m_weights);
        for (int to = 0; to < 3; ++to) PutRow(node, to, row, scratch.Run(runs[to]));
    }

    // Match and delete states of a stem or single node: they read the
    // child. Their sums wait in the node's tables 0 and 2 for the insert
    // state's.
    void MatchDelete(int node, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        RowScratch& scratch = Scratch();
        scratch.Reset(Cells(row), {MATCH_RUN, DELETE_RUN});
        const SumSpan match = scratch.Run(MATCH_RUN);
        const FreeEnds& ends = m_walk.m_ends;
        const StepTerms& terms = *m_terms;
        const bool pair = n.m_type == NODE_STEM;
        const int lo = row.m_first, hi = row.m_last;
        const Pos_M cell{row.m_i, row.m_j, row.m_k, lo};
        auto add = [&](const AdjunctTree& u, const StepTerms::Row& term) {
            AddBelow(match, row, lo, hi, n.m_child, u, MERGED, term.m_byL, term.m_shift);
        };
        if (pair) {
            add(t, terms.Pair(cell));
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[t.m_group / 16], tag::PAIR_SECOND_SINGLE[t.m_group / 16]};
            for (int side = 0; side < 2; ++side) add(TAG::m_ATs[groups[side]], terms.Side(side, cell));
        } else {
            add(t, terms.Side(0, cell));
        }
        // The deletion: the gap-open of each folded base that is not free,
        // and the transition with them; runs of l that pay alike.
        const score::NodeTerms& place = m_positions.Node(node);
        const int open[2] = {m_positions.Delete(place.m_first), m_positions.Delete(place.m_second)};
        ends.DeleteRuns(t, pair, open, row.m_i, row.m_j, row.m_k, lo, hi, [&](int from, int to, int bases, std::int64_t opens) {
            AddRow(scratch.Run(DELETE_RUN), row, from, to, n.m_child, row.m_i, row.m_j, row.m_k, 0,
                   bases > 0 ? INTO_DELETE : MERGED, nullptr, opens);
        });
        PutRow(node, 0, row, match);
        PutRow(node, 2, row, scratch.Run(DELETE_RUN));
    }

    // The insert state: one unfolded base at the end of each insert group,
    // read from the node's own cells one base shorter there; then the
    // row's values. A group at e3 reads the same row one cell back, so the
    // row goes cell by cell from that group on.
    void Insert(int node, const int (&groups)[2], const bool (&freeInsert)[2], const Row& row)
    {
        int within = -1;
        for (int k = 0; k < 2; ++k)
            if (groups[k] >= 0 && TAG::m_ATs[groups[k]].m_span[3] != 0) within = k;
        RowScratch& scratch = Scratch();
        const std::size_t n = Cells(row);
        scratch.Reset(n, {INSERT_RUN});
        const SumSpan inserted = scratch.Run(INSERT_RUN);
        auto add = [&](int k, int lo, int hi) {
            AddBelow(inserted, row, lo, hi, node, TAG::m_ATs[groups[k]], freeInsert[k] ? MERGED : INTO_INSERT, nullptr,
                     freeInsert[k] ? 0 : std::int64_t{m_positions.Insert(node, groups[k])});
        };
        for (int k = 0; k < (within < 0 ? 2 : within); ++k)
            if (groups[k] >= 0) add(k, row.m_first, row.m_last);
        if (within >= 0) {
            // Cell by cell: the value the group reads of cell l - 1 (the
            // merge of its states) before cell l.
            const SumTables::View v = m_inside.ViewOf(node);
            const int reads = freeInsert[within] ? MERGED : INTO_INSERT;
            const std::int64_t term = freeInsert[within] ? 0 : std::int64_t{m_positions.Insert(node, groups[within])};
            SumValue last;
            for (int l = row.m_first; l <= row.m_last; ++l) {
                const std::size_t x = static_cast<std::size_t>(l - row.m_first);
                const auto index = static_cast<std::size_t>(row.m_base + l);
                SumAccumulator sum{inserted.m_ratio[x] != 0 ? inserted.m_max[x] : 0, inserted.m_ratio[x]};
                if (last.Set()) sum.Add(last.m_max + term, last.m_ratio, m_weights);
                // Settled: the cell reads the one before it, all the row along.
                const SumValue value = sum.Settled(m_weights);
                inserted.m_max[x] = value.Set() ? value.m_max : SUM_NONE;
                inserted.m_ratio[x] = value.m_ratio;
                for (int k = within + 1; k < 2; ++k)
                    if (groups[k] >= 0) add(k, l, l);
                last = Merge3(reads, {v.m_max[0][index], v.m_ratio[0][index]}, {inserted.m_max[x], inserted.m_ratio[x]},
                              {v.m_max[2][index], v.m_ratio[2][index]});
            }
        }
        MergeRow(node, row, inserted);
    }

    // Root and start nodes take the sum of their child's states; a start
    // node also sums its cells (i, j, j, l) over j into its span (i, l).
    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const bool start = n.m_type == NODE_START;
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const auto width = static_cast<std::size_t>(std::max(0, b.m_hi[3] - b.m_lo[3] + 1));
        thread_local std::vector<std::int32_t> spanMax;
        thread_local std::vector<double> spanRatio;
        if (start) {
            spanMax.assign(width, SUM_NONE);
            spanRatio.assign(width, 0.0);
        }
        m_walk.ForwardRows(node, i, [&](const Row& row) {
            RowScratch& scratch = Scratch();
            scratch.Reset(Cells(row), {MATCH_RUN});
            const SumSpan sums = scratch.Run(MATCH_RUN);
            AddRow(sums, row, row.m_first, row.m_last, n.m_child, row.m_i, row.m_j, row.m_k, 0, MERGED, nullptr,
                   start ? 0 : score::START);
            if (start && row.m_j == row.m_k)
                sum_add({spanMax.data() + (row.m_first - b.m_lo[3]), spanRatio.data() + (row.m_first - b.m_lo[3])},
                        sums.m_max, sums.m_ratio, nullptr, 0, static_cast<std::int64_t>(Cells(row)), m_weights);
            PutRow(node, 0, row, sums);
        });
        if (start)
            sum_store(m_inside.SpanRow(node, i), spanMax.data(), spanRatio.data(), static_cast<std::int64_t>(width),
                      m_weights);
    }

    // A row of branch cells: over every split m, the continuing part's cell
    // times the closed part's span, the splits of every cell in increasing
    // order. Each split is taken for all cells of the row that have it at
    // once: one of its two factors is the same for all of them, the other a
    // run of contiguous values.
    void BranchRow(int node, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int group = n.m_AT->m_group;
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        RowScratch& scratch = Scratch();
        scratch.Reset(Cells(row), {MATCH_RUN});
        const SumSpan acc = scratch.Run(MATCH_RUN);
        const int i = row.m_i, j = row.m_j, k = row.m_k;
        const BandBox& cb = m_boxes[static_cast<std::size_t>(n.m_child)];
        const BandBox& sb = m_boxes[static_cast<std::size_t>(n.m_child2)];
        const std::int32_t* partMax = m_inside.MaxData(n.m_child, 0);
        const double* partRatio = m_inside.RatioData(n.m_child, 0);
        // The continuing part's row (i2, j2, k2) from l = lo on, times closed.
        auto byPart = [&](int i2, int j2, int k2, int lo, const SumValue& closed) {
            if (!closed.Set() || partRatio == nullptr || i2 < cb.m_lo[0] || i2 > cb.m_hi[0] || j2 < cb.m_lo[1] ||
                j2 > cb.m_hi[1] || k2 < cb.m_lo[2] || k2 > cb.m_hi[2] || i2 > j2 || j2 > k2)
                return;
            const int first = std::max({lo, row.m_first, cb.m_lo[3], k2}), last = std::min(row.m_last, cb.m_hi[3]);
            if (first > last) return;
            const std::int64_t base = cb.RowBase(i2, j2, k2) + first;
            sum_add_scaled(At(acc, first - row.m_first), partMax + base, partRatio + base, closed.m_ratio,
                           static_cast<std::int32_t>(closed.m_max + join), last - first + 1, m_weights);
        };
        switch (group) {
        case tag::BRANCH_E0:  // continuing (m, j, k, l), closed [i, m)
            for (int m = i; m <= j; ++m) byPart(m, j, k, row.m_first, m_inside.Span(n.m_child2, i, m));
            break;
        case tag::BRANCH_E1:  // continuing (i, m, k, l), closed [m, j)
            for (int m = i; m <= j; ++m) byPart(i, m, k, row.m_first, m_inside.Span(n.m_child2, m, j));
            break;
        case tag::BRANCH_E2:  // continuing (i, j, m, l), closed [k, m), m <= l
            for (int m = k; m <= row.m_last; ++m) byPart(i, j, m, m, m_inside.Span(n.m_child2, k, m));
            break;
        case tag::BRANCH_E3: {  // continuing (i, j, k, m), closed [m, l), m <= l
            const SumSpan spans0 = m_inside.SpanRow(n.m_child2, sb.m_lo[0]);
            const std::int64_t width = sb.m_hi[3] - sb.m_lo[3] + 1;
            for (int m = k; m <= row.m_last; ++m) {
                const SumValue part = m_inside.At(n.m_child, 0, i, j, k, m);
                if (!part.Set() || m < sb.m_lo[0] || m > sb.m_hi[0]) continue;
                const int first = std::max({m, row.m_first, sb.m_lo[3]}), last = std::min(row.m_last, sb.m_hi[3]);
                if (first > last) continue;
                const std::int64_t at = (m - sb.m_lo[0]) * width + (first - sb.m_lo[3]);
                sum_add_scaled(At(acc, first - row.m_first), spans0.m_max + at, spans0.m_ratio + at, part.m_ratio,
                               static_cast<std::int32_t>(part.m_max + join), last - first + 1, m_weights);
            }
            break;
        }
        default:
            break;
        }
        PutRow(node, 0, row, acc);
    }

    void FillNode(int node)
    {
        m_terms = std::make_unique<StepTerms>(m_walk, m_scoring, node);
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
            [&](const Row& row) { BranchRow(node, row); });
    }

    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode)
    {
        for (int w = 0; w < static_cast<int>(m_tree.m_nodes.size()); ++w) {
            throw_if_cancelled();
            beforeNode(w);
            FillNode(w);
            afterNode(w);
        }
        const int root = static_cast<int>(m_tree.m_nodes.size()) - 1;
        SumAccumulator sum;
        for (int x = 0; x <= L(); ++x) {
            const SumValue v = m_inside.At(root, 0, 0, x, x, L());
            sum.Add(v.m_max, v.m_ratio, m_weights);
        }
        m_partition = sum.Settled(m_weights);
        m_filled = true;
    }
};

InsideOutside::InsideOutside(const EngineJob& job, double lambda, double ratioLimit)
    : m_impl(std::make_unique<Impl>(job, lambda, ratioLimit))
{
}

InsideOutside::~InsideOutside() = default;

std::uint64_t InsideOutside::Bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes)
{
    std::vector<std::uint64_t> bytes(tree.m_nodes.size());
    for (std::size_t w = 0; w < bytes.size(); ++w) bytes[w] = SumTables::NodeBytes(tree.m_nodes[w].m_type, boxes[w]);
    return inside_outside_peak_bytes(tree, bytes);
}

void InsideOutside::Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode)
{
    m_impl->Fill(beforeNode, afterNode);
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
