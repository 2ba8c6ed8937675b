// Guide alignment, band windows and the folded cells of the skeletal tree.
#include "aligner/common/guide.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "aligner/common/profile.h"
#include "tag/tag.h"

namespace {

// States of the guide: the last column matched a folded base with an
// unfolded one, deleted a folded base, or inserted an unfolded base.
enum { MATCH = 0, DELETE = 1, INSERT = 2 };
// A quarter of INT_MIN stands for an unreachable state and leaves room to add a gap term or
// substitution score below it without wrapping around.
constexpr int NEG = INT_MIN / 4;

// Best of three states, the earlier one on a tie; returns its state.
int best_of(int m, int d, int i, int& value)
{
    int state = MATCH;
    value = m;
    if (d > value) {
        value = d;
        state = DELETE;
    }
    if (i > value) {
        value = i;
        state = INSERT;
    }
    return state;
}

}  // namespace

// Only the four scoring members are listed, so both end flags keep their default of false and the
// alignment is global until a caller sets them.
GuideScoring GuideScoring::From(const score::Scoring& scoring, const score::Profile& profile)
{
    return {profile.m_single, profile.m_delete, profile.m_insert, scoring.m_gapExtend};
}

GuideScoring GuideScoring::LongGaps(const score::Scoring& scoring, const score::Profile& profile)
{
    GuideScoring guide = From(scoring, profile);
    // With open -10 and extend -3, a four-base gap scores -10 + 3 * -3 = -19; here the first base
    // alone costs that, and each later one -1, since the halving truncates toward zero.
    for (int& open : guide.m_delete) open += 3 * scoring.m_gapExtend;
    for (int& open : guide.m_insert) open += 3 * scoring.m_gapExtend;
    guide.m_gapExtend = scoring.m_gapExtend / 2;
    return guide;
}

GuideSpans guide_alignment(const std::vector<int>& unfolded, const GuideScoring& scoring)
{
    // The gap-open table has a slot for p = 0 that is not read here, hence the minus one; m_single
    // must have n + 1 rows and m_insert n + 1 entries too.
    const int n = static_cast<int>(scoring.m_delete.size()) - 1;
    const int L = static_cast<int>(unfolded.size());
    const std::int64_t width = static_cast<std::int64_t>(L) + 1;
    const int extend = scoring.m_gapExtend;

    // Per cell one byte: the source state of each of the three states, two
    // bits apiece (match in bits 0-1, delete in 2-3, insert in 4-5).
    std::vector<std::uint8_t> from(static_cast<std::size_t>((static_cast<std::int64_t>(n) + 1) * width));
    // Rows p - 1 and p of the three score tables.
    std::vector<int> m0(width), d0(width), i0(width), m1(width), d1(width), i1(width);

    // Row 0: only insertions.
    m0[0] = 0;
    d0[0] = NEG;
    i0[0] = NEG;
    const int open = scoring.m_insert[0];
    const bool freeEnds = scoring.m_freeEnds;
    for (int u = 1; u <= L; ++u) {
        m0[u] = NEG;
        d0[u] = NEG;
        int v = 0;
        // The source is recorded from the ordinary gap recurrence even where free or priced ends
        // replace the value below: u = 1 comes from the match state at the origin, later columns
        // from the insert state.
        const int s = best_of(m0[u - 1] + open, d0[u - 1] + open, i0[u - 1] + extend, v);
        // Free ends: the unfolded bases before the first folded one; local
        // ends: those after the first of them.
        i0[u] = !freeEnds ? v : scoring.m_pricedEnds && u > 1 ? i0[u - 1] : scoring.m_pricedEnds ? v : 0;
        from[u] = static_cast<std::uint8_t>(s << 4);
    }
    for (int p = 1; p <= n; ++p) {
        const auto& single = scoring.m_single[static_cast<std::size_t>(p)];
        const int deleted = scoring.m_delete[static_cast<std::size_t>(p)];
        const int inserted = scoring.m_insert[static_cast<std::size_t>(p)];
        std::uint8_t* row = &from[static_cast<std::size_t>(p * width)];
        // M(p, u) = best(p-1, u-1) + single; D(p, u) from (p-1, u); I(p, u) from (p, u-1).
        for (int u = 0; u <= L; ++u) {
            int sm = 0, vm = NEG;
            if (u > 0) {
                sm = best_of(m0[u - 1], d0[u - 1], i0[u - 1], vm);
                // An unreachable predecessor must stay at NEG: adding a positive substitution
                // score would lift it above other unreachable states.
                vm = vm <= NEG ? NEG : vm + single[static_cast<std::size_t>(unfolded[u - 1])];
            }
            int vd = 0;
            // A deletion may directly follow an insertion, but then pays a full open; only a run
            // in the same state pays extend. Column 0 takes this step too, so leading folded bases
            // are paid for even under free ends.
            const int sd = best_of(m0[u] + deleted, d0[u] + extend, i0[u] + deleted, vd);
            int vi = NEG, si = 0;
            if (u > 0) si = best_of(m1[u - 1] + inserted, d1[u - 1] + inserted, i1[u - 1] + extend, vi);
            // The floor keeps unreachable scores from sinking further with each row's gap terms,
            // which over many rows would overflow.
            m1[u] = std::max(vm, NEG);
            d1[u] = std::max(vd, NEG);
            i1[u] = std::max(vi, NEG);
            // Sources match, delete and insert (0, 1, 2) pack to 0 | 4 | 32 = 36; the traceback
            // gets the delete state's source back as (36 >> 2) & 3 = 1.
            row[u] = static_cast<std::uint8_t>(sm | sd << 2 | si << 4);
        }
        // Row p becomes the previous row; the old one is overwritten in full next time. After the
        // loop, or when n is 0, the last row is therefore in m0, d0 and i0.
        std::swap(m0, m1);
        std::swap(d0, d1);
        std::swap(i0, i1);
    }

    GuideSpans spans;
    // Starting from the reversed interval L..0 lets the first visit set both bounds. The path
    // lowers p by at most one per step, so it visits every boundary.
    spans.m_first.assign(n + 1, L);
    spans.m_last.assign(n + 1, 0);
    int value = 0;
    int state = best_of(m0[L], d0[L], i0[L], value);
    int p = n, u = L;
    auto visit = [&spans](int q, int x) {
        spans.m_first[q] = std::min(spans.m_first[q], x);
        spans.m_last[q] = std::max(spans.m_last[q], x);
    };
    visit(p, u);
    if (freeEnds) {
        // The end at L first, then the later unfolded bases free (of ends
        // that score alike, the one with more unfolded bases aligned).
        int endColumn = L;
        const int endOpen = scoring.m_pricedEnds ? scoring.m_insert[static_cast<std::size_t>(n)] : 0;
        for (int x = L - 1; x >= 0; --x) {
            int v = 0;
            const int s = best_of(m0[x], d0[x], i0[x], v);
            // The scan runs downward and needs a strict gain, so on equal scores the larger x
            // stays. Under priced ends, the tail after x costs one open at boundary n, however
            // long it is.
            if (v + endOpen > value) {
                value = v + endOpen;
                state = s;
                endColumn = x;
            }
        }
        // The skipped tail is still recorded at boundary n, so its span reaches from the chosen
        // end up to L.
        for (; u > endColumn; --u) visit(p, u - 1);
    }
    while (p > 0 || u > 0) {
        const std::uint8_t bits = from[static_cast<std::size_t>(p * width + u)];
        // Row 0 stores only the insert state's source, and a match or delete step there would take
        // p below 0.
        if (p == 0) state = INSERT;
        const int previous = (bits >> (2 * state)) & 3;
        if (state == MATCH) {
            --p;
            --u;
        } else if (state == DELETE) {
            --p;
        } else {
            --u;
        }
        state = previous;
        visit(p, u);
    }
    return spans;
}

BandWindows::BandWindows(const GuideSpans& spans, int width, int length)
    : m_width(width), m_length(length)
{
    const std::size_t count = spans.m_first.size();
    m_lo.resize(count);
    m_hi.resize(count);
    for (std::size_t p = 0; p < count; ++p) {
        // The sums are made in 64 bits so that a very large width cannot overflow before clipping.
        // Span 5..7 with width 10 and length 100 gives the window 0..17.
        m_lo[p] = static_cast<int>(std::max<std::int64_t>(0, std::int64_t{spans.m_first[p]} - width));
        m_hi[p] = static_cast<int>(std::min<std::int64_t>(length, std::int64_t{spans.m_last[p]} + width));
    }
}

// Both must have the same number of boundaries, as other is indexed by this one's count. Windows
// 5..9 and 14..20 become 5..20, gap included; width, length and pins stay as they were.
void BandWindows::Cover(const BandWindows& other)
{
    for (std::size_t p = 0; p < m_lo.size(); ++p) {
        m_lo[p] = std::min(m_lo[p], other.m_lo[p]);
        m_hi[p] = std::max(m_hi[p], other.m_hi[p]);
    }
}

// For unfolded ACG-U over folded A-GCU the path passes (0,0), (1,1), (1,2), (2,3), (3,3), (4,4),
// so boundary 1 spans 1..2 and boundaries 2 and 3 both sit at 3.
GuideSpans path_spans(const std::string& unfoldedLine, const std::string& foldedLine)
{
    std::size_t n = 0;
    for (char c : foldedLine) n += c != '-';
    GuideSpans spans;
    spans.m_first.assign(n + 1, INT_MAX);
    spans.m_last.assign(n + 1, 0);
    int p = 0, u = 0;
    auto visit = [&spans](int q, int x) {
        spans.m_first[q] = std::min(spans.m_first[q], x);
        spans.m_last[q] = std::max(spans.m_last[q], x);
    };
    visit(0, 0);
    // The folded line's length drives the loop, so the unfolded line must be at least as long. A
    // column with gaps in both lines moves neither counter.
    for (std::size_t c = 0; c < foldedLine.size(); ++c) {
        p += foldedLine[c] != '-';
        u += unfoldedLine[c] != '-';
        visit(p, u);
    }
    return spans;
}

// Pins are not looked at, so a full band may still have boxes narrowed by them.
bool BandWindows::Full() const
{
    for (std::size_t p = 0; p < m_lo.size(); ++p)
        if (m_lo[p] > 0 || m_hi[p] < m_length) return false;
    return true;
}

std::vector<FoldedCell> folded_cells(const SkeletalTree& tree)
{
    return folded_cells_of(static_cast<int>(tree.m_nodes.size()), [&tree](int w) {
        const SkeletalTreeNode& node = tree.m_nodes[static_cast<std::size_t>(w)];
        // Other node types pass a null tree, which makes folded_cells_of hand their cell unchanged
        // to the child.
        const bool takes = node.m_type == NODE_STEM || node.m_type == NODE_SINGLE || node.m_type == NODE_BRANCH;
        return FoldedStep{node.m_child, node.m_child2, takes ? node.m_AT : nullptr};
    });
}

void box_extent(const std::vector<FoldedCell>& cells, const BandWindows& windows, std::size_t w, int (&lo)[4],
                int (&hi)[4])
{
    for (int e = 0; e < 4; ++e) {
        lo[e] = windows.m_lo[cells[w][e]];
        hi[e] = windows.m_hi[cells[w][e]];
    }
    // Pins are applied last and replace the window's bounds outright. The counting functions and
    // band_boxes all take their extents from here, which keeps the predicted sizes equal to the
    // real ones.
    const std::uint8_t pins = windows.m_pins.empty() ? 0 : windows.m_pins[w];
    if ((pins & PIN_START) != 0) hi[0] = lo[0] = 0;
    if ((pins & PIN_END) != 0) lo[3] = hi[3] = windows.m_length;
}

std::uint64_t band_node_index_bytes(const std::vector<FoldedCell>& cells, const BandWindows& windows,
                                    std::size_t w)
{
    int lo[4], hi[4];
    box_extent(cells, windows, w, lo, hi);
    std::uint64_t rows = sizeof(std::int64_t);
    // The fourth boundary has no factor because l is contiguous within a row. Rows that are out of
    // order count as well: three windows of 21 values need 21 * 21 * 21 * 8 = 74088 bytes.
    for (int e = 0; e < 3; ++e) rows *= static_cast<std::uint64_t>(hi[e] - lo[e] + 1);
    return rows;
}

std::uint64_t band_index_bytes(const std::vector<FoldedCell>& cells, const BandWindows& windows)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < cells.size(); ++w) bytes += band_node_index_bytes(cells, windows, w);
    return bytes;
}

std::vector<BandBox> band_boxes(const std::vector<FoldedCell>& cells, const BandWindows& windows)
{
    std::vector<BandBox> boxes(cells.size());
    for (std::size_t w = 0; w < cells.size(); ++w) {
        BandBox& b = boxes[w];
        box_extent(cells, windows, w, b.m_lo, b.m_hi);
        for (int e = 0; e < 3; ++e) b.m_size[e] = b.m_hi[e] - b.m_lo[e] + 1;
    }
    for (BandBox& b : boxes) {
        b.m_rows.assign(static_cast<std::size_t>(std::int64_t{b.m_size[0]} * b.m_size[1] * b.m_size[2]),
                        BandBox::NO_ROW);
        // Rows in index order; each holds l = max(lo3, k)..hi3.
        std::int64_t next = 0;
        // The row number must advance with k fastest, then j, then i, as RowBase computes it; it
        // sits in the loop header so that skipped rows advance it too.
        std::size_t row = 0;
        for (int i = b.m_lo[0]; i <= b.m_hi[0]; ++i)
            for (int j = b.m_lo[1]; j <= b.m_hi[1]; ++j)
                for (int k = b.m_lo[2]; k <= b.m_hi[2]; ++k, ++row) {
                    const int first = std::max(b.m_lo[3], k);
                    if (i > j || j > k || first > b.m_hi[3]) continue;
                    // Subtracting the first l lets RowBase + l give the cell number directly: with
                    // next 10 and l from 4 to 6 the base is 6, the cells are 10..12 and next
                    // becomes 13. A base can be negative, so the empty mark is INT64_MIN rather
                    // than -1.
                    b.m_rows[row] = next - first;
                    next += b.m_hi[3] - first + 1;
                }
        b.m_cells = next;
    }
    return boxes;
}

// Suffix sums make the cost grow with the sum of the window widths, not their product. With all
// four windows 0..1, byK is 3, 1, 0 and byJ is 4, 1, 0, so the total is 4 + 1 = 5 ordered cells.
std::int64_t band_node_cells(const std::vector<FoldedCell>& cells, const BandWindows& windows, std::size_t w)
{
    // Innermost boundary first: byK[k - lo2] counts the cells (k', l) with
    // k' >= k, byJ[j - lo1] the cells (j', k, l) with j' >= j; a value below
    // a window reads its first entry, one above it nothing.
    auto from = [](const std::vector<std::int64_t>& sums, int lo, int x) {
        const std::int64_t at = std::max<std::int64_t>(0, x - lo);
        return at < static_cast<std::int64_t>(sums.size()) ? sums[static_cast<std::size_t>(at)] : 0;
    };
    int lo[4], hi[4];
    box_extent(cells, windows, w, lo, hi);
    // The extra last entry stays 0 and starts the running sum.
    std::vector<std::int64_t> byK(static_cast<std::size_t>(hi[2] - lo[2] + 2), 0);
    for (int k = hi[2]; k >= lo[2]; --k)
        byK[static_cast<std::size_t>(k - lo[2])] =
            byK[static_cast<std::size_t>(k - lo[2] + 1)] + std::max(0, hi[3] - std::max(lo[3], k) + 1);
    std::vector<std::int64_t> byJ(static_cast<std::size_t>(hi[1] - lo[1] + 2), 0);
    for (int j = hi[1]; j >= lo[1]; --j)
        byJ[static_cast<std::size_t>(j - lo[1])] = byJ[static_cast<std::size_t>(j - lo[1] + 1)] + from(byK, lo[2], j);
    std::int64_t total = 0;
    for (int i = lo[0]; i <= hi[0]; ++i) total += from(byJ, lo[1], i);
    return total;
}

std::int64_t band_cells(const std::vector<FoldedCell>& cells, const BandWindows& windows)
{
    std::int64_t total = 0;
    for (std::size_t w = 0; w < cells.size(); ++w) total += band_node_cells(cells, windows, w);
    return total;
}

std::vector<int> folded_bases(const SkeletalTree& tree, const std::vector<FoldedCell>& cells)
{
    const int count = static_cast<int>(tree.m_nodes.size());
    // The last node is the top one, and its cell ends at the folded length. The -1 marks a base
    // that no node has filled yet.
    std::vector<int> bases(count == 0 ? 0 : static_cast<std::size_t>(cells[count - 1][3]), -1);
    // The flags select one end of a segment: in cell (3, 7, 9, 12) they give indices 3, 6, 9 or
    // 11, the first or last base of [3, 7) or [9, 12).
    auto at = [](const std::int32_t (&f)[4], const FoldedCell& c) { return folded_position(f, c) - 1; };
    for (int w = 0; w < count; ++w) {
        const SkeletalTreeNode& node = tree.m_nodes[w];
        // Only these two types write a base; a stem writes two, one through each set of flags. The
        // cells must come from the same tree, or the indices will not match.
        if (node.m_type != NODE_STEM && node.m_type != NODE_SINGLE) continue;
        const tag::AdjunctTree& t = *node.m_AT;
        bases[at(t.m_firstAt, cells[w])] = t.m_leftBase;
        if (node.m_type == NODE_STEM) bases[at(t.m_secondAt, cells[w])] = t.m_rightBase;
    }
    for (int b : bases)
        if (b < 0) throw SkeletalTree::Error("skeletal tree does not cover the folded sequence");
    return bases;
}
