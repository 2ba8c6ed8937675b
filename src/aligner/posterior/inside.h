// Inside and outside over the pair grammar: the sum over every derivation
// whose cells lie in each node's box, each weighted by exp(lambda * score),
// and from both passes the posterior of every unfolded base's fate and of
// every folded base's deletion.
//
// The recurrences are those of the score tables with the best candidate
// replaced by the sum of all candidates, with one more difference: a closed
// part's two-index cell (i, l) sums its cells (i, j, j, l) over every j,
// where the score tables keep the best one. The grammar derives some
// alignments in more than one way (insertions at both ends of a stem, or of
// an end node, in any order); each derivation counts.
//
// Values are kept as a pair (m, r) standing for r * exp(lambda * m): m is
// the best score of the cell, an integer, and r >= 1 the sum relative to
// it. Every term is then an integer difference of scores, looked up in one
// table of exp(-lambda * d), and r stays within the number of derivations,
// so that no length of the shared sets (450 bases) underflows or
// overflows. The outside values are kept the same way, m being the best
// score of the rest of a derivation. A record of thousands of bases has
// more derivations near its best than a double counts: a value whose r
// passes SUM_RATIO_LIMIT is kept at a higher m (ExpTable::Settle), so that
// no sum, and no posterior, leaves the range of doubles at any length.
//
// Work is shared out by rows i of a node's box; every cell's sum, and every
// posterior's, is added up in an order fixed by the cells alone, so the
// result does not depend on the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "aligner/common/ends.h"
#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/job.h"
#include "aligner/posterior/posterior.h"
#include "aligner/posterior/sumtables.h"
#include "skeletal/skeletal.h"

class InsideOutside {
public:
    // Within job's boxes, which it must give with the folded cells (windows
    // that restrict nothing give every cell). lambda > 0; ratioLimit where
    // values are settled (tests set it low to settle nearly all). Allocates
    // the inside tables: std::bad_alloc when they cannot be had.
    InsideOutside(const EngineJob& job, double lambda, double ratioLimit = SUM_RATIO_LIMIT);
    ~InsideOutside();
    InsideOutside(const InsideOutside&) = delete;
    InsideOutside& operator=(const InsideOutside&) = delete;

    // Bytes both passes hold at their peak: the inside tables of every node
    // and the outside tables of the nodes whose children are not done yet.
    static std::uint64_t Bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes);

    // The inside pass: fills the inside tables of every node, leaves first;
    // beforeNode(w) runs before node w and afterNode(w) after it.
    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode);
    // After Fill: whether some derivation lies in the boxes, the natural log
    // of the weighted sum over all of them, and the best one's score (where
    // no value was settled; else the higher score the sum is kept at).
    bool Derivable() const;
    double LogPartition() const;
    int BestScore() const;

    // After Fill: the outside pass, root first, and the posteriors. The
    // tables are released on the way. Throws std::range_error should a
    // posterior still leave the range of doubles.
    Posteriors Outside();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
