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
//   o_p          = OCCUPANCY * L * ln max(LEAST_OCCUPANCY, (W - g_p) / W)
//   single[p][x] = round( L * ln sum_b f_p(b) * exp(S[x][b] / L)  +  o_p )
//
// At the opening position p of a consensus pair (p, q), with m_p(ab) the
// weight of members with base a at p and b at q, M_p their sum, and P the
// scheme's pair table (row xy the unfolded pair):
//
//   h_p(ab)      = m_p(ab) / M_p                    (f_p(a) * f_q(b) where M_p = 0)
//   pair[p][xy]  = round( L * ln sum_ab h_p(ab) * exp(P[xy][ab] / L)
//                         + OCCUPANCY * L * ln max(LEAST_OCCUPANCY, M_p / W) )
//
// A conserved position keeps the scheme's row of its base; a varied one
// scores every letter that some weighted member has about as well as that
// member would alone, less the log of that member's share; matching where
// most members have no base is dear. Gaps follow the seed. O and E being
// the scheme's gap-open and gap-extend terms (both below zero), s_p = g_p / W
// the share that skips position p and t_p = i_p / W the share with a base
// between positions p and p + 1 (p = 0..C; 0 before the first, C after the
// last), with s and t their means over the positions:
//
//   delete[p]    = O + round( clamp(DELETE_CONTRAST * (s_p - s) * -O,  DEAREST * O,  -E) )
//   insert[p]    = O + round( clamp(INSERT_CONTRAST * (t_p - t) * -O,  DEAREST * O,  -E) )
//
// A position's term counts for every base of a gap there, whose later bases
// add (E - O) too: so a term is at most one gap-extend cheaper than O, which
// makes a gap through places the members skip (an insert where they insert)
// cost little more than its opening, and no gap score above zero; places
// that few members skip or insert at are dearer, up to DEAREST more
// gap-opens. Rounding is to the nearest unit, halves away from zero, as the
// scheme's tables round.
//
// A record is aligned to record_profile: the member weights times
// exp(CLOSENESS_SHARPNESS * (k_m - k_max)), k_m the share of the record's
// distinct 8-mers that member m holds, so that the members closest to the
// record set its scores, and a record close to one member is aligned about
// as to that member alone.
//
// One member (weight 1, its base b at every position, no gap, no insert)
// gives f_p(b) = 1, ln exp(S[x][b] / L) = S[x][b] / L, o_p = 0, s_p = s and
// t_p = t, and every term the scheme's own: the plain profile.
#include "aligner/common/familyscores.h"

#include <algorithm>
#include <cmath>

namespace score {

namespace {

// Chosen by leave-one-family-out on the shared short pairs (each family's
// choice made on the others), DEAREST the most that keeps the score range
// of a long family's records (hundreds of bases) within the engines'.
constexpr double TEMPERATURE = 1.0;
constexpr double DELETE_CONTRAST = 24.0;
constexpr double INSERT_CONTRAST = 0.5;
constexpr double DEAREST = 0.25;
constexpr double OCCUPANCY = 4.0;
constexpr double LEAST_OCCUPANCY = 0.05;
constexpr double CLOSENESS_SHARPNESS = 30.0;

int rounded(double value) { return static_cast<int>(std::lround(value)); }

// L * ln sum_k weights[k] * exp(scores[k] / L), from the largest term so
// that no exp overflows; exactly the one score where one weight is 1.
template <std::size_t N, class Score>
int mixed(const std::array<double, N>& weights, const Score& scores, double units, double extra)
{
    double top = -HUGE_VAL;
    for (std::size_t k = 0; k < N; ++k)
        if (weights[k] > 0) top = std::max(top, static_cast<double>(scores[k]));
    double sum = 0;
    for (std::size_t k = 0; k < N; ++k)
        if (weights[k] > 0) sum += weights[k] * std::exp((scores[k] - top) / units);
    return rounded(top + units * std::log(sum) + extra);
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

// The gap term at a place that a share of the weight skips (deletes) or
// inserts at, mean being that share's mean over all places: the scheme's
// gap-open, dearer where the share is below the mean and cheaper where it
// is above, by CONTRAST gap-opens per unit of share, but never cheaper by
// more than one gap-extend. A term counts for every base of a gap, whose
// later bases add (gap-extend - gap-open) too; so only thus far cheaper
// does no gap, however long, score above zero.
int gap_term(const Scoring& scoring, double contrast, double share, double mean)
{
    if (share == mean) return scoring.m_gapOpen;
    const double change = std::clamp(contrast * (share - mean) * -scoring.m_gapOpen,
                                     DEAREST * scoring.m_gapOpen,
                                     static_cast<double>(-scoring.m_gapExtend));
    return scoring.m_gapOpen + rounded(change);
}

// L * ln of the share of the weight with a base at a position (at both
// ends of a pair), not below LEAST_OCCUPANCY: matching where most members
// have no base is dear. Exactly 0 where every member has one.
double occupancy_term(double filled, double total, double units)
{
    if (total <= 0 || filled >= total) return 0.0;
    return OCCUPANCY * units * std::log(std::max(LEAST_OCCUPANCY, filled / total));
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
        const double occupancy = occupancy_term(total - family.m_gaps[p - 1], total, units);
        for (int x = 0; x < letters; ++x) {
            const auto row = static_cast<std::size_t>(x);
            profile.m_single[p][row] = mixed(f[p - 1], scoring.m_single[row], units, occupancy);
        }
    }
    // The shares of the weight that skip each position and insert at each
    // place, and their means.
    std::vector<double> skips(n + 1, 0.0), inserts(n + 1, 0.0);
    double skipped = 0, inserted = 0;
    for (std::size_t p = 0; p <= n; ++p) {
        if (total <= 0) break;
        if (p > 0) skipped += skips[p] = family.m_gaps[p - 1] / total;
        inserted += inserts[p] = family.m_inserts[p] / total;
    }
    const double meanSkip = n > 0 ? skipped / static_cast<double>(n) : 0.0;
    const double meanInsert = inserted / static_cast<double>(n + 1);
    for (std::size_t p = 1; p <= n; ++p)
        profile.m_delete[p] = gap_term(scoring, DELETE_CONTRAST, skips[p], meanSkip);
    for (std::size_t p = 0; p <= n; ++p)
        profile.m_insert[p] = gap_term(scoring, INSERT_CONTRAST, inserts[p], meanInsert);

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
        const double occupancy = occupancy_term(sum, total, units);
        std::array<double, 16> h{};
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t b = 0; b < 4; ++b)
                h[4 * a + b] = sum > 0 ? counts[4 * a + b] / sum : f[o][a] * f[c][b];
        for (int x = 0; x < letters; ++x)
            for (int y = 0; y < letters; ++y) {
                const auto row = static_cast<std::size_t>(scoring.PairRow(x, y));
                profile.m_pair[o + 1][row] = mixed(h, scoring.m_pair[row], units, occupancy);
            }
    }
    return profile;
}

}  // namespace score

namespace score {

Profile record_profile(const Family& family, const Scoring& scoring, const std::string& sequence)
{
    const std::vector<double> close = closeness(family, sequence);
    const double closest = close.empty() ? 0.0 : *std::max_element(close.begin(), close.end());
    Family own = family;
    for (std::size_t m = 0; m < close.size(); ++m)
        own.m_weights[m] *= std::exp(CLOSENESS_SHARPNESS * (close[m] - closest));
    own.Count();
    return family_profile(own, scoring);
}

}  // namespace score
