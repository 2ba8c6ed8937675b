// The aligner's dynamic programme restricted to a band: every node's tables
// hold only the unfolded cells (i, j, k, l) whose four boundaries lie in the
// windows of the node's four folded boundaries.
//
// Within the band every cell gets the value and the first-best choice the
// literal tables give it when the cells outside the band are unreachable,
// with the job's free ends (ends.h) as well as without;
// the traceback is the literal one, so the result is the best alignment
// whose every folded boundary lies in its window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/job.h"
#include "skeletal/skeletal.h"

class BandedAligner {
public:
    using Box = BandBox;

    // Within job's windows, whose cells, windows and boxes it must give;
    // the scores must lie within dpcell::MIN_SCORE..dpcell::MAX_SCORE (the
    // caller checks the bound). The tables go into job's memory, grown to
    // their size, when it is given (whatever it holds: every row is cleared
    // before it is written), so that the pages an earlier alignment touched
    // serve again; otherwise into a block of their own. std::bad_alloc when
    // they cannot be had.
    explicit BandedAligner(const EngineJob& job);
    ~BandedAligner();
    BandedAligner(const BandedAligner&) = delete;
    BandedAligner& operator=(const BandedAligner&) = delete;

    // Bytes of the banded tables: 4 per cell of every table of every node,
    // and per cell of the two-index table of a start node.
    static std::uint64_t Bytes(const SkeletalTree& tree, const std::vector<Box>& boxes);
    // The same for the boxes of windows (band_boxes), counted without
    // making them.
    static std::uint64_t Bytes(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                               const BandWindows& windows);

    // Fills every node in index order; beforeNode(w) runs before node w and
    // afterNode(w) after it.
    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode);

    // The best derivation, after Fill. Throws AlignError when the band
    // holds no alignment. m_touchesEdge tells whether the derivation puts a
    // boundary on the edge of its window where the window restricts.
    std::unique_ptr<AlignedTree> Traceback();
    bool m_touchesEdge = false;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
