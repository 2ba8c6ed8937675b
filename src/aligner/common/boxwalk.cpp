// The walks over the nodes' boxes that the passes share.
#include "aligner/common/boxwalk.h"

#include "aligner/common/workers.h"

// Both slots are set to -1 first, so a node type without inserts leaves them so and callers skip
// negatives. A stem's group divided by 16 indexes both single tables, so groups 16 to 31 share
// entry 1.
void insert_groups(const SkeletalTree& tree, int node, int (&groups)[2])
{
    groups[0] = groups[1] = -1;
    const SkeletalTreeNode& n = tree.m_nodes[static_cast<std::size_t>(node)];
    switch (n.m_type) {
    case NODE_STEM:
        groups[0] = tag::PAIR_FIRST_SINGLE[n.m_AT->m_group / 16];
        groups[1] = tag::PAIR_SECOND_SINGLE[n.m_AT->m_group / 16];
        break;
    case NODE_SINGLE: groups[0] = n.m_AT->m_group; break;
    case NODE_END:
        groups[0] = tag::GROUP_SINGLE_E0;
        groups[1] = tag::GROUP_SINGLE_E2;
        break;
    default: break;
    }
}

std::vector<std::uint8_t> end_pins(const SkeletalTree& tree, const std::vector<FoldedCell>& cells)
{
    // The last node's right end serves as the folded length, so the last node must span the whole
    // sequence.
    const int n = cells.empty() ? 0 : cells.back()[3];
    std::vector<std::uint8_t> pins(cells.size(), 0);
    for (std::size_t w = 0; w < cells.size(); ++w) {
        int groups[2];
        insert_groups(tree, static_cast<int>(w), groups);
        bool at[4] = {false, false, false, false};
        for (int g : groups)
            if (g >= 0) at[tag::flagged_end(tag::TAG::m_ATs[g].m_span)] = true;
        // Touching the boundary is not enough: a node starting at 0 that inserts at e0 stays
        // unpinned, since its start can move.
        if (cells[w][0] == 0 && !at[tag::E0]) pins[w] |= PIN_START;
        if (cells[w][3] == n && !at[tag::E3]) pins[w] |= PIN_END;
    }
    return pins;
}

bool BoxWalk::SharesRows(int node) const
{
    const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
    return b.m_hi[0] > b.m_lo[0] && b.m_cells > 4096 && m_workers.MayShare();
}

void BoxWalk::Rows(int node, bool downward, bool shareable, const std::function<void(int)>& row) const
{
    const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
    const int rows = b.m_hi[0] - b.m_lo[0] + 1;
    // A box can have rows in range yet no cells.
    if (rows <= 0 || b.m_cells == 0) return;
    // With bounds 3 and 7, downward maps items 0 to 4 onto rows 7 to 3.
    auto rowOf = [&](std::int64_t item) {
        return downward ? b.m_hi[0] - static_cast<int>(item) : b.m_lo[0] + static_cast<int>(item);
    };
    if (shareable && SharesRows(node)) {
        // Threads may finish rows in any order, so a row here must not read another.
        m_workers.Run(rows, [&](std::int64_t item, int) { row(rowOf(item)); });
        return;
    }
    for (int item = 0; item < rows; ++item) row(rowOf(item));
}
