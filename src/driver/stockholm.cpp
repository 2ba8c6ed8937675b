// Stockholm output of a whole run.
#include "driver/stockholm.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "seq/wuss.h"

namespace {

// Gathers the rows of a run and prints them as one Stockholm alignment. The constructor sets up
// the folded row as row 0 and one insertion slot per gap between bases; AddAlignment checks its
// lines against that row, stores them in a compact form and widens the slots. Write then turns
// slots, folded positions and seed columns into one merged column list and replays each compact
// row over it. Letter case carries the meaning between the two: lower case is an insertion, upper
// case or "-" a folded position. SetSeed must come before Write, and Finish and WriteIncomplete
// share a flag that lets one of them write.
constexpr char GAP = '-';
constexpr char PAD = '.';

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_insert(char c) { return c >= 'a' && c <= 'z'; }
bool is_gap(char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }

// Blanks end a name in a Stockholm row, and control characters (NUL
// included) make it no text a reader takes.
bool is_blank_or_control(char c)
{
    // Through unsigned char, since where char is signed the bytes of a UTF-8 name from 0x80 up
    // would be negative and pass as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    return c == ' ' || u < 0x20 || u == 0x7f;
}

// Replacement goes byte for byte, then the markup check adds a "_" in front: "my seq" becomes
// "my_seq", "#1" becomes "_#1".
std::string sanitized(std::string name)
{
    for (char& c : name)
        if (is_blank_or_control(c)) c = '_';
    // Not name.insert(0, ...): g++ 12 warns falsely (-Wrestrict) on it.
    if (name.empty() || name[0] == '#' || name.compare(0, 2, "//") == 0) name = "_" + name;
    return name;
}

// A comment on one line: a control character (a NUL byte of a record, say)
// would break the file.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (is_blank_or_control(c)) c = ' ';
    return text;
}

}  // namespace

std::vector<std::string> unique_names(const std::vector<std::string>& names)
{
    std::vector<std::string> result;
    result.reserve(names.size());
    // Cleaning comes before the search for duplicates, because different names can become equal by
    // it: "a b" and "a_b" are both "a_b".
    for (const std::string& name : names) result.push_back(sanitized(name));
    // Holds all given names from the start, so that a made name cannot take one that comes later:
    // a, a, a.2 become a, a.3, a.2.
    std::set<std::string> taken(result.begin(), result.end());
    std::set<std::string> seen;
    for (std::string& name : result) {
        if (seen.insert(name).second) continue;
        std::string made;
        for (int k = 2;; ++k) {
            made = name + "." + std::to_string(k);
            if (taken.count(made) == 0) break;
        }
        taken.insert(made);
        seen.insert(made);
        name = std::move(made);
    }
    return result;
}

// n bases give n + 1 insertion slots: slot p lies before base p, slot n after the last. Other code
// here gets the number of bases back as m_inserts.size() - 1.
StockholmWriter::StockholmWriter(std::string foldedName, const std::string& bases,
                                 const std::string& structure, std::string classes)
    : m_inserts(bases.size() + 1, 0), m_classes(std::move(classes))
{
    if (bases.size() != structure.size() ||
        (!m_classes.empty() && m_classes.size() != bases.size()))
        throw std::invalid_argument("folded bases and structure differ in length");
    Row folded;
    folded.m_name = std::move(foldedName);
    folded.m_columns.reserve(bases.size());
    for (char b : bases) folded.m_columns += upper(b);
    folded.m_ss = wuss::ToWuss(structure, m_classes);
    m_rows.push_back(std::move(folded));
}

void StockholmWriter::SetSeed(std::vector<std::string> names, std::vector<std::string> rows,
                              std::vector<std::size_t> columns)
{
    // One column per folded position is checked here. Write further relies on the columns
    // ascending and on all rows being as long as the first, whose size it takes as the seed's
    // width.
    if (names.size() != rows.size() || columns.size() != m_inserts.size() - 1)
        throw std::invalid_argument("the seed does not fit the folded sequence");
    m_seedNames = std::move(names);
    m_seedRows = std::move(rows);
    m_seedColumns = std::move(columns);
}

void StockholmWriter::AddComment(std::string text)
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    m_comments.push_back(one_line(std::move(text)));
}

// Reduces the three lines to the row's own columns, with no padding for other rows' insertions.
// With folded bases ACG, the folded line "A-CG" over the unfolded "AUC-" gives the columns "AuC-"
// and one insertion in slot 1.
void StockholmWriter::AddAlignment(std::string name, const std::string& unfoldedLine,
                                   const std::string& foldedLine,
                                   const std::string& structureLine, std::string description,
                                   const std::string& ppLine)
{
    if (unfoldedLine.size() != foldedLine.size() || foldedLine.size() != structureLine.size() ||
        (!ppLine.empty() && ppLine.size() != unfoldedLine.size()))
        throw std::invalid_argument("alignment lines differ in length");
    Row row;
    row.m_name = std::move(name);
    row.m_description = std::move(description);
    std::vector<std::int64_t> inserts(m_inserts.size(), 0);
    const std::string& folded = m_rows.front().m_columns;
    std::size_t position = 0;  // folded bases passed so far
    for (std::size_t c = 0; c < foldedLine.size(); ++c) {
        const char u = unfoldedLine[c];
        if (foldedLine[c] == GAP) {
            if (u == GAP) continue;  // a column of no base at all
            // Counts into the slot before the next folded base, as position is the number of bases
            // passed.
            ++inserts[position];
            row.m_columns += lower(u);
        } else {
            // The size test must come first, as it keeps the index in range when the line has more
            // bases than the folded sequence.
            if (position == folded.size() || upper(foldedLine[c]) != folded[position])
                throw std::invalid_argument("alignment does not follow the folded sequence");
            ++position;
            row.m_columns += u == GAP ? GAP : upper(u);
        }
        // A pair end stands at a folded base, whose class it keeps.
        char mark = PAD;
        // position has already moved past this base, hence position - 1 for its class. An inserted
        // base has no folded position and so gets PAD as its class, and a deleted one keeps the
        // PAD mark.
        if (u != GAP && m_classes.empty())
            mark = wuss::FromBrackets(structureLine[c]);
        else if (u != GAP)
            mark = wuss::ToWuss(structureLine[c], foldedLine[c] == GAP ? PAD : m_classes[position - 1]);
        row.m_ss += mark;
        if (!ppLine.empty()) row.m_pp += u == GAP ? PAD : ppLine[c];
    }
    if (position != folded.size())
        throw std::invalid_argument("alignment does not cover the folded sequence");
    // Everything that can be rejected has been by now, so a refused alignment leaves the writer
    // unchanged. Widths and row change under one lock: WriteIncomplete must not see a row whose
    // insertions have no columns yet.
    std::lock_guard<std::mutex> lock(*m_mutex);
    for (std::size_t p = 0; p < m_inserts.size(); ++p)
        m_inserts[p] = std::max(m_inserts[p], inserts[p]);
    m_rows.push_back(std::move(row));
}

void StockholmWriter::Write(std::ostream& out, int width) const
{
    // What each merged column is: a folded position (FOLDED), an insert
    // column of the alignments (INSERT), or one of the seed's own (its
    // column of the seed in seedColumn).
    enum Kind : char { FOLDED, INSERT, SEED };
    std::vector<Kind> kind;
    std::vector<std::size_t> seedColumn;
    const bool seeded = !m_seedRows.empty();
    const std::size_t seedWidth = seeded ? m_seedRows.front().size() : 0;
    // Slot by slot: the seed's own columns, the insert columns, then the folded base, which the
    // last slot lacks. Two bases with insertion widths 0, 2, 0 and no seed give FOLDED, INSERT,
    // INSERT, FOLDED.
    for (std::size_t p = 0; p < m_inserts.size(); ++p) {
        if (seeded) {
            // The seed's columns strictly between two folded ones. With folded columns 1 and 3 of
            // a seed 5 wide, the slots get columns 0, 2 and 4.
            const std::size_t from = p == 0 ? 0 : m_seedColumns[p - 1] + 1;
            const std::size_t to = p + 1 < m_inserts.size() ? m_seedColumns[p] : seedWidth;
            // A column of gaps only in the seed holds nothing to show.
            for (std::size_t c = from; c < to; ++c) {
                if (std::all_of(m_seedRows.begin(), m_seedRows.end(),
                                [c](const std::string& row) { return is_gap(row[c]); }))
                    continue;
                kind.push_back(SEED);
                seedColumn.push_back(c);
            }
        }
        kind.insert(kind.end(), static_cast<std::size_t>(m_inserts[p]), INSERT);
        // Keeps seedColumn parallel to kind. The 0 is a filler: the seed rows read that character
        // but print PAD for an INSERT column.
        seedColumn.resize(kind.size(), 0);
        if (p + 1 < m_inserts.size()) {
            kind.push_back(FOLDED);
            seedColumn.push_back(seeded ? m_seedColumns[p] : 0);
        }
    }
    const std::size_t columns = kind.size();

    // The rows written: the seed's members in place of the folded row.
    std::vector<std::string> given = seeded ? m_seedNames : std::vector<std::string>{m_rows.front().m_name};
    // Row i of m_rows, from 1 on, is names[first + i - 1], whether one folded row or several seed
    // members stand before it.
    const std::size_t first = given.size();  // the first alignment's row among them
    for (std::size_t i = 1; i < m_rows.size(); ++i) given.push_back(m_rows[i].m_name);
    const std::vector<std::string> names = unique_names(given);
    std::vector<std::string> labels = names;
    for (std::size_t i = 1; i < m_rows.size(); ++i) {
        labels.push_back("#=GR " + names[first + i - 1] + " SS");
        if (!m_rows[i].m_pp.empty()) labels.push_back("#=GR " + names[first + i - 1] + " PP");
    }
    labels.push_back("#=GC SS_cons");
    std::size_t labelWidth = 0;
    for (const std::string& label : labels) labelWidth = std::max(labelWidth, label.size());
    auto label = [&](const std::string& text) {
        // The count is unsigned, so text must not be longer than labelWidth; a new kind of label
        // has to go into labels above.
        out << text << std::string(labelWidth + 1 - text.size(), ' ');
    };

    out << "# STOCKHOLM 1.0\n";
    for (const std::string& comment : m_comments) out << "#=GF CC   " << comment << '\n';
    for (std::size_t i = 1; i < m_rows.size(); ++i)
        if (!m_rows[i].m_description.empty())
            out << "#=GS " << names[first + i - 1] << " DE " << m_rows[i].m_description << '\n';

    // Each row is read forward once over all blocks: an insert column takes
    // the row's next character when that is an insertion, else padding.
    std::vector<std::size_t> cursor(m_rows.size(), 0);
    // A width of 0 or less makes one block. When there are no columns step may be 0 too, but then
    // the loop does not run.
    const std::size_t step = width > 0 ? static_cast<std::size_t>(width) : columns;
    std::string text, ss, pp, consensus, reference;
    for (std::size_t start = 0; start < columns; start += step) {
        const std::size_t end = std::min(start + step, columns);
        out << '\n';
        for (std::size_t m = 0; m < m_seedRows.size(); ++m) {
            const std::string& row = m_seedRows[m];
            text.clear();
            for (std::size_t c = start; c < end; ++c) {
                const char r = row[seedColumn[c]];
                const bool gap = is_gap(r);
                // Whichever gap mark the seed used, a folded position shows "-" and a column of
                // the seed's own ".".
                if (kind[c] == FOLDED) text += gap ? GAP : upper(r);
                else if (kind[c] == SEED) text += gap ? PAD : lower(r);
                else text += PAD;
            }
            label(names[m]);
            out << text << '\n';
        }
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const Row& row = m_rows[i];
            text.clear();
            ss.clear();
            pp.clear();
            const bool codes = !row.m_pp.empty();
            // A reference, so that the next block goes on where this one stopped.
            std::size_t& at = cursor[i];
            for (std::size_t c = start; c < end; ++c) {
                // Only a lower-case character may fill an insert column; otherwise the row waits
                // at its next folded position. "AuC-" over FOLDED, INSERT, INSERT, FOLDED, FOLDED
                // prints "Au.C-".
                if (kind[c] == SEED ||
                    (kind[c] == INSERT && !(at < row.m_columns.size() && is_insert(row.m_columns[at])))) {
                    text += PAD;
                    ss += PAD;
                    if (codes) pp += PAD;
                } else {
                    text += row.m_columns[at];
                    ss += row.m_ss[at];
                    if (codes) pp += row.m_pp[at];
                    ++at;
                }
            }
            // The folded row is walked even when seed members replace it, because its structure
            // marks make the SS_cons line.
            if (i == 0) {
                consensus = ss;
                if (seeded) continue;
                label(names[0]);
                out << text << '\n';
                continue;
            }
            const std::string& name = names[first + i - 1];
            label(name);
            out << text << '\n';
            label("#=GR " + name + " SS");
            out << ss << '\n';
            if (codes) {
                label("#=GR " + name + " PP");
                out << pp << '\n';
            }
        }
        reference.clear();
        for (std::size_t c = start; c < end; ++c) reference += kind[c] == FOLDED ? 'x' : PAD;
        label("#=GC SS_cons");
        out << consensus << '\n';
        // Not among labels, but shorter than "#=GC SS_cons", which is, so the padding cannot go
        // below one blank.
        label("#=GC RF");
        out << reference << '\n';
    }
    out << "//\n";
}

bool StockholmWriter::Finish(std::ostream& out, int width)
{
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        if (m_written) return false;
        // Set before the output starts, so that a call from another thread during the writing
        // returns false at once and does not write a second alignment.
        m_written = true;
    }
    // Nothing is added any more: no lock while the output may wait.
    Write(out, width);
    return true;
}

bool StockholmWriter::WriteIncomplete(std::ostream& out, int width, std::string note)
{
    // Held until the output is done, unlike in Finish: other threads may still be adding, and they
    // wait here. Write must therefore not lock m_mutex itself, as a std::mutex cannot be taken
    // twice by one thread.
    std::lock_guard<std::mutex> lock(*m_mutex);
    if (m_written) return false;
    m_written = true;
    // Added only after the check of m_written, so a refused call leaves the comments as they were.
    m_comments.push_back(one_line(std::move(note)));
    Write(out, width);
    return true;
}
