// The planner: it runs a record's plan (plan.h, whose opening comment holds
// the rules), step by step, and meets the machine: a step whose memory the
// machine cannot give makes the record unexecutable, and threads whose
// stacks and scratch do not fit beside the tables are left out.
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

#include "aligner/banded/banded.h"
#include "aligner/common/alignerror.h"
#include "aligner/common/block.h"
#include "aligner/common/cancel.h"
#include "aligner/common/guide.h"
#include "aligner/common/job.h"
#include "aligner/common/model.h"
#include "aligner/common/workers.h"
#include "aligner/decoding.h"
#include "aligner/exact/fastaligner.h"
#include "aligner/literal/reference.h"
#include "aligner/plan.h"
#include "aligner/posterior/weighted.h"
#include "base/budget.h"
#include "base/error.h"
#include "base/progress.h"

namespace {

// A record on its way through the planner: its base codes, after the
// refusals, and its plan.
struct Record {
    const SkeletalTree& m_tree;
    const AlignOptions& m_options;
    const std::vector<int> m_codes;
    const int m_L;
    RecordPlan m_plan;

    Record(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options)
        : m_tree(tree), m_options(options), m_codes(encode_record(tree, seq, *options.m_scoring, options.m_profile)),
          m_L(static_cast<int>(m_codes.size())), m_plan(tree, m_codes, options)
    {
    }
    bool Verbose() const { return m_options.m_verbose; }
    std::uint64_t Budget() const { return m_plan.Budget(); }  // 0: none
    // The engines' job over all cells, on threads threads and the spare ones.
    EngineJob Job(int threads) const
    {
        const FreeEnds ends =
            m_options.m_freeEnds ? FreeEnds{true, m_plan.Cells().back()[3], m_L, m_options.m_flanksOnly,
                                                   m_options.m_pricedFlanks} : FreeEnds{};
        EngineJob job{m_tree, m_codes, *m_options.m_scoring, threads, m_options.m_spare, ends};
        job.m_profile = m_options.m_profile;
        return job;
    }
    // Large pages pay only where several threads first touch the tables.
    bool LargePages() const { return m_options.m_threads > 1 || m_options.m_spare != nullptr; }

    // Throws Unexecutable for a step beyond the budget.
    void CheckBudget(const PlanStep& step) const
    {
        if (step.m_kind == PlanStep::OVER_BUDGET) throw Unexecutable(step.m_bytes, Budget(), true);
    }
    // Throws Unexecutable when the machine cannot give bytes more. Large
    // tables are checked before they are allocated, because on an
    // overcommitting kernel the allocation succeeds and the process is
    // killed later, while the table is filled.
    void CheckMachine(std::uint64_t bytes) const
    {
        if (!fits_allocatable(bytes, allocatable_bytes_for(bytes)))
            throw Unexecutable(bytes, Budget(), false);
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
            throw Unexecutable(need, Budget(), false);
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

    // job within the windows.
    void Within(EngineJob& job) const
    {
        job.m_cells = &m_cells;
        job.m_windows = &m_windows;
        job.m_boxes = &m_boxes;
    }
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
    const std::uint64_t need = ReferenceAligner::Bytes(tree, r.m_L);
    r.CheckMachine(need);
    return r.Allocating(need, [&] {
        // Tables built before a failure are released with the object, quietly.
        EngineJob job = r.Job(1);
        job.m_verbose = r.Verbose();
        if (band != nullptr) band->Within(job);
        ReferenceAligner aligner(job);
        fill_showing(r, [&](const auto& before, const auto& after) { aligner.Fill(before, after); });
        Attempt out;
        out.m_aligned = aligner.Traceback();
        out.m_touchesEdge = aligner.m_touchesEdge;
        out.m_memory = aligner.m_memory;
        aligner.Release();
        return out;
    });
}

// The best derivation with free ends over all cells (the band's windows
// that hold them), whose tables take bytes, by the weighted engine.
Attempt run_free_ends(const Record& r, const Band& band, const PlanStep& step)
{
    r.CheckMachine(step.m_bytes);
    return r.Allocating(step.m_bytes, [&] {
        say(r.Verbose(), "making DP matrices...");
        // The job's free ends are on: the weighted engine runs only with them.
        EngineJob job = r.Job(step.m_threads);
        band.Within(job);
        say(r.Verbose(), "\r");
        // Its tables are made and filled without the meter.
        WeightedPass pass(job);
        pass.Fill([](int) {}, [](int) {});
        WeightedDerivation best = pass.Traceback();
        Attempt out;
        out.m_aligned = std::move(best.m_aligned);
        out.m_touchesEdge = best.m_touchesEdge;
        out.m_memory = static_cast<std::int64_t>(step.m_bytes);
        return out;
    });
}

// The boxes of windows whose tables take bytes, after the machine was asked
// for their row index.
std::vector<BandBox> boxes_of(const Record& r, const std::vector<FoldedCell>& cells,
                              const BandWindows& windows, std::uint64_t bytes)
{
    r.CheckMachine(band_index_bytes(cells, windows));
    return r.Allocating(bytes, [&] { return band_boxes(cells, windows); });
}

// The exact tables, over all cells, by the family the step names.
AlignResult run_exact(const Record& r, const PlanStep& step)
{
    r.CheckBudget(step);
    const SkeletalTree& tree = r.m_tree;
    const int L = r.m_L;
    AlignResult result;
    if (step.m_engine == Engine::LITERAL) {
        Attempt literal = run_literal(r, nullptr);
        result.m_aligned = std::move(literal.m_aligned);
        // With free ends the literal tables are counted as the weighted ones.
        result.m_memory = r.m_options.m_freeEnds ? static_cast<std::int64_t>(step.m_bytes) : literal.m_memory;
        return result;
    }
    if (step.m_engine == Engine::WEIGHTED) {
        const std::vector<FoldedCell>& cells = r.m_plan.Cells();
        const BandWindows windows = r.m_plan.AllCells();
        const std::vector<BandBox> boxes = boxes_of(r, cells, windows, step.m_bytes);
        Attempt attempt = run_free_ends(r, Band{cells, windows, boxes}, step);
        result.m_aligned = std::move(attempt.m_aligned);
        result.m_memory = attempt.m_memory;
        return result;
    }
    // The printed figure stays the size of the table model.
    result.m_memory = model_memory(tree, L);
    say(r.Verbose(), "making DP matrices...");
    const int threads =
        FastAligner::ThreadsThatFit(tree, L, step.m_threads, allocatable_bytes_for(step.m_peak));
    if (threads == 0) throw Unexecutable(step.m_bytes, r.Budget(), false);
    return r.Allocating(step.m_bytes, [&] {
        auto engine = std::make_unique<FastAligner>(r.Job(threads));
        say(r.Verbose(), "\r");
        fill_showing(r, [&](const auto& before, const auto& after) { engine->Fill(before, after); });
        result.m_aligned = engine->Traceback();
        say(r.Verbose(), "destroying...");
        engine.reset();
        say(r.Verbose(), "\r");
        return std::move(result);
    });
}

// One alignment within the step's windows, by the family it names, in
// memory that the attempts of one record share: the pages one width
// touched serve the next. When it holds none, tolerate says that a wider
// band may tell (the attempt is then null); otherwise that throws
// AlignError.
Attempt run_windows(const Record& r, const PlanStep& step, const std::vector<BandBox>& boxes, Block& memory,
                    bool tolerate)
{
    const AlignOptions& options = r.m_options;
    const Band band{r.m_plan.Cells(), *step.m_windows, boxes};
    const std::uint64_t bytes = step.m_bytes;
    Attempt out;
    try {
        if (step.m_engine == Engine::LITERAL) return run_literal(r, &band);
        say(r.Verbose(), "making DP matrices...");
        // What the memory already holds is not asked for again. Threads whose
        // stacks would not fit beside the tables are left out, not the
        // record: the outcome never depends on the thread count.
        const std::uint64_t more = bytes - std::min<std::uint64_t>(bytes, memory.Bytes());
        const std::uint64_t left =
            allocatable_bytes_for(more + Workers::ThreadBytes(options.m_threads));
        if (!fits_allocatable(more, left)) throw Unexecutable(bytes, r.Budget(), false);
        int threads = step.m_threads;
        while (threads > 1 && !fits_allocatable(more + Workers::ThreadBytes(threads), left)) --threads;
        r.Allocating(bytes, [&] {
            EngineJob job = r.Job(threads);
            band.Within(job);
            job.m_memory = &memory;
            BandedAligner engine(job);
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

// The record's plan, step by step; used gets the windows of the alignment
// kept, none where it ran exact over all cells.
AlignResult run_plan(Record& r, std::optional<BandWindows>& used)
{
    RecordPlan& plan = r.m_plan;
    const PlanStep guide = plan.GuideStep();
    if (guide.m_kind != PlanStep::DONE) {
        r.CheckBudget(guide);
        r.CheckMachine(guide.m_bytes);
        plan.MakeGuides();
    }
    AlignResult result;
    // The tables of every width within windows, given back before the exact
    // engine runs.
    std::unique_ptr<Block> memory;
    for (PlanStep step = plan.First();; ) {
        if (step.m_kind == PlanStep::DONE) break;
        if (step.m_windows && !step.m_coverDerivation) {
            r.CheckBudget(step);
            const std::vector<BandBox> boxes = boxes_of(r, plan.Cells(), *step.m_windows, step.m_bytes);
            if (memory == nullptr) memory = std::make_unique<Block>(0, r.LargePages());
            Attempt attempt = run_windows(r, step, boxes, *memory, plan.Automatic());
            AttemptOutcome outcome;
            outcome.m_touchesEdge = attempt.m_touchesEdge;
            if (attempt.m_aligned != nullptr) {
                outcome.m_aligned = true;
                outcome.m_score = attempt.m_aligned->m_score;
                result.m_aligned = std::move(attempt.m_aligned);
                result.m_memory = static_cast<std::int64_t>(step.m_bytes);
                result.m_band = step.m_width;
                used = std::move(step.m_windows);
            }
            outcome.m_kept = result.m_aligned.get();
            step = plan.After(outcome);
            continue;
        }
        memory.reset();
        used.reset();
        AlignResult exact = run_exact(r, step);
        if (step.m_coverDerivation) {
            step.m_windows->Cover(windows_around(*exact.m_aligned, step.m_width, r.m_L));
            used = std::move(step.m_windows);
        }
        return exact;
    }
    if (result.m_aligned == nullptr)
        throw AlignError("no alignment within the band of width " + std::to_string(plan.Width()));
    return result;
}

// The decodings after the best alignment, found in windows (none: all
// cells), in the windows the plan gives them.
void run_decoding(const Record& r, std::optional<BandWindows> windows, AlignResult& result)
{
    const DecodingStep step = r.m_plan.Decoding(std::move(windows), *result.m_aligned);
    if (!step.m_windows) {
        // The alignment stands as found, without what the tables give.
        result.m_posteriorsLeftOut.emplace(step.m_bytes, r.Budget(), true);
        result.m_bestInstead = r.m_options.m_decoding == AlignOptions::Decoding::MEA;
        return;
    }
    r.CheckMachine(step.m_bytes);
    r.Allocating(step.m_bytes, [&] { decode(r.m_tree, r.m_codes, *step.m_windows, r.m_options, result); });
}

}  // namespace

AlignResult plan_and_align(const SkeletalTree& tree, const std::string& seq,
                           const AlignOptions& options)
{
    return exception_boundary<AlignError, Cancelled>([&] {
        Record record(tree, seq, options);
        std::optional<BandWindows> used;
        AlignResult result = run_plan(record, used);
        if (options.m_windows != nullptr) used = *options.m_windows;
        if (record.m_plan.Decodes()) run_decoding(record, std::move(used), result);
        return result;
    });
}

PlanFigures plan_figures(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options)
{
    const std::vector<int> codes = encode_record(tree, seq, *options.m_scoring, options.m_profile);
    RecordPlan plan(tree, codes, options);
    PlanFigures figures;
    figures.m_budget = plan.Budget();
    const PlanStep guide = plan.GuideStep();
    figures.m_band = options.m_windows != nullptr ? options.m_windows->m_width : options.m_band;
    if (guide.m_kind == PlanStep::OVER_BUDGET) {
        figures.m_engine = "guide";
        figures.m_overBudget = guide.m_bytes;
        return figures;
    }
    if (guide.m_kind == PlanStep::FILL) plan.MakeGuides();
    const PlanStep first = plan.First();
    figures.m_engine = engine_name(first.m_engine);
    if (first.m_kind == PlanStep::OVER_BUDGET) figures.m_overBudget = first.m_bytes;
    figures.m_peak = plan.PeakBound();
    return figures;
}

std::uint64_t planned_peak_memory(const SkeletalTree& tree, const std::string& seq,
                                  const AlignOptions& options)
{
    try {
        return plan_figures(tree, seq, options).m_peak;
    } catch (const AlignError&) {
        return 0;
    }
}
