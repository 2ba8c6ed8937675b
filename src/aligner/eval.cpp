// Scoring of the aligner: the Gorodkin tables and the scoring value made from them.
#include "aligner/eval.h"

#include <algorithm>
#include <climits>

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

Scoring make_scoring(double gapOpenValue, double gapExtendValue)
{
    const int open = static_cast<int>(gapOpenValue);
    const int extend = static_cast<int>(gapExtendValue);
    // Both fit an int but their difference need not; saturate rather than overflow.
    const long long diagonal = static_cast<long long>(extend) - open;
    const int clamped = static_cast<int>(std::clamp<long long>(diagonal, INT_MIN, INT_MAX));
    return Scoring{
        .m_name = "Gorodkin",
        .m_pair = MATCH_PAIR,
        .m_single = MATCH_SINGLE,
        .m_gapOpen = open,
        .m_gapExtend = extend,
        .m_gapOpenTyped = gapOpenValue,
        .m_gapExtendTyped = gapExtendValue,
        .m_trans = {{{0, 0, 0}, {0, clamped, 0}, {0, 0, clamped}}},
    };
}

}  // namespace score
