// The planner. Its rules, in the order it applies them:
//
// 1. Every record first meets the refusals all engines share (model.h): an
//    irregular sequence, then scores its cells could not hold.
// 2. Without a band the exact tables are filled, over all cells, by the
//    exact packed-row engine (FastAligner), or by the literal tables
//    (ReferenceAligner) when the options name the literal engines.
// 3. A fixed band of width w aligns within the windows of the guide
//    (guide.h: a sequence alignment of the folded bases with the record),
//    widened by w on both sides, by the banded engine (BandedAligner) or the
//    literal tables with every cell outside the windows unreachable. A band
//    that holds no alignment fails the record. Given windows are aligned
//    within as a fixed band of their width.
// 4. --band auto tries the widths 1, 3, 5, 7, 10, 14, 20, ... (each about
//    40 % wider than the last) and keeps the last alignment. It widens while
//    the derivation lies on a window edge that restricts it (one that is not
//    an end of the sequence) or its score rose at one of the last two
//    widenings; where the exact engine is out of reach, at the last one.
// 5. The exact engine is in reach when its tables with one thread take at
//    most a quarter of what can be had. There an automatic band's windows
//    also take in those of a second guide that gathers the gaps into long
//    runs (unless the two guides part so far that windows holding both at
//    width 1 have more cells than the guide's own at width 5), each width's
//    windows take in the last width's, and where the last derivation
//    touched an edge, the new width's windows around it.
// 6. An automatic band whose windows restrict nothing, or whose tables
//    would be at least the exact engine's, runs the exact engine instead,
//    where it is in reach or no width has aligned yet. It stops widening
//    when the next width's tables would not fit; that the memory decided
//    is then told in AlignResult::m_memoryBound.
// 7. Threads never change a result: the widths depend on the exact
//    engine's need with one thread, and the threads whose stacks and
//    scratch rows do not fit beside the tables are left out, not the record.
//
// 8. The posteriors and the decoding of maximum expected accuracy
//    (decoding.h) read every derivation in the windows the best one was
//    found in, all cells where the exact engine ran.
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

#include "aligner/alignerror.h"
#include "aligner/accuracy.h"
#include "aligner/banded.h"
#include "aligner/boxwalk.h"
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
// most this share of the memory that can be had.
constexpr std::uint64_t EXACT_SHARE = 4;
constexpr int next_width(int width)
{
    return width + std::max(2, (2 * width + 2) / 5);
}

// A record on its way through the planner: its base codes, after the
// refusals.
struct Record {
    const SkeletalTree& m_tree;
    const AlignOptions& m_options;
    const std::vector<int> m_codes;
    const int m_L;

    Record(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options)
        : m_tree(tree), m_options(options), m_codes(encode_record(tree, seq, *options.m_scoring)),
          m_L(static_cast<int>(m_codes.size()))
    {
    }
    bool Literal() const { return m_options.m_engines == AlignOptions::Engines::LITERAL; }
    bool Verbose() const { return m_options.m_verbose; }
};

// Fills node by node through fill(beforeNode, afterNode), the meter shown
// before every node and once more at the end when verbose.
template <class Fill>
void fill_showing(const Record& r, Fill&& fill)
{
    Progress progress(static_cast<int>(r.m_tree.m_nodes.size()), 0);
    const bool verbose = r.Verbose();
    fill([&](int) { if (verbose) progress.Show(); }, [&](int) { progress.Grow(1); });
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
    ensure_allocatable(ReferenceAligner::TableBytes(tree, r.m_L));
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
}

// The best derivation with free ends in a band's windows (all cells when
// they restrict nothing), which only the literal tables and the weighted
// engine (accuracy.h) know.
Attempt run_free_ends(const Record& r, const Band& band)
{
    say(r.Verbose(), "making DP matrices...");
    Workers workers(std::max(r.m_options.m_threads, 1), r.m_options.m_spare);
    const BoxWalk walk{r.m_tree, r.m_codes, band.m_cells, band.m_boxes, workers,
                       FreeEnds{true, band.m_cells.back()[3], r.m_L}};
    say(r.Verbose(), "\r");
    WeightedDerivation best = best_alignment(walk, *r.m_options.m_scoring, &band.m_windows);
    Attempt out;
    out.m_aligned = std::move(best.m_aligned);
    out.m_touchesEdge = best.m_touchesEdge;
    out.m_memory = static_cast<std::int64_t>(weighted_bytes(r.m_tree, band.m_boxes));
    return out;
}

// Windows that hold every cell of L unfolded bases.
BandWindows every_cell(int folded, int length)
{
    GuideSpans spans;
    spans.m_first.assign(static_cast<std::size_t>(folded) + 1, 0);
    spans.m_last.assign(static_cast<std::size_t>(folded) + 1, length);
    return BandWindows(spans, 0, length);
}

// The exact tables, over all cells, by the family the options name.
AlignResult run_exact(const Record& r)
{
    const SkeletalTree& tree = r.m_tree;
    AlignResult result;
    if (r.m_options.m_freeEnds && !r.Literal()) {
        const std::vector<FoldedCell> cells = folded_cells(tree);
        const BandWindows windows = every_cell(cells.back()[3], r.m_L);
        ensure_allocatable(band_index_bytes(cells, windows));
        const std::vector<BandBox> boxes = band_boxes(cells, windows);
        Attempt attempt = run_free_ends(r, Band{cells, windows, boxes});
        result.m_aligned = std::move(attempt.m_aligned);
        result.m_memory = attempt.m_memory;
        return result;
    }
    if (r.Literal()) {
        Attempt literal = run_literal(r, nullptr);
        result.m_aligned = std::move(literal.m_aligned);
        result.m_memory = literal.m_memory;
        return result;
    }
    // The printed figure stays the size of the table model.
    result.m_memory = model_memory(tree, r.m_L);
    say(r.Verbose(), "making DP matrices...");
    // Threads beyond what fits beside the tables are left out, not the record.
    const int threads = FastAligner::ThreadsThatFit(
        tree, r.m_L, r.m_options.m_threads,
        allocatable_bytes_for(FastAligner::PeakBytes(tree, r.m_L, r.m_options.m_threads)));
    if (threads == 0) throw std::bad_alloc();
    auto engine = std::make_unique<FastAligner>(tree, r.m_codes, threads, *r.m_options.m_scoring,
                                                r.m_options.m_spare);
    say(r.Verbose(), "\r");
    fill_showing(r, [&](const auto& before, const auto& after) { engine->Fill(before, after); });
    result.m_aligned = engine->Traceback();
    say(r.Verbose(), "destroying...");
    engine.reset();
    say(r.Verbose(), "\r");
    return result;
}

// One alignment within a band, by the family the options name. When it
// holds none, tolerate says that a wider band may tell (the attempt is
// then null); otherwise that throws AlignError.
Attempt run_windows(const Record& r, const Band& band, bool tolerate)
{
    const SkeletalTree& tree = r.m_tree;
    const AlignOptions& options = r.m_options;
    Attempt out;
    try {
        if (r.Literal()) return run_literal(r, &band);
        if (options.m_freeEnds) return run_free_ends(r, band);
        say(r.Verbose(), "making DP matrices...");
        // Threads whose stacks would not fit beside the tables are left out,
        // not the record: the outcome never depends on the thread count.
        const std::uint64_t tables = BandedAligner::ModelBytes(tree, band.m_boxes);
        const std::uint64_t left =
            allocatable_bytes_for(tables + Workers::ThreadBytes(options.m_threads));
        if (!fits_allocatable(tables, left)) throw std::bad_alloc();
        int threads = std::max(options.m_threads, 1);
        while (threads > 1 && !fits_allocatable(tables + Workers::ThreadBytes(threads), left))
            --threads;
        BandedAligner engine(tree, r.m_codes, band.m_cells, band.m_windows, band.m_boxes,
                             *options.m_scoring, threads, options.m_spare);
        say(r.Verbose(), "\r");
        fill_showing(r, [&](const auto& before, const auto& after) { engine.Fill(before, after); });
        out.m_aligned = engine.Traceback();
        out.m_touchesEdge = engine.m_touchesEdge;
        say(r.Verbose(), "destroying...");
    } catch (const AlignError&) {
        if (!tolerate) throw;
        out.m_aligned.reset();
        out.m_touchesEdge = true;
    }
    say(r.Verbose(), "\r");
    return out;
}

// The boxes of windows, their row index checked before it is allocated.
std::vector<BandBox> boxes_of(const std::vector<FoldedCell>& cells, const BandWindows& windows)
{
    ensure_allocatable(band_index_bytes(cells, windows));
    return band_boxes(cells, windows);
}

// Whether the exact engine's tables, with one thread (the widths chosen
// must not depend on --threads), fit easily in what can be had.
bool exact_in_reach(const SkeletalTree& tree, int L)
{
    return FastAligner::PeakBytes(tree, L, 1) <= allocatable_bytes() / EXACT_SHARE;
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
    bool m_grows = false;
    std::uint64_t m_bytes = 0;  // of a guide's traceback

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
    guides.m_bytes = (folded.size() + 1) * (static_cast<std::uint64_t>(r.m_L) + 1);
    ensure_allocatable(guides.m_bytes);
    const score::Scoring& scoring = *r.m_options.m_scoring;
    guides.m_spans = guide_alignment(folded, r.m_codes, GuideScoring::From(scoring));
    guides.m_grows = automatic && exact_in_reach(r.m_tree, r.m_L);
    if (guides.m_grows)
        guides.m_long = long_gap_spans(folded, r.m_codes, scoring, guides.m_spans, guides.m_cells);
    return guides;
}

// A band of the width options.m_band names, fixed or automatic; used gets
// the windows of the alignment kept, none where it ran exact.
AlignResult align_banded(const Record& r, std::optional<BandWindows>& used)
{
    const SkeletalTree& tree = r.m_tree;
    const int L = r.m_L;
    const bool automatic = r.m_options.m_band == AlignOptions::BAND_AUTO;
    const BandGuides guides = band_guides(r, automatic);
    const std::vector<FoldedCell>& cells = guides.m_cells;
    const bool grows = guides.m_grows;

    AlignResult result;
    int previous = INT_MIN;
    int stable = 0;
    int width = automatic ? AUTO_FIRST_WIDTH : r.m_options.m_band;
    // A band that restricts nothing, or whose tables outgrow the exact
    // engine's, is better run exact where the exact tables fit easily (in
    // a quarter of what can be had: their time grows with their size, and
    // a long record would spend it all there). Otherwise the memory
    // decided against the exact engine.
    // The exact engine's need with one thread decides: it leaves out the
    // threads that do not fit, and the widths chosen must not depend on
    // --threads.
    auto exact_fits = [&]() {
        if (result.m_aligned == nullptr || exact_in_reach(tree, L)) return true;
        result.m_memoryBound = true;
        return false;
    };
    // An automatic band's windows only grow: each takes in the last
    // one's, and where the last derivation lay on an edge, windows of
    // the new width around that derivation too, so that an alignment
    // far from the guide is followed instead of waiting for the guide's
    // band to reach it.
    BandWindows last;
    bool touched = false;
    for (;;) {
        BandWindows windows = guides.Windows(width, L);
        if (grows && !last.m_lo.empty()) {
            windows.Cover(last);
            if (touched && result.m_aligned != nullptr) {
                std::string unfolded, foldedLine, structure;
                result.m_aligned->ToAlignedSeq(unfolded, foldedLine, structure);
                windows.Cover(BandWindows(path_spans(unfolded, foldedLine), width, L));
            }
        }
        if (automatic && windows.Full() && exact_fits()) {
            used.reset();
            return run_exact(r);
        }
        std::vector<BandBox> boxes;
        try {
            boxes = boxes_of(cells, windows);
        } catch (const std::bad_alloc&) {
            // Widening stops where the next tables would not fit.
            if (result.m_aligned == nullptr) throw;
            result.m_memoryBound = true;
            break;
        }
        const std::uint64_t bytes = BandedAligner::ModelBytes(tree, boxes);
        // With free ends the exact tables are no smaller than the band's.
        if (automatic && !r.m_options.m_freeEnds && bytes >= FastAligner::PeakBytes(tree, L, 1) && exact_fits()) {
            // The posteriors' tables take many bytes a cell: they keep to
            // this width's windows, widened to hold the exact derivation.
            AlignResult exact = run_exact(r);
            std::string unfolded, foldedLine, structure;
            exact.m_aligned->ToAlignedSeq(unfolded, foldedLine, structure);
            windows.Cover(BandWindows(path_spans(unfolded, foldedLine), width, L));
            used = std::move(windows);
            return exact;
        }
        if (result.m_aligned != nullptr && bytes > allocatable_bytes()) {
            result.m_memoryBound = true;
            break;
        }
        Attempt attempt = run_windows(r, Band{cells, windows, boxes}, automatic);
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
        // Where the exact engine is out of reach one widening without
        // gain is confirmation enough: each step costs four times the
        // last, and a long record would spend most of its time
        // confirming.
        if (!attempt.m_touchesEdge && stable >= 1 &&
            (stable >= AUTO_STABLE_STEPS || !exact_fits()))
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
    const std::vector<BandBox> boxes = boxes_of(cells, windows);
    Attempt attempt = run_windows(r, Band{cells, windows, boxes}, false);
    AlignResult result;
    result.m_aligned = std::move(attempt.m_aligned);
    result.m_memory = static_cast<std::int64_t>(BandedAligner::ModelBytes(r.m_tree, boxes));
    result.m_band = windows.m_width;
    return result;
}

}  // namespace

AlignResult plan_and_align(const SkeletalTree& tree, const std::string& seq,
                           const AlignOptions& options)
{
    return exception_boundary<AlignError>([&] {
        const Record record(tree, seq, options);
        // The decodings beyond the best score read every derivation in the
        // windows the best one was found in.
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
            decode(tree, record.m_codes, used ? &*used : nullptr, options, result);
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
    try {
        record = std::make_unique<Record>(tree, seq, options);
    } catch (const AlignError&) {
        return 0;
    }
    const int L = record->m_L;
    const bool automatic = options.m_band == AlignOptions::BAND_AUTO;
    const BandGuides guides = band_guides(*record, automatic);
    const BandWindows windows = guides.Windows(automatic ? AUTO_FIRST_WIDTH : options.m_band, L);
    // Counted, not made: the boxes of a very wide band are themselves too large.
    const std::uint64_t bytes = BandedAligner::ModelBytes(tree, guides.m_cells, windows);
    const std::uint64_t exact = FastAligner::PeakBytes(tree, L, options.m_threads);
    if (automatic && (windows.Full() || bytes >= exact)) return exact;
    return guides.m_bytes + bytes;
}
