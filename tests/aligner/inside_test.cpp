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

#include "aligner/enumerate.h"
#include "aligner/eval.h"
#include "aligner/guide.h"
#include "aligner/inside.h"
#include "aligner/korvel.h"
#include "aligner/posterior.h"
#include "skeletal/skeletal.h"

namespace {

// Tests InsideOutside by listing derivations where there are few enough, and by cross-checks where
// there are not. A Problem fixes the tree, both encoded sequences and the cells, and a
// BandWindows, from every_cell or Problem::Guided, says which positions each folded boundary may
// take. run_passes and brute_force work from that same pair, and check_against_brute_force
// compares what they return. The later tests set the best score against KORVEL::Align, compare
// runs with different thread counts bit by bit, and check the totals of long inputs. Random cases
// share one generator per test, so an added or removed draw changes the cases after it.
BandWindows every_cell(int folded, int length)
{
    GuideSpans spans;
    // A sequence of n folded bases has n + 1 boundaries, hence one entry more than bases. With
    // folded 2 and length 3 the spans run from {0, 0, 0} to {3, 3, 3}, already the whole sequence,
    // so a width of 0 is enough.
    spans.m_first.assign(static_cast<std::size_t>(folded + 1), 0);
    spans.m_last.assign(static_cast<std::size_t>(folded + 1), length);
    return BandWindows(spans, 0, length);
}

// One small problem with everything the passes need.
struct Problem {
    // The order of the members matters, since they are initialised in the order declared: m_seq
    // needs the tree and m_scoring, m_cells needs the tree, and m_folded needs the tree and
    // m_cells.
    std::unique_ptr<SkeletalTree> m_tree;
    std::string m_bases, m_structure, m_unfolded;
    score::Scoring m_scoring;
    std::vector<int> m_seq;
    std::vector<FoldedCell> m_cells;
    std::vector<int> m_folded;

    // Encode is given the member m_scoring, because the parameter has been moved from by then. A
    // structure the tree rejects leaves here as SkeletalTree::Error, which draw and random_problem
    // turn into a null pointer.
    Problem(const std::string& bases, const std::string& structure, const std::string& unfolded,
            score::Scoring scoring)
        : m_tree(std::make_unique<SkeletalTree>(bases.c_str(), structure.c_str())), m_bases(bases),
          m_structure(structure), m_unfolded(unfolded), m_scoring(std::move(scoring)),
          m_seq(KORVEL::Encode(*m_tree, unfolded, m_scoring)), m_cells(folded_cells(*m_tree)),
          m_folded(folded_bases(*m_tree, m_cells))
    {
    }

    // L and N are taken from the encoded sequence and from the bases the cells carry, the same
    // vectors the passes and the guide alignment work on, not from the strings.
    int L() const { return static_cast<int>(m_seq.size()); }
    int N() const { return static_cast<int>(m_folded.size()); }
    BandWindows Guided(int width) const
    {
        return BandWindows(guide_alignment(m_folded, m_seq, GuideScoring::From(m_scoring)), width, L());
    }
    // Goes into SCOPED_TRACE, so that a failing random case shows its sequences, structure and
    // scores and can be written out as a fixed one.
    std::string Text() const
    {
        return m_structure + " " + m_bases + " vs \"" + m_unfolded + "\" " + m_scoring.m_name +
               " open " + std::to_string(m_scoring.m_gapOpen) + " extend " +
               std::to_string(m_scoring.m_gapExtend) + " break " + std::to_string(m_scoring.m_pairBreak);
    }
};

// When m_derivable is false the other fields keep their defaults and mean nothing, so a caller
// looks at it before using them.
struct Passes {
    bool m_derivable = false;
    double m_logPartition = 0;
    int m_best = 0;
    Posteriors m_posteriors;
};

// Inside comes first, as the partition, the best score and the outside pass all build on its sums.
// The scale is posterior_lambda of the problem's scoring, the same as in brute_force; with
// different scales the two partitions could not be compared.
Passes run_passes(const Problem& problem, const BandWindows& windows, int threads = 1)
{
    const std::vector<BandBox> boxes = band_boxes(problem.m_cells, windows);
    InsideOutside passes(*problem.m_tree, problem.m_seq, problem.m_cells, boxes, problem.m_scoring,
                         posterior_lambda(problem.m_scoring), threads);
    passes.Inside();
    Passes out;
    out.m_derivable = passes.Derivable();
    // With no derivation in the windows there is no partition to take shares of, so the outside
    // pass is not run.
    if (!out.m_derivable) return out;
    out.m_logPartition = passes.LogPartition();
    out.m_best = passes.BestScore();
    out.m_posteriors = passes.Outside();
    return out;
}

// The brute force's sum and fates: a fate is (unfolded base, 'm' matched or
// 'i' inserted, folded base or boundary), or ('d', folded base) deleted.
struct Brute {
    double m_logPartition = 0;
    long m_best = 0;
    std::size_t m_count = 0;
    // Keys are added as fates turn up, so a fate that no derivation takes has no entry; its share
    // is 0.
    std::map<std::tuple<int, char, int>, double> m_fates;
};

// An empty optional means that the derivations were not listed, while a Brute with m_count 0 means
// that they were and there are none. Null boxes leave the enumeration unrestricted.
std::optional<Brute> brute_force(const Problem& problem, const std::vector<BandBox>* boxes)
{
    DerivationEnumerator enumerator(*problem.m_tree, problem.m_seq, problem.m_scoring, boxes);
    const auto all = enumerator.All();
    if (!all) return std::nullopt;
    Brute brute;
    brute.m_count = all->size();
    if (all->empty()) return brute;
    const double lambda = posterior_lambda(problem.m_scoring);
    // Starts from a real score and not from 0, since every score may be negative.
    brute.m_best = all->front().m_score;
    for (const EnumeratedDerivation& d : *all) brute.m_best = std::max(brute.m_best, d.m_score);
    long double z = 0;
    for (const EnumeratedDerivation& d : *all) {
        // Weights are taken relative to the best score, so the largest is exp(0) = 1 and z is at
        // least 1 whatever the size of the scores. Scores 10 and 8 weigh 1 and exp(-2 * lambda).
        const long double w = std::exp(static_cast<long double>(lambda) * (d.m_score - brute.m_best));
        z += w;
        AlignedTree tree;
        tree.m_nodes = d.m_nodes;
        tree.m_score = static_cast<int>(d.m_score);
        std::string unfolded, folded, structure;
        tree.ToAlignedSeq(unfolded, folded, structure);
        // p and f count the unfolded and folded bases before the current column. For unfolded
        // "a-c" over folded "ag-", the first column is match (0, 'm', 0), the second deletes
        // folded base 1 as (-1, 'd', 1), and the third inserts base 1 at boundary 2 as (1, 'i',
        // 2).
        int p = 0, f = 0;
        for (std::size_t col = 0; col < unfolded.size(); ++col) {
            const bool u = unfolded[col] != '-', fo = folded[col] != '-';
            if (u) brute.m_fates[{p, fo ? 'm' : 'i', f}] += static_cast<double>(w);
            else if (fo) brute.m_fates[{-1, 'd', f}] += static_cast<double>(w);
            p += u;
            f += fo;
        }
        // Each derivation has to use up both sequences, or the fates would be booked under shifted
        // indices. These are EXPECTs because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(p, problem.L());
        EXPECT_EQ(f, problem.N());
    }
    // The weights can be divided only now that z holds the sum over all derivations.
    for (auto& [fate, w] : brute.m_fates) w = static_cast<double>(w / z);
    // Puts back the best score that was factored out of the weights. Two derivations that tie at
    // score 3 give z = 2 and a log partition of 3 * lambda + log 2.
    brute.m_logPartition = static_cast<double>(lambda * brute.m_best + std::log(z));
    return brute;
}

// Every fate of the posteriors agrees with the brute force's share, and the
// fates of every base sum to 1.
void expect_same_fates(const Posteriors& posteriors, const Brute& brute)
{
    // A missing fate counts as 0 instead of being skipped, so a posterior that gives weight to
    // something no derivation does is caught as well.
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
        // Runs up to m_folded itself, as an insertion sits at a boundary and the last one lies
        // after the last folded base.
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

// An ASSERT ends just the function it stands in, so the tests that loop over cases ask
// HasFatalFailure after each call. compared counts the cases that get as far as the fates, not
// those too large to list or without a derivation.
void check_against_brute_force(const Problem& problem, const BandWindows& windows, int& compared)
{
    const std::vector<BandBox> boxes = band_boxes(problem.m_cells, windows);
    // Full windows are enumerated without boxes, while the passes still get theirs, so this also
    // checks that boxes over the whole sequence restrict nothing.
    const std::optional<Brute> brute = brute_force(problem, windows.Full() ? nullptr : &boxes);
    if (!brute) return;  // too many derivations to list
    const Passes passes = run_passes(problem, windows);
    // Checked before the early return, so a band that shuts out every derivation is still a test:
    // both sides have to say so.
    ASSERT_EQ(passes.m_derivable, brute->m_count > 0);
    if (!passes.m_derivable) return;
    ASSERT_EQ(passes.m_best, brute->m_best);
    // The tolerance is relative for large values and absolute for small ones: 5e-8 at a log
    // partition of 50, 1e-9 at 0.2.
    ASSERT_NEAR(passes.m_logPartition, brute->m_logPartition, 1e-9 * std::max(1.0, std::fabs(brute->m_logPartition)));
    expect_same_fates(passes.m_posteriors, *brute);
    ++compared;
}

// A gap score left out is passed on as an empty optional and not as 0, since 0 is a score a case
// may ask for.
score::Scoring scheme(const char* name, std::optional<double> open = std::nullopt,
                      std::optional<double> extend = std::nullopt)
{
    return score::make_scoring(name, open, extend);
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
    // Keeps the test from passing on skipped cases alone: at least 9 of the 13 must have been
    // compared.
    EXPECT_GT(compared, 8);
}

namespace {

// One draw per base, with an index of 0 to 3 that cannot reach the literal's terminator.
std::string random_bases(std::mt19937& rng, int length)
{
    std::string bases;
    for (int n = 0; n < length; ++n) bases += "acgu"[rng() % 4];
    return bases;
}

// Nested "()" pairs, then "[]" pairs among what is left.
std::string random_structure(std::mt19937& rng, int length)
{
    std::string structure(static_cast<std::size_t>(length), '.');
    // The second round sees just the dots the first one left, and its pairs may cross the round
    // ones, which gives pseudoknots.
    for (const char* kind : {"()", "[]"}) {
        std::vector<int> open;
        for (int p = 0; p < length; ++p) {
            if (structure[static_cast<std::size_t>(p)] != '.') continue;
            // One roll decides each free position: below 40 closes the latest open one if there is
            // one, 70 and above opens, and the rest stays unpaired. Rolls 80, 50, 10 give "(.)".
            const unsigned roll = rng() % 100;
            if (!open.empty() && roll < 40) {
                // Both brackets are written when the pair closes, so positions still open at the
                // end remain dots and the structure is balanced.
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

// When set, the variable replaces the default seed of every test that calls this. It is read as
// decimal, and text that does not start with a number gives seed 0.
unsigned seed_from_environment(unsigned fallback)
{
    const char* text = std::getenv("VARNOLT_TEST_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Hairpins side by side, which take branches to derive.
std::string random_hairpins(std::mt19937& rng)
{
    static const char* const UNITS[] = {"()", "(.)", ".", "()"};
    // Units are added whole until there are at least 6 characters. From 5, as in "()(.)", another
    // "(.)" makes 8, the longest possible.
    std::string structure;
    while (structure.size() < 6) structure += UNITS[rng() % 4];
    return structure;
}

// Draws a derivable problem of at most seven folded and five unfolded bases.
std::unique_ptr<Problem> draw(std::mt19937& rng)
{
    // One draw in three takes hairpins; the others take a random structure of 1 to 6 positions.
    // The bases then follow the structure's length.
    const std::string structure =
        rng() % 3 == 0 ? random_hairpins(rng) : random_structure(rng, 1 + static_cast<int>(rng() % 6));
    const std::string bases = random_bases(rng, static_cast<int>(structure.size()));
    const std::string unfolded = random_bases(rng, static_cast<int>(rng() % 6));
    const auto& names = score::scheme_names();
    // Gap opening runs from -7 to 1 and extension from -5 to 1, so positive scores occur too. The
    // remainder is cast to int before the subtraction because the generator's type is unsigned: 2
    // - 7 would wrap instead of giving -5.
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
std::string mutate(std::mt19937& rng, const std::string& bases)
{
    std::string out;
    for (char b : bases) {
        // Of 100 rolls, 8 drop the base and 12 replace it by a random one, which may be the same
        // again. A dropped base skips the insertion draw, so an inserted base follows a kept or
        // replaced one.
        const unsigned roll = rng() % 100;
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
std::unique_ptr<Problem> random_problem(std::mt19937& rng, int length, Unfolded&& unfolded,
                                        const score::Scoring& scoring)
{
    const std::string bases = random_bases(rng, length);
    const std::string structure = random_structure(rng, length);
    try {
        // unfolded(bases) is evaluated before the tree is built, so whatever it draws from the
        // generator is spent even when the structure is rejected.
        return std::make_unique<Problem>(bases, structure, unfolded(bases), scoring);
    } catch (const SkeletalTree::Error&) {
        return nullptr;
    }
}

}  // namespace

TEST(InsideOutside, RandomCasesSumEveryDerivationOverAllCellsAndInBands)
{
    const unsigned seed = seed_from_environment(2312u);
    std::mt19937 rng(seed);
    int compared = 0, banded = 0, branched = 0;
    for (int c = 0; c < 400; ++c) {
        const std::unique_ptr<Problem> problem = draw(rng);
        if (!problem) continue;
        // Counted before the comparison, so it tells how many drawn problems have branches,
        // whether or not they were small enough to list.
        branched += problem->m_tree->m_branch > 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        check_against_brute_force(*problem, every_cell(problem->N(), problem->L()), compared);
        if (HasFatalFailure()) return;
        // Narrow bands leave some cells unreachable, or every derivation.
        for (int width : {0, 1}) {
            // Each problem can add two to banded, one for each width.
            check_against_brute_force(*problem, problem->Guided(width), banded);
            if (HasFatalFailure()) return;
        }
    }
    std::cout << "seed " << seed << ": " << compared << " cases over all cells (" << branched
              << " with branches), " << banded << " in bands\n";
    // Rejected, oversized and underivable cases are passed over silently, so these minimums make
    // sure that enough real comparisons, and enough branches, remain.
    EXPECT_GT(compared, 150);
    EXPECT_GT(banded, 150);
    EXPECT_GT(branched, 40);
}

TEST(InsideOutside, TheBestDerivationIsTheLiteralAlignersInTheSameWindows)
{
    // The passes keep the best score of every cell beside its sum: at the
    // root it is the score the literal tables find, exact and banded.
    const unsigned seed = seed_from_environment(77u);
    std::mt19937 rng(seed);
    int compared = 0;
    for (int c = 0; c < 60; ++c) {
        // The unfolded sequence ignores the folded bases it is handed: 4 to 13 unrelated bases
        // against 6 to 15 folded ones.
        const std::unique_ptr<Problem> problem = random_problem(
            rng, 6 + static_cast<int>(rng() % 10),
            [&](const std::string&) { return random_bases(rng, 4 + static_cast<int>(rng() % 10)); },
            scheme(c % 2 == 0 ? "gorodkin" : "ribosum85-60"));
        if (!problem) continue;
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + problem->Text());
        AlignOptions options;
        options.m_scoring = &problem->m_scoring;
        options.m_engines = AlignOptions::Engines::LITERAL;
        const AlignResult exact = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
        const Passes all = run_passes(*problem, every_cell(problem->N(), problem->L()));
        ASSERT_TRUE(all.m_derivable);
        ASSERT_EQ(all.m_best, exact.m_aligned->m_score);
        // Declared outside the try block because options keeps its address and the handler needs
        // the same windows again.
        const BandWindows windows = problem->Guided(1);
        try {
            options.m_windows = &windows;
            const AlignResult banded = KORVEL::Align(*problem->m_tree, problem->m_unfolded, options);
            const Passes inBand = run_passes(*problem, windows);
            ASSERT_TRUE(inBand.m_derivable);
            ASSERT_EQ(inBand.m_best, banded.m_aligned->m_score);
        } catch (const KORVEL::Error&) {
            // A band without any derivation makes Align throw, and the passes must then find none
            // either. The unbanded Align stands before the try block, so an error there is not
            // taken for this case.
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

// Compares with == and no tolerance. m_derivable is left out, and two runs without a derivation
// would compare equal by their defaults, so the tests check the reference run first.
bool same_posteriors(const Passes& a, const Passes& b)
{
    return a.m_logPartition == b.m_logPartition && a.m_best == b.m_best &&
           a.m_posteriors.m_match == b.m_posteriors.m_match &&
           a.m_posteriors.m_insert == b.m_posteriors.m_insert &&
           a.m_posteriors.m_deleted == b.m_posteriors.m_deleted;
}

}  // namespace

// Floating-point sums depend on the order of their terms, so equal bits mean that sharing out the
// rows leaves the order of additions within each sum alone.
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
        // Widening by the whole length takes every window to both ends of the sequence, whatever
        // path the guide alignment took.
        const Passes wide = run_passes(*problem, problem->Guided(problem->L()), 3);
        ASSERT_TRUE(same_posteriors(one, wide));
        const Passes narrow = run_passes(*problem, problem->Guided(2), 1);
        if (narrow.m_derivable) {
            // A band can only take derivations away, and each has a positive weight, so the
            // partition cannot grow.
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
    // Each round adds a hairpin of 2 * stem + loop + 2 bases, between 14 and 24, so the folded
    // sequence ends up 300 to 323 long.
    while (bases.size() < 300) {
        const int stem = 4 + static_cast<int>(rng() % 4), loop = 4 + static_cast<int>(rng() % 5);
        const std::string arm = random_bases(rng, stem);
        // The arm reversed and complemented, so that each stem position faces its Watson-Crick
        // partner: "gac" gives "guc".
        std::string back;
        for (auto it = arm.rbegin(); it != arm.rend(); ++it)
            back += *it == 'a' ? 'u' : *it == 'u' ? 'a' : *it == 'g' ? 'c' : 'g';
        bases += arm + random_bases(rng, loop) + back + random_bases(rng, 2);
        // Must be laid out just as the bases above, with the two spacer bases as dots, or the
        // brackets would fall on the wrong bases.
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
        // exp overflows a double a little above 709.7 and gives 0 below about -745.2. The two
        // bounds prove that the run really leaves that range; otherwise the checks after them
        // would show little.
        if (run.m_sign > 0) {
            EXPECT_GT(exponent, 710.0);
        } else if (run.m_sign < 0) {
            EXPECT_LT(exponent, -746.0);
        }
        EXPECT_TRUE(std::isfinite(passes.m_logPartition));
        // Looser than the 1e-9 of the short cases, since rounding errors add up over hundreds of
        // bases.
        EXPECT_LT(worst_total(passes.m_posteriors), 1e-6);
    }
}
