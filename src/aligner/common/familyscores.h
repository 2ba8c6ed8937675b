// The scores of a family (seq/family.h) under a scheme, as a profile.
#pragma once

#include "aligner/common/eval.h"
#include "aligner/common/profile.h"
#include "seq/family.h"

namespace score {

// A family of one member gives that member's plain_profile exactly.
Profile family_profile(const Family& family, const Scoring& scoring);

// The profile one unfolded sequence is aligned to: the family's with each
// member's weight times exp(CLOSENESS_SHARPNESS * (k - k_max)), k being
// its closeness to the sequence (seq/family.h) and k_max the closest
// member's, so that where the sequence is close to some members they set
// the scores. One member keeps weight 1: the plain profile again.
Profile record_profile(const Family& family, const Scoring& scoring, const std::string& sequence);

}  // namespace score
