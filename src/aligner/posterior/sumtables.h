// The tables of the inside and outside passes: per node and state a value
// for every cell of the node's box, each value a sum of weighted
// derivations kept as a best score and a ratio to it.
#pragma once

#include <cstdint>
#include <vector>

#include "aligner/common/guide.h"
#include "skeletal/skeletal.h"

// r * exp(lambda * m): m a score, r the sum relative to exp(lambda * m);
// r == 0 stands for no derivation.
struct SumValue {
    std::int32_t m_max = 0;
    double m_ratio = 0;

    bool Set() const { return m_ratio != 0; }
};

// The m of a value of no derivation in the tables: r == 0 and m == SUM_NONE,
// far below every score a cell can have (model.h bounds them), so that it
// never wins a maximum in the row kernels (sumrows.h), and far enough above
// the int range that the terms added to it stay within it.
constexpr std::int32_t SUM_NONE = -(1 << 29);

// A run of values in contiguous cells: their best scores and ratios.
struct SumSpan {
    std::int32_t* m_max;
    double* m_ratio;
};

// The largest ratio a value in the tables keeps as it is. A long record
// has so many derivations near its best that r would leave the range of
// doubles; past this bound the value is rescaled (ExpTable::Settle), so that
// every r stored is at most this, and a product of two of them, summed over
// every split of a branch, is still a double. Records of a few hundred
// bases stay far below it (1e43 at most in the tests), and their values
// are those of plain sums.
constexpr double SUM_RATIO_LIMIT = 0x1p384;

// exp(-lambda * d) for whole d >= 0, looked up: every weight the passes
// multiply by is one of these.
class ExpTable {
public:
    // limit: where Settle begins, SUM_RATIO_LIMIT but for tests of it.
    explicit ExpTable(double lambda, double limit = SUM_RATIO_LIMIT);

    double Down(std::int64_t d) const
    {
        return d < m_size ? m_table[static_cast<std::size_t>(d)] : 0.0;
    }
    // The value (m, r) past SUM_RATIO_LIMIT kept as the same value (m + d,
    // r * Down(d)) with r brought back near 1: m is then no longer the best
    // score of the sum but the scale it is kept at.
    void Settle(std::int32_t& m, double& r) const
    {
        if (r > m_limit) Rescale(m, r);
    }
    double Limit() const { return m_limit; }
    // The table for the kernels: Data()[d] is Down(d) for d <= Size(), and
    // Data()[Size()] is 0, the weight of every d beyond.
    const double* Data() const { return m_table.data(); }
    std::int32_t Size() const { return m_size; }

    const double m_lambda;

private:
    void Rescale(std::int32_t& m, double& r) const;

    // Up to where the weight is no longer a double above zero, and one 0.
    std::vector<double> m_table;
    std::int32_t m_size = 0;
    double m_limit;
    double m_scorePerBit;  // ln 2 / lambda
};

// A sum of candidates (v, r), each r * exp(lambda * v), added in the order
// they come; m follows the best v, so every weight looked up is exp of a
// difference at most 0.
struct SumAccumulator {
    std::int32_t m_max = 0;
    double m_ratio = 0;

    void Add(std::int64_t v, double r, const ExpTable& weights)
    {
        if (r == 0) return;
        if (m_ratio == 0) {
            m_max = static_cast<std::int32_t>(v);
            m_ratio = r;
        } else if (v > m_max) {
            m_ratio = m_ratio * weights.Down(v - m_max) + r;
            m_max = static_cast<std::int32_t>(v);
        } else {
            m_ratio += r * weights.Down(m_max - v);
        }
    }
    SumValue Value() const { return {m_max, m_ratio}; }
    // The sum as a value the tables keep.
    SumValue Settled(const ExpTable& weights) const
    {
        SumValue v{m_max, m_ratio};
        weights.Settle(v.m_max, v.m_ratio);
        return v;
    }
};

// The values of one pass: per node its states over its box, and a start
// node's two-index values over (i, l) of its box. A node's storage exists
// from Allocate to Release; reads elsewhere, and outside a box, give none.
class SumTables {
public:
    SumTables(const SkeletalTree& tree, const std::vector<BandBox>& boxes);

    // Values a node of this type keeps per cell: three for stem, single and
    // end nodes, one for the rest, whose single state every step reads.
    static int Slots(int nodeType);
    // Bytes of a node's storage: for its box, or for so many cells and span
    // cells (those of a start node's two-index table).
    static std::uint64_t NodeBytes(int nodeType, const BandBox& box);
    static std::uint64_t NodeBytes(int nodeType, std::int64_t cells, std::int64_t spans);
    // The same counted from windows, without making the boxes: the cells of
    // the box of node (its folded cell among cells, its pins).
    static std::uint64_t NodeBytes(int nodeType, const std::vector<FoldedCell>& cells, const BandWindows& windows,
                                   std::size_t node);
    // Span cells (i, l) of a start node's box.
    static std::int64_t SpanCount(const BandBox& box);

    // Throws std::bad_alloc when the storage cannot be had.
    void Allocate(int node);
    void Release(int node);

    // The index of a cell in the node's box, -1 outside it.
    std::int64_t Find(int node, int i, int j, int k, int l) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        return b.Contains(i, j, k, l) ? b.Index(i, j, k, l) : -1;
    }
    // A state's values in the order of the node's box, null when the node
    // has no such state or no storage.
    const std::int32_t* MaxData(int node, int slot) const
    {
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        return slot < n.m_slots && !n.m_ratio[slot].empty() ? n.m_max[slot].data() : nullptr;
    }
    const double* RatioData(int node, int slot) const
    {
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        return slot < n.m_slots && !n.m_ratio[slot].empty() ? n.m_ratio[slot].data() : nullptr;
    }
    // A node's storage as raw arrays, for loops over its cells: value t of
    // the cell at index i is (m_max[t][i], m_ratio[t][i]), t < m_slots.
    struct View {
        std::int32_t* m_max[3] = {nullptr, nullptr, nullptr};
        double* m_ratio[3] = {nullptr, nullptr, nullptr};
        int m_slots = 0;
    };
    View ViewOf(int node)
    {
        Node& n = m_nodes[static_cast<std::size_t>(node)];
        View v;
        if (n.m_ratio[0].empty()) return v;
        v.m_slots = n.m_slots;
        for (int t = 0; t < n.m_slots; ++t) {
            v.m_max[t] = n.m_max[t].data();
            v.m_ratio[t] = n.m_ratio[t].data();
        }
        return v;
    }
    // A state's value at an index Find gave.
    SumValue Get(int node, int slot, std::int64_t index) const
    {
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        if (index < 0 || slot >= n.m_slots || n.m_ratio[slot].empty()) return {};
        return {n.m_max[slot][static_cast<std::size_t>(index)], n.m_ratio[slot][static_cast<std::size_t>(index)]};
    }
    SumValue At(int node, int slot, int i, int j, int k, int l) const
    {
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        if (slot >= n.m_slots || n.m_ratio[slot].empty() || !b.Contains(i, j, k, l)) return {};
        const std::size_t x = static_cast<std::size_t>(b.Index(i, j, k, l));
        return {n.m_max[slot][x], n.m_ratio[slot][x]};
    }
    SumValue Span(int node, int i, int l) const
    {
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        if (n.m_spanRatio.empty() || i < b.m_lo[0] || i > b.m_hi[0] || l < b.m_lo[3] || l > b.m_hi[3])
            return {};
        const std::size_t x = SpanIndex(b, i, l);
        return {n.m_spanMax[x], n.m_spanRatio[x]};
    }
    // Only for a cell in the node's box, after Allocate. A value of no
    // derivation is stored with the m the kernels take for one (sumrows.h).
    void Put(int node, int slot, std::int64_t index, const SumValue& value)
    {
        Node& n = m_nodes[static_cast<std::size_t>(node)];
        n.m_max[slot][static_cast<std::size_t>(index)] = value.Set() ? value.m_max : SUM_NONE;
        n.m_ratio[slot][static_cast<std::size_t>(index)] = value.m_ratio;
    }
    void PutSpan(int node, int i, int l, const SumValue& value)
    {
        Node& n = m_nodes[static_cast<std::size_t>(node)];
        const std::size_t x = SpanIndex(m_boxes[static_cast<std::size_t>(node)], i, l);
        n.m_spanMax[x] = value.Set() ? value.m_max : SUM_NONE;
        n.m_spanRatio[x] = value.m_ratio;
    }
    // A start node's span values of row i of its box, l from m_lo[3] up.
    SumSpan SpanRow(int node, int i)
    {
        Node& n = m_nodes[static_cast<std::size_t>(node)];
        const std::size_t x = SpanIndex(m_boxes[static_cast<std::size_t>(node)], i, m_boxes[static_cast<std::size_t>(node)].m_lo[3]);
        return {n.m_spanMax.data() + x, n.m_spanRatio.data() + x};
    }

    const std::vector<BandBox>& Boxes() const { return m_boxes; }

private:
    struct Node {
        int m_type = 0;
        int m_slots = 0;
        std::vector<std::int32_t> m_max[3];
        std::vector<double> m_ratio[3];
        std::vector<std::int32_t> m_spanMax;
        std::vector<double> m_spanRatio;
    };

    static std::size_t SpanIndex(const BandBox& b, int i, int l)
    {
        return static_cast<std::size_t>(std::int64_t{i - b.m_lo[0]} * (b.m_hi[3] - b.m_lo[3] + 1) +
                                        (l - b.m_lo[3]));
    }

    const std::vector<BandBox>& m_boxes;
    std::vector<Node> m_nodes;
};
