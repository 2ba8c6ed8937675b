// The outside pass over the filled inside tables, and the posteriors it
// gives: each cell's outside value is the weighted sum over every way of
// completing a derivation from it to the root, and each step's posterior is
// outside of its target times its weight times inside of its source, over
// the whole sum.
#pragma once

#include <cstdint>
#include <vector>

#include "aligner/common/boxwalk.h"
#include "aligner/common/eval.h"
#include "aligner/posterior/posterior.h"
#include "aligner/posterior/sumtables.h"

// Runs the outside pass, root first, over grammar's boxes with the scoring
// and weights the inside pass had; inside holds the filled inside tables
// and partition the sum over the root's cells, which must be set. Releases inside's tables on the way. Throws std::bad_alloc
// when a node's outside tables cannot be had, std::range_error when a
// posterior is no finite number.
Posteriors outside_pass(const BoxWalk& grammar, const score::Scoring& scoring, const ExpTable& weights,
                        SumTables& inside, const SumValue& partition);

// Bytes the inside tables and the outside pass hold at once at their peak,
// for the bytes of each node's tables (SumTables::NodeBytes).
std::uint64_t inside_outside_peak_bytes(const SkeletalTree& tree, const std::vector<std::uint64_t>& nodeBytes);
