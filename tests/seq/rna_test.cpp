// Base letters to codes and back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "seq/rna.h"

namespace {

// Converts base letters to codes and back and checks both directions, including input that has to
// be refused. A, C, G and U of either case are 0 to 3, and C2I gives -1 for other characters. The
// string conversions replace their output as a whole on success and leave it untouched on failure,
// which the tests show by filling it with old values first. Ambiguity letters have codes from 4 up
// and enter a sequence when Str2Vec is asked for them.
TEST(Rna, CodesOfEveryLetterOfBothCases)
{
    const std::string letters = "AaCcGgUu";
    const int codes[] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (std::size_t i = 0; i < letters.size(); ++i)
        EXPECT_EQ(rna::C2I(letters[i]), codes[i]) << letters[i];
    // The explicit length of 11 brings the final NUL into the loop. N is refused here although
    // LetterCode knows it.
    for (char c : std::string("TtNnXx*-. \0", 11))
        EXPECT_EQ(rna::C2I(c), -1) << static_cast<int>(c);
    // 0xC1 is the code of 'A' with the top bit set, and negative where char is signed: it must
    // neither pass for an 'A' nor index before a table.
    EXPECT_EQ(rna::C2I(static_cast<char>(0xC1)), -1);
}

TEST(Rna, ValidityOfLetterStrings)
{
    struct Case {
        std::string letters;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"AaUuGgCc", true},
        {"acgu", true},
        {"ACGT", false},
        {"acgun", false},
        {"ac gu", false},
        {std::string("ac\0gu", 5), false},
        {"-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rna::IsValidRNAs(c.letters), c.valid) << '"' << c.letters << '"';
}

TEST(Rna, Str2VecReplacesTheCodes)
{
    // More old codes than the six new ones, so that leftovers would show.
    std::vector<int> codes = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(rna::Str2Vec("GgAacU", codes));
    EXPECT_EQ(codes, (std::vector<int>{2, 2, 0, 0, 1, 3}));

    ASSERT_TRUE(rna::Str2Vec("", codes));
    EXPECT_TRUE(codes.empty());
}

TEST(Rna, Str2VecLeavesTheCodesUntouchedOnAnInvalidLetter)
{
    std::vector<int> codes = {3, 1, 4};
    EXPECT_FALSE(rna::Str2Vec("ACGT", codes));
    EXPECT_EQ(codes, (std::vector<int>{3, 1, 4}));
    // The bad letter comes last, after valid ones that must not be appended.
    EXPECT_FALSE(rna::Str2Vec("acgux", codes));
    EXPECT_EQ(codes, (std::vector<int>{3, 1, 4}));
}

TEST(Rna, Vec2StrWritesLowerCaseLetters)
{
    std::string letters = "previous";
    rna::Vec2Str({3, 0, 1}, letters);
    EXPECT_EQ(letters, "uac");
    rna::Vec2Str({}, letters);
    EXPECT_EQ(letters, "");
}

TEST(Rna, Vec2StrRoundTripsStr2Vec)
{
    std::vector<int> codes;
    ASSERT_TRUE(rna::Str2Vec("GCAUgcau", codes));
    std::string letters;
    rna::Vec2Str(codes, letters);
    // The case is lost on the way, since both cases share a code.
    EXPECT_EQ(letters, "gcaugcau");
    EXPECT_EQ(std::string(rna::I2C, 4), "acgu");
}

TEST(Rna, Vec2StrRejectsACodeOutsideTheAlphabet)
{
    // -1 and 4 lie just outside the range 0 to 3. The bad code follows a valid one, so a letter
    // written before the check would spoil "kept".
    for (int bad : {-1, 4, 1000}) {
        std::string letters = "kept";
        EXPECT_THROW(rna::Vec2Str({0, bad, 1}, letters), std::out_of_range) << bad;
        EXPECT_EQ(letters, "kept");
    }
}

// The ambiguity codes as letters: each code % 4 is one of its bases (the
// base whose elementary tree carries it), and only with ambiguity does a
// sequence take them.
TEST(Rna, AmbiguityCodes)
{
    const char* const stands[][2] = {
        {"a", "a"}, {"c", "c"}, {"g", "g"}, {"u", "u"}, {"R", "ag"}, {"y", "cu"}, {"S", "cg"},
        {"w", "au"}, {"M", "ac"}, {"b", "cgu"}, {"K", "gu"}, {"d", "agu"}, {"H", "acu"},
        {"v", "acg"}, {"N", "acgu"},
    };
    for (const auto& [letter, bases] : stands) {
        const int code = rna::LetterCode(letter[0]);
        ASSERT_GE(code, 0) << letter;
        unsigned expected = 0;
        // One bit for each base, at the place of its code: "ag" gives 1 + 4 = 5 for R.
        for (const char* b = bases; *b != '\0'; ++b) expected |= 1u << rna::C2I(*b);
        EXPECT_EQ(rna::BasesOf(code), expected) << letter;
        // R has code 4, and 4 % 4 = 0 is the bit of a, which is set in 5. N has code 14, and 14 %
        // 4 = 2 is g.
        EXPECT_NE(rna::BasesOf(code) >> (code % 4) & 1u, 0u) << letter;
        EXPECT_EQ(rna::IsAmbiguityCode(letter[0]), code >= 4) << letter;
    }
    for (char c : {'t', 'T', 'x', 'E', '-', '\0'}) EXPECT_EQ(rna::LetterCode(c), -1) << c;

    std::vector<int> codes = {7};
    EXPECT_FALSE(rna::Str2Vec("ACGN", codes));
    EXPECT_EQ(codes, std::vector<int>{7});
    EXPECT_TRUE(rna::Str2Vec("ACGNry", codes, true));
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 14, 4, 5}));
    EXPECT_FALSE(rna::Str2Vec("ACGT", codes, true));
}

TEST(Rna, TToUReadsDnaLettersAsRna)
{
    // The case of a T is kept, and other characters, N and the gap among them, stay as they are.
    std::string letters = "ACGTtacgN-T";
    rna::TToU(letters);
    EXPECT_EQ(letters, "ACGUuacgN-U");
}

}  // namespace
