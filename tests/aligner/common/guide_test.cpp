// The guide alignment, the band windows it gives, and the folded cell of
// every skeletal-tree node.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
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

// Random bases from a fixed generator (its raw output, which is the same
// everywhere).
std::string random_bases(std::mt19937& rng, int n)
{
    std::string out;
    for (int x = 0; x < n; ++x) out += "acgu"[rng() % 4];
    return out;
}

TEST(Guide, FreeEndsFindTheHomologueInsideFlanks)
{
    // A homologue with substitutions, an insertion and a deletion inside;
    // flanks of random bases on one side or both. With free ends, and with
    // local ends that price each flank, every inner folded boundary keeps
    // the unflanked pair's span, shifted by the 5' flank.
    std::mt19937 rng(31);
    const std::string folded = random_bases(rng, 90);
    std::string unfolded = folded;
    for (int x = 8; x < 82; x += 7) unfolded[x] = "acgu"[(std::string("acgu").find(unfolded[x]) + 1) % 4];
    unfolded.insert(40, "gg");
    unfolded.erase(60, 3);
    const int n = static_cast<int>(folded.size());
    for (const char* scheme : {"gorodkin", "ribosum85-60"}) {
        const score::Scoring scheme_scoring = score::make_scoring(scheme, std::nullopt, std::nullopt);
        GuideScoring scoring = GuideScoring::From(scheme_scoring, score::sequence_profile(codes(folded), scheme_scoring));
        const GuideSpans global = guide_alignment(codes(unfolded), scoring);
        scoring.m_freeEnds = true;  // from here on
        for (bool priced : {false, true}) {
            scoring.m_pricedEnds = priced;  // local ends: each flank pays one gap-open
            const GuideSpans own = guide_alignment(codes(unfolded), scoring);
            // Without flanks free ends change nothing here.
            EXPECT_EQ(own.m_first, global.m_first);
            EXPECT_EQ(own.m_last, global.m_last);
            for (int flank : {30, 100, 300}) {
                for (const auto& [left, right] : {std::pair{flank, 0}, std::pair{0, flank}, std::pair{flank, flank}}) {
                    SCOPED_TRACE(std::string(scheme) + (priced ? " local" : "") + " flanks " + std::to_string(left) +
                                 "/" + std::to_string(right));
                    const std::string flanked = random_bases(rng, left) + unfolded + random_bases(rng, right);
                    const int L = static_cast<int>(flanked.size());
                    const GuideSpans spans = guide_alignment(codes(flanked), scoring);
                    for (int p = 1; p < n; ++p) {
                        EXPECT_EQ(spans.m_first[p], own.m_first[p] + left) << "boundary " << p;
                        EXPECT_EQ(spans.m_last[p], own.m_last[p] + left) << "boundary " << p;
                    }
                    // The ends take in the flanks, so that the band holds them.
                    EXPECT_EQ(spans.m_first[0], 0);
                    EXPECT_EQ(spans.m_last[0], left);
                    EXPECT_EQ(spans.m_first[n], L - right);
                    EXPECT_EQ(spans.m_last[n], L);
                }
            }
        }
    }
}

TEST(Guide, FreeEndsDeleteTheMissingPartOfAFragmentInOneRun)
{
    // The unfolded sequence is the folded one without its first or last
    // third, or both: the folded ends stay paid, so the missing bases are
    // one run of deletions at the sequence's end, and the part keeps to its
    // diagonal.
    std::mt19937 rng(5);
    const std::string folded = random_bases(rng, 60);
    const score::Scoring scheme = score::make_scoring();
    GuideScoring scoring = GuideScoring::From(scheme, score::sequence_profile(codes(folded), scheme));
    scoring.m_freeEnds = true;
    for (const auto& [from, to] : {std::pair{20, 60}, std::pair{0, 40}, std::pair{15, 45}}) {
        SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
        const GuideSpans spans = guide_alignment(codes(folded.substr(from, to - from)), scoring);
        for (int p = 0; p <= 60; ++p) {
            const int u = std::clamp(p - from, 0, to - from);
            EXPECT_EQ(spans.m_first[p], u) << "boundary " << p;
            EXPECT_EQ(spans.m_last[p], u) << "boundary " << p;
        }
    }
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
