// --plan: what a run would do with each record, without aligning it.
#pragma once

#include <cstdint>
#include <istream>

#include "aligner/common/eval.h"
#include "driver/feed.h"
#include "driver/options.h"
#include "skeletal/skeletal.h"

// One line a record on standard output: its number, name and length, the
// folded sequence's length, the engine of its plan's first step, the band,
// and the memory the run would take at most, as the memory: line writes it
// (or why the record would be unexecutable or refused). Aligns nothing.
// False, with unreadable, when a read failed; next is the number of the
// next record, which it advances.
bool write_plan(const Settings& settings, const score::Scoring& scoring, const SkeletalTree& tree,
                std::size_t foldedLength, std::istream& in, std::int64_t& next, ReadFailure& unreadable);
