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
    std::vector<LocatedText> m_rows;               // their aligned texts
    std::map<std::string, LocatedText> m_ss;       // "#=GR <name> SS" by name
    LocatedText m_consensus;                       // "#=GC SS_cons"
    std::int64_t m_endLine = 0;                    // the line of "//"
};

// True for the first line of a Stockholm file ("# STOCKHOLM 1." and more).
bool IsHeader(std::string_view line);

// Reads the first alignment of the stream, up to its "//". Blocks may
// split it; within a block every sequence, "#=GC SS_cons" and "#=GR ... SS"
// line must be as long as the others, and every block must hold every
// sequence. Other markup and comment lines are skipped. Throws FormatError
// for a missing header, a malformed line, a length mismatch, a block that
// lacks a sequence, no sequence at all, and a missing "//".
Alignment Read(std::istream& in);

// The chosen sequence (Choice::m_name, else the first) with the structure
// of its "#=GR <name> SS" line, else of "#=GC SS_cons", projected onto its
// bases (wuss::Project). Throws FormatError for an unknown name, a missing
// structure, a sequence without bases, and what wuss::Project refuses.
StructuredSequence Choose(const Alignment& alignment, const wuss::Choice& choice);

}  // namespace stockholm
