// Arc diagrams of the structural alignments of a run, as one SVG 1.1 document.
//
// Each alignment becomes a panel along its columns: the folded structure's
// pairs as arcs above a central axis, the pairs carried over to the unfolded
// sequence below it, a mark on the axis for every column (match, mismatch,
// insertion, deletion), the bases where the columns are wide enough, and a
// ruler every 10 columns. Everything is derived from the three rendered
// alignment lines and the folded structure, so the picture shows exactly what
// the text output shows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace svg {

// One alignment of one record, with the lines of AlignedTree::ToAlignedSeq.
struct Alignment {
    int m_number = 0;
    std::string m_name;
    std::size_t m_length = 0;  // bases of the unfolded sequence
    double m_score = 0;
    std::string m_structureLine;
    std::string m_unfoldedLine;
    std::string m_foldedLine;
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

// The content of a panel, before any geometry.
struct Panel {
    std::vector<Column> m_columns;
    std::vector<Arc> m_upper;  // the folded pairs, by left column
    std::vector<Arc> m_lower;  // the pairs of the structure line, by left column
};

// Pairs of a bracket string: "()" nest, "[]" nest among themselves; any
// other character is unpaired and unmatched brackets are ignored. Returns
// (left, right, bracket) as Arcs of kind CARRIED, by left position.
std::vector<Arc> bracket_pairs(const std::string& structure);

// Derives the columns and both rows of arcs. Folded positions beyond the
// folded line's bases (inconsistent input) have no column and no arc.
Panel make_panel(const std::string& foldedStructure, const Alignment& alignment);

// Text for XML character data and attribute values: markup characters as
// entities, and bytes that are no valid UTF-8 or no XML character (control
// characters) as U+FFFD, so that the document stays well-formed whatever a
// name holds.
std::string escape(const std::string& text);

class ArcDiagram {
public:
    // foldedStructure is the folded file's structure, one character per base.
    ArcDiagram(std::string foldedBases, std::string foldedStructure);

    void AddAlignment(Alignment alignment);
    // A record that could not be aligned gets a short panel with the reason.
    void AddFailure(int number, std::string name, std::size_t length, std::string reason);

    std::size_t Panels() const { return m_entries.size(); }

    // The whole document.
    std::string Document() const;
    // The same, handed to sink in parts.
    void Write(const std::function<void(const std::string&)>& sink) const;

private:
    struct Entry {
        Alignment m_alignment;
        bool m_failed = false;
        std::string m_reason;
    };

    std::string m_foldedBases;
    std::string m_foldedStructure;
    std::vector<Entry> m_entries;
};

// The file of --svg. It is created before the first record is aligned, so
// that one that cannot be written ends the run at once, and the document is
// written whole at the end, also when the run failed on the way: it then
// shows the records that the text output shows.
class DiagramFile {
public:
    DiagramFile() = default;
    DiagramFile(const DiagramFile&) = delete;
    DiagramFile& operator=(const DiagramFile&) = delete;
    ~DiagramFile();

    // Creates or empties the file, unless it is one of the inputs (a file
    // that it would destroy). Returns why it cannot: the system's reason, or
    // that it is an input; nothing when it is open.
    std::optional<std::string> Open(const std::string& path, const std::vector<std::string>& inputs,
                                    std::string foldedBases, std::string foldedStructure);
    // The diagram being collected; null when the file is not open.
    ArcDiagram* Diagram();
    // Writes the document and closes the file (nothing when it is not open).
    // Returns why the document could not be written whole (empty when the
    // system gives no reason); nothing when it was.
    std::optional<std::string> Close();

private:
    std::FILE* m_file = nullptr;
    std::optional<ArcDiagram> m_diagram;
};

}  // namespace svg
