// Reader of unfolded RNA sequences in FASTA form, one record at a time.
#include "seq/fasta.h"

#include <cstddef>

namespace {

constexpr std::streamsize BUFFER_SIZE = Fasta::MAX_RECORD + 1;

// The whitespace of the POSIX locale, independent of the current locale.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads up to the next '>' (consumed, not stored) or the end of input and
// returns the number of characters of text stored in buffer. On failure
// (nothing read, or the text does not fit) the stream is failed.
std::size_t read_until_marker(std::istream& in, char* buffer)
{
    in.getline(buffer, BUFFER_SIZE, '>');
    std::streamsize length = in.gcount();
    // At end of input no delimiter was extracted; otherwise gcount counts it.
    if (length > 0 && !in.eof())
        --length;
    return static_cast<std::size_t>(length);
}

}  // namespace

Fasta::Fasta(std::istream& in) : m_in(in)
{
    char buffer[BUFFER_SIZE];
    read_until_marker(m_in, buffer);
    if (m_in.fail() && !m_in.bad() && !m_in.eof()) m_failure = PREAMBLE_TOO_LONG;
    else if (m_in.bad()) m_failure = READ_ERROR;
}

Fasta::~Fasta() = default;

const char* Fasta::GetNextSeq()
{
    char buffer[BUFFER_SIZE];
    const bool failedBefore = m_in.fail();
    const std::size_t length = read_until_marker(m_in, buffer);
    if (m_in.fail()) {
        if (m_failure == NONE && !failedBefore) {
            if (m_in.bad()) {
                m_failure = READ_ERROR;
            } else if (length == 0 && m_in.eof()) {
                m_failure = NO_RECORD;
            } else {
                m_failure = RECORD_TOO_LONG;
                std::size_t begin = 0;
                while (begin < length && is_space(buffer[begin])) ++begin;
                std::size_t end = begin;
                while (end < length && !is_space(buffer[end])) ++end;
                m_failedName.assign(buffer + begin, end - begin);
            }
        }
        return "";
    }

    // The text may hold NUL bytes, so it is walked by length, not as a C string.
    std::size_t pos = 0;
    auto next_word = [&](std::size_t& begin) {
        while (pos < length && is_space(buffer[pos]))
            ++pos;
        begin = pos;
        while (pos < length && !is_space(buffer[pos]))
            ++pos;
        return pos - begin;
    };

    std::size_t begin = 0;
    std::size_t size = next_word(begin);
    m_name.assign(buffer + begin, size);

    // The rest of the name's line.
    std::size_t lineEnd = pos;
    while (lineEnd < length && buffer[lineEnd] != '\n') ++lineEnd;
    std::size_t from = pos, to = lineEnd;
    while (from < to && is_space(buffer[from])) ++from;
    while (to > from && is_space(buffer[to - 1])) --to;
    m_description.assign(buffer + from, to - from);
    if (m_descriptions) pos = lineEnd;

    m_sequence.clear();
    while ((size = next_word(begin)) > 0)
        m_sequence.append(buffer + begin, size);

    if (!m_sequence.empty() && m_sequence.back() == '*')
        m_sequence.pop_back();
    return m_sequence.c_str();
}

void Fasta::ToUpper()
{
    for (char& c : m_sequence) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
}

void Fasta::ToLower()
{
    for (char& c : m_sequence) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}
