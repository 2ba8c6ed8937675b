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

#include "aligner/enumerate.h"
#include "aligner/posterior/weighted.h"
#include "aligner/problems.h"
#include "aligner/profiles.h"

namespace {

// A derivation's accuracy as the decoding counts it: each fate's posterior
// (times the gap weight for a gap) in whole units.
long long accuracy_of(const std::vector<Fate>& fates, const Posteriors& posteriors, double gapWeight)
{
    long long total = 0;
    for (const auto& [p, kind, f] : fates) {
        const double weight = kind == 'm'   ? posteriors.Match(p, f)
                              : kind == 'i' ? gapWeight * posteriors.Insert(p, f)
                                            : gapWeight * posteriors.m_deleted[static_cast<std::size_t>(f)];
        total += std::llround(weight * ACCURACY_UNITS);
    }
    return total;
}

// The enumerated derivation with these nodes; null when none has them.
const EnumeratedDerivation* find_derivation(const std::vector<EnumeratedDerivation>& all,
                                            const std::vector<AlignedTreeNode>& nodes)
{
    for (const EnumeratedDerivation& d : all)
        if (d.m_nodes == nodes) return &d;
    return nullptr;
}

// Checks the decoding in windows against every derivation there: the most
// accurate one, and the scheme's score of it.
void check_accuracy(const Problem& problem, const BandWindows& windows, int& compared, bool freeEnds = false)
{
    const std::vector<BandBox> boxes = band_boxes(problem.m_cells, windows);
    DerivationEnumerator enumerator(*problem.m_tree, problem.m_seq, problem.m_scoring,
                                    windows.Full() ? nullptr : &boxes, freeEnds);
    const auto all = enumerator.All();
    if (!all || all->empty()) return;
    const Passes passes = run_passes(problem, windows, 1, freeEnds);
    ASSERT_TRUE(passes.m_derivable);
    for (double gapWeight : {0.0, 0.5, 2.0}) {
        SCOPED_TRACE("gap weight " + std::to_string(gapWeight));
        long long best = LLONG_MIN;
        for (const EnumeratedDerivation& d : *all) {
            if (!freeEnds) {
                AlignedTree tree;
                tree.m_nodes = d.m_nodes;
                ASSERT_EQ(derivation_score(tree, problem.m_scoring), d.m_score);
            }
            best = std::max(best, accuracy_of(rendered_fates(d, problem.L(), problem.N()),
                                              passes.m_posteriors, gapWeight));
        }
        EngineJob job{*problem.m_tree, problem.m_seq, problem.m_scoring, 1, nullptr, free_ends(problem, freeEnds)};
        job.m_cells = &problem.m_cells;
        job.m_boxes = &boxes;
        WeightedPass pass(job, &passes.m_posteriors, gapWeight);
        pass.Fill([](int) {}, [](int) {});
        const WeightedDerivation decoded = pass.Traceback();
        ASSERT_EQ(decoded.m_weight, best);
        const EnumeratedDerivation* traced = find_derivation(*all, decoded.m_aligned->m_nodes);
        ASSERT_NE(traced, nullptr) << "the traced derivation is no derivation of the grammar";
        ASSERT_EQ(decoded.m_aligned->m_score, traced->m_score);
        ASSERT_EQ(accuracy_of(rendered_fates(*traced, problem.L(), problem.N()), passes.m_posteriors, gapWeight),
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
    int compared = 0, banded = 0, freeEnds = 0;
    for (int c = 0; c < 250; ++c) {
        const std::unique_ptr<Problem> problem = draw(rng);
        if (!problem) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        check_accuracy(*problem, every_cell(problem->N(), problem->L()), compared);
        if (HasFatalFailure()) return;
        check_accuracy(*problem, problem->Guided(1), banded);
        if (HasFatalFailure()) return;
        SCOPED_TRACE("free ends");
        check_accuracy(*problem, every_cell(problem->N(), problem->L()), freeEnds, true);
        if (HasFatalFailure()) return;
    }
    std::cout << "seed " << seed << ": " << compared << " cases over all cells, " << banded << " in a band, "
              << freeEnds << " with free ends\n";
    EXPECT_GT(compared, 100);
    EXPECT_GT(banded, 100);
    EXPECT_GT(freeEnds, 100);
}

namespace {

struct Decoded {
    int m_score = 0;
    std::vector<AlignedTreeNode> m_nodes;
    std::vector<double> m_posteriors;
    int m_band = 0;
};

Decoded align(const Problem& problem, AlignOptions options)
{
    options.m_scoring = &problem.m_scoring;
    options.m_profile = problem.Profile();
    const AlignResult result = KORVEL::Align(*problem.m_tree, problem.m_unfolded, options);
    EXPECT_EQ(derivation_score(*result.m_aligned, problem.m_scoring, problem.Profile()), result.m_aligned->m_score);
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
        const std::unique_ptr<Problem> problem = random_problem(
            rng, 12 + static_cast<int>(rng() % 10), [&](const std::string& bases) { return mutate(rng, bases); },
            scheme(c % 2 == 0 ? "ribosum85-60" : "gorodkin"));
        if (!problem) continue;
        std::mt19937 own(static_cast<unsigned>(c));
        if (c % 3 == 2) problem->m_profile = random_profile(own, *problem->m_tree, problem->m_scoring);
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        for (int band : {AlignOptions::BAND_NONE, 2, AlignOptions::BAND_AUTO}) {
            SCOPED_TRACE("band " + std::to_string(band));
            AlignOptions options;
            options.m_band = band;
            const Decoded plain = align(*problem, options);
            options.m_posteriors = true;
            const Decoded score = align(*problem, options);
            ASSERT_EQ(score.m_nodes, plain.m_nodes);
            ASSERT_EQ(static_cast<int>(score.m_posteriors.size()), problem->L());
            for (double p : score.m_posteriors) ASSERT_TRUE(p >= 0 && p <= 1 + 1e-9) << p;
            options.m_decoding = AlignOptions::Decoding::MEA;
            const Decoded mea = align(*problem, options);
            ASSERT_LE(mea.m_score, score.m_score);
            ASSERT_EQ(mea.m_band, score.m_band);
            ASSERT_EQ(static_cast<int>(mea.m_posteriors.size()), problem->L());
            options.m_engines = AlignOptions::Engines::LITERAL;
            const Decoded literal = align(*problem, options);
            ASSERT_EQ(literal.m_nodes, mea.m_nodes);
            ASSERT_EQ(literal.m_posteriors, mea.m_posteriors);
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

TEST(FreeEnds, TheBestDerivationIsTheBruteForcesAndTheLiteralTablesOnes)
{
    // The weighted engine, which aligns with free ends in place of the
    // packed and banded ones, against the literal tables with free ends:
    // the same derivation, exact and in bands; both the best of every
    // enumerated derivation. Free ends never score less than global ends
    // over all cells where no gap score is above 0. Every fourth case
    // scores by a random profile, which the enumeration does not read:
    // there the two engines are compared.
    const unsigned seed = seed_from_environment(808u);
    std::mt19937 rng(seed);
    int compared = 0, freer = 0;
    for (int c = 0; c < 300; ++c) {
        const std::unique_ptr<Problem> problem = draw(rng);
        if (!problem) continue;
        std::mt19937 own(static_cast<unsigned>(c));
        if (c % 4 == 3) problem->m_profile = random_profile(own, *problem->m_tree, problem->m_scoring);
        const bool plain = !problem->m_profile;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        DerivationEnumerator enumerator(*problem->m_tree, problem->m_seq, problem->m_scoring, nullptr, true);
        const auto all = enumerator.All();
        if (!all) continue;
        long best = LONG_MIN;
        for (const EnumeratedDerivation& d : *all) best = std::max(best, d.m_score);
        for (int band : {AlignOptions::BAND_NONE, 1, AlignOptions::BAND_AUTO}) {
            SCOPED_TRACE("band " + std::to_string(band));
            AlignOptions options;
            options.m_scoring = &problem->m_scoring;
            options.m_profile = problem->Profile();
            options.m_band = band;
            const AlignResult global = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
            options.m_freeEnds = true;
            const AlignResult weighted = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
            options.m_engines = AlignOptions::Engines::LITERAL;
            const AlignResult literal = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
            ASSERT_EQ(weighted.m_aligned->m_score, literal.m_aligned->m_score);
            ASSERT_EQ(weighted.m_aligned->m_nodes, literal.m_aligned->m_nodes);
            ASSERT_EQ(weighted.m_band, literal.m_band);
            if (!plain) continue;
            // A gap score above 0 is dearer free than paid. Over the same
            // cells only: a band's guide with free ends is another one.
            const score::Scoring& sc = problem->m_scoring;
            if (band == AlignOptions::BAND_NONE && sc.m_gapOpen <= 0 && sc.m_gapExtend <= 0 && sc.m_pairBreak <= 0) {
                ASSERT_GE(weighted.m_aligned->m_score, global.m_aligned->m_score);
            }
            freer += weighted.m_aligned->m_score > global.m_aligned->m_score;
            const EnumeratedDerivation* traced = find_derivation(*all, weighted.m_aligned->m_nodes);
            ASSERT_NE(traced, nullptr);
            ASSERT_EQ(traced->m_score, weighted.m_aligned->m_score);
            if (band == AlignOptions::BAND_NONE) {
                ASSERT_EQ(weighted.m_aligned->m_score, best);
            }
        }
        ++compared;
    }
    std::cout << "seed " << seed << ": " << compared << " cases, " << freer << " alignments scoring more with free ends\n";
    EXPECT_GT(compared, 150);
    EXPECT_GT(freer, 100);
}

TEST(Decoding, TheBudgetNarrowsThePosteriorsWindowsAroundTheAlignment)
{
    // Over all cells the posteriors of 40 bases take about a hundred times
    // what the exact engine does: under a budget that holds the exact
    // engine's tables but not those, they are taken in windows around the
    // alignment, which stays the same; under a budget that holds nothing,
    // the record is unexecutable.
    std::mt19937 rng(31u);
    const std::string bases = random_bases(rng, 40);
    const Problem problem(bases, std::string(40, '.'), mutate(rng, bases), scheme("ribosum85-60"));
    AlignOptions options;
    options.m_scoring = &problem.m_scoring;
    options.m_posteriors = true;
    const AlignResult whole = KORVEL::Align(*problem.m_tree, problem.m_unfolded, options);
    options.m_maxMemory = std::uint64_t{40} << 20;
    const AlignResult narrowed = KORVEL::Align(*problem.m_tree, problem.m_unfolded, options);
    EXPECT_EQ(narrowed.m_aligned->m_nodes, whole.m_aligned->m_nodes);
    ASSERT_EQ(narrowed.m_posteriors.size(), whole.m_posteriors.size());
    EXPECT_NE(narrowed.m_posteriors, whole.m_posteriors);
    for (double p : narrowed.m_posteriors) EXPECT_TRUE(p >= 0 && p <= 1 + 1e-9);
    options.m_maxMemory = 1000;
    EXPECT_THROW(KORVEL::Align(*problem.m_tree, problem.m_unfolded, options), std::bad_alloc);
}
