// Stockholm output: every alignment of a run as one Stockholm 1.0
// alignment, written once at the end of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Collects the folded sequence and the alignments of a run, then writes
// them as one alignment. Columns follow the folded sequence (one per
// folded base, marked "x" on "#=GC RF"); the bases that alignments insert
// between two folded bases get insert columns, as many as the most any
// alignment inserts there, filled in lower case and padded with "."
// elsewhere. Matched bases are upper case, deleted folded bases "-".
// "#=GC SS_cons" shows the folded structure and "#=GR <name> SS" each
// alignment's transferred structure, in WUSS ("<>" nested pairs, "Aa"
// pseudoknot pairs, "." unpaired; a folded structure read with letter
// classes keeps each pair's letter, or "<>"). Every row is held until
// Write.
class StockholmWriter {
public:
    // The folded sequence: its name, its bases (A, C, G, U in either case),
    // its structure in the program's notation ("()", "[]", other marks
    // unpaired) and the letter class of each pair as read
    // (StructuredSequence::m_classes; empty for none).
    StockholmWriter(std::string foldedName, const std::string& bases,
                    const std::string& structure, std::string classes = {});

    // The alignment is a family's: its members' rows (every column of the
    // seed, as read) stand in place of the folded sequence's row, and columns
    // is the seed's column of each folded position. Each member's residue at
    // a folded position is written in upper case, "-" for a gap; the seed's
    // other columns that hold a residue are insert columns of their own
    // (residues in lower case, "." for a gap, and "." in the alignments'
    // rows), before the alignments' insert columns at the same place. Before
    // the first AddAlignment.
    void SetSeed(std::vector<std::string> names, std::vector<std::string> rows,
                 std::vector<std::size_t> columns);

    // A "#=GF CC" line, in the order given; control characters become
    // blanks.
    void AddComment(std::string text);

    // One alignment, as AlignedTree::ToAlignedSeq renders it (three lines
    // of equal length, "-" for gaps), with the text of its "#=GS <name> DE"
    // line (none when empty) and, when ppLine is not empty, the posterior
    // code of each column for its "#=GR <name> PP" line. Throws
    // std::invalid_argument when the lines do not fit the folded sequence.
    void AddAlignment(std::string name, const std::string& unfoldedLine,
                      const std::string& foldedLine, const std::string& structureLine,
                      std::string description, const std::string& ppLine = "");

    // Writes the whole alignment in blocks of at most `width` columns (0:
    // one block). Names shared by several rows are made unique, the later
    // ones with a suffix ".2", ".3", ...; blanks and control characters in
    // names become "_".
    void Write(std::ostream& out, int width) const;

    // For a run that another thread may stop (a signal), the alignment is
    // written once, by whichever of these comes first; each returns whether
    // it wrote. Finish writes it whole at the end of the run, after the
    // last alignment; WriteIncomplete, beside the calls that add to it,
    // what was added so far, with a last "#=GF CC" line, note.
    bool Finish(std::ostream& out, int width);
    bool WriteIncomplete(std::ostream& out, int width, std::string note);

    std::size_t Alignments() const { return m_rows.size() - 1; }

private:
    struct Row {
        std::string m_name;
        std::string m_columns;  // upper case or "-": folded positions; lower case: insertions
        std::string m_ss;       // WUSS mark of each of those columns
        std::string m_pp;       // posterior code of each of those columns, or empty
        std::string m_description;
    };

    // Held while an alignment or a comment is added, and while
    // WriteIncomplete writes; by pointer, so that the writer stays movable.
    std::unique_ptr<std::mutex> m_mutex = std::make_unique<std::mutex>();
    bool m_written = false;  // by Finish or WriteIncomplete, begun
    std::vector<Row> m_rows;             // the folded sequence first
    std::vector<std::string> m_comments;
    std::vector<std::int64_t> m_inserts;  // widest insertion before each folded base, and after the last
    std::string m_classes;  // letter class of each folded position, or empty
    // SetSeed's: the members, and the seed's columns of each folded position.
    std::vector<std::string> m_seedNames;
    std::vector<std::string> m_seedRows;
    std::vector<std::size_t> m_seedColumns;
};

// The names made unique: the first of several equal names stays, each
// later one gets the smallest suffix ".k" (k = 2, 3, ...) that makes it
// differ from every name, given or made. Blanks and control characters
// (NUL included) become "_", and a name
// that would read as markup ("#..." or "//") gets a leading "_"; an empty
// name becomes "_".
std::vector<std::string> unique_names(const std::vector<std::string>& names);
