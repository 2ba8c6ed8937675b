// Arc diagrams of the structural alignments of a run, as one SVG 1.1 document.
#include "driver/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "base/util.h"

namespace svg {

namespace {

const char GAP = '-';

// Geometry, in pixels. All text is in a monospaced face, so that its width
// is known here (CHAR_WIDTH em per character) and nothing overlaps.
const char* const FONT = "DejaVu Sans Mono, Menlo, Consolas, monospace";
constexpr double CHAR_WIDTH = 0.62;      // em, a little above the faces' 0.60
constexpr double MARGIN = 12;            // around the document
constexpr double GUTTER = 72;            // left of the columns: row labels
constexpr double PAD = 10;               // inside a panel
constexpr double GAP_BETWEEN = 12;       // between panels
constexpr double TARGET_WIDTH = 960;     // the columns of a panel, when they fit
constexpr double MIN_PITCH = 2;          // narrowest column: 480 columns in 960 px
constexpr double MAX_PITCH = 16;
constexpr double BASES_MIN_PITCH = 8;    // narrower columns show no letters
constexpr double TITLE_SIZE = 13;
constexpr double TITLE_HEIGHT = 22;
constexpr double ROW_HEIGHT = 14;        // a row of bases
constexpr double NO_ROW_HEIGHT = 3;      // the same without bases: arcs end near the axis
constexpr double MARK_HEIGHT = 12;       // the axis with its column marks
constexpr double LABEL_SIZE = 10;
constexpr double RULER_SIZE = 9;
constexpr double RULER_HEIGHT = 16;
constexpr double MIN_ARC_ROOM = 10;
constexpr double ARC_SHAPE = 0.6;        // height over half width, unless flattened more
constexpr double MIN_DOCUMENT_WIDTH = 720;

const char* const COLOUR_NESTED = "#1f5fa8";    // () pairs
const char* const COLOUR_KNOT = "#c2262e";      // [] pairs
const char* const COLOUR_MATCH = "#c4c4c4";
const char* const COLOUR_MISMATCH = "#f0a202";
const char* const COLOUR_INSERTION = "#199e74";
const char* const COLOUR_DELETION = "#8a5cc2";
const char* const COLOUR_TEXT = "#222222";
const char* const COLOUR_FAINT = "#777777";
const char* const COLOUR_GUIDE = "#ececec";
const char* const COLOUR_FRAME = "#c8c8c8";
const char* const COLOUR_FAILURE = "#a01818";
const char* const COLOUR_LOST = "#303030";      // a pair a record lost, in the matrix
const char* const DASH_LOST = "5 3";
const char* const DASH_INSERTED = "1.5 2.5";

// A coordinate or length, with at most two decimals.
std::string num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// Length of a valid UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_length(const std::string& text, std::size_t i)
{
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned long code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the two non-characters
    // that XML excludes.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

// The characters of a text (a byte that is no valid UTF-8 counts as one).
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> result;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::max<std::size_t>(utf8_length(text, i), 1);
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

// Character cells a character takes in the monospaced face: beyond U+07FF
// (CJK, symbols) the fallback faces may draw it twice as wide, so it counts
// as two, which at worst cuts a text a little early.
std::size_t cells(const std::string& character) { return character.size() >= 3 ? 2 : 1; }

std::size_t cells_of(const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& c : characters(text)) n += cells(c);
    return n;
}

// The text cut to at most limit cells, an ellipsis marking the cut.
std::string fit(const std::string& text, std::size_t limit)
{
    if (cells_of(text) <= limit) return text;
    std::string result;
    std::size_t used = 0;
    for (const std::string& c : characters(text)) {
        if (used + cells(c) + 2 > limit) break;  // 2: the ellipsis
        result += c;
        used += cells(c);
    }
    return result + "\xE2\x80\xA6";
}

std::size_t cells_within(double width, double size)
{
    const double n = std::floor(width / (CHAR_WIDTH * size));
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

double text_width(const std::string& text, double size)
{
    return static_cast<double>(cells_of(text)) * CHAR_WIDTH * size;
}

std::string score_text(double score)
{
    std::ostringstream out;
    out << score;
    return out.str();
}

// What a pointer over an arc shows: its side, columns and bases.
std::string tooltip(const char* side, const Arc& arc, const std::string& line)
{
    const auto base = [&line](std::size_t c) { return c < line.size() ? line[c] : '?'; };
    return std::string(side) + " pair " + (arc.m_bracket == 0 ? "()" : "[]") + ", columns " +
           std::to_string(arc.m_left + 1) + " and " + std::to_string(arc.m_right + 1) + ": " +
           base(arc.m_left) + "-" + base(arc.m_right);
}

const char* colour_of(int bracket) { return bracket == 0 ? COLOUR_NESTED : COLOUR_KNOT; }

// The SVG text being written.
class Writer {
public:
    std::string m_out;

    void Text(double x, double y, double size, const std::string& text, const char* anchor = nullptr,
              const char* fill = nullptr, bool bold = false)
    {
        // Blanks are kept as they are: titles hold double blanks, as the
        // text output does.
        m_out += "<text xml:space=\"preserve\" x=\"" + num(x) + "\" y=\"" + num(y) +
                 "\" font-size=\"" + num(size) + "\"";
        if (anchor != nullptr) m_out += std::string(" text-anchor=\"") + anchor + "\"";
        if (fill != nullptr) m_out += std::string(" fill=\"") + fill + "\"";
        if (bold) m_out += " font-weight=\"bold\"";
        m_out += ">" + escape(text) + "</text>\n";
    }

    void Rect(double x, double y, double w, double h, const char* fill, const char* extra = "")
    {
        m_out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
                 "\" height=\"" + num(h) + "\" fill=\"" + fill + "\"" + extra + "/>\n";
    }

    void Line(double x1, double y1, double x2, double y2, const char* stroke, double width = 1)
    {
        m_out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
                 num(y2) + "\" stroke=\"" + stroke + "\" stroke-width=\"" + num(width) + "\"/>\n";
    }

    // An elliptic arc from (x1, y) to (x2, y), above the line when up;
    // dashed and faded when dash is given, with a tooltip unless it is empty.
    // extra: more attributes, each after a blank.
    void Arc(const char* cls, double x1, double x2, double y, double ry, bool up, const char* stroke,
             const char* dash, const std::string& tooltip, const std::string& extra = "")
    {
        const double rx = (x2 - x1) / 2;
        m_out += std::string("<path class=\"") + cls + "\" d=\"M" + num(x1) + " " + num(y) + "A" +
                 num(rx) + " " + num(ry) + " 0 0 " + (up ? "1 " : "0 ") + num(x2) + " " + num(y) +
                 "\" stroke=\"" + stroke + "\"" + extra;
        if (dash != nullptr)
            m_out += std::string(" stroke-dasharray=\"") + dash + "\" stroke-opacity=\"0.6\"";
        if (tooltip.empty())
            m_out += "/>\n";
        else
            m_out += "><title>" + escape(tooltip) + "</title></path>\n";
    }
};

// The geometry of one alignment panel.
struct Geometry {
    double m_pitch = MAX_PITCH;
    bool m_bases = true;
    double m_baseSize = 12;
    double m_arcScale = 1;   // arc height over half its width
    double m_upperRoom = MIN_ARC_ROOM;
    double m_lowerRoom = MIN_ARC_ROOM;
    std::size_t m_labelStep = 10;

    double Row() const { return m_bases ? ROW_HEIGHT : NO_ROW_HEIGHT; }
    double ColumnsWidth(std::size_t columns) const { return m_pitch * static_cast<double>(columns); }
    double Height() const
    {
        return TITLE_HEIGHT + m_upperRoom + 2 * Row() + MARK_HEIGHT + m_lowerRoom + RULER_HEIGHT +
               2 * PAD;
    }
};

double half_width(const Arc& arc, double pitch)
{
    return static_cast<double>(arc.m_right - arc.m_left) * pitch / 2;
}

// Arc height over half width for arcs whose widest has the given half
// width, over columns of the given width.
double arc_scale(double widest, double columnsWidth)
{
    const double limit = std::clamp(0.22 * columnsWidth, 40.0, 200.0);
    return widest * ARC_SHAPE > limit ? limit / widest : ARC_SHAPE;
}

// Ruler numbers every 10 columns where they fit, else every 20, 50, 100.
std::size_t label_step(std::size_t columns, double pitch)
{
    const double label = text_width(std::to_string(columns), RULER_SIZE) + 6;
    std::size_t labelStep = 10;
    for (const std::size_t step : {10, 20, 50, 100, 200, 500, 1000}) {
        labelStep = step;
        if (static_cast<double>(step) * pitch >= label) break;
    }
    return labelStep;
}

Geometry geometry_of(const Panel& panel)
{
    Geometry g;
    const std::size_t columns = std::max<std::size_t>(panel.m_columns.size(), 1);
    g.m_pitch = std::clamp(TARGET_WIDTH / static_cast<double>(columns), MIN_PITCH, MAX_PITCH);
    g.m_bases = g.m_pitch >= BASES_MIN_PITCH;
    g.m_baseSize = std::min(12.0, g.m_pitch / (CHAR_WIDTH + 0.05));
    // Arcs are half ellipses of one shape, so nested pairs stay nested; the
    // widest is flattened to a height that keeps the panel compact.
    double widest = 0;
    for (const Arc& a : panel.m_upper) widest = std::max(widest, half_width(a, g.m_pitch));
    for (const Arc& a : panel.m_lower) widest = std::max(widest, half_width(a, g.m_pitch));
    g.m_arcScale = arc_scale(widest, g.ColumnsWidth(columns));
    double upper = 0, lower = 0;
    for (const Arc& a : panel.m_upper) upper = std::max(upper, half_width(a, g.m_pitch) * g.m_arcScale);
    for (const Arc& a : panel.m_lower) lower = std::max(lower, half_width(a, g.m_pitch) * g.m_arcScale);
    g.m_upperRoom = std::max(upper + 4, MIN_ARC_ROOM);
    g.m_lowerRoom = std::max(lower + 4, MIN_ARC_ROOM);
    g.m_labelStep = label_step(panel.m_columns.size(), g.m_pitch);
    return g;
}

// Legend entries: a sample glyph and its label.
struct LegendItem {
    // Panels: 0..3 arcs (nested, knot, lost, inserted), 4..7 column marks,
    // 8 their shades. The matrix: 9 arcs kept by fewer records, 10..12
    // cells (match, mismatch, deletion), 13 an insertion, 14 and 15 pairs
    // kept and lost, 16 the cells' shades.
    int m_glyph;
    std::string m_label;
    bool m_newRow = false;  // starts a row of the legend
};

// The items of a legend but those whose glyph hidden(glyph) leaves out.
template <class Hidden>
std::vector<const LegendItem*> shown_items(const std::vector<LegendItem>& items, Hidden&& hidden)
{
    std::vector<const LegendItem*> list;
    for (const LegendItem& item : items)
        if (!hidden(item.m_glyph)) list.push_back(&item);
    return list;
}

const char* const SHADES_LABEL = "posterior of the unfolded base: 0, 3, 6, 9, * (the paler, the less sure)";

// The legend of panels. Inserted pairs, which the aligner does not make as
// long as it inserts no stems, are explained only where a panel shows one.
std::vector<const LegendItem*> panel_legend(bool inserted, bool shaded)
{
    // Arcs on one row, column marks on the next, their shades on a third.
    static const std::vector<LegendItem> items = {
        {0, "() pair"},
        {1, "[] pair"},
        {2, "folded pair not carried over"},
        {3, "inserted pair"},
        {4, "match", true},
        {5, "mismatch"},
        {6, "deletion (folded base only)"},
        {7, "insertion (unfolded base only)"},
        {8, SHADES_LABEL, true},
    };
    return shown_items(items, [&](int glyph) { return (glyph == 3 && !inserted) || (glyph == 8 && !shaded); });
}

// The legend of the matrix.
std::vector<const LegendItem*> matrix_legend(bool shaded)
{
    static const std::vector<LegendItem> items = {
        {0, "() pair"},
        {1, "[] pair"},
        {9, "kept by fewer records: paler"},
        {10, "match", true},
        {11, "mismatch"},
        {12, "deletion (folded base only)"},
        {13, "insertion after the position (unfolded bases only)"},
        {14, "pair kept", true},
        {15, "pair lost (deleted, or not paired in the record)"},
        {16, SHADES_LABEL, true},
    };
    return shown_items(items, [&](int glyph) { return glyph == 16 && !shaded; });
}

constexpr double LEGEND_GLYPH = 26;
constexpr double LEGEND_ROW = 18;

double legend_item_width(const LegendItem& item)
{
    return LEGEND_GLYPH + 6 + text_width(item.m_label, LABEL_SIZE) + 16;
}

// Rows of the legend within the given width.
std::vector<std::vector<const LegendItem*>> legend_rows(const std::vector<const LegendItem*>& items,
                                                        double width)
{
    std::vector<std::vector<const LegendItem*>> rows(1);
    double used = 0;
    for (const LegendItem* item : items) {
        const double w = legend_item_width(*item);
        if (!rows.back().empty() && (used + w > width || item->m_newRow)) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(item);
        used += w;
    }
    return rows;
}

// A column mark: whole for a match or mismatch, the upper half for a
// deletion, the lower for an insertion; paler where shade is below 1.
void draw_mark(Writer& w, Column kind, double x, double top, double width, double shade = 1)
{
    const double half = MARK_HEIGHT / 2;
    const std::string opacity = shade < 1 ? " fill-opacity=\"" + num(shade) + "\"" : "";
    const char* colours[] = {COLOUR_MATCH, COLOUR_MISMATCH, COLOUR_INSERTION, COLOUR_DELETION};
    const bool whole = kind == Column::MATCH || kind == Column::MISMATCH;
    w.Rect(x, top + (kind == Column::INSERTION ? half : 1), width, whole ? MARK_HEIGHT - 2 : half - 1,
           colours[static_cast<int>(kind)], opacity.c_str());
}

// A glyph of the matrix's legend: three arcs, the fewer kept the paler, or
// a few cells as a row shows them.
void draw_matrix_glyph(Writer& w, int glyph, double at, double mid)
{
    if (glyph == 9) {
        w.m_out += "<g fill=\"none\" stroke-width=\"1.5\">\n";
        for (int k = 0; k < 3; ++k)
            w.Arc("legend", at + 2 + k * 4, at + LEGEND_GLYPH - 2 - k * 4, mid + 5, 10 - k * 3, true, COLOUR_NESTED,
                  nullptr, "", " stroke-opacity=\"" + num(1 - 0.35 * k) + "\"");
        w.m_out += "</g>\n";
        return;
    }
    const Column kinds[] = {Column::MATCH, Column::MISMATCH, Column::DELETION};
    const char* colours[] = {COLOUR_MATCH, COLOUR_MISMATCH, COLOUR_INSERTION, COLOUR_DELETION};
    const int cells = glyph == 16 ? 5 : 3;
    const double cell = glyph == 16 ? 4.4 : 6;
    for (int k = 0; k < cells; ++k) {
        const Column kind = glyph <= 12 ? kinds[glyph - 10] : Column::MATCH;
        const std::string opacity =
            glyph == 16 && k < 4 ? " fill-opacity=\"" + num(shade_of("0369*"[k])) + "\"" : "";
        w.Rect(at + 2 + k * cell, mid - 4, cell, 8, colours[static_cast<int>(kind)], opacity.c_str());
    }
    if (glyph == 13) w.Rect(at + 2 + cell - 1, mid - 5, 2, 10, COLOUR_INSERTION);
    if (glyph == 14 || glyph == 15)
        w.Rect(at + 2, mid - 4.0 / 3, 3 * cell, 8.0 / 3, glyph == 14 ? COLOUR_NESTED : COLOUR_LOST);
}

void draw_legend(Writer& w, const std::vector<std::vector<const LegendItem*>>& rows, double x, double y)
{
    double rowY = y;
    for (const auto& row : rows) {
        double at = x;
        for (const LegendItem* item : row) {
            const double mid = rowY + LEGEND_ROW / 2;
            if (item->m_glyph < 4) {
                const char* colours[] = {COLOUR_NESTED, COLOUR_KNOT, COLOUR_NESTED, COLOUR_FAINT};
                const char* dashes[] = {nullptr, nullptr, DASH_LOST, DASH_INSERTED};
                w.m_out += "<g fill=\"none\" stroke-width=\"1.5\">\n";
                w.Arc("legend", at + 2, at + LEGEND_GLYPH - 2, mid + 5, 10, true,
                      colours[item->m_glyph], dashes[item->m_glyph], "");
                w.m_out += "</g>\n";
            } else if (item->m_glyph <= 8) {
                // Three marks of a kind, or five matches of the codes 0, 3, 6, 9, *.
                const Column kinds[] = {Column::MATCH, Column::MISMATCH, Column::DELETION, Column::INSERTION,
                                        Column::MATCH};
                const bool shades = item->m_glyph == 8;
                w.Line(at + 2, mid, at + LEGEND_GLYPH - 2, mid, COLOUR_FAINT, 0.6);
                for (int k = 0; k < (shades ? 5 : 3); ++k)
                    draw_mark(w, kinds[item->m_glyph - 4], at + (shades ? 1 + k * 5 : 5 + k * 6), mid - MARK_HEIGHT / 2,
                              shades ? 4 : 4.5, shades ? shade_of("0369*"[k]) : 1);
            } else {
                draw_matrix_glyph(w, item->m_glyph, at, mid);
            }
            w.Text(at + LEGEND_GLYPH + 6, mid + 3.5, LABEL_SIZE, item->m_label, nullptr, COLOUR_TEXT);
            at += legend_item_width(*item);
        }
        rowY += LEGEND_ROW;
    }
}

void draw_failure(Writer& w, const Alignment& a, const std::string& reason, double x, double y,
                  double width)
{
    w.Rect(x, y, width, TITLE_HEIGHT + 20 + 2 * PAD, "#fff6f6",
           (std::string(" stroke=\"") + COLOUR_FRAME + "\" rx=\"4\"").c_str());
    const double inner = width - 2 * PAD;
    w.Text(x + PAD, y + PAD + TITLE_SIZE, TITLE_SIZE, fit(panel_title(a), cells_within(inner, TITLE_SIZE)),
           nullptr, COLOUR_TEXT, true);
    const std::string note = "fail to align: " + reason;
    w.Text(x + PAD, y + PAD + TITLE_HEIGHT + 12, LABEL_SIZE + 1,
           fit(note, cells_within(inner, LABEL_SIZE + 1)), nullptr, COLOUR_FAILURE);
}

double failure_height() { return TITLE_HEIGHT + 20 + 2 * PAD; }

// A ruler under columns from left: a tick every 10 columns, numbered every
// labelStep.
void draw_ruler(Writer& w, double left, double pitch, std::size_t columns, double top,
                std::size_t labelStep)
{
    const auto cx = [&](std::size_t c) { return left + (static_cast<double>(c) + 0.5) * pitch; };
    w.Line(left, top, left + pitch * static_cast<double>(columns), top, COLOUR_FAINT, 0.6);
    for (std::size_t c = 10; c <= columns; c += 10) {
        const bool labelled = c % labelStep == 0;
        w.Line(cx(c - 1), top, cx(c - 1), top + (labelled ? 4 : 2.5), COLOUR_FAINT, 0.8);
        if (labelled)
            w.Text(cx(c - 1), top + 4 + RULER_SIZE, RULER_SIZE, std::to_string(c), "middle", COLOUR_FAINT);
    }
}

void draw_panel(Writer& w, const Alignment& a, const Panel& panel, const Geometry& g, double x,
                double y, double width)
{
    w.Rect(x, y, width, g.Height(), "#ffffff",
           (std::string(" stroke=\"") + COLOUR_FRAME + "\" rx=\"4\"").c_str());
    const double inner = width - 2 * PAD;
    const std::string score = "score: " + score_text(a.m_score);
    const double scoreWidth = text_width(score, TITLE_SIZE);
    const std::size_t titleChars = cells_within(inner - scoreWidth - 2 * TITLE_SIZE, TITLE_SIZE);
    w.Text(x + PAD, y + PAD + TITLE_SIZE, TITLE_SIZE, fit(panel_title(a), titleChars), nullptr,
           COLOUR_TEXT, true);
    w.Text(x + width - PAD, y + PAD + TITLE_SIZE, TITLE_SIZE, score, "end", COLOUR_TEXT, true);

    const std::size_t columns = panel.m_columns.size();
    const double left = x + PAD + GUTTER;
    const auto cx = [&](std::size_t c) { return left + (static_cast<double>(c) + 0.5) * g.m_pitch; };
    const double arcsTop = y + PAD + TITLE_HEIGHT;
    const double upperBase = arcsTop + g.m_upperRoom;
    const double markTop = upperBase + g.Row();
    const double lowerBase = markTop + MARK_HEIGHT + g.Row();
    const double rulerTop = lowerBase + g.m_lowerRoom;

    // Guides every 10 columns, behind everything, down to the ruler.
    for (std::size_t c = 10; c <= columns; c += 10)
        w.Line(cx(c - 1), arcsTop, cx(c - 1), rulerTop + 4, COLOUR_GUIDE);

    // Row labels in the gutter, beside the rows of bases or the halves of
    // the axis.
    w.Text(left - 8, markTop - 3.5 + (g.m_bases ? 0 : 4), LABEL_SIZE, "folded", "end", COLOUR_FAINT);
    w.Text(left - 8, markTop + MARK_HEIGHT + 10.5 - (g.m_bases ? 0 : 4), LABEL_SIZE, "unfolded", "end",
           COLOUR_FAINT);

    // The axis and its marks.
    w.Line(left, markTop + MARK_HEIGHT / 2, left + g.ColumnsWidth(columns), markTop + MARK_HEIGHT / 2,
           COLOUR_FAINT, 0.6);
    const double inset = g.m_pitch >= 4 ? 0.5 : 0;
    for (std::size_t c = 0; c < columns; ++c)
        draw_mark(w, panel.m_columns[c], left + static_cast<double>(c) * g.m_pitch + inset, markTop,
                  g.m_pitch - 2 * inset, panel.m_shades[c]);

    if (g.m_bases) {
        w.m_out += "<g font-size=\"" + num(g.m_baseSize) + "\" text-anchor=\"middle\" fill=\"" +
                   COLOUR_TEXT + "\">\n";
        const double folded = upperBase + ROW_HEIGHT / 2 + g.m_baseSize * 0.36;
        const double unfolded = markTop + MARK_HEIGHT + ROW_HEIGHT / 2 + g.m_baseSize * 0.36;
        for (std::size_t c = 0; c < columns; ++c) {
            const char f = c < a.m_foldedLine.size() ? a.m_foldedLine[c] : ' ';
            const char u = c < a.m_unfoldedLine.size() ? a.m_unfoldedLine[c] : ' ';
            w.m_out += "<text x=\"" + num(cx(c)) + "\" y=\"" + num(folded) + "\"" +
                       (f == GAP ? std::string(" fill=\"") + COLOUR_FAINT + "\"" : "") + ">" +
                       escape(std::string(1, f)) + "</text>\n";
            w.m_out += "<text x=\"" + num(cx(c)) + "\" y=\"" + num(unfolded) + "\"" +
                       (u == GAP ? std::string(" fill=\"") + COLOUR_FAINT + "\"" : "") + ">" +
                       escape(std::string(1, u)) + "</text>\n";
        }
        w.m_out += "</g>\n";
    }

    // Arcs: the folded pairs above, the unfolded sequence's pairs below.
    w.m_out += "<g fill=\"none\" stroke-width=\"" + num(std::clamp(g.m_pitch * 0.45, 0.8, 1.5)) + "\">\n";
    const auto ends = [&](const Arc& arc) { return std::pair(cx(arc.m_left), cx(arc.m_right)); };
    for (const Arc& arc : panel.m_upper) {
        const auto [x1, x2] = ends(arc);
        const bool lost = arc.m_kind == ArcKind::LOST;
        w.Arc(lost ? "arc upper lost" : "arc upper carried", x1, x2, upperBase,
              (x2 - x1) / 2 * g.m_arcScale, true, colour_of(arc.m_bracket), lost ? DASH_LOST : nullptr,
              tooltip("folded", arc, a.m_foldedLine) + (lost ? ", not carried over" : ""));
    }
    for (const Arc& arc : panel.m_lower) {
        const auto [x1, x2] = ends(arc);
        const bool inserted = arc.m_kind == ArcKind::INSERTED;
        w.Arc(inserted ? "arc lower inserted" : "arc lower carried", x1, x2, lowerBase,
              (x2 - x1) / 2 * g.m_arcScale, false, inserted ? COLOUR_FAINT : colour_of(arc.m_bracket),
              inserted ? DASH_INSERTED : nullptr,
              tooltip("unfolded", arc, a.m_unfoldedLine) + (inserted ? ", inserted" : ""));
    }
    w.m_out += "</g>\n";

    draw_ruler(w, left, g.m_pitch, columns, rulerTop, g.m_labelStep);
}


using Entry = ArcDiagram::Entry;

constexpr double HEAD_TOP = MARGIN;
constexpr double NOTE_TOP = HEAD_TOP + TITLE_HEIGHT;
constexpr double LEGEND_TOP = NOTE_TOP + 16;

// "varnolt: 4 alignments against a folded sequence of 33 bases and 11 pairs".
std::string heading_of(const std::vector<Entry>& entries, const std::string& foldedBases,
                       const std::string& foldedStructure)
{
    const std::size_t foldedPairs = bracket_pairs(foldedStructure).size();
    const auto failed = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.m_failed; }));
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string heading = "varnolt: " + counted(entries.size() - failed, "alignment", "alignments");
    if (failed > 0) heading += " and " + counted(failed, "failed record", "failed records");
    heading += " against a folded sequence of " + counted(foldedBases.size(), "base", "bases") + " and " +
               counted(foldedPairs, "pair", "pairs");
    return heading;
}

// The document's opening, its heading and the note under it.
void open_document(Writer& w, double width, double height, const std::string& heading,
                   const std::string& note)
{
    const double total = width + 2 * MARGIN;
    w.m_out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
              num(total) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(total) + " " +
              num(height) + "\" font-family=\"" + FONT + "\">\n";
    w.m_out += "<title>" + escape(heading) + "</title>\n";
    w.Rect(0, 0, total, height, "#ffffff");
    w.Text(MARGIN, HEAD_TOP + TITLE_SIZE, TITLE_SIZE, fit(heading, cells_within(width, TITLE_SIZE)), nullptr,
           COLOUR_TEXT, true);
    w.Text(MARGIN, NOTE_TOP + LABEL_SIZE, LABEL_SIZE, fit(note, cells_within(width, LABEL_SIZE)), nullptr,
           COLOUR_FAINT);
}

// The panels of some records with their legend, laid out as a document of
// only them lays them out, from LEGEND_TOP down.
struct Stack {
    std::vector<std::size_t> m_entries;  // drawn, in order
    std::vector<Panel> m_panels;         // of each drawn (none for a failure)
    std::vector<Geometry> m_geometries;
    double m_width = MIN_DOCUMENT_WIDTH - 2 * MARGIN;
    std::vector<std::vector<const LegendItem*>> m_legend;

    double PanelHeight(const std::vector<Entry>& entries, std::size_t k) const
    {
        return entries[m_entries[k]].m_failed ? failure_height() : m_geometries[k].Height();
    }

    // Where the stack drawn from top ends, with the gap after its last panel.
    double End(const std::vector<Entry>& entries, double top) const
    {
        double end = top + static_cast<double>(m_legend.size()) * LEGEND_ROW + GAP_BETWEEN;
        for (std::size_t k = 0; k < m_entries.size(); ++k) end += PanelHeight(entries, k) + GAP_BETWEEN;
        return end;
    }
};

Stack stack_of(const std::string& foldedStructure, const std::vector<Entry>& entries,
               const std::vector<std::size_t>& drawn)
{
    Stack stack;
    stack.m_entries = drawn;
    stack.m_panels.resize(drawn.size());
    stack.m_geometries.resize(drawn.size());
    bool inserted = false, shaded = false;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        const Entry& e = entries[drawn[k]];
        if (e.m_failed) continue;
        shaded = shaded || !e.m_alignment.m_ppLine.empty();
        stack.m_panels[k] = make_panel(foldedStructure, e.m_alignment);
        for (const Arc& arc : stack.m_panels[k].m_lower) inserted = inserted || arc.m_kind == ArcKind::INSERTED;
        stack.m_geometries[k] = geometry_of(stack.m_panels[k]);
        stack.m_width = std::max(stack.m_width, 2 * PAD + GUTTER + stack.m_geometries[k].ColumnsWidth(
                                                                        stack.m_panels[k].m_columns.size()));
    }
    stack.m_legend = legend_rows(panel_legend(inserted, shaded), stack.m_width);
    return stack;
}

// The stack's legend and panels, each panel handed to sink with what
// precedes it.
void draw_stack(Writer& w, const std::vector<Entry>& entries, const Stack& stack,
                const std::function<void(const std::string&)>& sink)
{
    w.m_out += "<g class=\"legend\">\n";
    draw_legend(w, stack.m_legend, MARGIN, LEGEND_TOP);
    w.m_out += "</g>\n";
    const double width = stack.m_width;
    double y = LEGEND_TOP + static_cast<double>(stack.m_legend.size()) * LEGEND_ROW + GAP_BETWEEN;
    for (std::size_t k = 0; k < stack.m_entries.size(); ++k) {
        const std::size_t i = stack.m_entries[k];
        const Entry& e = entries[i];
        if (e.m_failed) {
            w.m_out += "<g class=\"panel failed\" id=\"panel-" + std::to_string(i + 1) + "\">\n";
            draw_failure(w, e.m_alignment, e.m_reason, MARGIN, y, width);
            w.m_out += "</g>\n";
            y += failure_height() + GAP_BETWEEN;
        } else {
            w.m_out += "<g class=\"panel\" id=\"panel-" + std::to_string(i + 1) + "\">\n";
            draw_panel(w, e.m_alignment, stack.m_panels[k], stack.m_geometries[k], MARGIN, y, width);
            w.m_out += "</g>\n";
            y += stack.m_geometries[k].Height() + GAP_BETWEEN;
        }
        // Panel by panel, so that a long run is never held as one text.
        sink(w.m_out);
        w.m_out.clear();
    }
}

// The matrix: a column for every folded position, a row for every record.
constexpr double MATRIX_MAX_PITCH = 16;
constexpr double MATRIX_BASES_PITCH = 8;       // the narrowest column, while the columns fit
constexpr double MATRIX_COLUMNS_WIDTH = 24000; // at most, far below what renderers take (32767)
constexpr double MATRIX_ROW = 10;              // a row's height, while the rows fit
constexpr double MATRIX_ROWS_HEIGHT = 24000;   // at most
constexpr double MATRIX_TEXT_ROW = 7;          // lower rows have no text
constexpr double ROW_TEXT_SIZE = 8;
constexpr std::size_t NAME_CELLS = 24;         // of a row's label
constexpr double NAME_GUTTER = 128;            // left of the columns: the labels
constexpr double SCORE_GUTTER = 56;            // right of them: the scores

struct MatrixGeometry {
    std::size_t m_positions = 0;
    double m_pitch = MATRIX_MAX_PITCH;
    bool m_bases = true;
    double m_baseSize = 12;
    double m_row = MATRIX_ROW;
    double m_arcScale = ARC_SHAPE;
    double m_arcRoom = MIN_ARC_ROOM;
    std::size_t m_labelStep = 10;

    double ColumnsWidth() const { return m_pitch * static_cast<double>(m_positions); }
    double Width() const { return NAME_GUTTER + ColumnsWidth() + SCORE_GUTTER; }
};

MatrixGeometry matrix_geometry(std::size_t positions, const std::vector<Arc>& pairs, std::size_t rows)
{
    MatrixGeometry g;
    g.m_positions = positions;
    const double n = static_cast<double>(std::max<std::size_t>(positions, 1));
    g.m_pitch = std::min(std::clamp(TARGET_WIDTH / n, MATRIX_BASES_PITCH, MATRIX_MAX_PITCH),
                         MATRIX_COLUMNS_WIDTH / n);
    g.m_bases = g.m_pitch >= MATRIX_BASES_PITCH;
    g.m_baseSize = std::min(12.0, g.m_pitch / (CHAR_WIDTH + 0.05));
    const double r = static_cast<double>(std::max<std::size_t>(rows, 1));
    g.m_row = std::min(MATRIX_ROW, MATRIX_ROWS_HEIGHT / r);
    double widest = 0;
    for (const Arc& a : pairs) widest = std::max(widest, half_width(a, g.m_pitch));
    g.m_arcScale = arc_scale(widest, g.ColumnsWidth());
    g.m_arcRoom = std::max(widest * g.m_arcScale + 4, MIN_ARC_ROOM);
    g.m_labelStep = label_step(positions, g.m_pitch);
    return g;
}

// Rectangles of one fill, as the subpaths of one path.
void add_box(std::string& d, double x, double y, double width, double height)
{
    d += "M" + num(x) + " " + num(y) + "h" + num(width) + "v" + num(height) + "h" + num(-width) + "z";
}

void draw_boxes(Writer& w, const char* cls, const char* fill, double opacity, const std::string& d)
{
    if (d.empty()) return;
    w.m_out += std::string("<path class=\"") + cls + "\" fill=\"" + fill + "\"";
    if (opacity < 1) w.m_out += " fill-opacity=\"" + num(opacity) + "\"";
    w.m_out += " d=\"" + d + "\"/>\n";
}

// A record's row from top: its label, its cells by kind and shade, the
// bands of its paired positions, its insertions and its score.
void draw_row(Writer& w, const Entry& e, const MatrixRow& row, const MatrixGeometry& g, double left,
              double top, std::size_t index)
{
    const Alignment& a = e.m_alignment;
    const bool text = g.m_row >= MATRIX_TEXT_ROW;
    const double textY = top + g.m_row / 2 + ROW_TEXT_SIZE * 0.36;
    w.m_out += std::string("<g class=\"row") + (e.m_failed ? " failed" : "") + "\" id=\"row-" +
               std::to_string(index + 1) + "\">\n<title>" +
               escape(panel_title(a) + (e.m_failed ? "  fail to align: " + e.m_reason
                                                   : "  score: " + score_text(a.m_score))) +
               "</title>\n";
    if (text) w.Text(MARGIN, textY, ROW_TEXT_SIZE, fit(row_label(a), NAME_CELLS), nullptr, COLOUR_TEXT);
    if (e.m_failed) {
        if (text)
            w.Text(left + 2, textY, ROW_TEXT_SIZE,
                   fit("fail to align: " + e.m_reason, cells_within(g.ColumnsWidth() + SCORE_GUTTER, ROW_TEXT_SIZE)),
                   nullptr, COLOUR_FAILURE);
        w.m_out += "</g>\n";
        return;
    }
    const double gap = g.m_row >= 5 ? 2 : 0;
    const double cellTop = top + gap / 2, cellHeight = g.m_row - gap;
    const auto x = [&](std::size_t p) { return left + static_cast<double>(p) * g.m_pitch; };
    // Runs of cells of one kind and shade, of bands of one kind.
    std::map<std::pair<int, double>, std::string> cells;
    std::map<int, std::string> bands;  // 0, 1: kept () and []; 2: lost
    const double bandHeight = std::max(cellHeight / 3, 0.5);
    const double bandTop = cellTop + (cellHeight - bandHeight) / 2;
    for (std::size_t p = 0; p < g.m_positions;) {
        std::size_t end = p + 1;
        while (end < g.m_positions && row.m_cells[end] == row.m_cells[p] && row.m_shades[end] == row.m_shades[p])
            ++end;
        add_box(cells[{static_cast<int>(row.m_cells[p]), row.m_shades[p]}], x(p), cellTop, x(end) - x(p),
                cellHeight);
        p = end;
    }
    const auto band = [&](std::size_t p) {
        return row.m_pairing[p] == Pairing::LOST ? 2 : row.m_bracket[p];
    };
    for (std::size_t p = 0; p < g.m_positions;) {
        std::size_t end = p + 1;
        if (row.m_pairing[p] == Pairing::UNPAIRED) {
            p = end;
            continue;
        }
        while (end < g.m_positions && row.m_pairing[end] != Pairing::UNPAIRED && band(end) == band(p)) ++end;
        add_box(bands[band(p)], x(p), bandTop, x(end) - x(p), bandHeight);
        p = end;
    }
    const char* names[] = {"cells match", "cells mismatch", "cells insertion", "cells deletion"};
    const char* colours[] = {COLOUR_MATCH, COLOUR_MISMATCH, COLOUR_INSERTION, COLOUR_DELETION};
    for (const auto& [key, d] : cells) draw_boxes(w, names[key.first], colours[key.first], key.second, d);
    draw_boxes(w, "pairs kept", COLOUR_NESTED, 1, bands[0]);
    draw_boxes(w, "pairs kept", COLOUR_KNOT, 1, bands[1]);
    draw_boxes(w, "pairs lost", COLOUR_LOST, 1, bands[2]);
    // A bar on the border between two positions, a little higher than the
    // cells.
    std::string inserted;
    const double bar = std::clamp(g.m_pitch * 0.3, 1.0, 2.5);
    for (std::size_t k = 0; k < row.m_inserted.size(); ++k)
        if (row.m_inserted[k] > 0) add_box(inserted, x(k) - bar / 2, top, bar, g.m_row);
    draw_boxes(w, "inserted", COLOUR_INSERTION, 1, inserted);
    if (text)
        w.Text(x(g.m_positions) + 6, textY, ROW_TEXT_SIZE,
               fit(score_text(a.m_score), cells_within(SCORE_GUTTER - 8, ROW_TEXT_SIZE)), nullptr, COLOUR_FAINT);
    w.m_out += "</g>\n";
}

// A base as the alignment lines show it.
char lower(char base) { return base >= 'A' && base <= 'Z' ? static_cast<char>(base - 'A' + 'a') : base; }

// The document of many records: the folded structure's arcs over the
// matrix, then the panels of the records chosen (stack), if any.
void write_matrix(const std::string& foldedBases, const std::string& foldedStructure,
                  const std::vector<Entry>& entries, const Stack* stack, const std::string& heading,
                  const std::function<void(const std::string&)>& sink)
{
    const std::size_t positions = foldedBases.size();
    std::vector<Arc> pairs;
    for (const Arc& pair : bracket_pairs(foldedStructure))
        if (pair.m_right < positions) pairs.push_back(pair);
    const MatrixGeometry g = matrix_geometry(positions, pairs, entries.size());
    std::vector<MatrixRow> rows(entries.size());
    bool shaded = false;
    std::size_t aligned = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].m_failed) continue;
        ++aligned;
        shaded = shaded || !entries[i].m_alignment.m_ppLine.empty();
        rows[i] = make_row(foldedStructure, positions, entries[i].m_alignment);
    }
    const bool panels = stack != nullptr && !stack->m_entries.empty();
    double width = std::max(MIN_DOCUMENT_WIDTH - 2 * MARGIN, g.Width());
    if (panels) width = std::max(width, stack->m_width);
    const auto legend = legend_rows(matrix_legend(shaded), width);

    const double left = MARGIN + NAME_GUTTER;
    const auto cx = [&](std::size_t p) { return left + (static_cast<double>(p) + 0.5) * g.m_pitch; };
    const double arcsTop = LEGEND_TOP + static_cast<double>(legend.size()) * LEGEND_ROW + GAP_BETWEEN;
    const double base = arcsTop + g.m_arcRoom;
    const double rulerTop = base + (g.m_bases ? ROW_HEIGHT : NO_ROW_HEIGHT);
    const double rowsTop = rulerTop + RULER_HEIGHT;
    const double rowsEnd = rowsTop + g.m_row * static_cast<double>(entries.size());
    const double matrixEnd = rowsEnd + 4 + RULER_HEIGHT;
    const double captionTop = matrixEnd + GAP_BETWEEN;
    const double stackTop = captionTop + TITLE_HEIGHT;
    double height = matrixEnd + MARGIN;
    if (panels) height = stack->End(entries, stackTop) + (MARGIN - GAP_BETWEEN);

    Writer w;
    open_document(w, width, height, heading,
                  "above: the folded structure; below: a row for every record, a column for every folded position");
    w.m_out += "<g class=\"legend\">\n";
    draw_legend(w, legend, MARGIN, LEGEND_TOP);
    w.m_out += "</g>\n";

    // The folded structure, each arc the paler the fewer alignments keep it.
    w.m_out += "<g class=\"folded\">\n";
    w.Text(left - 8, rulerTop - 3.5, LABEL_SIZE, "folded", "end", COLOUR_FAINT);
    w.m_out += "<g fill=\"none\" stroke-width=\"" + num(std::clamp(g.m_pitch * 0.45, 0.8, 1.5)) + "\">\n";
    for (const Arc& pair : pairs) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].m_failed && rows[i].m_pairing[pair.m_left] == Pairing::KEPT) ++kept;
        const double share = aligned > 0 ? static_cast<double>(kept) / static_cast<double>(aligned) : 1;
        const std::string opacity = share < 1 ? " stroke-opacity=\"" + num(0.2 + 0.8 * share) + "\"" : "";
        const std::string tip = std::string("folded pair ") + (pair.m_bracket == 0 ? "()" : "[]") + ", positions " +
                                std::to_string(pair.m_left + 1) + " and " + std::to_string(pair.m_right + 1) +
                                ": " + lower(foldedBases[pair.m_left]) + "-" + lower(foldedBases[pair.m_right]) + ", kept by " +
                                std::to_string(kept) + " of " + std::to_string(aligned) + " alignments";
        const double x1 = cx(pair.m_left), x2 = cx(pair.m_right);
        w.Arc("arc folded", x1, x2, base, (x2 - x1) / 2 * g.m_arcScale, true, colour_of(pair.m_bracket), nullptr,
              tip, opacity);
    }
    w.m_out += "</g>\n";
    if (g.m_bases) {
        w.m_out += "<g font-size=\"" + num(g.m_baseSize) + "\" text-anchor=\"middle\" fill=\"" + COLOUR_TEXT +
                   "\">\n";
        const double y = base + ROW_HEIGHT / 2 + g.m_baseSize * 0.36;
        for (std::size_t p = 0; p < positions; ++p)
            w.m_out += "<text x=\"" + num(cx(p)) + "\" y=\"" + num(y) + "\">" +
                       escape(std::string(1, lower(foldedBases[p]))) + "</text>\n";
        w.m_out += "</g>\n";
    }
    draw_ruler(w, left, g.m_pitch, positions, rulerTop, g.m_labelStep);
    w.m_out += "</g>\n";

    // Row by row, so that a long run is never held as one text.
    w.m_out += "<g class=\"matrix\">\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        draw_row(w, entries[i], rows[i], g, left, rowsTop + g.m_row * static_cast<double>(i), i);
        sink(w.m_out);
        w.m_out.clear();
    }
    draw_ruler(w, left, g.m_pitch, positions, rowsEnd + 4, g.m_labelStep);
    w.m_out += "</g>\n";

    if (panels) {
        std::string numbers;
        for (const std::size_t i : stack->m_entries)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(entries[i].m_alignment.m_number);
        w.Text(MARGIN, captionTop + TITLE_SIZE, TITLE_SIZE,
               fit("drawn in full: # " + numbers, cells_within(width, TITLE_SIZE)), nullptr, COLOUR_TEXT, true);
        // The panels exactly as a document of those records alone has them.
        w.m_out += "<g transform=\"translate(0 " + num(stackTop - LEGEND_TOP) + ")\">\n";
        draw_stack(w, entries, *stack, sink);
        w.m_out += "</g>\n";
    }
    w.m_out += "</svg>\n";
    sink(w.m_out);
}

}  // namespace

std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length(text, i);
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            out += "\xEF\xBF\xBD";
            i += 1;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.append(text, i, length); break;
        }
        i += length;
    }
    return out;
}

std::optional<RecordList> RecordList::Parse(const std::string& text)
{
    RecordList list;
    // At most 18 digits; a sign reads as a number below 1.
    const auto number = [](const std::string& digits) -> std::optional<std::int64_t> {
        const auto value = digits.size() <= 18 ? number_of<std::int64_t>(digits) : std::nullopt;
        if (!value || *value < 1) return std::nullopt;
        return value;
    };
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        const auto first = number(item.substr(0, dash));
        const auto last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        list.m_ranges.emplace_back(*first, *last);
        if (comma == text.size()) return list;
        start = comma + 1;
    }
}

bool RecordList::Contains(std::int64_t number) const
{
    return std::any_of(m_ranges.begin(), m_ranges.end(),
                       [number](const auto& range) { return number >= range.first && number <= range.second; });
}

ArcDiagram::ArcDiagram(std::string foldedBases, std::string foldedStructure)
    : m_foldedBases(std::move(foldedBases)), m_foldedStructure(std::move(foldedStructure))
{
}

void ArcDiagram::AddAlignment(Alignment alignment)
{
    m_entries.push_back({std::move(alignment), false, {}});
}

void ArcDiagram::AddFailure(std::int64_t number, std::string name, std::size_t length, std::string reason)
{
    Entry entry;
    entry.m_alignment.m_number = number;
    entry.m_alignment.m_name = std::move(name);
    entry.m_alignment.m_length = length;
    entry.m_failed = true;
    entry.m_reason = std::move(reason);
    m_entries.push_back(std::move(entry));
}

std::string ArcDiagram::Document() const
{
    std::string document;
    Write([&document](const std::string& part) { document += part; });
    return document;
}

void ArcDiagram::Write(const std::function<void(const std::string&)>& sink) const
{
    const std::string heading = heading_of(m_entries, m_foldedBases, m_foldedStructure);
    const bool matrix = m_entries.size() > FULL_PANELS_UP_TO;
    // Without a choice the matrix stands alone, with no panel to lay out.
    if (matrix && !m_chosen) {
        write_matrix(m_foldedBases, m_foldedStructure, m_entries, nullptr, heading, sink);
        return;
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (!m_chosen || m_chosen->Contains(m_entries[i].m_alignment.m_number)) chosen.push_back(i);
    const Stack stack = stack_of(m_foldedStructure, m_entries, chosen);
    if (matrix) {
        write_matrix(m_foldedBases, m_foldedStructure, m_entries, &stack, heading, sink);
        return;
    }
    const double width = stack.m_width;
    const std::string note = "above the axis: the folded structure; below: the pairs of the unfolded sequence";
    const double height = stack.End(m_entries, LEGEND_TOP) + (MARGIN - GAP_BETWEEN);

    Writer w;
    open_document(w, width, height, heading, note);
    draw_stack(w, m_entries, stack, sink);
    w.m_out += "</svg>\n";
    sink(w.m_out);
}

}  // namespace svg
