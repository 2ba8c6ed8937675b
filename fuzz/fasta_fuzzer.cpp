// Fuzzes the FASTA reader against a plain model of its records and stream
// states, read the way the driver reads them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "seq/fasta.h"

namespace {

// The call number tells which read broke: 0 is the skip done when the reader is built, 1 the first
// GetNextSeq. Aborting makes the fuzzer keep the input.
[[noreturn]] void fail(const char* what, std::size_t call)
{
    std::fprintf(stderr, "invariant broken at call %zu: %s\n", call, what);
    std::abort();
}

bool is_space(char c)
{
    // Spelled out so that neither the locale nor a negative char can change the answer.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_space(const std::string& text)
{
    for (char c : text)
        if (is_space(c)) return true;
    return false;
}

// The stream as the model sees it.
struct Model {
    const std::string& m_input;
    std::size_t m_pos = 0;
    bool m_eof = false;
    bool m_fail = false;

    // One record text: up to the next '>' (consumed) or the end, at most
    // MAX_RECORD characters; an empty read at the end fails too.
    std::string ReadText()
    {
        std::string text;
        // As with an istream, a read begun after the end or a failure takes nothing and sets fail.
        // Text that runs into the end sets only eof, so the last record still succeeds.
        if (m_fail || m_eof) {
            m_fail = true;
            return text;
        }
        for (;;) {
            if (m_pos == m_input.size()) {
                m_eof = true;
                if (text.empty()) m_fail = true;
                break;
            }
            if (m_input[m_pos] == '>') {
                ++m_pos;
                break;
            }
            // Tested after the end and '>', so a text of exactly MAX_RECORD characters still
            // passes; one character more fails, without eof.
            if (text.size() == static_cast<std::size_t>(Fasta::MAX_RECORD)) {
                m_fail = true;
                break;
            }
            text += m_input[m_pos++];
        }
        return text;
    }
};

// The first word is the name and the later ones are joined: "x ac\ngu*" gives "x" and "acgu". Only
// one closing '*' goes, so "ac**" keeps "ac*".
void split_record(const std::string& text, std::string& name, std::string& sequence)
{
    std::size_t pos = 0;
    bool first = true;
    name.clear();
    sequence.clear();
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos])) ++pos;
        const std::size_t begin = pos;
        while (pos < text.size() && !is_space(text[pos])) ++pos;
        if (pos == begin) break;
        if (first) name = text.substr(begin, pos - begin);
        else sequence += text.substr(begin, pos - begin);
        first = false;
    }
    if (!sequence.empty() && sequence.back() == '*') sequence.pop_back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    Model model{input};

    Fasta reader(in);
    // Drops what precedes the first '>', keeping the model in step with the newly built reader.
    model.ReadText();
    if (in.eof() != model.m_eof || in.fail() != model.m_fail) fail("stream state after skip", 0);

    // The driver's loop: read until the end of input or a failed read.
    std::size_t call = 0;
    // Input without '>' is at its end already and never enters. In ">a\n>" the first read stops at
    // the second '>' without eof, so a second read follows and fails on empty text.
    while (!in.eof()) {
        ++call;
        const std::string nameBefore = reader.m_name;
        const std::string sequenceBefore = reader.m_sequence;
        const char* returned = reader.GetNextSeq();
        const std::string text = model.ReadText();
        if (in.eof() != model.m_eof || in.fail() != model.m_fail) fail("stream state", call);
        if (in.fail()) {
            if (returned == nullptr || *returned != '\0') fail("failed read returns text", call);
            if (reader.m_name != nameBefore || reader.m_sequence != sequenceBefore)
                fail("failed read changes the record", call);
            // Once failed, the stream stays failed.
            if (*reader.GetNextSeq() != '\0' || !in.fail()) fail("failure not kept", call);
            // An overlong record fails short of the end, so eof alone would never stop the loop.
            break;
        }
        std::string name, sequence;
        split_record(text, name, sequence);
        if (reader.m_name != name) fail("name", call);
        if (reader.m_sequence != sequence) fail("sequence", call);
        if (has_space(reader.m_name) || has_space(reader.m_sequence)) fail("whitespace kept", call);
        if (returned == nullptr || std::strcmp(returned, reader.m_sequence.c_str()) != 0)
            fail("returned text is not the sequence", call);
    }

    // Taken before ToUpper changes the member; only a to z may differ afterwards.
    std::string upper = reader.m_sequence;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    reader.ToUpper();
    if (reader.m_sequence != upper) fail("ToUpper", call);
    return 0;
}
