// The folded-sequence file in any of the formats the program reads: its
// own (structure, then bases), a Stockholm alignment, or dot-bracket FASTA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "seq/folded.h"
#include "seq/wuss.h"

enum class FoldedFormat { AUTO, PLAIN, STOCKHOLM, DOTBRACKET };

// The format that the start of a file shows: a first line that is no blank
// line and is "# STOCKHOLM 1" apart from its blanks is Stockholm, one
// beginning with ">" dot-bracket FASTA, anything else the program's own.
FoldedFormat recognised_format(std::string_view start);

// A file that AUTO took for dot-bracket FASTA, for its ">", and that
// reads as neither that nor the program's own: malformed as a file of the
// program's own (what FoldedError says), and why it is no dot-bracket file.
class NeitherFormatError : public FoldedError {
public:
    std::int64_t m_dotBracketLine;
    std::string m_dotBracketReason;

    NeitherFormatError(const FoldedError& plain, const FormatError& asDotBracket);
};

// What the start of a file shows of a folded file, for a hint where the
// operands look swapped: "a Stockholm header", or "a structure line" where
// one of its first three lines that are not blank (and no ">" line) starts
// with a word of brackets, unpaired marks and pseudoknot letters, a bracket
// among them (the program's own format, dot-bracket FASTA); empty for
// anything else, such as FASTA, whose lines hold no bracket.
std::string folded_look(std::string_view start);

// Reads the folded sequence from the stream in the format given, or for
// AUTO in the one its start shows, after a UTF-8 byte-order mark if there
// is one; a file of the program's own that begins with ">" reads as it
// always did. The name is empty when the format gives none. Every format
// stops at maxLength bases and at lines of MAX_LINE characters. Throws what
// read_folded throws for the program's own format (and FoldedError
// UNREADABLE for a read error in any format), FormatError for the others
// (NeitherFormatError for a file that AUTO took for dot-bracket FASTA and
// that is malformed as one of the program's own too; still FormatError
// where that reading stops at the length limit, or the file was too long
// to be read again), ChoiceError for --name or --pk on a file of the
// program's own and for a --pk class that the structure lacks,
// std::bad_alloc.
StructuredSequence read_folded_as(std::istream& in, FoldedFormat format,
                                  const wuss::Choice& choice, std::size_t maxLength);

// The same from the file at path; a directory and a file that cannot be
// opened are FoldedError UNREADABLE. A folded sequence without a name of
// its own takes the path's last component without its extension.
StructuredSequence read_folded_file_as(const char* path, FoldedFormat format,
                                       const wuss::Choice& choice, std::size_t maxLength);
