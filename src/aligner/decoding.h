// The decodings beyond the best score, over the windows the planner chose:
// the posteriors of every derivation there (inside and outside), the
// confidence of each unfolded base's fate in the alignment, and the
// alignment of maximum expected accuracy.
#pragma once

#include <cstdint>
#include <vector>

#include "aligner/common/guide.h"
#include "aligner/request.h"
#include "skeletal/skeletal.h"

// Over windows of the record's base codes (they must hold result's
// alignment): replaces result's alignment by the one of maximum expected
// accuracy when options ask, with the scheme's score of it, and fills
// result.m_posteriors when asked. Throws std::bad_alloc when the tables
// cannot be had, AlignError when the windows hold no derivation or a
// posterior leaves the range of doubles.
void decode(const SkeletalTree& tree, const std::vector<int>& codes, const BandWindows& windows,
            const AlignOptions& options, AlignResult& result);

// Bytes decode holds at its peak over windows, counted without making
// their boxes: the inside and outside tables, then those of the accuracy
// decoding, and the boxes' row index.
std::uint64_t decoding_need(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                            const BandWindows& windows, const AlignOptions& options);
