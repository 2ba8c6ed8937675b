// The scores of a family under a scheme.
//
// With W the family's total weight and, at consensus position p (1..C,
// column c = p - 1 of the counts), n_p(b) the weight of members with base b
// there and g_p the weight of members with none:
//
//   f_p(b)      = n_p(b) / sum_b' n_p(b')           (1/4 each where no member has a base)
//   single[p][x] = round( sum_b f_p(b) * S[x][b] )
//
// S being the scheme's substitution table (row x an unfolded letter, the
// ambiguity codes included, column b a folded base), so that the scheme is
// the prior: every member's base is scored as the scheme scores it, and the
// profile is the weighted mean. At the opening position p of a consensus
// pair (p, q), with m_p(ab) the weight of members with base a at p and b at
// q, and P the scheme's pair table:
//
//   h_p(ab)        = m_p(ab) / sum m_p          (f_p(a) * f_q(b) where no member has both)
//   pair[p][xy]    = round( sum_ab h_p(ab) * P[xy][ab] )
//
// Gaps follow the seed, O being the scheme's gap-open term and i_p the
// weight of members with a base between consensus positions p and p + 1
// (p = 0..C; 0 before the first, C after the last):
//
//   delete[p] = round( O * (1 - DELETE_SHARE * g_p / W) )
//   insert[p] = round( O * (1 - INSERT_SHARE * i_p / W) )
//
// A column that every member skips is deleted for (1 - DELETE_SHARE) of a
// gap-open, a place where every member inserts is inserted at for
// (1 - INSERT_SHARE); gap extension stays the scheme's. Rounding is to the
// nearest unit, halves away from zero, as the scheme's own tables round.
// One member (weight 1, base b everywhere, no gap, no insert) gives
// f_p(b) = 1 and every term the scheme's own: the plain profile.
#include "aligner/common/familyscores.h"

#include <cmath>

namespace score {

namespace {

constexpr double DELETE_SHARE = 1.0;
constexpr double INSERT_SHARE = 1.0;

int rounded(double value) { return static_cast<int>(std::lround(value)); }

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
    for (std::size_t p = 1; p <= n; ++p) {
        const std::array<double, 4>& fp = f[p - 1];
        for (int x = 0; x < letters; ++x) {
            double sum = 0;
            for (std::size_t b = 0; b < 4; ++b)
                sum += fp[b] * scoring.m_single[static_cast<std::size_t>(x)][b];
            profile.m_single[p][static_cast<std::size_t>(x)] = rounded(sum);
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
                double value = 0;
                for (std::size_t k = 0; k < 16; ++k) value += h[k] * scoring.m_pair[row][k];
                profile.m_pair[o + 1][row] = rounded(value);
            }
    }
    return profile;
}

}  // namespace score
