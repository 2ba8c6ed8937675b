// The folded file in any format: told by its start, read once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "seq/foldedfile.h"

namespace {

StructuredSequence read_auto(const std::string& text, const wuss::Choice& choice = {})
{
    std::istringstream in(text);
    return read_folded_as(in, FoldedFormat::AUTO, choice, 100);
}

TEST(FoldedFile, RecognisesTheFormatByItsFirstLine)
{
    const std::pair<const char*, FoldedFormat> cases[] = {
        {"# STOCKHOLM 1.0\n", FoldedFormat::STOCKHOLM},
        {"\n \r\n# STOCKHOLM 1.0", FoldedFormat::STOCKHOLM},
        {" # STOCKHOLM 1.0\n", FoldedFormat::PLAIN},
        {"# STOCKHOLM 2.0\n", FoldedFormat::PLAIN},
        {">name\n", FoldedFormat::DOTBRACKET},
        {"\n\t >name\n", FoldedFormat::DOTBRACKET},
        {"((..))\nGGAACC\n", FoldedFormat::PLAIN},
        {"", FoldedFormat::PLAIN},
        {" \n ", FoldedFormat::PLAIN},
    };
    for (const auto& [start, format] : cases)
        EXPECT_EQ(recognised_format(start), format) << start;
}

TEST(FoldedFile, ReadsEachFormatWholeAfterLookingAtItsStart)
{
    const StructuredSequence plain = read_auto("\n\n((..))\nGGAACC\n");
    EXPECT_EQ(plain.m_name, "");
    EXPECT_EQ(plain.m_bases, "GGAACC");
    EXPECT_EQ(plain.m_structure, "((..))");

    // Line numbers count the lines read ahead.
    const std::string sto = "\n# STOCKHOLM 1.0\na GGAACC\n#=GC SS_cons <<..>>\n//\n";
    const StructuredSequence s = read_auto(sto);
    EXPECT_EQ(s.m_name, "a");
    EXPECT_EQ(s.m_structure, "((..))");
    try {
        read_auto(sto, {"b", {}});
        ADD_FAILURE() << "an unknown name is accepted";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.m_line, 5);
    }

    const StructuredSequence d = read_auto(">d\nGGAACC\n<<..>>\n");
    EXPECT_EQ(d.m_name, "d");
    EXPECT_EQ(d.m_structure, "((..))");

    // A plain file that begins with ">" reads as plain, and a dot-bracket
    // file that is neither tells why it is no dot-bracket file.
    const StructuredSequence angle = read_auto(">..<\nGGAA\n");
    EXPECT_EQ(angle.m_bases, "GGAA");
    EXPECT_EQ(angle.m_structure, "....");
    EXPECT_THROW(read_auto(">a\nGGAACC\n((..)\n"), FormatError);
}

TEST(FoldedFile, ChosenFormatsAreNotTold)
{
    std::istringstream plain("# STOCKHOLM 1.0\n");
    EXPECT_THROW(read_folded_as(plain, FoldedFormat::PLAIN, {}, 100), FoldedError);
    std::istringstream sto(">d\nGGAACC\n<<..>>\n");
    EXPECT_THROW(read_folded_as(sto, FoldedFormat::STOCKHOLM, {}, 100), FormatError);
    std::istringstream dbn(">d\nGGAACC\n<<..>>\n");
    EXPECT_EQ(read_folded_as(dbn, FoldedFormat::DOTBRACKET, {}, 100).m_bases, "GGAACC");
}

TEST(FoldedFile, NamesAFoldedSequenceWithoutANameAfterItsFile)
{
    const std::string path = ::testing::TempDir() + "/knot.v1.fold";
    {
        std::ofstream out(path);
        out << "((..))\nGGAACC\n";
    }
    EXPECT_EQ(read_folded_file_as(path.c_str(), FoldedFormat::AUTO, {}, 100).m_name, "knot.v1");
    std::remove(path.c_str());
    try {
        read_folded_file_as(path.c_str(), FoldedFormat::AUTO, {}, 100);
        ADD_FAILURE() << "a missing file is read";
    } catch (const FoldedError& e) {
        EXPECT_EQ(e.m_kind, FoldedError::UNREADABLE);
    }
}

}  // namespace
