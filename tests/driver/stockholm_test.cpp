// Stockholm output of a run: merged insert columns, structure lines, names,
// blocks, and reading the output back.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/stockholm.h"
#include "seq/stockholm.h"

namespace {

// A folded sequence with a pseudoknot pair, and three alignments as the
// aligned tree renders them (unfolded, folded, structure line): a plain
// match; one base inserted after the third folded base; two bases inserted
// there too, a deleted folded base and two bases inserted at the end.
StockholmWriter example()
{
    StockholmWriter writer("fold", "gcaaagc", "(([.)])");
    writer.AddComment("hello");
    writer.AddAlignment("s", "gcaaagc", "gcaaagc", "(([.)])", "score: 10");
    writer.AddAlignment("s", "gcauaagc", "gca-aagc", "(([..)])", "score: 8");
    writer.AddAlignment("t", "gcaccaa-cuu", "gca--aagc--", "((....).)..", "score: -3");
    return writer;
}

// The lines before the first block of the example.
const std::string HEADER =
    "# STOCKHOLM 1.0\n"
    "#=GF CC   hello\n"
    "#=GS s DE score: 10\n"
    "#=GS s.2 DE score: 8\n"
    "#=GS t DE score: -3\n"
    "\n";

std::string written(const StockholmWriter& writer, int width)
{
    std::ostringstream out;
    writer.Write(out, width);
    return out.str();
}

TEST(StockholmWriter, MergesInsertColumnsOverAllAlignments)
{
    EXPECT_EQ(written(example(), 0),
              HEADER +
              "fold         GCA..AAGC..\n"
              "s            GCA..AAGC..\n"
              "#=GR s SS    <<A...>a>..\n"
              "s.2          GCAu.AAGC..\n"
              "#=GR s.2 SS  <<A...>a>..\n"
              "t            GCAccAA-Cuu\n"
              "#=GR t SS    <<....>.>..\n"
              "#=GC SS_cons <<A...>a>..\n"
              "#=GC RF      xxx..xxxx..\n"
              "//\n");
}

TEST(StockholmWriter, WritesBlocksOfTheWidth)
{
    EXPECT_EQ(written(example(), 4),
              HEADER +
              "fold         GCA.\n"
              "s            GCA.\n"
              "#=GR s SS    <<A.\n"
              "s.2          GCAu\n"
              "#=GR s.2 SS  <<A.\n"
              "t            GCAc\n"
              "#=GR t SS    <<..\n"
              "#=GC SS_cons <<A.\n"
              "#=GC RF      xxx.\n"
              "\n"
              "fold         .AAG\n"
              "s            .AAG\n"
              "#=GR s SS    ..>a\n"
              "s.2          .AAG\n"
              "#=GR s.2 SS  ..>a\n"
              "t            cAA-\n"
              "#=GR t SS    ..>.\n"
              "#=GC SS_cons ..>a\n"
              "#=GC RF      .xxx\n"
              "\n"
              "fold         C..\n"
              "s            C..\n"
              "#=GR s SS    >..\n"
              "s.2          C..\n"
              "#=GR s.2 SS  >..\n"
              "t            Cuu\n"
              "#=GR t SS    >..\n"
              "#=GC SS_cons >..\n"
              "#=GC RF      x..\n"
              "//\n");
}

TEST(StockholmWriter, WithoutAlignmentsWritesTheFoldedSequence)
{
    StockholmWriter writer("only one", "GGAACC", "((..))");
    EXPECT_EQ(writer.Alignments(), 0u);
    EXPECT_EQ(written(writer, 0),
              "# STOCKHOLM 1.0\n"
              "\n"
              "only_one     GGAACC\n"
              "#=GC SS_cons <<..>>\n"
              "#=GC RF      xxxxxx\n"
              "//\n");
}

// What it writes reads back: the folded sequence by default with its
// structure, each alignment with the structure carried over to it.
TEST(StockholmWriter, ReadsBackAsFoldedInput)
{
    std::istringstream in(written(example(), 4));
    const stockholm::Alignment alignment = stockholm::Read(in);
    const StructuredSequence folded = stockholm::Choose(alignment, {});
    EXPECT_EQ(folded.m_name, "fold");
    EXPECT_EQ(folded.m_bases, "GCAAAGC");
    EXPECT_EQ(folded.m_structure, "(([.)])");
    const StructuredSequence t = stockholm::Choose(alignment, {"t", {}});
    EXPECT_EQ(t.m_bases, "GCAccAACuu");
    EXPECT_EQ(t.m_structure, "((....)).."); // the structure line without the deleted column
    const StructuredSequence s2 = stockholm::Choose(alignment, {"s.2", {}});
    EXPECT_EQ(s2.m_bases, "GCAuAAGC");
    EXPECT_EQ(s2.m_structure, "(([..)])");
}

TEST(StockholmWriter, PosteriorCodesFollowTheirRowsColumns)
{
    // A row with codes gets its PP line under its SS line, padded where
    // other rows insert; a row without codes gets none.
    StockholmWriter writer("fold", "gcaaagc", "(([.)])");
    writer.AddAlignment("s", "gcauaagc", "gca-aagc", "(([..)])", "", "*9876543");
    writer.AddAlignment("t", "gcaccaa-cuu", "gca--aagc--", "((....).)..", "");
    writer.AddAlignment("u", "gcaaagc", "gcaaagc", "(([.)])", "", "0123456");
    EXPECT_EQ(written(writer, 0),
              "# STOCKHOLM 1.0\n"
              "\n"
              "fold         GCA..AAGC..\n"
              "s            GCAu.AAGC..\n"
              "#=GR s SS    <<A...>a>..\n"
              "#=GR s PP    *987.6543..\n"
              "t            GCAccAA-Cuu\n"
              "#=GR t SS    <<....>.>..\n"
              "u            GCA..AAGC..\n"
              "#=GR u SS    <<A...>a>..\n"
              "#=GR u PP    012..3456..\n"
              "#=GC SS_cons <<A...>a>..\n"
              "#=GC RF      xxx..xxxx..\n"
              "//\n");
    EXPECT_THROW(writer.AddAlignment("v", "gcaaagc", "gcaaagc", "(([.)])", "", "012"), std::invalid_argument);
}

TEST(StockholmWriter, RefusesLinesThatDoNotFitTheFoldedSequence)
{
    StockholmWriter writer("f", "GGAACC", "((..))");
    EXPECT_THROW(writer.AddAlignment("a", "ggaac", "ggaacc", "((..))", ""), std::invalid_argument);
    EXPECT_THROW(writer.AddAlignment("a", "ggaacc", "ggaagc", "((..))", ""), std::invalid_argument);
    EXPECT_THROW(writer.AddAlignment("a", "ggaac", "ggaac", "((..)", ""), std::invalid_argument);
    EXPECT_THROW(writer.AddAlignment("a", "ggaacca", "ggaacca", "((..)).", ""),
                 std::invalid_argument);
    EXPECT_EQ(writer.Alignments(), 0u);
    EXPECT_THROW(StockholmWriter("f", "GGAACC", "((..)"), std::invalid_argument);
}

TEST(UniqueNames, LaterSharersGetTheFirstFreeSuffix)
{
    const std::vector<std::vector<std::string>> cases[] = {
        {{"a", "b", "c"}, {"a", "b", "c"}},
        {{"a", "a", "a"}, {"a", "a.2", "a.3"}},
        {{"x", "x", "x.2"}, {"x", "x.3", "x.2"}},
        {{"x.2", "x", "x"}, {"x.2", "x", "x.3"}},
        {{"my rna", "my_rna"}, {"my_rna", "my_rna.2"}},
        {{"#=GC", "//", "", "a#"}, {"_#=GC", "_//", "_", "a#"}},
        // Control characters and NUL, which no reader takes in a name.
        {{std::string("a\0b", 3), "a\x01\x1f\x7f", "tab\tcr\r", "a_b"},
         {"a_b", "a___", "tab_cr_", "a_b.2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(unique_names(c[0]), c[1]);
}

// A run that may be stopped writes its alignment once: whole at the end, or
// what was added so far with a last note, whichever comes first.
TEST(StockholmWriter, WrittenOnceWholeOrIncomplete)
{
    {
        StockholmWriter writer = example();
        std::ostringstream first, second;
        EXPECT_TRUE(writer.WriteIncomplete(first, 0, "incomplete: stopped\n"));
        EXPECT_FALSE(writer.Finish(second, 0));
        const std::string whole = written(example(), 0);
        const std::string note = "#=GF CC   incomplete: stopped \n";
        EXPECT_EQ(first.str(), whole.substr(0, whole.find("#=GS")) + note +
                                   whole.substr(whole.find("#=GS")));
        EXPECT_EQ(second.str(), "");
    }
    {
        StockholmWriter writer = example();
        std::ostringstream first, second;
        EXPECT_TRUE(writer.Finish(first, 0));
        EXPECT_FALSE(writer.WriteIncomplete(second, 0, "incomplete"));
        EXPECT_EQ(first.str(), written(example(), 0));
        EXPECT_EQ(second.str(), "");
    }
}

}  // namespace
