// The row kernels of the inside and outside passes: sums of values kept as
// a best score and a ratio to it (sumtables.h) over runs of contiguous
// cells, four cells at a time where the processor has the vector unit for
// it. Every cell gets what SumAccumulator::Add gives it, bit for bit, so a
// pass gives the same values on every machine and with any kernel. The
// kernels that write a node's values (sum_store, sum_merge, sum_outside)
// settle them (ExpTable::Settle); the sums they add up from such values stay
// within the range of doubles.
#pragma once

#include <cstdint>

#include "aligner/posterior/sumtables.h"

// For x < n: acc[x] adds the candidate (srcMax[x] + terms[x] + shift,
// srcRatio[x]) (terms null: shift alone), as SumAccumulator::Add would. A
// source of no derivation adds nothing; an acc cell of none that takes none
// may be left with another m, still far below every score (sum_settle puts
// SUM_NONE back).
void sum_add(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio, const std::int32_t* terms,
             std::int32_t shift, std::int64_t n, const ExpTable& weights);

// The same with the candidates (srcMax[x] + shift, scale * srcRatio[x]):
// one factor of a product the same for every cell.
void sum_add_scaled(SumSpan acc, const std::int32_t* srcMax, const double* srcRatio, double scale,
                    std::int32_t shift, std::int64_t n, const ExpTable& weights);

// For x < n: to[x] = (max[x], ratio[x]) settled, the m of a value of no
// derivation SUM_NONE.
void sum_store(SumSpan to, const std::int32_t* max, const double* ratio, std::int64_t n, const ExpTable& weights);

// A stem, single or end node's cells once their three states are known:
// the sums a step reads that makes each state of them, where only a gap
// that goes on changes its transition (as in every scheme; insertGoesOn and
// deleteGoesOn are those transitions). merged = (matched + deleted) +
// inserted, inserting = (matched + deleted) + inserted * exp(lambda *
// insertGoesOn), deleting = (matched + inserted) + deleted * exp(lambda *
// deleteGoesOn), each sum added up in that order. An output may be the
// same memory as an input of its cell.
struct SumMergeRow {
    SumSpan m_matched, m_inserted, m_deleted;
    SumSpan m_merged, m_inserting, m_deleting;
    std::int32_t m_insertGoesOn = 0, m_deleteGoesOn = 0;
};
void sum_merge(const SumMergeRow& row, std::int64_t n, const ExpTable& weights);

// The outside values of a row of a node's cells from what its readers
// make of them, summed by the state each makes (m_made: match, insert,
// delete, none), where only a gap that goes on changes its transition:
// with plain = made[0] + made[3], a node of one state takes plain +
// made[1] + made[2]; else match = (plain + made[2]) + made[1], insert =
// (plain + made[2]) + made[1] * exp(lambda * insertGoesOn), delete =
// (plain + made[1]) + made[2] * exp(lambda * deleteGoesOn), each in that
// order, and then the value each held (m_adding). A cell of no inside value
// (m_inside[x] == 0, the ratios of its sum) gets none. An output may be the
// same memory as the value it held.
struct SumOutsideRow {
    SumSpan m_made[4];
    const double* m_inside;
    int m_slots = 3;
    bool m_adding = false;
    SumSpan m_out[3];
    std::int32_t m_insertGoesOn = 0, m_deleteGoesOn = 0;
};
void sum_outside(const SumOutsideRow& row, std::int64_t n, const ExpTable& weights);
// The same for one cell x of the row.
void sum_outside_cell(const SumOutsideRow& row, std::int64_t x, const ExpTable& weights);

// For x < n: the posterior of a step, outside value (outMax[x], outRatio[x])
// with term terms[x] + shift, reading the inside value (inMax[x],
// inRatio[x]), against the sum over all derivations (best, inverse of its
// ratio): weight * outRatio * inRatio * inverse, the weight exp(-lambda *
// (best - outMax - term - inMax)); 0 where either value is of none.
void sum_steps(double* steps, const std::int32_t* outMax, const double* outRatio, const std::int32_t* terms,
               std::int32_t shift, const std::int32_t* inMax, const double* inRatio, std::int32_t best,
               double inverse, std::int64_t n, const ExpTable& weights);
