// The band of a banded alignment: a guide alignment of the folded bases with
// the unfolded sequence, the windows of unfolded boundaries it gives every
// folded boundary, and the folded cell of every skeletal-tree node.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "aligner/common/eval.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

// Terms of the guide alignment: single-base substitution and affine gaps
// (a run of n gaps scores open + (n - 1) * extend).
struct GuideScoring {
    score::LetterSingleTable m_single;  // [unfolded letter][folded base]
    int m_gapOpen;
    int m_gapExtend;
    // The unfolded bases before the first folded base and after the last
    // cost nothing (the folded sequence aligned end to end within the
    // unfolded one), so that flanks beside the homologue do not pull the
    // path away from it. The folded ends stay paid: free on both sides,
    // a homologue of low sequence identity loses to a short overlap of an
    // end of each.
    bool m_freeEnds = false;

    static GuideScoring From(const score::Scoring& scoring)
    {
        return {scoring.m_single, scoring.m_gapOpen, scoring.m_gapExtend};
    }
    // The same substitutions with gaps that open at the cost of a four-base
    // gap of scoring and extend at half its cost: its path gathers the
    // indels into few long runs, where a structure puts a longer or shorter
    // loop, and the sequence-only scoring would spread them.
    static GuideScoring LongGaps(const score::Scoring& scoring)
    {
        return {scoring.m_single, scoring.m_gapOpen + 3 * scoring.m_gapExtend, scoring.m_gapExtend / 2};
    }
};

// Per folded boundary p = 0..n, the unfolded boundaries first..last that the
// guide's path passes at p (more than one where the guide inserts bases).
struct GuideSpans {
    std::vector<int> m_first;
    std::vector<int> m_last;
};

// The spans an alignment's two gapped lines (same length, '-' for a gap)
// give every folded boundary, as the guide's path gives them.
GuideSpans path_spans(const std::string& unfoldedLine, const std::string& foldedLine);

// Global alignment with affine gaps in O(n * L) time and n * L bytes of
// traceback. folded and unfolded are base codes 0..3. Ties prefer a match,
// then a deleted folded base, then an inserted unfolded base. Under
// m_freeEnds, the unfolded bases before the first folded base or after the
// last cost nothing; of ends that score alike, the path keeps to the most
// unfolded bases.
GuideSpans guide_alignment(const std::vector<int>& folded, const std::vector<int>& unfolded,
                           const GuideScoring& scoring);

// The windows of one band: folded boundary p may map to unfolded boundaries
// m_lo[p]..m_hi[p], the guide's spans widened by m_width on both sides and
// clipped to 0..m_length. Both bounds are nondecreasing in p.
// Bits of BandWindows::m_pins: a node's e0 kept at 0, its e3 at L.
constexpr std::uint8_t PIN_START = 1, PIN_END = 2;

struct BandWindows {
    int m_width = 0;
    int m_length = 0;          // unfolded length L
    std::vector<int> m_lo;
    std::vector<int> m_hi;
    // Per node (empty: none), the ends its box keeps at one value
    // (end_pins, boxwalk.h); they restrict only cells no derivation reads.
    std::vector<std::uint8_t> m_pins;

    BandWindows() = default;
    BandWindows(const GuideSpans& spans, int width, int length);

    // Widens every window to take in other's window of the same boundary as
    // well (windows of the same sequence): a window is one interval, so the
    // result is the smallest one holding both.
    void Cover(const BandWindows& other);

    // True when every window is the whole range 0..L: the band is no
    // restriction.
    bool Full() const;
    // True when position u is an edge of p's window that restricts, that is
    // not also an end of the sequence.
    bool AtEdge(int p, int u) const
    {
        return (u == m_lo[p] && u > 0) || (u == m_hi[p] && u < m_length);
    }
    // True when some boundary of the unfolded cell pos lies on a restricting
    // edge of the window of the folded cell's boundary.
    bool Touches(const std::array<int, 4>& folded, const tag::Pos_M& pos) const
    {
        return AtEdge(folded[0], pos.m_i) || AtEdge(folded[1], pos.m_j) ||
               AtEdge(folded[2], pos.m_k) || AtEdge(folded[3], pos.m_l);
    }
};

// Folded cell (a, b, c, d) of every skeletal-tree node: the two folded
// segments [a, b) and [c, d) that the node and the nodes below it derive.
using FoldedCell = std::array<int, 4>;
std::vector<FoldedCell> folded_cells(const SkeletalTree& tree);

// The folded bases (codes 0..3) that the stem and single nodes carry, in
// sequence order. Throws SkeletalTree::Error if some base has no node.
std::vector<int> folded_bases(const SkeletalTree& tree, const std::vector<FoldedCell>& cells);

// One node's box: boundary e of a cell runs over m_lo[e]..m_hi[e]. Only its
// ordered cells (i <= j <= k <= l) are kept: row (i, j, k) holds l from
// max(m_lo[3], k) to m_hi[3] contiguously, and the cell (i, j, k, l) is
// number RowBase(i, j, k) + l.
struct BandBox {
    static constexpr std::int64_t NO_ROW = INT64_MIN;

    int m_lo[4];
    int m_hi[4];
    int m_size[3];                   // values of i, j and k
    std::vector<std::int64_t> m_rows;  // per row (i, j, k): its base, or NO_ROW if empty
    std::int64_t m_cells = 0;        // ordered cells

    std::int64_t RowBase(int i, int j, int k) const
    {
        return m_rows[static_cast<std::size_t>(
            (static_cast<std::int64_t>(i - m_lo[0]) * m_size[1] + (j - m_lo[1])) * m_size[2] +
            (k - m_lo[2]))];
    }
    bool Contains(int i, int j, int k, int l) const
    {
        return i >= m_lo[0] && i <= m_hi[0] && j >= m_lo[1] && j <= m_hi[1] &&
               k >= m_lo[2] && k <= m_hi[2] && l >= m_lo[3] && l <= m_hi[3] && i <= j &&
               j <= k && k <= l;
    }
    // Only for a cell the box contains.
    std::int64_t Index(int i, int j, int k, int l) const { return RowBase(i, j, k) + l; }
};

// The box of every node: the windows of its folded cell's four boundaries.
// Throws std::bad_alloc when the row index cannot be had.
std::vector<BandBox> band_boxes(const std::vector<FoldedCell>& cells, const BandWindows& windows);

// The extent of node w's box: its folded cell's windows, the pinned ends
// of windows.m_pins at one value.
void box_extent(const std::vector<FoldedCell>& cells, const BandWindows& windows, std::size_t w, int (&lo)[4],
                int (&hi)[4]);

// The ordered cells and the row index bytes of node w's box alone.
std::int64_t band_node_cells(const std::vector<FoldedCell>& cells, const BandWindows& windows, std::size_t w);
std::uint64_t band_node_index_bytes(const std::vector<FoldedCell>& cells, const BandWindows& windows,
                                    std::size_t w);

// Bytes of the row index of those boxes (BandBox::m_rows), counted without
// making them: the row index of a very wide band is itself too large, and is
// refused before any of it is allocated.
std::uint64_t band_index_bytes(const std::vector<FoldedCell>& cells, const BandWindows& windows);

// The ordered cells of all the boxes band_boxes would make, the sum of their
// m_cells, counted without making them.
std::int64_t band_cells(const std::vector<FoldedCell>& cells, const BandWindows& windows);
