// Reader of dot-bracket FASTA, the file that folding programs write: per
// record a ">name" line, the sequence on one line, then the structure on
// one line, possibly followed by an energy such as "(-12.30)".
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "seq/wuss.h"

namespace dotbracket {

struct Record {
    std::string m_name;          // first word after ">", may be empty
    LocatedText m_sequence;      // (kept records only)
    LocatedText m_structure;
    bool m_kept = true;
};

struct File {
    std::vector<Record> m_records;
    std::int64_t m_lastLine = 0;
};

// Reads every record. Blank lines are skipped; lines after a record's
// structure line up to the next ">" are skipped too (ensemble lines of a
// partition-function run, say). Throws FormatError for text before the
// first ">", a record without its sequence or structure line, text after
// the structure that is no energy, and a line longer than MAX_LINE.
File Read(std::istream& in);

// The same, keeping the lines only of the record named, or of the first
// when the name is empty, so that the memory taken does not grow with the
// other records; a kept sequence of more than maxBases bases is refused as
// soon as its line is read.
File Read(std::istream& in, const std::string& name, std::size_t maxBases);

// The chosen record (Choice::m_name, else the first), its structure
// projected onto its bases (wuss::Project). Throws FormatError for an
// unknown name, a sequence without bases, and what wuss::Project refuses;
// std::logic_error for a record that was not kept.
StructuredSequence Choose(const File& file, const wuss::Choice& choice);

}  // namespace dotbracket
