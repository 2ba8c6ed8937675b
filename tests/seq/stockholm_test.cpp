// Stockholm alignments read as folded input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "seq/stockholm.h"
#include "seq/format_error.h"

namespace {

// Runs Stockholm text through stockholm::Read, which collects the rows of the blocks into one
// alignment, and stockholm::Choose, which takes one sequence out of it. Choose drops the gap
// columns from bases and structure alike and writes the pairs as brackets; with an empty choice it
// takes the first sequence. Either step may throw a FormatError, which error_of turns into "LINE:
// message" for comparison.
StructuredSequence read_folded(const std::string& text, const wuss::Choice& choice = {})
{
    std::istringstream in(text);
    return stockholm::Choose(stockholm::Read(in), choice);
}

// Reading and choosing both run inside the lambda, so a fault of either step is caught. A text
// that passes gives "accepted", which then shows up as the mismatch.
std::string error_of(const std::string& text, const wuss::Choice& choice = {})
{
    return format_error_of([&] { read_folded(text, choice); });
}

// An Rfam seed alignment in two blocks with a pseudoknot (see the comment
// in the file for its origin); the expected projections were worked out
// column by column from its SS_cons line.
TEST(Stockholm, ReadsAnRfamSeed)
{
    std::ifstream in(VARNOLT_TEST_DATA "/e2e/data/RF00165.sto");
    // Stops the test here, as the checks below mean nothing without the file.
    ASSERT_TRUE(in);
    const stockholm::Alignment alignment = stockholm::Read(in);
    EXPECT_EQ(alignment.m_names.size(), 14u);
    EXPECT_EQ(alignment.m_rows[0].m_text.size(), 67u);
    EXPECT_EQ(alignment.m_endLine, 63);

    const StructuredSequence first = stockholm::Choose(alignment, {});
    EXPECT_EQ(first.m_name, "X66717.1/2272-2334");
    EXPECT_EQ(first.m_bases, "CUACUCUUGUACAGAAUGGUAAGCACGUGUAAUAGGAGGUACAAGCCACCCUAUUGCAUAUUA");
    // The eight "[" close after the ten "(" have opened, so the two helices cross and need
    // different brackets. The 63 bases come from 67 columns, four of them gaps.
    EXPECT_EQ(first.m_structure, "....[[[[[[[[..............((((((((((..]]]]]]]]...))))))))))....");

    // One ">" of its second block faces a gap: that pair is not kept.
    const StructuredSequence other = stockholm::Choose(alignment, {"D13096.1/9359-9422", {}});
    EXPECT_EQ(other.m_name, "D13096.1/9359-9422");
    EXPECT_EQ(other.m_bases, "CUACUCUUGUACAGAAUGGUAAGCCAAGUGUCAAUAGGAGGUACAAGCAACCUAUUGCAUAUUA");
    // The base that lost its partner stays as the dot in "(((.(((((((", which leaves 3 + 7 opening
    // brackets for the ten closing ones.
    EXPECT_EQ(other.m_structure, "....[[[[[[[[...............(((.(((((((..]]]]]]]]..))))))))))....");

}

TEST(Stockholm, TakesTheSequencesOwnStructureFirst)
{
    // Sequence one has its own SS line, which wins over SS_cons; two falls back on SS_cons. For
    // one, the gap in column 5 goes from both rows: "GGAA-ACC" becomes "GGAAACC" and ".<..-.>."
    // becomes ".(...).". The second alignment, after "//", does not disturb the first.
    const std::string text =
        "# STOCKHOLM 1.0\n"
        "#=GF ID test\n"
        "#=GS one DE the first\n"
        "one        GGAA-ACC\n"
        "#=GR one SS .<..-.>.\n"
        "#=GR one PP 99999999\n"
        "two        GgaTaAcc\n"
        "#=GC SS_cons <<....>>\n"
        "//\n"
        "# STOCKHOLM 1.0\n"
        "next       ACGU\n"
        "//\n";
    const StructuredSequence one = read_folded(text);
    EXPECT_EQ(one.m_bases, "GGAAACC");
    EXPECT_EQ(one.m_structure, ".(...).");
    const StructuredSequence two = read_folded(text, {"two", {}});
    // The T is read as U, and the case of the letters is kept.
    EXPECT_EQ(two.m_bases, "GgaUaAcc");
    EXPECT_EQ(two.m_structure, "((....))");
}

TEST(Stockholm, ReadsBlocksCommentsAndCarriageReturns)
{
    // The pairs open in the first block and close in the second, so brackets can be matched only
    // once the blocks are joined. Row a becomes "GG.AA.CC" under "<<....>>"; without columns 3 and
    // 6 that is "GGAACC" and "((..))". The comment line does not end its block, and two empty
    // lines separate blocks just as one does.
    const std::string text =
        "\n"
        "# STOCKHOLM 1.0\r\n"
        "a  GG.A\r\n"
        "# a comment inside the block\n"
        "b  GGCA\n"
        "#=GC SS_cons  <<..\n"
        "#=GC RF xxxx\n"
        "\n"
        "\n"
        "a  A.CC\n"
        "b  AUCC\n"
        "#=GC SS_cons  ..>>\n"
        "//\n";
    const StructuredSequence a = read_folded(text);
    EXPECT_EQ(a.m_bases, "GGAACC");
    EXPECT_EQ(a.m_structure, "((..))");
    const StructuredSequence b = read_folded(text, {"b", {}});
    EXPECT_EQ(b.m_bases, "GGCAAUCC");
    EXPECT_EQ(b.m_structure, "((....))");
}

TEST(Stockholm, RefusesMalformedAlignments)
{
    const std::string head = "# STOCKHOLM 1.0\n";
    const std::string cases[][2] = {
        {"", "1: no \"# STOCKHOLM 1.0\" header"},
        {"\n\n>x\nGGAACC\n", "3: no \"# STOCKHOLM 1.0\" header"},
        {head + "a GGAACC\n#=GC SS_cons <<..>>\n", "3: the alignment does not end with \"//\""},
        {head + "#=GC SS_cons <<..>>\n//\n", "3: the alignment holds no sequence"},
        {head + "a GGAACC\nb GGAAC\n//\n", "3: length mismatch: 5 columns in a block of 6"},
        {head + "a GGAACC\n#=GC SS_cons <<..>>>\n//\n",
         "3: length mismatch: 7 columns in a block of 6"},
        {head + "a GGAACC\n#=GR a SS <<..>\n//\n", "3: length mismatch: 5 columns in a block of 6"},
        {head + "a GGA\nb GGA\n\na ACC\n//\n", "5: the block lacks sequence b"},
        {head + "a GGA\n\na ACC\nb ACC\n//\n", "4: sequence b is missing from an earlier block"},
        {head + "a GGA\n#=GC SS_cons <<.\n\na ACC\n//\n",
         "5: the #=GC SS_cons line does not cover every block"},
        {head + "a GGA\na ACC\n//\n", "3: sequence a appears twice in one block"},
        {head + "a\n//\n", "2: sequence a has no aligned text"},
        {head + "a GGA ACC\n//\n", "2: blank inside the aligned text of a"},
        {head + "a GGAACC\n//\n", "3: no structure for a: neither a \"#=GR a SS\" nor a \"#=GC "
                                  "SS_cons\" line"},
        {head + "a ------\n#=GC SS_cons ......\n//\n", "2: sequence a holds no base"},
        {head + "a GGAXCC\n#=GC SS_cons <<..>>\n//\n",
         "2: 'X' in column 4 is neither a base nor a gap"},
        {head + "a GGAACC\n#=GC SS_cons <<..>.\n//\n",
         "3: unbalanced brackets: '<' in column 1 is never closed"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c[0]), c[1]) << c[0];
    // The alignment itself is well formed; the name is what fails, and the line given is that of
    // the "//".
    EXPECT_EQ(error_of(head + "a GGAACC\n#=GC SS_cons <<..>>\n//\n", {"b", {}}),
              "4: no sequence named b in the alignment");
}

TEST(Stockholm, RecognisesItsHeader)
{
    EXPECT_TRUE(stockholm::IsHeader("# STOCKHOLM 1.0"));
    // A minor version other than 0 and further text after it are accepted.
    EXPECT_TRUE(stockholm::IsHeader("# STOCKHOLM 1.1 more"));
    // Blanks other than the one of the format are still its header.
    EXPECT_TRUE(stockholm::IsHeader("#STOCKHOLM 1.0"));
    EXPECT_TRUE(stockholm::IsHeader("#  STOCKHOLM 1.0"));
    EXPECT_TRUE(stockholm::IsHeader(" \t# STOCKHOLM\t 1.0\r"));
    // Blanks may be added or left out around the "#", but the one before the version is required.
    EXPECT_FALSE(stockholm::IsHeader("# STOCKHOLM1.0"));
    EXPECT_FALSE(stockholm::IsHeader("# STOCKHOLM 2.0"));
    EXPECT_FALSE(stockholm::IsHeader("# stockholm 1.0"));
    EXPECT_FALSE(stockholm::IsHeader("## STOCKHOLM 1.0"));
    EXPECT_FALSE(stockholm::IsHeader(""));
}

}  // namespace
