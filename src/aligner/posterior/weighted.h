// The best derivation in the nodes' boxes by a weight of each step, traced
// back by the shared traceback: either the scheme's score with free ends
// (ends.h), which the packed and banded engines do not know, or the
// expected accuracy: the sum of the posteriors of the derivation's matches
// plus gamma times those of its gaps (unfolded bases inserted where it
// inserts them, folded bases deleted). The recurrences, their order and
// their ties are the literal tables'; each cell keeps its best weight
// beside the scheme's score of the same candidate, so that the traced
// derivation's score is known. And the score a scheme gives any derivation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/boxwalk.h"
#include "aligner/common/derivationscore.h"
#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/job.h"
#include "aligner/posterior/posterior.h"

// The weight of a gap's posterior against a match's: of 0 to 2, the one
// the short set chooses leave one family out (bench/README.md); at 0 the
// decoding maximises the expected number of residues matched right.
constexpr double DEFAULT_GAP_WEIGHT = 0;

// Each fate's weight (its posterior, times the gap weight for a gap) counts
// in whole units of 1 / ACCURACY_UNITS, rounded, so that ties and the
// traceback's sums are exact.
constexpr double ACCURACY_UNITS = 100000;

// A derivation traced, with its weight and the scheme's score of it.
struct WeightedDerivation {
    std::unique_ptr<AlignedTree> m_aligned;  // m_score: the scheme's score
    std::int64_t m_weight = 0;               // the sum of its steps' weights
    // Whether it puts a boundary on a restricting window edge (only when
    // windows were given).
    bool m_touchesEdge = false;
};

// The weighted pass within job's boxes, which it must give with the folded
// cells, with job's free ends. Without posteriors, the best-scoring
// derivation; with them (of the same boxes and free ends), the one of
// maximum expected accuracy, gapWeight >= 0. Where the job gives windows,
// the traceback tells whether the derivation touches their edges.
class WeightedPass {
public:
    // std::bad_alloc when the tables cannot be had; posteriors outlive the object.
    explicit WeightedPass(const EngineJob& job, const Posteriors* posteriors = nullptr, double gapWeight = 0);
    ~WeightedPass();
    WeightedPass(const WeightedPass&) = delete;
    WeightedPass& operator=(const WeightedPass&) = delete;

    // Bytes of the tables, for the boxes, or counted from windows without
    // making the boxes.
    static std::uint64_t Bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes);
    static std::uint64_t Bytes(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                               const BandWindows& windows);

    // Fills every node in index order; beforeNode(w) runs before node w and
    // afterNode(w) after it.
    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode);

    // The best derivation, after Fill. Throws AlignError when the boxes
    // hold no derivation.
    WeightedDerivation Traceback() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
