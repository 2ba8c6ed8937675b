// The pair aligner's face: the planner behind Align, the model's helpers.
#include "aligner/korvel.h"

#include "aligner/common/cancel.h"
#include "aligner/common/model.h"
#include "aligner/plan.h"
#include "aligner/planner.h"

AlignResult KORVEL::Align(const SkeletalTree& tree, const std::string& seq,
                          const AlignOptions& options)
{
    // The scope is a named local so that it lives until plan_and_align has returned or thrown. An
    // unnamed temporary would be destroyed at the end of this statement, before any of the
    // alignment ran.
    const CancelScope cancel(options.m_cancel);
    return plan_and_align(tree, seq, options);
}

std::uint64_t KORVEL::PeakMemory(const SkeletalTree& tree, const std::string& seq,
                                 const AlignOptions& options)
{
    // Unlike Align, this opens no CancelScope, so the call does not itself put options.m_cancel
    // into effect.
    return planned_peak_memory(tree, seq, options);
}

PlanFigures KORVEL::Plan(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options)
{
    // No CancelScope is opened here either; the options serve only as input to the figures.
    return plan_figures(tree, seq, options);
}

std::uint64_t KORVEL::Budget(std::uint64_t given, bool banded)
{
    return budget_of(given, banded);
}

int KORVEL::ModelTables(int nodeType)
{
    return model_tables(nodeType);
}

std::int64_t KORVEL::ModelMemory(const SkeletalTree& tree, int L)
{
    return model_memory(tree, L);
}

void KORVEL::CheckScoreRange(const SkeletalTree& tree, int L, const score::Scoring& scoring)
{
    check_score_range(tree, L, scoring);
}

std::vector<int> KORVEL::Encode(const SkeletalTree& tree, const std::string& seq,
                                const score::Scoring& scoring)
{
    return encode_record(tree, seq, scoring);
}
