// Posterior probabilities of an alignment's parts: for every unfolded base
// the chance of each fate (matched to some folded base, inserted between two
// folded bases), for every folded base the chance that it is deleted; the
// weight that turns scores into probabilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aligner/common/eval.h"

// The posteriors of one alignment problem: the sum over every derivation
// (within the windows the tables were made for) weighted by
// exp(lambda * score), each fate's share of it.
struct Posteriors {
    int m_length = 0;  // unfolded bases L
    int m_folded = 0;  // folded bases n
    // [p * n + f]: unfolded base p matched to folded base f.
    std::vector<double> m_match;
    // [p * (n + 1) + q]: unfolded base p inserted after the first q folded
    // bases (between folded bases q - 1 and q).
    std::vector<double> m_insert;
    // [f]: folded base f aligned to no unfolded base.
    std::vector<double> m_deleted;
    double m_logPartition = 0;  // natural log of the weighted sum
    // The score the sum is kept at: the best derivation's, or above it where
    // values were settled (sumtables.h).
    int m_best = 0;

    Posteriors() = default;
    Posteriors(int length, int folded);

    double Match(int p, int f) const { return m_match[static_cast<std::size_t>(p) * m_folded + f]; }
    double Insert(int p, int q) const
    {
        return m_insert[static_cast<std::size_t>(p) * (m_folded + 1) + q];
    }
    // Unfolded base p matched to no folded base, wherever it stands.
    double Inserted(int p) const;
    double& Match(int p, int f) { return m_match[static_cast<std::size_t>(p) * m_folded + f]; }
    double& Insert(int p, int q) { return m_insert[static_cast<std::size_t>(p) * (m_folded + 1) + q]; }
};

// The weight lambda of a derivation of score s, exp(lambda * s), per score
// unit of the scheme. A scheme in bits times m_scale takes ln 2 / m_scale,
// the one its log-odds were made with; the Gorodkin scheme, which has no
// probabilistic reading, takes GORODKIN_LAMBDA: of 0.25 to 1.5, the one
// whose posterior codes are right as often as they claim, chosen leave one
// family out on the short set (bench/README.md).
constexpr double GORODKIN_LAMBDA = 0.7;
double posterior_lambda(const score::Scoring& scoring);

// The fate of each unfolded base in an alignment's two gapped lines ('-'
// for a gap): its posterior, in the order of the bases; for a base matched
// to a folded base, that it is matched to that one; for an inserted base,
// that it is matched to none (where it stands among the folded bases is
// the decoding's choice, whose chance the PP code would understate). Throws
// std::invalid_argument when the lines do not fit the posteriors' lengths.
std::vector<double> fate_posteriors(const Posteriors& posteriors, const std::string& unfoldedLine,
                                    const std::string& foldedLine);
