// Posterior probabilities of an alignment's parts.
#include "aligner/posterior/posterior.h"

#include <cmath>
#include <stdexcept>

// Holds the posteriors of one problem in flat tables, starting at zero, and reads them back along
// a given alignment. The insert table has one column more per unfolded base than the match table,
// as a base can stand before the first folded base or after the last. fate_posteriors walks two
// gapped lines column by column, taking a match entry for a paired base and the row sum of
// Inserted for one opposite a gap.
Posteriors::Posteriors(int length, int folded)
    : m_length(length), m_folded(folded),
      m_match(static_cast<std::size_t>(length) * static_cast<std::size_t>(folded), 0.0),
      m_insert(static_cast<std::size_t>(length) * static_cast<std::size_t>(folded + 1), 0.0),
      m_deleted(static_cast<std::size_t>(folded), 0.0)
{
}

double posterior_lambda(const score::Scoring& scoring)
{
    if (scoring.m_name == "Gorodkin") return GORODKIN_LAMBDA;
    // With m_scale 2 this is about 0.347, so two score units double a derivation's weight.
    return std::log(2.0) / scoring.m_scale;
}

std::vector<double> fate_posteriors(const Posteriors& posteriors, const std::string& unfoldedLine,
                                    const std::string& foldedLine)
{
    if (unfoldedLine.size() != foldedLine.size())
        throw std::invalid_argument("alignment lines differ in length");
    std::vector<double> perBase;
    perBase.reserve(static_cast<std::size_t>(posteriors.m_length));
    int folded = 0;  // folded bases left of the column
    for (std::size_t c = 0; c < unfoldedLine.size(); ++c) {
        const bool hasUnfolded = unfoldedLine[c] != '-';
        const bool hasFolded = foldedLine[c] != '-';
        if (hasUnfolded) {
            const int p = static_cast<int>(perBase.size());
            // Checked before the tables are indexed. An inserted base may stand after the last
            // folded base (folded == m_folded), a matched one may not.
            if (p >= posteriors.m_length || (hasFolded && folded >= posteriors.m_folded) ||
                folded > posteriors.m_folded)
                throw std::invalid_argument("alignment does not fit the posteriors");
            perBase.push_back(hasFolded ? posteriors.Match(p, folded) : posteriors.Inserted(p));
        }
        if (hasFolded) ++folded;
    }
    if (static_cast<int>(perBase.size()) != posteriors.m_length || folded != posteriors.m_folded)
        throw std::invalid_argument("alignment does not fit the posteriors");
    return perBase;
}

double Posteriors::Inserted(int p) const
{
    double total = 0;
    for (int q = 0; q <= m_folded; ++q) total += Insert(p, q);
    return total;
}
