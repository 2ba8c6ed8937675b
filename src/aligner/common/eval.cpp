// Scoring of the aligner: the substitution tables of each scheme and the
// scoring value made from a scheme and the gap options.
#include "aligner/common/eval.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "seq/rna.h"

namespace score {

// Same pair: 4 canonical, 2 otherwise; two different canonical pairs: 3;
// else -2 when one base position agrees and -6 when none does.
// Canonical pairs: au cg gc gu ua ug.
const PairTable MATCH_PAIR = {{
    //  aa  ac  ag  au  ca  cc  cg  cu  ga  gc  gg  gu  ua  uc  ug  uu
    {2, -2, -2, -2, -2, -6, -6, -6, -2, -6, -6, -6, -2, -6, -6, -6},  // aa
    {-2, 2, -2, -2, -6, -2, -6, -6, -6, -2, -6, -6, -6, -2, -6, -6},  // ac
    {-2, -2, 2, -2, -6, -6, -2, -6, -6, -6, -2, -6, -6, -6, -2, -6},  // ag
    {-2, -2, -2, 4, -6, -6, 3, -2, -6, 3, -6, 3, 3, -6, 3, -2},       // au
    {-2, -6, -6, -6, 2, -2, -2, -2, -2, -6, -6, -6, -2, -6, -6, -6},  // ca
    {-6, -2, -6, -6, -2, 2, -2, -2, -6, -2, -6, -6, -6, -2, -6, -6},  // cc
    {-6, -6, -2, 3, -2, -2, 4, -2, -6, 3, -2, 3, 3, -6, 3, -6},       // cg
    {-6, -6, -6, -2, -2, -2, -2, 2, -6, -6, -6, -2, -6, -6, -6, -2},  // cu
    {-2, -6, -6, -6, -2, -6, -6, -6, 2, -2, -2, -2, -2, -6, -6, -6},  // ga
    {-6, -2, -6, 3, -6, -2, 3, -6, -2, 4, -2, 3, 3, -2, 3, -6},       // gc
    {-6, -6, -2, -6, -6, -6, -2, -6, -2, -2, 2, -2, -6, -6, -2, -6},  // gg
    {-6, -6, -6, 3, -6, -6, 3, -2, -2, 3, -2, 4, 3, -6, 3, -2},       // gu
    {-2, -6, -6, 3, -2, -6, 3, -6, -2, 3, -6, 3, 4, -2, 3, -2},       // ua
    {-6, -2, -6, -6, -6, -2, -6, -6, -6, -2, -6, -6, -2, 2, -2, -2},  // uc
    {-6, -6, -2, 3, -6, -6, 3, -6, -6, 3, -2, 3, 3, -2, 4, -2},       // ug
    {-6, -6, -6, -2, -6, -6, -6, -2, -6, -6, -6, -2, -2, -2, -2, 2},  // uu
}};

const SingleTable MATCH_SINGLE = {{
    {1, -3, -3, -3},
    {-3, 1, -3, -3},
    {-3, -3, 1, -3},
    {-3, -3, -3, 1},
}};

namespace {

// RIBOSUM85-60 in bits (../shared/data/RIBOSUM85-60.txt): rRNA blocks
// clustered at 85 % identity and compared at 60 % or less. Lower triangles
// as published; the tables are symmetric.
constexpr double RIBOSUM_SINGLE[4][4] = {
    {2.22},
    {-1.86, 1.16},
    {-1.46, -2.48, 1.03},
    {-1.39, -1.05, -1.74, 1.65},
};
constexpr double RIBOSUM_PAIR[16][16] = {
    {-2.49},
    {-7.04, -2.11},
    {-8.24, -8.89, -0.80},
    {-4.32, -2.04, -5.13, 4.49},
    {-8.84, -9.37, -10.41, -5.56, -5.13},
    {-14.37, -9.08, -14.53, -6.71, -10.45, -3.59},
    {-4.68, -5.86, -4.57, 1.67, -3.57, -5.71, 5.36},
    {-12.64, -10.45, -10.14, -5.17, -8.49, -5.77, -4.96, -2.28},
    {-6.86, -9.73, -8.61, -5.33, -7.98, -12.43, -6.00, -7.71, -1.05},
    {-5.03, -3.81, -5.77, 2.70, -5.95, -3.70, 2.11, -5.84, -4.88, 5.62},
    {-8.39, -11.05, -5.38, -5.61, -11.36, -12.58, -4.66, -13.69, -8.67, -4.13, -1.98},
    {-5.84, -4.72, -6.60, 0.59, -7.93, -7.88, -0.27, -5.61, -6.10, 1.21, -5.77, 3.47},
    {-4.01, -5.33, -5.43, 1.61, -2.42, -6.88, 2.75, -4.72, -5.85, 1.60, -5.75, -0.57, 4.97},
    {-11.32, -8.67, -8.87, -4.81, -7.08, -7.40, -4.91, -3.83, -6.63, -4.49, -12.01, -5.30, -2.98,
     -3.21},
    {-6.16, -6.93, -5.94, -0.51, -5.63, -8.41, 1.32, -7.36, -7.55, -0.08, -4.27, -2.09, 1.14, -4.76,
     3.36},
    {-9.05, -7.83, -11.07, -2.98, -8.39, -5.41, -3.67, -5.21, -11.54, -3.90, -10.79, -4.45, -3.39,
     -5.97, -4.28, -0.02},
};

// The gap scores of the RIBOSUM scheme in bits, chosen by leave-one-family-
// out (bench/README.md): a gap opens at -7 and extends at -1, and breaking a
// pair by deleting one of its bases costs 3 bits more than opening a gap.
constexpr double RIBOSUM_GAP_OPEN = -7;
constexpr double RIBOSUM_GAP_EXTEND = -1;
constexpr double RIBOSUM_BREAK_EXTRA = -3;

// A published table in bits, times the scale, rounded.
template <std::size_t N>
std::array<std::array<int, N>, N> scaled(const double (&lower)[N][N], int scale)
{
    std::array<std::array<int, N>, N> table{};
    for (std::size_t a = 0; a < N; ++a)
        for (std::size_t b = 0; b < N; ++b)
            table[a][b] = static_cast<int>(std::lround(scale * (b <= a ? lower[a][b] : lower[b][a])));
    return table;
}

// What --scoring chooses, in option units; the score of a broken pair is an
// offset from the gap-open, so that -d moves it too.
struct Scheme {
    const char* m_option;
    const char* m_name;
    PairTable m_pair;
    SingleTable m_single;
    int m_scale;
    double m_gapOpen;
    double m_gapExtend;
    double m_breakExtra;
};

const std::vector<Scheme>& schemes()
{
    static const std::vector<Scheme> all = {
        {"gorodkin", "Gorodkin", MATCH_PAIR, MATCH_SINGLE, 1, DEFAULT_GAP_OPEN, DEFAULT_GAP_EXTEND,
         0},
        // Half bits: finer units gained nothing and take room in the 16-bit scores.
        {"ribosum85-60", "RIBOSUM85-60", scaled(RIBOSUM_PAIR, 2), scaled(RIBOSUM_SINGLE, 2), 2,
         RIBOSUM_GAP_OPEN, RIBOSUM_GAP_EXTEND, RIBOSUM_BREAK_EXTRA},
    };
    return all;
}

int truncated(double value)
{
    return static_cast<int>(std::clamp<double>(std::trunc(value), INT_MIN, INT_MAX));
}

// The mean of sum over count, rounded to the nearest whole unit, halves away
// from zero: exact in integers, the same for every scheme and aligner.
int rounded_mean(long long sum, long long count)
{
    return static_cast<int>(sum >= 0 ? (2 * sum + count) / (2 * count)
                                     : -((-2 * sum + count) / (2 * count)));
}

// The tables of the unfolded letters: the bases' own, and with ambiguity the
// means over the bases each code stands for.
LetterSingleTable letter_single(const SingleTable& bases, int letters)
{
    LetterSingleTable table{};
    for (int x = 0; x < letters; ++x)
        for (int f = 0; f < 4; ++f) {
            long long sum = 0, count = 0;
            for (int b = 0; b < 4; ++b)
                if ((rna::BasesOf(x) >> b & 1u) != 0) sum += bases[b][f], ++count;
            table[x][f] = rounded_mean(sum, count);
        }
    return table;
}

LetterPairTable letter_pair(const PairTable& bases, int letters)
{
    LetterPairTable table{};
    for (int x = 0; x < letters; ++x)
        for (int y = 0; y < letters; ++y)
            for (int f = 0; f < 16; ++f) {
                long long sum = 0, count = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b)
                        if ((rna::BasesOf(x) >> a & 1u) != 0 && (rna::BasesOf(y) >> b & 1u) != 0)
                            sum += bases[4 * a + b][f], ++count;
                table[x * letters + y][f] = rounded_mean(sum, count);
            }
    return table;
}

TransitionTable transitions(int open, int extend)
{
    // Both fit an int but their difference need not; saturate rather than overflow.
    const long long diagonal = static_cast<long long>(extend) - open;
    const int clamped = static_cast<int>(std::clamp<long long>(diagonal, INT_MIN, INT_MAX));
    return {{{0, 0, 0}, {0, clamped, 0}, {0, 0, clamped}}};
}

Scoring build(const Scheme& scheme, double gapOpenValue, double gapExtendValue, bool ambiguity)
{
    const double option = SCALE;
    const int scale = scheme.m_scale;
    const int open = truncated(gapOpenValue / option * scale);
    const int extend = truncated(gapExtendValue / option * scale);
    const int letters = ambiguity ? rna::LETTERS : 4;
    return Scoring{
        .m_name = scheme.m_name,
        .m_pair = letter_pair(scheme.m_pair, letters),
        .m_single = letter_single(scheme.m_single, letters),
        .m_gapOpen = open,
        .m_gapExtend = extend,
        .m_gapOpenTyped = gapOpenValue,
        .m_gapExtendTyped = gapExtendValue,
        .m_trans = transitions(open, extend),
        .m_scale = scale,
        .m_pairBreak = truncated((gapOpenValue / option + scheme.m_breakExtra) * scale),
        .m_letters = letters,
    };
}

}  // namespace

Scoring make_scoring(double gapOpenValue, double gapExtendValue)
{
    return build(schemes().front(), gapOpenValue, gapExtendValue, false);
}

const std::vector<std::string>& scheme_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Scheme& scheme : schemes()) all.emplace_back(scheme.m_option);
        return all;
    }();
    return names;
}

Scoring make_scoring(const std::string& name, std::optional<double> gapOpenValue,
                     std::optional<double> gapExtendValue, bool ambiguity)
{
    for (const Scheme& scheme : schemes())
        if (name == scheme.m_option)
            return build(scheme, gapOpenValue.value_or(scheme.m_gapOpen * SCALE),
                         gapExtendValue.value_or(scheme.m_gapExtend * SCALE), ambiguity);
    throw std::invalid_argument("no scoring scheme \"" + name + "\"");
}

}  // namespace score
