// Substitution tables, gap settings and transition scores.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "aligner/eval.h"

namespace {

// Indexed by pair code, 4 * first base + second base, with a, c, g, u as 0 to 3: "gu" is 4 * 2 + 3
// = 11. The order must stay as it is, since these strings both label failures and translate names
// into indices of the score table.
const char* const PAIR_NAMES[16] = {"aa", "ac", "ag", "au", "ca", "cc", "cg", "cu",
                                    "ga", "gc", "gg", "gu", "ua", "uc", "ug", "uu"};

// Six of the sixteen codes count as canonical: the Watson-Crick pairs and the wobble pair gu, each
// in both orders.
bool is_canonical(int pair)
{
    const std::string name = PAIR_NAMES[pair];
    return name == "au" || name == "cg" || name == "gc" || name == "gu" || name == "ua" || name == "ug";
}

// The pair score derived from its three rules, in their order of precedence.
int derived_pair_score(int u, int f)
{
    // Identity has to be tested first: au against au would also pass the canonical test below and
    // get 3 instead of 4.
    if (u == f)
        return is_canonical(u) ? 4 : 2;
    // Comes before the shared-base test, so gc against gu scores 3 although both start with g.
    if (is_canonical(u) && is_canonical(f))
        return 3;
    // Division by 4 gives the first base and the remainder the second. For au (3) against uu (15)
    // the remainders are both 3, so the score is -2; au against uc (13) shares neither place and
    // gets -6.
    const bool sameFirst = u / 4 == f / 4;
    const bool sameSecond = u % 4 == f % 4;
    return sameFirst || sameSecond ? -2 : -6;
}

// Inverse of PAIR_NAMES by linear search. An unknown name gives -1, which is no valid index, so
// callers must use the table's lowercase spellings.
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

// Taking only f < u visits each of the 120 unordered pairs of different codes once; the diagonal
// is symmetric by itself.
TEST(Score, PairTableIsSymmetric)
{
    for (int u = 0; u < 16; ++u) {
        for (int f = 0; f < u; ++f)
            EXPECT_EQ(score::MATCH_PAIR[u][f], score::MATCH_PAIR[f][u]) << PAIR_NAMES[u] << " / " << PAIR_NAMES[f];
    }
}

// Literal expectations that don't go through derived_pair_score, so a mistake made both there and
// in the table would still show up here.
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

// Skips only [1][1] and [2][2], the two entries that carry the extension rule. The other seven,
// including match to match at [0][0], must be zero.
void expect_off_diagonal_zero(const score::Scoring& scoring)
{
    for (int from = 0; from < 3; ++from) {
        for (int to = 0; to < 3; ++to) {
            if (!(from == to && from != 0)) {
                EXPECT_EQ(scoring.m_trans[from][to], 0) << from << " -> " << to;
            }
        }
    }
}

TEST(Scoring, DefaultsAreWhatTheRuleGivesForTheDefaults)
{
    // The same checks run on the no-argument call and on the default constants passed explicitly,
    // so the two ways of asking for defaults can't drift apart.
    for (const score::Scoring& scoring :
         {score::make_scoring(),
          score::make_scoring(score::DEFAULT_GAP_OPEN * score::SCALE,
                              score::DEFAULT_GAP_EXTEND * score::SCALE)}) {
        EXPECT_EQ(scoring.m_name, "Gorodkin");
        EXPECT_EQ(scoring.m_gapOpen, -4);
        EXPECT_EQ(scoring.m_gapExtend, -2);
        EXPECT_EQ(scoring.m_gapOpenTyped, -4.0);
        EXPECT_EQ(scoring.m_gapExtendTyped, -2.0);
        // Extension minus opening: -2 - (-4) = 2.
        EXPECT_EQ(scoring.m_trans[1][1], 2);
        EXPECT_EQ(scoring.m_trans[2][2], 2);
        expect_off_diagonal_zero(scoring);
        EXPECT_EQ(scoring.m_pair, score::MATCH_PAIR);
        EXPECT_EQ(scoring.m_single, score::MATCH_SINGLE);
    }
}

// The diagonal comes from the truncated integers, not the typed values: for -4 and -0.5 it is 0 -
// (-4) = 4, where truncating the typed difference 3.5 would give 3. Likewise -4.5 becomes -4, not
// -5 as rounding down would make it.
TEST(Scoring, ValuesAreTruncatedTowardZeroAndKeptAsTyped)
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
        const score::Scoring scoring = score::make_scoring(c.m_open, c.m_extend);
        EXPECT_EQ(scoring.m_gapOpen, c.m_gapOpen) << c.m_open << ' ' << c.m_extend;
        EXPECT_EQ(scoring.m_gapExtend, c.m_gapExtend) << c.m_open << ' ' << c.m_extend;
        // Exact comparison of doubles is intended: the typed value must come back unchanged,
        // fraction included.
        EXPECT_EQ(scoring.m_gapOpenTyped, c.m_open);
        EXPECT_EQ(scoring.m_gapExtendTyped, c.m_extend);
        EXPECT_EQ(scoring.m_trans[1][1], c.m_diagonal) << c.m_open << ' ' << c.m_extend;
        EXPECT_EQ(scoring.m_trans[2][2], c.m_diagonal) << c.m_open << ' ' << c.m_extend;
        expect_off_diagonal_zero(scoring);
    }
}

// Every gap step adds the opening score plus a transition, and the diagonal transition, extension
// minus opening, cancels the opening when a gap continues.
TEST(Scoring, GapRunsCostOneOpeningAndThenExtensions)
{
    for (const auto& [open, extend] : {std::pair{-4, -2}, std::pair{-6, -1}, std::pair{-2, -4}, std::pair{0, 0}}) {
        const score::Scoring scoring = score::make_scoring(open, extend);
        const int go = scoring.m_gapOpen;
        const auto& trans = scoring.m_trans;
        // n inserted bases after a match: the first reads a match cell, the rest an insert cell.
        for (int n = 1; n <= 4; ++n) {
            // The first index is the state of the cell read, the second that of the step being
            // made.
            int run = go + trans[0][1];
            for (int i = 1; i < n; ++i)
                run += go + trans[1][1];
            EXPECT_EQ(run, open + (n - 1) * extend) << open << ' ' << extend << " n=" << n;
        }
        // A deleted pair after a match, after another deletion, after an insertion.
        EXPECT_EQ(2 * go + trans[0][2], 2 * open);
        // Two deleted bases cost two openings before the transition. With -4 and -2 that is -8 + 2
        // = -6, one opening and one extension; after an insertion the transition is 0 and both
        // openings stay, giving -8.
        EXPECT_EQ(2 * go + trans[2][2], open + extend);
        EXPECT_EQ(2 * go + trans[1][2], 2 * open);
    }
    // Three inserted bases with literal numbers: -4, then twice -4 + 2, makes -8.
    const score::Scoring defaults = score::make_scoring(-4, -2);
    EXPECT_EQ(defaults.m_gapOpen + defaults.m_trans[0][1] +
                  2 * (defaults.m_gapOpen + defaults.m_trans[1][1]),
              -8);
}

// INT_MIN - INT_MAX doesn't fit in an int, so the diagonal must clamp to the nearer limit instead
// of wrapping, while the two settings themselves are kept exactly.
TEST(Scoring, DiagonalSaturatesWhenTheDifferenceLeavesTheIntRange)
{
    const score::Scoring low = score::make_scoring(INT_MAX, INT_MIN);
    EXPECT_EQ(low.m_gapOpen, INT_MAX);
    EXPECT_EQ(low.m_gapExtend, INT_MIN);
    EXPECT_EQ(low.m_trans[1][1], INT_MIN);
    EXPECT_EQ(low.m_trans[2][2], INT_MIN);

    // The mirrored case, where the difference is too large and clamps at the top.
    const score::Scoring high = score::make_scoring(INT_MIN, INT_MAX);
    EXPECT_EQ(high.m_trans[1][1], INT_MAX);
    EXPECT_EQ(high.m_trans[2][2], INT_MAX);
}

// Two values made with different settings stay apart: nothing is shared.
TEST(Scoring, ValuesAreIndependentOfEachOther)
{
    // Both values are made before either is checked; otherwise a second call overwriting the first
    // one's settings would go unnoticed.
    const score::Scoring first = score::make_scoring(-6, -1);
    const score::Scoring second = score::make_scoring(-2, -4);
    EXPECT_EQ(first.m_gapOpen, -6);
    EXPECT_EQ(first.m_trans[1][1], 5);
    EXPECT_EQ(second.m_gapOpen, -2);
    EXPECT_EQ(second.m_trans[1][1], -2);
}

}  // namespace
