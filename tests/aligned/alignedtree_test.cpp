// Rendering of aligned trees into the three alignment lines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "tag/tag.h"

namespace {

int code(char base) { return static_cast<int>(std::string("acgu").find(base)); }

const tag::AdjunctTree* Pair(int group, char first, char second)
{
    return &tag::TAG::m_ATs.at(group + 4 * code(first) + code(second));
}

const tag::AdjunctTree* Single(int group, char base)
{
    return &tag::TAG::m_ATs.at(group + code(base));
}

const tag::AdjunctTree* Branch(int group) { return &tag::TAG::m_ATs.at(group); }

AlignedTree make_tree(std::vector<AlignedTreeNode> nodes)
{
    AlignedTree tree;
    tree.m_nodes = std::move(nodes);
    return tree;
}

struct Lines {
    std::string m_unfolded;
    std::string m_folded;
    std::string m_structure;
};

Lines render(const AlignedTree& tree)
{
    Lines lines;
    tree.ToAlignedSeq(lines.m_unfolded, lines.m_folded, lines.m_structure);
    return lines;
}

void expect_lines(const Lines& got, const std::string& unfolded, const std::string& folded,
                  const std::string& structure)
{
    EXPECT_EQ(got.m_unfolded, unfolded);
    EXPECT_EQ(got.m_folded, folded);
    EXPECT_EQ(got.m_structure, structure);
}

struct RenderCase {
    const char* m_what;
    std::vector<AlignedTreeNode> m_nodes;  // bottom node first, top node last
    std::string m_unfolded;
    std::string m_folded;
    std::string m_structure;
};

TEST(AlignedTreeRender, RendersEachCase)
{
    const std::vector<RenderCase> cases = {
        {"pair around an insertion, a deletion and a matched single",
         {{-1, -1, nullptr, Single(64, 'u')},
          {0, -1, Single(64, 'a'), nullptr},
          {1, -1, Single(64, 'a'), Single(64, 'a')},
          {2, -1, Pair(32, 'g', 'c'), Pair(32, 'g', 'c')}},
         "ga-uc", "gaa-c", "(...)"},
        {"folded pair matched by one unfolded base at e0",
         {{-1, -1, Pair(32, 'g', 'c'), Single(64, 'g')}},
         "g-", "gc", ".."},
        {"folded pair matched by one unfolded base at e1",
         {{-1, -1, Pair(32, 'g', 'c'), Single(68, 'c')}},
         "-c", "gc", ".."},
        {"inserted pair straddling the gap",
         {{-1, -1, nullptr, Pair(0, 'a', 'u')}},
         "au", "--", "[]"},
        {"closed part at e0 comes before the continuing part",
         {{-1, -1, Pair(32, 'g', 'c'), Pair(32, 'g', 'c')},
          {-1, -1, Pair(48, 'a', 'u'), Pair(48, 'a', 'u')},
          {0, 1, Branch(80), Branch(80)}},
         "augc", "augc", "()()"},
        {"single at e2 lies between the bases of an outer straddling pair",
         {{-1, -1, Single(76, 'a'), Single(76, 'a')},
          {0, -1, Pair(16, 'g', 'u'), Pair(16, 'g', 'u')}},
         "gau", "gau", "[.]"},
        {"deleted pair",
         {{-1, -1, Pair(32, 'g', 'c'), nullptr}},
         "--", "gc", ".."},
        {"inserted pair inside segment 2",
         {{-1, -1, nullptr, Pair(48, 'c', 'g')}},
         "cg", "--", "()"},
        {"mismatched pair match keeps each side's bases",
         {{-1, -1, Pair(16, 'g', 'c'), Pair(16, 'a', 'u')}},
         "au", "gc", "[]"},
        {"inner straddling folded pair matched by one unfolded base at e2",
         {{-1, -1, Pair(0, 'a', 'u'), Single(76, 'u')}},
         "-u", "au", ".."},
        {"folded single against an unfolded pair whose first base is at its end",
         {{-1, -1, Single(64, 'g'), Pair(32, 'a', 'u')}},
         "a", "g", "("},
        {"folded single against an unfolded pair whose first base is elsewhere",
         {{-1, -1, Single(68, 'g'), Pair(32, 'a', 'u')}},
         "a", "-", "("},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.m_what);
        expect_lines(render(make_tree(c.m_nodes)), c.m_unfolded, c.m_folded, c.m_structure);
    }
}

TEST(AlignedTreeRender, EmptyTreeAppendsNothing)
{
    const AlignedTree tree;
    EXPECT_TRUE(tree.m_nodes.empty());
    EXPECT_EQ(tree.m_score, 0);
    std::string unfolded = "u", folded = "f", structure = "s";
    tree.ToAlignedSeq(unfolded, folded, structure);
    EXPECT_EQ(unfolded, "u");
    EXPECT_EQ(folded, "f");
    EXPECT_EQ(structure, "s");
}

TEST(AlignedTreeRender, AppendsToTheGivenStrings)
{
    const AlignedTree tree = make_tree({{-1, -1, Single(76, 'a'), Single(76, 'a')},
                                        {0, -1, Pair(16, 'g', 'u'), Pair(16, 'g', 'u')}});
    std::string unfolded = "12", folded = "34", structure = "56";
    tree.ToAlignedSeq(unfolded, folded, structure);
    EXPECT_EQ(unfolded, "12gau");
    EXPECT_EQ(folded, "34gau");
    EXPECT_EQ(structure, "56[.]");
}

// Every pairing of a folded and an unfolded tree (either side possibly
// missing) renders one column per base of the placing tree on all three
// lines.
TEST(AlignedTreeRender, LinesStayEquallyLongForEveryTreeCombination)
{
    std::vector<const tag::AdjunctTree*> sides = {nullptr};
    for (const tag::AdjunctTree& t : tag::TAG::m_ATs)
        if (t.m_kind != tag::AT_BRANCH) sides.push_back(&t);

    for (const tag::AdjunctTree* folded : sides) {
        for (const tag::AdjunctTree* unfolded : sides) {
            if (folded == nullptr && unfolded == nullptr) continue;
            const tag::AdjunctTree* placing = folded != nullptr ? folded : unfolded;
            const std::size_t columns = placing->m_kind == tag::AT_PAIR ? 2 : 1;
            const Lines lines = render(make_tree({{-1, -1, folded, unfolded}}));
            SCOPED_TRACE(testing::Message()
                         << "folded " << (folded ? folded->m_id : -1) << ", unfolded "
                         << (unfolded ? unfolded->m_id : -1));
            EXPECT_EQ(lines.m_unfolded.size(), columns);
            EXPECT_EQ(lines.m_folded.size(), columns);
            EXPECT_EQ(lines.m_structure.size(), columns);
        }
    }
}

// Expected lines derived by hand. Walking down from node 4:
//   node 4, pair 16 g-c: first base to the back of e0, second to the front of e3
//   node 3, single 72 a: front of e3, before node 4's second base
//   node 2, deleted single 68 u: front of e1
//   node 1, inserted single 72 g: front of e3, before node 3
//   node 0, single 68 c: front of e1, before node 2
// so e0 = (4,0); e1 = (0,0) (2,0); e3 = (1,0) (3,0) (4,1).
TEST(AlignedTreeRender, FrontInsertionAtE1AndE3KeepsSequenceOrder)
{
    const AlignedTree tree = make_tree({{-1, -1, Single(68, 'c'), Single(68, 'c')},
                                        {0, -1, nullptr, Single(72, 'g')},
                                        {1, -1, Single(68, 'u'), nullptr},
                                        {2, -1, Single(72, 'a'), Single(72, 'a')},
                                        {3, -1, Pair(16, 'g', 'c'), Pair(16, 'g', 'c')}});
    expect_lines(render(tree), "gc-gac", "gcu-ac", "[....]");
}

// Expected lines derived by hand. The inner closed part (node 0, pair 48 c-g)
// renders as cg / cg / (). The outer closed part (node 2, branch 83 over
// node 1, pair 16 a-u) puts it at e2, between the straddling pair's bases:
// acgu / acgu / [()]. The top spine: node 5 (folded pair 32 c-g matched by
// unfolded u-a) at e0 and e1, node 4 (branch 81) puts the outer closed part
// at the front of e1, node 3 (deleted single 64 g) at the back of e0.
TEST(AlignedTreeRender, ClosedPartInsideAClosedPart)
{
    const AlignedTree tree = make_tree({{-1, -1, Pair(48, 'c', 'g'), Pair(48, 'c', 'g')},
                                        {-1, -1, Pair(16, 'a', 'u'), Pair(16, 'a', 'u')},
                                        {1, 0, Branch(83), Branch(83)},
                                        {-1, -1, Single(64, 'g'), nullptr},
                                        {3, 2, Branch(81), Branch(81)},
                                        {4, -1, Pair(32, 'c', 'g'), Pair(32, 'u', 'a')}});
    expect_lines(render(tree), "u-acgua", "cgacgug", "(.[()])");
}

TEST(AlignedTreeRender, BranchAtE3GoesBeforeLaterE3Bases)
{
    // Node 2 (pair 48 g-c) is met first, so its second base is already in e3
    // when node 1 puts the closed part (node 0) in front of it.
    const AlignedTree tree = make_tree({{-1, -1, Single(64, 'a'), Single(64, 'a')},
                                        {-1, 0, Branch(82), Branch(82)},
                                        {1, -1, Pair(48, 'g', 'c'), Pair(48, 'g', 'c')}});
    expect_lines(render(tree), "gac", "gac", "(.)");
}

TEST(AlignedTreeErrors, IndexOutsideTheNodesRaisesOutOfRange)
{
    const AlignedTree branchWithoutPart =
        make_tree({{-1, -1, Pair(32, 'g', 'c'), Pair(32, 'g', 'c')},
                   {0, -1, Branch(80), Branch(80)}});
    Lines lines;
    EXPECT_THROW(branchWithoutPart.ToAlignedSeq(lines.m_unfolded, lines.m_folded,
                                                lines.m_structure),
                 std::out_of_range);

    const AlignedTree childPastTheEnd = make_tree({{5, -1, Single(64, 'a'), nullptr}});
    EXPECT_THROW(render(childPastTheEnd), std::out_of_range);

    const AlignedTree one = make_tree({{-1, -1, Single(64, 'a'), Single(64, 'a')}});
    for (const AlignedTree::Item& item :
         {AlignedTree::Item(-1, 2), AlignedTree::Item(1, 0), AlignedTree::Item(-1, 0)}) {
        SCOPED_TRACE(testing::Message() << "item " << item.first << "," << item.second);
        Lines out;
        EXPECT_THROW(one.Align(out.m_unfolded, out.m_folded, out.m_structure,
                               AlignedTree::Items{item}),
                     std::out_of_range);
    }
    Lines out;
    EXPECT_THROW(one.Traverse(out.m_unfolded, out.m_folded, out.m_structure, 1),
                 std::out_of_range);
}

TEST(AlignedTreeErrors, TraverseBelowZeroAndUnknownRolesAppendNothing)
{
    const AlignedTree one = make_tree({{-1, -1, Single(64, 'a'), Single(64, 'a')}});
    Lines out;
    one.Traverse(out.m_unfolded, out.m_folded, out.m_structure, -1);
    one.Align(out.m_unfolded, out.m_folded, out.m_structure, AlignedTree::Items{{0, 3}});
    expect_lines(out, "", "", "");
}

// Malformed trees fail loudly instead of reading through a null tree,
// walking a cycle for ever or writing a letter for a base that is not there.
TEST(AlignedTreeErrors, MalformedNodesRaise)
{
    EXPECT_THROW(render(make_tree({{-1, -1, nullptr, nullptr}})), std::invalid_argument);
    EXPECT_THROW(render(make_tree({{0, -1, Single(64, 'a'), nullptr}})), std::invalid_argument);
    EXPECT_THROW(render(make_tree({{-1, -1, Single(64, 'a'), nullptr},
                                   {0, 1, Branch(80), Branch(80)}})),
                 std::invalid_argument);

    // A role-0 item of a branch step and a role-1 item of a single step name
    // bases those trees do not carry.
    const AlignedTree tree = make_tree({{-1, -1, Single(64, 'a'), Single(64, 'a')},
                                        {-1, 0, Branch(80), Branch(80)}});
    for (const AlignedTree::Item& item : {AlignedTree::Item(1, 0), AlignedTree::Item(0, 1)}) {
        SCOPED_TRACE(testing::Message() << "item " << item.first << "," << item.second);
        Lines out;
        EXPECT_THROW(tree.Align(out.m_unfolded, out.m_folded, out.m_structure,
                                AlignedTree::Items{item}),
                     std::out_of_range);
        EXPECT_EQ(out.m_unfolded.size(), out.m_folded.size());
        EXPECT_EQ(out.m_folded.size(), out.m_structure.size());
    }
}

}  // namespace
