// Duration formatting and in-place text replacement.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/util.h"

namespace {

// Pins down two text helpers by tables of input and expected output. format_time fills the HH, MM
// and SS fields of a layout and returns a pointer to one buffer used by all calls, so a result has
// to be compared or copied before the next call. safe_strreplace edits a malloc'd text in place
// and may replace the block and its recorded size; HeapText owns such a text for the tests and
// passes both by address.
TEST(FormatTime, FieldsOfADuration)
{
    struct Case {
        const char* m_layout;
        int m_seconds;
        const char* m_expected;
    };
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Fields are found as pairs from the left,
    // so HHH gives 01 and a leftover H, while MMMM holds two fields.
    const Case cases[] = {
        {"HH:MM:SS", 3725, "01:02:05"},
        {"HH:MM:SS", 0, "00:00:00"},
        {"HH:MM:SS", 59, "00:00:59"},
        {"HH:MM:SS", 3599, "00:59:59"},
        {"HH:MM:SS", 86400, "24:00:00"},        // hours are not wrapped at a day
        {"HH:MM:SS", 100 * 3600, "100:00:00"},  // nor cut to two digits
        {"HH:MM:SS", INT_MAX, "596523:14:07"},
        {"elapsed", 3725, "elapsed"},
        {"", 3725, ""},
        {"SS/SS", 7, "07/07"},
        {"SS:HH", 3725, "05:01"},
        {"HHH", 3725, "01H"},
        {"MMMM", 3725, "0202"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(format_time(c.m_layout, c.m_seconds), c.m_expected) << c.m_layout << ' ' << c.m_seconds;
}

TEST(FormatTime, LongResultIsCutToFifteenCharacters)
{
    // The 14 characters before HH leave room for one more, so just the first digit of 01 survives.
    EXPECT_STREQ(format_time("elapsed time: HH:MM:SS", 3725), "elapsed time: 0");
    EXPECT_STREQ(format_time("0123456789abcdefghij", 0), "0123456789abcde");
}

TEST(FormatTime, ResultBufferIsSharedByAllCalls)
{
    const char* first = format_time("HH:MM:SS", 1);
    // The text is copied at once because the next call overwrites what first points to.
    const std::string copy = first;
    const char* second = format_time("HH:MM:SS", 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(copy, "00:00:01");
    EXPECT_STREQ(first, "00:00:02");
}

// A heap text with its allocated size, as safe_strreplace expects.
struct HeapText {
    char* m_text;
    int m_size;

    // The block comes from malloc because the replacement may have to resize it. The size must
    // cover the text and its terminator, as strcpy does not check it.
    HeapText(const char* text, int size) : m_text(static_cast<char*>(std::malloc(size))), m_size(size)
    {
        std::strcpy(m_text, text);
    }
    ~HeapText() { std::free(m_text); }
    // A copy would hold the same pointer, and both destructors would free it.
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;

    int Replace(const char* pattern, const char* replacement)
    {
        // Both addresses are handed over because growing can move the block and change its size;
        // the destructor then frees the current one.
        return safe_strreplace(&m_text, pattern, replacement, &m_size);
    }
};

TEST(SafeStrreplace, ReplacesEveryOccurrenceOnce)
{
    struct Case {
        const char* m_text;
        const char* m_pattern;
        const char* m_replacement;
        int m_count;
        const char* m_expected;
    };
    const Case cases[] = {
        {"HH:MM:SS", "HH", "01", 1, "01:MM:SS"},
        {"aXXbXXc", "XX", "", 2, "abc"},              // shrinking
        {"aXbXc", "X", "---", 2, "a---b---c"},        // growing
        {"aa", "a", "aa", 2, "aaaa"},                 // inserted text is not searched again
        {"aaa", "aa", "b", 1, "ba"},                  // occurrences do not overlap
        {"abab", "ab", "ba", 2, "baba"},
        {"no field", "HH", "01", 0, "no field"},
        {"", "HH", "01", 0, ""},
        {"HH", "HH", "", 1, ""},
        {"xHHx", "HHH", "1", 0, "xHHx"},
    };
    for (const Case& c : cases) {
        // The buffer starts with no spare byte, so any growth of the text has to enlarge it first.
        HeapText text(c.m_text, static_cast<int>(std::strlen(c.m_text)) + 1);
        EXPECT_EQ(text.Replace(c.m_pattern, c.m_replacement), c.m_count) << c.m_text;
        EXPECT_STREQ(text.m_text, c.m_expected) << c.m_text;
        // The size may exceed the need, as after a shrinking replacement, but must still cover the
        // terminator.
        EXPECT_GE(text.m_size, static_cast<int>(std::strlen(text.m_text)) + 1) << c.m_text;
    }
}

TEST(SafeStrreplace, GrowsAFullBufferBeforeWriting)
{
    // Nine bytes hold the 8 characters and the terminator; the result needs ten.
    HeapText text("HH:MM:SS", 9);
    EXPECT_EQ(text.Replace("HH", "100"), 1);
    EXPECT_STREQ(text.m_text, "100:MM:SS");
    // max(9 + 9 / 8, 9) + 1
    EXPECT_EQ(text.m_size, 11);
}

TEST(SafeStrreplace, KeepsABufferThatIsLargeEnough)
{
    HeapText text("HH:MM:SS", 64);
    char* const before = text.m_text;
    EXPECT_EQ(text.Replace("HH", "123456"), 1);
    EXPECT_STREQ(text.m_text, "123456:MM:SS");
    EXPECT_EQ(text.m_size, 64);
    // The result takes 13 of the 64 bytes, so neither the block nor its size may change.
    EXPECT_EQ(text.m_text, before);
}

TEST(SafeStrreplace, ManyGrowthsKeepTheTextIntact)
{
    std::string original;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        original += "<x>";
        expected += "[0]-";
    }
    HeapText text(original.c_str(), static_cast<int>(original.size()) + 1);
    // Each replacement adds one character, taking the text from 1500 to 2000 in 500 steps. The
    // second pass keeps the length and shows that no marker was lost or damaged by a move.
    EXPECT_EQ(text.Replace("<x>", "[@]-"), 500);
    EXPECT_EQ(text.Replace("@", "0"), 500);
    EXPECT_STREQ(text.m_text, expected.c_str());
    EXPECT_GE(text.m_size, static_cast<int>(expected.size()) + 1);
}

TEST(SafeStrreplace, EmptyPatternReplacesNothing)
{
    HeapText text("abc", 4);
    // An empty pattern would match at every position without advancing, so it must count as no
    // match.
    EXPECT_EQ(text.Replace("", "x"), 0);
    EXPECT_STREQ(text.m_text, "abc");
    EXPECT_EQ(text.m_size, 4);
}

}  // namespace
