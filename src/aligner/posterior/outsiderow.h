// One row of a node's cells in the outside pass: the steps that read them
// (the parent's, and the node's own inserts), each as a run of the values
// it comes from over the row, their sums into each state of the cells, and
// the posteriors of the steps added to the fates of the bases they take.
#pragma once

#include <cstdint>
#include <vector>

#include "aligner/common/boxwalk.h"
#include "aligner/common/eval.h"
#include "aligner/posterior/sumtables.h"

// The fates one row i of a node's cells adds to: the bases its parent's
// match steps take (at the parent's first and second folded base), the
// bases its own insert steps take (at each insert group), and the parent's
// folded bases deleted. Each list has MARGIN entries more at both ends,
// where the posteriors a row's cells beyond a step's reach (all 0) go.
struct FateRow {
    static constexpr int LISTS = 4;  // first, second, insert group 0, insert group 1
    static constexpr int MARGIN = 2;
    double* m_base;
    int m_length;
    double& At(int list, int p)
    {
        return m_base[MARGIN + static_cast<std::size_t>(list) * (m_length + 2 * MARGIN) + static_cast<std::size_t>(p)];
    }
    double& Deleted(int side) { return m_base[static_cast<std::size_t>(LISTS) * (m_length + 2 * MARGIN) + side]; }
    static std::size_t Size(int length) { return static_cast<std::size_t>(LISTS) * (length + 2 * MARGIN) + 2; }
};

// A step that reads the cells (i, j, k, l) of a row for l from m_lo to
// m_hi: the outside value of the cell it makes is at m_base + l of the
// table m_max, m_ratio; its term is m_byL[m_termBase + l] + m_shift (m_byL
// null: the shift alone); it makes state m_to of the cell (3: it adds no
// transition) and reads the inside value of the same state (0 for 3). It
// takes the unfolded base m_at[e] + m_slope[e] * l into fate list
// m_list[e] (-1: none), and with m_deleted[e] deletes the parent's folded
// base e.
struct ReaderRow {
    const std::int32_t* m_max = nullptr;
    const double* m_ratio = nullptr;
    std::int64_t m_base = 0;
    int m_lo = 1, m_hi = 0;
    const std::int32_t* m_byL = nullptr;
    std::int64_t m_termBase = 0;
    std::int64_t m_shift = 0;
    int m_to = 3;
    int m_list[2] = {-1, -1};
    int m_at[2] = {0, 0};
    int m_slope[2] = {0, 0};
    bool m_deleted[2] = {false, false};

    bool Empty() const { return m_max == nullptr || m_lo > m_hi; }
    bool Fates() const { return m_list[0] >= 0 || m_list[1] >= 0 || m_deleted[0] || m_deleted[1]; }
};

// What a row's pass reads and writes, the same for every row of a node.
struct OutsideContext {
    const BoxWalk& m_walk;
    const score::Scoring& m_scoring;
    const ExpTable& m_weights;
    const SumTables::View m_inside;  // of the node
    SumTables::View m_outside;       // of the node
    std::int32_t m_best;             // the score the sum of all derivations is kept at
    double m_inverse;                // 1 over the ratio of the sum of all derivations
    bool m_diagonal;                 // only the gap diagonals of the transitions are not 0
};

// The outside values of row's cells from its readers, in the order given
// (a cell takes them in that order); own, when not negative, is the index
// of a reader of the row itself one cell on (an insert at e3), which makes
// the row go cell by cell from l = m_last down. With adding the cells add
// to what they hold. Then every reader's posterior into fates, cell after
// cell from l = m_last down, each cell's readers in order.
void outside_row(const OutsideContext& context, const BoxWalk::Row& row, const std::vector<ReaderRow>& readers,
                 int own, bool adding, FateRow& fates);
