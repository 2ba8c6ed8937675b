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

namespace score {
struct Profile;
}

// Terms of the guide alignment by folded position: single-base
// substitution and affine gaps (a run of n gaps scores open + (n - 1) *
// extend, its open that of the position deleted first or of the boundary
// inserted at).
struct GuideScoring {
    std::vector<std::array<int, score::MAX_LETTERS>> m_single;  // [p][unfolded letter], p = 1..n
    std::vector<int> m_delete;  // [p], p = 1..n: opening a gap at folded base p
    std::vector<int> m_insert;  // [q], q = 0..n: opening a gap between q and q + 1
    int m_gapExtend;
    // The unfolded bases before the first folded base and after the last
    // cost nothing (the folded sequence aligned end to end within the
    // unfolded one), so that flanks beside the homologue do not pull the
    // path away from it. The folded ends stay paid: free on both sides,
    // a homologue of low sequence identity loses to a short overlap of an
    // end of each.
    bool m_freeEnds = false;
    // With m_freeEnds, local ends: an end's unfolded bases pay one
    // gap-open, as the aligner's local ends do.
    bool m_pricedEnds = false;

    // A profile's terms: its singles and gap-opens.
    static GuideScoring From(const score::Scoring& scoring, const score::Profile& profile);
    // The same substitutions with gaps that open at the cost of a four-base
    // gap of scoring more and extend at half its cost: its path gathers the
    // indels into few long runs, where a structure puts a longer or shorter
    // loop, and the sequence-only scoring would spread them.
    static GuideScoring LongGaps(const score::Scoring& scoring, const score::Profile& profile);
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
// traceback, n the folded positions of scoring. unfolded holds letter
// codes. Ties prefer a match, then a deleted folded base, then an inserted
// unfolded base. Under m_freeEnds, the unfolded bases before the first
// folded base or after the last cost nothing (under m_pricedEnds, but for
// the gap-open of each end's first); of ends that score alike, the
// path keeps to the most unfolded bases.
GuideSpans guide_alignment(const std::vector<int>& unfolded, const GuideScoring& scoring);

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

// One step of a derivation as folded_cells_of reads it: its children (-1
// for none) and the folded side's tree, null where the step takes no folded
// base (an insertion, an end, the root or a start).
struct FoldedStep {
    int m_child;
    int m_child2;
    const tag::AdjunctTree* m_folded;
};

// The folded cells of a derivation of count steps in post-order, top step
// last; step(w) gives step w. A skeletal tree's nodes and an aligned tree's
// steps both derive the folded sequence this way.
template <class Step>
std::vector<FoldedCell> folded_cells_of(int count, Step&& step)
{
    // Bottom up, the lengths of the two folded segments of every step: each
    // tree adds the bases it takes, a branch the closed part's length.
    std::vector<std::array<int, 2>> lengths(static_cast<std::size_t>(count), {0, 0});
    auto length = [&lengths](int w) -> std::array<int, 2>& { return lengths[static_cast<std::size_t>(w)]; };
    for (int w = 0; w < count; ++w) {
        const FoldedStep s = step(w);
        if (s.m_child >= 0) length(w) = length(s.m_child);
        if (s.m_folded == nullptr) continue;
        if (s.m_folded->m_kind == tag::AT_BRANCH) {
            const int closed = length(s.m_child2)[0] + length(s.m_child2)[1];
            length(w)[tag::split_end(s.m_folded->m_group) <= tag::E1 ? 0 : 1] += closed;
        } else {
            const auto& span = s.m_folded->m_span;
            length(w)[0] += span[0] + span[1];
            length(w)[1] += span[2] + span[3];
        }
    }
    std::vector<FoldedCell> cells(static_cast<std::size_t>(count), FoldedCell{0, 0, 0, 0});
    if (count == 0) return cells;
    const auto& top = length(count - 1);
    cells.back() = {0, top[0], top[0], top[0] + top[1]};
    // Top down: a child's cell is what its parent's tree leaves. A step
    // may have no child (-1) where nothing is left below it on its spine.
    auto set = [&cells](int w, const FoldedCell& cell) {
        if (w >= 0) cells[static_cast<std::size_t>(w)] = cell;
    };
    for (int w = count - 1; w >= 0; --w) {
        const FoldedStep s = step(w);
        const FoldedCell c = cells[static_cast<std::size_t>(w)];
        if (s.m_folded == nullptr) {
            set(s.m_child, c);
        } else if (s.m_folded->m_kind == tag::AT_BRANCH) {
            const int t = length(s.m_child2)[0] + length(s.m_child2)[1];
            const int gap = length(s.m_child2)[0];
            const int group = s.m_folded->m_group;
            const tag::Pos_M cell{c[0], c[1], c[2], c[3]};
            const tag::Split split = tag::split_at(group, cell, tag::split_for_length(group, cell, t));
            const tag::Pos_M& rest = split.m_continuing;
            const int from = split.m_closed.m_i;
            set(s.m_child, {rest.m_i, rest.m_j, rest.m_k, rest.m_l});
            set(s.m_child2, {from, from + gap, from + gap, from + t});
        } else {
            const tag::Pos_M b = tag::below(*s.m_folded, {c[0], c[1], c[2], c[3]});
            set(s.m_child, {b.m_i, b.m_j, b.m_k, b.m_l});
        }
    }
    return cells;
}

// The folded position (1..n) of the base at the end flagged in f of the
// folded cell c.
inline int folded_position(const std::int32_t (&f)[4], const FoldedCell& c)
{
    return 1 + c[0] * f[0] + (c[1] - 1) * f[1] + c[2] * f[2] + (c[3] - 1) * f[3];
}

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
