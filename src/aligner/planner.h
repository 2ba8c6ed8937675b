// The planner: the one place that chooses how a record is aligned, which
// engine fills its tables and within which windows. The rules are in
// planner.cpp's opening comment.
#pragma once

#include <cstdint>
#include <string>

#include "aligner/request.h"
#include "skeletal/skeletal.h"

// Aligns seq to tree as options ask. Throws AlignError for an irregular
// sequence, scores beyond dpcell::MIN_SCORE..dpcell::MAX_SCORE, or a fixed
// band (or given windows) that holds no alignment; std::bad_alloc when the
// tables cannot be had; Cancelled once this thread's flag is set
// (cancel.h); Unexpected for any other failure inside.
AlignResult plan_and_align(const SkeletalTree& tree, const std::string& seq,
                           const AlignOptions& options);

// What the plan of seq with options says before any table is filled.
// Throws AlignError for a sequence refused at once (model.h).
PlanFigures plan_figures(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options);

// Bytes an alignment of seq with options holds at its peak at most, the
// stacks and scratch rows of its threads included (PlanFigures::m_peak); 0
// for a sequence refused at once.
std::uint64_t planned_peak_memory(const SkeletalTree& tree, const std::string& seq,
                                  const AlignOptions& options);
