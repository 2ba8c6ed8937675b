// The score a scheme gives a derivation, step by step.
#pragma once

#include "aligned/alignedtree.h"
#include "aligner/common/eval.h"
#include "aligner/common/profile.h"

// The score a scheme gives a derivation without free ends or ambiguity
// codes (the trees carry bases, not the letters scored): the sum of its
// steps' terms, each with the transition from the state of the step below it,
// read from profile by folded position; null: the folded bases' own terms.
int derivation_score(const AlignedTree& aligned, const score::Scoring& scoring,
                     const score::Profile* profile = nullptr);
