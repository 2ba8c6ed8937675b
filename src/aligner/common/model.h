// What every engine shares around its fill: the tables of the model per
// node and the memory figure the output prints, the refusals of a record
// (an irregular sequence, scores its cells could not hold) with its base
// codes, and the status messages of -v.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aligner/common/eval.h"
#include "aligner/common/profile.h"
#include "skeletal/skeletal.h"

// Tables of the model per node: root and start nodes merge their child's
// states into one, start nodes with the two-index table. Inline: the
// banded rows ask it per cell.
inline int model_tables(int nodeType)
{
    return nodeType == NODE_ROOT || nodeType == NODE_START ? 1 : 3;
}

// Bytes of the table model for a tree and a sequence of L bases.
std::int64_t model_memory(const SkeletalTree& tree, int L);

// Throws AlignError when some cell's real score could leave
// dpcell::MIN_SCORE..dpcell::MAX_SCORE for this tree, length, scoring and
// profile (null: plain_profile).
void check_score_range(const SkeletalTree& tree, int L, const score::Scoring& scoring,
                       const score::Profile* profile = nullptr);

// The base codes of seq, after both refusals (AlignError): an irregular
// sequence, then the score range.
std::vector<int> encode_record(const SkeletalTree& tree, const std::string& seq,
                               const score::Scoring& scoring, const score::Profile* profile = nullptr);

// Writes a status message to standard error when verbose.
void say(bool verbose, const char* text);
