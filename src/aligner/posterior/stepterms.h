// The terms of a stem or single node's match steps along a row of its cells
// (i, j, k, l), l varying, for the passes that take a row at a time: what is
// the same for the whole row, and what varies with l where a base of the
// step's tree is at e3 (the unfolded base l - 1) or a free end's boundary
// is.
#pragma once

#include <cstdint>
#include <vector>

#include "aligner/common/boxwalk.h"
#include "aligner/common/eval.h"
#include "tag/tag.h"

class StepTerms {
public:
    // The term of the cell (i, j, k, l) of a row: m_byL[l] + m_shift, m_byL
    // null where nothing varies.
    struct Row {
        const std::int32_t* m_byL;
        std::int64_t m_shift;
    };

    // For node of walk, its terms those of walk.m_terms (nothing for a node
    // of another type).
    StepTerms(const BoxWalk& walk, const score::Scoring& scoring, int node);

    // At a cell of the row: the match of the pair tree of a stem, and the
    // match of one base of a stem's pair (side 0: the first, with the pair's
    // other base deleted, 1: the second) or of a single node's base (side
    // 0). Only where the step's tree takes bases of the sequence at the
    // cell; elsewhere any term.
    Row Pair(const tag::Pos_M& cell) const;
    Row Side(int side, const tag::Pos_M& cell) const;

private:
    int Letter(const std::int32_t (&f)[4], const tag::Pos_M& cell) const;

    const BoxWalk& m_walk;
    const score::Scoring& m_scoring;
    const tag::AdjunctTree* m_tree = nullptr;
    bool m_stem = false;
    const tag::AdjunctTree* m_single[2] = {nullptr, nullptr};
    const int* m_folded[2] = {nullptr, nullptr};  // the single terms of each base's folded position
    const int* m_foldedPair = nullptr;  // a stem's pair terms, by Scoring::PairRow
    bool m_pairMoves = false;
    std::vector<std::int32_t> m_pair;  // [letter at the fixed base * (L + 1) + l]
    bool m_baseMoves[2] = {false, false}, m_breakMoves[2] = {false, false};
    std::vector<std::int32_t> m_side[2];  // [l]
};
