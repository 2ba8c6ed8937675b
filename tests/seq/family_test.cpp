// Families read from Stockholm seed alignments.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "seq/family.h"
#include "seq/format_error.h"

namespace {

Family read(const std::string& text, const wuss::Choice& choice = {})
{
    std::istringstream in(text);
    return read_family(in, "file", choice);
}

std::string error_of(const std::string& text)
{
    return format_error_of([&] { read(text); });
}

// The five members of a hairpin family: three near-copies and two others,
// one of which skips a column and carries an insert.
const std::string FIVE =
    "# STOCKHOLM 1.0\n"
    "#=GF ID hairpin\n"
    "c1   GGAC-UUCGGUCC\n"
    "c2   GGAC-UUCGGUCC\n"
    "c3   GGAC-UGCGGUCC\n"
    "o    G-ACgAAAAGUUC\n"
    "p    GGAC-CUCGGUUC\n"
    "#=GC SS_cons <<<<.....>>>>\n"
    "//\n";

TEST(Family, NearCopiesShareTheWeightOfOne)
{
    const Family family = read(FIVE);
    ASSERT_EQ(family.Members(), 5u);
    EXPECT_DOUBLE_EQ(family.m_weights[3], 1.0);
    // Each copy is worth about a third of the lone member; together about one.
    const double copies = family.m_weights[0] + family.m_weights[1] + family.m_weights[2];
    EXPECT_GT(copies, 0.8);
    EXPECT_LT(copies, 1.2);
    EXPECT_DOUBLE_EQ(family.m_weights[0], family.m_weights[1]);
    EXPECT_GT(family.m_weights[2], family.m_weights[0]);  // it differs at one column
}

TEST(Family, ConsensusColumnsWithoutReferenceAreTheMostlyFilledOnes)
{
    const Family family = read(FIVE);
    EXPECT_EQ(family.m_folded.m_name, "hairpin");
    // Column 5 is filled in the lone member only: less than half the weight.
    EXPECT_EQ(family.m_columns, (std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(family.m_folded.m_structure, "((((....))))");
    // The copies count about as one: at column 12, U of the two others
    // outweighs their C; at columns 6 and 7 no base holds half the weight.
    EXPECT_EQ(family.m_folded.m_bases, "ggacaucgguuc");
    EXPECT_EQ(family.m_shown, "GGACauCGGUUC");
    const double total = family.TotalWeight();
    EXPECT_DOUBLE_EQ(family.m_gaps[1], family.m_weights[3]);
    EXPECT_DOUBLE_EQ(family.m_inserts[4], family.m_weights[3]);
    EXPECT_DOUBLE_EQ(family.m_inserts[0] + family.m_inserts[3] + family.m_inserts[5], 0.0);
    double bases = 0;
    for (double b : family.m_bases[5]) bases += b;
    EXPECT_DOUBLE_EQ(bases, total);
    // The pair of positions 0 and 11: G-C in every member.
    EXPECT_DOUBLE_EQ(family.m_pairs[0][4 * 2 + 1], total);
    // The pair of positions 1 and 10: G-C in the copies, G-U in p, and the
    // member without position 1 left out.
    const double copies = family.m_weights[0] + family.m_weights[1] + family.m_weights[2];
    EXPECT_DOUBLE_EQ(family.m_pairs[1][4 * 2 + 1], copies);
    EXPECT_DOUBLE_EQ(family.m_pairs[1][4 * 2 + 3], family.m_weights[4]);
    EXPECT_DOUBLE_EQ(family.m_pairs[11][4 * 2 + 1], 0.0);
}

TEST(Family, ReferenceLineChoosesTheConsensusColumns)
{
    const Family family = read(
        "# STOCKHOLM 1.0\n"
        "a   GGAC-UUCGGUCC\n"
        "b   GGACAUUCG-UCC\n"
        "#=GC SS_cons <<<<.....>>>>\n"
        "#=GC RF      xxxx.xxx.xxxx\n"
        "//\n");
    EXPECT_EQ(family.m_folded.m_name, "file");
    EXPECT_EQ(family.m_columns, (std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 7, 9, 10, 11, 12}));
    EXPECT_EQ(family.m_folded.m_structure, "((((...))))");
    EXPECT_EQ(family.m_rf, "xxxx.xxx.xxxx");
    EXPECT_GT(family.m_gaps[7], 0.0);            // column 10, where b has none
    EXPECT_GT(family.m_inserts[4], 0.0);         // b's A before column 6
    EXPECT_GT(family.m_inserts[7], 0.0);         // a's G before column 10
}

TEST(Family, OneMemberIsThatSequence)
{
    // Its RF marks two of its bases as inserts, and a column it skips.
    const Family family = read(
        "# STOCKHOLM 1.0\n"
        "only  gGAc-uucgGTCC\n"
        "#=GC SS_cons <<<<.....>>>>\n"
        "#=GC RF      xx.xxxxxx.xxx\n"
        "//\n");
    EXPECT_EQ(family.m_folded.m_bases, "gGAcuucgGUCC");
    EXPECT_EQ(family.m_folded.m_structure, "((((....))))");
    EXPECT_EQ(family.m_shown, "ggacuucggucc");
    EXPECT_EQ(family.m_weights, std::vector<double>{1.0});
    for (double g : family.m_gaps) EXPECT_EQ(g, 0.0);
    for (double i : family.m_inserts) EXPECT_EQ(i, 0.0);
}

TEST(Family, KeepsPseudoknotLettersAndTheChosenClasses)
{
    const std::string text =
        "# STOCKHOLM 1.0\n"
        "a   GGAAACCUUUGG\n"
        "b   GGAAACCUUUGG\n"
        "#=GC SS_cons <<AAA>>.aaa.\n"
        "//\n";
    const Family all = read(text);
    EXPECT_EQ(all.m_folded.m_structure, "(([[[)).]]].");
    EXPECT_EQ(all.m_folded.m_classes, "..AAA...AAA.");
    EXPECT_DOUBLE_EQ(all.m_pairs[4][4 * 0 + 3], all.TotalWeight());  // A-U of a pseudoknot
    const Family none = read(text, {"", {true, ""}});
    EXPECT_EQ(none.m_folded.m_structure, "((...)).....");
    EXPECT_DOUBLE_EQ(none.m_pairs[4][4 * 0 + 3], 0.0);
}

TEST(Family, RefusesBadSeedsSayingWhere)
{
    const std::string header = "# STOCKHOLM 1.0\n";
    const struct {
        const char* m_what;
        std::string m_text;
        std::string m_error;
    } cases[] = {
        {"no SS_cons", header + "a ACGU\nb ACGU\n//\n",
         "4: the seed has no \"#=GC SS_cons\" line"},
        {"rows of different lengths", header + "a ACGU\nb ACG\n#=GC SS_cons <..>\n//\n",
         "3: length mismatch: 3 columns in a block of 4"},
        {"a name given twice", header + "a ACGU\na ACGU\n#=GC SS_cons <..>\n//\n",
         "3: sequence a appears twice in one block"},
        {"a structure that does not balance", header + "a ACGU\nb ACGU\n#=GC SS_cons <...\n//\n",
         "4: unbalanced brackets: '<' in column 1 is never closed"},
        {"no consensus column", header + "a A---\nb -C--\n#=GC SS_cons ....\n//\n",
         "5: no consensus column: every column is a gap in at least half of the weighted members"},
        {"an RF of gaps only", header + "a ACGU\nb ACGU\n#=GC SS_cons ....\n#=GC RF ....\n//\n",
         "5: no consensus column: the \"#=GC RF\" line marks every column a gap"},
        {"an RF of another length", header + "a ACGU\nb ACGU\n#=GC SS_cons ....\n#=GC RF xx\n//\n",
         "5: the \"#=GC RF\" line has 2 columns, the alignment 4"},
        {"a character of no base", header + "a ACGU\nb AC*U\n#=GC SS_cons ....\n//\n",
         "3: '*' in column 3 of b is neither a base nor a gap"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.m_text), c.m_error) << c.m_what;
}

TEST(Family, AmbiguityCodesShareTheirWeight)
{
    const Family family = read(
        "# STOCKHOLM 1.0\n"
        "a   GRAC\n"
        "b   GGAC\n"
        "#=GC SS_cons ....\n"
        "//\n");
    const std::array<double, 4>& second = family.m_bases[1];
    EXPECT_DOUBLE_EQ(second[0], family.m_weights[0] / 2);
    EXPECT_DOUBLE_EQ(second[2], family.m_weights[0] / 2 + family.m_weights[1]);
}

}  // namespace

namespace {

TEST(Family, ClosenessIsTheShareOfTheSequencesEightMersAMemberHolds)
{
    const Family family = read(
        "# STOCKHOLM 1.0\n"
        "same    GGAC-UUCGGUCC\n"
        "half    GGACUUCGAAAAA\n"
        "other   AAAA-AAAAAAAA\n"
        "#=GC SS_cons <<<<.....>>>>\n"
        "//\n");
    // GGACUUCGGUCC: GGACUUCG GACUUCGG ACUUCGGU CUUCGGUC UUCGGUCC, five distinct.
    const std::vector<double> close = closeness(family, "ggacuucgGTCC");
    ASSERT_EQ(close.size(), 3u);
    EXPECT_DOUBLE_EQ(close[0], 1.0);
    // GGACUUCGAAAAA holds GGACUUCG only: its gap-free bases, not the row.
    EXPECT_DOUBLE_EQ(close[1], 1.0 / 5);
    EXPECT_DOUBLE_EQ(close[2], 0.0);
    // A word the sequence holds twice counts once, in it and in a member.
    EXPECT_DOUBLE_EQ(closeness(family, "GGACUUCGGACUUCG")[1], 1.0 / 7);
    // An ambiguity code breaks the 8-mers around it; too short a sequence has none.
    EXPECT_DOUBLE_EQ(closeness(family, "GGACUUCGNGUCC")[0], 1.0);
    EXPECT_EQ(closeness(family, "GGACUUC"), std::vector<double>(3, 0.0));
}

}  // namespace
