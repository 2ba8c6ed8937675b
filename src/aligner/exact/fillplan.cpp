// The fill's memory and its plan.
#include "aligner/exact/fillplan.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace fast {

using tag::TriangularLayout;

// Sizes the traceback's arena and orders the fill's work. The size comes from a walk over the
// nodes, where the closed-part flags tell the two kinds of start node apart. The plans turn the
// index space into items that ForRows hands to the workers; each list is built on first use and
// then reused, since it depends only on L and the plan.
std::vector<bool> closed_parts(const SkeletalTree& tree)
{
    std::vector<bool> closed(tree.m_nodes.size(), false);
    for (const SkeletalTreeNode& node : tree.m_nodes)
        if (node.m_type == NODE_BRANCH && node.m_child2 >= 0) closed[node.m_child2] = true;
    return closed;
}

std::size_t arena_bytes(const SkeletalTree& tree, int L)
{
    const std::size_t N = static_cast<std::size_t>(L) + 1;
    const std::size_t cells = static_cast<std::size_t>(TriangularLayout::Cells4(N));
    const std::size_t cells2 = static_cast<std::size_t>(TriangularLayout::Cells2(N));
    const std::vector<bool> closed = closed_parts(tree);
    std::size_t bytes = 0;
    // Each array is rounded on its own because Arena::Take advances by the rounded size; rounding
    // only the total could come out too small.
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        switch (tree.m_nodes[w].m_type) {
        case NODE_STEM:
        case NODE_SINGLE: bytes += Arena::Rounded(cells); break;
        case NODE_ROOT: bytes += Arena::Rounded(N); break;
        case NODE_BRANCH: bytes += Arena::Rounded(2 * cells); break;
        case NODE_START:
            // A closed part keeps a two-byte gap position and a one-byte state per (i, j) cell,
            // any other start one byte per four-index cell.
            bytes += closed[w] ? Arena::Rounded(2 * cells2) + Arena::Rounded(cells2)
                               : Arena::Rounded(cells);
            break;
        default: break;
        }
    }
    return bytes;
}

FillPlan::FillPlan(int L, int threads, SpareThreads* spare, int most)
    : m_workers(threads, spare, most), m_L(L)
{
    // ForRows indexes the scratch by worker number, so there must be one for each worker up to
    // Most().
    for (int t = 0; t < m_workers.Most(); ++t) m_scratch.emplace_back(m_L + 1);
}

const std::vector<FillPlan::Item>& FillPlan::ItemsOf(Plan plan)
{
    std::vector<Item>& items = m_items[static_cast<int>(plan)];
    if (!items.empty()) return items;
    const std::int64_t L = m_L, N = m_L + 1;
    std::vector<std::pair<std::int64_t, Item>> sized;
    // Grown once: a short record's fill takes less time than the heap's
    // lock, which every thread shares, taken for each doubling.
    const bool pairs = plan == Plan::PLANES || plan == Plan::COLUMNS || plan == Plan::PILLARS;
    sized.reserve(static_cast<std::size_t>(pairs ? N * (N + 1) / 2 : N));
    auto add = [&](std::int64_t cells, int a, int b) { sized.push_back({cells, Item{a, b}}); };
    using T = TriangularLayout;
    switch (plan) {
    case Plan::PLANES:
        // In memory order, which keeps the threads in neighbouring rows of the
        // child's tables; the sizes fall off along it well enough.
        for (int i = 0; i <= L; ++i)
            for (int j = i; j <= L; ++j) add(0, i, j);
        break;
    case Plan::COLUMNS:
        // Rows j = i..k, each with cells l = k..L: with L = 4, item (1, 3) has 3 * 2 = 6 cells.
        for (int i = 0; i <= L; ++i)
            for (int k = i; k <= L; ++k) add((k - i + 1) * (L - k + 1), i, k);
        break;
    case Plan::SLABS:
        for (int i = 0; i <= L; ++i) add(T::Tri4(N - i), i, 0);
        break;
    case Plan::PILLARS:
        for (int j = 0; j <= L; ++j)
            for (int k = j; k <= L; ++k) add((j + 1) * (L - k + 1), j, k);
        break;
    case Plan::BY_K:
        // The size peaks inside the range: for L = 4, k = 0..4 gives 5, 12, 18, 20, 15, so the
        // order becomes 3, 2, 4, 1, 0.
        for (int k = 0; k <= L; ++k) add(T::Tri2(k + 1) * (L - k + 1), k, 0);
        break;
    case Plan::BY_J:
        for (int j = 0; j <= L; ++j) add((j + 1) * T::Tri2(N - j), j, 0);
        break;
    }
    // Must be stable: PLANES gives every item size 0 and relies on ties keeping their insertion
    // order.
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    items.reserve(sized.size());
    for (const auto& entry : sized) items.push_back(entry.second);
    return items;
}

}  // namespace fast
