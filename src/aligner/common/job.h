// What every engine is made from: one record, its scoring, the threads it
// may use, and the cells it fills (all of them, or those within windows).
// Every engine takes an EngineJob, fills through Fill(beforeNode,
// afterNode) and counts what it needs with a static Bytes.
#pragma once

#include <vector>

#include "aligner/common/ends.h"
#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/profile.h"
#include "skeletal/skeletal.h"

class Block;
class SpareThreads;

struct EngineJob {
    // The tree, the unfolded base codes and the scoring outlive the engine,
    // and so does everything the pointers below name.
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const score::Scoring& m_scoring;
    int m_threads = 1;                  // at least 1
    SpareThreads* m_spare = nullptr;    // lends more threads job by job (Workers); null: none
    FreeEnds m_ends = {};               // off: every step costs what the scheme says
    bool m_verbose = false;             // status messages on standard error
    // The folded side's terms by position (profile.h); null: plain_profile
    // of the tree. Engines read them through score::Terms.
    const score::Profile* m_profile = nullptr;

    // Within windows: the folded cells (folded_cells of the tree), the
    // windows and their boxes (band_boxes). Null: every cell, where the
    // engine knows no boxes.
    const std::vector<FoldedCell>* m_cells = nullptr;
    const BandWindows* m_windows = nullptr;
    const std::vector<BandBox>* m_boxes = nullptr;
    // Memory the tables may go into, that the attempts of one record share;
    // null: a block of the engine's own.
    Block* m_memory = nullptr;

    int Length() const { return static_cast<int>(m_seq.size()); }
};
