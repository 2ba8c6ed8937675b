// The memory budget, and sizes as the command line writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "base/budget.h"

namespace {

TEST(AllocationCheck, HugeRequestIsRefusedSmallOneIsNot)
{
    EXPECT_GT(allocatable_bytes(), 0u);
    // The operand is widened to 64 bits before the shift, since shifting a plain int by 60 places
    // would be undefined.
    EXPECT_THROW(ensure_allocatable(std::uint64_t{1} << 60), std::bad_alloc);
    EXPECT_NO_THROW(ensure_allocatable(4096));
    EXPECT_NO_THROW(ensure_allocatable(std::uint64_t{2} << 20));
}

TEST(Sizes, ParsedAsTheCommandLineGivesThem)
{
    // m_bytes counts only where m_valid is true; the 0 in a refused row is filler that is compared
    // with nothing.
    struct Case {
        const char* m_text;
        bool m_valid;
        std::uint64_t m_bytes;
    };
    // Suffixes step by 1024, so T is 2^40. That puts 4194304T (2^22 times 2^40) at 2^62, the
    // largest size accepted, and the plain number 4611686018427387905, one byte more, is refused.
    constexpr std::uint64_t K = 1024, M = K * K, G = K * M, T = K * G;
    const Case cases[] = {
        {"1000000", true, 1000000},
        {"500M", true, 500 * M},
        {"4G", true, 4 * G},
        {"4g", true, 4 * G},
        {"1.5G", true, G + G / 2},
        {"0.5k", true, 512},
        {"2T", true, 2 * T},
        {"1", true, 1},
        {"4096T", true, std::uint64_t{1} << 52},
        {"4194304T", true, std::uint64_t{1} << 62},  // the most
        {"4194305T", false, 0},
        {"99999999999999999999", false, 0},
        {"18446744073709551620", false, 0},  // 2^64 + 4: no wrap to 4 bytes
        {"4611686018427387904", true, std::uint64_t{1} << 62},
        {"4611686018427387905", false, 0},
        {"0", false, 0},
        {"0.0001", false, 0},  // less than a byte
        {"", false, 0},
        {"G", false, 0},
        {".", false, 0},
        {"-1G", false, 0},
        {"4GB", false, 0},
        {"4 G", false, 0},
        {"1e9", false, 0},
        {" 4G", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at zero for each row, so a size left by the row before cannot pass for this
        // one's.
        std::uint64_t bytes = 0;
        EXPECT_EQ(parse_size(c.m_text, bytes), c.m_valid) << '"' << c.m_text << '"';
        if (c.m_valid) {
            EXPECT_EQ(bytes, c.m_bytes) << '"' << c.m_text << '"';
        }
    }
}

TEST(Sizes, WrittenInTheSyntaxTheyAreReadIn)
{
    constexpr std::uint64_t K = 1024, M = K * K, G = K * M;
    EXPECT_EQ(size_text(0), "0");
    EXPECT_EQ(size_text(1023), "1023");
    EXPECT_EQ(size_text(K), "1K");
    EXPECT_EQ(size_text(K + K / 2), "1.5K");
    EXPECT_EQ(size_text(2 * G), "2G");
    EXPECT_EQ(size_text(500 * M), "500M");
    // G / 10 is an integer division, so this is 1181116006 bytes, a shade under 1.1 times G: the
    // text is rounded to one decimal.
    EXPECT_EQ(size_text(G + G / 10), "1.1G");
    EXPECT_EQ(size_text(std::uint64_t{700} << 40), "700T");
    // T is the largest suffix, so 2^60 bytes are written as 2^20 of them.
    EXPECT_EQ(size_text(std::uint64_t{1} << 60), "1048576T");
    // What it writes reads back as about the same size.
    for (std::uint64_t bytes : {std::uint64_t{1536}, 3 * G + 123456789, std::uint64_t{5} << 41}) {
        std::uint64_t back = 0;
        // An assertion, so that a text that fails to parse ends the test before its size is
        // compared.
        ASSERT_TRUE(parse_size(size_text(bytes).c_str(), back)) << size_text(bytes);
        // The tolerance of 5% leaves room for the rounding in the text: 3 * G + 123456789 is about
        // 3.115 G, and 3.1G reads back about half a percent low.
        EXPECT_NEAR(static_cast<double>(back), static_cast<double>(bytes), 0.05 * static_cast<double>(bytes));
    }
}

}  // namespace
