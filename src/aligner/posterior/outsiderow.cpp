// One row of a node's cells in the outside pass.
#include "aligner/posterior/outsiderow.h"

#include <algorithm>

#include "aligner/posterior/sumrows.h"

namespace {

// Per thread, the sums of the row being done by the state their steps
// make, and the posteriors of its readers.
struct RowScratch {
    std::vector<std::int32_t> m_max[4];
    std::vector<double> m_ratio[4];
    std::vector<double> m_steps;

    void Reset(std::size_t n, std::size_t readers)
    {
        for (int t = 0; t < 4; ++t) {
            if (m_max[t].size() < n) {
                m_max[t].resize(n);
                m_ratio[t].resize(n);
            }
            std::fill_n(m_max[t].data(), n, SUM_NONE);
            std::fill_n(m_ratio[t].data(), n, 0.0);
        }
        if (m_steps.size() < n * readers) m_steps.resize(n * readers);
    }
    SumSpan Made(int to, std::int64_t x) { return {m_max[to].data() + x, m_ratio[to].data() + x}; }
};

RowScratch& scratch()
{
    thread_local RowScratch rows;
    return rows;
}

std::int64_t term_at(const ReaderRow& r, int l)
{
    return (r.m_byL != nullptr ? r.m_byL[r.m_termBase + l] : 0) + r.m_shift;
}

// Cell x of the row from its sums, where a transition may be any: each
// state the sum over the states its readers make, with their transitions.
void any_transitions(const OutsideContext& context, const SumOutsideRow& sums, std::int64_t x)
{
    const auto& trans = context.m_scoring.m_trans;
    const bool reached = sums.m_inside[x] != 0;
    for (int s = 0; s < sums.m_slots; ++s) {
        SumAccumulator sum;
        for (int to = 0; to < 4; ++to)
            sum.Add(std::int64_t{sums.m_made[to].m_max[x]} + (to < 3 ? trans[s][to] : 0), sums.m_made[to].m_ratio[x],
                    context.m_weights);
        if (sums.m_adding) sum.Add(sums.m_out[s].m_max[x], sums.m_out[s].m_ratio[x], context.m_weights);
        sums.m_out[s].m_max[x] = reached && sum.m_ratio != 0 ? sum.m_max : SUM_NONE;
        sums.m_out[s].m_ratio[x] = reached ? sum.m_ratio : 0;
        context.m_weights.Settle(sums.m_out[s].m_max[x], sums.m_out[s].m_ratio[x]);
    }
}

}  // namespace

void outside_row(const OutsideContext& context, const BoxWalk::Row& row, const std::vector<ReaderRow>& readers,
                 int own, bool adding, FateRow& fates)
{
    const std::int64_t n = row.m_last - row.m_first + 1;
    const int count = static_cast<int>(readers.size());
    RowScratch& rows = scratch();
    rows.Reset(static_cast<std::size_t>(n), readers.size());
    const ExpTable& weights = context.m_weights;
    const std::int64_t at = row.m_base + row.m_first;

    // The readers a row takes at once: all, or those before the one that
    // reads the row itself.
    for (int r = 0; r < (own >= 0 ? own : count); ++r) {
        const ReaderRow& reader = readers[static_cast<std::size_t>(r)];
        if (reader.Empty()) continue;
        sum_add(rows.Made(reader.m_to, reader.m_lo - row.m_first), reader.m_max + (reader.m_base + reader.m_lo),
                reader.m_ratio + (reader.m_base + reader.m_lo),
                reader.m_byL != nullptr ? reader.m_byL + (reader.m_termBase + reader.m_lo) : nullptr,
                static_cast<std::int32_t>(reader.m_shift), reader.m_hi - reader.m_lo + 1, weights);
    }
    const auto& trans = context.m_scoring.m_trans;
    SumOutsideRow sums;
    for (int t = 0; t < 4; ++t) sums.m_made[t] = rows.Made(t, 0);
    sums.m_inside = context.m_inside.m_ratio[0] + at;
    sums.m_slots = context.m_outside.m_slots;
    sums.m_adding = adding;
    for (int s = 0; s < sums.m_slots; ++s) sums.m_out[s] = {context.m_outside.m_max[s] + at, context.m_outside.m_ratio[s] + at};
    sums.m_insertGoesOn = trans[1][1];
    sums.m_deleteGoesOn = trans[2][2];
    if (own < 0) {
        if (context.m_diagonal) {
            sum_outside(sums, n, weights);
        } else {
            for (std::int64_t x = 0; x < n; ++x) any_transitions(context, sums, x);
        }
    } else {
        // Cell after cell: the reader of the row itself takes the cell one
        // on, done just before.
        for (int l = row.m_last; l >= row.m_first; --l) {
            const std::int64_t x = l - row.m_first;
            for (int r = own; r < count; ++r) {
                const ReaderRow& reader = readers[static_cast<std::size_t>(r)];
                if (reader.Empty() || l < reader.m_lo || l > reader.m_hi) continue;
                SumAccumulator sum{rows.m_max[reader.m_to][static_cast<std::size_t>(x)], rows.m_ratio[reader.m_to][static_cast<std::size_t>(x)]};
                sum.Add(std::int64_t{reader.m_max[reader.m_base + l]} + term_at(reader, l), reader.m_ratio[reader.m_base + l],
                        weights);
                rows.m_max[reader.m_to][static_cast<std::size_t>(x)] = sum.m_max;
                rows.m_ratio[reader.m_to][static_cast<std::size_t>(x)] = sum.m_ratio;
            }
            if (context.m_diagonal) sum_outside_cell(sums, x, weights);
            else any_transitions(context, sums, x);
        }
    }

    // The posteriors: outside of the made cell, the step's weight, inside
    // of the state it reads, over the sum, for every cell of the row (0
    // beyond the reader's cells, which adds nothing where it goes); then
    // into the fates in the order of the cells and, within a cell, of its
    // readers. Each fate a step adds to is the place of cell 0 and its step
    // in l.
    struct Target {
        double* m_at;
        int m_slope;
        const double* m_steps;
    };
    thread_local std::vector<Target> targets;
    targets.clear();
    const SumTables::View& inside = context.m_inside;
    for (int r = 0; r < count; ++r) {
        const ReaderRow& reader = readers[static_cast<std::size_t>(r)];
        if (reader.Empty() || !reader.Fates()) continue;
        double* steps = rows.m_steps.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n);
        const std::int64_t offset = reader.m_lo - row.m_first, cells = reader.m_hi - reader.m_lo + 1;
        std::fill_n(steps, offset, 0.0);
        std::fill(steps + offset + cells, steps + n, 0.0);
        const int slot = reader.m_to < 3 && reader.m_to < inside.m_slots ? reader.m_to : 0;
        sum_steps(steps + offset, reader.m_max + (reader.m_base + reader.m_lo), reader.m_ratio + (reader.m_base + reader.m_lo),
                  reader.m_byL != nullptr ? reader.m_byL + (reader.m_termBase + reader.m_lo) : nullptr,
                  static_cast<std::int32_t>(reader.m_shift), inside.m_max[slot] + at + offset,
                  inside.m_ratio[slot] + at + offset, context.m_best, context.m_inverse, cells, weights);
        for (int e = 0; e < 2; ++e) {
            if (reader.m_list[e] >= 0) targets.push_back({&fates.At(reader.m_list[e], reader.m_at[e]), reader.m_slope[e], steps});
            if (reader.m_deleted[e]) targets.push_back({&fates.Deleted(e), 0, steps});
        }
    }
    for (int l = row.m_last; l >= row.m_first; --l) {
        const std::int64_t x = l - row.m_first;
        for (const Target& t : targets) t.m_at[std::int64_t{t.m_slope} * l] += t.m_steps[x];
    }
}
