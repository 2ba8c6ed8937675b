// Reader of Stockholm 1.0 alignments.
#include "seq/stockholm.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "seq/folded.h"

namespace stockholm {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The line split at blanks into at most `limit` words; the last word takes
// the rest of the line, trailing blanks removed.
std::vector<std::string_view> split(std::string_view line, std::size_t limit)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && is_blank(line[pos])) ++pos;
        if (pos == line.size()) break;
        std::size_t end = pos;
        if (words.size() + 1 == limit) {
            end = line.size();
            while (end > pos && is_blank(line[end - 1])) --end;
        } else {
            while (end < line.size() && !is_blank(line[end])) ++end;
        }
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool is_blank_line(std::string_view line)
{
    for (char c : line)
        if (!is_blank(c)) return false;
    return true;
}

bool is_gap(char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }

// Which rows a reading keeps, and how many bases a kept row may hold.
struct Keep {
    bool m_every = true;
    std::string m_name;  // with m_every false: the row kept, the first when empty
    std::size_t m_maxBases = std::numeric_limits<std::size_t>::max();
};

// The lines of one block, checked as they come and when the block ends.
// Every line's width is counted; only the texts of the kept rows are held.
class BlockReader {
public:
    BlockReader(Alignment& alignment, const Keep& keep) : m_alignment(alignment), m_keep(keep) {}

    void AddSequence(std::string_view name, std::string_view text, std::int64_t line)
    {
        const std::string key(name);
        if (!m_names.insert(key).second)
            throw FormatError(line, "sequence " + key + " appears twice in one block");
        auto found = m_index.find(key);
        if (found == m_index.end()) {
            // The first sequence of a file that keeps the first is known now,
            // and of the structure lines before it only its own are kept.
            if (!m_keep.m_every && m_alignment.m_names.empty() && m_keep.m_name.empty()) {
                m_keep.m_name = key;
                std::erase_if(m_alignment.m_ss, [&](const auto& ss) { return ss.first != key; });
            }
            found = m_index.emplace(key, m_alignment.m_names.size()).first;
            m_alignment.m_names.push_back(key);
            m_alignment.m_rows.emplace_back();
            m_alignment.m_kept.push_back(Kept(key));
            m_widths.push_back(0);
            if (m_noting) m_alignment.m_filled.emplace_back();
        }
        const std::size_t index = found->second;
        Add(m_widths[index], text, line);
        Note(index, text);
        if (!m_alignment.m_kept[index]) return;
        LocatedText& row = m_alignment.m_rows[index];
        row.Append(text, line);
        for (char c : text) m_bases[index] += is_gap(c) ? 0 : 1;
        if (m_bases[index] > m_keep.m_maxBases)
            throw FormatError(line, too_long(m_keep.m_maxBases));
    }

    void AddStructure(std::string_view name, std::string_view text, std::int64_t line)
    {
        const std::string key(name);
        Add(m_ssWidths[key], text, line);
        if (Kept(key)) {
            m_alignment.m_ss[key].Append(text, line);
        } else if (!m_keep.m_every && m_keep.m_name.empty()) {
            // Before the first sequence any of them may be its own; they are
            // held, within a bound, until it comes.
            m_waiting += text.size();
            if (m_waiting > MAX_LINE)
                throw FormatError(line, "more than " + std::to_string(MAX_LINE) +
                                            " columns of \"#=GR ... SS\" lines before the first sequence");
            m_alignment.m_ss[key].Append(text, line);
        }
    }

    void AddConsensus(std::string_view text, std::int64_t line)
    {
        Add(m_consensusWidth, text, line);
        m_alignment.m_consensus.Append(text, line);
    }

    // Held as it comes, unchecked: only a family's reader reads it, and
    // says where it does not fit; a folded sequence reads as it always did.
    void AddReference(std::string_view text, std::int64_t line)
    {
        if (!m_keep.m_every) return;
        if (text.size() > MAX_LINE - std::min(MAX_LINE, m_alignment.m_reference.m_text.size()))
            throw FormatError(line, "the \"#=GC RF\" lines are wider than " +
                                        std::to_string(MAX_LINE) + " columns");
        m_alignment.m_reference.Append(text, line);
    }

    // Ends the block (if one is open): every sequence and structure line
    // seen so far must now span all columns.
    void End()
    {
        if (m_start == 0) return;
        m_total += m_width;
        for (std::size_t i = 0; i < m_widths.size(); ++i) {
            if (m_widths[i] == m_total) continue;
            const std::string& name = m_alignment.m_names[i];
            throw FormatError(m_start, m_names.count(name) != 0
                                           ? "sequence " + name + " is missing from an earlier block"
                                           : "the block lacks sequence " + name);
        }
        check_spans(m_consensusWidth, "#=GC SS_cons");
        for (const auto& [name, width] : m_ssWidths) check_spans(width, "#=GR " + name + " SS");
        m_start = 0;
        m_names.clear();
    }

private:
    bool Kept(const std::string& name) const { return m_keep.m_every || name == m_keep.m_name; }

    // Notes which columns of the row hold a base, as long as the alignment
    // stays within MAX_NOTED cells.
    void Note(std::size_t index, std::string_view text)
    {
        if (!m_noting) return;
        m_noted += text.size();
        if (m_noted > MAX_NOTED) {
            m_noting = false;
            m_alignment.m_filled = {};
            return;
        }
        std::vector<bool>& filled = m_alignment.m_filled[index];
        for (char c : text) filled.push_back(!is_gap(c));
    }

    // Counts an aligned text of the block at the line into width.
    void Add(std::size_t& width, std::string_view text, std::int64_t line)
    {
        if (m_start == 0) {
            if (text.size() > MAX_LINE - m_total)
                throw FormatError(line, "the alignment is wider than " +
                                            std::to_string(MAX_LINE) + " columns");
            m_start = line;
            m_width = text.size();
        } else if (text.size() != m_width) {
            throw FormatError(line, "length mismatch: " + std::to_string(text.size()) +
                                        " columns in a block of " + std::to_string(m_width));
        }
        width += text.size();
    }

    void check_spans(std::size_t width, const std::string& what) const
    {
        if (width != 0 && width != m_total)
            throw FormatError(m_start, "the " + what + " line does not cover every block");
    }

    Alignment& m_alignment;
    Keep m_keep;
    std::map<std::string, std::size_t> m_index;
    std::vector<std::size_t> m_widths;  // columns of each sequence so far
    std::map<std::size_t, std::size_t> m_bases;  // bases of each kept row so far
    std::map<std::string, std::size_t> m_ssWidths;
    std::size_t m_consensusWidth = 0;
    std::size_t m_waiting = 0;  // columns held before the first sequence
    bool m_noting = true;       // whether bases are still noted
    std::size_t m_noted = 0;    // cells noted so far
    std::set<std::string> m_names;  // sequences of the open block
    std::int64_t m_start = 0;       // first line of the open block, 0 for none
    std::size_t m_width = 0;
    std::size_t m_total = 0;        // columns of the closed blocks
};

Alignment read(std::istream& in, const Keep& keep)
{
    Alignment alignment;
    BlockReader block(alignment, keep);
    std::string line;
    std::int64_t number = 0;
    bool header = false;
    while (read_line(in, line, number + 1)) {
        ++number;
        if (is_blank_line(line)) {
            block.End();
            continue;
        }
        if (!header) {
            if (!IsHeader(line)) throw FormatError(number, "no \"# STOCKHOLM 1.0\" header");
            header = true;
            continue;
        }
        if (line.compare(0, 2, "//") == 0) {
            block.End();
            if (alignment.m_names.empty())
                throw FormatError(number, "the alignment holds no sequence");
            alignment.m_endLine = number;
            return alignment;
        }
        if (line.compare(0, 4, "#=GC") == 0) {
            const auto words = split(line, 3);
            if (words.size() == 3 && words[0] == "#=GC" && words[1] == "SS_cons")
                block.AddConsensus(words[2], number);
            else if (words.size() == 3 && words[0] == "#=GC" && words[1] == "RF")
                block.AddReference(words[2], number);
            continue;
        }
        if (line.compare(0, 4, "#=GR") == 0) {
            const auto words = split(line, 4);
            if (words.size() == 4 && words[0] == "#=GR" && words[2] == "SS")
                block.AddStructure(words[1], words[3], number);
            continue;
        }
        if (line.compare(0, 4, "#=GF") == 0) {
            const auto words = split(line, 3);
            if (words.size() == 3 && words[0] == "#=GF" && words[1] == "ID" && alignment.m_id.empty())
                alignment.m_id = words[2];
            continue;
        }
        if (line[0] == '#') continue;  // other markup and comments
        const auto words = split(line, 3);
        if (words.size() < 2)
            throw FormatError(number, "sequence " + std::string(words[0]) + " has no aligned text");
        if (words.size() > 2)
            throw FormatError(number, "blank inside the aligned text of " + std::string(words[0]));
        block.AddSequence(words[0], words[1], number);
    }
    // At the end of input the fault lies at the last line.
    const std::int64_t last = std::max<std::int64_t>(number, 1);
    if (!header) throw FormatError(last, "no \"# STOCKHOLM 1.0\" header");
    throw FormatError(last, "the alignment does not end with \"//\"");
}

// How many pairs of SS_cons the chosen sequence keeps, and which sequence
// keeps the most.
StructuredSequence::Consensus consensus_kept(const Alignment& alignment, const wuss::Choice& choice,
                                             const StructuredSequence& folded)
{
    const auto pairs = wuss::KeptPairs(alignment.m_consensus, choice.m_pseudoknots);
    StructuredSequence::Consensus consensus;
    consensus.m_pairs = pairs.size();
    for (char c : folded.m_structure) consensus.m_kept += c == '(' || c == '[' ? 1 : 0;
    if (consensus.m_kept == consensus.m_pairs) return consensus;
    for (std::size_t r = 0; r < alignment.m_filled.size(); ++r) {
        const std::vector<bool>& filled = alignment.m_filled[r];
        std::size_t kept = 0;
        for (const auto& [open, close] : pairs) kept += filled[open] && filled[close] ? 1 : 0;
        if (r > 0 && kept <= consensus.m_bestKept) continue;
        consensus.m_bestKept = kept;
        consensus.m_best = alignment.m_names[r];
    }
    return consensus;
}

}  // namespace

bool IsHeader(std::string_view line)
{
    std::size_t pos = 0;
    auto blanks = [&] {
        const std::size_t start = pos;
        while (pos < line.size() && is_blank(line[pos])) ++pos;
        return pos - start;
    };
    blanks();
    if (line.substr(pos, 1) != "#") return false;
    ++pos;
    blanks();
    if (line.substr(pos, 9) != "STOCKHOLM") return false;
    pos += 9;
    if (blanks() == 0) return false;
    return line.substr(pos, 1) == "1";
}

Alignment Read(std::istream& in)
{
    return read(in, Keep{});
}

Alignment Read(std::istream& in, const std::string& name, std::size_t maxBases)
{
    return read(in, Keep{false, name, maxBases});
}

StructuredSequence Choose(const Alignment& alignment, const wuss::Choice& choice)
{
    std::size_t row = 0;
    if (!choice.m_name.empty()) {
        while (row < alignment.m_names.size() && alignment.m_names[row] != choice.m_name) ++row;
        if (row == alignment.m_names.size())
            throw NameError(alignment.m_endLine,
                              "no sequence named " + choice.m_name + " in the alignment",
                              name_hint(alignment.m_names, choice.m_name));
    }
    if (!alignment.m_kept[row])
        throw std::logic_error("the row of " + alignment.m_names[row] + " was not kept");
    StructuredSequence folded;
    folded.m_layersChosen = true;
    folded.m_name = alignment.m_names[row];
    const auto own = alignment.m_ss.find(folded.m_name);
    const LocatedText& structure =
        own != alignment.m_ss.end() ? own->second : alignment.m_consensus;
    if (structure.m_text.empty())
        throw FormatError(alignment.m_endLine, "no structure for " + folded.m_name +
                                                   ": neither a \"#=GR " + folded.m_name +
                                                   " SS\" nor a \"#=GC SS_cons\" line");
    wuss::Project(alignment.m_rows[row], structure, choice.m_pseudoknots, folded.m_bases,
                  folded.m_structure, folded.m_classes);
    if (folded.m_bases.empty())
        throw FormatError(alignment.m_rows[row].FirstLine(),
                          "sequence " + folded.m_name + " holds no base");
    if (own == alignment.m_ss.end()) folded.m_consensus = consensus_kept(alignment, choice, folded);
    return folded;
}

}  // namespace stockholm
