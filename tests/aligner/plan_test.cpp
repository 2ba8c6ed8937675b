// The plan of a record: the engine, width and bytes of its steps from the
// lengths, the budget, the band, free ends and the decoding, and the bound
// on every step it may take; no table is filled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aligner/banded/banded.h"
#include "aligner/common/model.h"
#include "aligner/decoding.h"
#include "aligner/exact/fastaligner.h"
#include "aligner/plan.h"
#include "aligner/posterior/weighted.h"
#include "skeletal/skeletal.h"

namespace {

// A pseudoknotted hairpin of 33 bases.
constexpr const char* FOLDED = "AGCGGAUAACCUGAGAAUCCGCAACAAUCAGGA";
constexpr const char* STRUCTURE = ".((((((..[[[[[..)))))).....]]]]].";

const score::Scoring SCORING = score::make_scoring();

// A record of length bases: the folded bases, cut short or followed by a
// repeat of their start.
std::vector<int> record(int length)
{
    const std::string folded = FOLDED;
    std::string bases;
    while (static_cast<int>(bases.size()) < length) bases += folded;
    bases.resize(static_cast<std::size_t>(length));
    const SkeletalTree tree(FOLDED, STRUCTURE);
    return encode_record(tree, bases, SCORING);
}

enum class Count { EXACT, BAND, WEIGHTED_ALL, NONE };

struct Case {
    int m_length;
    std::uint64_t m_budget;  // --max-memory, 0: none given
    int m_band;
    bool m_freeEnds;
    bool m_posteriors;
    PlanStep::Kind m_kind;
    Engine m_engine;
    int m_width;
    Count m_bytes;  // the engine's own count the first step's bytes are
};

TEST(Plan, FirstStepFollowsTheRules)
{
    constexpr int NONE = AlignOptions::BAND_NONE, AUTO = AlignOptions::BAND_AUTO;
    constexpr auto FILL = PlanStep::FILL, OVER = PlanStep::OVER_BUDGET;
    const std::uint64_t M = 1 << 20;
    const Case cases[] = {
        // No band and no budget: the exact packed tables.
        {33, 0, NONE, false, false, FILL, Engine::PACKED, NONE, Count::EXACT},
        {50, 0, NONE, false, true, FILL, Engine::PACKED, NONE, Count::EXACT},
        // A budget below them: unexecutable at once.
        {33, M, NONE, false, false, OVER, Engine::PACKED, NONE, Count::EXACT},
        // Free ends: the weighted tables of every cell.
        {33, 0, NONE, true, false, FILL, Engine::WEIGHTED, NONE, Count::WEIGHTED_ALL},
        // A fixed band: the banded engine within the guide's windows, with
        // free ends as well.
        {33, 0, 3, false, false, FILL, Engine::BANDED, 3, Count::BAND},
        {50, 0, 0, false, true, FILL, Engine::BANDED, 0, Count::BAND},
        {50, 0, 3, true, false, FILL, Engine::BANDED, 3, Count::BAND},
        // An automatic band starts at width 1, under the default budget.
        {50, 0, AUTO, false, false, FILL, Engine::BANDED, 1, Count::BAND},
        {50, 0, AUTO, true, false, FILL, Engine::BANDED, 1, Count::BAND},
        // A width beyond the budget before anything aligned.
        {50, 4000, AUTO, false, false, OVER, Engine::BANDED, 1, Count::BAND},
        {50, 4000, 5, false, false, OVER, Engine::BANDED, 5, Count::BAND},
        // A guide beyond the budget: the first step is the guide's.
        {50, 1000, AUTO, false, false, OVER, Engine::PACKED, NONE, Count::NONE},
    };
    const SkeletalTree tree(FOLDED, STRUCTURE);
    const std::vector<FoldedCell> cells = folded_cells(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.m_length) + ", band " + std::to_string(c.m_band) +
                     ", budget " + std::to_string(c.m_budget) + (c.m_freeEnds ? ", free ends" : ""));
        const std::vector<int> codes = record(c.m_length);
        AlignOptions options;
        options.m_scoring = &SCORING;
        options.m_band = c.m_band;
        options.m_maxMemory = c.m_budget;
        options.m_freeEnds = c.m_freeEnds;
        options.m_posteriors = c.m_posteriors;
        RecordPlan plan(tree, codes, options);
        const PlanStep guide = plan.GuideStep();
        if (guide.m_kind == PlanStep::FILL) plan.MakeGuides();
        const PlanStep step = guide.m_kind == PlanStep::OVER_BUDGET ? guide : plan.First();
        EXPECT_EQ(step.m_kind, c.m_kind);
        EXPECT_EQ(step.m_engine, c.m_engine);
        EXPECT_EQ(step.m_width, c.m_width);
        const int L = c.m_length;
        std::uint64_t bytes = 0;
        switch (c.m_bytes) {
        case Count::EXACT: bytes = FastAligner::Bytes(tree, L, 1); break;
        case Count::BAND: bytes = BandedAligner::Bytes(tree, cells, *step.m_windows); break;
        case Count::WEIGHTED_ALL: bytes = WeightedPass::Bytes(tree, cells, all_cells(cells.back()[3], L)); break;
        case Count::NONE: bytes = (cells.back()[3] + 1) * static_cast<std::uint64_t>(L + 1); break;
        }
        EXPECT_EQ(step.m_bytes, bytes);
        EXPECT_EQ(plan.Budget(), c.m_budget != 0 ? c.m_budget
                                                  : (c.m_band == NONE ? 0 : AlignOptions::DEFAULT_MAX_MEMORY));
        if (step.m_kind != PlanStep::FILL) continue;
        // The bound holds the first step, and the posteriors' tables, which
        // read every cell where the exact engine ran.
        EXPECT_GE(plan.PeakBound(), step.m_peak);
        if (c.m_posteriors && c.m_band == NONE) {
            EXPECT_GE(plan.PeakBound(), decoding_need(tree, cells, all_cells(cells.back()[3], L), options));
        }
    }
}

// Every step an automatic band may take, whatever the attempts give, is
// within the bound: widening while each attempt touches an edge and its
// score rises reaches the widest width.
TEST(Plan, AutomaticBandStaysWithinItsBound)
{
    const SkeletalTree tree(FOLDED, STRUCTURE);
    for (const bool freeEnds : {false, true}) {
        for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{40} << 20, std::uint64_t{4} << 20}) {
            SCOPED_TRACE(std::string(freeEnds ? "free ends" : "no free ends") + ", budget " +
                         std::to_string(budget));
            const std::vector<int> codes = record(50);
            AlignOptions options;
            options.m_scoring = &SCORING;
            options.m_band = AlignOptions::BAND_AUTO;
            options.m_maxMemory = budget;
            options.m_freeEnds = freeEnds;
            RecordPlan plan(tree, codes, options);
            plan.MakeGuides();
            const std::uint64_t bound = plan.PeakBound();
            std::vector<int> widths;
            int score = 0;
            for (PlanStep step = plan.First(); step.m_kind == PlanStep::FILL;) {
                EXPECT_LE(step.m_peak, bound) << "width " << step.m_width;
                EXPECT_TRUE(plan.WithinBudget(step.m_bytes));
                if (!step.m_windows || step.m_coverDerivation) break;  // exact: the last step
                widths.push_back(step.m_width);
                step = plan.After({true, ++score, true, nullptr});
            }
            ASSERT_FALSE(widths.empty());
            // The widths of rule 5, in order.
            const std::vector<int> first = {1, 3, 5, 7, 10, 14, 20};
            for (std::size_t n = 0; n < widths.size() && n < first.size(); ++n) EXPECT_EQ(widths[n], first[n]);
        }
    }
}

// Where the exact engine is in reach, a band whose tables would reach its
// own runs it instead, so its tables bound the band; an attempt that is
// clear of the edges and held its score twice ends the widening.
TEST(Plan, ExactEngineBoundsAnAutomaticBandInReach)
{
    const SkeletalTree tree(FOLDED, STRUCTURE);
    const std::vector<int> codes = record(50);
    AlignOptions options;
    options.m_scoring = &SCORING;
    options.m_band = AlignOptions::BAND_AUTO;
    RecordPlan plan(tree, codes, options);
    plan.MakeGuides();
    EXPECT_EQ(plan.PeakBound(), FastAligner::Bytes(tree, 50, 1));
    PlanStep step = plan.First();
    ASSERT_EQ(step.m_width, 1);
    step = plan.After({true, 7, false, nullptr});
    ASSERT_EQ(step.m_width, 3);
    step = plan.After({true, 7, false, nullptr});
    ASSERT_EQ(step.m_width, 5);
    step = plan.After({true, 7, false, nullptr});
    EXPECT_EQ(step.m_kind, PlanStep::DONE);
}

TEST(Plan, BudgetRule)
{
    EXPECT_EQ(budget_of(0, false), 0u);
    EXPECT_EQ(budget_of(0, true), AlignOptions::DEFAULT_MAX_MEMORY);
    EXPECT_EQ(budget_of(1000, false), 1000u);
    EXPECT_EQ(budget_of(1000, true), 1000u);
}

}  // namespace
