// The folded-sequence file in any of its formats.
#include "seq/foldedfile.h"

#include <algorithm>
#include <fstream>
#include <ios>
#include <streambuf>
#include <string>

#include "base/util.h"
#include "seq/dotbracket.h"
#include "seq/stockholm.h"

namespace {

// How far the start of a file is looked at for its format, and how far
// past the first character that is no blank.
constexpr std::size_t LOOKAHEAD_LIMIT = 1 << 20;
constexpr std::size_t HEADER_LOOKAHEAD = 256;
// How much of a file that begins with ">" is kept to be read again as the
// program's own, should it be no dot-bracket file: far more than any file
// of the program's own that could hold a folded sequence.
constexpr std::size_t KEEP_LIMIT = 1 << 22;
constexpr std::string_view BYTE_ORDER_MARK = "\xef\xbb\xbf";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A stream's characters, of which the start (what was read ahead, and what
// was kept) can be read again: a pipe cannot be read twice, so the start a
// format is told by must come again for its reader. A UTF-8 byte-order mark
// at the very start is skipped.
class Replay : public std::streambuf {
public:
    explicit Replay(std::istream& in) : m_in(in) {}

    // Reads ahead up to the first character that is no blank and the end of
    // its line, HEADER_LOOKAHEAD characters past it, the end of the stream,
    // or the limit; returns what was read, the byte-order mark left out.
    std::string_view ReadAhead()
    {
        std::size_t firstText = std::string::npos;
        while (m_kept.size() < LOOKAHEAD_LIMIT) {
            const int c = Next();
            if (c == EOF) break;
            m_kept += static_cast<char>(c);
            if (InByteOrderMark()) continue;
            if (firstText == std::string::npos && !is_blank(static_cast<char>(c)))
                firstText = m_kept.size() - 1;
            if (firstText != std::string::npos &&
                (c == '\n' || m_kept.size() - firstText >= HEADER_LOOKAHEAD))
                break;
        }
        SkipByteOrderMark();
        return std::string_view(m_kept).substr(m_start);
    }

    // For a format chosen, not told: reads just as far as a byte-order mark.
    void SkipByteOrderMark()
    {
        while (m_kept.size() < BYTE_ORDER_MARK.size() && InByteOrderMark()) {
            const int c = Next();
            if (c == EOF) break;
            m_kept += static_cast<char>(c);
        }
        if (std::string_view(m_kept).substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK)
            m_start = m_pos = BYTE_ORDER_MARK.size();
    }

    // Keeps what is read from now on, up to KEEP_LIMIT characters in all,
    // so that Rewind can give it again.
    void Keep() { m_keeping = true; }

    // Starts the stream again after the byte-order mark; false when more
    // was read than was kept.
    bool Rewind()
    {
        if (m_overflow) return false;
        m_pos = m_start;
        setg(nullptr, nullptr, nullptr);
        return true;
    }

protected:
    int_type underflow() override
    {
        if (m_pos < m_kept.size()) {
            char* begin = m_kept.data();
            setg(begin + m_pos, begin + m_pos, begin + m_kept.size());
            m_pos = m_kept.size();
            return traits_type::to_int_type(*gptr());
        }
        const int c = Next();
        if (c == EOF) return traits_type::eof();
        if (m_keeping && !m_overflow && m_kept.size() < KEEP_LIMIT) {
            m_kept += static_cast<char>(c);
            m_pos = m_kept.size();
            char* begin = m_kept.data();
            setg(begin + m_pos - 1, begin + m_pos - 1, begin + m_pos);
        } else {
            m_overflow = m_keeping;
            m_one = static_cast<char>(c);
            setg(&m_one, &m_one, &m_one + 1);
        }
        return c;
    }

private:
    // The next character of the stream; a read error throws, which the
    // reader's stream turns into its bad state.
    int Next()
    {
        const int c = m_in.get();
        if (c == EOF && m_in.bad()) throw std::ios_base::failure("read error");
        return c;
    }

    // True while what was read is a start of the byte-order mark.
    bool InByteOrderMark() const
    {
        return m_kept.size() <= BYTE_ORDER_MARK.size() &&
               BYTE_ORDER_MARK.substr(0, m_kept.size()) == m_kept;
    }

    std::istream& m_in;
    std::string m_kept;       // read ahead, or kept to be read again
    std::size_t m_start = 0;  // after the byte-order mark
    std::size_t m_pos = 0;    // the next kept character to give
    bool m_keeping = false;
    bool m_overflow = false;  // something was read that was not kept
    char m_one = 0;
};

[[noreturn]] void unreadable()
{
    throw FoldedError(FoldedError::UNREADABLE, "fail to open file", {});
}

StructuredSequence read_plain(std::istream& in, const wuss::Choice& choice, std::size_t maxLength)
{
    FoldedSequence plain = read_folded(in, maxLength);
    // A file of one sequence and no letter classes has nothing to choose.
    const char* option = !choice.m_name.empty() ? "--name" : choice.m_pseudoknots.m_chosen ? "--pk" : nullptr;
    if (option != nullptr)
        throw ChoiceError(std::string(option) +
                          " chooses within a Stockholm or dot-bracket file, but this file "
                          "reads as the program's own format (one sequence, brackets "
                          "without letter classes)");
    return {"", std::move(plain.m_bases), std::move(plain.m_structure)};
}

StructuredSequence read_other(std::istream& in, FoldedFormat format, const wuss::Choice& choice,
                              std::size_t maxLength)
{
    try {
        return format == FoldedFormat::STOCKHOLM
                   ? stockholm::Choose(stockholm::Read(in, choice.m_name, maxLength), choice)
                   : dotbracket::Choose(dotbracket::Read(in, choice.m_name, maxLength), choice);
    } catch (const FormatError&) {
        if (in.bad()) unreadable();
        throw;
    }
}

}  // namespace

NeitherFormatError::NeitherFormatError(const FoldedError& plain, const FormatError& asDotBracket)
    : FoldedError(plain), m_dotBracketLine(asDotBracket.m_line),
      m_dotBracketReason(asDotBracket.m_message)
{
}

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

std::string folded_look(std::string_view start)
{
    if (recognised_format(start) == FoldedFormat::STOCKHOLM) return "a Stockholm header";
    std::size_t next = 0;
    for (int lines = 0; lines < 3; ++lines) {
        const std::size_t first = start.find_first_not_of(" \t\r\n", next);
        if (first == std::string_view::npos) break;
        const std::size_t end = std::min(start.find('\n', first), start.size());
        const std::string_view line = start.substr(first, end - first);
        const std::string_view word = line.substr(0, line.find_first_of(" \t\r"));
        constexpr const char* MARKS = "()[]{}<>.,:_-~ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        if (word[0] != '>' && word.find_first_not_of(MARKS) == std::string_view::npos &&
            word.find_first_of("()[]{}<>") != std::string_view::npos)
            return "a structure line";
        next = end;
    }
    return {};
}

StructuredSequence read_folded_as(std::istream& in, FoldedFormat format,
                                  const wuss::Choice& choice, std::size_t maxLength)
{
    Replay replay(in);
    std::istream replayed(&replay);
    const bool told = format == FoldedFormat::AUTO;
    try {
        if (told) format = recognised_format(replay.ReadAhead());
        else replay.SkipByteOrderMark();
    } catch (const std::ios_base::failure&) {
        unreadable();
    }
    if (format == FoldedFormat::PLAIN) return read_plain(replayed, choice, maxLength);
    // A Stockholm header says what the file is; no file of the program's
    // own begins so.
    if (format == FoldedFormat::STOCKHOLM || !told)
        return read_other(replayed, format, choice, maxLength);
    // A ">" only suggests dot-bracket FASTA: a file of the program's own
    // may begin with it too, and reads as it always did, and so may a FASTA
    // file of unfolded sequences given in the wrong place, which is refused
    // as the program's own refuses it, why it is no dot-bracket file coming
    // after. No dot-bracket file reads as the program's own (its structure
    // line follows bases), so the two cannot both hold.
    replay.Keep();
    try {
        return read_other(replayed, format, choice, maxLength);
    } catch (const NameError&) {
        throw;  // a dot-bracket file, only without the record named
    } catch (const FormatError& asDotBracket) {
        if (!replay.Rewind()) throw;
        std::istream again(&replay);
        try {
            return read_plain(again, choice, maxLength);
        } catch (const FoldedError& error) {
            if (error.m_kind == FoldedError::UNREADABLE) throw;
            if (error.m_kind == FoldedError::MALFORMED)
                throw NeitherFormatError(error, asDotBracket);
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
