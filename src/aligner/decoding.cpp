// The decodings beyond the best score.
#include "aligner/decoding.h"

#include <algorithm>
#include <memory>
#include <string>

#include "aligner/accuracy.h"
#include "aligner/alignerror.h"
#include "aligner/boxwalk.h"
#include "aligner/inside.h"
#include "aligner/posterior.h"
#include "aligner/workers.h"
#include "base/budget.h"

namespace {

// Windows that hold every cell of L unfolded bases.
BandWindows every_cell(int folded, int length)
{
    GuideSpans spans;
    spans.m_first.assign(static_cast<std::size_t>(folded) + 1, 0);
    spans.m_last.assign(static_cast<std::size_t>(folded) + 1, length);
    return BandWindows(spans, 0, length);
}

bool mea(const AlignOptions& options)
{
    return options.m_decoding == AlignOptions::Decoding::MEA;
}

}  // namespace

std::uint64_t decoding_peak_bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes,
                                  const AlignOptions& options)
{
    // The accuracy tables come once the passes' tables are gone.
    const std::uint64_t passes = InsideOutside::PeakBytes(tree, boxes);
    return mea(options) ? std::max(passes, weighted_bytes(tree, boxes)) : passes;
}

void decode(const SkeletalTree& tree, const std::vector<int>& codes, const BandWindows* windows,
            const AlignOptions& options, AlignResult& result)
{
    const score::Scoring& scoring = *options.m_scoring;
    const std::vector<FoldedCell> cells = folded_cells(tree);
    const int L = static_cast<int>(codes.size());
    const BandWindows all = windows != nullptr ? BandWindows() : every_cell(cells.back()[3], L);
    const BandWindows& used = windows != nullptr ? *windows : all;
    ensure_allocatable(band_index_bytes(cells, used));
    const std::vector<BandBox> boxes = band_boxes(cells, used);
    ensure_allocatable(decoding_peak_bytes(tree, boxes, options));
    const double lambda = options.m_lambda > 0 ? options.m_lambda : posterior_lambda(scoring);
    const int threads = std::max(options.m_threads, 1);
    const FreeEnds ends{options.m_freeEnds, cells.back()[3], L};

    Posteriors posteriors;
    {
        InsideOutside passes(tree, codes, cells, boxes, scoring, lambda, threads, options.m_spare, ends);
        passes.Inside();
        if (!passes.Derivable()) throw AlignError("no alignment within the band");
        posteriors = passes.Outside();
    }
    if (mea(options)) {
        Workers workers(threads, options.m_spare);
        const BoxWalk walk{tree, codes, cells, boxes, workers, ends};
        const double gapWeight = options.m_gapWeight >= 0 ? options.m_gapWeight : DEFAULT_GAP_WEIGHT;
        result.m_aligned = accuracy_alignment(walk, scoring, posteriors, gapWeight).m_aligned;
    }
    if (options.m_posteriors) {
        std::string unfolded, folded, structure;
        result.m_aligned->ToAlignedSeq(unfolded, folded, structure);
        result.m_posteriors = fate_posteriors(posteriors, unfolded, folded);
    }
}
