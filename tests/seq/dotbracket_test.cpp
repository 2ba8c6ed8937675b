// Dot-bracket FASTA read as folded input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "seq/dotbracket.h"
#include "seq/format_error.h"

namespace {

// Parses and selects in one step, so an error raised by either Read or Choose surfaces from the
// same call. With the default choice the tests expect the first record, as in the row below where
// a precedes b.
StructuredSequence read_folded(const std::string& text, const wuss::Choice& choice = {})
{
    std::istringstream in(text);
    return dotbracket::Choose(dotbracket::Read(in), choice);
}

// The lambda delays the read until format_error_of runs it. The text compared begins with a line
// number counted from 1.
std::string error_of(const std::string& text, const wuss::Choice& choice = {})
{
    return format_error_of([&] { read_folded(text, choice); });
}

TEST(DotBracket, ReadsTheFixture)
{
    std::ifstream in(VARNOLT_TEST_DATA "/e2e/data/hairpin-pk.dbn");
    ASSERT_TRUE(in);
    const dotbracket::File file = dotbracket::Read(in);
    ASSERT_EQ(file.m_records.size(), 2u);
    const StructuredSequence knot = dotbracket::Choose(file, {});
    EXPECT_EQ(knot.m_name, "hairpin-pk");
    EXPECT_EQ(knot.m_bases, "AGCGGAUAACCUGAGAAUCCGCAACAAUCAGGA");
    // The square brackets open inside the round pairs and close after them, so this fails if
    // crossing pairs are dropped or merged into one bracket type.
    EXPECT_EQ(knot.m_structure, ".((((((..[[[[[..)))))).....]]]]].");
    const StructuredSequence hairpin = dotbracket::Choose(file, {"hairpin", {}});
    EXPECT_EQ(hairpin.m_bases, "AGCGGAUAACCUGAGAAUCCGC");
    EXPECT_EQ(hairpin.m_structure, ".((((((......))))))...");
}

TEST(DotBracket, EnergiesBlankLinesAndLinesAfterTheStructure)
{
    // Each row holds the input, the bases and the structure. Energies may be padded, signed or
    // lack a leading digit, and lines after the structure are passed over. The last row shows that
    // <<__>> becomes ((..)) while lower-case bases stay as they are.
    const char* const cases[][3] = {
        {">a\nGGAACC\n((..))\n", "GGAACC", "((..))"},
        {">a\r\nGGAACC\r\n((..)) (-1.20)\r\n", "GGAACC", "((..))"},
        {">a\n\nGGAACC\n\n((..))   ( -1.2)  \n", "GGAACC", "((..))"},
        {">a\nGGAACC\n((..)) (+12)\n", "GGAACC", "((..))"},
        {">a\nGGAACC\n((..)) (.5)\n", "GGAACC", "((..))"},
        {">a\nGGAACC\n((..)) (-3.40)\n((..)) [-3.60]\n frequency of mfe structure 0.5\n",
         "GGAACC", "((..))"},
        {">a\nggaacc\n<<__>>\n>b\nGAC\n...\n", "ggaacc", "((..))"},
    };
    for (const auto& c : cases) {
        const StructuredSequence s = read_folded(c[0]);
        EXPECT_EQ(s.m_bases, c[1]) << c[0];
        EXPECT_EQ(s.m_structure, c[2]) << c[0];
    }
    // A bare marker still starts a valid record, whose name is empty.
    EXPECT_EQ(read_folded(">\nGAC\n(.)\n").m_name, "");
    EXPECT_EQ(read_folded(">a\nGGAACC\n<<..>>\n>b\nGAC\n...\n", {"b", {}}).m_bases, "GAC");
}

TEST(DotBracket, RefusesMalformedFiles)
{
    const char* const cases[][2] = {
        {"", "1: no \">name\" line"},
        {"GGAACC\n((..))\n", "1: no \">name\" line before the sequence"},
        {">a\n", "1: missing sequence line for a"},
        {">a\n>b\nGAC\n...\n", "2: missing sequence line for a"},
        {">a\nGGAACC\n", "2: missing structure line for a"},
        {">a\nGGAACC\n\n>b\nGAC\n...\n", "4: missing structure line for a"},
        {">\nGGAACC\n", "2: missing structure line for the record"},
        {">a\nGGAACC\nUUGGAA\n((..))\n",
         "3: missing structure line for a: this line holds bases (the sequence must stand on one "
         "line)"},
        {">a\nGGAACC\n((..)) -1.20\n", "3: text after the structure of a is no energy such as (-12.30)"},
        {">a\nGGAACC\n((..)) (x)\n", "3: text after the structure of a is no energy such as (-12.30)"},
        {">a\nGGAACC\n((..)) ()\n", "3: text after the structure of a is no energy such as (-12.30)"},
        {">a\nGGAACC\n((..).\n", "3: unbalanced brackets: '(' in column 1 is never closed"},
        {">a\nGGAACC\n((..)))\n", "3: length mismatch: a structure of 7 positions for a sequence of 6"},
        {">a\nGGAACC\n((.))\n", "3: length mismatch: a structure of 5 positions for a sequence of 6"},
        {">a\nGGANCC\n((..))\n", "2: 'N' in column 4 is neither a base nor a gap"},
        {">a\n------\n((..))\n", "2: the sequence of a holds no base"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c[0]), c[1]) << c[0];
    // An unknown name is only certain once the whole input is read, so the number is that of its
    // last line, 3.
    EXPECT_EQ(error_of(">a\nGAC\n(.)\n", {"b", {}}), "3: no record named b");
}

}  // namespace
