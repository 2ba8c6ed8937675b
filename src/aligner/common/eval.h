// Scoring of the aligner: one immutable value holding everything a scoring
// scheme decides (substitution tables, gap scores, the transitions between
// the states match (0), insert (1) and delete (2)), built once by the driver
// and passed to both aligners and to the score-range check.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace score {

constexpr int DEFAULT_GAP_OPEN = -4;
constexpr int DEFAULT_GAP_EXTEND = -2;
constexpr int SCALE = 1;
constexpr int START = 0;

// [unfolded pair code][folded pair code], pair code = 4 * first + second.
using PairTable = std::array<std::array<int, 16>, 16>;
// [unfolded base][folded base].
using SingleTable = std::array<std::array<int, 4>, 4>;

// The most letters an unfolded sequence may use: the four bases and the
// eleven ambiguity codes (rna::LETTER).
constexpr int MAX_LETTERS = 15;
// What the aligners index: [unfolded letter][folded base], and
// [Scoring::PairRow(first, second)][folded pair code].
using LetterSingleTable = std::array<std::array<int, 4>, MAX_LETTERS>;
using LetterPairTable = std::array<std::array<int, 16>, MAX_LETTERS * MAX_LETTERS>;

// The base whose elementary tree carries an unfolded letter in a
// derivation: the base itself, or one of the bases an ambiguity code stands
// for. The score is the letter's own.
constexpr int tree_base(int letter) { return letter & 3; }
// [from state][to state].
using TransitionTable = std::array<std::array<int, 3>, 3>;

// The Gorodkin substitution tables.
extern const PairTable MATCH_PAIR;
extern const SingleTable MATCH_SINGLE;

// A scoring scheme. Every member is fixed when the value is made; a further
// scheme, or a further parameter of one, is a further member with a default
// and a factory that sets it.
struct Scoring {
    const std::string m_name;       // as the header line names the scheme
    // Rows of the letters in use (m_letters); an ambiguity code scores the
    // mean of the bases it stands for, a pair the mean over the pairs of
    // those bases, in internal units, rounded to the nearest unit with
    // halves away from zero.
    const LetterPairTable m_pair;
    const LetterSingleTable m_single;
    // The gap scores the recurrences add: the option values times m_scale,
    // truncated toward zero.
    const int m_gapOpen;
    const int m_gapExtend;
    // The option values (times SCALE) as typed; the header shows these.
    const double m_gapOpenTyped;
    const double m_gapExtendTyped;
    // Only the two gap diagonals are non-zero: gap-extend - gap-open,
    // saturated at the int range.
    const TransitionTable m_trans;
    // Score units per option unit: the option values and the printed
    // scores are the internal ones divided by it.
    const int m_scale = 1;
    // The gap score of a folded pair's base deleted while its partner is
    // matched: the pair is broken. Deleting a whole pair costs two gap-opens
    // (with the transition), as ever.
    const int m_pairBreak = m_gapOpen;
    // Letters of the unfolded alphabet: 4 (a c g u), or rna::LETTERS with
    // the ambiguity codes.
    const int m_letters = 4;

    // The row of m_pair for the unfolded letters first and second.
    int PairRow(int first, int second) const { return first * m_letters + second; }
};

// The Gorodkin scheme with the gap scores of the options -d and -e (values
// times SCALE). The values must lie within the int range once truncated.
Scoring make_scoring(double gapOpenValue = DEFAULT_GAP_OPEN,
                     double gapExtendValue = DEFAULT_GAP_EXTEND);

// The scheme names --scoring takes, the default first.
const std::vector<std::string>& scheme_names();

// The scheme of that name with its own gap scores, or with the values of -d
// and -e (times SCALE) where given. The internal scores are the values times
// the scheme's scale, truncated toward zero and saturated at the int range.
// With ambiguity, the tables take the ambiguity codes too (m_letters is
// rna::LETTERS). Throws std::invalid_argument for a name that is no scheme.
Scoring make_scoring(const std::string& name, std::optional<double> gapOpenValue,
                     std::optional<double> gapExtendValue, bool ambiguity = false);

}  // namespace score
