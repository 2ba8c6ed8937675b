// The cells a record's alignment fills: the plan of the record run step by
// step as the planner runs it (each attempt within windows filled by the
// banded engine, whose outcome picks the next step), with the cells of
// every fill counted from its windows (band_cells), and those of the
// decodings' windows where --pp or --mea asks for them. A figure that, unlike
// time, does not move with the machine's load, and that says where a change
// of the bands gains: fewer cells, or fewer instructions per cell.
//
//   varnolt-cells [options of bench/records.h] folded-file unfolded-fasta
//
// One line a record, tab-separated: its name, its length, the fills, the
// widths they were made at ("exact" for the tables over all cells), the
// cells filled in all, those of the last fill, the decodings' cells (0 where
// none), and the width the program's own run ended at. The run through
// KORVEL::Align is made too: where its width or score differ from those
// found here, the line ends in "disagrees" and the status is 1, as this
// count then no longer follows the planner.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aligner/banded/banded.h"
#include "aligner/common/alignerror.h"
#include "aligner/common/block.h"
#include "aligner/common/guide.h"
#include "aligner/common/job.h"
#include "aligner/common/model.h"
#include "aligner/korvel.h"
#include "aligner/plan.h"
#include "records.h"
#include "skeletal/skeletal.h"

namespace {

struct Count {
    int m_fills = 0;
    std::string m_widths;
    std::int64_t m_cells = 0;
    std::int64_t m_last = 0;
    std::int64_t m_decoding = 0;
    int m_band = AlignOptions::BAND_NONE;
    int m_score = INT_MIN;
    const char* m_unsupported = nullptr;  // an engine this count does not run

    void Fill(std::int64_t cells, const std::string& width)
    {
        ++m_fills;
        m_widths += (m_widths.empty() ? "" : ",") + width;
        m_cells += cells;
        m_last = cells;
    }
};

// program: the run through KORVEL::Align, whose exact alignment the
// decodings' windows follow where the plan ends in the exact tables.
Count count_record(const SkeletalTree& tree, const std::string& seq, const AlignOptions& options,
                   const AlignResult& program)
{
    const std::vector<int> codes = encode_record(tree, seq, *options.m_scoring);
    const int L = static_cast<int>(codes.size());
    RecordPlan plan(tree, codes, options);
    if (plan.GuideStep().m_kind == PlanStep::FILL) plan.MakeGuides();
    Count count;
    std::unique_ptr<AlignedTree> kept;
    std::optional<BandWindows> used;
    Block memory(0, false);
    for (PlanStep step = plan.First();;) {
        if (step.m_kind != PlanStep::FILL) break;
        if (step.m_windows && !step.m_coverDerivation) {
            count.Fill(band_cells(plan.Cells(), *step.m_windows), std::to_string(step.m_width));
            if (step.m_engine != Engine::BANDED) {
                count.m_unsupported = engine_name(step.m_engine);
                return count;
            }
            const std::vector<BandBox> boxes = band_boxes(plan.Cells(), *step.m_windows);
            EngineJob job{tree, codes, *options.m_scoring, 1, nullptr, FreeEnds{}};
            job.m_cells = &plan.Cells();
            job.m_windows = &*step.m_windows;
            job.m_boxes = &boxes;
            job.m_memory = &memory;
            AttemptOutcome outcome;
            try {
                BandedAligner engine(job);
                engine.Fill([](int) {}, [](int) {});
                std::unique_ptr<AlignedTree> aligned = engine.Traceback();
                outcome.m_touchesEdge = engine.m_touchesEdge;
                outcome.m_aligned = true;
                outcome.m_score = aligned->m_score;
                kept = std::move(aligned);
                count.m_band = step.m_width;
                used = std::move(step.m_windows);
            } catch (const AlignError&) {
                if (!plan.Automatic()) throw;
                outcome.m_touchesEdge = true;
            }
            outcome.m_kept = kept.get();
            step = plan.After(outcome);
            continue;
        }
        // The exact tables end the plan; their alignment is the program's.
        count.Fill(band_cells(plan.Cells(), all_cells(plan.Cells().back()[3], L)), "exact");
        count.m_band = AlignOptions::BAND_NONE;
        kept.reset();
        used.reset();
        if (step.m_coverDerivation) {
            step.m_windows->Cover(windows_around(*program.m_aligned, step.m_width, L));
            used = std::move(step.m_windows);
        }
        break;
    }
    if (kept != nullptr) count.m_score = kept->m_score;
    const AlignedTree* aligned = kept != nullptr ? kept.get() : program.m_aligned.get();
    if (plan.Decodes()) {
        const DecodingStep decoding = plan.Decoding(used, *aligned);
        if (decoding.m_windows) count.m_decoding = band_cells(plan.Cells(), *decoding.m_windows);
    }
    return count;
}

}  // namespace

int main(int argc, char* argv[])
{
    return for_each_record(argc, argv, [](const SkeletalTree& tree, const std::string& name, const std::string& sequence,
                                          const AlignOptions& given) {
        AlignOptions options = given;
        options.m_threads = 1;
        Count count;
        int band = AlignOptions::BAND_NONE, score = INT_MIN;
        try {
            const AlignResult result = KORVEL::Align(tree, sequence, options);
            count = count_record(tree, sequence, options, result);
            band = result.m_band;
            score = result.m_aligned->m_score;
        } catch (const KORVEL::Error& e) {
            std::printf("%s\t%zu\trefused: %s\n", name.c_str(), sequence.size(), e.what());
            return 0;
        }
        const bool agrees = count.m_unsupported == nullptr && band == count.m_band &&
                            (band == AlignOptions::BAND_NONE || score == count.m_score);
        const std::string unsupported =
            count.m_unsupported != nullptr ? std::string(" (engine ") + count.m_unsupported + " not run)" : "";
        std::printf("%s\t%zu\t%d\t%s\t%lld\t%lld\t%lld\t%s%s%s\n", name.c_str(), sequence.size(), count.m_fills,
                    count.m_widths.c_str(), static_cast<long long>(count.m_cells),
                    static_cast<long long>(count.m_last), static_cast<long long>(count.m_decoding),
                    band == AlignOptions::BAND_NONE ? "exact" : std::to_string(band).c_str(),
                    agrees ? "" : "\tdisagrees", unsupported.c_str());
        return agrees ? 0 : 1;
    });
}
