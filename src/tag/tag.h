// The grammar: the fixed table of 84 elementary trees and the bracket sets.
#pragma once

#include <array>
#include <cstdint>

// Opening and closing brackets, indexed by bracket kind: 0 "()", 1 "[]".
extern const char* const cOPEN;
extern const char* const cCLOSE;

namespace tag {

enum { AT_PAIR = 0, AT_SINGLE = 1, AT_BRANCH = 2 };

// Ends of a two-segment cell (i, j, k, l): e0 first and e1 last base of
// segment 1, e2 first and e3 last base of segment 2.
enum { E0 = 0, E1 = 1, E2 = 2, E3 = 3 };

// A four-index cell (i, j, k, l) of the grammar, i <= j <= k <= l: the
// segments [i, j) and [k, l) of boundaries, with the gap between them.
struct Pos_M {
    int m_i;  // span start
    int m_j;  // gap start
    int m_k;  // gap end
    int m_l;  // span end
};
// A two-index cell (i, j): one closed segment.
struct Pos_B {
    int m_i;  // span start
    int m_j;  // span end
};

// First tree of each group. Pair groups select a member by
// 4 * first base + second base, single groups by the base.
enum {
    GROUP_PAIR_STRADDLE_INNER = 0,   // e1 with e2, "[]"
    GROUP_PAIR_STRADDLE_OUTER = 16,  // e0 with e3, "[]"
    GROUP_PAIR_SEGMENT1 = 32,        // e0 with e1, "()"
    GROUP_PAIR_SEGMENT2 = 48,        // e2 with e3, "()"
    GROUP_SINGLE_E0 = 64,
    GROUP_SINGLE_E1 = 68,
    GROUP_SINGLE_E3 = 72,
    GROUP_SINGLE_E2 = 76,
    BRANCH_E0 = 80,
    BRANCH_E1 = 81,
    BRANCH_E3 = 82,
    BRANCH_E2 = 83,
    TREE_COUNT = 84
};

// One elementary tree: which ends of a cell it consumes and which bases it
// carries. A plain record of 19 signed 32-bit integers.
struct AdjunctTree {
    std::int32_t m_id;
    std::int32_t m_group;
    std::int32_t m_kind;
    std::int32_t m_pairClass;
    std::int32_t m_bracket;
    std::int32_t m_leftBase;
    std::int32_t m_rightBase;
    std::int32_t m_span[4];
    std::int32_t m_firstAt[4];
    std::int32_t m_secondAt[4];

    constexpr AdjunctTree()
        : m_id(0), m_group(0), m_kind(0), m_pairClass(0), m_bracket(0), m_leftBase(0),
          m_rightBase(0), m_span{}, m_firstAt{}, m_secondAt{}
    {
    }

    // Pair tree.
    constexpr AdjunctTree(int id, int group, int s0, int s1, int s2, int s3, int leftBase,
                          int rightBase, int pairClass, int bracket)
        : m_id(id), m_group(group), m_kind(AT_PAIR), m_pairClass(pairClass),
          m_bracket(bracket), m_leftBase(leftBase), m_rightBase(rightBase),
          m_span{s0, s1, s2, s3}, m_firstAt{}, m_secondAt{}
    {
        // The 5' end (earlier in e0..e3) holds the first base.
        bool firstSet = false;
        for (int e = 0; e < 4; ++e) {
            if (m_span[e] == 0) continue;
            if (!firstSet) {
                m_firstAt[e] = 1;
                firstSet = true;
            } else {
                m_secondAt[e] = 1;
            }
        }
    }

    // Single-base tree.
    constexpr AdjunctTree(int id, int group, int s0, int s1, int s2, int s3, int base)
        : m_id(id), m_group(group), m_kind(AT_SINGLE), m_pairClass(0), m_bracket(-1),
          m_leftBase(base), m_rightBase(-1), m_span{s0, s1, s2, s3},
          m_firstAt{s0, s1, s2, s3}, m_secondAt{}
    {
    }

    // Branch tree.
    constexpr AdjunctTree(int id, int group, int s0, int s1, int s2, int s3)
        : m_id(id), m_group(group), m_kind(AT_BRANCH), m_pairClass(0), m_bracket(-1),
          m_leftBase(-1), m_rightBase(-1), m_span{s0, s1, s2, s3}, m_firstAt{},
          m_secondAt{}
    {
    }

    // Position of the end flagged in x for the cell (i, j, k, l), with the
    // ends counted as i+1, j, k+1, l (0 for an all-zero flag set).
    static constexpr int At(const std::int32_t (&x)[4], int i, int j, int k, int l)
    {
        return (i + 1) * x[0] + j * x[1] + (k + 1) * x[2] + l * x[3];
    }
};

struct TAG {
    // Built at compile time, read-only for the whole run.
    static const std::array<AdjunctTree, TREE_COUNT> m_ATs;
};

// ---------------------------------------------------------------------------
// The grammar's geometry: what a tree or a branch operation makes of a cell.
// The parser, both aligners and their tracebacks all read cells through
// these, so that the rules are written once.

// The first end, in the order e0, e1, e2, e3, whose flag is set; -1 for none.
constexpr int flagged_end(const std::int32_t (&flags)[4])
{
    for (int e = 0; e < 4; ++e)
        if (flags[e] != 0) return e;
    return -1;
}

// The cell below `cell` after a tree that consumes span[e] bases at each end
// e takes its bases: the first segment shrinks from e0 and e1, the second
// from e2 and e3. Nothing is checked; see ordered().
constexpr Pos_M below(const std::int32_t (&span)[4], const Pos_M& cell)
{
    return {cell.m_i + span[0], cell.m_j - span[1], cell.m_k + span[2], cell.m_l - span[3]};
}
constexpr Pos_M below(const AdjunctTree& tree, const Pos_M& cell)
{
    return below(tree.m_span, cell);
}

// Whether first <= i <= j <= k <= l <= last: the cell exists between the
// boundaries first and last.
constexpr bool ordered(const Pos_M& c, int first, int last)
{
    return first <= c.m_i && c.m_i <= c.m_j && c.m_j <= c.m_k && c.m_k <= c.m_l && c.m_l <= last;
}

// What branch tree TREE makes of a cell when it splits it at m: the
// continuing part keeps the cell with one end moved to m, and the closed part
// is the span between that end and m: [i, m) at e0, [m, j) at e1, [m, l) at
// e3 and [k, m) at e2.
struct Split {
    Pos_M m_continuing;
    Pos_B m_closed;
};
template <int TREE>
constexpr Split split_at(const Pos_M& c, int m)
{
    static_assert(TREE >= BRANCH_E0 && TREE <= BRANCH_E2, "a branch tree");
    if constexpr (TREE == BRANCH_E0) return {{m, c.m_j, c.m_k, c.m_l}, {c.m_i, m}};
    else if constexpr (TREE == BRANCH_E1) return {{c.m_i, m, c.m_k, c.m_l}, {m, c.m_j}};
    else if constexpr (TREE == BRANCH_E3) return {{c.m_i, c.m_j, c.m_k, m}, {m, c.m_l}};
    else return {{c.m_i, c.m_j, m, c.m_l}, {c.m_k, m}};
}
constexpr Split split_at(int tree, const Pos_M& c, int m)
{
    switch (tree) {
    case BRANCH_E0: return split_at<BRANCH_E0>(c, m);
    case BRANCH_E1: return split_at<BRANCH_E1>(c, m);
    case BRANCH_E3: return split_at<BRANCH_E3>(c, m);
    default: return split_at<BRANCH_E2>(c, m);
    }
}
// The end of a cell whose boundary a branch tree's split moves to m: e0, e1,
// e3 or e2 (E0..E3).
constexpr int split_end(int tree)
{
    switch (tree) {
    case BRANCH_E0: return E0;
    case BRANCH_E1: return E1;
    case BRANCH_E3: return E3;
    default: return E2;
    }
}
// The split positions m of a cell, first to last: its first segment i..j for
// e0 and e1, its second k..l for e3 and e2. The ends leave the closed part
// empty: m = i at e0, j at e1, l at e3 and k at e2.
constexpr Pos_B split_range(int tree, const Pos_M& c)
{
    return split_end(tree) <= E1 ? Pos_B{c.m_i, c.m_j} : Pos_B{c.m_k, c.m_l};
}

// The split position of a cell that leaves the closed part length bases.
constexpr int split_for_length(int tree, const Pos_M& c, int length)
{
    switch (tree) {
    case BRANCH_E0: return c.m_i + length;
    case BRANCH_E1: return c.m_j - length;
    case BRANCH_E3: return c.m_l - length;
    default: return c.m_k + length;
    }
}

// The single groups at the ends of the first and second base of a pair
// group: index by pair group / 16.
constexpr int PAIR_FIRST_SINGLE[4] = {GROUP_SINGLE_E1, GROUP_SINGLE_E0, GROUP_SINGLE_E0,
                                      GROUP_SINGLE_E2};
constexpr int PAIR_SECOND_SINGLE[4] = {GROUP_SINGLE_E2, GROUP_SINGLE_E3, GROUP_SINGLE_E1,
                                       GROUP_SINGLE_E3};

}  // namespace tag
