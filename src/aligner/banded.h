// The aligner's dynamic programme restricted to a band: every node's tables
// hold only the unfolded cells (i, j, k, l) whose four boundaries lie in the
// windows of the node's four folded boundaries.
//
// Within the band every cell gets the value and the first-best choice the
// literal tables give it when the cells outside the band are unreachable;
// the traceback is the literal one, so the result is the best alignment
// whose every folded boundary lies in its window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/eval.h"
#include "aligner/guide.h"
#include "skeletal/skeletal.h"

class Block;
class SpareThreads;

class BandedAligner {
public:
    using Box = BandBox;

    // tree, seq (base codes), windows, cells (folded_cells of tree) and
    // boxes (band_boxes of cells and windows) must outlive the object, and
    // so must the scoring; the scores must lie within
    // dpcell::MIN_SCORE..dpcell::MAX_SCORE (the caller checks the bound).
    // threads >= 1; spare, when given, lends more threads job by job (see
    // Workers). The tables go into memory, grown to their size, when it is
    // given and outlives the object (whatever it holds: every row is cleared
    // before it is written), so that the pages an earlier alignment touched
    // serve again; otherwise into a block of their own. std::bad_alloc when
    // they cannot be had.
    BandedAligner(const SkeletalTree& tree, const std::vector<int>& seq,
                  const std::vector<FoldedCell>& cells, const BandWindows& windows,
                  const std::vector<Box>& boxes, const score::Scoring& scoring, int threads,
                  SpareThreads* spare = nullptr, Block* memory = nullptr);
    ~BandedAligner();
    BandedAligner(const BandedAligner&) = delete;
    BandedAligner& operator=(const BandedAligner&) = delete;

    // Bytes of the banded tables: 4 per cell of every table of every node,
    // and per cell of the two-index table of a start node.
    static std::uint64_t ModelBytes(const SkeletalTree& tree, const std::vector<Box>& boxes);
    // The same for the boxes of windows (band_boxes), counted without
    // making them.
    static std::uint64_t ModelBytes(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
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
