// Substitution tables, gap settings and transition scores.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "aligner/common/eval.h"
#include "seq/rna.h"

namespace {

// The index is 4 * first + second with a, c, g, u as 0 to 3, so "gu" is 4 * 2 + 3 = 11. The loops
// and the divisions by 4 below rely on this order.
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
    // Identity has to be tested first. Later rules would give "au" against itself 3 instead of 4,
    // and "aa" against itself -2 instead of 2.
    if (u == f)
        return is_canonical(u) ? 4 : 2;
    // Both pairs must be canonical. "gu" against "cu" falls through, since "cu" is not, and gets
    // -2 for the shared u.
    if (is_canonical(u) && is_canonical(f))
        return 3;
    // Division by 4 gives the first base and the remainder the second. "au" (3) and "uu" (15)
    // share remainder 3 and score -2; "au" and "uc" (13) share neither and score -6.
    const bool sameFirst = u / 4 == f / 4;
    const bool sameSecond = u % 4 == f % 4;
    return sameFirst || sameSecond ? -2 : -6;
}

// The result goes straight into a table index, so the name must be one of the sixteen lower-case
// pairs; -1 is no row.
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
        // Stopping below u visits each unordered pair once, 120 in all, and leaves out the
        // diagonal, which is symmetric by itself.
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
    // These scores are written out rather than derived, so a mistake made both in the table and in
    // derived_pair_score would still show.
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

void expect_off_diagonal_zero(const score::Scoring& scoring)
{
    for (int from = 0; from < 3; ++from) {
        for (int to = 0; to < 3; ++to) {
            // Only [1][1] and [2][2] are passed over. [0][0] lies on the diagonal but must be zero
            // as well, so seven of the nine entries are checked.
            if (!(from == to && from != 0)) {
                EXPECT_EQ(scoring.m_trans[from][to], 0) << from << " -> " << to;
            }
        }
    }
}

TEST(Scoring, DefaultsAreWhatTheRuleGivesForTheDefaults)
{
    for (const score::Scoring& scoring :
         {score::make_scoring(),
          score::make_scoring(score::DEFAULT_GAP_OPEN * score::SCALE,
                              score::DEFAULT_GAP_EXTEND * score::SCALE)}) {
        EXPECT_EQ(scoring.m_name, "Gorodkin");
        EXPECT_EQ(scoring.m_gapOpen, -4);
        EXPECT_EQ(scoring.m_gapExtend, -2);
        EXPECT_EQ(scoring.m_gapOpenTyped, -4.0);
        EXPECT_EQ(scoring.m_gapExtendTyped, -2.0);
        EXPECT_EQ(scoring.m_trans[1][1], 2);
        EXPECT_EQ(scoring.m_trans[2][2], 2);
        expect_off_diagonal_zero(scoring);
        // The rows of the four bases are the Gorodkin tables, and no
        // other letter has a row.
        EXPECT_EQ(scoring.m_letters, 4);
        // The sixteen pairs of plain bases fill the first rows in the order of MATCH_PAIR, and
        // every row after them must be zero in a scoring made without ambiguity codes.
        for (int u = 0; u < score::MAX_LETTERS * score::MAX_LETTERS; ++u)
            for (int f = 0; f < 16; ++f)
                EXPECT_EQ(scoring.m_pair[u][f], u < 16 ? score::MATCH_PAIR[u][f] : 0) << u;
        for (int u = 0; u < score::MAX_LETTERS; ++u)
            for (int f = 0; f < 4; ++f)
                EXPECT_EQ(scoring.m_single[u][f], u < 4 ? score::MATCH_SINGLE[u][f] : 0) << u;
    }
}

TEST(Scoring, ValuesAreTruncatedTowardZeroAndKeptAsTyped)
{
    struct Case {
        double m_open;
        double m_extend;
        int m_gapOpen;
        int m_gapExtend;
        int m_diagonal;
    };
    // The diagonal is the truncated extension minus the truncated opening. For -4 and -0.5 that is
    // 0 + 4 = 4, whereas truncating the difference 3.5 would give 3. Likewise -0.99 and 0.99 give
    // 0, not 1.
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
        EXPECT_EQ(scoring.m_gapOpenTyped, c.m_open);
        EXPECT_EQ(scoring.m_gapExtendTyped, c.m_extend);
        EXPECT_EQ(scoring.m_trans[1][1], c.m_diagonal) << c.m_open << ' ' << c.m_extend;
        EXPECT_EQ(scoring.m_trans[2][2], c.m_diagonal) << c.m_open << ' ' << c.m_extend;
        expect_off_diagonal_zero(scoring);
    }
}

TEST(Scoring, GapRunsCostOneOpeningAndThenExtensions)
{
    for (const auto& [open, extend] : {std::pair{-4, -2}, std::pair{-6, -1}, std::pair{-2, -4}, std::pair{0, 0}}) {
        const score::Scoring scoring = score::make_scoring(open, extend);
        const int go = scoring.m_gapOpen;
        const auto& trans = scoring.m_trans;
        // n inserted bases after a match: the first reads a match cell, the rest an insert cell.
        for (int n = 1; n <= 4; ++n) {
            // State 0 is a match, 1 an insertion and 2 a deletion. Each inserted base pays the
            // opening, and trans[1][1] then turns it into an extension: with -4 and -2, three
            // bases cost -4 + (-4 + 2) + (-4 + 2) = -8.
            int run = go + trans[0][1];
            for (int i = 1; i < n; ++i)
                run += go + trans[1][1];
            EXPECT_EQ(run, open + (n - 1) * extend) << open << ' ' << extend << " n=" << n;
        }
        // A deleted pair after a match, after another deletion, after an insertion.
        EXPECT_EQ(2 * go + trans[0][2], 2 * open);
        // A deleted pair pays two openings, and trans[2][2] turns just one of them into an
        // extension. With -4 and -2 this is -8 + 2 = -6. After an insertion nothing is given back.
        EXPECT_EQ(2 * go + trans[2][2], open + extend);
        EXPECT_EQ(2 * go + trans[1][2], 2 * open);
    }
    const score::Scoring defaults = score::make_scoring(-4, -2);
    EXPECT_EQ(defaults.m_gapOpen + defaults.m_trans[0][1] +
                  2 * (defaults.m_gapOpen + defaults.m_trans[1][1]),
              -8);
}

TEST(Scoring, DiagonalSaturatesWhenTheDifferenceLeavesTheIntRange)
{
    // INT_MIN - INT_MAX is -4294967295, which would wrap to 1 in 32 bits and make a huge penalty
    // look like a small bonus. The result has to stop at the end of the range instead.
    const score::Scoring low = score::make_scoring(INT_MAX, INT_MIN);
    EXPECT_EQ(low.m_gapOpen, INT_MAX);
    EXPECT_EQ(low.m_gapExtend, INT_MIN);
    EXPECT_EQ(low.m_trans[1][1], INT_MIN);
    EXPECT_EQ(low.m_trans[2][2], INT_MIN);

    const score::Scoring high = score::make_scoring(INT_MIN, INT_MAX);
    EXPECT_EQ(high.m_trans[1][1], INT_MAX);
    EXPECT_EQ(high.m_trans[2][2], INT_MAX);
}

// Two values made with different settings stay apart: nothing is shared.
TEST(Scoring, ValuesAreIndependentOfEachOther)
{
    // Both values are made before either is read, so a table overwritten by the second call would
    // show up as -2 where the first expects 5.
    const score::Scoring first = score::make_scoring(-6, -1);
    const score::Scoring second = score::make_scoring(-2, -4);
    EXPECT_EQ(first.m_gapOpen, -6);
    EXPECT_EQ(first.m_trans[1][1], 5);
    EXPECT_EQ(second.m_gapOpen, -2);
    EXPECT_EQ(second.m_trans[1][1], -2);
}

}  // namespace

namespace {

using score::make_scoring;

TEST(Schemes, NamesComeWithTheDefaultFirst)
{
    EXPECT_EQ(score::scheme_names(), (std::vector<std::string>{"gorodkin", "ribosum85-60"}));
}

// The checks are non-fatal, so a single call reports every field that differs.
void expect_same(const score::Scoring& a, const score::Scoring& b)
{
    EXPECT_EQ(a.m_name, b.m_name);
    EXPECT_EQ(a.m_pair, b.m_pair);
    EXPECT_EQ(a.m_single, b.m_single);
    EXPECT_EQ(a.m_gapOpen, b.m_gapOpen);
    EXPECT_EQ(a.m_gapExtend, b.m_gapExtend);
    EXPECT_EQ(a.m_gapOpenTyped, b.m_gapOpenTyped);
    EXPECT_EQ(a.m_gapExtendTyped, b.m_gapExtendTyped);
    EXPECT_EQ(a.m_trans, b.m_trans);
    EXPECT_EQ(a.m_scale, b.m_scale);
    EXPECT_EQ(a.m_pairBreak, b.m_pairBreak);
}

// The default scheme by name is the scoring of a run without --scoring,
// and a broken pair costs it a gap-open, as ever.
TEST(Schemes, GorodkinByNameIsTheDefaultScoring)
{
    // An empty option stands for the scheme's own default, so two of them must match the call
    // without arguments.
    expect_same(make_scoring("gorodkin", std::nullopt, std::nullopt), make_scoring());
    expect_same(make_scoring("gorodkin", -6.5, -1), make_scoring(-6.5, -1));
    for (const auto& [open, extend] : {std::pair{-4.0, -2.0}, std::pair{-6.5, -1.0}, std::pair{3.0, 0.0}}) {
        const score::Scoring s = make_scoring(open, extend);
        EXPECT_EQ(s.m_scale, 1);
        // The broken pair costs the truncated opening, so -6.5 gives -6 for both.
        EXPECT_EQ(s.m_pairBreak, s.m_gapOpen);
    }
}

int code(const char* name)
{
    return pair_code(name);
}

// The codes follow the order of PAIR_NAMES, so 4 * base(a) + base(b) equals the pair's code. Only
// the four lower-case letters are valid here.
int base(char letter)
{
    return static_cast<int>(std::string("acgu").find(letter));
}

// Published values in bits, doubled and rounded half away from zero.
TEST(Schemes, RibosumTablesAreThePublishedBitsInHalfBits)
{
    const score::Scoring s = make_scoring("ribosum85-60", std::nullopt, std::nullopt);
    EXPECT_EQ(s.m_name, "RIBOSUM85-60");
    EXPECT_EQ(s.m_scale, 2);
    struct Case {
        const char* m_unfolded;
        const char* m_folded;
        int m_score;
    };
    // Entries are in half bits, so 11 stands for about 5.5 bits. The pairs with exchanged bases,
    // such as "cg" against "gc", would expose a mix-up of the two positions.
    for (const Case& c : {Case{"gc", "gc", 11}, Case{"au", "au", 9}, Case{"cg", "gc", 4},
                          Case{"gc", "cg", 4}, Case{"gu", "ug", -4}, Case{"cc", "ag", -29},
                          Case{"uu", "uu", 0}, Case{"ag", "ga", -17}, Case{"ug", "au", -1}}) {
        EXPECT_EQ(s.m_pair[code(c.m_unfolded)][code(c.m_folded)], c.m_score)
            << c.m_unfolded << " / " << c.m_folded;
    }
    EXPECT_EQ(s.m_single[base('a')][base('a')], 4);
    EXPECT_EQ(s.m_single[base('g')][base('c')], -5);
    EXPECT_EQ(s.m_single[base('c')][base('g')], -5);
    EXPECT_EQ(s.m_single[base('u')][base('u')], 3);
    for (int u = 0; u < 16; ++u)
        for (int f = 0; f < 16; ++f) EXPECT_EQ(s.m_pair[u][f], s.m_pair[f][u]);
}

// Option values are in bits: the scale applies before the truncation, and
// the broken-pair score keeps its distance to the gap-open.
TEST(Schemes, RibosumGapsAreBitsAndOptionsOverrideThem)
{
    struct Case {
        std::optional<double> m_open, m_extend;
        double m_openTyped, m_extendTyped;
        int m_gapOpen, m_gapExtend, m_break, m_diagonal;
    };
    // With -6.5 and no extension, the opening is -6.5 * 2 = -13, the extension -2, the broken pair
    // -13 - 6 = -19 and the diagonal -2 + 13 = 11. An explicit 0 is a real setting and does not
    // fall back to the default. In the last row the distance of 6 is taken from the scaled 4.5
    // before truncation: -1.5 becomes -1, whereas starting from the truncated 4 would give -2.
    const Case cases[] = {
        {std::nullopt, std::nullopt, -7, -1, -14, -2, -20, 12},
        {-6.5, std::nullopt, -6.5, -1, -13, -2, -19, 11},
        {std::nullopt, -0.75, -7, -0.75, -14, -1, -20, 13},
        {-10, -3, -10, -3, -20, -6, -26, 14},
        {0, 0, 0, 0, 0, 0, -6, 0},
        {2.25, 0, 2.25, 0, 4, 0, -1, -4},
    };
    for (const Case& c : cases) {
        const score::Scoring s = make_scoring("ribosum85-60", c.m_open, c.m_extend);
        // The trace uses the typed values, since the options themselves may be empty.
        SCOPED_TRACE(std::to_string(c.m_openTyped) + " " + std::to_string(c.m_extendTyped));
        EXPECT_EQ(s.m_gapOpenTyped, c.m_openTyped);
        EXPECT_EQ(s.m_gapExtendTyped, c.m_extendTyped);
        EXPECT_EQ(s.m_gapOpen, c.m_gapOpen);
        EXPECT_EQ(s.m_gapExtend, c.m_gapExtend);
        EXPECT_EQ(s.m_pairBreak, c.m_break);
        EXPECT_EQ(s.m_trans[1][1], c.m_diagonal);
        EXPECT_EQ(s.m_trans[2][2], c.m_diagonal);
        expect_off_diagonal_zero(s);
    }
}

TEST(Schemes, ValuesBeyondTheIntRangeOnceScaledSaturate)
{
    // -2e9 fits an int by itself, but doubled to -4e9 it does not, so the clamp has to come after
    // the scaling. The diagonal, INT_MAX - INT_MIN, then overflows and saturates in turn.
    const score::Scoring s = make_scoring("ribosum85-60", -2e9, 2e9);
    EXPECT_EQ(s.m_gapOpen, INT_MIN);
    EXPECT_EQ(s.m_gapExtend, INT_MAX);
    EXPECT_EQ(s.m_pairBreak, INT_MIN);
    EXPECT_EQ(s.m_trans[1][1], INT_MAX);
    EXPECT_EQ(s.m_trans[2][2], INT_MAX);
}

// An ambiguity code scores the mean over the bases it stands for, a pair
// the mean over the pairs of those bases, in internal units, rounded to
// the nearest unit with halves away from zero; the bases keep their own.
TEST(Ambiguity, ScoresAreTheMeansOverTheBases)
{
    // The position of a letter is its code, and stands runs parallel to it: 'r' at 4 stands for
    // "ag", 'n' at 14 for all four bases. A new letter must go into both at the same place.
    const std::string letters = "acguryswmbkdhvn";
    const std::string stands[] = {"a", "c", "g", "u", "ag", "cu", "cg", "au", "ac",
                                  "cgu", "gu", "agu", "acu", "acg", "acgu"};
    // std::round takes halves away from zero, so -1.5 becomes -2 and -0.5 becomes -1; a bare cast
    // would truncate them to -1 and 0.
    auto mean = [](double sum, int count) { return static_cast<int>(std::round(sum / count)); };
    for (const char* name : {"gorodkin", "ribosum85-60"}) {
        SCOPED_TRACE(name);
        // The expected means come from a scoring made without ambiguity codes, so they don't
        // depend on the rows under test.
        const score::Scoring bases = make_scoring(name, std::nullopt, std::nullopt);
        const score::Scoring s = make_scoring(name, std::nullopt, std::nullopt, true);
        ASSERT_EQ(s.m_letters, 15);
        for (std::size_t x = 0; x < letters.size(); ++x) {
            // This is fatal because, with codes out of step, every later comparison would read the
            // wrong row.
            ASSERT_EQ(rna::LetterCode(letters[x]), static_cast<int>(x));
            for (int f = 0; f < 4; ++f) {
                double sum = 0;
                for (char b : stands[x]) sum += bases.m_single[base(b)][f];
                // A plain base stands for itself alone, so its mean over one term is its own
                // score, and the same check covers the rows that must not change.
                EXPECT_EQ(s.m_single[x][f], mean(sum, static_cast<int>(stands[x].size())))
                    << letters[x] << " against " << "acgu"[f];
            }
            for (std::size_t y = 0; y < letters.size(); ++y)
                for (int f = 0; f < 16; ++f) {
                    double sum = 0;
                    // Only the row side may hold ambiguity codes; the folded side keeps its 16
                    // pairs. Each combination counts once, so "ry" averages 2 * 2 = 4 pairs and
                    // "nn" all 16.
                    for (char a : stands[x])
                        for (char b : stands[y]) sum += bases.m_pair[4 * base(a) + base(b)][f];
                    const int count = static_cast<int>(stands[x].size() * stands[y].size());
                    EXPECT_EQ(s.m_pair[s.PairRow(static_cast<int>(x), static_cast<int>(y))][f],
                              mean(sum, count))
                        << letters[x] << letters[y] << " against pair " << f;
                }
        }
    }
}

// A few worked by hand, ties among them.
TEST(Ambiguity, HandWorkedMeans)
{
    const score::Scoring g = make_scoring("gorodkin", std::nullopt, std::nullopt, true);
    const score::Scoring r = make_scoring("ribosum85-60", std::nullopt, std::nullopt, true);
    struct Case {
        const score::Scoring* m_scoring;
        const char* m_unfolded;  // one letter, or two for a pair
        const char* m_folded;
        int m_score;
    };
    // For "nn" against "au", the pair itself gives 4 and the other five canonical pairs 15; aa,
    // ac, ag, cu and uu share a base in place and give -10; the remaining five give -30. The sum
    // is -21.
    const Case cases[] = {
        {&g, "n", "a", -2},   // (1 - 3 - 3 - 3) / 4
        {&g, "r", "a", -1},   // (1 - 3) / 2
        {&g, "y", "a", -3},   // neither is a
        {&g, "b", "c", -2},   // (1 - 3 - 3) / 3 = -1.67
        {&g, "nn", "au", -1}, // -21 / 16 = -1.31
        {&g, "ry", "gc", 2},  // (ac -2, au 3, gc 4, gu 3) / 4
        {&r, "n", "a", -2},   // half bits (4 - 4 - 3 - 3) / 4 = -1.5, away from zero
        {&r, "r", "g", -1},   // (-3 + 2) / 2 = -0.5, away from zero
    };
    for (const Case& c : cases) {
        const std::string u = c.m_unfolded;
        // The length of the text picks the table: one letter reads m_single, two letters read
        // m_pair through PairRow.
        const int score = u.size() == 1
            ? c.m_scoring->m_single[rna::LetterCode(u[0])][base(c.m_folded[0])]
            : c.m_scoring->m_pair[c.m_scoring->PairRow(rna::LetterCode(u[0]), rna::LetterCode(u[1]))]
                                 [code(c.m_folded)];
        EXPECT_EQ(score, c.m_score) << u << " against " << c.m_folded;
    }
}

TEST(Schemes, AnUnknownNameIsRefused)
{
    // Names must match exactly: the display name with its capital, a bare prefix and a trailing
    // space are all refused rather than mapped to a scheme.
    for (const char* name : {"", "Gorodkin", "ribosum", "ribosum85-60 ", "blosum62"})
        EXPECT_THROW(make_scoring(name, std::nullopt, std::nullopt), std::invalid_argument) << name;
}

}  // namespace
