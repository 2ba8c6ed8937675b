// The plan of one record: which engine fills which tables, within which
// windows, in how many bytes and with how many threads, and which step
// follows an attempt. It is computed from the record, the options and the
// memory budget alone, never from what the machine has, and fills no table:
// the planner (planner.h) runs it, and the peak figure, --plan and the
// messages read it. Its rules are in plan.cpp's opening comment.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/guide.h"
#include "aligner/request.h"
#include "skeletal/skeletal.h"

// The budget of one record's tables and scratch: the one given (0: none
// given), else AlignOptions::DEFAULT_MAX_MEMORY where a band or given
// windows restrict the cells, else none (0). The one place of that rule.
std::uint64_t budget_of(std::uint64_t given, bool banded);
std::uint64_t budget_of(const AlignOptions& options);

// The engines that fill a record's tables.
enum class Engine {
    PACKED,    // the exact tables over all cells (fastaligner.h)
    BANDED,    // within windows (banded.h)
    WEIGHTED,  // free ends over all cells (weighted.h)
    LITERAL    // the literal tables, the yardstick (reference.h)
};
const char* engine_name(Engine engine);

// One step of a plan.
struct PlanStep {
    enum Kind {
        FILL,         // fill the tables of m_engine
        DONE,         // keep the last alignment (none: the band held none)
        OVER_BUDGET   // the record is unexecutable: m_bytes are beyond the budget
    };
    Kind m_kind = DONE;
    Engine m_engine = Engine::PACKED;
    // The band's width; AlignOptions::BAND_NONE over all cells.
    int m_width = AlignOptions::BAND_NONE;
    // The windows filled within; none over all cells. An exact step in
    // place of a band keeps the band's windows here, which the decodings
    // keep to once widened to hold the exact derivation (m_coverDerivation).
    std::optional<BandWindows> m_windows;
    bool m_coverDerivation = false;
    // What the tables and scratch take with one thread, and with m_threads.
    std::uint64_t m_bytes = 0;
    std::uint64_t m_peak = 0;
    // The threads the budget leaves room for, of those the options ask for;
    // the machine may leave fewer.
    int m_threads = 1;
};

// What an attempt within windows gave, as the next step depends on it.
struct AttemptOutcome {
    bool m_aligned = false;
    int m_score = INT_MIN;
    bool m_touchesEdge = true;
    // The alignment kept so far, from this attempt or an earlier one.
    const AlignedTree* m_kept = nullptr;
};

// The decodings' step (decoding.h): the windows they read, or none where
// their tables fit the budget in no windows (the posteriors are then left
// out), and the bytes they take (or would).
struct DecodingStep {
    std::optional<BandWindows> m_windows;
    std::uint64_t m_bytes = 0;
};

// The windows of width around an alignment's derivation.
BandWindows windows_around(const AlignedTree& aligned, int width, int length);

// Windows that hold every cell of L unfolded bases, for n folded ones.
BandWindows all_cells(int folded, int length);

class RecordPlan {
public:
    // The plan of a record of these base codes (after the refusals of
    // model.h).
    RecordPlan(const SkeletalTree& tree, const std::vector<int>& codes, const AlignOptions& options);

    // Where a band's windows come from a guide, its step, which comes
    // before every other: the bytes of its traceback (one a pair of
    // positions). DONE where there is none.
    PlanStep GuideStep() const;
    // Computes the guides, once their step is taken.
    void MakeGuides();

    std::uint64_t Budget() const { return m_budget; }
    bool WithinBudget(std::uint64_t bytes) const { return m_budget == 0 || bytes <= m_budget; }
    // An automatic band, whose next width depends on the attempt before.
    bool Automatic() const { return m_automatic; }
    // The band's width of the last step.
    int Width() const { return m_width; }
    const std::vector<FoldedCell>& Cells() const { return m_cells; }
    // Windows that hold every cell of the record.
    BandWindows AllCells() const { return all_cells(m_cells.back()[3], m_L); }

    // The first step, then the one after a FILL within windows.
    PlanStep First();
    PlanStep After(const AttemptOutcome& outcome);

    // The decodings' step after the best alignment, found in windows (none:
    // all cells).
    DecodingStep Decoding(std::optional<BandWindows> windows, const AlignedTree& aligned) const;
    bool Decodes() const;

    // The most bytes any step of the record may take with options.m_threads,
    // the decodings included: its figure where the steps are known before
    // any attempt, a bound where they depend on the attempts (an automatic
    // band: the exact engine's tables where a band reaching them runs exact
    // instead, else the widest width within the budget).
    std::uint64_t PeakBound() const;

    // The bytes the tables of windows take in the engine that fills them,
    // the banded one, with free ends or without.
    std::uint64_t WindowBytes(const BandWindows& windows) const;

private:
    PlanStep Exact() const;
    PlanStep Within(BandWindows windows, int width) const;
    PlanStep AtWidth();
    std::uint64_t DecodingBytes(const BandWindows& windows) const;
    std::uint64_t DecodingBound() const;

    const SkeletalTree& m_tree;
    const std::vector<int>& m_codes;
    const AlignOptions& m_options;
    const int m_L;
    const std::uint64_t m_budget;  // 0: none
    const bool m_automatic;
    std::vector<FoldedCell> m_cells;
    // The ends of each node's box kept at one value (end_pins): under free
    // ends; none otherwise.
    std::vector<std::uint8_t> m_pins;
    // The exact engine's tables with one thread.
    std::uint64_t m_exactBytes = 0;
    bool m_exactInReach = false;
    // The guides a band's windows come from; m_long is empty where not
    // taken in.
    GuideSpans m_spans;
    GuideSpans m_long;
    bool m_grows = false;
    std::uint64_t m_guideBytes = 0;

    // An automatic band on its way.
    int m_width = 0;
    int m_previous = INT_MIN;
    int m_stable = 0;
    bool m_anyAligned = false;
    bool m_touched = false;
    const AlignedTree* m_kept = nullptr;
    BandWindows m_last;
    BandWindows m_current;
};
