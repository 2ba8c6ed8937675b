// The scores of a family under a scheme.
//
// The scheme is the prior: its score S[x][b] of an unfolded letter x (the
// ambiguity codes included) against a folded base b is read as log-odds,
// exp(S[x][b] / L) the odds that x stands where b does, with L the scheme's
// units of one natural log (its scale / ln 2: the tables are in bits) times
// TEMPERATURE. A consensus position scores x by the odds against the
// family's members there, mixed by their weights. With W the family's total
// weight and, at consensus position p (1..C, column c = p - 1 of the
// counts), n_p(b) the weight of members with base b there and g_p the
// weight of members with none:
//
//   f_p(b)       = n_p(b) / sum_b' n_p(b')          (1/4 each where no member has a base)
//   single[p][x] = round( L * ln sum_b f_p(b) * exp(S[x][b] / L) )
//
// At the opening position p of a consensus pair (p, q), with m_p(ab) the
// weight of members with base a at p and b at q, and P the scheme's pair
// table (row xy the unfolded pair):
//
//   h_p(ab)      = m_p(ab) / sum m_p                (f_p(a) * f_q(b) where no member has both)
//   pair[p][xy]  = round( L * ln sum_ab h_p(ab) * exp(P[xy][ab] / L) )
//
// A conserved position keeps the scheme's row of its base; a varied one
// scores every letter that some weighted member has about as well as that
// member would alone, less the log of that member's share. Gaps follow the
// seed, O being the scheme's gap-open term and i_p the weight of members
// with a base between consensus positions p and p + 1 (p = 0..C; 0 before
// the first, C after the last):
//
//   delete[p]    = round( O * (1 - DELETE_SHARE * g_p / W) )
//   insert[p]    = round( O * (1 - INSERT_SHARE * i_p / W) )
//
// so a column that every member skips is deleted for (1 - DELETE_SHARE) of
// a gap-open, a place where every member inserts is inserted at for
// (1 - INSERT_SHARE); gap extension stays the scheme's. Rounding is to the
// nearest unit, halves away from zero, as the scheme's tables round. One
// member (weight 1, its base b at every position, no gap, no insert) gives
// f_p(b) = 1, ln exp(S[x][b] / L) = S[x][b] / L, and every term the scheme's
// own: the plain profile.
#include "aligner/common/familyscores.h"

#include <algorithm>
#include <cmath>

namespace score {

namespace {

constexpr double TEMPERATURE = 1.0;
constexpr double DELETE_SHARE = 1.0;
constexpr double INSERT_SHARE = 1.0;

int rounded(double value) { return static_cast<int>(std::lround(value)); }

// L * ln sum_k weights[k] * exp(scores[k] / L), from the largest term so
// that no exp overflows; exactly the one score where one weight is 1.
template <std::size_t N, class Score>
int mixed(const std::array<double, N>& weights, const Score& scores, double units)
{
    double top = -HUGE_VAL;
    for (std::size_t k = 0; k < N; ++k)
        if (weights[k] > 0) top = std::max(top, static_cast<double>(scores[k]));
    double sum = 0;
    for (std::size_t k = 0; k < N; ++k)
        if (weights[k] > 0) sum += weights[k] * std::exp((scores[k] - top) / units);
    return rounded(top + units * std::log(sum));
}

// The base distribution at a consensus position (0-based).
std::array<double, 4> distribution(const Family& family, std::size_t c)
{
    const std::array<double, 4>& counts = family.m_bases[c];
    const double sum = counts[0] + counts[1] + counts[2] + counts[3];
    std::array<double, 4> f{};
    for (std::size_t b = 0; b < 4; ++b) f[b] = sum > 0 ? counts[b] / sum : 0.25;
    return f;
}

int gap_term(int gapOpen, double share, double weight, double total)
{
    if (weight <= 0 || total <= 0) return gapOpen;
    return rounded(gapOpen * (1.0 - share * weight / total));
}

}  // namespace

Profile family_profile(const Family& family, const Scoring& scoring)
{
    const std::size_t n = family.Consensus();
    const double total = family.TotalWeight();
    Profile profile;
    profile.m_length = static_cast<int>(n);
    profile.m_single.assign(n + 1, {});
    profile.m_pair.assign(n + 1, {});
    profile.m_delete.assign(n + 1, 0);
    profile.m_insert.assign(n + 1, 0);

    std::vector<std::array<double, 4>> f(n);
    for (std::size_t c = 0; c < n; ++c) f[c] = distribution(family, c);
    const int letters = scoring.m_letters;
    const double units = TEMPERATURE * scoring.m_scale / std::log(2.0);
    for (std::size_t p = 1; p <= n; ++p) {
        for (int x = 0; x < letters; ++x) {
            const auto row = static_cast<std::size_t>(x);
            profile.m_single[p][row] = mixed(f[p - 1], scoring.m_single[row], units);
        }
        profile.m_delete[p] = gap_term(scoring.m_gapOpen, DELETE_SHARE, family.m_gaps[p - 1], total);
    }
    for (std::size_t p = 0; p <= n; ++p)
        profile.m_insert[p] = gap_term(scoring.m_gapOpen, INSERT_SHARE, family.m_inserts[p], total);

    // The pairs, at their opening positions.
    const std::string& structure = family.m_folded.m_structure;
    std::vector<std::size_t> open[2];
    for (std::size_t c = 0; c < n; ++c) {
        const char mark = structure[c];
        if (mark == '(' || mark == '[') {
            open[mark == '(' ? 0 : 1].push_back(c);
            continue;
        }
        if (mark != ')' && mark != ']') continue;
        std::vector<std::size_t>& stack = open[mark == ')' ? 0 : 1];
        const std::size_t o = stack.back();
        stack.pop_back();
        const std::array<double, 16>& counts = family.m_pairs[o];
        double sum = 0;
        for (double v : counts) sum += v;
        std::array<double, 16> h{};
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t b = 0; b < 4; ++b)
                h[4 * a + b] = sum > 0 ? counts[4 * a + b] / sum : f[o][a] * f[c][b];
        for (int x = 0; x < letters; ++x)
            for (int y = 0; y < letters; ++y) {
                const auto row = static_cast<std::size_t>(scoring.PairRow(x, y));
                profile.m_pair[o + 1][row] = mixed(h, scoring.m_pair[row], units);
            }
    }
    return profile;
}

}  // namespace score
