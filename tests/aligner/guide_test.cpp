// The guide alignment, the band windows it gives, and the folded cell of
// every skeletal-tree node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aligner/eval.h"
#include "aligner/guide.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

namespace {

std::vector<int> codes(const std::string& bases)
{
    std::vector<int> out;
    EXPECT_TRUE(rna::Str2Vec(bases, out));
    return out;
}

GuideSpans guide(const std::string& folded, const std::string& unfolded)
{
    return guide_alignment(codes(folded), codes(unfolded), GuideScoring::From(score::make_scoring()));
}

TEST(Guide, SpansFollowTheSequenceAlignment)
{
    struct Case {
        const char* m_folded;
        const char* m_unfolded;
        std::vector<int> m_first, m_last;  // per folded boundary 0..n
    };
    const Case cases[] = {
        // Identical: every boundary on the diagonal.
        {"acgu", "acgu", {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        // Three bases inserted after the second: boundary 2 spans 2..5.
        {"acgu", "acuuugu", {0, 1, 2, 6, 7}, {0, 1, 5, 6, 7}},
        // A folded base deleted: two boundaries at the same position; of
        // the two g the traceback (from the end, a match first) deletes the
        // first.
        {"acggu", "acgu", {0, 1, 2, 2, 3, 4}, {0, 1, 2, 2, 3, 4}},
        // Nothing unfolded: every boundary at 0.
        {"acg", "", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m_folded) + " vs " + c.m_unfolded);
        const GuideSpans spans = guide(c.m_folded, c.m_unfolded);
        EXPECT_EQ(spans.m_first, c.m_first);
        EXPECT_EQ(spans.m_last, c.m_last);
    }
}

TEST(Guide, WindowsWidenTheSpansWithinTheSequence)
{
    const GuideSpans spans = guide("acgu", "acuuugu");
    const BandWindows narrow(spans, 1, 7);
    EXPECT_EQ(narrow.m_lo, (std::vector<int>{0, 0, 1, 5, 6}));
    EXPECT_EQ(narrow.m_hi, (std::vector<int>{1, 2, 6, 7, 7}));
    EXPECT_FALSE(narrow.Full());
    // An edge at an end of the sequence restricts nothing.
    EXPECT_FALSE(narrow.AtEdge(0, 0));
    EXPECT_FALSE(narrow.AtEdge(4, 7));
    EXPECT_TRUE(narrow.AtEdge(2, 1));
    EXPECT_TRUE(narrow.AtEdge(2, 6));
    EXPECT_FALSE(narrow.AtEdge(2, 3));
    EXPECT_TRUE(BandWindows(spans, 7, 7).Full());
}

TEST(Guide, FoldedCellsCarryEveryFoldedBaseOnce)
{
    // Nested, pseudoknotted and branching structures: the bases the nodes
    // carry at their cells' ends give back the folded sequence, and the
    // root covers it whole.
    const char* const cases[][2] = {
        {"gcaagc", "((..))"},
        {"agcggauaaccugagaauccgcaacaaucagga", ".((((((..[[[[[..)))))).....]]]]]."},
        {"gaacgaacgaac", "(..)(..)(..)"},
        {"ggacuuccggaaaguccaaa", "((((..[[[..))))..]]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c[1]) + " " + c[0]);
        const SkeletalTree tree(c[0], c[1]);
        ASSERT_FALSE(tree.m_nodes.empty());
        const std::vector<FoldedCell> cells = folded_cells(tree);
        const int n = static_cast<int>(std::string(c[0]).size());
        EXPECT_EQ(cells.back()[0], 0);
        EXPECT_EQ(cells.back()[3], n);
        for (const FoldedCell& cell : cells) {
            EXPECT_LE(cell[0], cell[1]);
            EXPECT_LE(cell[1], cell[2]);
            EXPECT_LE(cell[2], cell[3]);
        }
        EXPECT_EQ(folded_bases(tree, cells), codes(c[0]));
    }
}

}  // namespace
