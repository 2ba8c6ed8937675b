// The plan of one record. It chooses from the record, the options and the
// memory budget alone, never from what the machine has, so that a command
// gives the same alignment, band and score line on every machine and under
// any load. Its rules, in the order they apply:
//
// 1. Every record first meets the refusals all engines share (model.h): an
//    irregular sequence, then scores its cells could not hold.
// 2. The budget is --max-memory when given; under a band (or given windows)
//    without it, AlignOptions::DEFAULT_MAX_MEMORY; otherwise there is none.
//    It bounds what one record's tables and scratch take with one thread:
//    a step beyond it is never taken, and a record whose first step is
//    beyond it is unexecutable at once.
// 3. Without a band the exact tables are filled, over all cells, by the
//    exact packed-row engine (FastAligner), or by the literal tables
//    (ReferenceAligner) when the options name the literal engines.
// 4. A fixed band of width w aligns within the windows of the guide
//    (guide.h: a sequence alignment of the folded bases with the record),
//    widened by w on both sides, by the banded engine (BandedAligner) or the
//    literal tables with every cell outside the windows unreachable. A band
//    that holds no alignment fails the record. Given windows are aligned
//    within as a fixed band of their width.
// 5. --band auto tries the widths 1, 3, 5, 7, 10, 14, 20, ... (each about
//    40 % wider than the last) and keeps the last alignment. It widens while
//    the derivation lies on a window edge that restricts it (one that is not
//    an end of the sequence) or its score rose at one of the last two
//    widenings; where the exact engine is out of reach, at the last one.
//    It stops before a width whose tables would exceed the budget.
// 6. The exact engine is in reach when its tables with one thread take at
//    most two thirds of the budget. There an automatic band's windows also take in
//    those of a second guide that gathers the gaps into long runs (unless
//    the two guides part so far that windows holding both at width 1 have
//    more cells than the guide's own at width 5), each width's windows take
//    in the last width's, and where the last derivation touched an edge,
//    the new width's windows around it.
// 7. An automatic band whose windows restrict nothing, or whose tables
//    would be at least the exact engine's, runs the exact engine instead,
//    where it is in reach or no width has aligned yet.
// 8. Only then the machine: a step whose memory it cannot give makes the
//    record unexecutable (Unexecutable, a std::bad_alloc), never another
//    step. Threads never change a result: the threads whose stacks and
//    scratch rows do not fit beside the tables, in the budget or on the
//    machine, are left out, not the record.
// The literal engines, the yardstick, make the same choices from the same
// figures (those of the fast engines); their own whole tables are bounded
// by the machine alone.
// 9. Free ends (ends.h) within windows are aligned by the banded engine as
//    the global run is. Over all cells, where the exact engine would run
//    (the packed engine does not know them), the weighted engine
//    (weighted.h) aligns them: its tables count against the budget, and are
//    the figure printed, in place of the packed ones, and an automatic band
//    never runs exact for want of a smaller table.
// 10. The posteriors and the decoding of maximum expected accuracy
//    (decoding.h) read every derivation in the windows the best one was
//    found in, all cells where the exact engine ran; where their tables
//    would exceed the budget, in the widest windows around the best
//    derivation (at the widths of rule 5) within it; where not even the
//    first width is within it, not at all: the best derivation stands,
//    without posteriors, and the result says why.
//
#include "aligner/plan.h"

#include <algorithm>
#include <utility>

#include "aligner/banded/banded.h"
#include "aligner/common/boxwalk.h"
#include "aligner/common/model.h"
#include "aligner/common/profile.h"
#include "aligner/common/workers.h"
#include "aligner/decoding.h"
#include "aligner/exact/fastaligner.h"
#include "aligner/posterior/weighted.h"

namespace {

// The first width an automatic band tries, and the one after width: past
// the first few, each step is about 40 % wider and costs about four times
// the one before, so the last dominates.
constexpr int AUTO_FIRST_WIDTH = 1;
// Widening goes on until the derivation is clear of the restricting edges
// and the score held over this many widenings (one where the exact engine
// is out of reach): a derivation far from the guide can lie clear of the
// edges of a narrow band and still gain a lot from a wider one.
constexpr int AUTO_STABLE_STEPS = 2;
// The exact engine runs instead of a wider band when its tables take at
// most two thirds of the budget: their time grows with their size, and a
// long record would spend it all there.
constexpr std::uint64_t EXACT_PARTS = 2, EXACT_OF = 3;
constexpr int next_width(int width)
{
    return width + std::max(2, (2 * width + 2) / 5);
}

// The windows of an automatic band of width: the guide's, widened to take
// in those of the guide that prefers long gaps (none when its spans are
// empty), which follows a loop that is longer or shorter in one sequence
// than in the other.
BandWindows auto_windows(const GuideSpans& spans, const GuideSpans& longSpans, int width, int length)
{
    BandWindows windows(spans, width, length);
    if (!longSpans.m_first.empty()) windows.Cover(BandWindows(longSpans, width, length));
    return windows;
}

// The long-gap guide's spans for an automatic band, or none where the two
// guides part so far (long records of low identity) that at the first width
// windows holding both have more cells than the guide's own band two widths
// on: there they cost more than the widenings they could spare.
GuideSpans long_gap_spans(const score::Profile& profile, const std::vector<int>& codes,
                          const score::Scoring& scoring, bool freeEnds, bool pricedEnds, const GuideSpans& spans,
                          const std::vector<FoldedCell>& cells)
{
    GuideScoring longGaps = GuideScoring::LongGaps(scoring, profile);
    longGaps.m_freeEnds = freeEnds;
    longGaps.m_pricedEnds = pricedEnds;
    GuideSpans longSpans = guide_alignment(codes, longGaps);
    const int L = static_cast<int>(codes.size());
    const BandWindows wider(spans, next_width(next_width(AUTO_FIRST_WIDTH)), L);
    if (band_cells(cells, auto_windows(spans, longSpans, AUTO_FIRST_WIDTH, L)) > band_cells(cells, wider))
        return {};
    return longSpans;
}

GuideSpans path_of(const AlignedTree& aligned)
{
    std::string unfolded, folded, structure;
    aligned.ToAlignedSeq(unfolded, folded, structure);
    return path_spans(unfolded, folded);
}

}  // namespace

std::uint64_t budget_of(std::uint64_t given, bool banded)
{
    if (given != 0) return given;
    return banded ? AlignOptions::DEFAULT_MAX_MEMORY : 0;
}

std::uint64_t budget_of(const AlignOptions& options)
{
    return budget_of(options.m_maxMemory,
                     options.m_band != AlignOptions::BAND_NONE || options.m_windows != nullptr);
}

const char* engine_name(Engine engine)
{
    switch (engine) {
    case Engine::PACKED: return "exact";
    case Engine::BANDED: return "banded";
    case Engine::WEIGHTED: return "weighted";
    case Engine::LITERAL: return "literal";
    }
    return "exact";
}

BandWindows windows_around(const AlignedTree& aligned, int width, int length)
{
    return BandWindows(path_of(aligned), width, length);
}

BandWindows all_cells(int folded, int length)
{
    GuideSpans spans;
    spans.m_first.assign(static_cast<std::size_t>(folded) + 1, 0);
    spans.m_last.assign(static_cast<std::size_t>(folded) + 1, length);
    return BandWindows(spans, 0, length);
}

RecordPlan::RecordPlan(const SkeletalTree& tree, const std::vector<int>& codes, const AlignOptions& options)
    : m_tree(tree), m_codes(codes), m_options(options), m_L(static_cast<int>(codes.size())),
      m_budget(budget_of(options)),
      m_automatic(options.m_windows == nullptr && options.m_band == AlignOptions::BAND_AUTO),
      m_cells(folded_cells(tree))
{
    // The exact engine's need with one thread decides, so that the widths
    // chosen do not depend on --threads.
    m_exactBytes = FastAligner::Bytes(tree, m_L, 1);
    m_exactInReach = m_exactBytes <= m_budget / EXACT_OF * EXACT_PARTS;
    // Under free ends the windows of the folded ends hold whole flanks:
    // the boxes leave out the cells of those ends that no derivation reads.
    if (options.m_freeEnds) m_pins = end_pins(tree, m_cells);
    if (options.m_windows == nullptr && options.m_band != AlignOptions::BAND_NONE) {
        m_guideBytes = (folded_bases(tree, m_cells).size() + 1) * (static_cast<std::uint64_t>(m_L) + 1);
        m_width = m_automatic ? AUTO_FIRST_WIDTH : options.m_band;
    }
}

PlanStep RecordPlan::GuideStep() const
{
    PlanStep step;
    step.m_bytes = step.m_peak = m_guideBytes;
    if (m_guideBytes != 0) step.m_kind = WithinBudget(m_guideBytes) ? PlanStep::FILL : PlanStep::OVER_BUDGET;
    return step;
}

void RecordPlan::MakeGuides()
{
    const score::Scoring& scoring = *m_options.m_scoring;
    const score::Terms terms(m_tree, scoring, m_options.m_profile);
    // Under free ends the guide's ends are free too, so that the band
    // follows the homologue inside flanks rather than a global path.
    GuideScoring own = GuideScoring::From(scoring, terms.Of());
    own.m_freeEnds = m_options.m_freeEnds;
    own.m_pricedEnds = m_options.m_pricedFlanks;
    m_spans = guide_alignment(m_codes, own);
    // Windows that take in more than the sequence-only guide's let a
    // derivation lie clear of their edges sooner; where the exact engine is
    // out of reach one widening without gain ends the widening, and there
    // they ended it early at lower scores (ribosum85-60 on long records).
    // So only an automatic band with the exact engine in reach grows its
    // windows and takes in the long-gap guide's.
    m_grows = m_automatic && m_exactInReach;
    if (m_grows) m_long = long_gap_spans(terms.Of(), m_codes, scoring, m_options.m_freeEnds,
                                         m_options.m_pricedFlanks, m_spans, m_cells);
}

std::uint64_t RecordPlan::WindowBytes(const BandWindows& windows) const
{
    return BandedAligner::Bytes(m_tree, m_cells, windows);
}

// The exact tables over all cells, by the family the options name. The
// literal engines are refused and counted as the fast ones (with free ends
// as the weighted ones).
PlanStep RecordPlan::Exact() const
{
    PlanStep step;
    step.m_kind = PlanStep::FILL;
    const bool literal = m_options.m_engines == AlignOptions::Engines::LITERAL;
    if (m_options.m_freeEnds) {
        step.m_engine = literal ? Engine::LITERAL : Engine::WEIGHTED;
        step.m_bytes = WeightedPass::Bytes(m_tree, m_cells, AllCells());
        step.m_threads = std::max(m_options.m_threads, 1);
        step.m_peak = step.m_bytes + (literal ? 0 : Workers::ThreadBytes(step.m_threads));
    } else {
        step.m_engine = literal ? Engine::LITERAL : Engine::PACKED;
        step.m_bytes = m_exactBytes;
        // One thread's need decides; more threads only where they fit too.
        int threads = literal ? 1 : std::max(m_options.m_threads, 1);
        std::uint64_t peak = threads == 1 ? m_exactBytes : FastAligner::Bytes(m_tree, m_L, threads);
        while (threads > 1 && !WithinBudget(peak)) peak = FastAligner::Bytes(m_tree, m_L, --threads);
        step.m_threads = threads;
        step.m_peak = peak;
    }
    if (!WithinBudget(step.m_bytes)) step.m_kind = PlanStep::OVER_BUDGET;
    return step;
}

// Within windows, as a band of width, by the family the options name.
PlanStep RecordPlan::Within(BandWindows windows, int width) const
{
    PlanStep step;
    step.m_kind = PlanStep::FILL;
    step.m_width = width;
    windows.m_pins = m_pins;
    step.m_bytes = WindowBytes(windows);
    step.m_windows = std::move(windows);
    int threads = std::max(m_options.m_threads, 1);
    if (m_options.m_engines == AlignOptions::Engines::LITERAL) {
        step.m_engine = Engine::LITERAL;
        threads = 1;
    } else {
        step.m_engine = Engine::BANDED;
        while (threads > 1 && !WithinBudget(step.m_bytes + Workers::ThreadBytes(threads))) --threads;
    }
    step.m_threads = threads;
    step.m_peak = step.m_bytes + Workers::ThreadBytes(threads);
    if (!WithinBudget(step.m_bytes)) step.m_kind = PlanStep::OVER_BUDGET;
    return step;
}

PlanStep RecordPlan::First()
{
    if (m_options.m_windows != nullptr) return Within(*m_options.m_windows, m_options.m_windows->m_width);
    if (m_options.m_band == AlignOptions::BAND_NONE) return Exact();
    return AtWidth();
}

// The step of a band at m_width: an automatic band's windows only grow:
// each takes in the last one's, and where the last derivation lay on an
// edge, windows of the new width around that derivation too, so that an
// alignment far from the guide is followed instead of waiting for the
// guide's band to reach it.
PlanStep RecordPlan::AtWidth()
{
    BandWindows windows = auto_windows(m_spans, m_long, m_width, m_L);
    if (m_grows && !m_last.m_lo.empty()) {
        windows.Cover(m_last);
        if (m_touched && m_kept != nullptr) windows.Cover(windows_around(*m_kept, m_width, m_L));
    }
    // A band that restricts nothing, or whose tables outgrow the exact
    // engine's, is better run exact where the exact engine is in reach, or
    // where nothing has aligned yet.
    const bool exactInstead = !m_anyAligned || m_exactInReach;
    // With free ends the banded engine's whole windows take fewer bytes a
    // cell than the exact tables.
    if (m_automatic && windows.Full() && exactInstead && !m_options.m_freeEnds) return Exact();
    // Whole windows again: no widening can gain anything more.
    const bool wholeAgain = m_automatic && windows.Full() && !m_last.m_lo.empty() && m_last.Full();
    PlanStep step = Within(std::move(windows), m_width);
    if (wholeAgain) {
        step.m_kind = PlanStep::DONE;
        step.m_windows.reset();
        return step;
    }
    // With free ends the exact tables are no smaller than the band's.
    if (m_automatic && !m_options.m_freeEnds && step.m_bytes >= m_exactBytes && exactInstead) {
        // The posteriors' tables take many bytes a cell: they keep to this
        // width's windows, widened to hold the exact derivation.
        PlanStep exact = Exact();
        exact.m_windows = std::move(step.m_windows);
        exact.m_width = m_width;
        exact.m_coverDerivation = true;
        return exact;
    }
    // Widening stops before a width beyond the budget.
    if (step.m_kind == PlanStep::OVER_BUDGET && m_anyAligned) {
        step.m_kind = PlanStep::DONE;
        step.m_windows.reset();
    }
    if (step.m_windows) m_current = *step.m_windows;
    return step;
}

PlanStep RecordPlan::After(const AttemptOutcome& outcome)
{
    const int score = outcome.m_aligned ? outcome.m_score : INT_MIN;
    m_anyAligned = m_anyAligned || outcome.m_aligned;
    m_kept = outcome.m_kept;
    // Done when the derivation stays clear of every restricting edge and
    // the last widenings gained nothing.
    m_stable = score == m_previous ? m_stable + 1 : 0;
    PlanStep done;
    done.m_width = m_width;
    if (!m_automatic) return done;
    // Where the exact engine is out of reach one widening without gain is
    // confirmation enough: each step costs four times the last, and a long
    // record would spend most of its time confirming.
    if (!outcome.m_touchesEdge && m_stable >= 1 && (m_stable >= AUTO_STABLE_STEPS || !m_exactInReach))
        return done;
    m_previous = score;
    m_touched = outcome.m_touchesEdge;
    m_last = std::move(m_current);
    m_width = next_width(m_width);
    return AtWidth();
}

bool RecordPlan::Decodes() const
{
    return m_options.m_posteriors || m_options.m_decoding != AlignOptions::Decoding::SCORE;
}

std::uint64_t RecordPlan::DecodingBytes(const BandWindows& windows) const
{
    return decoding_need(m_tree, m_cells, windows, m_options);
}

DecodingStep RecordPlan::Decoding(std::optional<BandWindows> windows, const AlignedTree& aligned) const
{
    if (!windows) windows = AllCells();
    DecodingStep step;
    step.m_bytes = DecodingBytes(*windows);
    if (WithinBudget(step.m_bytes)) {
        step.m_windows = std::move(windows);
        return step;
    }
    // The widest windows around the best derivation within the budget.
    const GuideSpans path = path_of(aligned);
    for (int width = AUTO_FIRST_WIDTH;; width = next_width(width)) {
        BandWindows around(path, width, m_L);
        const std::uint64_t bytes = DecodingBytes(around);
        if (!WithinBudget(bytes)) break;
        const bool full = around.Full();
        step.m_windows = std::move(around);
        step.m_bytes = bytes;
        if (full) break;
    }
    if (!step.m_windows) step.m_bytes = DecodingBytes(BandWindows(path, AUTO_FIRST_WIDTH, m_L));
    return step;
}

// The decodings read at most every cell, and never more than the budget.
std::uint64_t RecordPlan::DecodingBound() const
{
    if (!Decodes()) return 0;
    const BandWindows* given = m_options.m_windows;
    std::uint64_t bytes = DecodingBytes(given != nullptr ? *given : AllCells());
    if (!m_automatic && m_options.m_band != AlignOptions::BAND_NONE)
        bytes = DecodingBytes(BandWindows(m_spans, m_options.m_band, m_L));
    return m_budget == 0 ? bytes : std::min(bytes, m_budget);
}

std::uint64_t RecordPlan::PeakBound() const
{
    // The literal tables are whole, banded or not.
    if (m_options.m_engines == AlignOptions::Engines::LITERAL)
        return std::max(static_cast<std::uint64_t>(model_memory(m_tree, m_L)), DecodingBound());
    if (GuideStep().m_kind == PlanStep::OVER_BUDGET) return 0;
    RecordPlan plan(*this);
    const PlanStep step = plan.First();
    // A record beyond the budget at once takes its guide only.
    if (step.m_kind != PlanStep::FILL) return m_guideBytes;
    std::uint64_t peak = std::max(m_guideBytes, DecodingBound());
    if (!m_automatic) return std::max(peak, step.m_peak);
    // The exact engine where a band reaching its tables runs exact instead;
    // with free ends, at most every cell's weighted tables.
    const PlanStep exact = Exact();
    if (m_grows) {
        if (!m_options.m_freeEnds) return std::max(peak, exact.m_peak);
        const std::uint64_t most = exact.m_kind == PlanStep::FILL ? exact.m_peak : m_budget;
        return std::max(peak, std::min(most, m_budget));
    }
    // Windows that do not grow are the guide's at each width: the widest
    // within the budget bounds them, with the exact engine where one of
    // them may run it instead.
    for (int width = m_width;; width = next_width(width)) {
        const BandWindows windows = auto_windows(m_spans, m_long, width, m_L);
        if (windows.Full()) {
            if (exact.m_kind == PlanStep::FILL) peak = std::max(peak, exact.m_peak);
            break;
        }
        const PlanStep within = Within(windows, width);
        if (!m_options.m_freeEnds && within.m_bytes >= m_exactBytes && exact.m_kind == PlanStep::FILL)
            peak = std::max(peak, exact.m_peak);
        if (within.m_kind != PlanStep::FILL) break;
        peak = std::max(peak, within.m_peak);
    }
    return peak;
}
