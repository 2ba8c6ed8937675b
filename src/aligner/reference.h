// The literal aligner: three full tables per node, filled by the eleven
// recurrences in the common sweep, and the traceback that reads them. It is
// the yardstick of the fast aligner: it keeps every loop order, every offer
// and every tie-break in their plainest form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/eval.h"
#include "aligner/guide.h"
#include "aligner/korvel.h"
#include "skeletal/skeletal.h"
#include "tag/dpmatrix.h"

class ReferenceAligner {
public:
    // Four-index cell: the score is stored OFFSET below the real score; an
    // all-zero cell is unset.
    struct Cell_M {
        std::int16_t score;
        std::int8_t state;  // slot of the source cell, -1 for end cells
        std::int8_t tree;   // elementary tree applied, -1 for none
    };
    using Matrix = tag::DPMatrix<Cell_M, int>;
    using Pos_M = tag::Pos_M;
    using Pos_B = tag::Pos_B;

    static constexpr int OFFSET = 10000;

    const SkeletalTree& m_tree;
    const std::vector<int> m_seq;         // base codes
    const score::Scoring& m_scoring;
    const bool m_verbose;
    // [node][slot]; root and start nodes have slot 0 only.
    std::vector<std::array<std::unique_ptr<Matrix>, 3>> m_matrices;
    std::int64_t m_memory = 0;            // bytes of the table model
    // A band, when set before the fill: each node's cells outside its box
    // are never written, so they are unreachable; the traceback then tells
    // in m_touchesEdge whether the derivation lies on a restricting edge.
    const std::vector<BandBox>* m_boxes = nullptr;
    const std::vector<FoldedCell>* m_foldedCells = nullptr;
    const BandWindows* m_windows = nullptr;
    mutable bool m_touchesEdge = false;

    // Aligns as KORVEL::Align does, with the same refusals and result.
    static AlignResult Align(const SkeletalTree& tree, const std::string& seq,
                             const AlignOptions& options);

    // Bytes its tables of seq take, as KORVEL::PeakMemory tells for the fast one.
    static std::uint64_t PeakMemory(const SkeletalTree& tree, const std::string& seq,
                                    const AlignOptions& options);

    // Builds the empty tables of every node for the base codes seq; tree and
    // the scoring must outlive the object. Throws std::bad_alloc.
    ReferenceAligner(const SkeletalTree& tree, std::vector<int> seq, const AlignOptions& options);
    ReferenceAligner(const ReferenceAligner&) = delete;
    ReferenceAligner& operator=(const ReferenceAligner&) = delete;
    ~ReferenceAligner();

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

    // The best derivation of the filled tables. Throws KORVEL::Error when
    // they hold none.
    std::unique_ptr<AlignedTree> Traceback() const;
    void FindSplit(Pos_M& left, Pos_M& right, Pos_M pos, int node) const;
    Pos_M FindSplit_B(Pos_B span, int node) const;

    // Releases the tables, saying so when verbose; the destructor releases
    // them quietly.
    void Release();

private:
    int Length() const { return static_cast<int>(m_seq.size()); }
    const BandBox* BoxOf(int node) const { return m_boxes != nullptr ? &(*m_boxes)[node] : nullptr; }
};

// The cell rules that the literal and the banded tables share, so that both
// keep the first best candidate in the same way.
inline bool is_unset(const ReferenceAligner::Cell_M& cell)
{
    return cell.score == 0 && cell.state == 0 && cell.tree == 0;
}

// Writes (v, s, u) into x when x is unset or the 16-bit v is strictly
// greater; returns whether it wrote.
inline bool offer(ReferenceAligner::Cell_M& x, int v, int s, int u)
{
    const auto truncated = static_cast<std::int16_t>(v);
    if (!is_unset(x) && truncated <= x.score) return false;
    x.score = truncated;
    x.state = static_cast<std::int8_t>(s);
    x.tree = static_cast<std::int8_t>(u);
    return true;
}
