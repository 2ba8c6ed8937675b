// The scores of a family: one member gives the plain profile term for term,
// and more follow the seed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "aligner/common/familyscores.h"
#include "seq/family.h"
#include "skeletal/skeletal.h"

namespace {

Family read(const std::string& text)
{
    std::istringstream in(text);
    return read_family(in, "test", {});
}

// A hairpin with a pseudoknot from its loop to the 3' tail, with the gap,
// T and lower case a seed may hold.
const std::string ONE =
    "# STOCKHOLM 1.0\n"
    "only  gGACu-ucgGTCCaaaGCAAGC\n"
    "#=GC SS_cons <<<<..AA.>>>>...aa....\n"
    "//\n";

TEST(FamilyScores, OneMemberGivesThePlainProfileInEveryScheme)
{
    const Family family = read(ONE);
    const SkeletalTree tree(family.m_folded.m_bases.c_str(), family.m_folded.m_structure.c_str());
    ASSERT_FALSE(tree.m_nodes.empty());
    for (const std::string& name : score::scheme_names())
        for (bool ambiguity : {false, true}) {
            const score::Scoring scoring = score::make_scoring(name, -5.5, -1.5, ambiguity);
            const score::Profile plain = score::plain_profile(tree, scoring);
            const score::Profile one = score::family_profile(family, scoring);
            const std::string what = name + (ambiguity ? " with ambiguity codes" : "");
            EXPECT_EQ(one.m_length, plain.m_length) << what;
            EXPECT_EQ(one.m_single, plain.m_single) << what;
            EXPECT_EQ(one.m_delete, plain.m_delete) << what;
            EXPECT_EQ(one.m_insert, plain.m_insert) << what;
            EXPECT_EQ(one.m_pair, plain.m_pair) << what;
        }
}

TEST(FamilyScores, GapsAndInsertsOfTheSeedAreCheaper)
{
    // Member d skips consensus position 2 and, with c, inserts after
    // position 8; position 1 is G in all, position 6 U in two and A in two.
    const Family family = read(
        "# STOCKHOLM 1.0\n"
        "a   GGAC-UUCG-GUCC\n"
        "b   GCAC-UUAG-GUGC\n"
        "c   GAAC-AUCGuUUUC\n"
        "d   G-AC-AUCCgGUCC\n"
        "#=GC SS_cons <<<<......>>>>\n"
        "#=GC RF      xxxx.xxxx.xxxx\n"
        "//\n");
    ASSERT_EQ(family.Consensus(), 12u);
    const score::Scoring scoring = score::make_scoring("ribosum85-60", std::nullopt, std::nullopt);
    const score::Profile profile = score::family_profile(family, scoring);
    const int open = scoring.m_gapOpen;
    const int extend = scoring.m_gapExtend;
    // Where d skips, and where c and d insert, cheaper than elsewhere, but
    // never by more than a gap-extend below the gap-open; elsewhere dearer.
    EXPECT_LT(profile.m_delete[1], open);
    EXPECT_EQ(profile.m_delete[2], open - extend);
    EXPECT_LE(profile.m_insert[0], open);
    EXPECT_EQ(profile.m_insert[8], open - extend);
    for (std::size_t p = 1; p <= 12; ++p) EXPECT_GE(profile.m_delete[p], 3 * open);
    // A conserved position scores as its base does.
    const int g = 2, a = 0, u = 3, c = 1;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(profile.m_single[1][x], scoring.m_single[x][g]);
    // A varied one: each of its bases well, less than a match of its own.
    EXPECT_GT(profile.m_single[5][u], scoring.m_single[u][a]);
    EXPECT_GT(profile.m_single[5][a], scoring.m_single[a][u]);
    EXPECT_LT(profile.m_single[5][u], scoring.m_single[u][u]);
    EXPECT_GT(profile.m_single[5][c], std::min(scoring.m_single[c][u], scoring.m_single[c][a]));
    // One that d skips is dearer to match than the same bases everywhere.
    EXPECT_LT(profile.m_single[2][g], scoring.m_single[g][g]);
    // The closing pair G-C in every member scores as G-C alone.
    EXPECT_EQ(profile.m_pair[1][scoring.PairRow(g, c)], scoring.m_pair[scoring.PairRow(g, c)][4 * g + c]);
}

}  // namespace
