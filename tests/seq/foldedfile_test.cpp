// The folded file in any format: told by its start, read once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "seq/foldedfile.h"
#include "seq/stockholm.h"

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
        {" # STOCKHOLM 1.0\n", FoldedFormat::STOCKHOLM},
        {"#   STOCKHOLM   1.0\n", FoldedFormat::STOCKHOLM},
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

// What a second operand shows of a folded file where the first is FASTA: a
// Stockholm header, or a structure line among the first three lines (not a
// name line, whose ">" is no bracket); FASTA of any kind shows nothing.
TEST(FoldedFile, TheStartOfAFoldedFileLooksSo)
{
    const struct {
        const char* m_start;
        const char* m_look;
    } cases[] = {
        {"# STOCKHOLM 1.0\n#=GF ID x\n", "a Stockholm header"},
        {"((..))\nGGAACC\n", "a structure line"},
        {"\n  .((..)).[[..]]\n", "a structure line"},
        {">s1 a pseudoknot\nAGCGGAU\n:<<AA>>aa: (-9.80)\n", "a structure line"},
        {">s1\nGGAACC\n>s2\nGACU\n", ""},
        {">s1 (a > b)\nGGAACC\n", ""},
        {">s1\nGGA-AC.C\n", ""},
        {">s1\nA\nC\nG\n((..))\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folded_look(c.m_start), c.m_look) << c.m_start;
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

    // A plain file that begins with ">" reads as plain.
    const StructuredSequence angle = read_auto(">..<\nGGAA\n");
    EXPECT_EQ(angle.m_bases, "GGAA");
    EXPECT_EQ(angle.m_structure, "....");
}

// A file taken for dot-bracket FASTA that is neither that nor a file of the
// program's own is malformed as the latter, and tells why it is no
// dot-bracket file too; a format chosen keeps its own refusal.
TEST(FoldedFile, RefusesWhatIsNeitherDotBracketNorPlainAsPlain)
{
    struct Case {
        const char* m_text;
        std::string m_plain;       // strings collected, line: reason
        std::string m_dotBracket;  // line: reason
    };
    const Case cases[] = {
        {">s1\nGGAACC\n", ".../GGAACC 2: a structure of 3 positions for 6 bases",
         "2: missing structure line for s1"},
        {">s1 first\nGGAACC\n>s2\nGACU\n",
         "......../GGAACC 3: '>' in column 1 is no base, but the bases began in line 2 "
         "(after the first base only A, C, G, U and blanks may follow)",
         "3: missing structure line for s1"},
        {">a\nGGAACC\n((..)\n",
         "./aGGAACC 3: '(' in column 1 is no base, but the bases began in line 1 "
         "(after the first base only A, C, G, U and blanks may follow)",
         "3: length mismatch: a structure of 5 positions for a sequence of 6"},
    };
    for (const Case& c : cases) {
        try {
            read_auto(c.m_text);
            ADD_FAILURE() << "accepted: " << c.m_text;
        } catch (const NeitherFormatError& e) {
            EXPECT_EQ(e.m_kind, FoldedError::MALFORMED);
            EXPECT_EQ(e.m_collected.m_structure + "/" + e.m_collected.m_bases + " " +
                          std::to_string(e.m_line) + ": " + e.m_reason,
                      c.m_plain);
            EXPECT_EQ(std::to_string(e.m_dotBracketLine) + ": " + e.m_dotBracketReason,
                      c.m_dotBracket);
        }
        std::istringstream in(c.m_text);
        try {
            read_folded_as(in, FoldedFormat::DOTBRACKET, {}, 100);
            ADD_FAILURE() << "accepted as dot-bracket: " << c.m_text;
        } catch (const FormatError& e) {
            EXPECT_EQ(std::to_string(e.m_line) + ": " + e.m_message, c.m_dotBracket);
        }
    }
    // A Stockholm header is no guess: its reader's refusal stands alone.
    EXPECT_THROW(
        {
            try {
                read_auto("# STOCKHOLM 1.0\na GGAACC\n//\n");
            } catch (const FoldedError&) {
                ADD_FAILURE() << "read as the program's own";
            }
        },
        FormatError);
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

// A byte-order mark, as some editors write one, is no part of any format.
TEST(FoldedFile, SkipsAByteOrderMark)
{
    const std::string mark = "\xef\xbb\xbf";
    const std::pair<std::string, FoldedFormat> cases[] = {
        {mark + "((..))\nGGAACC\n", FoldedFormat::AUTO},
        {mark + "((..))\nGGAACC\n", FoldedFormat::PLAIN},
        {mark + "# STOCKHOLM 1.0\na GGAACC\n#=GC SS_cons <<..>>\n//\n", FoldedFormat::AUTO},
        {mark + "# STOCKHOLM 1.0\na GGAACC\n#=GC SS_cons <<..>>\n//\n", FoldedFormat::STOCKHOLM},
        {mark + ">a\nGGAACC\n<<..>>\n", FoldedFormat::AUTO},
        {mark + ">a\nGGAACC\n<<..>>\n", FoldedFormat::DOTBRACKET},
        {mark + ">..<<>\nGGAACC\n", FoldedFormat::AUTO},
    };
    for (const auto& [text, format] : cases) {
        std::istringstream in(text);
        const StructuredSequence folded = read_folded_as(in, format, {}, 100);
        EXPECT_EQ(folded.m_bases, "GGAACC") << text;
    }
    // Only a whole mark at the very start is skipped.
    try {
        read_auto("\xef\xbb((..))\nGGAACC\n");
        ADD_FAILURE() << "half a mark is skipped";
    } catch (const FoldedError& e) {
        EXPECT_EQ(e.m_reason, "a structure of 8 positions for 6 bases");
    }
    // Lines still count from the first.
    try {
        read_auto(mark + "# STOCKHOLM 1.0\na GGAACC\n//\n");
        ADD_FAILURE() << "no structure: accepted";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.m_line, 3);
    }
}

// --name and --pk choose among the sequences and classes of a structure
// file: a plain file has none to choose, and a class must be there.
TEST(FoldedFile, RefusesChoicesTheFileCannotMeet)
{
    const wuss::Choice named{"b", {}};
    const wuss::Choice classes{"", {true, "A"}};
    for (const char* plain : {"((..))\nGGAACC\n", ">..<<>\nGGAACC\n"}) {
        EXPECT_THROW(read_auto(plain, named), ChoiceError) << plain;
        EXPECT_THROW(read_auto(plain, classes), ChoiceError) << plain;
    }
    EXPECT_THROW(read_auto(">a\nGGAACC\n<<..>>\n", classes), ChoiceError);
    EXPECT_EQ(read_auto(">a\nGGAACC\nAA..aa\n", classes).m_structure, "[[..]]");
    // A malformed file is malformed whatever is chosen.
    EXPECT_THROW(read_auto("((..))\nGGAAC\n", named), FoldedError);
}

// The readers stop at the limits, reading no further: an endless line,
// and a folded sequence of more bases than the limit, in every format.
TEST(FoldedFile, StopsAtTheLimitsInEveryFormat)
{
    const std::string endless(MAX_LINE + 1, 'A');
    const std::string bases(101, 'G'), dots(101, '.');
    struct Case {
        std::string m_text;
        FoldedFormat m_format;
        const char* m_error;
    };
    const Case cases[] = {
        {">a\n" + endless, FoldedFormat::AUTO,
         "2: a line longer than 1048576 characters"},
        {"# STOCKHOLM 1.0\na " + endless, FoldedFormat::AUTO,
         "2: a line longer than 1048576 characters"},
        {endless, FoldedFormat::STOCKHOLM, "1: a line longer than 1048576 characters"},
        {endless, FoldedFormat::DOTBRACKET, "1: a line longer than 1048576 characters"},
        {">a\n" + bases + "\n" + dots + "\n", FoldedFormat::AUTO, "2: longer than 100 bases"},
        {"# STOCKHOLM 1.0\na " + bases.substr(0, 60) + "\n\na " + bases.substr(60) + "\n",
         FoldedFormat::AUTO, "4: longer than 100 bases"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.m_text);
        std::string error = "accepted";
        try {
            read_folded_as(in, c.m_format, {}, 100);
        } catch (const FormatError& e) {
            error = std::to_string(e.m_line) + ": " + e.m_message;
        }
        EXPECT_EQ(error, c.m_error) << c.m_text.substr(0, 40);
    }
    // Only the folded sequence counts: other rows and records may be longer
    // (and a gap is no base).
    std::istringstream sto("# STOCKHOLM 1.0\na " + std::string(101, '-') + "G\nb " + bases +
                           "G\n#=GC SS_cons " + std::string(102, '.') + "\n//\n");
    EXPECT_EQ(read_folded_as(sto, FoldedFormat::AUTO, {}, 100).m_bases, "G");
    std::istringstream dbn(">a\nGAC\n...\n>b\n" + bases + "\n" + dots + "\n");
    EXPECT_EQ(read_folded_as(dbn, FoldedFormat::AUTO, {}, 100).m_bases, "GAC");
}

// Only the row of the folded sequence is kept; the others are checked.
TEST(FoldedFile, KeepsOnlyTheChosenRow)
{
    const std::string text = "# STOCKHOLM 1.0\na GGAACC\nb GGAACC\n#=GR b SS <<..>>\nc GGAAC\n//\n";
    std::istringstream in(text);
    try {
        stockholm::Read(in, "b", 100);
        ADD_FAILURE() << "a short row of another sequence is accepted";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.m_line, 5);
    }
    std::istringstream two("# STOCKHOLM 1.0\na GGAACC\nb GGAUCC\n#=GR b SS <<..>>\n//\n");
    const stockholm::Alignment alignment = stockholm::Read(two, "b", 100);
    EXPECT_EQ(alignment.m_names.size(), 2u);
    EXPECT_EQ(alignment.m_kept, (std::vector<bool>{false, true}));
    EXPECT_EQ(alignment.m_rows[0].m_text, "");
    EXPECT_EQ(stockholm::Choose(alignment, {"b", {}}).m_bases, "GGAUCC");
    EXPECT_THROW(stockholm::Choose(alignment, {"a", {}}), std::logic_error);
    // A structure line before its sequence still counts when the first
    // sequence is kept, which is known only once it comes.
    for (const char* name : {"", "b"}) {
        std::istringstream early("# STOCKHOLM 1.0\n#=GR b SS <<..>>\n#=GR a SS ......\n"
                                 "b GGAUCC\na GGAUCC\n#=GC SS_cons ......\n//\n");
        const stockholm::Alignment read = stockholm::Read(early, name, 100);
        EXPECT_EQ(stockholm::Choose(read, {name, {}}).m_structure, "((..))") << name;
        EXPECT_EQ(read.m_ss.count("a"), 0u) << name;
    }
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
