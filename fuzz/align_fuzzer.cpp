// Fuzzes whole alignments of tiny inputs: the fast aligner against the
// literal one, within bands the banded engine against the literal tables
// given the same windows, and the posteriors of inside and outside.
//
// Input: the first byte picks the gap-open score -8 + b % 11 and with its top
// bit the ambiguity codes (set: the tables take them), the second the
// gap-extend score -6 + b % 9 ('0' and '1' give the defaults -4 and -2), and
// its top bit the scheme (clear: the default one, set: the second);
// the rest is up to four lines: the structure, the folded bases, the
// unfolded sequence and the folded side's terms, each cut to MAX_LENGTH.
// Without a fourth line the engines score by the folded bases; with one
// whose first byte is even, by their plain profile given as a profile
// (which must change nothing); otherwise by a profile whose every term by
// position comes from the line's bytes in turn.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aligner/common/guide.h"
#include "aligner/common/profile.h"
#include "aligner/korvel.h"
#include "aligner/posterior/inside.h"
#include "aligner/posterior/posterior.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

namespace {

constexpr std::size_t MAX_LENGTH = 12;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

void expect(bool condition, const char* what, const std::string& detail = "")
{
    if (!condition) fail(what, detail);
}

bool is_rna(char c)
{
    return c != 0 && std::strchr("AaCcGgUu", c) != nullptr;
}

// The letters the unfolded line keeps besides the bases: a few that are no
// base, so that the refusal is fuzzed too, and the ambiguity codes.
constexpr const char* KEPT = "TtNnRYSWKMBDHVryswkmbdhv";

// Keeps bases (and, for the unfolded line, the KEPT letters); maps every
// other byte onto a base.
std::string bases_from(const std::string& line, std::size_t length, bool keepNonBases)
{
    std::string out;
    for (std::size_t p = 0; p < length; ++p) {
        if (p >= line.size()) {
            out += "acgu"[p % 4];
            continue;
        }
        const char c = line[p];
        const bool keep = is_rna(c) || (keepNonBases && c != 0 && std::strchr(KEPT, c) != nullptr);
        out += keep ? c : "acgu"[static_cast<unsigned char>(c) % 4];
    }
    return out;
}

// The bases of a line, gaps left out, in lower case as the lines show them;
// an ambiguity code as the base whose tree carries it in a derivation.
std::string without_gaps(const std::string& line)
{
    std::string out;
    for (char c : line) {
        if (c == '-') continue;
        const int code = rna::LetterCode(c);
        out += code >= 0 ? "acgu"[score::tree_base(code)] : c;
    }
    return out;
}

struct Outcome {
    std::optional<std::string> m_error;  // a KORVEL::Error's message
    int m_score = 0;
    std::int64_t m_memory = 0;
    int m_band = AlignOptions::BAND_NONE;
    std::vector<AlignedTreeNode> m_nodes;
    std::string m_unfolded, m_folded, m_structure;
};

// The outcome of align(), which gives a result or throws KORVEL::Error.
template <class Align>
Outcome outcome_of(Align&& align)
{
    Outcome outcome;
    AlignResult result;
    try {
        result = align();
    } catch (const KORVEL::Error& error) {
        outcome.m_error = error.what();
        return outcome;
    }
    expect(result.m_aligned != nullptr, "no aligned tree");
    const AlignedTree& aligned = *result.m_aligned;
    outcome.m_score = aligned.m_score;
    outcome.m_memory = result.m_memory;
    outcome.m_band = result.m_band;
    outcome.m_nodes = aligned.m_nodes;
    aligned.ToAlignedSeq(outcome.m_unfolded, outcome.m_folded, outcome.m_structure);
    return outcome;
}

Outcome run(const SkeletalTree& tree, const std::string& seq, const score::Scoring& scoring,
            const score::Profile* profile, bool reference, int band = AlignOptions::BAND_NONE,
            bool freeEnds = false, bool flanksOnly = false)
{
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_profile = profile;
    options.m_band = band;
    options.m_freeEnds = freeEnds;
    options.m_flanksOnly = flanksOnly;
    if (reference) options.m_engines = AlignOptions::Engines::LITERAL;
    return outcome_of([&] { return KORVEL::Align(tree, seq, options); });
}

// As run, within the given windows.
Outcome run_in(const SkeletalTree& tree, const std::string& seq, const BandWindows& windows,
               const score::Scoring& scoring, const score::Profile* profile, bool literal)
{
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_profile = profile;
    options.m_windows = &windows;
    if (literal) options.m_engines = AlignOptions::Engines::LITERAL;
    return outcome_of([&] { return KORVEL::Align(tree, seq, options); });
}

// The posteriors of every derivation in the windows (none when the windows
// hold no derivation); each one's best score is the best alignment's.
std::optional<Posteriors> posteriors_in(const SkeletalTree& tree, const std::vector<int>& codes,
                                        const BandWindows& windows, const score::Scoring& scoring,
                                        const score::Profile* profile, int threads, bool freeEnds = false)
{
    const std::vector<FoldedCell> cells = folded_cells(tree);
    const std::vector<BandBox> boxes = band_boxes(cells, windows);
    const FreeEnds ends{freeEnds, cells.back()[3], static_cast<int>(codes.size())};
    EngineJob job{tree, codes, scoring, threads, nullptr, ends};
    job.m_profile = profile;
    job.m_cells = &cells;
    job.m_windows = &windows;
    job.m_boxes = &boxes;
    InsideOutside passes(job, posterior_lambda(scoring));
    passes.Fill([](int) {}, [](int) {});
    if (!passes.Derivable()) return std::nullopt;
    return passes.Outside();
}

// Every base's fates sum to 1: an unfolded base's matches and inserts, a
// folded base's matches and its deletion.
void expect_probabilities(const Posteriors& posteriors, const std::string& what)
{
    for (int p = 0; p < posteriors.m_length; ++p) {
        double total = 0;
        for (int f = 0; f < posteriors.m_folded; ++f) total += posteriors.Match(p, f);
        for (int q = 0; q <= posteriors.m_folded; ++q) total += posteriors.Insert(p, q);
        expect(std::fabs(total - 1) < 1e-6, "an unfolded base's fates do not sum to 1", what);
    }
    for (int f = 0; f < posteriors.m_folded; ++f) {
        double total = posteriors.m_deleted[static_cast<std::size_t>(f)];
        for (int p = 0; p < posteriors.m_length; ++p) total += posteriors.Match(p, f);
        expect(std::fabs(total - 1) < 1e-6, "a folded base's fates do not sum to 1", what);
    }
}

// The profile a fourth line gives the tree: every term by position from
// the line's bytes in turn, gap-opens from rewarded to dear.
score::Profile profile_from(const std::string& line, const SkeletalTree& tree, const score::Scoring& scoring)
{
    score::Profile profile = score::plain_profile(tree, scoring);
    std::size_t next = 1;
    auto term = [&](int lo, int span) {
        const auto byte = static_cast<unsigned char>(line[next++ % line.size()]);
        return lo + static_cast<int>(byte % static_cast<unsigned>(span));
    };
    for (auto& row : profile.m_single)
        for (int& t : row) t = term(-6, 11) * scoring.m_scale;
    for (auto& row : profile.m_pair)
        for (int& t : row) t = term(-8, 17) * scoring.m_scale;
    for (int& t : profile.m_delete) t = term(-12, 14) * scoring.m_scale;
    for (int& t : profile.m_insert) t = term(-12, 14) * scoring.m_scale;
    return profile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const auto& schemes = score::scheme_names();
    const bool ambiguity = (data[0] >> 7) != 0;
    const score::Scoring scoring = score::make_scoring(schemes[(data[1] >> 7) % schemes.size()],
                                                       -8 + data[0] % 11, -6 + data[1] % 9, ambiguity);

    std::string lines[4];
    std::size_t line = 0;
    for (std::size_t n = 2; n < size && line < 4; ++n) {
        const char c = static_cast<char>(data[n]);
        if (c == '\n') ++line;
        else if (lines[line].size() < MAX_LENGTH) lines[line] += c;
    }
    std::string structure;
    for (char c : lines[0]) structure += c != 0 && std::strchr("()[]", c) != nullptr ? c : '.';
    const std::string bases = bases_from(lines[1], structure.size(), false);
    const std::string unfolded = bases_from(lines[2], lines[2].size(), true);

    std::unique_ptr<SkeletalTree> tree;
    try {
        tree = std::make_unique<SkeletalTree>(bases.c_str(), structure.c_str());
    } catch (const SkeletalTree::Error&) {
        return 0;  // unbalanced, or a crossing the grammar cannot derive
    }
    expect(!tree->m_nodes.empty(), "no skeletal tree for a tiny structure");
    std::optional<score::Profile> drawn;
    if (!lines[3].empty())
        drawn = lines[3][0] % 2 == 0 ? score::plain_profile(*tree, scoring) : profile_from(lines[3], *tree, scoring);
    const score::Profile* profile = drawn ? &*drawn : nullptr;
    const score::Profile terms = drawn ? *drawn : score::plain_profile(*tree, scoring);

    const std::string what = structure + " " + bases + " vs \"" + unfolded + "\"" +
                             (drawn ? lines[3][0] % 2 == 0 ? " plain profile" : " drawn profile" : "");
    const Outcome reference = run(*tree, unfolded, scoring, profile, true);
    const Outcome fast = run(*tree, unfolded, scoring, profile, false);
    expect(fast.m_error == reference.m_error, "the aligners fail differently", what);
    if (reference.m_error) {
        bool regular = true;
        for (char c : unfolded) regular = regular && (is_rna(c) || (ambiguity && rna::IsAmbiguityCode(c)));
        expect(!regular && *reference.m_error == "irregular RNA sequence: \"" + unfolded + "\"",
               "unexpected refusal", what + ": " + *reference.m_error);
        return 0;
    }
    expect(fast.m_score == reference.m_score, "scores differ", what);
    if (drawn && lines[3][0] % 2 == 0) {
        const Outcome plain = run(*tree, unfolded, scoring, nullptr, false);
        expect(plain.m_score == fast.m_score && plain.m_nodes == fast.m_nodes, "the plain profile scores otherwise", what);
    }
    expect(fast.m_memory == reference.m_memory, "memory figures differ", what);
    expect(fast.m_nodes == reference.m_nodes, "aligned trees differ", what);
    expect(fast.m_unfolded == reference.m_unfolded && fast.m_folded == reference.m_folded &&
               fast.m_structure == reference.m_structure,
           "rendered lines differ", what);
    expect(reference.m_unfolded.size() == reference.m_folded.size() &&
               reference.m_folded.size() == reference.m_structure.size(),
           "lines of different lengths", what);
    expect(without_gaps(reference.m_unfolded) == without_gaps(unfolded), "unfolded line loses bases", what);
    expect(without_gaps(reference.m_folded) == without_gaps(bases), "folded line loses bases", what);

    // Bands: the banded engine and the literal tables with the cells
    // outside the windows unreachable give the same alignment; it scores no
    // more than exact, no less as the band widens, and exactly as exact once
    // the band is as wide as the sequence.
    const int L = static_cast<int>(unfolded.size());
    int previous = -1000000;
    for (int band : {0, 1, 3, L, AlignOptions::BAND_AUTO}) {
        const std::string where = what + " band " + std::to_string(band);
        const Outcome literal = run(*tree, unfolded, scoring, profile, true, band);
        const Outcome banded = run(*tree, unfolded, scoring, profile, false, band);
        expect(literal.m_error == banded.m_error, "banded engines fail differently", where);
        if (banded.m_error) {
            expect(band >= 0 && band < L && banded.m_error->rfind("no alignment within the band", 0) == 0,
                   "unexpected banded refusal", where + ": " + *banded.m_error);
            continue;
        }
        expect(literal.m_score == banded.m_score && literal.m_memory == banded.m_memory &&
                   literal.m_band == banded.m_band && literal.m_nodes == banded.m_nodes &&
                   literal.m_structure == banded.m_structure,
               "banded alignments differ", where);
        expect(banded.m_score <= reference.m_score, "a band beats the exact score", where);
        if (band == AlignOptions::BAND_AUTO) continue;
        expect(banded.m_band == band, "the band used is not the one asked", where);
        expect(banded.m_score >= previous, "a wider band scores less", where);
        previous = banded.m_score;
        if (band == L)
            expect(banded.m_score == reference.m_score && banded.m_nodes == reference.m_nodes,
                   "a band as wide as the sequence is not exact", where);
    }

    // Windows that take in more, as --band auto grows them: the guide's,
    // those of the long-gap guide, then windows around a derivation (the
    // exact one). Both engines agree in each, the score never falls, and
    // windows that hold the exact derivation give its score.
    const std::vector<int> codes = KORVEL::Encode(*tree, unfolded, scoring);
    const std::size_t folded = bases.size();
    std::vector<BandWindows> grown(3, BandWindows(guide_alignment(codes, GuideScoring::From(scoring, terms)), 0, L));
    grown[1].Cover(BandWindows(guide_alignment(codes, GuideScoring::LongGaps(scoring, terms)), 0, L));
    grown[2] = grown[1];
    grown[2].Cover(BandWindows(path_spans(reference.m_unfolded, reference.m_folded), 0, L));
    previous = -1000000;
    for (std::size_t g = 0; g < grown.size(); ++g) {
        const std::string where = what + " grown windows " + std::to_string(g);
        const Outcome literal = run_in(*tree, unfolded, grown[g], scoring, profile, true);
        const Outcome banded = run_in(*tree, unfolded, grown[g], scoring, profile, false);
        expect(literal.m_error == banded.m_error, "banded engines fail differently in grown windows", where);
        if (banded.m_error) continue;
        expect(literal.m_score == banded.m_score && literal.m_memory == banded.m_memory &&
                   literal.m_nodes == banded.m_nodes && literal.m_structure == banded.m_structure,
               "banded alignments differ in grown windows", where);
        expect(banded.m_score >= previous && banded.m_score <= reference.m_score,
               "grown windows score out of order", where);
        previous = banded.m_score;
    }
    expect(previous == reference.m_score, "windows around the exact derivation miss its score", what);

    // Posteriors: over all cells they are probabilities with the exact
    // alignment's best score; a band as wide as the sequence changes no
    // bit, whatever the threads; a narrow band holds probabilities too.
    GuideSpans everywhere;
    everywhere.m_first.assign(folded + 1, 0);
    everywhere.m_last.assign(folded + 1, L);
    const std::optional<Posteriors> exact = posteriors_in(*tree, codes, BandWindows(everywhere, 0, L), scoring, profile, 1);
    expect(exact.has_value() && exact->m_best == reference.m_score, "inside misses the best score", what);
    expect_probabilities(*exact, what);
    const BandWindows wideWindows(guide_alignment(codes, GuideScoring::From(scoring, terms)), L, L);
    const std::optional<Posteriors> wide = posteriors_in(*tree, codes, wideWindows, scoring, profile, 3);
    expect(wide.has_value() && wide->m_match == exact->m_match && wide->m_insert == exact->m_insert &&
               wide->m_deleted == exact->m_deleted && wide->m_logPartition == exact->m_logPartition,
           "posteriors in a band as wide as the sequence differ", what);
    if (const std::optional<Posteriors> narrow = posteriors_in(*tree, codes, grown[0], scoring, profile, 1))
        expect_probabilities(*narrow, what + " band 0");

    // Free ends and free flanks: the fast engines (the weighted one over
    // all cells, the banded one in bands) give the literal tables'
    // alignment, and the posteriors are probabilities.
    for (bool flanks : {false, true})
        for (int band : {AlignOptions::BAND_NONE, 1, AlignOptions::BAND_AUTO}) {
            const std::string where = what + (flanks ? " free flanks" : " free ends") + " band " + std::to_string(band);
            const Outcome literal = run(*tree, unfolded, scoring, profile, true, band, true, flanks);
            const Outcome fast = run(*tree, unfolded, scoring, profile, false, band, true, flanks);
            expect(literal.m_error == fast.m_error, "free ends fail differently", where);
            if (fast.m_error) continue;
            expect(literal.m_score == fast.m_score && literal.m_band == fast.m_band && literal.m_nodes == fast.m_nodes,
                   "free-end alignments differ", where);
        }
    const std::optional<Posteriors> free = posteriors_in(*tree, codes, BandWindows(everywhere, 0, L), scoring, profile, 1, true);
    expect(free.has_value(), "no derivation with free ends", what);
    expect_probabilities(*free, what + " free ends");
    return 0;
}
