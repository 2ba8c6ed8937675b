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

// The single groups at the ends of the first and second base of a pair
// group: index by pair group / 16.
constexpr int PAIR_FIRST_SINGLE[4] = {GROUP_SINGLE_E1, GROUP_SINGLE_E0, GROUP_SINGLE_E0,
                                      GROUP_SINGLE_E2};
constexpr int PAIR_SECOND_SINGLE[4] = {GROUP_SINGLE_E2, GROUP_SINGLE_E3, GROUP_SINGLE_E1,
                                       GROUP_SINGLE_E3};

}  // namespace tag
