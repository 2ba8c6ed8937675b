// The posterior codes of the output: Infernal's bins, and a line of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/confidence.h"

// Checks the rounding of a probability to one character and the building of a line from them.
// Codes change at 0.05, 0.15 and so on, with '*' from 0.95 upwards, even slightly above 1.
TEST(PosteriorCode, BinsOfATenthCentredOnTheirDigit)
{
    struct Case {
        double m_posterior;
        char m_code;
    };
    const Case cases[] = {
        {0.0, '0'},  {0.0499, '0'}, {0.05, '1'},  {0.1499, '1'}, {0.15, '2'}, {0.5, '5'},
        {0.5499, '5'}, {0.55, '6'}, {0.8499, '8'}, {0.85, '9'}, {0.9499, '9'}, {0.95, '*'},
        {1.0, '*'},  {1.0000001, '*'},
    };
    for (const Case& c : cases) EXPECT_EQ(posterior_code(c.m_posterior), c.m_code) << c.m_posterior;
}

TEST(PosteriorCode, LinesMarkGapsAndTakeTheBasesInOrder)
{
    // Gaps become "." and use up no value, so four bases take four values: 1.0 gives *, 0.04 gives
    // 0, 0.5 gives 5 and 0.96 gives *.
    EXPECT_EQ(posterior_line("a-cg--u", {1.0, 0.04, 0.5, 0.96}), "*.05..*");
    EXPECT_EQ(posterior_line("---", {}), "...");
    EXPECT_EQ(posterior_line("", {}), "");
}
