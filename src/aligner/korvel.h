// The pair aligner's face: aligns one unfolded RNA sequence to the skeletal
// tree of the folded sequence and traces the best derivation back into an
// aligned tree. What the driver, the tests, the fuzz targets and the
// benchmarks include of the aligner; nothing of the aligner includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aligner/common/alignerror.h"
#include "aligner/common/cell.h"
#include "aligner/common/eval.h"
#include "aligner/common/workers.h"  // SpareThreads, which the options name
#include "aligner/request.h"
#include "skeletal/skeletal.h"

class KORVEL {
public:
    // Real scores every cell of an alignment is guaranteed to fit in; a
    // record whose bound leaves it is refused rather than truncated.
    static constexpr int MIN_SCORE = dpcell::MIN_SCORE;
    static constexpr int MAX_SCORE = dpcell::MAX_SCORE;

    using Error = AlignError;

    // Aligns seq to tree as options ask (planner.h). Throws KORVEL::Error
    // for an irregular sequence, scores beyond MIN_SCORE..MAX_SCORE or a
    // fixed band that holds no alignment, std::bad_alloc when the tables
    // cannot be had, Cancelled once options.m_cancel is set, Unexpected
    // (base/error.h) for any other failure inside; it never ends the process.
    static AlignResult Align(const SkeletalTree& tree, const std::string& seq,
                             const AlignOptions& options);

    // Bytes an alignment of seq with options holds at its peak at most, the
    // stacks and scratch rows of its threads included: what records aligned
    // side by side must find room for. 0 for a sequence refused at once.
    static std::uint64_t PeakMemory(const SkeletalTree& tree, const std::string& seq,
                                    const AlignOptions& options);

    // What the plan of seq with options says before any table is filled
    // (plan.h); throws KORVEL::Error for a sequence refused at once.
    static PlanFigures Plan(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options);

    // The budget of one record's tables: given (0: none given), else the
    // default one where a band restricts the cells, else none (0).
    static std::uint64_t Budget(std::uint64_t given, bool banded);

    // Tables of the model per node: root and start nodes merge their
    // child's states into one, start nodes with the two-index table.
    static int ModelTables(int nodeType);

    // Bytes of the table model for a tree and a sequence of L bases.
    static std::int64_t ModelMemory(const SkeletalTree& tree, int L);

    // Throws KORVEL::Error when some cell's real score could leave
    // MIN_SCORE..MAX_SCORE for this tree, length and scoring.
    static void CheckScoreRange(const SkeletalTree& tree, int L, const score::Scoring& scoring);

    // The base codes of seq, after both refusals of Align (irregular
    // sequence, score range).
    static std::vector<int> Encode(const SkeletalTree& tree, const std::string& seq,
                                   const score::Scoring& scoring);
};
