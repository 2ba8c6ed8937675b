// Reader of the folded sequence: its structure, then its bases.
#include "seq/folded.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/util.h"
#include "seq/rna.h"

namespace {

bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Collects the folded sequence from next(), which gives one character at a
// time as an unsigned char value, or EOF at the end. failed() tells a read
// error apart from the end, once next() gave EOF.
template <class Next, class Failed>
FoldedSequence collect(Next&& next, Failed&& failed, std::size_t maxLength)
{
    FoldedSequence folded;
    std::string& bases = folded.m_bases;
    std::string& structure = folded.m_structure;
    std::int64_t line = 1, column = 0;
    std::int64_t basesLine = 0;  // the line of the first base
    int stray = EOF;             // a character that is no base after the first base
    for (int c = next(); c != EOF; c = next()) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (is_blank(c)) continue;
        if (rna::C2I(static_cast<char>(c)) >= 0) {
            bases += static_cast<char>(c);
            if (basesLine == 0) basesLine = line;
        } else if (basesLine != 0) {
            stray = c;
            break;
        } else if (c != 0 && std::strchr("()[]", c) != nullptr) {
            structure += static_cast<char>(c);
        } else {
            structure += '.';
        }
        if (bases.size() > maxLength || structure.size() > maxLength)
            throw FoldedError(FoldedError::TOO_LONG,
                              "invalid folded sequence: " + too_long(maxLength),
                              std::move(folded), line, too_long(maxLength));
    }
    // A file that cannot be read is as good as one that cannot be opened;
    // what was read of it is no folded sequence.
    if (stray == EOF && failed())
        throw FoldedError(FoldedError::UNREADABLE, "fail to open file", std::move(folded));
    std::string reason;
    if (stray != EOF) {
        reason = shown_char(static_cast<char>(stray)) + " in column " + std::to_string(column) +
                 " is no base, but the bases began in line " + std::to_string(basesLine) +
                 " (after the first base only A, C, G, U and blanks may follow)";
    } else if (bases.empty()) {
        reason = structure.empty() ? "no structure and no bases"
                                   : "a structure of " + std::to_string(structure.size()) +
                                         " positions and no bases after it";
    } else if (bases.size() != structure.size()) {
        reason = "a structure of " + std::to_string(structure.size()) + " positions for " +
                 std::to_string(bases.size()) + " bases";
    }
    if (!reason.empty()) {
        // At the end of the input, a final line feed ends the last line.
        if (stray == EOF && column == 0 && line > 1) --line;
        throw FoldedError(FoldedError::MALFORMED, "invalid folded sequence", std::move(folded),
                          line, std::move(reason));
    }
    return folded;
}

}  // namespace

std::string unbalanced_brackets(const std::string& structure)
{
    constexpr const char* OPEN = "([";
    constexpr const char* CLOSE = ")]";
    std::vector<std::size_t> open[2];
    const auto unbalanced = [&](std::size_t position, const char* what) {
        return "unbalanced brackets: " + shown_char(structure[position]) + " at position " +
               std::to_string(position + 1) + " of the structure " + what;
    };
    for (std::size_t p = 0; p < structure.size(); ++p) {
        const char c = structure[p];
        if (c == '\0') continue;
        if (const char* o = std::strchr(OPEN, c); o != nullptr) {
            open[o - OPEN].push_back(p);
        } else if (const char* e = std::strchr(CLOSE, c); e != nullptr) {
            std::vector<std::size_t>& kind = open[e - CLOSE];
            if (kind.empty()) return unbalanced(p, "closes no pair");
            kind.pop_back();
        }
    }
    std::size_t first = structure.size();
    for (const std::vector<std::size_t>& kind : open)
        if (!kind.empty()) first = std::min(first, kind.front());
    return first < structure.size() ? unbalanced(first, "is never closed") : std::string();
}

std::string too_long(std::size_t maxLength)
{
    return "longer than " + std::to_string(maxLength) + " bases";
}

FoldedError::FoldedError(Kind kind, const std::string& message, FoldedSequence collected,
                         std::int64_t line, std::string reason)
    : Error(message), m_kind(kind), m_collected(std::move(collected)), m_line(line),
      m_reason(std::move(reason))
{
}

FoldedSequence read_folded(std::istream& in, std::size_t maxLength)
{
    return collect([&in] { return in.get(); }, [&in] { return in.bad(); }, maxLength);
}

FoldedSequence read_folded_file(const char* path, std::size_t maxLength)
{
    if (is_directory(path)) throw FoldedError(FoldedError::UNREADABLE, "fail to open file", {});
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) throw FoldedError(FoldedError::UNREADABLE, "fail to open file", {});
    // Closed whatever leaves the reading.
    struct Closer {
        std::FILE* m_file;
        ~Closer() { std::fclose(m_file); }
    } closer{in};
    return collect([in] { return std::getc(in); }, [in] { return std::ferror(in) != 0; },
                   maxLength);
}
