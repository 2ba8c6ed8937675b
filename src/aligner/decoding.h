// The decodings beyond the best score, over the windows the planner chose:
// the posteriors of every derivation there (inside and outside), the
// confidence of each unfolded base's fate in the alignment, and the
// alignment of maximum expected accuracy.
#pragma once

#include <cstdint>
#include <vector>

#include "aligner/guide.h"
#include "aligner/request.h"
#include "skeletal/skeletal.h"

// Over windows (all cells when null) of the record's base codes: replaces
// result's alignment by the one of maximum expected accuracy when options
// ask, rescored by the scheme, and fills result.m_posteriors when asked.
// Throws std::bad_alloc when the tables cannot be had, AlignError when the
// windows hold no derivation.
void decode(const SkeletalTree& tree, const std::vector<int>& codes, const BandWindows* windows,
            const AlignOptions& options, AlignResult& result);

// Bytes decode holds at its peak over the boxes of windows.
std::uint64_t decoding_peak_bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes,
                                  const AlignOptions& options);
