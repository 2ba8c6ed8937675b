// The fast aligner against the literal one on random inputs, and every
// alignment rescored independently of both.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "aligner/common/derivationscore.h"
#include "aligner/common/guide.h"
#include "aligner/common/profile.h"
#include "aligner/korvel.h"
#include "aligner/profiles.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

namespace {

unsigned seed_from_environment(unsigned fallback)
{
    const char* text = std::getenv("VARNOLT_TEST_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

std::string random_bases(std::mt19937& rng, int length)
{
    static const char* const BASES = "acgu";
    std::string bases;
    for (int n = 0; n < length; ++n) bases += BASES[rng() % 4];
    return bases;
}

// A structure of "()" pairs, then "[]" pairs among the unpaired positions,
// each kind nested within itself; crossings between the kinds are random.
std::string random_structure(std::mt19937& rng, int length)
{
    std::string structure(static_cast<std::size_t>(length), '.');
    for (const char* kind : {"()", "[]"}) {
        std::vector<int> open;
        const unsigned openChance = kind[0] == '(' ? 30 : 15;
        for (int p = 0; p < length; ++p) {
            if (structure[p] != '.') continue;
            const unsigned roll = rng() % 100;
            if (!open.empty() && p - open.back() > 1 && roll < 35) {
                structure[open.back()] = kind[0];
                structure[p] = kind[1];
                open.pop_back();
            } else if (roll >= 100 - openChance) {
                open.push_back(p);
            }
        }
    }
    return structure;
}

// A random folded sequence and its skeletal tree; none when the grammar
// cannot derive the crossings drawn.
std::unique_ptr<SkeletalTree> random_tree(std::mt19937& rng, int length, std::string& bases,
                                          std::string& structure)
{
    bases = random_bases(rng, length);
    structure = random_structure(rng, length);
    try {
        return std::make_unique<SkeletalTree>(bases.c_str(), structure.c_str());
    } catch (const SkeletalTree::Error&) {
        return nullptr;
    }
}

// Mutates a sequence by substitutions, insertions and deletions.
std::string mutate(std::mt19937& rng, const std::string& bases, int maxLength)
{
    std::string out;
    for (char b : bases) {
        const unsigned roll = rng() % 100;
        if (roll < 10) continue;
        if (roll < 25) out += "acgu"[rng() % 4];
        else out += b;
        if (rng() % 100 < 10) out += "acgu"[rng() % 4];
    }
    if (static_cast<int>(out.size()) > maxLength) out.resize(static_cast<std::size_t>(maxLength));
    return out;
}

// Every scheme in turn with the gap settings drawn; every other case also
// with the pair-break score drawn apart from the gap-open, so that the term
// is seen with values no scheme happens to tie.
score::Scoring drawn_scoring(std::mt19937& rng, int c, double open, double extend)
{
    const auto& names = score::scheme_names();
    const score::Scoring s =
        score::make_scoring(names[static_cast<std::size_t>(c) % names.size()], open, extend);
    if (c % 4 < 2) return s;
    return score::Scoring{
        .m_name = s.m_name,
        .m_pair = s.m_pair,
        .m_single = s.m_single,
        .m_gapOpen = s.m_gapOpen,
        .m_gapExtend = s.m_gapExtend,
        .m_gapOpenTyped = s.m_gapOpenTyped,
        .m_gapExtendTyped = s.m_gapExtendTyped,
        .m_trans = s.m_trans,
        .m_scale = s.m_scale,
        .m_pairBreak = s.m_gapOpen + static_cast<int>(rng() % 9) - 6,
    };
}

std::string scoring_text(const score::Scoring& s)
{
    return s.m_name + " -d " + std::to_string(s.m_gapOpenTyped) + " -e " +
           std::to_string(s.m_gapExtendTyped) + " break " + std::to_string(s.m_pairBreak);
}

// A small random case as the comparisons draw it: a derivable structure of
// 1 to 14 bases, an unfolded sequence of at most 14 (random, or the folded
// bases mutated), a scoring drawn for case c with gaps from generous to
// harsh, positive ones included, and for every third case a random profile
// of the folded side, for another third its plain profile given as one.
struct SmallCase {
    std::string m_bases, m_structure, m_unfolded;
    std::unique_ptr<SkeletalTree> m_tree;
    score::Scoring m_scoring;
    std::optional<score::Profile> m_profile;
    bool m_random = false;  // m_profile drawn, not the plain one

    std::string Text(unsigned seed, int c) const
    {
        return "seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " + m_structure +
               " " + m_bases + " vs \"" + m_unfolded + "\" " + scoring_text(m_scoring) +
               (m_profile ? m_random ? " random profile" : " plain profile" : "");
    }
    const score::Profile* Profile() const { return m_profile ? &*m_profile : nullptr; }
    // Only a drawn profile: the plain one of another scoring would not fit it.
    const score::Profile* Random() const { return m_random ? &*m_profile : nullptr; }
};

// None when the structure drawn is not derivable.
std::optional<SmallCase> draw_small_case(std::mt19937& rng, int c)
{
    std::string bases, structure;
    std::unique_ptr<SkeletalTree> tree =
        random_tree(rng, 1 + static_cast<int>(rng() % 14), bases, structure);
    if (!tree) return std::nullopt;
    const int maxLength = 14;
    std::string unfolded = rng() % 3 == 0
                               ? random_bases(rng, static_cast<int>(rng() % (maxLength + 1)))
                               : mutate(rng, bases, maxLength);
    const double open = static_cast<int>(rng() % 11) - 8;
    const double extend = static_cast<int>(rng() % 9) - 6;
    SmallCase drawn{bases, structure, unfolded, std::move(tree), drawn_scoring(rng, c, open, extend), {}, false};
    // A generator of its own, so that the cases drawn stay those of every seed.
    std::mt19937 own(static_cast<unsigned>(c) * 7919u + static_cast<unsigned>(unfolded.size()));
    if (c % 3 == 1) drawn.m_profile = score::plain_profile(*drawn.m_tree, drawn.m_scoring);
    if (c % 3 == 2) {
        drawn.m_profile = random_profile(own, *drawn.m_tree, drawn.m_scoring);
        drawn.m_random = true;
    }
    return drawn;
}

// Calls body(drawn) on each derivable one of `cases` small cases drawn from
// the seed (the environment's where set), under a trace that names it, until
// a fatal failure; returns the seed used.
template <class Body>
unsigned for_each_small_case(unsigned defaultSeed, int cases, Body&& body)
{
    const unsigned seed = seed_from_environment(defaultSeed);
    std::mt19937 rng(seed);
    for (int c = 0; c < cases; ++c) {
        const std::optional<SmallCase> drawn = draw_small_case(rng, c);
        if (!drawn) continue;
        SCOPED_TRACE(drawn->Text(seed, c));
        body(*drawn);
        if (::testing::Test::HasFatalFailure()) break;
    }
    return seed;
}

// The letters as the trees of a derivation carry them: the bases in lower
// case, an ambiguity code as the base its tree carries.
std::string carried(const std::string& letters)
{
    std::string out;
    for (char c : letters) out += "acgu"[score::tree_base(rna::LetterCode(c))];
    return out;
}

std::string without_gaps(const std::string& line)
{
    std::string out;
    for (char c : line)
        if (c != '-') out += c;
    return out;
}

struct Outcome {
    int m_score = 0;
    std::int64_t m_memory = 0;
    std::vector<AlignedTreeNode> m_nodes;
    std::string m_unfolded, m_folded, m_structure;
};

// The ends of an alignment: global, free, free flanks only, or local ends
// (flanks at a one-off cost).
enum class Ends { GLOBAL, FREE, FLANKS, LOCAL };
const char* ends_name(Ends ends)
{
    return ends == Ends::GLOBAL ? "global" : ends == Ends::FREE ? "free ends" : ends == Ends::FLANKS ? "free flanks" : "local ends";
}

Outcome run(const SkeletalTree& tree, const std::string& seq, const score::Scoring& scoring,
            bool reference, int threads = 1, Ends ends = Ends::GLOBAL, const score::Profile* profile = nullptr)
{
    const bool freeEnds = ends != Ends::GLOBAL;
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_threads = threads;
    options.m_profile = profile;
    options.m_freeEnds = freeEnds;
    options.m_flanksOnly = ends == Ends::FLANKS || ends == Ends::LOCAL;
    options.m_pricedFlanks = ends == Ends::LOCAL;
    if (reference) options.m_engines = AlignOptions::Engines::LITERAL;
    const AlignResult result = KORVEL::Align(tree, seq, options);
    Outcome outcome;
    EXPECT_NE(result.m_aligned, nullptr);
    if (result.m_aligned == nullptr) return outcome;
    const AlignedTree& aligned = *result.m_aligned;
    outcome.m_score = aligned.m_score;
    outcome.m_memory = result.m_memory;
    outcome.m_nodes = aligned.m_nodes;
    aligned.ToAlignedSeq(outcome.m_unfolded, outcome.m_folded, outcome.m_structure);
    // The trees of a derivation carry bases, not ambiguity codes; the
    // scheme's own score knows no free ends.
    if (scoring.m_letters == 4 && !freeEnds) {
        EXPECT_EQ(derivation_score(aligned, scoring, profile), aligned.m_score) << "the traced derivation scores otherwise";
    }
    return outcome;
}

TEST(Differential, FastAlignerMatchesTheLiteralOneOnRandomInputs)
{
    const int CASES = 3000;
    int compared = 0, withBranches = 0, withCrossings = 0, profiled = 0;
    const unsigned seed = for_each_small_case(20261222u, CASES, [&](const SmallCase& drawn) {
        const auto& [bases, structure, unfolded, tree, scoring, profile, random] = drawn;
        const Outcome reference = run(*tree, unfolded, scoring, true, 1, Ends::GLOBAL, drawn.Profile());
        const Outcome fast = run(*tree, unfolded, scoring, false, 1, Ends::GLOBAL, drawn.Profile());
        // The plain profile given is no profile given.
        if (profile && !random) {
            const Outcome plain = run(*tree, unfolded, scoring, false);
            ASSERT_EQ(plain.m_score, fast.m_score);
            ASSERT_TRUE(plain.m_nodes == fast.m_nodes);
        }
        ASSERT_EQ(fast.m_score, reference.m_score);
        ASSERT_EQ(fast.m_memory, reference.m_memory);
        ASSERT_TRUE(fast.m_nodes == reference.m_nodes);
        ASSERT_EQ(fast.m_unfolded, reference.m_unfolded);
        ASSERT_EQ(fast.m_folded, reference.m_folded);
        ASSERT_EQ(fast.m_structure, reference.m_structure);
        // Both lines carry every base once, in order.
        ASSERT_EQ(without_gaps(reference.m_unfolded), unfolded);
        ASSERT_EQ(without_gaps(reference.m_folded), bases);
        ++compared;
        profiled += random;
        if (tree->m_branch > 0) ++withBranches;
        if (structure.find('[') != std::string::npos) ++withCrossings;
    });
    // The generator must keep producing the interesting shapes.
    EXPECT_GT(compared, CASES / 2);
    EXPECT_GT(withBranches, CASES / 20);
    EXPECT_GT(withCrossings, CASES / 10);
    EXPECT_GT(profiled, CASES / 6);
    std::cout << "seed " << seed << ": " << compared << " cases, " << withBranches
              << " with branches, " << withCrossings << " with [] pairs, " << profiled << " with a random profile\n";
}

TEST(Differential, EveryThreadCountFillsTheSameTables)
{
    // Long enough that the fill is really shared out; every node kind's
    // plan (planes, columns, slabs, phases) is met on the way.
    const unsigned seed = seed_from_environment(7u);
    std::mt19937 rng(seed);
    int compared = 0;
    for (int c = 0; c < 40; ++c) {
        std::string bases, structure;
        const auto tree = random_tree(rng, 20 + static_cast<int>(rng() % 16), bases, structure);
        if (!tree) continue;
        const std::string unfolded = mutate(rng, bases, 48);
        const double open = static_cast<int>(rng() % 7) - 6;
        const double extend = static_cast<int>(rng() % 5) - 4;
        const score::Scoring scoring = drawn_scoring(rng, c, open, extend);
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " +
                     structure + " " + bases + " vs " + unfolded);
        const Outcome single = run(*tree, unfolded, scoring, false, 1);
        if (c % 8 == 0) {
            const Outcome reference = run(*tree, unfolded, scoring, true);
            ASSERT_EQ(single.m_score, reference.m_score);
            ASSERT_TRUE(single.m_nodes == reference.m_nodes);
        }
        for (int threads : {2, 3, 8}) {
            const Outcome shared = run(*tree, unfolded, scoring, false, threads);
            ASSERT_EQ(shared.m_score, single.m_score) << threads << " threads";
            ASSERT_TRUE(shared.m_nodes == single.m_nodes) << threads << " threads";
        }
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

}  // namespace

namespace {

// An alignment within a band, or the failure that none fits it.
struct BandOutcome {
    bool m_aligned = false;
    std::string m_failure;
    Outcome m_outcome;
    int m_used = AlignOptions::BAND_NONE;
};

// align() gives the result or throws KORVEL::Error.
template <class Align>
BandOutcome band_outcome(const std::string& seq, const score::Scoring& scoring, const score::Profile* profile,
                         bool freeEnds, Align&& align)
{
    BandOutcome out;
    AlignResult result;
    try {
        result = align();
    } catch (const KORVEL::Error& error) {
        out.m_failure = error.what();
        return out;
    }
    EXPECT_NE(result.m_aligned, nullptr);
    if (result.m_aligned == nullptr) return out;
    const AlignedTree& aligned = *result.m_aligned;
    out.m_aligned = true;
    out.m_used = result.m_band;
    out.m_outcome.m_score = aligned.m_score;
    out.m_outcome.m_memory = result.m_memory;
    out.m_outcome.m_nodes = aligned.m_nodes;
    aligned.ToAlignedSeq(out.m_outcome.m_unfolded, out.m_outcome.m_folded,
                         out.m_outcome.m_structure);
    if (scoring.m_letters == 4 && !freeEnds) {
        EXPECT_EQ(derivation_score(aligned, scoring, profile), aligned.m_score) << "the traced derivation scores otherwise";
    }
    EXPECT_EQ(without_gaps(out.m_outcome.m_unfolded), carried(seq));
    return out;
}

BandOutcome run_band(const SkeletalTree& tree, const std::string& seq,
                     const score::Scoring& scoring, int band, bool reference, int threads = 1,
                     Ends ends = Ends::GLOBAL, const score::Profile* profile = nullptr)
{
    const bool freeEnds = ends != Ends::GLOBAL;
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_threads = threads;
    options.m_band = band;
    options.m_profile = profile;
    options.m_freeEnds = freeEnds;
    options.m_flanksOnly = ends == Ends::FLANKS || ends == Ends::LOCAL;
    options.m_pricedFlanks = ends == Ends::LOCAL;
    if (reference) options.m_engines = AlignOptions::Engines::LITERAL;
    return band_outcome(seq, scoring, profile, freeEnds, [&] { return KORVEL::Align(tree, seq, options); });
}

BandOutcome run_windows(const SkeletalTree& tree, const std::string& seq, const score::Scoring& scoring,
                        const BandWindows& windows, bool literal, const score::Profile* profile = nullptr)
{
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_windows = &windows;
    options.m_profile = profile;
    if (literal) options.m_engines = AlignOptions::Engines::LITERAL;
    return band_outcome(seq, scoring, profile, false, [&] { return KORVEL::Align(tree, seq, options); });
}

void expect_same(const BandOutcome& a, const BandOutcome& b)
{
    ASSERT_EQ(a.m_aligned, b.m_aligned) << a.m_failure << b.m_failure;
    ASSERT_EQ(a.m_failure, b.m_failure);
    if (!a.m_aligned) return;
    ASSERT_EQ(a.m_outcome.m_score, b.m_outcome.m_score);
    ASSERT_EQ(a.m_outcome.m_memory, b.m_outcome.m_memory);
    ASSERT_TRUE(a.m_outcome.m_nodes == b.m_outcome.m_nodes);
    ASSERT_EQ(a.m_outcome.m_unfolded, b.m_outcome.m_unfolded);
    ASSERT_EQ(a.m_outcome.m_folded, b.m_outcome.m_folded);
    ASSERT_EQ(a.m_outcome.m_structure, b.m_outcome.m_structure);
    ASSERT_EQ(a.m_used, b.m_used);
}

}  // namespace

TEST(Differential, BandedEngineMatchesTheLiteralOneInTheSameWindows)
{
    // The literal tables with the cells outside the windows unreachable are
    // the yardstick; a wider band never scores less, none more than exact,
    // and a band as wide as the sequence is the exact alignment. With free
    // ends, free flanks, local ends and neither: the banded engine takes
    // them as the literal tables do, and over all cells the weighted engine
    // is the exact one. Local ends score apart from both the global run
    // and free flanks somewhere.
    const int CASES = 800;
    int compared = 0, narrowed = 0, failed = 0, priced = 0;
    const unsigned seed = for_each_small_case(1313u, CASES, [&](const SmallCase& drawn) {
      const auto& [bases, structure, unfolded, tree, scoring, profile, random] = drawn;
      const score::Profile* terms = drawn.Profile();
      int exactOf[4] = {};
      for (Ends ends : {Ends::GLOBAL, Ends::FREE, Ends::FLANKS, Ends::LOCAL}) {
        SCOPED_TRACE(ends_name(ends));
        const Outcome exact = run(*tree, unfolded, scoring, false, 1, ends, terms);
        exactOf[static_cast<int>(ends)] = exact.m_score;
        int previous = INT_MIN;
        const int L = static_cast<int>(unfolded.size());
        for (int width : {0, 1, 2, 4, L}) {
            SCOPED_TRACE("band " + std::to_string(width));
            const BandOutcome literal = run_band(*tree, unfolded, scoring, width, true, 1, ends, terms);
            const BandOutcome banded = run_band(*tree, unfolded, scoring, width, false, 1, ends, terms);
            expect_same(literal, banded);
            if (!banded.m_aligned) {
                ++failed;
                continue;
            }
            ASSERT_LE(banded.m_outcome.m_score, exact.m_score);
            ASSERT_GE(banded.m_outcome.m_score, previous);
            previous = banded.m_outcome.m_score;
            if (banded.m_outcome.m_score < exact.m_score) ++narrowed;
            ASSERT_EQ(banded.m_used, width);
        }
        const BandOutcome full = run_band(*tree, unfolded, scoring, L, false, 1, ends, terms);
        ASSERT_TRUE(full.m_aligned);
        ASSERT_EQ(full.m_outcome.m_score, exact.m_score);
        ASSERT_TRUE(full.m_outcome.m_nodes == exact.m_nodes);
        ASSERT_EQ(full.m_outcome.m_structure, exact.m_structure);
        // Automatic widening: never above exact, the literal tables agree.
        const BandOutcome automatic = run_band(*tree, unfolded, scoring, AlignOptions::BAND_AUTO, false, 1, ends, terms);
        expect_same(automatic, run_band(*tree, unfolded, scoring, AlignOptions::BAND_AUTO, true, 1, ends, terms));
        ASSERT_TRUE(automatic.m_aligned);
        ASSERT_LE(automatic.m_outcome.m_score, exact.m_score);
      }
      const int global = exactOf[static_cast<int>(Ends::GLOBAL)], flanks = exactOf[static_cast<int>(Ends::FLANKS)],
                local = exactOf[static_cast<int>(Ends::LOCAL)];
      if (local != flanks && local != global) ++priced;
      ++compared;
    });
    EXPECT_GT(compared, CASES / 2);
    // Narrow bands must really restrict some cases, or the test shows nothing.
    EXPECT_GT(narrowed, CASES / 20);
    // Local ends must differ from both neighbours somewhere.
    EXPECT_GT(priced, 0);
    std::cout << "seed " << seed << ": " << compared << " cases, " << narrowed
              << " banded below exact, " << failed << " bands without an alignment\n";
}

TEST(Differential, BandedEngineMatchesTheLiteralOneInWindowsThatTakeInMore)
{
    // The windows --band auto grows: the guide's, then those of the guide
    // that prefers long gaps taken in, then windows around a derivation (here
    // the exact one). Both engines agree in each; taking in more never scores
    // less, and windows that hold the exact derivation give its score.
    const int CASES = 400;
    int compared = 0, raised = 0;
    const unsigned seed = for_each_small_case(2718u, CASES, [&](const SmallCase& drawn) {
        const auto& [bases, structure, unfolded, tree, scoring, profile, random] = drawn;
        const score::Profile* terms = drawn.Profile();
        const Outcome exact = run(*tree, unfolded, scoring, false, 1, Ends::GLOBAL, terms);
        const int L = static_cast<int>(unfolded.size());
        const std::vector<int> codes = KORVEL::Encode(*tree, unfolded, scoring);
        const score::Profile guided = profile ? *profile : score::plain_profile(*tree, scoring);
        const GuideSpans spans = guide_alignment(codes, GuideScoring::From(scoring, guided));
        const GuideSpans longSpans = guide_alignment(codes, GuideScoring::LongGaps(scoring, guided));
        const GuideSpans exactPath = path_spans(exact.m_unfolded, exact.m_folded);
        for (int width : {0, 1, 2}) {
            SCOPED_TRACE("width " + std::to_string(width));
            std::vector<BandWindows> grown(3, BandWindows(spans, width, L));
            grown[1].Cover(BandWindows(longSpans, width, L));
            grown[2] = grown[1];
            grown[2].Cover(BandWindows(exactPath, width, L));
            int previous = INT_MIN;
            for (const BandWindows& windows : grown) {
                const BandOutcome literal = run_windows(*tree, unfolded, scoring, windows, true, terms);
                const BandOutcome banded = run_windows(*tree, unfolded, scoring, windows, false, terms);
                expect_same(literal, banded);
                if (!banded.m_aligned) {
                    ASSERT_EQ(previous, INT_MIN) << "windows that take in more lose the alignment";
                    continue;
                }
                ASSERT_GE(banded.m_outcome.m_score, previous);
                ASSERT_LE(banded.m_outcome.m_score, exact.m_score);
                if (previous != INT_MIN && banded.m_outcome.m_score > previous) ++raised;
                previous = banded.m_outcome.m_score;
            }
            ASSERT_EQ(previous, exact.m_score);
        }
        ++compared;
    });
    EXPECT_GT(compared, CASES / 2);
    // Taking in more must really raise some scores, or the test shows nothing.
    EXPECT_GT(raised, CASES / 40);
    std::cout << "seed " << seed << ": " << compared << " cases, " << raised << " scores raised\n";
}

TEST(Differential, BandedEveryThreadCountGivesTheSameAlignment)
{
    const unsigned seed = seed_from_environment(77u);
    std::mt19937 rng(seed);
    const score::Scoring scoring = score::make_scoring();
    int compared = 0;
    for (int c = 0; c < 30; ++c) {
        std::string bases, structure;
        const auto tree = random_tree(rng, 30 + static_cast<int>(rng() % 30), bases, structure);
        if (!tree) continue;
        const std::string unfolded = mutate(rng, bases, 80);
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(c) + ": " +
                     structure + " " + bases + " vs " + unfolded);
        for (int band : {3, 6, AlignOptions::BAND_AUTO}) {
            for (Ends ends : {Ends::GLOBAL, Ends::FREE, Ends::LOCAL}) {
                const BandOutcome single = run_band(*tree, unfolded, scoring, band, false, 1, ends);
                for (int threads : {2, 3, 8})
                    expect_same(single, run_band(*tree, unfolded, scoring, band, false, threads, ends));
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

// Ambiguity codes score alike in every engine: the fast one and the literal
// one, exact and in bands, and on every thread count. Each small case gets
// codes in place of some of its letters and the tables that take them.
TEST(Differential, AmbiguityCodesScoreAlikeInEveryEngine)
{
    const int CASES = 600;
    const std::string codes = "RYSWKMBDHVNryswkmbdhvn";
    std::mt19937 letters(seed_from_environment(4242u));
    int compared = 0, ambiguous = 0;
    const unsigned seed = for_each_small_case(4243u, CASES, [&](const SmallCase& drawn) {
        const auto& [bases, structure, plain, tree, drawnScoring, profile, random] = drawn;
        const score::Profile* terms = drawn.Random();
        std::string unfolded = plain;
        for (char& c : unfolded)
            if (letters() % 3 == 0) c = codes[letters() % codes.size()];
        const score::Scoring scoring = score::make_scoring(
            drawnScoring.m_scale == 1 ? "gorodkin" : "ribosum85-60",
            drawnScoring.m_gapOpenTyped, drawnScoring.m_gapExtendTyped, true);
        SCOPED_TRACE("with codes: \"" + unfolded + "\"");
        const Outcome reference = run(*tree, unfolded, scoring, true, 1, Ends::GLOBAL, terms);
        const Outcome fast = run(*tree, unfolded, scoring, false, 1, Ends::GLOBAL, terms);
        ASSERT_EQ(fast.m_score, reference.m_score);
        ASSERT_TRUE(fast.m_nodes == reference.m_nodes);
        ASSERT_EQ(fast.m_unfolded, reference.m_unfolded);
        ASSERT_EQ(without_gaps(fast.m_unfolded), carried(unfolded));
        for (int threads : {2, 8})
            ASSERT_EQ(run(*tree, unfolded, scoring, false, threads, Ends::GLOBAL, terms).m_score, fast.m_score);
        const int L = static_cast<int>(unfolded.size());
        for (int width : {0, 1, 3, AlignOptions::BAND_AUTO}) {
            SCOPED_TRACE("band " + std::to_string(width));
            const BandOutcome banded = run_band(*tree, unfolded, scoring, width, false, 1, Ends::GLOBAL, terms);
            expect_same(run_band(*tree, unfolded, scoring, width, true, 1, Ends::GLOBAL, terms), banded);
            if (banded.m_aligned) {
                ASSERT_LE(banded.m_outcome.m_score, fast.m_score);
            }
        }
        const BandOutcome full = run_band(*tree, unfolded, scoring, L, false, 1, Ends::GLOBAL, terms);
        ASSERT_TRUE(full.m_aligned);
        ASSERT_EQ(full.m_outcome.m_score, fast.m_score);
        ++compared;
        if (unfolded != plain) ++ambiguous;
    });
    EXPECT_GT(compared, CASES / 2);
    EXPECT_GT(ambiguous, CASES / 3);
    std::cout << "seed " << seed << ": " << compared << " cases, " << ambiguous
              << " with ambiguity codes\n";
}
