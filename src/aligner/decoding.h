// The decodings beyond the best score, over the windows the planner chose:
// the posteriors of every derivation there (inside and outside), the
// confidence of each unfolded base's fate in the alignment, and the
// alignment of maximum expected accuracy.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "aligner/guide.h"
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

// In the windows the best alignment was found in (none: all cells) or,
// where decode's tables would exceed budget (0: none), in the widest
// windows around that alignment within it, at the widths firstWidth,
// nextWidth(firstWidth), and so on: decode. Where not even the first width
// fits the budget, decodes nothing: result keeps its best-scoring
// alignment, without posteriors, and says so (m_posteriorsLeftOut). Throws
// Unexecutable when the machine cannot give what the windows take;
// otherwise as decode.
void decode_within(const SkeletalTree& tree, const std::vector<int>& codes, std::optional<BandWindows> windows,
                   const AlignOptions& options, std::uint64_t budget, int firstWidth, int (*nextWidth)(int),
                   AlignResult& result);

// Windows that hold every cell of L unfolded bases, for n folded ones.
BandWindows all_cells(int folded, int length);

// Bytes decode holds at its peak over windows, counted without making
// their boxes: the inside and outside tables, then those of the accuracy
// decoding, and the boxes' row index.
std::uint64_t decoding_need(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                            const BandWindows& windows, const AlignOptions& options);
