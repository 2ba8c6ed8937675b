// The scores of a family (seq/family.h) under a scheme, as a profile.
#pragma once

#include "aligner/common/eval.h"
#include "aligner/common/profile.h"
#include "seq/family.h"

namespace score {

// A family of one member gives that member's plain_profile exactly.
Profile family_profile(const Family& family, const Scoring& scoring);

}  // namespace score
