// Arc diagrams: pairs and columns read off the alignment lines, escaping,
// and a layout whose text never overlaps at any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver/svg.h"

namespace {

using svg::Arc;
using svg::ArcKind;
using svg::Column;

// The third record of the example run: an insertion of three bases, a
// deleted base that takes one [] pair with it, and a last folded base
// deleted.
const std::string FOLDED_STRUCTURE = ".((((((..[[[[[..)))))).....]]]]].";
const std::string FOLDED_BASES = "agcggauaaccugagaauccgcaacaaucagga";

svg::Alignment indels()
{
    svg::Alignment a;
    a.m_number = 3;
    a.m_name = "indels";
    a.m_length = 34;
    a.m_score = 35;
    a.m_structureLine = ".((((((...[[[[..))))))........]]]]..";
    a.m_unfoldedLine = "agcggauaa-cugagaauccgcaacgauaaucagg-";
    a.m_foldedLine = "agcggauaaccugagaauccgcaac---aaucagga";
    return a;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SvgEscape, MarkupAndBadBytes)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"<script>", "&lt;script&gt;"},
        {"&", "&amp;"},
        {"a\"b'c", "a&quot;b&#39;c"},
        {"&amp;", "&amp;amp;"},
        {"plain-name_1.2", "plain-name_1.2"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                     // valid UTF-8 stays
        {"\xE2\x80\xA6", "\xE2\x80\xA6"},
        {"\xF0\x9F\xA7\xAC", "\xF0\x9F\xA7\xAC"},
        {"a\x01" "b", "a" + replacement + "b"},             // no XML character
        {"\x7F", replacement},
        {"tab\there", "tab\there"},
        {"\xFF", replacement},                              // no UTF-8
        {"\xC3", replacement},                              // cut short
        {"\xC0\xAF", replacement + replacement},            // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
        {"\xEF\xBF\xBE", replacement + replacement + replacement},  // U+FFFE
        {std::string("a\0b", 3), "a" + replacement + "b"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(svg::escape(text), expected) << text;
}

TEST(SvgPairs, BracketsOfBothKindsNestOnTheirOwn)
{
    const std::vector<Arc> pairs = svg::bracket_pairs("((..[[..))..]]");
    const std::vector<Arc> expected = {
        {0, 9, 0, ArcKind::CARRIED},
        {1, 8, 0, ArcKind::CARRIED},
        {4, 13, 1, ArcKind::CARRIED},
        {5, 12, 1, ArcKind::CARRIED},
    };
    EXPECT_EQ(pairs, expected);
    // Unmatched brackets are no pairs; other characters are unpaired.
    EXPECT_EQ(svg::bracket_pairs(")(.]x[<>").size(), 0u);
    EXPECT_EQ(svg::bracket_pairs("(()").size(), 1u);
}

TEST(SvgPanel, ColumnsAndArcsOfAnAlignment)
{
    const svg::Panel panel = svg::make_panel(FOLDED_STRUCTURE, indels());
    ASSERT_EQ(panel.m_columns.size(), 36u);
    std::map<Column, std::vector<std::size_t>> byKind;
    for (std::size_t c = 0; c < panel.m_columns.size(); ++c) byKind[panel.m_columns[c]].push_back(c);
    EXPECT_EQ(byKind[Column::DELETION], (std::vector<std::size_t>{9, 35}));
    EXPECT_EQ(byKind[Column::INSERTION], (std::vector<std::size_t>{25, 26, 27}));
    EXPECT_TRUE(byKind[Column::MISMATCH].empty());

    // All 11 folded pairs above; the [] pair whose left base was deleted is
    // lost, its partner moves with the insertion to column 34.
    ASSERT_EQ(panel.m_upper.size(), 11u);
    std::vector<Arc> lost;
    for (const Arc& a : panel.m_upper)
        if (a.m_kind == ArcKind::LOST) lost.push_back(a);
    EXPECT_EQ(lost, (std::vector<Arc>{{9, 34, 1, ArcKind::LOST}}));
    // The 10 carried pairs below, at the same columns as above.
    ASSERT_EQ(panel.m_lower.size(), 10u);
    for (const Arc& below : panel.m_lower) {
        EXPECT_EQ(below.m_kind, ArcKind::CARRIED);
        EXPECT_NE(std::find(panel.m_upper.begin(), panel.m_upper.end(), below), panel.m_upper.end());
    }
}

TEST(SvgPanel, MismatchesAndPairsWithoutFoldedPartner)
{
    svg::Alignment a;
    a.m_structureLine = "(.)(..)";
    a.m_unfoldedLine = "gAcgaau";
    a.m_foldedLine = "gcc-a-c";  // folded: g c c a c, paired (0,2)
    const svg::Panel panel = svg::make_panel("(.)..", a);
    const std::vector<Column> columns = {Column::MATCH,     Column::MISMATCH, Column::MATCH,
                                         Column::INSERTION, Column::MATCH,    Column::INSERTION,
                                         Column::MISMATCH};
    EXPECT_EQ(panel.m_columns, columns);
    EXPECT_EQ(panel.m_upper, (std::vector<Arc>{{0, 2, 0, ArcKind::CARRIED}}));
    EXPECT_EQ(panel.m_lower,
              (std::vector<Arc>{{0, 2, 0, ArcKind::CARRIED}, {3, 6, 0, ArcKind::INSERTED}}));
}

TEST(SvgPanel, FoldedPairsBeyondTheLinesAreDropped)
{
    svg::Alignment a;
    a.m_structureLine = "..";
    a.m_unfoldedLine = "ga";
    a.m_foldedLine = "ga";
    const svg::Panel panel = svg::make_panel("(..)", a);
    EXPECT_TRUE(panel.m_upper.empty());
    EXPECT_EQ(panel.m_columns.size(), 2u);
}

TEST(SvgDocument, ArcsDrawnAsTheirKind)
{
    svg::ArcDiagram diagram(FOLDED_BASES, FOLDED_STRUCTURE);
    diagram.AddAlignment(indels());
    svg::Alignment self = indels();
    self.m_number = 1;
    self.m_structureLine = FOLDED_STRUCTURE;
    self.m_unfoldedLine = FOLDED_BASES;
    self.m_foldedLine = FOLDED_BASES;
    diagram.AddAlignment(self);
    const std::string doc = diagram.Document();

    EXPECT_EQ(count(doc, "class=\"panel\""), 2u);
    EXPECT_EQ(count(doc, "class=\"arc upper carried\""), 10u + 11u);
    EXPECT_EQ(count(doc, "class=\"arc upper lost\""), 1u);
    EXPECT_EQ(count(doc, "class=\"arc lower carried\""), 10u + 11u);
    EXPECT_EQ(count(doc, "class=\"arc lower inserted\""), 0u);
    // Lost pairs and only they are dashed among the arcs of the panels.
    const std::regex path("<path class=\"arc ([a-z ]+)\"[^>]*>");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), path); it != std::sregex_iterator();
         ++it) {
        const std::string tag = it->str();
        const bool dashed = tag.find("stroke-dasharray") != std::string::npos;
        EXPECT_EQ(dashed, (*it)[1] == "upper lost") << tag;
    }
    // A pointer over an arc names the pair.
    EXPECT_NE(doc.find("<title>folded pair [], columns 10 and 35: c-g, not carried over</title>"),
              std::string::npos);
    EXPECT_NE(doc.find("<title>unfolded pair (), columns 2 and 22: g-c</title>"), std::string::npos);
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_EQ(doc.substr(doc.size() - 7), "</svg>\n");
    EXPECT_EQ(doc.find("<script"), std::string::npos);
    EXPECT_EQ(doc.find("href"), std::string::npos);
}

TEST(SvgDocument, PosteriorCodesShadeTheirColumnsMarks)
{
    // Without codes no mark is shaded and the legend has no shades; with
    // them each column's mark takes its code's shade, a gap's none, and the
    // legend explains them.
    svg::ArcDiagram plain(FOLDED_BASES, FOLDED_STRUCTURE);
    plain.AddAlignment(indels());
    const std::string without = plain.Document();
    EXPECT_EQ(count(without, "fill-opacity"), 0u);
    EXPECT_EQ(without.find("posterior"), std::string::npos);

    svg::Alignment coded = indels();
    coded.m_ppLine = "*********.0123456789*****************.";
    coded.m_ppLine.resize(coded.m_unfoldedLine.size(), '*');
    coded.m_ppLine[9] = '.';
    coded.m_ppLine[35] = '.';
    svg::ArcDiagram shaded(FOLDED_BASES, FOLDED_STRUCTURE);
    shaded.AddAlignment(coded);
    const std::string with = shaded.Document();
    // Codes 0 to 9 once in the panel, and 0, 3, 6 and 9 in the legend.
    EXPECT_EQ(count(with, "fill-opacity"), 10u + 4u);
    EXPECT_EQ(count(with, "fill-opacity=\"0.12\""), 2u);
    EXPECT_EQ(count(with, "fill-opacity=\"0.84\""), 2u);
    EXPECT_NE(with.find("posterior of the unfolded base"), std::string::npos);
}

TEST(SvgDocument, NamesAndReasonsAreEscaped)
{
    svg::ArcDiagram diagram(FOLDED_BASES, FOLDED_STRUCTURE);
    svg::Alignment a = indels();
    a.m_name = "<script>alert(1)</script>";
    diagram.AddAlignment(a);
    diagram.AddFailure(4, "&", 6, "irregular RNA sequence: \"gc<Tagc\"");
    const std::string doc = diagram.Document();
    EXPECT_EQ(doc.find("<script"), std::string::npos);
    EXPECT_NE(doc.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(doc.find("# 4  &amp;  (length: 6)"), std::string::npos);
    EXPECT_NE(doc.find("fail to align: irregular RNA sequence: &quot;gc&lt;Tagc&quot;"),
              std::string::npos);
    EXPECT_EQ(count(doc, "class=\"panel failed\""), 1u);
    EXPECT_EQ(diagram.Panels(), 2u);
}

// Control characters in names show as "_", as in Stockholm output; in a
// message they are no name, and show as U+FFFD.
TEST(SvgDocument, ControlCharactersInNamesShowAsUnderscores)
{
    svg::ArcDiagram diagram(FOLDED_BASES, FOLDED_STRUCTURE);
    svg::Alignment a = indels();
    a.m_name = std::string("a\0b\x01\x7f", 5);
    diagram.AddAlignment(a);
    diagram.AddFailure(2, "tab\there", 6, std::string("irregular RNA sequence: \"g\0c\"", 30));
    const std::string doc = diagram.Document();
    EXPECT_NE(doc.find("># 3  a_b__  (length: 34)<"), std::string::npos);
    EXPECT_NE(doc.find("># 2  tab_here  (length: 6)<"), std::string::npos);
    EXPECT_NE(doc.find("&quot;g\xEF\xBF\xBD" "c&quot;"), std::string::npos);
}

// The texts of a document with their boxes, as the writer estimates the
// width of its monospaced face.
struct TextBox {
    double m_left, m_right, m_top, m_bottom;
    std::string m_text;
};

std::string attribute(const std::string& tag, const std::string& name)
{
    const std::regex pattern("[ <]" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(tag, m, pattern) ? m[1].str() : std::string();
}

// Character cells of a text: a character beyond U+07FF (three or more
// bytes) may be drawn twice as wide.
std::size_t characters(const std::string& text)
{
    std::string plain = std::regex_replace(text, std::regex("&[a-z#0-9]+;"), "x");
    std::size_t n = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto c = static_cast<unsigned char>(plain[i]);
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xE0 ? 2 : 1;
    }
    return n;
}

std::vector<TextBox> text_boxes(const std::string& doc)
{
    std::vector<TextBox> boxes;
    std::vector<std::pair<std::string, std::string>> groups;  // font-size, text-anchor
    const std::regex tag("<(/?)(g|text)([^>]*)>(([^<]*)</text>)?");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), tag); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        const std::string attrs = " " + m[3].str();
        if (m[2] == "g") {
            if (m[1] == "/")
                groups.pop_back();
            else if (attrs.back() != '/')
                groups.emplace_back(attribute(attrs, "font-size"), attribute(attrs, "text-anchor"));
            continue;
        }
        std::string size = attribute(attrs, "font-size");
        std::string anchor = attribute(attrs, "text-anchor");
        for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
            if (size.empty()) size = g->first;
            if (anchor.empty()) anchor = g->second;
        }
        const double s = std::stod(size);
        const double x = std::stod(attribute(attrs, "x"));
        const double y = std::stod(attribute(attrs, "y"));
        const double w = static_cast<double>(characters(m[5].str())) * 0.6 * s;
        double left = x;
        if (anchor == "middle") left = x - w / 2;
        if (anchor == "end") left = x - w;
        boxes.push_back({left, left + w, y - 0.75 * s, y + 0.2 * s, m[5].str()});
    }
    return boxes;
}

// Every text box lies within the document's width, and no two overlap;
// a failure names the case.
void expect_inside_and_apart(const std::vector<TextBox>& boxes, double width, std::size_t length)
{
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const TextBox& p = boxes[i];
        EXPECT_GE(p.m_left, 0) << length << ": " << p.m_text;
        EXPECT_LE(p.m_right, width) << length << ": " << p.m_text;
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const TextBox& q = boxes[j];
            const bool apart = p.m_right <= q.m_left || q.m_right <= p.m_left ||
                               p.m_bottom <= q.m_top || q.m_bottom <= p.m_top;
            EXPECT_TRUE(apart) << length << ": \"" << p.m_text << "\" and \"" << q.m_text << '"';
        }
    }
}

svg::Alignment random_alignment(std::size_t length, std::string& structure, unsigned seed)
{
    // A long stem of nested pairs, a crossing [] stem, and gaps here and there.
    std::string folded, unfolded, line;
    const char bases[] = "acgu";
    structure.assign(length, '.');
    const std::size_t stem = length / 6;
    for (std::size_t i = 0; i < stem; ++i) {
        structure[i] = '(';
        structure[length / 2 - 1 - i] = ')';
        structure[length / 3 + i] = '[';
        structure[length - 1 - i] = ']';
    }
    unsigned state = seed;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        const char b = bases[(state >> 16) % 4];
        folded += b;
        unfolded += (state >> 20) % 9 == 0 ? '-' : b;
        line += unfolded.back() == '-' ? '.' : structure[i];
        if ((state >> 24) % 17 == 0) {
            folded += '-';
            unfolded += 'a';
            line += '.';
        }
    }
    svg::Alignment a;
    a.m_number = 1;
    a.m_name = "record-of-" + std::to_string(length);
    a.m_length = length;
    a.m_score = -12.5;
    a.m_structureLine = std::string(line.size(), '.');  // no pairs below: shape only
    a.m_unfoldedLine = unfolded;
    a.m_foldedLine = folded;
    return a;
}

TEST(SvgLayout, NoTextOverlapsFromShortToLong)
{
    for (const std::size_t length : {6, 20, 33, 74, 110, 130, 200, 450, 1200}) {
        std::string structure;
        svg::Alignment a = random_alignment(length, structure, static_cast<unsigned>(length));
        if (length == 200) a.m_name = std::string(400, 'n');  // a name too long for its title
        if (length == 74)  // wide characters: 60 of U+4E2D
            for (int i = 0; i < 60; ++i) a.m_name += "\xE4\xB8\xAD";
        svg::ArcDiagram diagram(std::string(length, 'a'), structure);
        diagram.AddAlignment(a);
        diagram.AddFailure(2, std::string(300, 'x'), length, std::string(5000, 'u'));
        const std::string doc = diagram.Document();
        const double width = std::stod(attribute(doc.substr(doc.find("<svg")), "width"));
        const std::vector<TextBox> boxes = text_boxes(doc);
        ASSERT_GT(boxes.size(), 10u);
        expect_inside_and_apart(boxes, width, length);
        // Bases are written only where the columns are wide enough, and the
        // panel stays within a screen's width however long the alignment.
        const bool bases = count(doc, ">g</text>") + count(doc, ">c</text>") > 0;
        EXPECT_EQ(bases, length <= 110) << length;
        const double columns = static_cast<double>(a.m_foldedLine.size());
        EXPECT_LE(width, length <= 480 ? 1100.0 : 2 * columns + 200) << length;
        // The ruler: a tick for every tenth column, numbered where room allows.
        EXPECT_EQ(count(doc, "stroke-width=\"0.8\""), a.m_foldedLine.size() / 10) << length;
    }
}

// The matrix row of the third example record: its three inserted bases
// come before folded position 25, its deleted bases are positions 9 and 32,
// and the [] pair of position 9 is lost on both sides.
TEST(SvgMatrix, RowOfAnAlignment)
{
    const svg::MatrixRow row = svg::make_row(FOLDED_STRUCTURE, FOLDED_BASES.size(), indels());
    ASSERT_EQ(row.m_cells.size(), 33u);
    std::vector<std::size_t> deleted, lost, inserted;
    std::size_t kept = 0;
    for (std::size_t p = 0; p < 33; ++p) {
        EXPECT_NE(row.m_cells[p], Column::MISMATCH);
        if (row.m_cells[p] == Column::DELETION) deleted.push_back(p);
        if (row.m_pairing[p] == svg::Pairing::LOST) lost.push_back(p);
        if (row.m_pairing[p] == svg::Pairing::KEPT) ++kept;
    }
    EXPECT_EQ(deleted, (std::vector<std::size_t>{9, 32}));
    EXPECT_EQ(lost, (std::vector<std::size_t>{9, 31}));
    EXPECT_EQ(kept, 20u);
    EXPECT_EQ(row.m_bracket[31], 1);
    EXPECT_EQ(row.m_bracket[1], 0);
    ASSERT_EQ(row.m_inserted.size(), 34u);
    for (std::size_t k = 0; k < row.m_inserted.size(); ++k)
        EXPECT_EQ(row.m_inserted[k], k == 25 ? 3u : 0u) << k;
}

// Insertions at both ends, a mismatch, posterior shades by folded position,
// and folded pairs the lines do not reach, lost.
TEST(SvgMatrix, EndsShadesAndShortLines)
{
    svg::Alignment a;
    a.m_structureLine = ".(..)..";
    a.m_unfoldedLine = "aagaccu";
    a.m_foldedLine = "-ggac--";
    a.m_ppLine = "9*0*5*3";
    const svg::MatrixRow row = svg::make_row("(..)..", 6, a);
    EXPECT_EQ(row.m_cells, (std::vector<Column>{Column::MISMATCH, Column::MATCH, Column::MATCH, Column::MATCH,
                                                Column::DELETION, Column::DELETION}));
    EXPECT_EQ(row.m_inserted, (std::vector<std::size_t>{1, 0, 0, 0, 2, 0, 0}));
    EXPECT_DOUBLE_EQ(row.m_shades[1], svg::shade_of('0'));
    EXPECT_DOUBLE_EQ(row.m_shades[3], svg::shade_of('5'));
    EXPECT_DOUBLE_EQ(row.m_shades[4], 1.0);  // beyond the lines
    // (0, 3) is at the columns of the unfolded pair (1, 4): kept.
    EXPECT_EQ(row.m_pairing[0], svg::Pairing::KEPT);
    EXPECT_EQ(row.m_pairing[3], svg::Pairing::KEPT);
    const svg::MatrixRow cut = svg::make_row("(....)", 6, a);
    EXPECT_EQ(cut.m_pairing[0], svg::Pairing::LOST);
    EXPECT_EQ(cut.m_pairing[5], svg::Pairing::LOST);
}

TEST(SvgRecords, ListsOfNumbersAndRanges)
{
    const auto list = svg::RecordList::Parse("1,3,10-12,7-7");
    ASSERT_TRUE(list);
    for (const std::int64_t n : {1, 3, 7, 10, 11, 12}) EXPECT_TRUE(list->Contains(n)) << n;
    for (const std::int64_t n : {0, 2, 4, 6, 8, 9, 13}) EXPECT_FALSE(list->Contains(n)) << n;
    for (const char* bad : {"", ",", "1,", ",1", "0", "3-2", "1-", "-4", "a", "1,,2", "1 ,2", "+1", "1-2-3",
                            "99999999999999999999"})
        EXPECT_FALSE(svg::RecordList::Parse(bad)) << bad;
}

// A diagram of n copies of the example record, numbered from 1.
svg::ArcDiagram copies(std::size_t n)
{
    svg::ArcDiagram diagram(FOLDED_BASES, FOLDED_STRUCTURE);
    for (std::size_t i = 1; i <= n; ++i) {
        svg::Alignment a = indels();
        a.m_number = static_cast<std::int64_t>(i);
        diagram.AddAlignment(a);
    }
    return diagram;
}

TEST(SvgMatrix, PanelsUpToEightRecordsThenTheMatrix)
{
    const std::string eight = copies(8).Document();
    EXPECT_EQ(count(eight, "<g class=\"panel\""), 8u);
    EXPECT_EQ(count(eight, "<g class=\"row"), 0u);
    svg::ArcDiagram nine = copies(9);
    nine.AddFailure(10, "bad", 6, "irregular RNA sequence");
    const std::string matrix = nine.Document();
    EXPECT_EQ(count(matrix, "<g class=\"panel"), 0u);
    EXPECT_EQ(count(matrix, "<g class=\"row\""), 9u);
    EXPECT_EQ(count(matrix, "<g class=\"row failed\" id=\"row-10\">"), 1u);
    // Each aligned row: its matches, deletions, the bands of its pairs and
    // its insertion, one path each.
    EXPECT_EQ(count(matrix, "class=\"cells match\""), 9u);
    EXPECT_EQ(count(matrix, "class=\"cells deletion\""), 9u);
    EXPECT_EQ(count(matrix, "class=\"cells mismatch\""), 0u);
    EXPECT_EQ(count(matrix, "class=\"pairs kept\""), 2 * 9u);
    EXPECT_EQ(count(matrix, "class=\"pairs lost\""), 9u);
    EXPECT_EQ(count(matrix, "class=\"inserted\""), 9u);
    // One arc per folded pair, the lost one kept by none of the 9.
    EXPECT_EQ(count(matrix, "class=\"arc folded\""), 11u);
    EXPECT_NE(matrix.find("<title>folded pair [], positions 10 and 32: c-g, kept by 0 of 9 alignments</title>"),
              std::string::npos);
    EXPECT_NE(matrix.find("<title>folded pair (), positions 2 and 22: g-c, kept by 9 of 9 alignments</title>"),
              std::string::npos);
    EXPECT_EQ(count(matrix, "stroke-opacity=\"0.2\""), 1u);
    EXPECT_EQ(count(matrix, "fill-opacity"), 0u);
    EXPECT_EQ(matrix.find("posterior"), std::string::npos);
    EXPECT_NE(matrix.find("<title># 10  bad  (length: 6)  fail to align: irregular RNA sequence</title>"),
              std::string::npos);
}

// Chosen records get their panels, as a document of only them has them,
// under the matrix; among few records only they get one.
TEST(SvgMatrix, ChosenRecordsDrawnInFull)
{
    svg::ArcDiagram many = copies(12);
    many.Choose(*svg::RecordList::Parse("3,11-40"));
    const std::string doc = many.Document();
    EXPECT_EQ(count(doc, "<g class=\"row\""), 12u);
    EXPECT_EQ(count(doc, "<g class=\"panel\""), 3u);
    EXPECT_NE(doc.find("id=\"panel-3\""), std::string::npos);
    EXPECT_NE(doc.find("id=\"panel-12\""), std::string::npos);
    EXPECT_NE(doc.find(">drawn in full: # 3, 11, 12</text>"), std::string::npos);

    svg::ArcDiagram three = copies(3);
    three.Choose(*svg::RecordList::Parse("2"));
    const std::string few = three.Document();
    EXPECT_EQ(count(few, "<g class=\"panel\""), 1u);
    EXPECT_EQ(count(few, "<g class=\"row"), 0u);
    EXPECT_NE(few.find("varnolt: 3 alignments against"), std::string::npos);
}

TEST(SvgMatrix, PosteriorsShadeTheCells)
{
    svg::ArcDiagram diagram(FOLDED_BASES, FOLDED_STRUCTURE);
    for (int i = 1; i <= 9; ++i) {
        svg::Alignment a = indels();
        a.m_number = i;
        a.m_ppLine = std::string(a.m_unfoldedLine.size(), '*');
        a.m_ppLine[0] = '0';
        a.m_ppLine[1] = '0';  // one run of two cells
        a.m_ppLine[5] = '7';
        diagram.AddAlignment(a);
    }
    const std::string doc = diagram.Document();
    // Matches at 0, 7 and whole; in the legend, the codes 0, 3, 6 and 9.
    EXPECT_EQ(count(doc, "class=\"cells match\""), 3 * 9u);
    EXPECT_EQ(count(doc, "class=\"cells match\" fill=\"#c4c4c4\" fill-opacity=\"0.12\" d=\"M140 "), 9u);
    EXPECT_EQ(count(doc, "fill-opacity"), 2 * 9u + 4u);
    EXPECT_NE(doc.find("posterior of the unfolded base"), std::string::npos);
}

// No text of the matrix overlaps another, at any length of the folded
// sequence, and the document stays within what renderers take however many
// records there are (text goes when rows get too low for it).
TEST(SvgMatrix, NoTextOverlapsAndTheSizeIsBounded)
{
    for (const std::size_t length : {6, 33, 120, 200, 1200, 5000}) {
        std::string structure;
        svg::Alignment a = random_alignment(length, structure, static_cast<unsigned>(length));
        svg::ArcDiagram diagram(std::string(length, 'a'), structure);
        for (int i = 1; i <= 9; ++i) {
            a.m_number = i;
            a.m_name = i == 4 ? std::string(100, 'n') : "r" + std::to_string(i);
            a.m_score = i == 5 ? -1234567.25 : 3.5;
            diagram.AddAlignment(a);
        }
        diagram.AddFailure(10, std::string(300, 'x'), length, std::string(5000, 'u'));
        const std::string doc = diagram.Document();
        const double width = std::stod(attribute(doc.substr(doc.find("<svg")), "width"));
        const std::vector<TextBox> boxes = text_boxes(doc);
        expect_inside_and_apart(boxes, width, length);
        EXPECT_LT(width, 32767) << length;
        // Bases are written while a column has 8 pixels (up to 3000 positions).
        EXPECT_EQ(count(doc, ">a</text>") > 0, length <= 3000) << length;
    }
    for (const std::size_t records : {1000, 20000}) {
        svg::ArcDiagram diagram = copies(records);
        const std::string doc = diagram.Document();
        const double height = std::stod(attribute(doc.substr(doc.find("<svg")), "height"));
        EXPECT_LT(height, 32767) << records;
        EXPECT_EQ(count(doc, "<g class=\"row\""), records);
        EXPECT_EQ(count(doc, ">1000 indels</text>"), records == 1000 ? 1u : 0u);
    }
}

}  // namespace
