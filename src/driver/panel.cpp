// What a panel of an arc diagram shows, before any geometry.
#include "driver/panel.h"

#include <algorithm>

namespace svg {

namespace {

const char GAP = '-';

}  // namespace

// Each bracket kind has its own stack, so pairs of different kinds may cross: "([)]" gives (0,2)
// of kind 0 and (1,3) of kind 1. A closing bracket takes the latest open one of its kind.
std::vector<Arc> bracket_pairs(const std::string& structure)
{
    std::vector<Arc> pairs;
    std::vector<std::size_t> open[2];
    for (std::size_t i = 0; i < structure.size(); ++i) {
        const char c = structure[i];
        if (c == '(' || c == '[') {
            open[c == '[' ? 1 : 0].push_back(i);
        } else if (c == ')' || c == ']') {
            const int kind = c == ']' ? 1 : 0;
            // A closing bracket with nothing open is skipped; opening brackets still on a stack at
            // the end are never turned into pairs.
            if (open[kind].empty()) continue;
            pairs.push_back({open[kind].back(), i, kind, ArcKind::CARRIED});
            open[kind].pop_back();
        }
    }
    // Pairs are found in the order of their closing brackets: "(())" yields (1,2) before (0,3). No
    // two share a left position, so the sort has just one possible result.
    std::sort(pairs.begin(), pairs.end(),
              [](const Arc& a, const Arc& b) { return a.m_left < b.m_left; });
    return pairs;
}

namespace {

// Control characters (NUL included) show as "_", as in Stockholm output.
std::string shown_name(const std::string& name)
{
    std::string shown = name;
    for (char& c : shown) {
        // Where char is signed, a byte above 0x7f is negative and would pass the test below 0x20;
        // the cast keeps the bytes of UTF-8 names.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '_';
    }
    return shown;
}

}  // namespace

std::string panel_title(const Alignment& alignment)
{
    return "# " + std::to_string(alignment.m_number) + "  " + shown_name(alignment.m_name) +
           "  (length: " + std::to_string(alignment.m_length) + ")";
}

std::string row_label(const Alignment& alignment)
{
    return std::to_string(alignment.m_number) + " " + shown_name(alignment.m_name);
}

double shade_of(char code)
{
    // For example, '5' gives 0.12 + 0.40 = 0.52.
    return code >= '0' && code <= '9' ? 0.12 + 0.08 * (code - '0') : 1.0;
}

Panel make_panel(const std::string& foldedStructure, const Alignment& alignment)
{
    Panel panel;
    // The shortest line sets the count, so that c indexes all three lines even when their lengths
    // differ.
    const std::size_t columns = std::min({alignment.m_structureLine.size(),
                                          alignment.m_unfoldedLine.size(),
                                          alignment.m_foldedLine.size()});
    std::vector<std::size_t> columnOf;  // of every folded base
    for (std::size_t c = 0; c < columns; ++c) {
        const char u = alignment.m_unfoldedLine[c];
        const char f = alignment.m_foldedLine[c];
        // This maps folded positions to columns: the folded line "A-CG" gives {0, 2, 3}.
        if (f != GAP) columnOf.push_back(c);
        Column kind = Column::MATCH;
        // The folded gap is tested first, so a column with a gap in both lines counts as an
        // insertion. Setting bit 0x20 makes the comparison of letters ignore case.
        if (f == GAP)
            kind = Column::INSERTION;
        else if (u == GAP)
            kind = Column::DELETION;
        else if ((u | 0x20) != (f | 0x20))
            kind = Column::MISMATCH;
        panel.m_columns.push_back(kind);
        panel.m_shades.push_back(c < alignment.m_ppLine.size() ? shade_of(alignment.m_ppLine[c]) : 1.0);
    }
    panel.m_lower = bracket_pairs(alignment.m_structureLine.substr(0, columns));
    // Every lower arc starts as INSERTED; the loop below changes those that share both columns
    // with a folded pair.
    for (Arc& arc : panel.m_lower) arc.m_kind = ArcKind::INSERTED;
    for (const Arc& pair : bracket_pairs(foldedStructure)) {
        // The left end is smaller than the right one, so this test covers both lookups in
        // columnOf.
        if (pair.m_right >= columnOf.size()) continue;
        Arc arc{columnOf[pair.m_left], columnOf[pair.m_right], pair.m_bracket, ArcKind::LOST};
        for (Arc& below : panel.m_lower) {
            if (below.m_left == arc.m_left && below.m_right == arc.m_right) {
                below.m_kind = ArcKind::CARRIED;
                arc.m_kind = ArcKind::CARRIED;
            }
        }
        // columnOf only rises, so the arcs keep the left order that bracket_pairs gave.
        panel.m_upper.push_back(arc);
    }
    return panel;
}

MatrixRow make_row(const std::string& foldedStructure, std::size_t foldedLength,
                   const Alignment& alignment)
{
    const Panel panel = make_panel(foldedStructure, alignment);
    MatrixRow row;
    // These defaults stand for every position the loops below don't reach.
    row.m_cells.assign(foldedLength, Column::DELETION);
    row.m_shades.assign(foldedLength, 1.0);
    row.m_pairing.assign(foldedLength, Pairing::UNPAIRED);
    row.m_bracket.assign(foldedLength, 0);
    row.m_inserted.assign(foldedLength + 1, 0);
    // The folded position of every column that has a folded base.
    std::vector<std::size_t> positionOf(panel.m_columns.size(), 0);
    std::size_t position = 0;
    for (std::size_t c = 0; c < panel.m_columns.size(); ++c) {
        if (panel.m_columns[c] == Column::INSERTION) {
            // A folded line with more bases than foldedLength would index past the end; its late
            // insertions fall into the last entry.
            ++row.m_inserted[std::min(position, foldedLength)];
            continue;
        }
        positionOf[c] = position;
        if (position < foldedLength) {
            row.m_cells[position] = panel.m_columns[c];
            row.m_shades[position] = panel.m_shades[c];
        }
        ++position;
    }
    for (const Arc& arc : panel.m_upper) {
        // Both ends came from columnOf in make_panel, so their columns hold a folded base and
        // positionOf was set for them.
        for (const std::size_t p : {positionOf[arc.m_left], positionOf[arc.m_right]}) {
            if (p >= foldedLength) continue;
            row.m_pairing[p] = arc.m_kind == ArcKind::LOST ? Pairing::LOST : Pairing::KEPT;
            row.m_bracket[p] = arc.m_bracket;
        }
    }
    // A pair beyond the alignment (inconsistent input) is lost with its bases.
    for (const Arc& pair : bracket_pairs(foldedStructure)) {
        for (const std::size_t p : {pair.m_left, pair.m_right}) {
            // Positions settled from the panel keep their result, so this fills in only pairs that
            // make_panel dropped.
            if (p >= foldedLength || row.m_pairing[p] != Pairing::UNPAIRED) continue;
            row.m_pairing[p] = Pairing::LOST;
            row.m_bracket[p] = pair.m_bracket;
        }
    }
    return row;
}

}  // namespace svg
