// What one alignment is asked (AlignOptions) and what it gives
// (AlignResult): plain values that the face, the planner and the driver
// pass along; no engine reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/alignerror.h"
#include "aligner/common/eval.h"

class SpareThreads;
struct BandWindows;
namespace score {
struct Profile;
}

// How to align: everything an alignment reads besides the tree and the
// sequence.
struct AlignOptions {
    const score::Scoring* m_scoring = nullptr;  // required; outlives the call
    // The folded side's terms by position, in place of the scheme's tables
    // read by the folded bases: one term per folded position of the tree
    // (profile.h). Null: the folded bases' own, plain_profile. Outlives
    // the call.
    const score::Profile* m_profile = nullptr;
    int m_threads = 1;                          // threads inside the alignment, at least 1
    bool m_verbose = false;                     // status messages and meter on standard error

    // The band: BAND_NONE for the exact tables, a width >= 0, or BAND_AUTO
    // to widen a narrow band while the best derivation asks for more.
    static constexpr int BAND_NONE = -1;
    static constexpr int BAND_AUTO = -2;
    int m_band = BAND_NONE;
    // Windows to align within, as a fixed band of their width aligns within
    // the guide's, in place of m_band; outlives the call.
    const BandWindows* m_windows = nullptr;

    // Which engines fill the tables: the fast ones, or the literal tables
    // they are checked against (with the cells outside a band unreachable).
    enum class Engines { FAST, LITERAL };
    Engines m_engines = Engines::FAST;

    // What the alignment is: the derivation of the best score, or the one
    // of maximum expected accuracy under the posteriors of every derivation
    // in the same windows.
    enum class Decoding { SCORE, MEA };
    Decoding m_decoding = Decoding::SCORE;
    // Whether AlignResult::m_posteriors is wanted.
    bool m_posteriors = false;
    // Free ends (ends.h): flanks and a fragment's missing ends cost nothing.
    bool m_freeEnds = false;
    // With m_freeEnds, only the flanks: the folded bases beyond the
    // unfolded ones pay as without free ends.
    bool m_flanksOnly = false;
    // With m_freeEnds, local ends: a flank's first base pays an insert's
    // opening, the rest of it nothing (ends.h).
    bool m_pricedFlanks = false;
    // Idle threads of the caller that the fills may borrow beside m_threads,
    // job by job; the result never depends on them. Outlives the call.
    SpareThreads* m_spare = nullptr;

    // The most bytes one record's tables and scratch may take, 0 for none
    // given. The planner chooses from it, never from what the machine has;
    // under a band DEFAULT_MAX_MEMORY applies when none is given.
    std::uint64_t m_maxMemory = 0;
    static constexpr std::uint64_t DEFAULT_MAX_MEMORY = std::uint64_t{3} << 29;  // 1.5G

    // Set by another thread to stop the alignment: it throws Cancelled
    // before its next node (cancel.h). Null: never; outlives the call.
    const std::atomic<bool>* m_cancel = nullptr;
};

// What one alignment gives.
struct AlignResult {
    std::unique_ptr<AlignedTree> m_aligned;
    std::int64_t m_memory = 0;  // bytes of the table model, the figure the output prints
    // The width a banded alignment used; BAND_NONE when it ran exact.
    int m_band = AlignOptions::BAND_NONE;
    // When asked: per unfolded base, in order, the posterior of the fate the
    // alignment gives it (matched to its folded base, or inserted where it
    // stands).
    std::vector<double> m_posteriors;
    // Where the posteriors' tables fit the budget in no windows: what they
    // would need. The record then has no posteriors, and where the decoding
    // of maximum expected accuracy was asked, the best-scoring alignment
    // stands in its place (m_bestInstead).
    std::optional<Unexecutable> m_posteriorsLeftOut;
    bool m_bestInstead = false;
};

// What a record's plan says before any table is filled: the engine of its
// first step, the band asked for, the most bytes any step of the run may
// take (its stacks and scratch included; for --band auto a bound, as the
// widths it reaches depend on the alignments), the budget, and where the
// first step is beyond the budget, what it would need.
struct PlanFigures {
    std::string m_engine;
    int m_band = AlignOptions::BAND_NONE;
    std::uint64_t m_peak = 0;
    std::uint64_t m_budget = 0;     // 0: none
    std::uint64_t m_overBudget = 0;  // 0: within the budget
};
