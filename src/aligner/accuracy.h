// The alignment of maximum expected accuracy: among the derivations whose
// cells lie in the nodes' boxes, the one with the largest sum of the
// posteriors of its matches plus gamma times those of its gaps (unfolded
// bases inserted where it inserts them, folded bases deleted), found by the
// recurrences of the score tables with each step weighted by its
// posteriors instead of its score, and traced back by the shared
// traceback. And the score a scheme gives any derivation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/boxwalk.h"
#include "aligner/eval.h"
#include "aligner/posterior.h"

// The weight of a gap's posterior against a match's, chosen by measurement
// (bench/README.md).
constexpr double DEFAULT_GAP_WEIGHT = 0.5;

// Each fate's weight (its posterior, times the gap weight for a gap) counts
// in whole units of 1 / ACCURACY_UNITS, rounded, so that ties and the
// traceback's sums are exact; the traced tree's m_score is their sum.
constexpr double ACCURACY_UNITS = 100000;

// The derivation of maximum expected accuracy in walk's boxes, for the
// posteriors of the same boxes; gapWeight >= 0. Throws AlignError when the
// boxes hold no derivation, std::bad_alloc when its tables cannot be had.
std::unique_ptr<AlignedTree> accuracy_alignment(const BoxWalk& walk, const Posteriors& posteriors,
                                                double gapWeight);

// Bytes of its tables.
std::uint64_t accuracy_bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes);

// The score the scheme gives a derivation: the sum of its steps' terms,
// each with the transition from the state of the step below it.
int derivation_score(const AlignedTree& aligned, const score::Scoring& scoring);
