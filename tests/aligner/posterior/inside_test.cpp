// Inside and outside against brute force: the weighted sum over every
// enumerated derivation, and each fate's share of it read off the rendered
// lines, over all cells and within bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "aligner/enumerate.h"
#include "aligner/korvel.h"
#include "aligner/posterior/inside.h"
#include "aligner/posterior/posterior.h"
#include "aligner/problems.h"
#include "aligner/profiles.h"
#include "skeletal/skeletal.h"

namespace {

// The brute force's sum and the share of every fate in it.
struct Brute {
    double m_logPartition = 0;
    long m_best = 0;
    std::size_t m_count = 0;
    std::map<Fate, double> m_fates;
};

std::optional<Brute> brute_force(const Problem& problem, const std::vector<BandBox>* boxes, bool freeEnds)
{
    DerivationEnumerator enumerator(*problem.m_tree, problem.m_seq, problem.m_scoring, boxes, freeEnds);
    const auto all = enumerator.All();
    if (!all) return std::nullopt;
    Brute brute;
    brute.m_count = all->size();
    if (all->empty()) return brute;
    const double lambda = posterior_lambda(problem.m_scoring);
    brute.m_best = all->front().m_score;
    for (const EnumeratedDerivation& d : *all) brute.m_best = std::max(brute.m_best, d.m_score);
    long double z = 0;
    for (const EnumeratedDerivation& d : *all) {
        const long double w = std::exp(static_cast<long double>(lambda) * (d.m_score - brute.m_best));
        z += w;
        for (const Fate& fate : rendered_fates(d, problem.L(), problem.N()))
            brute.m_fates[fate] += static_cast<double>(w);
    }
    for (auto& [fate, w] : brute.m_fates) w = static_cast<double>(w / z);
    brute.m_logPartition = static_cast<double>(lambda * brute.m_best + std::log(z));
    return brute;
}

// Every fate of the posteriors agrees with the brute force's share, and the
// fates of every base sum to 1.
void expect_same_fates(const Posteriors& posteriors, const Brute& brute)
{
    auto share = [&](int p, char kind, int f) {
        const auto it = brute.m_fates.find({p, kind, f});
        return it == brute.m_fates.end() ? 0.0 : it->second;
    };
    for (int p = 0; p < posteriors.m_length; ++p) {
        double total = 0;
        for (int f = 0; f < posteriors.m_folded; ++f) {
            ASSERT_NEAR(posteriors.Match(p, f), share(p, 'm', f), 1e-9) << "base " << p << " to " << f;
            total += posteriors.Match(p, f);
        }
        for (int q = 0; q <= posteriors.m_folded; ++q) {
            ASSERT_NEAR(posteriors.Insert(p, q), share(p, 'i', q), 1e-9) << "base " << p << " at " << q;
            total += posteriors.Insert(p, q);
        }
        ASSERT_NEAR(total, 1.0, 1e-9) << "base " << p;
    }
    for (int f = 0; f < posteriors.m_folded; ++f)
        ASSERT_NEAR(posteriors.m_deleted[static_cast<std::size_t>(f)], share(-1, 'd', f), 1e-9)
            << "folded base " << f;
}

// ratioLimit below SUM_RATIO_LIMIT settles values that would not be: the
// best score is then no longer the scale of the sum, the sums still exact.
void check_against_brute_force(const Problem& problem, const BandWindows& windows, int& compared,
                               bool freeEnds = false, double ratioLimit = SUM_RATIO_LIMIT)
{
    const std::vector<BandBox> boxes = band_boxes(problem.m_cells, windows);
    const std::optional<Brute> brute = brute_force(problem, windows.Full() ? nullptr : &boxes, freeEnds);
    if (!brute) return;  // too many derivations to list
    const Passes passes = run_passes(problem, windows, 1, freeEnds, ratioLimit);
    ASSERT_EQ(passes.m_derivable, brute->m_count > 0);
    if (!passes.m_derivable) return;
    if (ratioLimit == SUM_RATIO_LIMIT) {
        ASSERT_EQ(passes.m_best, brute->m_best);
    }
    ASSERT_NEAR(passes.m_logPartition, brute->m_logPartition, 1e-9 * std::max(1.0, std::fabs(brute->m_logPartition)));
    expect_same_fates(passes.m_posteriors, *brute);
    ++compared;
}

}  // namespace

TEST(InsideOutside, SmallCasesSumEveryDerivation)
{
    // Each shape of the grammar: pairs within one segment, pairs across the
    // gap, a branch, bulges; sequences shorter and longer than the folded
    // one, the empty one, positive gap scores.
    struct Case {
        const char* m_bases;
        const char* m_structure;
        const char* m_unfolded;
        const char* m_scheme;
        std::optional<double> m_open, m_extend;
    };
    const Case cases[] = {
        {"gc", "()", "gc", "gorodkin", {}, {}},
        {"gcaagc", "((..))", "gcaagc", "gorodkin", {}, {}},
        {"gcaagc", "((..))", "gcagc", "ribosum85-60", {}, {}},
        {"gcaagc", "((..))", "ggcaagcc", "gorodkin", {}, {}},
        {"gaac", "(..)", "", "gorodkin", {}, {}},
        {"a", ".", "ucg", "gorodkin", 1, 0},
        {"gcgc", "()()", "gcgc", "gorodkin", {}, {}},
        {"gcaugc", "()()()", "gcagc", "gorodkin", {}, {}},
        {"gcaugc", "()()()", "gcauugc", "ribosum85-60", {}, {}},
        {"gacuc", "([)]", "gacuc", "gorodkin", {}, {}},
        {"gaucu", "[(]).", "gacu", "ribosum85-60", {}, {}},
        {"agucau", "(.)(.)", "gucau", "gorodkin", -2, -1},
        {"ggaccu", "((.)).", "gacu", "ribosum85-60", -3, 2},
    };
    int compared = 0;
    for (const Case& c : cases) {
        const Problem problem(c.m_bases, c.m_structure, c.m_unfolded, scheme(c.m_scheme, c.m_open, c.m_extend));
        SCOPED_TRACE(problem.Text());
        check_against_brute_force(problem, every_cell(problem.N(), problem.L()), compared);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(compared, 8);
}

TEST(InsideOutside, RandomCasesSumEveryDerivationOverAllCellsInBandsAndWithFreeEnds)
{
    const unsigned seed = seed_from_environment(2312u);
    std::mt19937 rng(seed);
    int compared = 0, banded = 0, branched = 0, freeEnds = 0;
    for (int c = 0; c < 400; ++c) {
        const std::unique_ptr<Problem> problem = draw(rng);
        if (!problem) continue;
        branched += problem->m_tree->m_branch > 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        check_against_brute_force(*problem, every_cell(problem->N(), problem->L()), compared);
        if (HasFatalFailure()) return;
        // Narrow bands leave some cells unreachable, or every derivation.
        for (int width : {0, 1}) {
            check_against_brute_force(*problem, problem->Guided(width), banded);
            if (HasFatalFailure()) return;
        }
        // Free ends change the terms at the ends of the sequences.
        SCOPED_TRACE("free ends");
        check_against_brute_force(*problem, every_cell(problem->N(), problem->L()), freeEnds, true);
        if (HasFatalFailure()) return;
        check_against_brute_force(*problem, problem->Guided(1), freeEnds, true);
        if (HasFatalFailure()) return;
    }
    std::cout << "seed " << seed << ": " << compared << " cases over all cells (" << branched
              << " with branches), " << banded << " in bands, " << freeEnds << " with free ends\n";
    EXPECT_GT(compared, 150);
    EXPECT_GT(banded, 150);
    EXPECT_GT(branched, 40);
    EXPECT_GT(freeEnds, 300);
}

TEST(InsideOutside, TheBestDerivationIsTheLiteralAlignersInTheSameWindows)
{
    // The passes keep the best score of every cell beside its sum: at the
    // root it is the score the literal tables find, exact and banded.
    const unsigned seed = seed_from_environment(77u);
    std::mt19937 rng(seed);
    int compared = 0;
    for (int c = 0; c < 60; ++c) {
        const std::unique_ptr<Problem> problem = random_problem(
            rng, 6 + static_cast<int>(rng() % 10),
            [&](const std::string&) { return random_bases(rng, 4 + static_cast<int>(rng() % 10)); },
            scheme(c % 2 == 0 ? "gorodkin" : "ribosum85-60"));
        if (!problem) continue;
        std::mt19937 own(static_cast<unsigned>(c));
        if (c % 3 == 2) problem->m_profile = random_profile(own, *problem->m_tree, problem->m_scoring);
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        AlignOptions options;
        options.m_scoring = &problem->m_scoring;
        options.m_profile = problem->Profile();
        options.m_engines = AlignOptions::Engines::LITERAL;
        const AlignResult exact = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
        const Passes all = run_passes(*problem, every_cell(problem->N(), problem->L()));
        ASSERT_TRUE(all.m_derivable);
        ASSERT_EQ(all.m_best, exact.m_aligned->m_score);
        const BandWindows windows = problem->Guided(1);
        try {
            options.m_windows = &windows;
            const AlignResult banded = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
            const Passes inBand = run_passes(*problem, windows);
            ASSERT_TRUE(inBand.m_derivable);
            ASSERT_EQ(inBand.m_best, banded.m_aligned->m_score);
        } catch (const KORVEL::Error&) {
            ASSERT_FALSE(run_passes(*problem, windows).m_derivable);
        }
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

namespace {

// The largest amount by which some base's fates miss summing to 1: every
// unfolded base's matches and inserts, every folded base's matches and its
// deletion.
double worst_total(const Posteriors& posteriors)
{
    double worst = 0;
    for (int p = 0; p < posteriors.m_length; ++p) {
        double total = 0;
        for (int f = 0; f < posteriors.m_folded; ++f) total += posteriors.Match(p, f);
        for (int q = 0; q <= posteriors.m_folded; ++q) total += posteriors.Insert(p, q);
        worst = std::max(worst, std::fabs(total - 1));
    }
    for (int f = 0; f < posteriors.m_folded; ++f) {
        double total = posteriors.m_deleted[static_cast<std::size_t>(f)];
        for (int p = 0; p < posteriors.m_length; ++p) total += posteriors.Match(p, f);
        worst = std::max(worst, std::fabs(total - 1));
    }
    return worst;
}

bool same_posteriors(const Passes& a, const Passes& b)
{
    return a.m_logPartition == b.m_logPartition && a.m_best == b.m_best &&
           a.m_posteriors.m_match == b.m_posteriors.m_match &&
           a.m_posteriors.m_insert == b.m_posteriors.m_insert &&
           a.m_posteriors.m_deleted == b.m_posteriors.m_deleted;
}

}  // namespace

TEST(InsideOutside, SettledValuesStillSumEveryDerivation)
{
    // A long record's values pass the ratio limit and are kept at a higher
    // score; with a limit of 2 nearly every value of these small cases is,
    // in every kernel, row by row and cell by cell, and the sums and fates
    // are still those of the brute force, over all cells, in bands and with
    // free ends; the threads change no bit of them.
    const unsigned seed = seed_from_environment(2801u);
    std::mt19937 rng(seed);
    int compared = 0;
    for (int c = 0; c < 120; ++c) {
        const std::unique_ptr<Problem> problem = draw(rng);
        if (!problem) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        const BandWindows all = every_cell(problem->N(), problem->L());
        check_against_brute_force(*problem, all, compared, false, 2.0);
        if (HasFatalFailure()) return;
        check_against_brute_force(*problem, problem->Guided(1), compared, false, 2.0);
        if (HasFatalFailure()) return;
        check_against_brute_force(*problem, all, compared, true, 2.0);
        if (HasFatalFailure()) return;
        const Passes one = run_passes(*problem, all, 1, false, 2.0);
        if (one.m_derivable) {
            ASSERT_TRUE(same_posteriors(one, run_passes(*problem, all, 3, false, 2.0)));
        }
    }
    EXPECT_GT(compared, 150);
}

TEST(InsideOutside, ThreadsAndAWideBandChangeNoBit)
{
    // Long enough that rows are shared out; a band as wide as the sequence
    // is no restriction, and gives the very values of all cells.
    const unsigned seed = seed_from_environment(5u);
    std::mt19937 rng(seed);
    int compared = 0;
    for (int c = 0; c < 12; ++c) {
        const std::unique_ptr<Problem> problem = random_problem(
            rng, 18 + static_cast<int>(rng() % 8), [&](const std::string& bases) { return mutate(rng, bases); },
            scheme(c % 2 == 0 ? "ribosum85-60" : "gorodkin"));
        if (!problem) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        const Passes one = run_passes(*problem, every_cell(problem->N(), problem->L()), 1);
        ASSERT_TRUE(one.m_derivable);
        ASSERT_LT(worst_total(one.m_posteriors), 1e-9);
        for (int threads : {2, 5}) {
            const Passes shared = run_passes(*problem, every_cell(problem->N(), problem->L()), threads);
            ASSERT_TRUE(same_posteriors(one, shared)) << threads << " threads";
        }
        const Passes wide = run_passes(*problem, problem->Guided(problem->L()), 3);
        ASSERT_TRUE(same_posteriors(one, wide));
        const Passes narrow = run_passes(*problem, problem->Guided(2), 1);
        if (narrow.m_derivable) {
            ASSERT_LE(narrow.m_logPartition, one.m_logPartition);
            ASSERT_TRUE(same_posteriors(narrow, run_passes(*problem, problem->Guided(2), 4)));
        }
        ++compared;
    }
    EXPECT_GT(compared, 6);
}

TEST(InsideOutside, LongSequencesNeitherUnderflowNorOverflow)
{
    // 450 bases each way in a narrow band: scores far beyond what a double
    // holds as exp(lambda * score), and combinations of insertions far
    // beyond what a float holds; every fate is still a probability.
    std::mt19937 rng(11u);
    std::string bases, structure;
    while (bases.size() < 300) {
        const int stem = 4 + static_cast<int>(rng() % 4), loop = 4 + static_cast<int>(rng() % 5);
        const std::string arm = random_bases(rng, stem);
        std::string back;
        for (auto it = arm.rbegin(); it != arm.rend(); ++it)
            back += *it == 'a' ? 'u' : *it == 'u' ? 'a' : *it == 'g' ? 'c' : 'g';
        bases += arm + random_bases(rng, loop) + back + random_bases(rng, 2);
        structure += std::string(static_cast<std::size_t>(stem), '(') + std::string(static_cast<std::size_t>(loop), '.') +
                     std::string(static_cast<std::size_t>(stem), ')') + "..";
    }
    // Free gaps give the folded sequence itself scores beyond exp's largest
    // double, dear ones an unrelated longer sequence scores below its
    // smallest; and a homologue as the shared sets have them.
    struct Run {
        std::string m_unfolded;
        score::Scoring m_scoring;
        int m_sign;  // of the best score's weight past the range of doubles, 0: within
    };
    const Run runs[] = {
        {bases, scheme("gorodkin", 4, 4), 1},
        {random_bases(rng, 500), scheme("gorodkin", -12, -12), -1},
        {mutate(rng, bases), scheme("ribosum85-60"), 0},
    };
    for (const Run& run : runs) {
        const Problem problem(bases, structure, run.m_unfolded, run.m_scoring);
        SCOPED_TRACE(problem.m_scoring.m_name + " sign " + std::to_string(run.m_sign));
        const Passes passes = run_passes(problem, problem.Guided(2), 4);
        ASSERT_TRUE(passes.m_derivable);
        const double exponent = posterior_lambda(problem.m_scoring) * passes.m_best;
        if (run.m_sign > 0) {
            EXPECT_GT(exponent, 710.0);
        } else if (run.m_sign < 0) {
            EXPECT_LT(exponent, -746.0);
        }
        EXPECT_TRUE(std::isfinite(passes.m_logPartition));
        EXPECT_LT(worst_total(passes.m_posteriors), 1e-6);
    }
}
