// The decodings beyond the best score.
#include "aligner/decoding.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "aligner/common/alignerror.h"
#include "aligner/posterior/inside.h"
#include "aligner/posterior/outside.h"
#include "aligner/posterior/posterior.h"
#include "aligner/posterior/sumtables.h"
#include "aligner/posterior/weighted.h"
#include "tag/tag.h"

namespace {

// Runs the inside and outside passes once over the banded cells, then derives from their
// posteriors the accuracy alignment, the confidences of the unfolded bases, or both, as the
// options ask. The posteriors outlive the tables they come from, since the later steps still read
// them. decoding_need counts bytes for the same stages, so a change in what decode holds at one
// time must be made there too.
bool mea(const AlignOptions& options)
{
    return options.m_decoding == AlignOptions::Decoding::MEA;
}

}  // namespace

std::uint64_t decoding_need(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                            const BandWindows& windows, const AlignOptions& options)
{
    std::vector<std::uint64_t> bytes(cells.size());
    for (std::size_t w = 0; w < cells.size(); ++w)
        bytes[w] = SumTables::NodeBytes(tree.m_nodes[w].m_type, cells, windows, w);
    // The accuracy tables come once the passes' tables are gone.
    std::uint64_t need = inside_outside_peak_bytes(tree, bytes);
    if (mea(options)) need = std::max(need, WeightedPass::Bytes(tree, cells, windows));
    // Added outside the maximum because decode keeps its boxes through both stages: with stage
    // peaks of 80 and 100 bytes and an index of 10, the need is 110.
    return need + band_index_bytes(cells, windows);
}

void decode(const SkeletalTree& tree, const std::vector<int>& codes, const BandWindows& windows,
            const AlignOptions& options, AlignResult& result)
{
    const score::Scoring& scoring = *options.m_scoring;
    const std::vector<FoldedCell> cells = folded_cells(tree);
    const int L = static_cast<int>(codes.size());
    const std::vector<BandBox> boxes = band_boxes(cells, windows);
    const double lambda = posterior_lambda(scoring);
    const int threads = std::max(options.m_threads, 1);
    const FreeEnds ends{options.m_freeEnds, cells.back()[3], L, options.m_flanksOnly, options.m_pricedFlanks};

    EngineJob job{tree, codes, scoring, threads, options.m_spare, ends};
    job.m_profile = options.m_profile;
    // The job only points at these locals, so they must outlive each pass that uses it.
    job.m_cells = &cells;
    job.m_windows = &windows;
    job.m_boxes = &boxes;
    Posteriors posteriors;
    {
        // The enclosing block frees these tables before the weighted pass takes its own; otherwise
        // the peak would be their sum, not the larger.
        InsideOutside passes(job, lambda);
        passes.Fill([](int) {}, [](int) {});
        if (!passes.Derivable()) throw AlignError("no alignment within the band");
        // Settled values keep every posterior a double; should one still
        // not be, the record fails, not the run.
        try {
            posteriors = passes.Outside();
        } catch (const std::range_error& error) {
            throw AlignError(std::string("no posteriors: ") + error.what());
        }
    }
    if (mea(options)) {
        WeightedPass pass(job, &posteriors, DEFAULT_GAP_WEIGHT);
        pass.Fill([](int) {}, [](int) {});
        result.m_aligned = pass.Traceback().m_aligned;
    }
    // Follows the replacement above so that the confidences describe the final alignment; without
    // MEA, result must already hold one.
    if (options.m_posteriors) {
        std::string unfolded, folded, structure;
        result.m_aligned->ToAlignedSeq(unfolded, folded, structure);
        result.m_posteriors = fate_posteriors(posteriors, unfolded, folded);
    }
}
