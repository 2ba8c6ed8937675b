// Reader of the folded sequence: its structure, then its bases.
#include "seq/folded.h"

#include <cstdio>
#include <cstring>
#include <utility>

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
    bool basePhase = false;
    bool malformed = false;
    for (int c = next(); c != EOF; c = next()) {
        if (is_blank(c)) continue;
        if (rna::C2I(static_cast<char>(c)) >= 0) {
            bases += static_cast<char>(c);
            basePhase = true;
        } else if (basePhase) {
            malformed = true;
            break;
        } else if (c != 0 && std::strchr("()[]", c) != nullptr) {
            structure += static_cast<char>(c);
        } else {
            structure += '.';
        }
        if (bases.size() > maxLength || structure.size() > maxLength)
            throw FoldedError(FoldedError::TOO_LONG,
                              "invalid folded sequence: longer than " +
                                  std::to_string(maxLength) + " bases",
                              std::move(folded));
    }
    // A file that cannot be read is as good as one that cannot be opened;
    // what was read of it is no folded sequence.
    if (!malformed && failed())
        throw FoldedError(FoldedError::UNREADABLE, "fail to open file", std::move(folded));
    if (malformed || bases.empty() || bases.size() != structure.size())
        throw FoldedError(FoldedError::MALFORMED, "invalid folded sequence", std::move(folded));
    return folded;
}

}  // namespace

FoldedError::FoldedError(Kind kind, const std::string& message, FoldedSequence collected)
    : Error(message), m_kind(kind), m_collected(std::move(collected))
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
