// The literal aligner: three full tables per node, filled by the eleven
// recurrences in the common sweep, and the traceback that reads them. It is
// the yardstick of the fast aligner: it keeps every loop order, every offer
// and every tie-break in their plainest form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/cell.h"
#include "aligner/common/ends.h"
#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/job.h"
#include "aligner/common/profile.h"
#include "skeletal/skeletal.h"
#include "tag/dpmatrix.h"

class ReferenceAligner {
public:
    // Four-index cell: the score is stored OFFSET below the real score; an
    // all-zero cell is unset.
    using Cell_M = dpcell::Cell;
    using Matrix = tag::DPMatrix<Cell_M, int>;
    using Pos_M = tag::Pos_M;
    using Pos_B = tag::Pos_B;

    static constexpr int OFFSET = dpcell::OFFSET;

    const SkeletalTree& m_tree;
    const std::vector<int> m_seq;         // base codes
    const score::Scoring& m_scoring;
    const bool m_verbose;
    // [node][slot]; root and start nodes have slot 0 only.
    std::vector<std::array<std::unique_ptr<Matrix>, 3>> m_matrices;
    std::int64_t m_memory = 0;            // bytes of the table model
    // A band, when the job gives windows: each node's cells outside its box
    // are never written, so they are unreachable; the traceback then tells
    // in m_touchesEdge whether the derivation lies on a restricting edge.
    const std::vector<BandBox>* const m_boxes;
    const std::vector<FoldedCell>* const m_foldedCells;
    const BandWindows* const m_windows;
    mutable bool m_touchesEdge = false;
    // Free ends, when the job has them on: the gap parts of the steps at the
    // ends are waived (ends.h).
    const FreeEnds m_ends;
    // The terms by folded position (profile.h).
    const score::Terms m_terms;

    // Bytes the tables of a sequence of L bases take, what is checked
    // before they are built.
    static std::uint64_t Bytes(const SkeletalTree& tree, int L);

    // Builds the empty tables of every node for job's record (its base codes
    // copied), saying so when the job is verbose; its threads are not used.
    // The scores must lie within dpcell::MIN_SCORE..dpcell::MAX_SCORE (the
    // caller checks the bound). Throws std::bad_alloc.
    explicit ReferenceAligner(const EngineJob& job);
    ReferenceAligner(const ReferenceAligner&) = delete;
    ReferenceAligner& operator=(const ReferenceAligner&) = delete;
    ~ReferenceAligner();

    // Fills every node in index order; beforeNode(w) runs before node w and
    // afterNode(w) after it.
    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode);
    // The recurrences of node w, in the order the alignment runs them.
    void Fill(int w);
    void MatchStem(int node, int first, int last);
    void MatchSingle(int node, int first, int last);
    void MatchEnd(int node, int first, int last);
    void MatchRoot(int node, int first, int last);
    void MatchBranch(int node, int first, int last);
    void MatchStart(int node, int first, int last);
    void InsertStem(int node, int first, int last);
    void InsertSingle(int node, int first, int last);
    void InsertEnd(int node, int first, int last);
    void DeleteStem(int node, int first, int last);
    void DeleteSingle(int node, int first, int last);

    // The best derivation of the filled tables. Throws AlignError when
    // they hold none.
    std::unique_ptr<AlignedTree> Traceback() const;
    void FindSplit(Pos_M& left, Pos_M& right, Pos_M pos, int node) const;
    Pos_M FindSplit_B(Pos_B span, int node) const;

    // Releases the tables, saying so when verbose; the destructor releases
    // them quietly.
    void Release();

private:
    // Whether an insert at single group g of node is free.
    bool FreeInsert(int node, int g) const;

    int Length() const { return static_cast<int>(m_seq.size()); }
    const BandBox* BoxOf(int node) const { return m_boxes != nullptr ? &(*m_boxes)[node] : nullptr; }
};
