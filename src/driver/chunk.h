// The chunk form: what a run over one part of the unfolded input (--chunk)
// writes instead of its output, so that the runs over consecutive parts can
// be merged (--merge) into exactly the output of one run over all of them.
//
// It is text, one entry a line: fields separated by tabs, bytes below 0x20,
// 0x7f and "\" written as "\xHH" ("\\" for "\"), as is a "." that begins a
// field, and a last field "." that only a whole line has, so that a line cut
// short by a crash is told from a whole one. A chunk begins with its version line, then:
//   option KEY VALUE      the settings the output depends on (width,
//                         format, svg, band, scale, desc, dna, iupac,
//                         max-memory), in that order
//   head LINE             each line that opens the output (header lines and
//                         the skeletal tree's line)
//   folded NAME BASES STRUCTURE [CLASSES]
//                         CLASSES: the letter class of each pair end as
//                         read (StructuredSequence::m_classes), only when
//                         there are any
//   stderr TEXT           what the run wrote on standard error before its
//                         first record (the skeletal tree's timing)
//   first N               the number of its first record
// then one entry a record, and at the end
//   end STATUS NEXT       the run's status and the number the next record
//                         would have had.
// Records: "aligned N NAME LENGTH DESCRIPTION SCORE MEMORY SECONDS BAND
// STRUCTURE UNFOLDED FOLDED PP" (PP empty without --pp), "failed N NAME
// LENGTH DESCRIPTION TEXT MESSAGE", "unexecutable N NAME LENGTH NEED BUDGET
// OVER" (NEED empty where the aligner does not say what the tables need),
// "fault N"; "note TEXT" for what the run wrote on standard error between
// records; "unreadable WHY NAME N" when the input could not be read (WHY:
// preamble, record, empty or error). A chunk without its end line was cut
// short. Whatever ran the chunk may add a line "exit STATUS" after it: the
// exit status of its process (128 + n for signal n), which says why a chunk
// was cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/report.h"

// What a chunk says before its records.
struct ChunkPreamble {
    int m_width = 0;
    bool m_stockholm = false;
    std::optional<std::string> m_svgPath;
    int m_band = AlignOptions::BAND_NONE;
    int m_scale = 1;
    bool m_desc = false;
    bool m_dna = false;
    bool m_iupac = false;
    std::uint64_t m_maxMemory = 0;
    std::vector<std::string> m_head;
    std::string m_foldedName;
    std::string m_foldedBases;
    std::string m_foldedStructure;
    std::string m_foldedClasses;
    std::string m_stderr;
    std::int64_t m_first = 1;

    // The same run apart from the timing and the first record: chunks that
    // may be merged.
    bool SameRun(const ChunkPreamble& other) const;
};

// The settings of a run that its output depends on, into a preamble and
// back: a setting the output comes to depend on goes in both.
void settings_to_preamble(const Settings& settings, ChunkPreamble& preamble);
void preamble_to_settings(const ChunkPreamble& preamble, Settings& settings);

// Writes the chunk form of a run to out, flushing after every record so
// that a crash loses at most the record being written.
class ChunkWriter {
public:
    explicit ChunkWriter(std::ostream& out) : m_out(out) {}

    void Preamble(const ChunkPreamble& preamble);
    void Record(const RecordLabel& record, const RecordReport& report);
    void Note(const std::string& text);
    void Unreadable(Fasta::Failure failure, const std::string& name, std::int64_t number);
    void End(int status, std::int64_t next);

private:
    void Line(const std::vector<std::string>& fields);

    std::ostream& m_out;
};

// One line of a chunk, read.
struct ChunkEntry {
    enum Kind {
        START,       // the version line
        OPTION,
        HEAD,
        FOLDED,
        STDERR,
        FIRST,
        RECORD,      // m_record and m_report
        NOTE,        // m_fields[0]
        UNREADABLE,  // m_failure, m_fields[1] (the name) and m_number
        END,         // m_status and m_number
        EXIT,        // m_status
        BLANK,       // an empty line, as between chunks
        CUT,         // a line cut short
        INVALID      // m_error says why
    };
    Kind m_kind = INVALID;
    std::vector<std::string> m_fields;  // after the kind, unescaped
    RecordLabel m_record;
    RecordReport m_report;
    std::int64_t m_number = 0;
    int m_status = 0;
    Fasta::Failure m_failure = Fasta::NONE;
    std::string m_error;
};

// Reads one line (without its newline).
ChunkEntry read_chunk_entry(std::string_view line);

// Takes an OPTION, HEAD, FOLDED, STDERR or FIRST entry into preamble, in
// the order a chunk gives them; why it cannot, or nothing.
std::optional<std::string> add_to_preamble(ChunkPreamble& preamble, const ChunkEntry& entry);

// A field as the chunk form writes it, and back (nothing when malformed).
std::string escape_field(std::string_view text);
std::optional<std::string> unescape_field(std::string_view text);
