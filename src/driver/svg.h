// Arc diagrams of the structural alignments of a run, as one SVG 1.1 document.
//
// Each alignment becomes a panel along its columns: the folded structure's
// pairs as arcs above a central axis, the pairs carried over to the unfolded
// sequence below it, a mark on the axis for every column (match, mismatch,
// insertion, deletion), the bases where the columns are wide enough, and a
// ruler every 10 columns. Everything is derived from the three rendered
// alignment lines and the folded structure, so the picture shows exactly what
// the text output shows.
//
// A run of more than FULL_PANELS_UP_TO records is drawn as one arc diagram
// of the folded structure over a matrix instead, a row for every record and
// a column for every folded position, and panels only for the records
// chosen (--svg-records): panels of them all would make a document too tall
// to render.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/panel.h"

namespace svg {

// Text for XML character data and attribute values: markup characters as
// entities, and bytes that are no valid UTF-8 or no XML character (control
// characters) as U+FFFD, so that the document stays well-formed whatever a
// name holds.
std::string escape(const std::string& text);

// Records with more than this many get the matrix.
constexpr std::size_t FULL_PANELS_UP_TO = 8;

// Record numbers and ranges of them, as "1,3,10-12".
class RecordList {
public:
    // Nothing for a text that is no such list (an empty item, a number
    // below 1, a range that runs backwards).
    static std::optional<RecordList> Parse(const std::string& text);

    bool Contains(std::int64_t number) const;

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> m_ranges;
};

class ArcDiagram {
public:
    // foldedStructure is the folded file's structure, one character per base.
    ArcDiagram(std::string foldedBases, std::string foldedStructure);

    void AddAlignment(Alignment alignment);
    // A record that could not be aligned gets a short panel with the reason.
    void AddFailure(std::int64_t number, std::string name, std::size_t length, std::string reason);

    // Only these records get a panel (without: all records, if there are
    // no more than FULL_PANELS_UP_TO of them, else none).
    void Choose(RecordList records) { m_chosen = std::move(records); }

    std::size_t Panels() const { return m_entries.size(); }

    // The whole document.
    std::string Document() const;
    // The same, handed to sink in parts.
    void Write(const std::function<void(const std::string&)>& sink) const;

    // A record as it was added.
    struct Entry {
        Alignment m_alignment;
        bool m_failed = false;
        std::string m_reason;
    };

private:
    std::string m_foldedBases;
    std::string m_foldedStructure;
    std::vector<Entry> m_entries;
    std::optional<RecordList> m_chosen;
};

}  // namespace svg
