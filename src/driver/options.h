// The command line: the settings of a run, the usage text and the reading
// of the options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aligner/korvel.h"
#include "seq/foldedfile.h"
#include "seq/wuss.h"

constexpr int DEFAULT_WIDTH = 74;

enum Status {
    STATUS_OK = 0,
    STATUS_NO_TREE = 1,      // no skeletal tree, or out of memory while aligning
    STATUS_INPUT = 2,        // a file cannot be opened, read or written, malformed input
    STATUS_USAGE = 3,        // bad option or operand
    STATUS_FAULT = -1        // error of the skeletal tree, unexpected exception
};

// A stage either lets the run go on (no value) or ends it with a status.
using Outcome = std::optional<int>;

struct Settings {
    std::string m_program;
    std::string m_scheme = score::scheme_names().front();
    // Given by -d and -e; otherwise the scheme's own.
    std::optional<double> m_gapOpen;
    std::optional<double> m_gapExtend;
    int m_width = DEFAULT_WIDTH;
    bool m_verbose = false;
    int m_threads = 1;
    bool m_threadsGiven = false;  // --threads given, which --recommended leaves alone
    std::optional<std::string> m_svgPath;  // --svg: arc diagrams of the run
    // --svg-records: the records drawn in full (svg::RecordList's text).
    std::optional<std::string> m_svgRecords;
    int m_band = AlignOptions::BAND_NONE;
    // --format: the form of the output.
    enum class Format { TEXT, STOCKHOLM };
    Format m_format = Format::TEXT;
    FoldedFormat m_foldedFormat = FoldedFormat::AUTO;
    wuss::Choice m_choice;     // --name, --pk
    bool m_family = false;     // --family: the folded file is a family's seed alignment
    bool m_dna = false;        // --dna: T and t in the unfolded sequences read as U and u
    bool m_desc = false;       // --desc: the rest of a name's line is a description
    bool m_iupac = false;      // --iupac: ambiguity codes in the unfolded sequences
    // --recommended: the options it set that no later option changed, as
    // the header names them; empty without it.
    std::vector<std::string> m_recommended;
    std::uint64_t m_maxMemory = 0;  // --max-memory: bytes of one record's tables, 0 if not given
    bool m_pp = false;         // --pp: the posterior of every aligned residue
    AlignOptions::Decoding m_decoding = AlignOptions::Decoding::SCORE;  // --decode
    bool m_freeEnds = false;   // --free-ends: flanks and missing ends cost nothing
    bool m_freeFlanks = false; // --free-flanks: flanks cost nothing
    bool m_local = false;      // --local: a flank pays once, for its first base
    int m_firstRecord = 1;     // --first-record: the number of the first record
    bool m_chunk = false;      // --chunk: the chunk form instead of the output
    // --part: which part of a run the input of a chunk is.
    enum class Part { FIRST, MIDDLE, LAST, WHOLE };
    Part m_part = Part::WHOLE;
    bool m_merge = false;      // --merge: the operands are chunks to merge
    bool m_plan = false;       // --plan: each record's plan, not its alignment
    bool m_progress = false;   // --progress: a status line on standard error
    bool m_progressOnTerminal = false;  // --recommended: that line where standard error is a terminal
};


// A format's name for --format and the chunk form, and back.
std::optional<Settings::Format> format_named(std::string_view name);
std::string format_name(Settings::Format format);

// A part's name for --part and the chunk form, and back.
std::optional<Settings::Part> part_named(std::string_view name);
std::string part_name(Settings::Part part);

// One option of the command line, as the one table of them (options.cpp)
// gives it: getopt_long's options, the usage text and the chunk form's
// keys all come from that table.
struct OptionEntry {
    // How a chunk of a run carries the option, by what it changes.
    enum class Chunk {
        KEY,     // the output: an "option" entry of its own, keyed by Key()
        FOLDED,  // the output, through the folded sequence it chooses, which the folded entry holds
        FIRST,   // the numbering and the part, which the first entry holds
        NONE,    // no output (the answer never depends on it, or progress)
        NEVER    // not for chunks: it shows something else, or makes or merges chunks
    };

    const char* m_long = nullptr;  // its long name, or none
    char m_letter = 0;             // its letter, or none
    bool m_value = false;          // takes a value
    // Its lines of the usage text, letter options in the short usage, long
    // ones among the extended options of --help; each "{}" stands for the
    // next text that m_fill gives.
    const char* m_usage = "";
    std::vector<std::string> (*m_fill)() = nullptr;
    // What it does: sets its setting from its value (false: a value it
    // refuses, and m_takes, when there is one, says what it takes), or ends
    // the run with a status (-h, --help, --version).
    bool (*m_set)(Settings&, const char* value) = nullptr;
    std::string (*m_takes)() = nullptr;
    Outcome (*m_end)(const Settings&) = nullptr;
    Chunk m_chunk = Chunk::NONE;
    // KEY: its place among the chunk form's options, how its setting is
    // written there (nothing: not given) and read back (false: malformed).
    int m_chunkPlace = 0;
    std::optional<std::string> (*m_write)(const Settings&) = nullptr;
    bool (*m_read)(const std::string&, Settings&) = nullptr;

    // Its name without dashes (its long name, else its letter): the key of
    // a chunk's entry and of an invalid-argument message.
    std::string Key() const;
    // As a message names it: "-w", "--pp".
    std::string Shown() const;
};

// Every option, in the order of the usage text.
std::span<const OptionEntry> option_table();

// The options a chunk carries as entries of their own (Chunk::KEY), in
// their order there.
const std::vector<const OptionEntry*>& chunk_options();

// The last "/"-separated component of the invocation name.
std::string program_name(const char* argv0);

// The usage text on standard error, for -h.
void write_usage(const std::string& program);
// The usage text of a usage fault: write_usage, then a line that names
// --help and --recommended, which the short usage leaves out.
void write_usage_fault(const std::string& program);

// True, after saying so on standard error, when standard output could not
// take what was written to it (a full device, a closed descriptor). A reader
// that closed a pipe ends the process by SIGPIPE before this, quietly.
//
// errno still holds the reason of a failed write when nothing came between
// it and this check: callers clear errno before they write.
bool output_failed(const Settings& settings, bool flush);

// The aligner's options the settings give: the scoring, --verbose, the
// band, the budget, --pp, the decoding and free ends. Threads and engines
// are the caller's.
AlignOptions align_options(const Settings& settings, const score::Scoring& scoring);

// Reads the options into settings; firstOperand is the index of the first
// operand. A status when the run ends here (-h, --help, a bad option).
Outcome read_options(int argc, char* argv[], Settings& settings, int& firstOperand);
