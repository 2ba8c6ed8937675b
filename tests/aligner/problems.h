// Small alignment problems for the tests of the posteriors: a folded
// sequence, its skeletal tree and an unfolded sequence with a scoring, drawn
// at random or given; and the inside and outside passes run on one.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/common/profile.h"
#include "aligner/korvel.h"
#include "aligner/posterior/inside.h"
#include "aligner/posterior/posterior.h"
#include "skeletal/skeletal.h"

// Supplies problems and a runner for the posterior tests. A test constructs a Problem or lets draw
// or random_problem make one, picks its windows, and run_passes turns the two into a Passes of
// plain results. The windows made here span 0 to length for all folded + 1 rows, so no cell is
// left out, while Problem::Guided narrows them to a band. The random makers advance the caller's
// generator, and the two that build a Problem return null when the tree rejects the structure, so
// their result must be checked before use.
inline BandWindows every_cell(int folded, int length)
{
    GuideSpans spans;
    spans.m_first.assign(static_cast<std::size_t>(folded + 1), 0);
    spans.m_last.assign(static_cast<std::size_t>(folded + 1), length);
    return BandWindows(spans, 0, length);
}

// One small problem with everything the passes need.
struct Problem {
    std::unique_ptr<SkeletalTree> m_tree;
    std::string m_bases, m_structure, m_unfolded;
    score::Scoring m_scoring;
    std::vector<int> m_seq;
    std::vector<FoldedCell> m_cells;
    std::vector<int> m_folded;
    std::optional<score::Profile> m_profile;  // the folded side's terms; none: the plain ones

    // Throws SkeletalTree::Error when the tree cannot be built. The encoding reads m_scoring,
    // since the parameter has been moved from by then.
    Problem(const std::string& bases, const std::string& structure, const std::string& unfolded,
            score::Scoring scoring)
        : m_tree(std::make_unique<SkeletalTree>(bases.c_str(), structure.c_str())), m_bases(bases),
          m_structure(structure), m_unfolded(unfolded), m_scoring(std::move(scoring)),
          m_seq(KORVEL::Encode(*m_tree, unfolded, m_scoring)), m_cells(folded_cells(*m_tree)),
          m_folded(folded_bases(*m_tree, m_cells))
    {
    }

    int L() const { return static_cast<int>(m_seq.size()); }
    int N() const { return static_cast<int>(m_folded.size()); }
    const score::Profile* Profile() const { return m_profile ? &*m_profile : nullptr; }
    BandWindows Guided(int width) const
    {
        const score::Profile terms = m_profile ? *m_profile : score::plain_profile(*m_tree, m_scoring);
        return BandWindows(guide_alignment(m_seq, GuideScoring::From(m_scoring, terms)), width, L());
    }
    std::string Text() const
    {
        return m_structure + " " + m_bases + " vs \"" + m_unfolded + "\" " + m_scoring.m_name +
               " open " + std::to_string(m_scoring.m_gapOpen) + " extend " +
               std::to_string(m_scoring.m_gapExtend) + " break " + std::to_string(m_scoring.m_pairBreak) +
               (m_profile ? " with a profile" : "");
    }
};

// When m_derivable is false the other fields keep their defaults and mean nothing.
struct Passes {
    bool m_derivable = false;
    double m_logPartition = 0;
    int m_best = 0;
    Posteriors m_posteriors;
};

// Free ends of a problem, on or off.
inline FreeEnds free_ends(const Problem& problem, bool on)
{
    return FreeEnds{on, problem.N(), problem.L()};
}

// ratioLimit: where the passes settle their values (sumtables.h).
inline Passes run_passes(const Problem& problem, const BandWindows& windows, int threads = 1, bool freeEnds = false,
                         double ratioLimit = SUM_RATIO_LIMIT)
{
    const std::vector<BandBox> boxes = band_boxes(problem.m_cells, windows);
    EngineJob job{*problem.m_tree, problem.m_seq, problem.m_scoring, threads, nullptr, free_ends(problem, freeEnds)};
    job.m_profile = problem.Profile();
    job.m_cells = &problem.m_cells;
    job.m_windows = &windows;
    job.m_boxes = &boxes;
    InsideOutside passes(job, posterior_lambda(problem.m_scoring), ratioLimit);
    passes.Fill([](int) {}, [](int) {});
    Passes out;
    out.m_derivable = passes.Derivable();
    if (!out.m_derivable) return out;
    out.m_logPartition = passes.LogPartition();
    out.m_best = passes.BestScore();
    out.m_posteriors = passes.Outside();
    return out;
}

// A penalty left out is passed on as nullopt, which differs from a given penalty of 0.
inline score::Scoring scheme(const char* name, std::optional<double> open = std::nullopt,
                      std::optional<double> extend = std::nullopt)
{
    return score::make_scoring(name, open, extend);
}

inline std::string random_bases(std::mt19937& rng, int length)
{
    std::string bases;
    for (int n = 0; n < length; ++n) bases += "acgu"[rng() % 4];
    return bases;
}

// Nested "()" pairs, then "[]" pairs among what is left.
inline std::string random_structure(std::mt19937& rng, int length)
{
    std::string structure(static_cast<std::size_t>(length), '.');
    // The second kind sees just the positions still unpaired, so its pairs may cross the first:
    // "(.)." can become "([)]".
    for (const char* kind : {"()", "[]"}) {
        std::vector<int> open;
        for (int p = 0; p < length; ++p) {
            if (structure[static_cast<std::size_t>(p)] != '.') continue;
            // With a position open, 40 in 100 close it, 30 open another and 30 stay unpaired; with
            // none open, 70 stay unpaired.
            const unsigned roll = rng() % 100;
            if (!open.empty() && roll < 40) {
                // Brackets are written when a pair closes, so positions still open at the end
                // remain dots and the structure is balanced. Taking the last opened position keeps
                // pairs of one kind nested.
                structure[static_cast<std::size_t>(open.back())] = kind[0];
                structure[static_cast<std::size_t>(p)] = kind[1];
                open.pop_back();
            } else if (roll >= 70) {
                open.push_back(p);
            }
        }
    }
    return structure;
}

inline unsigned seed_from_environment(unsigned fallback)
{
    const char* text = std::getenv("VARNOLT_TEST_SEED");
    // A variable set to text without a leading number gives seed 0, not the fallback.
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Hairpins side by side, which take branches to derive.
inline std::string random_hairpins(std::mt19937& rng)
{
    // "()" is listed twice, so it is drawn half the time.
    static const char* const UNITS[] = {"()", "(.)", ".", "()"};
    // Whole units are added until the length reaches 6, so it ends from 6 to 8: "()" and "(.)"
    // make 5, and another "(.)" makes 8.
    std::string structure;
    while (structure.size() < 6) structure += UNITS[rng() % 4];
    return structure;
}

// Draws a derivable problem of at most seven folded and five unfolded bases.
inline std::unique_ptr<Problem> draw(std::mt19937& rng)
{
    const std::string structure =
        rng() % 3 == 0 ? random_hairpins(rng) : random_structure(rng, 1 + static_cast<int>(rng() % 6));
    const std::string bases = random_bases(rng, static_cast<int>(structure.size()));
    const std::string unfolded = random_bases(rng, static_cast<int>(rng() % 6));
    const auto& names = score::scheme_names();
    // The remainders are cast to int before the subtraction, which would wrap in unsigned
    // arithmetic. Opening runs from -7 to 1 and extension from -5 to 1, so zero and positive
    // values are tried too.
    const score::Scoring scoring = score::make_scoring(
        names[rng() % names.size()], static_cast<double>(static_cast<int>(rng() % 9) - 7),
        static_cast<double>(static_cast<int>(rng() % 7) - 5));
    try {
        return std::make_unique<Problem>(bases, structure, unfolded, scoring);
    } catch (const SkeletalTree::Error&) {
        return nullptr;
    }
}

// The folded bases mutated by substitutions, insertions and deletions.
inline std::string mutate(std::mt19937& rng, const std::string& bases)
{
    std::string out;
    for (char b : bases) {
        const unsigned roll = rng() % 100;
        // A deleted base skips the insertion below as well. Rolls 8 to 19 substitute, though one
        // draw in four gives the same base again.
        if (roll < 8) continue;
        out += roll < 20 ? "acgu"[rng() % 4] : b;
        if (rng() % 100 < 8) out += "acgu"[rng() % 4];
    }
    return out;
}

// Random folded bases of the length with a random structure, and the
// unfolded sequence made from them; none when the structure is not
// derivable.
template <class Unfolded>
inline std::unique_ptr<Problem> random_problem(std::mt19937& rng, int length, Unfolded&& unfolded,
                                        const score::Scoring& scoring)
{
    const std::string bases = random_bases(rng, length);
    const std::string structure = random_structure(rng, length);
    try {
        // The callable runs inside the try, after both random strings are drawn; exceptions other
        // than the tree's own reach the caller.
        return std::make_unique<Problem>(bases, structure, unfolded(bases), scoring);
    } catch (const SkeletalTree::Error&) {
        return nullptr;
    }
}
