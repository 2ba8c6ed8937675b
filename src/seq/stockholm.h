// Reader of Stockholm 1.0 alignments, the field's file of structurally
// annotated alignments: gives one of its sequences with its structure.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "seq/wuss.h"

namespace stockholm {

// The first alignment of a file, as far as the folded input needs it.
struct Alignment {
    std::vector<std::string> m_names;              // sequences in file order
    std::vector<LocatedText> m_rows;               // their aligned texts (kept rows only)
    std::vector<bool> m_kept;                      // whether the row of each was kept
    std::map<std::string, LocatedText> m_ss;       // "#=GR <name> SS" of the kept rows
    LocatedText m_consensus;                       // "#=GC SS_cons"
    LocatedText m_reference;                       // "#=GC RF" (every row kept only)
    std::string m_id;                              // "#=GF ID", empty without one
    std::int64_t m_endLine = 0;                    // the line of "//"
    // Which columns of each sequence hold a base, for every row (kept or
    // not); none at all for an alignment of more than MAX_NOTED cells.
    std::vector<std::vector<bool>> m_filled;
};

// The most cells of an alignment whose bases are noted: far more than any
// seed alignment has, and an eighth of its text.
constexpr std::size_t MAX_NOTED = std::size_t{1} << 27;

// True for the first line of a Stockholm file ("# STOCKHOLM 1." and more),
// also with other blanks: before "#", none or several after it, several
// before the version.
bool IsHeader(std::string_view line);

// Reads the first alignment of the stream, up to its "//", keeping every
// row. Blocks may split it; within a block every sequence, "#=GC SS_cons"
// and "#=GR ... SS" line must be as long as the others, and every block
// must hold every sequence. "#=GC RF" and "#=GF ID" are kept as read;
// other markup and comment lines are skipped.
// Throws FormatError for a missing header, a malformed line, a length
// mismatch, a block that lacks a sequence, no sequence at all, a missing
// "//", a line longer than MAX_LINE and an alignment wider than MAX_LINE
// columns.
Alignment Read(std::istream& in);

// The same, keeping only the row (and "#=GR ... SS" line) of the sequence
// named, or of the first when the name is empty, so that the memory taken
// does not grow with the rows of the others; a kept row of more than
// maxBases bases is refused as soon as it gets there.
Alignment Read(std::istream& in, const std::string& name, std::size_t maxBases);

// The chosen sequence (Choice::m_name, else the first) with the structure
// of its "#=GR <name> SS" line, else of "#=GC SS_cons", projected onto its
// bases (wuss::Project). With SS_cons it also tells how many of its pairs
// the sequence keeps and, when not all, which sequence keeps the most
// (StructuredSequence::m_consensus). Throws FormatError for an unknown name
// (with a hint where names begin with it), a missing
// structure, a sequence without bases, and what wuss::Project refuses;
// std::logic_error for a sequence whose row was not kept.
StructuredSequence Choose(const Alignment& alignment, const wuss::Choice& choice);

}  // namespace stockholm
