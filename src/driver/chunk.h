// The chunk form: what a run over one part of the unfolded input (--chunk)
// writes instead of its output, so that the runs over consecutive parts can
// be merged (--merge) into exactly the output of one run over all of them.
//
// It is text, one entry a line: fields separated by tabs, bytes below 0x20,
// 0x7f and "\" written as "\xHH" ("\\" for "\"), as is a "." that begins a
// field, and a last field "." that only a whole line has, so that a line cut
// short by a crash is told from a whole one. A chunk begins with its version line, then:
//   option KEY VALUE      the settings the output depends on, as the table
//                         of options in options.cpp marks them, keyed by
//                         the option's name, in their order there
//                         (chunk_options), then "option scale N", the
//                         scoring's scale
//   head LINE             each line that opens the output (header lines and
//                         the skeletal tree's line)
//   folded NAME BASES STRUCTURE [CLASSES]
//                         CLASSES: the letter class of each pair end as
//                         read (StructuredSequence::m_classes), only when
//                         there are any
//   member NAME ROW       with --family, each member of the seed: its name
//                         and its row, every column as read
//   columns MARKS         with --family, after the members: "x" at each
//                         consensus column of the seed, "." elsewhere
//   stderr TEXT           what the run wrote on standard error before its
//                         first record (the skeletal tree's timing)
//   first N PART          the number of its first record, and which part of
//                         its run it is (--part: first, middle, last or
//                         whole), so that --merge sees a part left out at
//                         either end of the run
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
// was cut short. It may also say first how many chunks follow, a line
// "chunks N", for the merge's --progress.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/report.h"

// The longest line --merge reads: beyond the longest a chunk holds (the
// folded entry, whose name a line of a Stockholm file of up to 1 MiB gives,
// each byte escaped into up to four), so that an input that is no chunk
// (an endless line, /dev/zero) cannot fill the memory.
constexpr std::size_t MAX_CHUNK_LINE = std::size_t{8} << 20;

// What a chunk says before its records.
struct ChunkPreamble {
    // The settings the output depends on (chunk_options), each as its key
    // and value, in their order; one that was not given has no entry.
    std::vector<std::pair<std::string, std::string>> m_options;
    int m_scale = 1;  // of the scoring, by which its scores are shown
    std::vector<std::string> m_head;
    std::string m_foldedName;
    std::string m_foldedBases;
    std::string m_foldedStructure;
    std::string m_foldedClasses;
    // --family: the seed's members and its consensus columns (Family's).
    std::vector<std::string> m_seedNames;
    std::vector<std::string> m_seedRows;
    std::vector<std::size_t> m_seedColumns;
    std::string m_stderr;
    std::int64_t m_first = 1;
    Settings::Part m_part = Settings::Part::WHOLE;

    // What another run's chunk differs in ("--pp", "the header"), which
    // would show in the output; nothing for a chunk of the same run (apart
    // from the timing, the first record and the part), which may be merged.
    std::optional<std::string> Difference(const ChunkPreamble& other) const;
};

// The settings of a run that its output depends on, into a preamble and
// back.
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
        MEMBER,      // m_fields: the name and the row
        COLUMNS,     // m_fields[0]: the marks
        STDERR,
        FIRST,
        RECORD,      // m_record and m_report
        NOTE,        // m_fields[0]
        UNREADABLE,  // m_failure, m_fields[1] (the name) and m_number
        END,         // m_status and m_number
        EXIT,        // m_status
        COUNT,       // m_number: the chunks that follow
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
    Settings::Part m_part = Settings::Part::WHOLE;  // of FIRST
    std::string m_error;
};

// Reads one line (without its newline).
ChunkEntry read_chunk_entry(std::string_view line);

// Takes an OPTION, HEAD, FOLDED, MEMBER, COLUMNS, STDERR or FIRST entry into preamble, in
// the order a chunk gives them; why it cannot, or nothing.
std::optional<std::string> add_to_preamble(ChunkPreamble& preamble, const ChunkEntry& entry);

// A field as the chunk form writes it, and back (nothing when malformed).
std::string escape_field(std::string_view text);
std::optional<std::string> unescape_field(std::string_view text);
