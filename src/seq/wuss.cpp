// WUSS notation and its projection onto one aligned sequence.
#include "seq/wuss.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/util.h"
#include "seq/rna.h"

// Turns a structure written over the columns of an alignment into the bases, brackets and class
// letters of one aligned sequence, and keeps line numbers beside the text so that a refusal can
// name its line. Project does the main work: read_pairs matches the marks, pairs that lose an end
// to a gap or belong to a class not chosen are dropped, the remaining letter classes are tested
// for crossings, and only then are the gap columns removed. KeptPairs uses the same matching but
// stays in alignment columns. The remaining functions translate between the two-layer brackets and
// WUSS marks.
FormatError::FormatError(std::int64_t line, const std::string& message, std::string hint)
    : Error(message), m_line(line), m_hint(std::move(hint))
{
}

// Collects the names that are strictly longer than the given one and start with it, so an exact
// match gives no hint. One such name is proposed outright. With given "RF" and names RF1 to RF4
// the text is "4 names begin with RF: RF1, RF2, RF3, ...".
std::string name_hint(const std::vector<std::string>& names, const std::string& given)
{
    constexpr std::size_t SHOWN = 3;
    std::vector<const std::string*> begin;
    for (const std::string& name : names)
        if (name.size() > given.size() && name.compare(0, given.size(), given) == 0)
            begin.push_back(&name);
    if (begin.empty()) return "";
    if (begin.size() == 1) return "did you mean --name " + *begin.front() + "?";
    std::string text = "--name takes a whole name; " + std::to_string(begin.size()) +
                       " names begin with " + given + ": ";
    for (std::size_t i = 0; i < begin.size() && i < SHOWN; ++i)
        text += (i == 0 ? "" : ", ") + *begin[i];
    if (begin.size() > SHOWN) text += ", ...";
    return text;
}

ChoiceError::ChoiceError(const std::string& message) : Error(message) {}

// Returns false only when the stream gives no character at all, so a last line without a newline
// still counts: "a\nb" yields "a", "b", then false. An empty line returns true with line empty.
bool read_line(std::istream& in, std::string& line, std::int64_t number)
{
    line.clear();
    bool any = false;
    char c;
    while (in.get(c)) {
        any = true;
        if (c == '\n') return true;
        // Tested after the newline and before the append, so a line of exactly MAX_LINE characters
        // passes and line never grows beyond that.
        if (line.size() == MAX_LINE)
            throw FormatError(number, "a line longer than " + std::to_string(MAX_LINE) +
                                          " characters");
        line += c;
    }
    return any;
}

void LocatedText::Append(std::string_view text, std::int64_t line)
{
    // Must come before the text is appended, because m_text.size() is then still the start of the
    // new piece. Starts therefore never decrease, which the binary search in LineOf needs.
    if (m_pieces.empty() || m_pieces.back().m_line != line)
        m_pieces.push_back({m_text.size(), line});
    m_text.append(text);
}

std::int64_t LocatedText::LineOf(std::size_t column) const
{
    if (m_pieces.empty()) return 0;
    // The last piece that starts at or before the column.
    auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), column,
                                  [](std::size_t c, const Piece& p) { return c < p.m_start; });
    return after == m_pieces.begin() ? m_pieces.front().m_line : std::prev(after)->m_line;
}

std::int64_t LocatedText::FirstLine() const
{
    return m_pieces.empty() ? 0 : m_pieces.front().m_line;
}

namespace wuss {

namespace {

// The two strings run in parallel: the bracket at an index of one closes the bracket at the same
// index of the other.
constexpr const char* NESTED_OPEN = "<([{";
constexpr const char* NESTED_CLOSE = ">)]}";
constexpr int NO_CLASS = -1;

bool is_gap(char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }

// strchr also finds the terminator, so without the first test a NUL character would pass as a
// base.
bool is_base(char c) { return c != '\0' && std::strchr("AaCcGgUuTt", c) != nullptr; }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

std::string column_text(std::size_t column) { return "column " + std::to_string(column + 1); }

// The column must lie inside the structure, as its mark is quoted. Callers rely on this not
// returning: they read the top of a stack right after it.
[[noreturn]] void unbalanced(const LocatedText& structure, std::size_t column,
                             const std::string& what)
{
    throw FormatError(structure.LineOf(column),
                      "unbalanced brackets: " + shown_char(structure.m_text[column]) + " in " +
                          column_text(column) + " " + what);
}

// Columns count from 0 in the alignment, with m_open below m_close.
struct Pair {
    std::size_t m_open;
    std::size_t m_close;
    int m_class;  // 0..25 for the letters A..Z, NO_CLASS for the nested kinds
};

// Every pair of the structure, in the order of their closing columns.
std::vector<Pair> read_pairs(const LocatedText& structure)
{
    // The four bracket kinds share one stack and so must nest in each other, while each letter has
    // a stack of its own and may cross anything else. "<<A>>a" gives (1,3), (0,4) and, for class
    // 0, (2,5).
    const std::string& s = structure.m_text;
    std::vector<Pair> pairs;
    std::vector<std::size_t> nested;
    std::vector<std::size_t> letters[26];
    for (std::size_t c = 0; c < s.size(); ++c) {
        const char mark = s[c];
        // strchr would match the terminator of NESTED_OPEN and take a NUL for an opening bracket;
        // skipped, it counts as unpaired.
        if (mark == '\0') continue;
        if (std::strchr(NESTED_OPEN, mark) != nullptr) {
            nested.push_back(c);
        } else if (const char* close = std::strchr(NESTED_CLOSE, mark); close != nullptr) {
            if (nested.empty()) unbalanced(structure, c, "closes no pair");
            const std::size_t open = nested.back();
            const char expected = NESTED_OPEN[close - NESTED_CLOSE];
            if (s[open] != expected)
                unbalanced(structure, c, "closes " + shown_char(s[open]) + " of " + column_text(open));
            nested.pop_back();
            pairs.push_back({open, c, NO_CLASS});
        } else if (is_upper(mark)) {
            letters[mark - 'A'].push_back(c);
        } else if (is_lower(mark)) {
            std::vector<std::size_t>& open = letters[mark - 'a'];
            if (open.empty()) unbalanced(structure, c, "closes no pair");
            pairs.push_back({open.back(), c, mark - 'a'});
            open.pop_back();
        }
    }
    // The first opening mark that is never closed.
    std::size_t first = s.size();
    // Columns are pushed in rising order and popped from the back, so the front of a stack is its
    // leftmost unclosed mark.
    if (!nested.empty()) first = nested.front();
    for (const auto& open : letters)
        if (!open.empty()) first = std::min(first, open.front());
    if (first < s.size()) unbalanced(structure, first, "is never closed");
    return pairs;
}

// Where pairs of the two classes first cross: the closing column at which
// it shows, or the end of the structure (npos) when they do not. Pairs of
// one class never cross each other, so the pairs of both nest exactly when
// every closing column meets its own opening column on top of one stack.
std::size_t classes_cross(const std::vector<Pair>& x, const std::vector<Pair>& y)
{
    // Each pair enters once from either end, so after sorting by column a partner to the right
    // means an opening. For the pairs (0,4) and (2,6) the stack holds 0, 2 when column 4 arrives;
    // its partner 0 is not on top, so 4 is returned.
    std::vector<std::pair<std::size_t, std::size_t>> ends;  // (column, partner)
    ends.reserve(2 * (x.size() + y.size()));
    for (const auto* list : {&x, &y})
        for (const Pair& p : *list) {
            ends.emplace_back(p.m_open, p.m_close);
            ends.emplace_back(p.m_close, p.m_open);
        }
    std::sort(ends.begin(), ends.end());
    std::vector<std::size_t> open;
    for (const auto& [column, partner] : ends) {
        if (partner > column) {
            open.push_back(column);
        } else {
            if (open.empty() || open.back() != partner) return column;
            open.pop_back();
        }
    }
    return std::string::npos;
}

// "A with B, A with C": the classes that cross, pair by pair.
std::string crossing_list(const std::vector<std::pair<int, int>>& crossing)
{
    std::string text;
    for (const auto& [x, y] : crossing) {
        if (!text.empty()) text += ", ";
        text += static_cast<char>('A' + x);
        text += " with ";
        text += static_cast<char>('A' + y);
    }
    return text;
}

// Refuses a chosen class that no pair of the structure has: it was meant
// for another structure, or mistyped.
void check_classes(const std::vector<Pair>& pairs, const std::string& chosen)
{
    // Chosen letters count in either case and repeats collapse into one flag. They must be ASCII
    // letters, since k indexes arrays of 26.
    bool present[26] = {}, missing[26] = {};
    for (const Pair& p : pairs)
        if (p.m_class != NO_CLASS) present[p.m_class] = true;
    for (char c : chosen) {
        const int k = is_upper(c) ? c - 'A' : c - 'a';
        missing[k] = !present[k];
    }
    auto list = [](const bool (&flags)[26]) {
        std::string text;
        for (int k = 0; k < 26; ++k)
            if (flags[k]) text += std::string(text.empty() ? "" : ", ") + char('A' + k);
        return text;
    };
    const std::string absent = list(missing), classes = list(present);
    if (absent.empty()) return;
    // A list of one class is a single character, so a longer text such as "B, C" calls for the
    // plural.
    throw ChoiceError("--pk " + chosen + ": the structure has no pseudoknot class" +
                      (absent.size() > 1 ? "es " : " ") + absent +
                      (classes.empty() ? "; it has no pseudoknot letters at all"
                                       : "; its classes are " + classes));
}

// Which letter classes the choice keeps.
void kept_classes(const Pseudoknots& keep, bool (&kept)[26])
{
    // Without a choice all classes are kept; a choice with no letters keeps none, leaving just the
    // nested pairs.
    for (int k = 0; k < 26; ++k)
        kept[k] = !keep.m_chosen ||
                  keep.m_classes.find(static_cast<char>('A' + k)) != std::string::npos ||
                  keep.m_classes.find(static_cast<char>('a' + k)) != std::string::npos;
}

}  // namespace

// The "[]" layer has no class of its own here, so its pairs all become class A.
char FromBrackets(char mark)
{
    switch (mark) {
    case '(': return '<';
    case ')': return '>';
    case '[': return 'A';
    case ']': return 'a';
    default: return '.';
    }
}

std::string FromBrackets(std::string_view structure)
{
    std::string wuss(structure.size(), '.');
    for (std::size_t i = 0; i < structure.size(); ++i) wuss[i] = FromBrackets(structure[i]);
    return wuss;
}

// The class letter, not the kind of bracket, decides the mark: '(' with class B gives 'B' and ')'
// gives 'b', while '[' without a class letter gives '<'.
char ToWuss(char mark, char pairClass)
{
    const bool opens = mark == '(' || mark == '[';
    if (!opens && mark != ')' && mark != ']') return '.';
    if (is_upper(pairClass)) return opens ? pairClass : static_cast<char>(pairClass - 'A' + 'a');
    return opens ? '<' : '>';
}

std::string ToWuss(std::string_view structure, std::string_view classes)
{
    // Project leaves classes empty when no letter pair was kept. Positions beyond a shorter
    // classes string count as having no letter.
    if (classes.empty()) return FromBrackets(structure);
    std::string wuss(structure.size(), '.');
    for (std::size_t i = 0; i < structure.size(); ++i)
        wuss[i] = ToWuss(structure[i], i < classes.size() ? classes[i] : '.');
    return wuss;
}

void Project(const LocatedText& row, const LocatedText& structure, const Pseudoknots& keep,
             std::string& bases, std::string& brackets, std::string& classes)
{
    const std::string& r = row.m_text;
    const std::string& s = structure.m_text;
    // Checked first because everything below uses one column number for both texts.
    if (r.size() != s.size()) {
        const std::size_t at = std::min(r.size(), s.size());
        throw FormatError(structure.LineOf(at),
                          "length mismatch: a structure of " + std::to_string(s.size()) +
                              " positions for a sequence of " + std::to_string(r.size()));
    }
    for (std::size_t c = 0; c < r.size(); ++c)
        if (!is_gap(r[c]) && !is_base(r[c]))
            throw FormatError(row.LineOf(c), shown_char(r[c]) + " in " + column_text(c) +
                                                 " is neither a base nor a gap");

    std::vector<Pair> pairs = read_pairs(structure);
    // Runs on the pairs of the whole structure, before gaps remove some, so a class that this
    // sequence merely lost is not reported as absent.
    if (keep.m_chosen) check_classes(pairs, keep.m_classes);
    // A pair survives the projection only with a base at both ends, and a
    // letter pair only when its class is kept.
    bool keptClass[26];
    kept_classes(keep, keptClass);
    std::vector<Pair> byClass[26];
    std::vector<Pair> kept;
    for (const Pair& p : pairs) {
        // Dropping the pair as a whole leaves a base at its other end unpaired instead of half of
        // a pair.
        if (is_gap(r[p.m_open]) || is_gap(r[p.m_close])) continue;
        if (p.m_class != NO_CLASS) {
            if (!keptClass[p.m_class]) continue;
            byClass[p.m_class].push_back(p);
        }
        kept.push_back(p);
    }

    // All kept classes share the one "[]" layer, so none may cross another.
    std::vector<std::pair<int, int>> crossing;
    // The leftmost column at which any two classes cross, so that the error names the earliest
    // line even though classes are compared in letter order.
    std::size_t firstCrossing = s.size();
    for (int x = 0; x < 26; ++x)
        for (int y = x + 1; y < 26; ++y) {
            // byClass holds only pairs that survived the gaps and the choice, so a crossing that
            // this sequence does not have is no obstacle.
            if (byClass[x].empty() || byClass[y].empty()) continue;
            const std::size_t at = classes_cross(byClass[x], byClass[y]);
            if (at == std::string::npos) continue;
            crossing.emplace_back(x, y);
            firstCrossing = std::min(firstCrossing, at);
        }
    if (!crossing.empty())
        throw FormatError(structure.LineOf(firstCrossing),
                          "pseudoknot classes cross each other (" + crossing_list(crossing) +
                              "), which one layer of [] pairs cannot hold;"
                              " choose the classes to keep with --pk");

    std::string marks(s.size(), '.');
    std::string letters(s.size(), '.');
    bool anyLetter = false;
    for (const Pair& p : kept) {
        const bool knot = p.m_class != NO_CLASS;
        marks[p.m_open] = knot ? '[' : '(';
        marks[p.m_close] = knot ? ']' : ')';
        if (!knot) continue;
        letters[p.m_open] = letters[p.m_close] = static_cast<char>('A' + p.m_class);
        anyLetter = true;
    }
    // Cleared only after the last check, so a refused input leaves the caller's three strings as
    // they were.
    bases.clear();
    brackets.clear();
    classes.clear();
    // Row "G-ACU" under "<<.>>" loses the pair (1,3) to the gap and keeps (0,4), giving bases
    // "GACU" and brackets "(..)". Classes ends up either empty or as long as bases.
    for (std::size_t c = 0; c < r.size(); ++c) {
        if (is_gap(r[c])) continue;
        bases += r[c];
        brackets += marks[c];
        if (anyLetter) classes += letters[c];
    }
    rna::TToU(bases);
}

// Takes no row, so gaps play no part, and neither crossing nor unknown classes are refused;
// unbalanced marks still throw. stockholm::Choose counts these pairs as the consensus total and
// tests each row against their columns.
std::vector<std::pair<std::size_t, std::size_t>> KeptPairs(const LocatedText& structure,
                                                            const Pseudoknots& keep)
{
    bool keptClass[26];
    kept_classes(keep, keptClass);
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (const Pair& p : read_pairs(structure))
        if (p.m_class == NO_CLASS || keptClass[p.m_class]) kept.emplace_back(p.m_open, p.m_close);
    return kept;
}

// Each character is changed once, so a bracket just swapped is not swapped back: "(([))]" becomes
// "[[(]])". Applying it twice restores the input.
std::string SwapLayers(std::string_view structure)
{
    std::string swapped(structure);
    for (char& c : swapped) {
        switch (c) {
        case '(': c = '['; break;
        case ')': c = ']'; break;
        case '[': c = '('; break;
        case ']': c = ')'; break;
        default: break;
        }
    }
    return swapped;
}

}  // namespace wuss
