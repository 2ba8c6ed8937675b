// The planner. It chooses from the record, the options and the memory
// budget alone, never from what the machine has, so that a command gives
// the same alignment, band and score line on every machine and under any
// load. Its rules, in the order it applies them:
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
// 9. Free ends (ends.h), which the packed and banded engines do not know,
//    are aligned by the weighted engine (accuracy.h) over the same windows,
//    all cells where the exact engine would run; its tables count against
//    the budget, and are the figure printed, in place of the packed or
//    banded ones, and an automatic band never runs exact for want of a
//    smaller table.
// 10. The posteriors and the decoding of maximum expected accuracy
//    (decoding.h) read every derivation in the windows the best one was
//    found in, all cells where the exact engine ran; where their tables
//    would exceed the budget, in the widest windows around the best
//    derivation (at the widths of rule 5) within it; where not even the
//    first width is within it, not at all: the best derivation stands,
//    without posteriors, and the result says why.
//
// The choice among engine families is made in run_exact and run_windows
// alone, so that another family fills the same tables or windows there.
#include "aligner/planner.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aligner/accuracy.h"
#include "aligner/alignerror.h"
#include "aligner/banded.h"
#include "aligner/block.h"
#include "aligner/boxwalk.h"
#include "aligner/cancel.h"
#include "aligner/decoding.h"
#include "aligner/fastaligner.h"
#include "aligner/guide.h"
#include "aligner/model.h"
#include "aligner/reference.h"
#include "aligner/workers.h"
#include "base/budget.h"
#include "base/error.h"
#include "base/progress.h"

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

std::uint64_t budget_of(const AlignOptions& options)
{
    if (options.m_maxMemory != 0) return options.m_maxMemory;
    const bool banded = options.m_band != AlignOptions::BAND_NONE || options.m_windows != nullptr;
    return banded ? AlignOptions::DEFAULT_MAX_MEMORY : 0;
}

// A record on its way through the planner: its base codes, after the
// refusals, and its budget.
struct Record {
    const SkeletalTree& m_tree;
    const AlignOptions& m_options;
    const std::vector<int> m_codes;
    const int m_L;
    const std::uint64_t m_budget;  // 0: none

    Record(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options)
        : m_tree(tree), m_options(options), m_codes(encode_record(tree, seq, *options.m_scoring)),
          m_L(static_cast<int>(m_codes.size())), m_budget(budget_of(options))
    {
    }
    bool Literal() const { return m_options.m_engines == AlignOptions::Engines::LITERAL; }
    bool Verbose() const { return m_options.m_verbose; }
    // Large pages pay only where several threads first touch the tables.
    bool LargePages() const { return m_options.m_threads > 1 || m_options.m_spare != nullptr; }
    bool WithinBudget(std::uint64_t bytes) const { return m_budget == 0 || bytes <= m_budget; }

    // Throws Unexecutable when bytes are beyond the budget.
    void CheckBudget(std::uint64_t bytes) const
    {
        if (!WithinBudget(bytes)) throw Unexecutable(bytes, m_budget, true);
    }
    // Throws Unexecutable when the machine cannot give bytes more. Large
    // tables are checked before they are allocated, because on an
    // overcommitting kernel the allocation succeeds and the process is
    // killed later, while the table is filled.
    void CheckMachine(std::uint64_t bytes) const
    {
        if (!fits_allocatable(bytes, allocatable_bytes_for(bytes)))
            throw Unexecutable(bytes, m_budget, false);
    }
    // Runs step, whose memory is need: what it cannot allocate makes the
    // record unexecutable.
    template <class Step>
    auto Allocating(std::uint64_t need, Step&& step) const
    {
        try {
            return step();
        } catch (const Unexecutable&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw Unexecutable(need, m_budget, false);
        }
    }
};

// Fills node by node through fill(beforeNode, afterNode), the meter shown
// before every node and once more at the end when verbose.
template <class Fill>
void fill_showing(const Record& r, Fill&& fill)
{
    Progress progress(static_cast<int>(r.m_tree.m_nodes.size()), 0);
    const bool verbose = r.Verbose();
    fill(
        [&](int) {
            throw_if_cancelled();
            if (verbose) progress.Show();
        },
        [&](int) { progress.Grow(1); });
    if (verbose) progress.Show();
}

// The windows of a band, with the folded cells and the boxes they give.
struct Band {
    const std::vector<FoldedCell>& m_cells;
    const BandWindows& m_windows;
    const std::vector<BandBox>& m_boxes;
};

// One alignment: null when the band holds none and a wider one may tell.
struct Attempt {
    std::unique_ptr<AlignedTree> m_aligned;
    bool m_touchesEdge = false;
    std::int64_t m_memory = 0;  // of the literal tables
};

// The literal tables, over all cells or, given a band, with every cell
// outside it unreachable.
Attempt run_literal(const Record& r, const Band* band)
{
    const SkeletalTree& tree = r.m_tree;
    // The whole set is checked before anything is allocated, so that a
    // sequence too long for this machine fails at once.
    const std::uint64_t need = ReferenceAligner::TableBytes(tree, r.m_L);
    r.CheckMachine(need);
    return r.Allocating(need, [&] {
        // Tables built before a failure are released with the object, quietly.
        ReferenceAligner aligner(tree, r.m_codes, *r.m_options.m_scoring, r.Verbose());
        if (r.m_options.m_freeEnds) aligner.SetFreeEnds();
        if (band != nullptr) {
            aligner.m_boxes = &band->m_boxes;
            aligner.m_foldedCells = &band->m_cells;
            aligner.m_windows = &band->m_windows;
        }
        fill_showing(r, [&](const auto& before, const auto& after) {
            for (int w = 0; w < static_cast<int>(tree.m_nodes.size()); ++w) {
                before(w);
                aligner.Fill(w);
                after(w);
            }
        });
        Attempt out;
        out.m_aligned = aligner.Traceback();
        out.m_touchesEdge = aligner.m_touchesEdge;
        out.m_memory = aligner.m_memory;
        aligner.Release();
        return out;
    });
}

// The best derivation with free ends in a band's windows, whose tables take
// bytes, by the weighted engine.
Attempt run_free_ends(const Record& r, const Band& band, std::uint64_t bytes)
{
    r.CheckMachine(bytes);
    return r.Allocating(bytes, [&] {
        say(r.Verbose(), "making DP matrices...");
        Workers workers(std::max(r.m_options.m_threads, 1), r.m_options.m_spare);
        const BoxWalk walk{r.m_tree, r.m_codes, band.m_cells, band.m_boxes, workers,
                           FreeEnds{true, band.m_cells.back()[3], r.m_L}};
        say(r.Verbose(), "\r");
        WeightedDerivation best = best_alignment(walk, *r.m_options.m_scoring, &band.m_windows);
        Attempt out;
        out.m_aligned = std::move(best.m_aligned);
        out.m_touchesEdge = best.m_touchesEdge;
        out.m_memory = static_cast<std::int64_t>(bytes);
        return out;
    });
}

// The exact tables, over all cells, by the family the options name.
AlignResult run_exact(const Record& r)
{
    const SkeletalTree& tree = r.m_tree;
    const int L = r.m_L;
    if (r.m_options.m_freeEnds) {
        const std::vector<FoldedCell> cells = folded_cells(tree);
        const BandWindows windows = all_cells(cells.back()[3], L);
        const std::uint64_t bytes = weighted_bytes(tree, cells, windows);
        r.CheckBudget(bytes);
        // The literal tables are refused and counted as the weighted ones,
        // as within a band.
        if (r.Literal()) {
            Attempt literal = run_literal(r, nullptr);
            AlignResult result;
            result.m_aligned = std::move(literal.m_aligned);
            result.m_memory = static_cast<std::int64_t>(bytes);
            return result;
        }
        r.CheckMachine(band_index_bytes(cells, windows));
        const std::vector<BandBox> boxes = r.Allocating(bytes, [&] { return band_boxes(cells, windows); });
        Attempt attempt = run_free_ends(r, Band{cells, windows, boxes}, bytes);
        AlignResult result;
        result.m_aligned = std::move(attempt.m_aligned);
        result.m_memory = attempt.m_memory;
        return result;
    }
    // One thread's need decides; more threads only where they fit too.
    const std::uint64_t need = FastAligner::PeakBytes(tree, L, 1);
    r.CheckBudget(need);
    AlignResult result;
    if (r.Literal()) {
        Attempt literal = run_literal(r, nullptr);
        result.m_aligned = std::move(literal.m_aligned);
        result.m_memory = literal.m_memory;
        return result;
    }
    // The printed figure stays the size of the table model.
    result.m_memory = model_memory(tree, L);
    say(r.Verbose(), "making DP matrices...");
    int threads = std::max(r.m_options.m_threads, 1);
    while (threads > 1 && !r.WithinBudget(FastAligner::PeakBytes(tree, L, threads))) --threads;
    threads = FastAligner::ThreadsThatFit(tree, L, threads,
                                          allocatable_bytes_for(FastAligner::PeakBytes(tree, L, threads)));
    if (threads == 0) throw Unexecutable(need, r.m_budget, false);
    return r.Allocating(need, [&] {
        auto engine = std::make_unique<FastAligner>(tree, r.m_codes, threads, *r.m_options.m_scoring,
                                                    r.m_options.m_spare);
        say(r.Verbose(), "\r");
        fill_showing(r, [&](const auto& before, const auto& after) { engine->Fill(before, after); });
        result.m_aligned = engine->Traceback();
        say(r.Verbose(), "destroying...");
        engine.reset();
        say(r.Verbose(), "\r");
        return std::move(result);
    });
}

// One alignment within a band, by the family the options name, whose
// tables take bytes (BandedAligner::ModelBytes, within the budget), in
// memory that the attempts of one record share: the pages one width
// touched serve the next. When it holds none, tolerate says that a wider
// band may tell (the attempt is then null); otherwise that throws
// AlignError.
Attempt run_windows(const Record& r, const Band& band, std::uint64_t bytes, Block& memory, bool tolerate)
{
    const AlignOptions& options = r.m_options;
    Attempt out;
    try {
        if (r.Literal()) return run_literal(r, &band);
        if (options.m_freeEnds) return run_free_ends(r, band, bytes);
        say(r.Verbose(), "making DP matrices...");
        // What the memory already holds is not asked for again. Threads whose
        // stacks would not fit beside the tables are left out, not the
        // record: the outcome never depends on the thread count.
        const std::uint64_t more = bytes - std::min<std::uint64_t>(bytes, memory.Bytes());
        const std::uint64_t left =
            allocatable_bytes_for(more + Workers::ThreadBytes(options.m_threads));
        if (!fits_allocatable(more, left)) throw Unexecutable(bytes, r.m_budget, false);
        int threads = std::max(options.m_threads, 1);
        while (threads > 1 && (!r.WithinBudget(bytes + Workers::ThreadBytes(threads)) ||
                               !fits_allocatable(more + Workers::ThreadBytes(threads), left)))
            --threads;
        r.Allocating(bytes, [&] {
            BandedAligner engine(r.m_tree, r.m_codes, band.m_cells, band.m_windows, band.m_boxes,
                                 *options.m_scoring, threads, options.m_spare, &memory);
            say(r.Verbose(), "\r");
            fill_showing(r, [&](const auto& before, const auto& after) { engine.Fill(before, after); });
            out.m_aligned = engine.Traceback();
            out.m_touchesEdge = engine.m_touchesEdge;
            say(r.Verbose(), "destroying...");
        });
    } catch (const AlignError&) {
        if (!tolerate) throw;
        out.m_aligned.reset();
        out.m_touchesEdge = true;
    }
    say(r.Verbose(), "\r");
    return out;
}

// The boxes of windows whose tables take bytes, after the machine was asked
// for their row index.
std::vector<BandBox> boxes_of(const Record& r, const std::vector<FoldedCell>& cells,
                              const BandWindows& windows, std::uint64_t bytes)
{
    r.CheckMachine(band_index_bytes(cells, windows));
    return r.Allocating(bytes, [&] { return band_boxes(cells, windows); });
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
GuideSpans long_gap_spans(const std::vector<int>& folded, const std::vector<int>& codes,
                          const score::Scoring& scoring, const GuideSpans& spans,
                          const std::vector<FoldedCell>& cells)
{
    GuideSpans longSpans = guide_alignment(folded, codes, GuideScoring::LongGaps(scoring));
    const int L = static_cast<int>(codes.size());
    const BandWindows wider(spans, next_width(next_width(AUTO_FIRST_WIDTH)), L);
    if (band_cells(cells, auto_windows(spans, longSpans, AUTO_FIRST_WIDTH, L)) > band_cells(cells, wider))
        return {};
    return longSpans;
}

// The guides a band's windows come from. Windows that take in more than
// the sequence-only guide's let a derivation lie clear of their edges
// sooner; where the exact engine is out of reach one widening without gain
// ends the widening, and there they ended it early at lower scores
// (ribosum85-60 on long records). So only an automatic band with the exact
// engine in reach grows its windows and takes in the long-gap guide's.
struct BandGuides {
    std::vector<FoldedCell> m_cells;
    GuideSpans m_spans;
    GuideSpans m_long;  // empty where not taken in
    bool m_exactInReach = false;
    bool m_grows = false;

    // The windows of width before any growth from the widths before it.
    BandWindows Windows(int width, int length) const
    {
        return auto_windows(m_spans, m_long, width, length);
    }
};

BandGuides band_guides(const Record& r, bool automatic)
{
    BandGuides guides;
    guides.m_cells = folded_cells(r.m_tree);
    const std::vector<int> folded = folded_bases(r.m_tree, guides.m_cells);
    // A guide keeps one byte per pair of positions for its traceback.
    const std::uint64_t guide = (folded.size() + 1) * (static_cast<std::uint64_t>(r.m_L) + 1);
    r.CheckBudget(guide);
    r.CheckMachine(guide);
    const score::Scoring& scoring = *r.m_options.m_scoring;
    guides.m_spans = guide_alignment(folded, r.m_codes, GuideScoring::From(scoring));
    // The exact engine's need with one thread decides, so that the widths
    // chosen do not depend on --threads.
    guides.m_exactInReach = FastAligner::PeakBytes(r.m_tree, r.m_L, 1) <= r.m_budget / EXACT_OF * EXACT_PARTS;
    guides.m_grows = automatic && guides.m_exactInReach;
    if (guides.m_grows)
        guides.m_long = long_gap_spans(folded, r.m_codes, scoring, guides.m_spans, guides.m_cells);
    return guides;
}

// The bytes of the tables a band's windows take in the engine that fills
// them: the banded one's, the weighted one's with free ends.
std::uint64_t band_bytes(const Record& r, const std::vector<FoldedCell>& cells, const BandWindows& windows)
{
    return r.m_options.m_freeEnds ? weighted_bytes(r.m_tree, cells, windows)
                                  : BandedAligner::ModelBytes(r.m_tree, cells, windows);
}

// A band of the width options.m_band names, fixed or automatic; used gets
// the windows of the alignment kept, none where it ran exact over all cells.
AlignResult align_banded(const Record& r, std::optional<BandWindows>& used)
{
    const SkeletalTree& tree = r.m_tree;
    const int L = r.m_L;
    const bool automatic = r.m_options.m_band == AlignOptions::BAND_AUTO;
    const BandGuides guides = band_guides(r, automatic);
    const std::vector<FoldedCell>& cells = guides.m_cells;
    const std::uint64_t exactNeed = FastAligner::PeakBytes(tree, L, 1);

    AlignResult result;
    int previous = INT_MIN;
    int stable = 0;
    int width = automatic ? AUTO_FIRST_WIDTH : r.m_options.m_band;
    // The banded tables of every width, given back before the exact engine runs.
    auto memory = std::make_unique<Block>(0, r.LargePages());
    auto exact = [&]() {
        memory.reset();
        used.reset();
        return run_exact(r);
    };
    // A band that restricts nothing, or whose tables outgrow the exact
    // engine's, is better run exact where the exact engine is in reach, or
    // where nothing has aligned yet.
    auto exact_instead = [&]() { return result.m_aligned == nullptr || guides.m_exactInReach; };
    // An automatic band's windows only grow: each takes in the last one's,
    // and where the last derivation lay on an edge, windows of the new width
    // around that derivation too, so that an alignment far from the guide is
    // followed instead of waiting for the guide's band to reach it.
    BandWindows last;
    bool touched = false;
    for (;;) {
        BandWindows windows = guides.Windows(width, L);
        if (guides.m_grows && !last.m_lo.empty()) {
            windows.Cover(last);
            if (touched && result.m_aligned != nullptr) {
                std::string unfolded, foldedLine, structure;
                result.m_aligned->ToAlignedSeq(unfolded, foldedLine, structure);
                windows.Cover(BandWindows(path_spans(unfolded, foldedLine), width, L));
            }
        }
        if (automatic && windows.Full() && exact_instead()) return exact();
        const std::uint64_t bytes = band_bytes(r, cells, windows);
        // With free ends the exact tables are no smaller than the band's.
        if (automatic && !r.m_options.m_freeEnds && bytes >= exactNeed && exact_instead()) {
            // The posteriors' tables take many bytes a cell: they keep to
            // this width's windows, widened to hold the exact derivation.
            AlignResult exactResult = exact();
            std::string unfolded, foldedLine, structure;
            exactResult.m_aligned->ToAlignedSeq(unfolded, foldedLine, structure);
            windows.Cover(BandWindows(path_spans(unfolded, foldedLine), width, L));
            used = std::move(windows);
            return exactResult;
        }
        // Widening stops before a width beyond the budget.
        if (!r.WithinBudget(bytes)) {
            if (result.m_aligned == nullptr) throw Unexecutable(bytes, r.m_budget, true);
            break;
        }
        const std::vector<BandBox> boxes = boxes_of(r, cells, windows, bytes);
        Attempt attempt = run_windows(r, Band{cells, windows, boxes}, bytes, *memory, automatic);
        int score = INT_MIN;
        if (attempt.m_aligned != nullptr) {
            score = attempt.m_aligned->m_score;
            result.m_aligned = std::move(attempt.m_aligned);
            result.m_memory = static_cast<std::int64_t>(bytes);
            result.m_band = width;
            used = windows;
        }
        // Done when the derivation stays clear of every restricting edge
        // and the last widenings gained nothing.
        stable = score == previous ? stable + 1 : 0;
        if (!automatic) break;
        // Where the exact engine is out of reach one widening without gain
        // is confirmation enough: each step costs four times the last, and
        // a long record would spend most of its time confirming.
        if (!attempt.m_touchesEdge && stable >= 1 &&
            (stable >= AUTO_STABLE_STEPS || !guides.m_exactInReach))
            break;
        previous = score;
        touched = attempt.m_touchesEdge;
        last = std::move(windows);
        width = next_width(width);
    }
    if (result.m_aligned == nullptr)
        throw AlignError("no alignment within the band of width " + std::to_string(width));
    return result;
}

// Within the windows the options give, as a fixed band of their width.
AlignResult align_in_windows(const Record& r)
{
    const BandWindows& windows = *r.m_options.m_windows;
    const std::vector<FoldedCell> cells = folded_cells(r.m_tree);
    const std::uint64_t bytes = band_bytes(r, cells, windows);
    r.CheckBudget(bytes);
    const std::vector<BandBox> boxes = boxes_of(r, cells, windows, bytes);
    Block memory(0, r.LargePages());
    Attempt attempt = run_windows(r, Band{cells, windows, boxes}, bytes, memory, false);
    AlignResult result;
    result.m_aligned = std::move(attempt.m_aligned);
    result.m_memory = static_cast<std::int64_t>(bytes);
    result.m_band = windows.m_width;
    return result;
}

}  // namespace

AlignResult plan_and_align(const SkeletalTree& tree, const std::string& seq,
                           const AlignOptions& options)
{
    return exception_boundary<AlignError, Cancelled>([&] {
        const Record record(tree, seq, options);
        std::optional<BandWindows> used;
        AlignResult result;
        if (options.m_windows != nullptr) {
            result = align_in_windows(record);
            used = *options.m_windows;
        } else if (options.m_band == AlignOptions::BAND_NONE) {
            result = run_exact(record);
        } else {
            result = align_banded(record, used);
        }
        if (options.m_posteriors || options.m_decoding != AlignOptions::Decoding::SCORE)
            decode_within(tree, record.m_codes, std::move(used), options, record.m_budget, AUTO_FIRST_WIDTH,
                          next_width, result);
        return result;
    });
}

std::uint64_t planned_peak_memory(const SkeletalTree& tree, const std::string& seq,
                                  const AlignOptions& options)
{
    const int length = static_cast<int>(seq.size());
    // The literal tables are whole, banded or not.
    if (options.m_engines == AlignOptions::Engines::LITERAL)
        return static_cast<std::uint64_t>(model_memory(tree, length));
    if (options.m_band == AlignOptions::BAND_NONE) return FastAligner::PeakBytes(tree, length, options.m_threads);
    std::unique_ptr<Record> record;
    BandGuides guides;
    try {
        record = std::make_unique<Record>(tree, seq, options);
        guides = band_guides(*record, options.m_band == AlignOptions::BAND_AUTO);
    } catch (const AlignError&) {
        return 0;
    } catch (const Unexecutable&) {
        return 0;
    }
    const int L = record->m_L;
    const bool automatic = options.m_band == AlignOptions::BAND_AUTO;
    const BandWindows windows = guides.Windows(automatic ? AUTO_FIRST_WIDTH : options.m_band, L);
    // Counted, not made: the boxes of a very wide band are themselves too large.
    std::uint64_t bytes = band_bytes(*record, guides.m_cells, windows);
    if (options.m_posteriors || options.m_decoding != AlignOptions::Decoding::SCORE)
        bytes = std::max(bytes, decoding_need(tree, guides.m_cells, windows, options));
    const std::uint64_t exact = FastAligner::PeakBytes(tree, L, options.m_threads);
    if (automatic && (windows.Full() || bytes >= exact)) return exact;
    return (folded_bases(tree, guides.m_cells).size() + 1) * (static_cast<std::uint64_t>(L) + 1) + bytes;
}
