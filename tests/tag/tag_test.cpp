// The elementary tree table, the derivation of its end flags and the bracket sets.
#include <gtest/gtest.h>

#include <cstring>

#include "tag/tag.h"

namespace {

using tag::AdjunctTree;
using tag::TAG;

// One row of the table as written down independently of the code that
// builds it. firstEnd / secondEnd name the one set flag of m_firstAt /
// m_secondAt (-1: the set is all zero).
struct Row {
    // Also the tree's position in TAG::m_ATs, which the tests rely on when they index the table
    // directly.
    int id;
    // 0 for trees with two bases, 1 for trees with one base, 2 for branch trees, which have none.
    int kind;
    // Id of the first tree in the group. A pair tree's id is group + 4 * leftBase + rightBase and
    // a single tree's is group + leftBase; each branch tree is a group of its own.
    int group;
    // One flag for each of the ends e0 to e3, which belong to i, j, k and l in that order. In a
    // pair or single tree a set flag means that the tree takes one base at that end.
    int span[4];
    int firstEnd;
    int secondEnd;
    // Index into cOPEN and cCLOSE: 0 for parentheses, 1 for square brackets, -1 for a tree without
    // a pair. The groups that pair across the two segments use 1, those within one segment use 0.
    int bracket;
    // Bases are numbered a = 0, c = 1, g = 2, u = 3, and -1 means no base. A single tree keeps its
    // only base here and leaves rightBase at -1.
    int leftBase;
    int rightBase;
    // 1 for a with u and c with g, 2 for g with u, 0 for other combinations and for trees that
    // hold no pair. The order of the two bases does not matter: trees 11 and 14 are both 2.
    int pairClass;
};

// clang-format off
const Row TABLE[] = {
        { 0, 0,  0, {0, 1, 1, 0},  1,  2,  1,  0,  0, 0},
        { 1, 0,  0, {0, 1, 1, 0},  1,  2,  1,  0,  1, 0},
        { 2, 0,  0, {0, 1, 1, 0},  1,  2,  1,  0,  2, 0},
        { 3, 0,  0, {0, 1, 1, 0},  1,  2,  1,  0,  3, 1},
        { 4, 0,  0, {0, 1, 1, 0},  1,  2,  1,  1,  0, 0},
        { 5, 0,  0, {0, 1, 1, 0},  1,  2,  1,  1,  1, 0},
        { 6, 0,  0, {0, 1, 1, 0},  1,  2,  1,  1,  2, 1},
        { 7, 0,  0, {0, 1, 1, 0},  1,  2,  1,  1,  3, 0},
        { 8, 0,  0, {0, 1, 1, 0},  1,  2,  1,  2,  0, 0},
        { 9, 0,  0, {0, 1, 1, 0},  1,  2,  1,  2,  1, 1},
        {10, 0,  0, {0, 1, 1, 0},  1,  2,  1,  2,  2, 0},
        {11, 0,  0, {0, 1, 1, 0},  1,  2,  1,  2,  3, 2},
        {12, 0,  0, {0, 1, 1, 0},  1,  2,  1,  3,  0, 1},
        {13, 0,  0, {0, 1, 1, 0},  1,  2,  1,  3,  1, 0},
        {14, 0,  0, {0, 1, 1, 0},  1,  2,  1,  3,  2, 2},
        {15, 0,  0, {0, 1, 1, 0},  1,  2,  1,  3,  3, 0},
        {16, 0, 16, {1, 0, 0, 1},  0,  3,  1,  0,  0, 0},
        {17, 0, 16, {1, 0, 0, 1},  0,  3,  1,  0,  1, 0},
        {18, 0, 16, {1, 0, 0, 1},  0,  3,  1,  0,  2, 0},
        {19, 0, 16, {1, 0, 0, 1},  0,  3,  1,  0,  3, 1},
        {20, 0, 16, {1, 0, 0, 1},  0,  3,  1,  1,  0, 0},
        {21, 0, 16, {1, 0, 0, 1},  0,  3,  1,  1,  1, 0},
        {22, 0, 16, {1, 0, 0, 1},  0,  3,  1,  1,  2, 1},
        {23, 0, 16, {1, 0, 0, 1},  0,  3,  1,  1,  3, 0},
        {24, 0, 16, {1, 0, 0, 1},  0,  3,  1,  2,  0, 0},
        {25, 0, 16, {1, 0, 0, 1},  0,  3,  1,  2,  1, 1},
        {26, 0, 16, {1, 0, 0, 1},  0,  3,  1,  2,  2, 0},
        {27, 0, 16, {1, 0, 0, 1},  0,  3,  1,  2,  3, 2},
        {28, 0, 16, {1, 0, 0, 1},  0,  3,  1,  3,  0, 1},
        {29, 0, 16, {1, 0, 0, 1},  0,  3,  1,  3,  1, 0},
        {30, 0, 16, {1, 0, 0, 1},  0,  3,  1,  3,  2, 2},
        {31, 0, 16, {1, 0, 0, 1},  0,  3,  1,  3,  3, 0},
        {32, 0, 32, {1, 1, 0, 0},  0,  1,  0,  0,  0, 0},
        {33, 0, 32, {1, 1, 0, 0},  0,  1,  0,  0,  1, 0},
        {34, 0, 32, {1, 1, 0, 0},  0,  1,  0,  0,  2, 0},
        {35, 0, 32, {1, 1, 0, 0},  0,  1,  0,  0,  3, 1},
        {36, 0, 32, {1, 1, 0, 0},  0,  1,  0,  1,  0, 0},
        {37, 0, 32, {1, 1, 0, 0},  0,  1,  0,  1,  1, 0},
        {38, 0, 32, {1, 1, 0, 0},  0,  1,  0,  1,  2, 1},
        {39, 0, 32, {1, 1, 0, 0},  0,  1,  0,  1,  3, 0},
        {40, 0, 32, {1, 1, 0, 0},  0,  1,  0,  2,  0, 0},
        {41, 0, 32, {1, 1, 0, 0},  0,  1,  0,  2,  1, 1},
        {42, 0, 32, {1, 1, 0, 0},  0,  1,  0,  2,  2, 0},
        {43, 0, 32, {1, 1, 0, 0},  0,  1,  0,  2,  3, 2},
        {44, 0, 32, {1, 1, 0, 0},  0,  1,  0,  3,  0, 1},
        {45, 0, 32, {1, 1, 0, 0},  0,  1,  0,  3,  1, 0},
        {46, 0, 32, {1, 1, 0, 0},  0,  1,  0,  3,  2, 2},
        {47, 0, 32, {1, 1, 0, 0},  0,  1,  0,  3,  3, 0},
        {48, 0, 48, {0, 0, 1, 1},  2,  3,  0,  0,  0, 0},
        {49, 0, 48, {0, 0, 1, 1},  2,  3,  0,  0,  1, 0},
        {50, 0, 48, {0, 0, 1, 1},  2,  3,  0,  0,  2, 0},
        {51, 0, 48, {0, 0, 1, 1},  2,  3,  0,  0,  3, 1},
        {52, 0, 48, {0, 0, 1, 1},  2,  3,  0,  1,  0, 0},
        {53, 0, 48, {0, 0, 1, 1},  2,  3,  0,  1,  1, 0},
        {54, 0, 48, {0, 0, 1, 1},  2,  3,  0,  1,  2, 1},
        {55, 0, 48, {0, 0, 1, 1},  2,  3,  0,  1,  3, 0},
        {56, 0, 48, {0, 0, 1, 1},  2,  3,  0,  2,  0, 0},
        {57, 0, 48, {0, 0, 1, 1},  2,  3,  0,  2,  1, 1},
        {58, 0, 48, {0, 0, 1, 1},  2,  3,  0,  2,  2, 0},
        {59, 0, 48, {0, 0, 1, 1},  2,  3,  0,  2,  3, 2},
        {60, 0, 48, {0, 0, 1, 1},  2,  3,  0,  3,  0, 1},
        {61, 0, 48, {0, 0, 1, 1},  2,  3,  0,  3,  1, 0},
        {62, 0, 48, {0, 0, 1, 1},  2,  3,  0,  3,  2, 2},
        {63, 0, 48, {0, 0, 1, 1},  2,  3,  0,  3,  3, 0},
        {64, 1, 64, {1, 0, 0, 0},  0, -1, -1,  0, -1, 0},
        {65, 1, 64, {1, 0, 0, 0},  0, -1, -1,  1, -1, 0},
        {66, 1, 64, {1, 0, 0, 0},  0, -1, -1,  2, -1, 0},
        {67, 1, 64, {1, 0, 0, 0},  0, -1, -1,  3, -1, 0},
        {68, 1, 68, {0, 1, 0, 0},  1, -1, -1,  0, -1, 0},
        {69, 1, 68, {0, 1, 0, 0},  1, -1, -1,  1, -1, 0},
        {70, 1, 68, {0, 1, 0, 0},  1, -1, -1,  2, -1, 0},
        {71, 1, 68, {0, 1, 0, 0},  1, -1, -1,  3, -1, 0},
        {72, 1, 72, {0, 0, 0, 1},  3, -1, -1,  0, -1, 0},
        {73, 1, 72, {0, 0, 0, 1},  3, -1, -1,  1, -1, 0},
        {74, 1, 72, {0, 0, 0, 1},  3, -1, -1,  2, -1, 0},
        {75, 1, 72, {0, 0, 0, 1},  3, -1, -1,  3, -1, 0},
        {76, 1, 76, {0, 0, 1, 0},  2, -1, -1,  0, -1, 0},
        {77, 1, 76, {0, 0, 1, 0},  2, -1, -1,  1, -1, 0},
        {78, 1, 76, {0, 0, 1, 0},  2, -1, -1,  2, -1, 0},
        {79, 1, 76, {0, 0, 1, 0},  2, -1, -1,  3, -1, 0},
        {80, 2, 80, {1, 0, 0, 0}, -1, -1, -1, -1, -1, 0},
        {81, 2, 81, {0, 1, 0, 0}, -1, -1, -1, -1, -1, 0},
        {82, 2, 82, {0, 0, 0, 1}, -1, -1, -1, -1, -1, 0},
        {83, 2, 83, {0, 0, 1, 0}, -1, -1, -1, -1, -1, 0},
};
// clang-format on

void expect_one_hot(const std::int32_t (&flags)[4], int end, const char* what, int id)
{
    // An end of -1 equals no index, so the same loop then demands four zeros.
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(flags[e], e == end ? 1 : 0) << what << " of tree " << id << " at e" << e;
}

TEST(TagTable, EveryRowMatchesTheTable)
{
    // A fatal assertion, because the loop below indexes the table with ids up to 83 and would read
    // past the end of a shorter one.
    ASSERT_EQ(std::size(TABLE), TAG::m_ATs.size());
    for (const Row& row : TABLE) {
        // The row's id is used as the index, so the m_id check below also proves that the trees
        // are stored in id order.
        const AdjunctTree& t = TAG::m_ATs[row.id];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(t.m_id, row.id);
        EXPECT_EQ(t.m_kind, row.kind);
        EXPECT_EQ(t.m_group, row.group);
        EXPECT_EQ(t.m_pairClass, row.pairClass);
        EXPECT_EQ(t.m_bracket, row.bracket);
        EXPECT_EQ(t.m_leftBase, row.leftBase);
        EXPECT_EQ(t.m_rightBase, row.rightBase);
        for (int e = 0; e < 4; ++e) EXPECT_EQ(t.m_span[e], row.span[e]) << "span e" << e;
        expect_one_hot(t.m_firstAt, row.firstEnd, "m_firstAt", row.id);
        expect_one_hot(t.m_secondAt, row.secondEnd, "m_secondAt", row.id);
    }
}

TEST(TagTable, RecordIsNineteenPlainIntegers)
{
    // Seven scalars and three sets of four flags make 7 + 12 = 19, which leaves no room for
    // padding or a further field.
    EXPECT_EQ(sizeof(AdjunctTree), 19 * sizeof(std::int32_t));
}

TEST(TagTable, BracketSets)
{
    // An opening bracket and its closing partner must share an index, since m_bracket is a single
    // number for both.
    EXPECT_STREQ(cOPEN, "([");
    EXPECT_STREQ(cCLOSE, ")]");
}

TEST(AdjunctTree, PairFormPutsTheEarlierEndFirst)
{
    struct Case {
        int span[4];
        int firstEnd;
        int secondEnd;
    };
    // These are all six ways to choose two of the four ends. The table uses only four of them; {1,
    // 0, 1, 0} and {0, 1, 0, 1} occur in none of its pair groups, so the derivation of the flags
    // is tested here beyond the table.
    const Case cases[] = {
        {{1, 1, 0, 0}, 0, 1}, {{1, 0, 1, 0}, 0, 2}, {{1, 0, 0, 1}, 0, 3},
        {{0, 1, 1, 0}, 1, 2}, {{0, 1, 0, 1}, 1, 3}, {{0, 0, 1, 1}, 2, 3},
    };
    for (const Case& c : cases) {
        // After the id, the group and the four span flags come the left base, right base, pair
        // class and bracket. The two flag sets are not passed in: the constructor derives them
        // from the span, so {1, 0, 1, 0} must give a first end of 0 and a second of 2.
        const AdjunctTree t(7, 0, c.span[0], c.span[1], c.span[2], c.span[3], 2, 1, 1, 0);
        SCOPED_TRACE(testing::Message() << c.span[0] << c.span[1] << c.span[2] << c.span[3]);
        EXPECT_EQ(t.m_kind, tag::AT_PAIR);
        expect_one_hot(t.m_firstAt, c.firstEnd, "m_firstAt", 7);
        expect_one_hot(t.m_secondAt, c.secondEnd, "m_secondAt", 7);
        EXPECT_EQ(t.m_leftBase, 2);
        EXPECT_EQ(t.m_rightBase, 1);
        EXPECT_EQ(t.m_pairClass, 1);
        EXPECT_EQ(t.m_bracket, 0);
    }
}

TEST(AdjunctTree, SingleAndBranchForms)
{
    for (int e = 0; e < 4; ++e) {
        int s[4] = {0, 0, 0, 0};
        s[e] = 1;
        // The number of arguments selects the form: one base after the span makes a single tree,
        // and none makes a branch tree. The fields that a form does not receive must come out as
        // -1, or 0 for the pair class.
        const AdjunctTree single(65, 64, s[0], s[1], s[2], s[3], 3);
        EXPECT_EQ(single.m_kind, tag::AT_SINGLE);
        expect_one_hot(single.m_firstAt, e, "single m_firstAt", 65);
        expect_one_hot(single.m_secondAt, -1, "single m_secondAt", 65);
        EXPECT_EQ(single.m_leftBase, 3);
        EXPECT_EQ(single.m_rightBase, -1);
        EXPECT_EQ(single.m_bracket, -1);
        EXPECT_EQ(single.m_pairClass, 0);

        const AdjunctTree branch(80, 80, s[0], s[1], s[2], s[3]);
        EXPECT_EQ(branch.m_kind, tag::AT_BRANCH);
        // A branch tree keeps its span flag but derives no first or second end from it, because
        // the flag marks where the cell is split and not a base.
        for (int f = 0; f < 4; ++f) EXPECT_EQ(branch.m_span[f], s[f]);
        expect_one_hot(branch.m_firstAt, -1, "branch m_firstAt", 80);
        expect_one_hot(branch.m_secondAt, -1, "branch m_secondAt", 80);
        EXPECT_EQ(branch.m_leftBase, -1);
        EXPECT_EQ(branch.m_rightBase, -1);
        EXPECT_EQ(branch.m_bracket, -1);
    }
}

TEST(TagTable, TreesFoundByIndexArithmetic)
{
    // 57: group 48, g with c, both ends of segment 2 in parentheses.
    const AdjunctTree& t57 = TAG::m_ATs[48 + 4 * 2 + 1];
    EXPECT_EQ(t57.m_id, 57);
    EXPECT_EQ(t57.m_leftBase, 2);
    EXPECT_EQ(t57.m_rightBase, 1);
    EXPECT_EQ(cOPEN[t57.m_bracket], '(');
    EXPECT_EQ(t57.m_pairClass, 1);
    expect_one_hot(t57.m_firstAt, tag::E2, "m_firstAt", 57);
    expect_one_hot(t57.m_secondAt, tag::E3, "m_secondAt", 57);

    // The same arithmetic with group 0: 4 * left + right.
    EXPECT_EQ(TAG::m_ATs[0 + 4 * 2 + 3].m_pairClass, 2);  // 11: g-u
    EXPECT_EQ(TAG::m_ATs[0 + 4 * 3 + 0].m_pairClass, 1);  // 12: u-a
    EXPECT_EQ(TAG::m_ATs[0 + 4 * 3 + 3].m_pairClass, 0);  // 15: u-u

    // The single groups are not stored in the order of their ends: e3 starts at 72 and e2 at 76.
    // Going through the named group constants avoids mixing up the two.
    const AdjunctTree& t74 = TAG::m_ATs[tag::GROUP_SINGLE_E3 + 2];
    EXPECT_EQ(t74.m_id, 74);
    EXPECT_EQ(t74.m_leftBase, 2);
    expect_one_hot(t74.m_span, tag::E3, "m_span", 74);
    const AdjunctTree& t78 = TAG::m_ATs[tag::GROUP_SINGLE_E2 + 2];
    EXPECT_EQ(t78.m_id, 78);
    EXPECT_EQ(t78.m_leftBase, 2);
    expect_one_hot(t78.m_span, tag::E2, "m_span", 78);
}

TEST(TagTable, PositionsAndChildCellOfTreeZero)
{
    const AdjunctTree& t = TAG::m_ATs[0];
    const int i = 0, j = 5, k = 5, l = 9;
    // Tree 0 has its ends at e1 and e2, which lie at j = 5 and k + 1 = 6. The indices are
    // boundaries: a segment from i to j holds the bases i + 1 to j, so the low ends add one and
    // the high ends do not.
    EXPECT_EQ(AdjunctTree::At(t.m_firstAt, i, j, k, l), 5);
    EXPECT_EQ(AdjunctTree::At(t.m_secondAt, i, j, k, l), 6);
    // The child cell is what remains once the tree's bases are taken: low boundaries move up by
    // the span flag and high ones move down. Here (0, 5, 5, 9) becomes (0, 4, 6, 9).
    EXPECT_EQ(i + t.m_span[0], 0);
    EXPECT_EQ(j - t.m_span[1], 4);
    EXPECT_EQ(k + t.m_span[2], 6);
    EXPECT_EQ(l - t.m_span[3], 9);
}

TEST(TagTable, PositionFormulaPerEnd)
{
    // Each end's position in the cell (2, 6, 8, 13): i+1, j, k+1, l.
    const int expected[4] = {3, 6, 9, 13};
    // Listed by end, e0 to e3, to line up with the expected positions, and so not in ascending id
    // order.
    const int groupAt[4] = {tag::GROUP_SINGLE_E0, tag::GROUP_SINGLE_E1, tag::GROUP_SINGLE_E2,
                            tag::GROUP_SINGLE_E3};
    for (int e = 0; e < 4; ++e) {
        const AdjunctTree& single = TAG::m_ATs[groupAt[e]];
        EXPECT_EQ(AdjunctTree::At(single.m_firstAt, 2, 6, 8, 13), expected[e]) << "e" << e;
    }
}

TEST(TagTable, BranchTreesHaveNoBasePositions)
{
    // BRANCH_E2 is the last branch tree, so the range from BRANCH_E0 runs through all four,
    // BRANCH_E3 included.
    for (int b = tag::BRANCH_E0; b <= tag::BRANCH_E2; ++b) {
        const AdjunctTree& t = TAG::m_ATs[b];
        // With no flag set the result is 0, which is none of this cell's end positions 2, 4, 7 and
        // 9.
        EXPECT_EQ(AdjunctTree::At(t.m_firstAt, 1, 4, 6, 9), 0) << b;
        EXPECT_EQ(AdjunctTree::At(t.m_secondAt, 1, 4, 6, 9), 0) << b;
    }
}

TEST(TagTable, PairGroupsNameTheSingleGroupsAtTheirEnds)
{
    // Pair groups are 16 trees long, so 16 * p is the first tree of group p. For p = 0 the ends
    // are e1 and e2, and the two lookups must lead to single trees that span just e1 and just e2.
    for (int p = 0; p < 4; ++p) {
        const AdjunctTree& pair = TAG::m_ATs[16 * p];
        const AdjunctTree& first = TAG::m_ATs[tag::PAIR_FIRST_SINGLE[p]];
        const AdjunctTree& second = TAG::m_ATs[tag::PAIR_SECOND_SINGLE[p]];
        for (int e = 0; e < 4; ++e) {
            EXPECT_EQ(first.m_span[e], pair.m_firstAt[e]) << "group " << 16 * p << " e" << e;
            EXPECT_EQ(second.m_span[e], pair.m_secondAt[e]) << "group " << 16 * p << " e" << e;
        }
    }
}


// ---------------------------------------------------------------------------
// The grammar's geometry

bool same(const tag::Pos_M& a, const tag::Pos_M& b)
{
    // Two cells are the same only if all four boundaries agree.
    return a.m_i == b.m_i && a.m_j == b.m_j && a.m_k == b.m_k && a.m_l == b.m_l;
}

TEST(Geometry, BelowShrinksTheSegmentsAtTheTreesEnds)
{
    // The segments hold the bases 3 to 6 and 10 to 14. All four boundaries differ, so a shift
    // applied to the wrong one shows up.
    const tag::Pos_M cell{2, 6, 9, 14};
    struct Case {
        int m_tree;
        tag::Pos_M m_below;
    };
    // Offsets such as + 5 and + 15 pick other bases within a group; the cell below depends on the
    // ends alone. The first case takes e1 and e2, so j drops from 6 to 5 and k rises from 9 to 10.
    const Case cases[] = {
        {tag::GROUP_PAIR_STRADDLE_INNER, {2, 5, 10, 14}},
        {tag::GROUP_PAIR_STRADDLE_OUTER + 5, {3, 6, 9, 13}},
        {tag::GROUP_PAIR_SEGMENT1 + 15, {3, 5, 9, 14}},
        {tag::GROUP_PAIR_SEGMENT2, {2, 6, 10, 13}},
        {tag::GROUP_SINGLE_E0 + 2, {3, 6, 9, 14}},
        {tag::GROUP_SINGLE_E1, {2, 5, 9, 14}},
        {tag::GROUP_SINGLE_E2 + 3, {2, 6, 10, 14}},
        {tag::GROUP_SINGLE_E3, {2, 6, 9, 13}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(tag::below(TAG::m_ATs[c.m_tree], cell), c.m_below)) << c.m_tree;
    // A tree that takes more than a segment holds leaves no ordered cell.
    const tag::Pos_M empty{4, 4, 7, 7};
    // Taking a base at e0 moves i to 5, beyond j = 4. The pair in segment 2 likewise gives k = 8
    // and l = 6.
    EXPECT_FALSE(tag::ordered(tag::below(TAG::m_ATs[tag::GROUP_SINGLE_E0], empty), 0, 10));
    EXPECT_FALSE(tag::ordered(tag::below(TAG::m_ATs[tag::GROUP_PAIR_SEGMENT2], empty), 0, 10));
    // Empty segments are still ordered, and the limits are inclusive: 4 and 7 just admit the cell,
    // while a lower limit of 5 excludes i = 4 and an upper limit of 6 excludes l = 7.
    EXPECT_TRUE(tag::ordered(empty, 4, 7));
    EXPECT_FALSE(tag::ordered(empty, 5, 7));
    EXPECT_FALSE(tag::ordered(empty, 4, 6));
}

TEST(Geometry, EachBranchTreeSplitsOneEndOffAsTheClosedPart)
{
    const tag::Pos_M cell{2, 6, 9, 14};
    struct Case {
        int m_tree;
        // The boundary at which the segment is cut.
        int m_m;
        tag::Pos_M m_continuing;
        tag::Pos_B m_closed;
        // The cut positions that can be chosen, both ends included: the whole segment that holds
        // the tree's end.
        tag::Pos_B m_range;
    };
    // For BRANCH_E0 the cut at 4 gives the bases 3 and 4 to the closed part, and the continuing
    // cell starts at i = 4. BRANCH_E1 cuts at the same place but swaps the two roles.
    const Case cases[] = {
        {tag::BRANCH_E0, 4, {4, 6, 9, 14}, {2, 4}, {2, 6}},
        {tag::BRANCH_E1, 4, {2, 4, 9, 14}, {4, 6}, {2, 6}},
        {tag::BRANCH_E3, 11, {2, 6, 9, 11}, {11, 14}, {9, 14}},
        {tag::BRANCH_E2, 11, {2, 6, 11, 14}, {9, 11}, {9, 14}},
    };
    for (const Case& c : cases) {
        const tag::Split split = tag::split_at(c.m_tree, cell, c.m_m);
        EXPECT_TRUE(same(split.m_continuing, c.m_continuing)) << c.m_tree;
        EXPECT_EQ(split.m_closed.m_i, c.m_closed.m_i) << c.m_tree;
        EXPECT_EQ(split.m_closed.m_j, c.m_closed.m_j) << c.m_tree;
        const tag::Pos_B range = tag::split_range(c.m_tree, cell);
        EXPECT_EQ(range.m_i, c.m_range.m_i) << c.m_tree;
        EXPECT_EQ(range.m_j, c.m_range.m_j) << c.m_tree;
        // Every split keeps the bases: the continuing part and the closed
        // part together hold exactly the cell's.
        for (int m = range.m_i; m <= range.m_j; ++m) {
            // The cell holds 4 + 5 = 9 bases. BRANCH_E3 cut at 11 leaves 4 + 2 in the continuing
            // part and 3 in the closed one. At the two ends of the range one of the pieces is
            // empty, and the sum and the ordering must still hold.
            const tag::Split s = tag::split_at(c.m_tree, cell, m);
            const tag::Pos_M& r = s.m_continuing;
            EXPECT_EQ((r.m_j - r.m_i) + (r.m_l - r.m_k) + (s.m_closed.m_j - s.m_closed.m_i),
                      (cell.m_j - cell.m_i) + (cell.m_l - cell.m_k))
                << c.m_tree << " m=" << m;
            EXPECT_TRUE(tag::ordered(r, cell.m_i, cell.m_l)) << c.m_tree << " m=" << m;
        }
    }
    // The form that takes the tree as a template argument has to work in a constant expression.
    // Here the closed part runs from the cut at 3 to l = 5.
    static_assert(tag::split_at<tag::BRANCH_E3>({0, 1, 2, 5}, 3).m_closed.m_j == 5);
}

// The split that leaves the closed part a given length moves the end that
// split_end names, and the closed part then has that length.
TEST(Geometry, SplitForALengthMovesTheSplitEnd)
{
    const tag::Pos_M cell{2, 6, 9, 14};
    // Indexed by tree - BRANCH_E0. The last two entries are e3 and then e2, because the branch
    // trees are numbered in that order.
    const int ends[4] = {tag::E0, tag::E1, tag::E3, tag::E2};
    for (int tree = tag::BRANCH_E0; tree <= tag::BRANCH_E2; ++tree) {
        EXPECT_EQ(tag::split_end(tree), ends[tree - tag::BRANCH_E0]) << tree;
        // The first segment holds 4 bases, so 4 is the longest closed part that fits for every
        // tree.
        for (int length = 0; length <= 4; ++length) {
            // For length 3, BRANCH_E0 cuts at 2 + 3 = 5 and BRANCH_E1 at 6 - 3 = 3: the length
            // counts up from a low boundary and down from a high one.
            const int m = tag::split_for_length(tree, cell, length);
            const tag::Split split = tag::split_at(tree, cell, m);
            EXPECT_EQ(split.m_closed.m_j - split.m_closed.m_i, length) << tree;
            // Ordered e0 to e3, so that the result of split_end can serve as the index.
            const int moved[4] = {split.m_continuing.m_i, split.m_continuing.m_j,
                                  split.m_continuing.m_k, split.m_continuing.m_l};
            EXPECT_EQ(moved[tag::split_end(tree)], m) << tree;
        }
    }
}

TEST(Geometry, FlaggedEndIsTheFirstEndSet)
{
    EXPECT_EQ(tag::flagged_end({0, 0, 0, 0}), -1);
    // With two flags set the lower index wins; with none the result is -1.
    EXPECT_EQ(tag::flagged_end({0, 1, 0, 1}), 1);
    EXPECT_EQ(tag::flagged_end({0, 0, 0, 1}), 3);
    // The loop stops before the branch trees, whose m_firstAt is all zero: flagged_end would
    // return -1 for them, which is no valid index into m_span.
    for (int tree = 0; tree < tag::BRANCH_E0; ++tree) {
        const tag::AdjunctTree& t = TAG::m_ATs[tree];
        EXPECT_EQ(t.m_span[tag::flagged_end(t.m_firstAt)], 1) << tree;
    }
}

}  // namespace
