// What a panel of an arc diagram shows, derived from the three rendered
// alignment lines and the folded structure alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svg {

// One alignment of one record, with the lines of AlignedTree::ToAlignedSeq.
struct Alignment {
    std::int64_t m_number = 0;
    std::string m_name;
    std::size_t m_length = 0;  // bases of the unfolded sequence
    double m_score = 0;
    std::string m_structureLine;
    std::string m_unfoldedLine;
    std::string m_foldedLine;
    // The posterior code of every column ('.' at a gap of the unfolded
    // line), or empty.
    std::string m_ppLine;
};

// What an alignment column holds.
enum class Column { MATCH, MISMATCH, INSERTION, DELETION };

// How a pair is drawn.
enum class ArcKind {
    CARRIED,   // above: a folded pair the unfolded sequence pairs too; below: that pair
    LOST,      // above: a folded pair deleted or matched to a single base (dashed)
    INSERTED,  // below: an unfolded pair with no folded pair at its columns (dotted)
};

struct Arc {
    std::size_t m_left = 0;   // columns, counted from 0
    std::size_t m_right = 0;
    int m_bracket = 0;        // 0 for (), 1 for []
    ArcKind m_kind = ArcKind::CARRIED;

    friend bool operator==(const Arc&, const Arc&) = default;
};

// The opacity of a column mark whose unfolded base has posterior code
// code: from 0.12 for '0' to 0.84 for '9', whole for '*' and where there
// is no code.
double shade_of(char code);

// The content of a panel, before any geometry.
struct Panel {
    std::vector<Column> m_columns;
    std::vector<double> m_shades;  // of every column's mark
    std::vector<Arc> m_upper;  // the folded pairs, by left column
    std::vector<Arc> m_lower;  // the pairs of the structure line, by left column
};

// Pairs of a bracket string: "()" nest, "[]" nest among themselves; any
// other character is unpaired and unmatched brackets are ignored. Returns
// (left, right, bracket) as Arcs of kind CARRIED, by left position.
std::vector<Arc> bracket_pairs(const std::string& structure);

// The panel's title as the text output heads the record: "# n  name
// (length: L)". Control characters (NUL included) in the name show as "_",
// as in Stockholm output.
std::string panel_title(const Alignment& alignment);

// Derives the columns and both rows of arcs. Folded positions beyond the
// folded line's bases (inconsistent input) have no column and no arc.
Panel make_panel(const std::string& foldedStructure, const Alignment& alignment);

// What became of a folded position's pair in one alignment.
enum class Pairing { UNPAIRED, KEPT, LOST };

// One record's row of the matrix of many records: a cell for every folded
// position, not for every alignment column, so that all rows line up.
struct MatrixRow {
    std::vector<Column> m_cells;    // MATCH, MISMATCH or DELETION
    std::vector<double> m_shades;   // of every cell, as shade_of gives
    std::vector<Pairing> m_pairing;
    std::vector<int> m_bracket;     // of a paired position: 0 for (), 1 for []
    // Unfolded bases inserted before each folded position; the last entry
    // (one past the positions) counts those after the last.
    std::vector<std::size_t> m_inserted;
};

// The row of an alignment against a folded sequence of foldedLength bases.
// A position the alignment lacks (inconsistent input) reads as deleted.
MatrixRow make_row(const std::string& foldedStructure, std::size_t foldedLength,
                   const Alignment& alignment);

// The label at the start of a row: "n name", control characters shown as
// in panel_title.
std::string row_label(const Alignment& alignment);

}  // namespace svg
