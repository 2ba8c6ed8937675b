// Arc diagrams of the structural alignments of a run, as one SVG 1.1 document.
#include "driver/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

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
    void Arc(const char* cls, double x1, double x2, double y, double ry, bool up, const char* stroke,
             const char* dash, const std::string& tooltip)
    {
        const double rx = (x2 - x1) / 2;
        m_out += std::string("<path class=\"") + cls + "\" d=\"M" + num(x1) + " " + num(y) + "A" +
                 num(rx) + " " + num(ry) + " 0 0 " + (up ? "1 " : "0 ") + num(x2) + " " + num(y) +
                 "\" stroke=\"" + stroke + "\"";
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
    const double limit = std::clamp(0.22 * g.ColumnsWidth(columns), 40.0, 200.0);
    g.m_arcScale = widest * ARC_SHAPE > limit ? limit / widest : ARC_SHAPE;
    double upper = 0, lower = 0;
    for (const Arc& a : panel.m_upper) upper = std::max(upper, half_width(a, g.m_pitch) * g.m_arcScale);
    for (const Arc& a : panel.m_lower) lower = std::max(lower, half_width(a, g.m_pitch) * g.m_arcScale);
    g.m_upperRoom = std::max(upper + 4, MIN_ARC_ROOM);
    g.m_lowerRoom = std::max(lower + 4, MIN_ARC_ROOM);
    // Ruler numbers every 10 columns where they fit, else every 20, 50, 100.
    const double label = text_width(std::to_string(panel.m_columns.size()), RULER_SIZE) + 6;
    for (const std::size_t step : {10, 20, 50, 100, 200, 500, 1000}) {
        g.m_labelStep = step;
        if (static_cast<double>(step) * g.m_pitch >= label) break;
    }
    return g;
}

// Legend entries: a sample glyph and its label.
struct LegendItem {
    int m_glyph;  // 0..3 arcs (nested, knot, lost, inserted), 4..7 column marks, 8 their shades
    std::string m_label;
};

const std::vector<LegendItem>& legend_items()
{
    static const std::vector<LegendItem> items = {
        {0, "() pair"},
        {1, "[] pair"},
        {2, "folded pair not carried over"},
        {3, "inserted pair"},
        {4, "match"},
        {5, "mismatch"},
        {6, "deletion (folded base only)"},
        {7, "insertion (unfolded base only)"},
        {8, "posterior of the unfolded base: 0, 3, 6, 9, * (the paler, the less sure)"},
    };
    return items;
}

constexpr double LEGEND_GLYPH = 26;
constexpr double LEGEND_ROW = 18;

double legend_item_width(const LegendItem& item)
{
    return LEGEND_GLYPH + 6 + text_width(item.m_label, LABEL_SIZE) + 16;
}

// Rows of the legend within the given width. Inserted pairs, which the
// aligner does not make as long as it inserts no stems, are explained only
// where a panel shows one.
std::vector<std::vector<const LegendItem*>> legend_rows(double width, bool inserted, bool shaded)
{
    std::vector<std::vector<const LegendItem*>> rows(1);
    double used = 0;
    for (const LegendItem& item : legend_items()) {
        if ((item.m_glyph == 3 && !inserted) || (item.m_glyph == 8 && !shaded)) continue;
        const double w = legend_item_width(item);
        // Arcs on one row, column marks on the next, their shades on a third.
        const bool marks = item.m_glyph == 4 || item.m_glyph == 8;
        if (!rows.back().empty() && (used + w > width || marks)) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(&item);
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

void draw_legend(Writer& w, double x, double y, double width, bool inserted, bool shaded)
{
    double rowY = y;
    for (const auto& row : legend_rows(width, inserted, shaded)) {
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
            } else {
                // Three marks of a kind, or five matches of the codes 0, 3, 6, 9, *.
                const Column kinds[] = {Column::MATCH, Column::MISMATCH, Column::DELETION, Column::INSERTION,
                                        Column::MATCH};
                const bool shades = item->m_glyph == 8;
                w.Line(at + 2, mid, at + LEGEND_GLYPH - 2, mid, COLOUR_FAINT, 0.6);
                for (int k = 0; k < (shades ? 5 : 3); ++k)
                    draw_mark(w, kinds[item->m_glyph - 4], at + (shades ? 1 + k * 5 : 5 + k * 6), mid - MARK_HEIGHT / 2,
                              shades ? 4 : 4.5, shades ? shade_of("0369*"[k]) : 1);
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

    // The ruler.
    w.Line(left, rulerTop, left + g.ColumnsWidth(columns), rulerTop, COLOUR_FAINT, 0.6);
    for (std::size_t c = 10; c <= columns; c += 10) {
        const bool labelled = c % g.m_labelStep == 0;
        w.Line(cx(c - 1), rulerTop, cx(c - 1), rulerTop + (labelled ? 4 : 2.5), COLOUR_FAINT, 0.8);
        if (labelled)
            w.Text(cx(c - 1), rulerTop + 4 + RULER_SIZE, RULER_SIZE, std::to_string(c), "middle",
                   COLOUR_FAINT);
    }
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
    std::vector<Panel> panels(m_entries.size());
    std::vector<Geometry> geometries(m_entries.size());
    double width = MIN_DOCUMENT_WIDTH - 2 * MARGIN;
    bool inserted = false, shaded = false;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].m_failed) continue;
        shaded = shaded || !m_entries[i].m_alignment.m_ppLine.empty();
        panels[i] = make_panel(m_foldedStructure, m_entries[i].m_alignment);
        for (const Arc& arc : panels[i].m_lower) inserted = inserted || arc.m_kind == ArcKind::INSERTED;
        geometries[i] = geometry_of(panels[i]);
        width = std::max(width, 2 * PAD + GUTTER + geometries[i].ColumnsWidth(panels[i].m_columns.size()));
    }

    const std::size_t foldedPairs = bracket_pairs(m_foldedStructure).size();
    const auto failed = static_cast<std::size_t>(std::count_if(
        m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.m_failed; }));
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string heading = "varnolt: " + counted(m_entries.size() - failed, "alignment", "alignments");
    if (failed > 0) heading += " and " + counted(failed, "failed record", "failed records");
    heading += " against a folded sequence of " + counted(m_foldedBases.size(), "base", "bases") +
               " and " + counted(foldedPairs, "pair", "pairs");
    const std::string note = "above the axis: the folded structure; below: the pairs of the unfolded sequence";
    const double headTop = MARGIN;
    const double noteTop = headTop + TITLE_HEIGHT;
    const double legendTop = noteTop + 16;
    const double legendHeight = static_cast<double>(legend_rows(width, inserted, shaded).size()) * LEGEND_ROW;
    double height = legendTop + legendHeight + GAP_BETWEEN;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        height += (m_entries[i].m_failed ? failure_height() : geometries[i].Height()) + GAP_BETWEEN;
    height += MARGIN - GAP_BETWEEN;
    const double total = width + 2 * MARGIN;

    Writer w;
    w.m_out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
              num(total) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(total) + " " +
              num(height) + "\" font-family=\"" + FONT + "\">\n";
    w.m_out += "<title>" + escape(heading) + "</title>\n";
    w.Rect(0, 0, total, height, "#ffffff");
    w.Text(MARGIN, headTop + TITLE_SIZE, TITLE_SIZE,
           fit(heading, cells_within(width, TITLE_SIZE)), nullptr, COLOUR_TEXT, true);
    w.Text(MARGIN, noteTop + LABEL_SIZE, LABEL_SIZE, fit(note, cells_within(width, LABEL_SIZE)), nullptr,
           COLOUR_FAINT);
    w.m_out += "<g class=\"legend\">\n";
    draw_legend(w, MARGIN, legendTop, width, inserted, shaded);
    w.m_out += "</g>\n";
    double y = legendTop + legendHeight + GAP_BETWEEN;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        if (e.m_failed) {
            w.m_out += "<g class=\"panel failed\" id=\"panel-" + std::to_string(i + 1) + "\">\n";
            draw_failure(w, e.m_alignment, e.m_reason, MARGIN, y, width);
            w.m_out += "</g>\n";
            y += failure_height() + GAP_BETWEEN;
        } else {
            w.m_out += "<g class=\"panel\" id=\"panel-" + std::to_string(i + 1) + "\">\n";
            draw_panel(w, e.m_alignment, panels[i], geometries[i], MARGIN, y, width);
            w.m_out += "</g>\n";
            y += geometries[i].Height() + GAP_BETWEEN;
        }
        // Panel by panel, so that a long run is never held as one text.
        sink(w.m_out);
        w.m_out.clear();
    }
    w.m_out += "</svg>\n";
    sink(w.m_out);
}

}  // namespace svg
