// Scores of the folded side by position, in the scheme's internal units:
// what a family gives in place of one sequence's bases. Without one every
// engine scores from the scheme's tables and the folded bases, which is the
// profile plain_profile gives.
#pragma once

#include <array>
#include <vector>

#include "aligner/common/eval.h"
#include "skeletal/skeletal.h"

namespace score {

struct Profile {
    // Folded positions 1..n; index 0 is unused in every per-position table.
    int m_length = 0;
    // [p][letter]: an unfolded letter matched to folded position p (also
    // where p's partner is deleted, with m_pairBreak added).
    std::vector<std::array<int, MAX_LETTERS>> m_single;
    // [p][Scoring::PairRow(first, second)] at the opening position p of each
    // folded pair: the unfolded pair matched to it. Unused elsewhere.
    std::vector<std::array<int, MAX_LETTERS * MAX_LETTERS>> m_pair;
    // [p]: the gap-open term of deleting folded base p, in place of
    // Scoring::m_gapOpen.
    std::vector<int> m_delete;
    // [p] for p = 0..n: the gap-open term of an unfolded base inserted
    // between folded positions p and p + 1, in place of Scoring::m_gapOpen.
    std::vector<int> m_insert;
};

// The profile of the folded bases of tree under scoring: every engine's
// plain run, term for term.
Profile plain_profile(const SkeletalTree& tree, const Scoring& scoring);

}  // namespace score
