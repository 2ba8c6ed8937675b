// Reader of dot-bracket FASTA.
#include "seq/dotbracket.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "seq/folded.h"

namespace dotbracket {

namespace {

// The carriage return counts as a blank, so a line that ends in CR LF trims to its text alone.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's characters, so it is valid only while they stand
// unchanged; text of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "(-12.30)", blanks allowed inside the parentheses.
bool is_energy(std::string_view text)
{
    // At least one character must stand between the parentheses, which also keeps the length
    // passed to substr from wrapping below zero.
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') return false;
    text = trimmed(text.substr(1, text.size() - 2));
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    bool digits = false;
    bool point = false;
    for (char c : text) {
        if (is_digit(c)) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // A sign or a point alone is not a number: "(-.)" fails here, while "(5.)" and "(.5)" pass.
    return digits;
}

// Ambiguity codes such as N do not count as bases here, and empty text gives false. The NUL test
// comes first because strchr would find the terminator of its own string and take NUL for a base.
bool only_bases(std::string_view text)
{
    for (char c : text)
        if (c == '\0' || std::strchr("AaCcGgUuTt", c) == nullptr) return false;
    return !text.empty();
}

std::string called(const Record& record)
{
    return record.m_name.empty() ? std::string("the record") : record.m_name;
}

bool is_gap(char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }

// Counts whatever is not a gap mark, valid base or not: "AC-GU." gives 4.
std::size_t bases_in(std::string_view text)
{
    std::size_t bases = 0;
    for (char c : text) bases += is_gap(c) ? 0 : 1;
    return bases;
}

// What read stores. The name matters only when m_every is false; the limit applies to kept records
// in both cases, and its default refuses nothing.
struct Keep {
    bool m_every = true;
    std::string m_name;
    std::size_t m_maxBases = std::numeric_limits<std::size_t>::max();
};

// Walks the lines through the states of Expect. Records that are not kept pass the same format
// checks as the others, only their text is dropped, so a malformed record fails the read whichever
// one was asked for.
File read(std::istream& in, Keep keep)
{
    enum class Expect { HEADER, SEQUENCE, STRUCTURE, REST };
    File file;
    Expect expect = Expect::HEADER;
    std::string line;
    std::int64_t number = 0;
    bool found = false;
    // Needs a record in the file and expect still at the line that was awaited, since the message
    // is chosen from it.
    auto missing = [&](std::int64_t at) {
        const Record& record = file.m_records.back();
        throw FormatError(at, std::string(expect == Expect::SEQUENCE ? "missing sequence line"
                                                                     : "missing structure line") +
                                  " for " + called(record));
    };
    while (read_line(in, line, number + 1)) {
        ++number;
        const std::string_view text = trimmed(line);
        if (text.empty()) continue;
        // Tested before the state, so a ">" opens a record wherever it leads a line, even where a
        // structure is awaited.
        if (text.front() == '>') {
            if (expect == Expect::SEQUENCE || expect == Expect::STRUCTURE) missing(number);
            Record record;
            std::string_view rest = trimmed(text.substr(1));
            std::size_t end = 0;
            while (end < rest.size() && !is_blank(rest[end])) ++end;
            record.m_name = std::string(rest.substr(0, end));
            if (!keep.m_every) {
                // Only the first record of the name is ever chosen.
                record.m_kept = !found && (keep.m_name.empty() ? file.m_records.empty()
                                                               : record.m_name == keep.m_name);
                found = found || record.m_kept;
            }
            // Added only after the choice above, which relies on the list still being empty at the
            // first header.
            file.m_records.push_back(std::move(record));
            expect = Expect::SEQUENCE;
            continue;
        }
        // Looked up anew for each line, because adding a record can move the earlier ones in
        // memory.
        Record* record = file.m_records.empty() ? nullptr : &file.m_records.back();
        switch (expect) {
        case Expect::HEADER:
            throw FormatError(number, "no \">name\" line before the sequence");
        case Expect::SEQUENCE:
            // Checked before Append, so an overlong sequence is never stored.
            if (record->m_kept && bases_in(text) > keep.m_maxBases)
                throw FormatError(number, too_long(keep.m_maxBases));
            if (record->m_kept) record->m_sequence.Append(text, number);
            expect = Expect::STRUCTURE;
            break;
        case Expect::STRUCTURE: {
            // Splits at the first blank: "((..)) (-1.20)" gives the structure "((..))" and the
            // energy "(-1.20)".
            std::size_t end = 0;
            while (end < text.size() && !is_blank(text[end])) ++end;
            const std::string_view structure = text.substr(0, end);
            const std::string_view energy = trimmed(text.substr(end));
            // A second line of bases is a sequence spread over lines, which
            // this format does not have: the structure line is missing.
            if (only_bases(structure) && energy.empty())
                throw FormatError(number, "missing structure line for " + called(*record) +
                                              ": this line holds bases (the sequence must stand on one line)");
            if (!energy.empty() && !is_energy(energy))
                throw FormatError(number, "text after the structure of " + called(*record) +
                                              " is no energy such as (-12.30)");
            if (record->m_kept) record->m_structure.Append(structure, number);
            expect = Expect::REST;
            break;
        }
        case Expect::REST:
            break;
        }
    }
    // At the end of input the fault lies at the last line.
    const std::int64_t last = std::max<std::int64_t>(number, 1);
    if (expect == Expect::SEQUENCE || expect == Expect::STRUCTURE) missing(last);
    if (file.m_records.empty()) throw FormatError(last, "no \">name\" line");
    file.m_lastLine = number;
    return file;
}

}  // namespace

File Read(std::istream& in)
{
    return read(in, Keep{});
}

File Read(std::istream& in, const std::string& name, std::size_t maxBases)
{
    return read(in, Keep{false, name, maxBases});
}

StructuredSequence Choose(const File& file, const wuss::Choice& choice)
{
    // Index 0 is valid without a name, because read refuses input that has no record.
    std::size_t index = 0;
    if (!choice.m_name.empty()) {
        while (index < file.m_records.size() && file.m_records[index].m_name != choice.m_name)
            ++index;
        if (index == file.m_records.size()) {
            std::vector<std::string> names;
            for (const Record& r : file.m_records) names.push_back(r.m_name);
            throw NameError(file.m_lastLine, "no record named " + choice.m_name,
                              name_hint(names, choice.m_name));
        }
    }
    const Record& record = file.m_records[index];
    // Happens when the file was read keeping one name and is asked here for another.
    if (!record.m_kept) throw std::logic_error("the record " + called(record) + " was not kept");
    StructuredSequence folded;
    folded.m_layersChosen = true;
    folded.m_name = record.m_name;
    wuss::Project(record.m_sequence, record.m_structure, choice.m_pseudoknots, folded.m_bases,
                  folded.m_structure, folded.m_classes);
    // The reader accepts a sequence line of gaps alone, so the lack of bases is tested after the
    // projection.
    if (folded.m_bases.empty())
        throw FormatError(record.m_sequence.FirstLine(), "the sequence of " + called(record) +
                                                             " holds no base");
    return folded;
}

}  // namespace dotbracket
