// The folded-sequence file in any of its formats.
#include "seq/foldedfile.h"

#include <fstream>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>

#include "base/util.h"
#include "seq/dotbracket.h"
#include "seq/stockholm.h"

namespace {

// How far the start of a file is looked at for its format.
constexpr std::size_t LOOKAHEAD_LIMIT = 1 << 20;
constexpr std::size_t HEADER_LENGTH = 13;  // "# STOCKHOLM 1"

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A stream's characters with the start read ahead: the characters read
// ahead come first, then the rest of the stream. A pipe cannot be read
// twice, so the start a format is told by must come again for its reader.
class Replay : public std::streambuf {
public:
    explicit Replay(std::istream& in) : m_in(in) {}

    // Reads ahead up to the first character that is no blank and a header's
    // length beyond it, the end of its line or of the stream, or the limit.
    const std::string& ReadAhead()
    {
        std::size_t firstText = std::string::npos;
        while (m_ahead.size() < LOOKAHEAD_LIMIT) {
            const int c = m_in.get();
            if (c == EOF) break;
            m_ahead += static_cast<char>(c);
            if (firstText == std::string::npos && !is_blank(static_cast<char>(c)))
                firstText = m_ahead.size() - 1;
            if (firstText != std::string::npos &&
                (c == '\n' || m_ahead.size() - firstText >= HEADER_LENGTH))
                break;
        }
        if (m_in.bad()) throw std::ios_base::failure("read error");
        return m_ahead;
    }

protected:
    int_type underflow() override
    {
        if (!m_replayed) {
            m_replayed = true;
            if (!m_ahead.empty()) {
                setg(m_ahead.data(), m_ahead.data(), m_ahead.data() + m_ahead.size());
                return traits_type::to_int_type(m_ahead[0]);
            }
        }
        const int_type c = m_in.get();
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            // The reader's stream turns this into its bad state.
            if (m_in.bad()) throw std::ios_base::failure("read error");
            return c;
        }
        m_one = traits_type::to_char_type(c);
        setg(&m_one, &m_one, &m_one + 1);
        return c;
    }

private:
    std::istream& m_in;
    std::string m_ahead;
    bool m_replayed = false;
    char m_one = 0;
};

[[noreturn]] void unreadable()
{
    throw FoldedError(FoldedError::UNREADABLE, "fail to open file", {});
}

StructuredSequence read_plain(std::istream& in, std::size_t maxLength)
{
    FoldedSequence plain = read_folded(in, maxLength);
    return {"", std::move(plain.m_bases), std::move(plain.m_structure)};
}

StructuredSequence read_other(std::istream& in, FoldedFormat format, const wuss::Choice& choice)
{
    try {
        return format == FoldedFormat::STOCKHOLM
                   ? stockholm::Choose(stockholm::Read(in), choice)
                   : dotbracket::Choose(dotbracket::Read(in), choice);
    } catch (const FormatError&) {
        if (in.bad()) unreadable();
        throw;
    }
}

}  // namespace

FoldedFormat recognised_format(std::string_view start)
{
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return FoldedFormat::PLAIN;
    const std::size_t lineStart = start.rfind('\n', first);
    const std::string_view line =
        start.substr(lineStart == std::string_view::npos ? 0 : lineStart + 1);
    if (stockholm::IsHeader(line)) return FoldedFormat::STOCKHOLM;
    return start[first] == '>' ? FoldedFormat::DOTBRACKET : FoldedFormat::PLAIN;
}

StructuredSequence read_folded_as(std::istream& in, FoldedFormat format,
                                  const wuss::Choice& choice, std::size_t maxLength)
{
    if (format == FoldedFormat::PLAIN) return read_plain(in, maxLength);
    if (format != FoldedFormat::AUTO) return read_other(in, format, choice);

    Replay replay(in);
    std::istream replayed(&replay);
    try {
        format = recognised_format(replay.ReadAhead());
    } catch (const std::ios_base::failure&) {
        unreadable();
    }
    if (format != FoldedFormat::DOTBRACKET) {
        if (format == FoldedFormat::PLAIN) return read_plain(replayed, maxLength);
        return read_other(replayed, format, choice);
    }
    // A file of the program's own may begin with ">" too, and what it reads
    // as stays as it was; no dot-bracket file reads as one (its structure
    // line follows bases), so the two cannot both hold.
    std::ostringstream whole;
    whole << replayed.rdbuf();
    if (replayed.bad() || in.bad()) unreadable();
    const std::string text = whole.str();
    std::istringstream first(text);
    try {
        return read_other(first, format, choice);
    } catch (const FormatError&) {
        std::istringstream again(text);
        try {
            return read_plain(again, maxLength);
        } catch (const FoldedError&) {
        }
        throw;
    }
}

StructuredSequence read_folded_file_as(const char* path, FoldedFormat format,
                                       const wuss::Choice& choice, std::size_t maxLength)
{
    if (is_directory(path)) unreadable();
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) unreadable();
    StructuredSequence folded = read_folded_as(in, format, choice, maxLength);
    if (folded.m_name.empty()) {
        std::string_view name = path;
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        const auto dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
        folded.m_name = name;
    }
    return folded;
}
