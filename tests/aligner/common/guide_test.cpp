// The guide alignment, the band windows it gives, and the folded cell of
// every skeletal-tree node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/profile.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

namespace {

std::vector<int> codes(const std::string& bases)
{
    std::vector<int> out;
    EXPECT_TRUE(rna::Str2Vec(bases, out));
    return out;
}

// The guide's terms of folded bases under scoring.
GuideScoring guide_terms(const std::string& folded, const score::Scoring& scoring, bool longGaps = false)
{
    const score::Profile profile = score::sequence_profile(codes(folded), scoring);
    return longGaps ? GuideScoring::LongGaps(scoring, profile) : GuideScoring::From(scoring, profile);
}

GuideSpans guide(const std::string& folded, const std::string& unfolded)
{
    return guide_alignment(codes(unfolded), guide_terms(folded, score::make_scoring()));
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

TEST(Guide, LongGapsGatherTheIndelsIntoOneRun)
{
    // Two folded bases more than unfolded: the scoring's own guide deletes
    // them apart, the long-gap one as one run.
    const score::Scoring scoring = score::make_scoring();
    const GuideSpans own = guide_alignment(codes("ugaa"), guide_terms("uggaga", scoring));
    const GuideSpans gathered = guide_alignment(codes("ugaa"), guide_terms("uggaga", scoring, true));
    EXPECT_EQ(own.m_first, (std::vector<int>{0, 1, 1, 2, 3, 3, 4}));
    EXPECT_EQ(gathered.m_first, (std::vector<int>{0, 1, 2, 2, 2, 3, 4}));
    EXPECT_EQ(gathered.m_last, gathered.m_first);
}

TEST(Guide, PathSpansReadTheGappedLines)
{
    // An inserted unfolded base widens its boundary's span; a deleted folded
    // base repeats the unfolded boundary.
    const GuideSpans spans = path_spans("ac-guu", "acg-u-");
    EXPECT_EQ(spans.m_first, (std::vector<int>{0, 1, 2, 2, 4}));
    EXPECT_EQ(spans.m_last, (std::vector<int>{0, 1, 2, 3, 5}));
    // The guide's own path read back from its lines gives its spans.
    const GuideSpans guided = guide("acggu", "acgu");
    EXPECT_EQ(path_spans("ac-gu", "acggu").m_first, guided.m_first);
}

TEST(Guide, CoveredWindowsHoldBothAndCountTheirCells)
{
    // Covering takes the smallest window holding both; the cell count
    // without boxes is the boxes' own, for windows of every kind.
    const GuideSpans spans = guide("acgu", "acuuugu");
    BandWindows covered(spans, 0, 7);
    covered.Cover(BandWindows(path_spans("acuuugu", "acg---u"), 1, 7));
    EXPECT_EQ(covered.m_lo, (std::vector<int>{0, 0, 1, 2, 6}));
    EXPECT_EQ(covered.m_hi, (std::vector<int>{1, 2, 5, 7, 7}));
    const char* const trees[][2] = {
        {"agcggauaaccugagaauccgcaacaaucagga", ".((((((..[[[[[..)))))).....]]]]]."},
        {"gaacgaacgaac", "(..)(..)(..)"},
    };
    for (const auto& t : trees) {
        const SkeletalTree tree(t[0], t[1]);
        const std::vector<FoldedCell> cells = folded_cells(tree);
        const std::string unfolded = "agcgaucaaccugagaaucgcaacgaucagga";
        const GuideSpans own = guide(t[0], unfolded);
        const int L = static_cast<int>(unfolded.size());
        for (int width : {0, 2, 5, 40}) {
            SCOPED_TRACE(std::string(t[1]) + " width " + std::to_string(width));
            BandWindows windows(own, width, L);
            for (int round = 0; round < 2; ++round) {
                std::int64_t cellsInBoxes = 0;
                for (const BandBox& box : band_boxes(cells, windows)) cellsInBoxes += box.m_cells;
                EXPECT_EQ(band_cells(cells, windows), cellsInBoxes);
                const GuideScoring longGaps = guide_terms(t[0], score::make_scoring(), true);
                windows.Cover(BandWindows(guide_alignment(codes(unfolded), longGaps), width + 1, L));
            }
        }
    }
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
