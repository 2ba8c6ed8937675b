// The alignment of maximum expected accuracy against brute force, the score
// of a derivation, and both decodings through the face.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aligner/accuracy.h"
#include "aligner/boxwalk.h"
#include "aligner/enumerate.h"
#include "aligner/problems.h"
#include "aligner/workers.h"

namespace {

// A derivation's accuracy as the decoding counts it: each fate's posterior
// (times the gap weight for a gap) in whole units.
long long accuracy_of(const std::vector<Fate>& fates, const Posteriors& posteriors, double gapWeight)
{
    long long total = 0;
    for (const auto& [p, kind, f] : fates) {
        // Kind 'm' takes its posterior unweighted. Any kind other than 'm' and 'i' is read as a
        // deletion, which looks only at f and ignores p.
        const double weight = kind == 'm'   ? posteriors.Match(p, f)
                              : kind == 'i' ? gapWeight * posteriors.Insert(p, f)
                                            : gapWeight * posteriors.m_deleted[static_cast<std::size_t>(f)];
        // Each term is rounded before it is added, so the total is an exact integer that ASSERT_EQ
        // can compare. Rounding the sum once instead could differ by a few units.
        total += std::llround(weight * ACCURACY_UNITS);
    }
    return total;
}

// Checks the decoding in windows against every derivation there.
void check_accuracy(const Problem& problem, const BandWindows& windows, int& compared)
{
    const std::vector<BandBox> boxes = band_boxes(problem.m_cells, windows);
    DerivationEnumerator enumerator(*problem.m_tree, problem.m_seq, problem.m_scoring,
                                    windows.Full() ? nullptr : &boxes);
    const auto all = enumerator.All();
    // No list, or an empty one, returns before the counter moves, so the caller's threshold on the
    // count shows how many cases were really checked.
    if (!all || all->empty()) return;
    const Passes passes = run_passes(problem, windows);
    ASSERT_TRUE(passes.m_derivable);
    // At 0.0 only matches earn anything, and at 2.0 a gap earns double. An insertion with
    // posterior 0.25 is worth 0, 0.125 and 0.5 before scaling to units.
    for (double gapWeight : {0.0, 0.5, 2.0}) {
        SCOPED_TRACE("gap weight " + std::to_string(gapWeight));
        long long best = LLONG_MIN;
        for (const EnumeratedDerivation& d : *all) {
            // Only the nodes are copied over, so derivation_score has to rebuild the score from
            // the tree and the scoring.
            AlignedTree tree;
            tree.m_nodes = d.m_nodes;
            ASSERT_EQ(derivation_score(tree, problem.m_scoring), d.m_score);
            best = std::max(best, accuracy_of(rendered_fates(d, problem.L(), problem.N()),
                                              passes.m_posteriors, gapWeight));
        }
        Workers workers(1);
        const BoxWalk walk{*problem.m_tree, problem.m_seq, problem.m_cells, boxes, workers};
        const WeightedDerivation decoded = accuracy_alignment(walk, problem.m_scoring, passes.m_posteriors, gapWeight);
        // The weights are compared rather than the nodes, because several derivations may tie for
        // the best accuracy.
        ASSERT_EQ(decoded.m_weight, best);
        ASSERT_EQ(decoded.m_aligned->m_score, derivation_score(*decoded.m_aligned, problem.m_scoring));
        // The decoded nodes go through the same rendering and sum as the enumerated ones, which
        // shows that the reported weight belongs to the tree returned with it.
        EnumeratedDerivation traced;
        traced.m_nodes = decoded.m_aligned->m_nodes;
        ASSERT_EQ(accuracy_of(rendered_fates(traced, problem.L(), problem.N()), passes.m_posteriors, gapWeight),
                  best);
    }
    ++compared;
}

}  // namespace

TEST(Accuracy, TheDecodedDerivationIsTheMostAccurateOneEnumerated)
{
    // Also: every enumerated derivation's score, summed from its aligned
    // tree alone, is the one the grammar gave it.
    const unsigned seed = seed_from_environment(4242u);
    std::mt19937 rng(seed);
    int compared = 0, banded = 0;
    for (int c = 0; c < 250; ++c) {
        const std::unique_ptr<Problem> problem = draw(rng);
        if (!problem) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        check_accuracy(*problem, every_cell(problem->N(), problem->L()), compared);
        // A failed ASSERT inside check_accuracy leaves only that function, so the test has to look
        // for it here and stop.
        if (HasFatalFailure()) return;
        check_accuracy(*problem, problem->Guided(1), banded);
        if (HasFatalFailure()) return;
    }
    std::cout << "seed " << seed << ": " << compared << " cases over all cells, " << banded << " in a band\n";
    // Undrawn problems and skipped enumerations pass silently. These floors keep the test from
    // succeeding with little compared.
    EXPECT_GT(compared, 100);
    EXPECT_GT(banded, 100);
}

namespace {

struct Decoded {
    int m_score = 0;
    std::vector<AlignedTreeNode> m_nodes;
    std::vector<double> m_posteriors;
    int m_band = 0;
};

// The options come by value, so setting the scoring pointer leaves the caller's copy alone. The
// check is an EXPECT because gtest's ASSERT macros need a function returning void.
Decoded align(const Problem& problem, AlignOptions options)
{
    options.m_scoring = &problem.m_scoring;
    const AlignResult result = KORVEL::Align(*problem.m_tree, problem.m_unfolded, options);
    EXPECT_EQ(derivation_score(*result.m_aligned, problem.m_scoring), result.m_aligned->m_score);
    return {result.m_aligned->m_score, result.m_aligned->m_nodes, result.m_posteriors, result.m_band};
}

}  // namespace

TEST(Accuracy, BothDecodingsThroughTheFaceWithEveryEngineAndBand)
{
    // The score decoding keeps its alignment when posteriors are asked; the
    // accuracy decoding's score line is its own derivation's score, never
    // above the best; the posteriors are probabilities, one per base; and
    // neither the engines nor the threads change anything.
    const unsigned seed = seed_from_environment(99u);
    std::mt19937 rng(seed);
    int compared = 0;
    for (int c = 0; c < 16; ++c) {
        // The problem and its mutations draw from the one generator, so a case depends on all
        // draws before it. To repeat a failure, run the loop from the start with the traced seed.
        const std::unique_ptr<Problem> problem = random_problem(
            rng, 12 + static_cast<int>(rng() % 10), [&](const std::string& bases) { return mutate(rng, bases); },
            scheme(c % 2 == 0 ? "ribosum85-60" : "gorodkin"));
        if (!problem) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        for (int band : {AlignOptions::BAND_NONE, 2, AlignOptions::BAND_AUTO}) {
            SCOPED_TRACE("band " + std::to_string(band));
            // One options object is changed step by step through the five runs, and each setting
            // stays for the later ones, so the order of the blocks matters.
            AlignOptions options;
            options.m_band = band;
            const Decoded plain = align(*problem, options);
            options.m_posteriors = true;
            const Decoded score = align(*problem, options);
            ASSERT_EQ(score.m_nodes, plain.m_nodes);
            ASSERT_EQ(static_cast<int>(score.m_posteriors.size()), problem->L());
            // The small excess over 1 allows for floating-point rounding. A NaN fails too, since
            // both comparisons are then false.
            for (double p : score.m_posteriors) ASSERT_TRUE(p >= 0 && p <= 1 + 1e-9) << p;
            options.m_decoding = AlignOptions::Decoding::MEA;
            const Decoded mea = align(*problem, options);
            ASSERT_LE(mea.m_score, score.m_score);
            ASSERT_EQ(mea.m_band, score.m_band);
            ASSERT_EQ(static_cast<int>(mea.m_posteriors.size()), problem->L());
            options.m_engines = AlignOptions::Engines::LITERAL;
            const Decoded literal = align(*problem, options);
            ASSERT_EQ(literal.m_nodes, mea.m_nodes);
            // The doubles are compared without tolerance, so an engine that adds the same terms in
            // another order can fail here.
            ASSERT_EQ(literal.m_posteriors, mea.m_posteriors);
            // The engine has to be set again, or LITERAL would carry over into the threaded run.
            options.m_engines = AlignOptions::Engines::FAST;
            options.m_threads = 4;
            const Decoded shared = align(*problem, options);
            ASSERT_EQ(shared.m_nodes, mea.m_nodes);
            ASSERT_EQ(shared.m_posteriors, mea.m_posteriors);
        }
        ++compared;
    }
    EXPECT_GT(compared, 8);
}
