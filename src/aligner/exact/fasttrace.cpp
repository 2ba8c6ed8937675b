// The traceback of the fast aligner.
#include "aligner/exact/fasttrace.h"

#include "aligner/common/eval.h"

namespace fast {

using tag::AdjunctTree;
using tag::TAG;

// Rebuilds the aligned tree from the decisions kept by the fill, starting at the root, which is
// the last node. Trace recurses on a node, a slot (0 match, 1 insert, 2 delete) and a cell, and
// returns the index of the subtree's top node, or -1 when it is empty. Children are traced before
// their parent is appended, because the parent stores their indexes.
std::unique_ptr<AlignedTree> Tracer::Run(int rootX, int rootScore) const
{
    auto aligned = std::make_unique<AlignedTree>();
    const int root = static_cast<int>(m_tree.m_nodes.size()) - 1;
    const int L = static_cast<int>(m_seq.size());
    aligned->m_score = rootScore;
    Trace(*aligned, root, 0, tag::Pos_M{0, rootX, rootX, L});
    return aligned;
}

int Tracer::Trace(AlignedTree& aligned, int node, int slot, tag::Pos_M pos) const
{
    const SkeletalTreeNode& n = m_tree.m_nodes[node];
    const Kept& data = m_kept[node];
    auto last_index = [&aligned]() { return static_cast<int>(aligned.m_nodes.size()) - 1; };
    auto append = [&aligned](int child, int child2, const AdjunctTree* folded,
                             const AdjunctTree* unfolded) {
        aligned.m_nodes.push_back({child, child2, folded, unfolded});
        return static_cast<int>(aligned.m_nodes.size()) - 1;
    };
    auto advanced = [&pos](const AdjunctTree& t) { return tag::below(t, pos); };
    // The base whose tree carries the letter at the end flagged in flags,
    // for the cell pos.
    auto base_at = [&](const std::int32_t (&flags)[4]) {
        // The left ends i and k index a base, while j and l are one past theirs, hence the -1.
        // With only the last flag set and l = 5, this reads m_seq[4].
        return score::tree_base(m_seq[pos.m_i * flags[0] + (pos.m_j - 1) * flags[1] + pos.m_k * flags[2] +
                     (pos.m_l - 1) * flags[3]]);
    };
    auto single_tree = [&](int group) -> const AdjunctTree& {
        return TAG::m_ATs[group + base_at(TAG::m_ATs[group].m_firstAt)];
    };
    const std::int64_t cell = m_layout.Cell(pos.m_i, pos.m_j, pos.m_k, pos.m_l);

    switch (n.m_type) {
    case NODE_STEM:
    case NODE_SINGLE: {
        // One byte packs the choices of all three slots: a stem's is match + 9 * insert + 54 *
        // remove, at most 161. So 125 gives match 8, insert 1 and remove 2.
        const int byte = data.m_trace[cell];
        const bool stem = n.m_type == NODE_STEM;
        const int match = stem ? byte % 9 : byte % 3;
        const int insert = stem ? (byte / 9) % 6 : (byte / 3) % 3;
        const int remove = stem ? byte / 54 : byte / 9;
        const int group = n.m_AT->m_group;
        if (slot == 0) {
            // 0 matches the whole pair, 1 only its first base and 2 only its second; match % 3 is
            // the child's state.
            const int alt = match / 3;
            const AdjunctTree* t = nullptr;
            if (!stem) t = &single_tree(group);
            else if (alt == 0)
                t = &TAG::m_ATs[group + 4 * base_at(n.m_AT->m_firstAt) +
                                base_at(n.m_AT->m_secondAt)];
            else if (alt == 1) t = &single_tree(tag::PAIR_FIRST_SINGLE[group / 16]);
            else t = &single_tree(tag::PAIR_SECOND_SINGLE[group / 16]);
            const int r = Trace(aligned, n.m_child, match % 3, advanced(*t));
            return append(r, -1, n.m_AT, t);
        }
        if (slot == 1) {
            const int g = !stem ? group
                          : insert / 3 == 0 ? tag::PAIR_FIRST_SINGLE[group / 16]
                                            : tag::PAIR_SECOND_SINGLE[group / 16];
            const AdjunctTree& t = single_tree(g);
            // An insertion stays at this node and moves only to the shorter cell.
            const int r = Trace(aligned, node, insert % 3, advanced(t));
            return append(r, -1, nullptr, &t);
        }
        // A deletion uses no unfolded base, so the child is read at the same cell.
        const int r = Trace(aligned, n.m_child, remove, pos);
        return append(r, -1, n.m_AT, nullptr);
    }
    case NODE_END: {
        // Slot 0 is the empty cell that ends the recursion, and -1 tells the parent it has no
        // child.
        if (slot != 1) return slot == 0 ? -1 : last_index();
        // Insertions take the left segment's bases first, from its left end.
        const int bases = (pos.m_j - pos.m_i) + (pos.m_l - pos.m_k);
        const AdjunctTree& t =
            single_tree(pos.m_i < pos.m_j ? tag::GROUP_SINGLE_E0 : tag::GROUP_SINGLE_E2);
        // The last remaining base was inserted straight after the empty cell, hence slot 0; with
        // more left, the step before was another insertion.
        const int r = Trace(aligned, node, bases == 1 ? 0 : 1, advanced(t));
        return append(r, -1, nullptr, &t);
    }
    case NODE_ROOT:
        if (slot == 0) Trace(aligned, n.m_child, data.m_trace[pos.m_j], pos);
        return last_index();
    case NODE_BRANCH: {
        if (slot != 0) return last_index();
        const tag::Split split = tag::split_at(n.m_AT->m_group, pos, data.m_split[cell]);
        const tag::Pos_B& span = split.m_closed;
        const Kept& closed = m_kept[n.m_child2];
        const int gap = closed.m_closedGap[m_layout.Row2(span.m_i) + span.m_j];
        // A closed part is gapless, so both inner ends sit at the gap position stored for its
        // span.
        const tag::Pos_M right{span.m_i, gap, gap, span.m_j};
        const int a = Trace(aligned, n.m_child, 0, split.m_continuing);
        const int b = Trace(aligned, n.m_child2, 0, right);
        return append(a, b, n.m_AT, &TAG::m_ATs[n.m_AT->m_group]);
    }
    case NODE_START: {
        if (slot != 0) return last_index();
        const int state = data.m_isClosed
                              ? data.m_closedState[m_layout.Row2(pos.m_i) + pos.m_l]
                              : data.m_trace[cell];
        const int r = Trace(aligned, n.m_child, state, pos);
        // A start node appends nothing itself. For an empty part last_index would name a node of
        // whatever was traced earlier, such as the branch's other part, so -1 is passed up.
        return r < 0 ? -1 : last_index();
    }
    default:
        return last_index();
    }
}

}  // namespace fast
