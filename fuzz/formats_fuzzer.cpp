// Fuzzes the readers of the field's folded formats (Stockholm, dot-bracket
// FASTA), the reading of a folded file told by its start, and the Stockholm
// writer: whatever a reader accepts is a folded sequence the skeletal tree
// can take, every refusal names a line of the input, a file told by its
// start reads as its own reader reads it, and what the writer makes of an
// accepted sequence reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "driver/stockholm.h"
#include "seq/dotbracket.h"
#include "seq/foldedfile.h"
#include "seq/stockholm.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

void expect(bool condition, const char* what, const std::string& detail = "")
{
    if (!condition) fail(what, detail);
}

std::int64_t line_count(const std::string& text)
{
    std::int64_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + 1;
}

// Bases the skeletal tree reads, and a structure of balanced "()" and "[]"
// of the same length.
void check_folded(const StructuredSequence& folded)
{
    expect(!folded.m_bases.empty(), "no bases");
    expect(folded.m_bases.size() == folded.m_structure.size(), "lengths differ");
    for (char c : folded.m_bases)
        expect(c != '\0' && std::strchr("AaCcGgUu", c) != nullptr, "not a base", folded.m_bases);
    int depth[2] = {0, 0};
    for (char c : folded.m_structure) {
        const char* open = c != '\0' ? std::strchr("([", c) : nullptr;
        const char* close = c != '\0' ? std::strchr(")]", c) : nullptr;
        if (open != nullptr) ++depth[open - "(["];
        else if (close != nullptr) expect(--depth[close - ")]"] >= 0, "closes no pair", folded.m_structure);
        else expect(c == '.', "unknown mark", folded.m_structure);
    }
    expect(depth[0] == 0 && depth[1] == 0, "unclosed pair", folded.m_structure);
}

void check_round_trip(const StructuredSequence& folded)
{
    StockholmWriter writer(folded.m_name, folded.m_bases, folded.m_structure);
    std::ostringstream out;
    writer.Write(out, 7);
    std::istringstream in(out.str());
    const StructuredSequence back = stockholm::Choose(stockholm::Read(in), {});
    std::string upper = folded.m_bases;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    expect(back.m_bases == upper, "bases after the round trip", back.m_bases);
    expect(back.m_structure == folded.m_structure, "structure after the round trip",
           back.m_structure);
}

// What a reading ends in, as one text: the sequence read, or the fault.
template <class Reader>
std::string read_with(const std::string& text, const wuss::Choice& choice, Reader read)
{
    try {
        std::istringstream in(text);
        const StructuredSequence folded = read(in, choice);
        return folded.m_name + "\n" + folded.m_bases + "\n" + folded.m_structure;
    } catch (const FormatError& e) {
        expect(e.m_line >= 1 && e.m_line <= line_count(text), "line out of range",
               std::to_string(e.m_line));
        expect(!e.m_message.empty(), "empty message");
        return "line " + std::to_string(e.m_line) + ": " + e.m_message;
    } catch (const FoldedError& e) {
        return std::string("folded error: ") + e.what();
    } catch (const ChoiceError& e) {
        expect(!choice.m_name.empty() || choice.m_pseudoknots.m_chosen, "a choice error unchosen");
        return std::string("choice error: ") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the choice: a name (the second sequence's name
    // of the seeds, or none) and the pseudoknot classes kept.
    const std::uint8_t pick = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A byte-order mark is skipped before the format is told.
    const std::string body = text.rfind("\xef\xbb\xbf", 0) == 0 ? text.substr(3) : text;
    wuss::Choice choice;
    if (pick & 1) choice.m_name = "b";
    if (pick & 2) choice.m_pseudoknots = {true, (pick & 4) ? "A" : "bC"};

    // The program's own format leaves the brackets to the skeletal tree;
    // the field's formats hand on a balanced structure.
    auto with_round_trip = [](StructuredSequence folded) {
        check_folded(folded);
        check_round_trip(folded);
        return folded;
    };
    constexpr std::size_t MAX_LENGTH = 1000;
    // The readers that keep every row agree with those that keep only the
    // chosen one, where the chosen one is within the limit.
    const std::string every = read_with(body, choice, [&](std::istream& in, const wuss::Choice& c) {
        return stockholm::Choose(stockholm::Read(in), c);
    });
    const std::string sto = read_with(body, choice, [&](std::istream& in, const wuss::Choice& c) {
        return with_round_trip(
            stockholm::Choose(stockholm::Read(in, c.m_name, MAX_LENGTH), c));
    });
    if (sto.find("longer than") == std::string::npos) expect(every == sto, "rows kept", every);
    const std::string dbn = read_with(body, choice, [&](std::istream& in, const wuss::Choice& c) {
        return with_round_trip(
            dotbracket::Choose(dotbracket::Read(in, c.m_name, MAX_LENGTH), c));
    });
    // Every format given skips a byte-order mark itself, as AUTO does.
    const std::string plain = read_with(text, choice, [](std::istream& in, const wuss::Choice& c) {
        return read_folded_as(in, FoldedFormat::PLAIN, c, MAX_LENGTH);
    });
    const std::string told = read_with(text, choice, [](std::istream& in, const wuss::Choice& c) {
        return read_folded_as(in, FoldedFormat::AUTO, c, MAX_LENGTH);
    });
    // Told by its start, a file reads as the reader of its format reads it;
    // a dot-bracket start that is no dot-bracket file reads as the
    // program's own, whose refusal of a malformed file (with the dot-bracket
    // fault as a hint) stands; a dot-bracket file without the record named,
    // or one that the program's own reading refuses otherwise, keeps the
    // dot-bracket fault.
    switch (recognised_format(body)) {
    case FoldedFormat::STOCKHOLM: expect(told == sto, "told Stockholm", told); break;
    case FoldedFormat::PLAIN: expect(told == plain, "told plain", told); break;
    default: {
        const bool noDotBracket = dbn.rfind("line ", 0) == 0 && dbn.find(": no record named ") == std::string::npos;
        const bool plainStands = plain.rfind("folded", 0) != 0 || plain == "folded error: invalid folded sequence";
        expect(told == (noDotBracket && plainStands ? plain : dbn), "told dot-bracket", told);
        break;
    }
    }
    return 0;
}
