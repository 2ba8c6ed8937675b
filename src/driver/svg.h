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

#include "driver/panel.h"

namespace svg {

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
    void AddFailure(std::int64_t number, std::string name, std::size_t length, std::string reason);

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

}  // namespace svg
