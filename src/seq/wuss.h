// WUSS structure notation, as the field's alignment and structure files
// write it, and its projection onto one sequence of such a file: what the
// Stockholm and dot-bracket readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

// A malformed structure file: the message and the line (1-based) it names,
// and what may help, for a line of its own after it (none when empty).
class FormatError : public Error {
public:
    std::int64_t m_line;
    std::string m_hint;

    FormatError(std::int64_t line, const std::string& message, std::string hint = {});
};

// A --name that no record or sequence of a file has: the file itself was
// read whole, in the format it was taken for.
class NameError : public FormatError {
public:
    using FormatError::FormatError;
};

// For a --name that no sequence has: the names that begin with it, which
// it may be short for (an accession without its version and range), as a
// hint; empty when none does.
std::string name_hint(const std::vector<std::string>& names, const std::string& given);

// A choice of --name or --pk that the folded file cannot meet: a bad
// option for this file rather than a malformed file.
class ChoiceError : public Error {
public:
    explicit ChoiceError(const std::string& message);
};

// The longest line the Stockholm and dot-bracket readers take, and the
// widest alignment: bounds far beyond what a folded sequence of at most
// 32767 bases needs, so that no file (an endless line, /dev/zero) can fill
// the memory.
constexpr std::size_t MAX_LINE = std::size_t{1} << 20;

// Reads the next line, without its line feed, into line; false at the end
// of the input when nothing was read. A line longer than MAX_LINE is
// refused (FormatError at its number) as soon as the reader gets there.
bool read_line(std::istream& in, std::string& line, std::int64_t number);

// A text gathered from one or several lines of a file (the blocks of a
// Stockholm alignment), which remembers the line of every column.
struct LocatedText {
    struct Piece {
        std::size_t m_start;  // first column of the piece
        std::int64_t m_line;
    };
    std::string m_text;
    std::vector<Piece> m_pieces;

    void Append(std::string_view text, std::int64_t line);
    // The line of the column; the last line for a column past the end, 0
    // for a text that has no line at all.
    std::int64_t LineOf(std::size_t column) const;
    std::int64_t FirstLine() const;
};

// A folded sequence as a structure file gives it: the name, the bases and
// the structure in the program's own notation ("()" nested pairs, "[]"
// pseudoknot pairs, "." unpaired).
struct StructuredSequence {
    std::string m_name;
    std::string m_bases;
    std::string m_structure;
    // The pseudoknot letter class ("A" to "Z") each pair end was read with,
    // "." elsewhere; empty when no pair was read as letters (the program's
    // own format, or WUSS without letter pairs), so that output in WUSS
    // writes every pair as it was read.
    std::string m_classes = {};
    // True where the reader chose which pairs become "()" and which "[]"
    // (WUSS input), so that the other choice may be taken where only it
    // can be derived.
    bool m_layersChosen = false;
    // Where the structure is an alignment's consensus: how many of its pairs
    // (of the kept classes) the sequence keeps, and when that is not all,
    // the first sequence that keeps the most (m_best empty where the
    // alignment was too large to tell).
    struct Consensus {
        std::size_t m_pairs = 0;
        std::size_t m_kept = 0;
        std::string m_best;
        std::size_t m_bestKept = 0;
    };
    std::optional<Consensus> m_consensus = {};
};

namespace wuss {

// Which pseudoknot letter classes to keep: all of them, or the listed ones
// (letters of either case; an empty list keeps none).
struct Pseudoknots {
    bool m_chosen = false;
    std::string m_classes;
};

// Which sequence of a structure file is the folded one (by name; the
// first when the name is empty) and which pseudoknot classes it keeps.
struct Choice {
    std::string m_name;
    Pseudoknots m_pseudoknots;
};

// The WUSS mark of a position in the program's notation: "()" as "<>",
// "[]" as "Aa", anything else "." (unpaired).
char FromBrackets(char mark);

// The whole structure in WUSS.
std::string FromBrackets(std::string_view structure);

// The WUSS mark of a position of a structure read with letter classes
// (StructuredSequence::m_classes), given the class of its position: a pair
// end of class "A" to "Z" is that letter, upper case where it opens, lower
// case where it closes; any other pair end "<" or ">", whichever layer
// holds it; anything else ".".
char ToWuss(char mark, char pairClass);

// The whole structure in WUSS, each pair as it was read; with no classes
// (empty) the same as FromBrackets.
std::string ToWuss(std::string_view structure, std::string_view classes);

// Projects the structure of an aligned row onto the row's bases: gaps
// ("-", ".", "_", "~") are removed, T and t read as U and u, other bases
// keep their case; a pair is kept only when both of its columns hold a
// base. "<>", "()", "[]" and "{}" pairs nest among each other and become
// "()"; the pairs of a letter class ("A" opens, "a" closes) nest among
// themselves and become "[]", and the kept classes must not cross each
// other. Any other mark is unpaired. classes gets the letter class of
// every kept letter pair's ends ("." elsewhere), or nothing when no letter
// pair is kept. Throws FormatError, at the line of the
// column at fault, for unequal lengths, a character of the row that is no
// base and no gap, unbalanced brackets, and crossing letter classes;
// ChoiceError for a chosen class that the structure does not have.
void Project(const LocatedText& row, const LocatedText& structure, const Pseudoknots& keep,
             std::string& bases, std::string& brackets, std::string& classes);

// The pairs of the structure that Project keeps where no column is a gap:
// every nested pair and the letter pairs of the kept classes, as (opening,
// closing) columns. Throws what Project throws for unbalanced brackets.
std::vector<std::pair<std::size_t, std::size_t>> KeptPairs(const LocatedText& structure,
                                                            const Pseudoknots& keep);

// The structure with its two layers exchanged: "()" pairs become "[]" and
// "[]" pairs "()".
std::string SwapLayers(std::string_view structure);

}  // namespace wuss
