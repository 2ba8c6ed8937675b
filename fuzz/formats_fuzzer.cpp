// Fuzzes the readers of the field's folded formats (Stockholm, dot-bracket
// FASTA) and the Stockholm writer: whatever a reader accepts is a folded
// sequence the skeletal tree can take, every refusal names a line of the
// input, and what the writer makes of an accepted sequence reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "driver/stockholm.h"
#include "seq/dotbracket.h"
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

template <class Reader>
void read_with(const std::string& text, const wuss::Choice& choice, Reader read)
{
    try {
        std::istringstream in(text);
        const StructuredSequence folded = read(in, choice);
        check_folded(folded);
        check_round_trip(folded);
    } catch (const FormatError& e) {
        expect(e.m_line >= 1 && e.m_line <= line_count(text), "line out of range",
               std::to_string(e.m_line));
        expect(!e.m_message.empty(), "empty message");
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
    wuss::Choice choice;
    if (pick & 1) choice.m_name = "b";
    if (pick & 2) choice.m_pseudoknots = {true, (pick & 4) ? "A" : "bC"};

    read_with(text, choice, [](std::istream& in, const wuss::Choice& c) {
        return stockholm::Choose(stockholm::Read(in), c);
    });
    read_with(text, choice, [](std::istream& in, const wuss::Choice& c) {
        return dotbracket::Choose(dotbracket::Read(in), c);
    });
    return 0;
}
