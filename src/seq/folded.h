// Reader of the folded sequence: its structure, then its bases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "base/error.h"

struct FoldedSequence {
    std::string m_bases;      // the base letters as read, either case
    std::string m_structure;  // one of "()[]." per base
};

// A folded file that cannot be taken; what was collected of it comes along.
class FoldedError : public Error {
public:
    enum Kind {
        MALFORMED,   // "invalid folded sequence"
        TOO_LONG,    // more positions than the limit; reading stopped there
        UNREADABLE,  // cannot be opened or read: "fail to open file"
    };

    Kind m_kind;
    FoldedSequence m_collected;  // the strings as collected up to the failure
    // Where and why a malformed or too long file failed (line 1-based; 0
    // and no reason for an unreadable one).
    std::int64_t m_line = 0;
    std::string m_reason;

    FoldedError(Kind kind, const std::string& message, FoldedSequence collected,
                std::int64_t line = 0, std::string reason = {});
};

// The reason given for a folded sequence past the length limit, the same
// in every format.
std::string too_long(std::size_t maxLength);

// Why the brackets of a structure as read_folded gives it do not balance,
// "()" and "[]" each on its own (the two may cross): the first closing
// bracket that closes no pair, else the first opening one never closed, as
// "unbalanced brackets: '(' at position 1 of the structure is never
// closed", counting the structure's characters from 1; empty where both
// balance.
std::string unbalanced_brackets(const std::string& structure);

// Reads a folded sequence. Blanks (space, tab, CR, LF) are skipped
// everywhere. First comes the structure: "()[]" stand for themselves, any
// other character that is no base letter for an unpaired position "."; the
// first base letter starts the bases, after which any other character makes
// the file malformed, as do no bases or strings of different lengths. A
// string longer than maxLength refuses the file as soon as it is read
// (TOO_LONG), so that no file can fill the memory. Throws FoldedError,
// naming the line and the reason, and std::bad_alloc.
FoldedSequence read_folded(std::istream& in, std::size_t maxLength);

// The same from the file at path; a directory, a file that cannot be opened
// and a read error are UNREADABLE.
FoldedSequence read_folded_file(const char* path, std::size_t maxLength);
