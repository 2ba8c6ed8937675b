// The folded-sequence reader: the two phases, the refusals with what was
// collected, the length limit and read errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "seq/folded.h"

namespace {

// Runs the reader over in-memory text, a failing stream and real paths, checking both what it
// returns and what a refusal carries. A refusal is a thrown FoldedError: m_kind gives the sort of
// failure, m_collected the strings gathered before it, m_line and m_reason the place and cause.
// Most cases sit in tables and go through read_text, where this limit is far above their lengths,
// so length matters just where a test passes 4. The bracket check at the end works on a bare
// structure string, without the reader.
constexpr std::size_t LIMIT = 1000;

// A FoldedError passes straight through to the calling test. The limit applies to the structure
// and to the bases separately: 4 of both are accepted at a limit of 4.
FoldedSequence read_text(const std::string& text, std::size_t limit = LIMIT)
{
    std::istringstream in(text);
    return read_folded(in, limit);
}

TEST(FoldedReader, StructureThenBasesWithBlanksAnywhere)
{
    struct Case {
        const char* m_name;
        // A std::string rather than a C string, because the NUL case needs its explicit length of
        // 7; built from the literal alone it would end after "(".
        std::string m_text;
        const char* m_structure;
        const char* m_bases;
    };
    // The first base letter ends the structure, so no newline is needed between the two:
    // "((..))gcaagc" splits before the "g". Before that letter, a mark that is neither blank nor a
    // kept bracket becomes ".", so "<x>-" gives four unpaired positions. Bases keep their case.
    const Case cases[] = {
        {"two lines", "((..))\ngcaagc\n", "((..))", "gcaagc"},
        {"one line, no newline", "((..))gcaagc", "((..))", "gcaagc"},
        {"blanks inside both", " ( (\t..)\r)\n g c\na a g c \n", "((..))", "gcaagc"},
        {"other marks are unpaired", "<x>-\nAcGu\n", "....", "AcGu"},
        {"a NUL byte is unpaired", std::string("(\0)\nggc", 7), "(.)", "ggc"},
        {"crossing brackets", "([)]\ngcgc\n", "([)]", "gcgc"},
    };
    for (const Case& c : cases) {
        const FoldedSequence folded = read_text(c.m_text);
        EXPECT_EQ(folded.m_structure, c.m_structure) << c.m_name;
        EXPECT_EQ(folded.m_bases, c.m_bases) << c.m_name;
    }
}

TEST(FoldedReader, MalformedFilesKeepWhatWasCollected)
{
    struct Case {
        const char* m_name;
        const char* m_text;
        const char* m_structure;  // as collected up to the failure
        const char* m_bases;
    };
    // Collection ends at the offending character: in "gc.c" the "." stops it after "gc", and
    // neither the last "c" nor the brackets on the next line are gathered.
    const Case cases[] = {
        {"empty", "", "", ""},
        {"blanks only", " \n\t\r\n", "", ""},
        {"structure only", "((..))\n", "((..))", ""},
        {"lengths differ", "((..))\ngcaag\n", "((..))", "gcaag"},
        {"bracket after bases", "((..))\ngca)agc\n", "((..))", "gca"},
        {"mark after bases stops the reading", "(.)\ngc.c\n((((", "(.)", "gc"},
    };
    for (const Case& c : cases) {
        try {
            read_text(c.m_text);
            // Without this, a text that is wrongly accepted would throw nothing and the case would
            // pass unnoticed.
            ADD_FAILURE() << c.m_name << ": accepted";
        } catch (const FoldedError& error) {
            EXPECT_EQ(error.m_kind, FoldedError::MALFORMED) << c.m_name;
            EXPECT_STREQ(error.what(), "invalid folded sequence") << c.m_name;
            EXPECT_EQ(error.m_collected.m_structure, c.m_structure) << c.m_name;
            EXPECT_EQ(error.m_collected.m_bases, c.m_bases) << c.m_name;
        }
    }
}

// Every refusal names the line at fault and why; the end of the input is
// at the last line.
TEST(FoldedReader, MalformedFilesNameTheLineAndTheReason)
{
    struct Case {
        const char* m_name;
        const char* m_text;
        std::int64_t m_line;
        const char* m_reason;
    };
    const Case cases[] = {
        {"empty", "", 1, "no structure and no bases"},
        {"blanks only", " \n\t\r\n", 2, "no structure and no bases"},
        {"structure only", "((..))\n", 1, "a structure of 6 positions and no bases after it"},
        {"lengths differ", "((..))\ngcaag", 2, "a structure of 6 positions for 5 bases"},
        {"bracket after bases", "((..))\ngca\n  )agc\n", 3,
         "')' in column 3 is no base, but the bases began in line 2 (after the first base only "
         "A, C, G, U and blanks may follow)"},
        {"T in the bases", "(.)\ngcT\n", 2,
         "'T' in column 3 is no base, but the bases began in line 2 (after the first base only "
         "A, C, G, U and blanks may follow)"},
    };
    for (const Case& c : cases) {
        try {
            read_text(c.m_text);
            ADD_FAILURE() << c.m_name << ": accepted";
        } catch (const FoldedError& error) {
            EXPECT_EQ(error.m_line, c.m_line) << c.m_name;
            EXPECT_EQ(error.m_reason, c.m_reason) << c.m_name;
        }
    }
    try {
        read_text("....\n\n.....", 4);
        ADD_FAILURE() << "too long: accepted";
    } catch (const FoldedError& error) {
        EXPECT_EQ(error.m_line, 3);
        EXPECT_EQ(error.m_reason, "longer than 4 bases");
    }
}

TEST(FoldedReader, AStringBeyondTheLimitIsRefusedAtOnce)
{
    const std::string four(4, '.');
    EXPECT_EQ(read_text(four + "\nacgu\n", 4).m_bases, "acgu");
    struct Case {
        const char* m_name;
        std::string m_text;
        // The character that breaks the limit is collected too, hence 5 at a limit of 4.
        std::size_t m_structure, m_bases;  // lengths collected when refused
    };
    const Case cases[] = {
        {"structure one over", four + ".\nacgua\n", 5, 0},
        {"bases one over", four + "\nacgua\n", 4, 5},
        // Reading stops at the limit: the rest is never looked at.
        {"structure far over", std::string(100000, '.'), 5, 0},
        {"NUL bytes", std::string(100, '\0'), 5, 0},
    };
    for (const Case& c : cases) {
        try {
            read_text(c.m_text, 4);
            ADD_FAILURE() << c.m_name << ": accepted";
        } catch (const FoldedError& error) {
            EXPECT_EQ(error.m_kind, FoldedError::TOO_LONG) << c.m_name;
            EXPECT_STREQ(error.what(), "invalid folded sequence: longer than 4 bases") << c.m_name;
            EXPECT_EQ(error.m_collected.m_structure.size(), c.m_structure) << c.m_name;
            EXPECT_EQ(error.m_collected.m_bases.size(), c.m_bases) << c.m_name;
        }
    }
}

// A buffer that gives some characters and then fails to read.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : m_text(std::move(text))
    {
        // Points into the member, since the parameter has already been moved from. The text must
        // stay unchanged while the buffer is read.
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    // Called once the given characters are used up. Returning end-of-file here would look like a
    // normal end; a throw makes the stream's own input functions set badbit instead.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string m_text;
};

TEST(FoldedReader, AReadErrorIsNoEndOfInput)
{
    // Well-formed as far as it goes, which must not make it a folded sequence.
    FailingBuffer buffer("((..))\ngcaagc\n");
    std::istream in(&buffer);
    try {
        read_folded(in, LIMIT);
        ADD_FAILURE() << "accepted";
    } catch (const FoldedError& error) {
        EXPECT_EQ(error.m_kind, FoldedError::UNREADABLE);
        EXPECT_STREQ(error.what(), "fail to open file");
    }
}

TEST(FoldedReader, FilesThatCannotBeReadAreUnreadable)
{
    const std::filesystem::path dir = testing::TempDir();
    const std::filesystem::path file = dir / "folded_reader_hairpin.fold";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(file) << "((..))\ngcaagc\n";
    const FoldedSequence folded = read_folded_file(file.c_str(), LIMIT);
    EXPECT_EQ(folded.m_structure, "((..))");
    EXPECT_EQ(folded.m_bases, "gcaagc");
    std::filesystem::remove(file);

    // The second path is the directory itself: it exists, yet must be refused with the same kind
    // as a missing file.
    for (const std::filesystem::path& path : {dir / "folded_reader_missing.fold", dir}) {
        try {
            read_folded_file(path.c_str(), LIMIT);
            ADD_FAILURE() << path << ": accepted";
        } catch (const FoldedError& error) {
            EXPECT_EQ(error.m_kind, FoldedError::UNREADABLE) << path;
        }
    }
}

}  // namespace

// Each kind of bracket balances on its own, so "([)]" is sound; the first
// closing bracket without a pair comes first, then the first opening one
// left open, counted from 1 over the structure.
TEST(UnbalancedBrackets, NamesTheFirstFaultOfEitherKind)
{
    // A closing bracket without a pair is reported ahead of an opening one even when it stands
    // later: "(..]" names the "]" at position 4, not the "(" at 1. In "(((..))" the two closings
    // pair with positions 3 and 2, leaving 1 open. An empty reason means balanced.
    const struct {
        const char* m_structure;
        const char* m_reason;
    } cases[] = {
        {"((..))", ""},
        {"([..)]", ""},
        {"(((..))", "unbalanced brackets: '(' at position 1 of the structure is never closed"},
        {"((..)).[", "unbalanced brackets: '[' at position 8 of the structure is never closed"},
        {"[(..)", "unbalanced brackets: '[' at position 1 of the structure is never closed"},
        {"(..))(", "unbalanced brackets: ')' at position 5 of the structure closes no pair"},
        {"(..]", "unbalanced brackets: ']' at position 4 of the structure closes no pair"},
    };
    for (const auto& c : cases) EXPECT_EQ(unbalanced_brackets(c.m_structure), c.m_reason) << c.m_structure;
}
