// Substitution tables, gap settings and transition scores.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "aligner/eval.h"

namespace {

const char* const PAIR_NAMES[16] = {"aa", "ac", "ag", "au", "ca", "cc", "cg", "cu",
                                    "ga", "gc", "gg", "gu", "ua", "uc", "ug", "uu"};

bool is_canonical(int pair)
{
    const std::string name = PAIR_NAMES[pair];
    return name == "au" || name == "cg" || name == "gc" || name == "gu" || name == "ua" || name == "ug";
}

// The pair score derived from its three rules, in their order of precedence.
int derived_pair_score(int u, int f)
{
    if (u == f)
        return is_canonical(u) ? 4 : 2;
    if (is_canonical(u) && is_canonical(f))
        return 3;
    const bool sameFirst = u / 4 == f / 4;
    const bool sameSecond = u % 4 == f % 4;
    return sameFirst || sameSecond ? -2 : -6;
}

int pair_code(const char* name)
{
    for (int code = 0; code < 16; ++code) {
        if (std::string(PAIR_NAMES[code]) == name)
            return code;
    }
    return -1;
}

TEST(Score, EveryPairEntryFollowsTheRules)
{
    for (int u = 0; u < 16; ++u) {
        for (int f = 0; f < 16; ++f)
            EXPECT_EQ(score::MATCH_PAIR[u][f], derived_pair_score(u, f)) << PAIR_NAMES[u] << " / " << PAIR_NAMES[f];
    }
}

TEST(Score, PairTableIsSymmetric)
{
    for (int u = 0; u < 16; ++u) {
        for (int f = 0; f < u; ++f)
            EXPECT_EQ(score::MATCH_PAIR[u][f], score::MATCH_PAIR[f][u]) << PAIR_NAMES[u] << " / " << PAIR_NAMES[f];
    }
}

TEST(Score, NamedPairScores)
{
    struct Case {
        const char* m_unfolded;
        const char* m_folded;
        int m_score;
    };
    const Case cases[] = {
        {"au", "au", 4}, {"aa", "aa", 2},  {"au", "gc", 3},  {"aa", "ac", -2},
        {"aa", "cc", -6}, {"gu", "cu", -2}, {"gu", "ug", 3}, {"ug", "ug", 4},
        {"au", "uu", -2}, {"au", "uc", -6}, {"cg", "gg", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(score::MATCH_PAIR[pair_code(c.m_unfolded)][pair_code(c.m_folded)], c.m_score)
            << c.m_unfolded << " / " << c.m_folded;
    }
}

TEST(Score, SingleBaseScores)
{
    for (int u = 0; u < 4; ++u) {
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(score::MATCH_SINGLE[u][f], u == f ? 1 : -3) << u << " / " << f;
    }
}

// Restores the default gap settings after every test.
class GapSettings : public testing::Test {
protected:
    void TearDown() override { Eval::set_gaps(score::DEFAULT_GAP_OPEN, score::DEFAULT_GAP_EXTEND); }

    static void ExpectOffDiagonalZero()
    {
        for (int from = 0; from < 3; ++from) {
            for (int to = 0; to < 3; ++to) {
                if (!(from == to && from != 0)) {
                    EXPECT_EQ(score::TRANS[from][to], 0) << from << " -> " << to;
                }
            }
        }
    }
};

TEST_F(GapSettings, DefaultsAreWhatTheRuleGivesForTheDefaults)
{
    EXPECT_EQ(Eval::gap_open, -4);
    EXPECT_EQ(Eval::gap_extend, -2);
    EXPECT_EQ(score::TRANS[1][1], 2);
    EXPECT_EQ(score::TRANS[2][2], 2);
    ExpectOffDiagonalZero();

    Eval::set_gaps(score::DEFAULT_GAP_OPEN * score::SCALE, score::DEFAULT_GAP_EXTEND * score::SCALE);
    EXPECT_EQ(Eval::gap_open, -4);
    EXPECT_EQ(Eval::gap_extend, -2);
    EXPECT_EQ(score::TRANS[1][1], 2);
    EXPECT_EQ(score::TRANS[2][2], 2);
}

TEST_F(GapSettings, ValuesAreTruncatedTowardZero)
{
    struct Case {
        double m_open;
        double m_extend;
        int m_gapOpen;
        int m_gapExtend;
        int m_diagonal;
    };
    const Case cases[] = {
        {3.9, -2, 3, -2, -5},
        {-4.5, -2, -4, -2, 2},
        {-4, -0.5, -4, 0, 4},
        {-6, -1, -6, -1, 5},
        {0, 0, 0, 0, 0},
        {-2, -4, -2, -4, -2},  // extension dearer than opening is accepted
        {3, -2, 3, -2, -5},
        {-0.99, 0.99, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Eval::set_gaps(c.m_open, c.m_extend);
        EXPECT_EQ(Eval::gap_open, c.m_gapOpen) << c.m_open << ' ' << c.m_extend;
        EXPECT_EQ(Eval::gap_extend, c.m_gapExtend) << c.m_open << ' ' << c.m_extend;
        EXPECT_EQ(score::TRANS[1][1], c.m_diagonal) << c.m_open << ' ' << c.m_extend;
        EXPECT_EQ(score::TRANS[2][2], c.m_diagonal) << c.m_open << ' ' << c.m_extend;
        ExpectOffDiagonalZero();
    }
}

TEST_F(GapSettings, GapRunsCostOneOpeningAndThenExtensions)
{
    for (const auto& [open, extend] : {std::pair{-4, -2}, std::pair{-6, -1}, std::pair{-2, -4}, std::pair{0, 0}}) {
        Eval::set_gaps(open, extend);
        // n inserted bases after a match: the first reads a match cell, the rest an insert cell.
        for (int n = 1; n <= 4; ++n) {
            int run = Eval::gap_open + score::TRANS[0][1];
            for (int i = 1; i < n; ++i)
                run += Eval::gap_open + score::TRANS[1][1];
            EXPECT_EQ(run, open + (n - 1) * extend) << open << ' ' << extend << " n=" << n;
        }
        // A deleted pair after a match, after another deletion, after an insertion.
        EXPECT_EQ(2 * Eval::gap_open + score::TRANS[0][2], 2 * open);
        EXPECT_EQ(2 * Eval::gap_open + score::TRANS[2][2], open + extend);
        EXPECT_EQ(2 * Eval::gap_open + score::TRANS[1][2], 2 * open);
    }
    Eval::set_gaps(-4, -2);
    EXPECT_EQ(Eval::gap_open + score::TRANS[0][1] + 2 * (Eval::gap_open + score::TRANS[1][1]), -8);
}

TEST_F(GapSettings, DiagonalSaturatesWhenTheDifferenceLeavesTheIntRange)
{
    Eval::set_gaps(INT_MAX, INT_MIN);
    EXPECT_EQ(Eval::gap_open, INT_MAX);
    EXPECT_EQ(Eval::gap_extend, INT_MIN);
    EXPECT_EQ(score::TRANS[1][1], INT_MIN);
    EXPECT_EQ(score::TRANS[2][2], INT_MIN);

    Eval::set_gaps(INT_MIN, INT_MAX);
    EXPECT_EQ(score::TRANS[1][1], INT_MAX);
    EXPECT_EQ(score::TRANS[2][2], INT_MAX);
}

}  // namespace
