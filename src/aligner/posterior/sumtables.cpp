// The tables of the inside and outside passes.
#include "aligner/posterior/sumtables.h"

#include <cmath>

#include "base/budget.h"

// Looks up the weights exp(-lambda * d), rescales sums too large to keep, and manages the storage
// of one pass's values. A node's arrays exist only between Allocate and Release. The NodeBytes
// overloads share one formula, so a size estimated from windows and the size Allocate checks are
// counted alike.
ExpTable::ExpTable(double lambda, double limit)
    : m_lambda(lambda), m_limit(limit), m_scorePerBit(0.69314718055994530942 / lambda)
{
    // Past exp(-745) a double is zero.
    const double last = 745.0 / lambda;
    // With lambda = 1 the weights fill indices 0 to 745 and the closing 0 sits at 746, which is
    // m_size.
    const auto size = static_cast<std::size_t>(std::ceil(last)) + 1;
    m_table.assign(size + 1, 0.0);
    for (std::size_t d = 0; d < size; ++d) m_table[d] = std::exp(-lambda * static_cast<double>(d));
    m_size = static_cast<std::int32_t>(size);
}

void ExpTable::Rescale(std::int32_t& m, double& r) const
{
    // d from r's binary exponent e alone, exact on every machine: lambda * d
    // <= e ln 2 leaves r at least 1 (and below 2 exp(lambda)), and at most
    // 709 / lambda, within the table.
    if (!std::isfinite(r)) return;
    // For lambda = 0.1 and r = 2^400, d = floor(400 * 6.931) = 2772, and r comes down to about
    // 1.06.
    const auto d = static_cast<std::int32_t>(std::floor(std::ilogb(r) * m_scorePerBit));
    m += d;
    r *= Down(d);
}

// Keeps a reference to boxes, which must outlive the tables.
SumTables::SumTables(const SkeletalTree& tree, const std::vector<BandBox>& boxes)
    : m_boxes(boxes), m_nodes(tree.m_nodes.size())
{
    for (std::size_t w = 0; w < m_nodes.size(); ++w) {
        m_nodes[w].m_type = tree.m_nodes[w].m_type;
        m_nodes[w].m_slots = Slots(tree.m_nodes[w].m_type);
    }
}

int SumTables::Slots(int nodeType)
{
    switch (nodeType) {
    case NODE_STEM:
    case NODE_SINGLE:
    case NODE_END: return 3;
    default: return 1;
    }
}

std::int64_t SumTables::SpanCount(const BandBox& box)
{
    // Bounds are inclusive, and the first factor is 64-bit so that the product is too.
    return std::int64_t{box.m_hi[0] - box.m_lo[0] + 1} * (box.m_hi[3] - box.m_lo[3] + 1);
}

std::uint64_t SumTables::NodeBytes(int nodeType, std::int64_t cells, std::int64_t spans)
{
    const std::uint64_t cell = sizeof(std::int32_t) + sizeof(double);
    std::uint64_t bytes = cell * static_cast<std::uint64_t>(Slots(nodeType)) * static_cast<std::uint64_t>(cells);
    // At 12 bytes a value, a start node of 100 cells and 20 spans takes 1200 + 240 = 1440.
    if (nodeType == NODE_START) bytes += cell * static_cast<std::uint64_t>(spans);
    return bytes;
}

std::uint64_t SumTables::NodeBytes(int nodeType, const BandBox& box)
{
    return NodeBytes(nodeType, box.m_cells, SpanCount(box));
}

std::uint64_t SumTables::NodeBytes(int nodeType, const std::vector<FoldedCell>& cells, const BandWindows& windows,
                                   std::size_t node)
{
    int lo[4], hi[4];
    box_extent(cells, windows, node, lo, hi);
    const std::int64_t spans = std::int64_t{hi[0] - lo[0] + 1} * (hi[3] - lo[3] + 1);
    return NodeBytes(nodeType, band_node_cells(cells, windows, node), spans);
}

void SumTables::Allocate(int node)
{
    Node& n = m_nodes[static_cast<std::size_t>(node)];
    const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
    // Checked before the first assign, so a refusal leaves the node as it was.
    ensure_allocatable(NodeBytes(n.m_type, b));
    const auto cells = static_cast<std::size_t>(b.m_cells);
    for (int s = 0; s < n.m_slots; ++s) {
        n.m_max[s].assign(cells, SUM_NONE);
        n.m_ratio[s].assign(cells, 0.0);
    }
    if (n.m_type == NODE_START) {
        const auto spans = static_cast<std::size_t>(SpanCount(b));
        n.m_spanMax.assign(spans, SUM_NONE);
        n.m_spanRatio.assign(spans, 0.0);
    }
}

void SumTables::Release(int node)
{
    Node& n = m_nodes[static_cast<std::size_t>(node)];
    // Swapping with a temporary gives the memory back, where clear() would keep the capacity. The
    // emptied ratios are what the readers test for missing storage.
    for (int s = 0; s < 3; ++s) {
        std::vector<std::int32_t>().swap(n.m_max[s]);
        std::vector<double>().swap(n.m_ratio[s]);
    }
    std::vector<std::int32_t>().swap(n.m_spanMax);
    std::vector<double>().swap(n.m_spanRatio);
}
