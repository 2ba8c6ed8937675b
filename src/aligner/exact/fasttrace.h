// The traceback of the fast aligner: the best derivation read back from the
// decisions the fill kept, one byte per cell (two for a branch's split).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/exact/fillplan.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

namespace fast {

// What the fill keeps of one node for the traceback, in the arena.
struct Kept {
    std::uint8_t* m_trace = nullptr;        // decisions per cell (root: per x)
    std::uint16_t* m_split = nullptr;       // branch: split per cell
    std::uint16_t* m_closedGap = nullptr;   // closed part: its gap position
    std::uint8_t* m_closedState = nullptr;  // and the state there
    bool m_isClosed = false;
};

class Tracer {
public:
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;  // base codes
    const Layout& m_layout;
    const std::vector<Kept>& m_kept;  // per node

    // The aligned tree of the derivation from the root's cell (0, x, x, L).
    std::unique_ptr<AlignedTree> Run(int rootX, int rootScore) const;

    // Appends the aligned nodes of the derivation from the cell pos of the
    // node's state slot; returns the index of the top one (-1 for none).
    int Trace(AlignedTree& aligned, int node, int slot, tag::Pos_M pos) const;
};

}  // namespace fast
