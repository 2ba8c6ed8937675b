// The derivation rules that every fill of the skeletal parse shares: which
// tree step a cell takes, what a branch operation's split makes of a cell,
// and the stored form of branch counts.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "skeletal/skeletal.h"
#include "tag/tag.h"

namespace skeletal {

using Cell_M = SkeletalTree::Cell_M;
using Cell_B = SkeletalTree::Cell_B;
using Pos_M = tag::Pos_M;
using Pos_B = tag::Pos_B;

// Stored branch counts stop here (see SkeletalTree::Construct).
constexpr int SATURATED = SkeletalTree::MAX_BRANCHES + 1;

inline int saturate(int count)
{
    return count < SATURATED ? count : SATURATED;
}

// An all-zero cell is empty: never derived. (A B cell of the span that starts
// at boundary 0, derived with no branch at gap 0, reads as empty too; every
// fill keeps that.)
inline bool is_empty(const Cell_M& cell)
{
    return std::bit_cast<std::uint32_t>(cell) == 0;
}

inline bool is_empty(const Cell_B& cell)
{
    return std::bit_cast<std::uint32_t>(cell) == 0;
}

constexpr Cell_M LEAF = {0, static_cast<std::uint8_t>(SkeletalTree::OP_LEAF), -1};

inline bool is_leaf(int i, int j, int k, int l)
{
    return i == j && k == l;
}

// The four branch operations in the order the fill tries them.
constexpr int BRANCH_OPS[4] = {tag::BRANCH_E0, tag::BRANCH_E1, tag::BRANCH_E3, tag::BRANCH_E2};

// The splits m of a branch operation on a cell that leave its closed part
// non-empty, first to last (tag::split_range with the empty end left out).
constexpr Pos_B closing_splits(int op, const Pos_M& cell)
{
    const Pos_B range = tag::split_range(op, cell);
    const bool fromStart = op == tag::BRANCH_E0 || op == tag::BRANCH_E2;
    return fromStart ? Pos_B{range.m_i + 1, range.m_j} : Pos_B{range.m_i, range.m_j - 1};
}

// The tree step of a cell: the tree of the first applicable group and the
// child cell it leaves.
struct TreeStep {
    int m_tree;
    Pos_M m_child;
};

// The tree step read from the position tables of one parse over the
// boundaries first..last.
class TreeRules {
public:
    TreeRules(const std::string& structure, const std::vector<int>& partner,
              const std::vector<int>& codes, int first, int last);

    // The first group whose bases and brackets stand at the cell's ends and
    // whose child cell is ordered and within first..last decides; false when
    // no group applies. The child may still be underivable: the cell then
    // gets no tree step at all.
    bool FirstTree(int i, int j, int k, int l, TreeStep& step) const
    {
        const int pos[4] = {i + 1, j, k + 1, l};
        const char ends[4] = {m_s[i + 1], m_s[j], m_s[k + 1], m_s[l]};
        for (const GroupTest& g : m_tests) {
            if (ends[g.m_first] != g.m_open) continue;
            if (g.m_pair &&
                (ends[g.m_second] != g.m_close || m_partner[pos[g.m_first]] != pos[g.m_second]))
                continue;
            const Pos_M child = tag::below(g.m_span, {i, j, k, l});
            if (!tag::ordered(child, m_first, m_last)) continue;
            step.m_tree = g.m_pair ? g.m_group + 4 * m_codes[pos[g.m_first]] +
                                         m_codes[pos[g.m_second]]
                                   : g.m_group + m_codes[pos[g.m_first]];
            step.m_child = child;
            return true;
        }
        return false;
    }

private:
    // One group's test, with the flags of its first tree read once.
    struct GroupTest {
        int m_group;
        bool m_pair;
        int m_first;    // end of the (first) base
        int m_second;   // end of the second base of a pair
        char m_open;    // brackets the pair must carry; '.' for a single base
        char m_close;
        std::int32_t m_span[4];
    };

    const char* m_s;
    const int* m_partner;
    const int* m_codes;
    int m_first;
    int m_last;
    std::array<GroupTest, 8> m_tests;
};

}  // namespace skeletal
