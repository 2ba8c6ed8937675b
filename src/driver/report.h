// What became of one record (its report), and what standard error says of
// records and of a run's failures, whatever the output's form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "driver/options.h"
#include "driver/window.h"
#include "seq/fasta.h"

// A record as the output names it.
struct RecordLabel {
    std::int64_t m_number = 0;
    std::string m_name;
    std::string m_text;      // the sequence text as read, for a failure block
    std::size_t m_length = 0;
    std::string m_description;  // the rest of the name's line (see Fasta)
};

// What became of one record, with all that the output shows of it: the
// form in which a chunk of a run hands its records to the merge, which
// writes them as the run itself would have.
struct RecordReport {
    enum Kind { ALIGNED, FAILED, OUT_OF_MEMORY, FAULT };
    Kind m_kind = FAULT;
    // ALIGNED: the alignment's score (times score::SCALE and the scheme's
    // scale), the table model's bytes, the processor seconds, the band used
    // (BAND_NONE: exact), the three lines of AlignedTree::ToAlignedSeq and
    // the posterior line.
    int m_score = 0;
    std::int64_t m_memory = 0;
    double m_seconds = 0;
    int m_band = AlignOptions::BAND_NONE;
    std::string m_unfoldedLine;
    std::string m_foldedLine;
    std::string m_structureLine;
    std::string m_ppLine;   // the posterior codes of the columns (--pp), or empty
    std::string m_message;  // FAILED: the aligner's message, whole
    // OUT_OF_MEMORY: what the tables would need, where the aligner says.
    // ALIGNED: where the posteriors were left out, what their tables would
    // need; with m_bestInstead the alignment is the best-scoring one in
    // place of the decoding asked for.
    std::optional<Unexecutable> m_unexecutable;
    bool m_bestInstead = false;
};

// The whole message: a sequence quoted in it may hold a NUL byte.
std::string_view message_of(const Error& error);

// The report of an aligner's outcome for record.
RecordReport report_of(const RecordLabel& record, const RecordWindow::Outcome& outcome);

// A score in option units: whole (integer division) for a scheme on the
// option unit, with its fraction for a finer one; and as the output shows it.
double score_value(int score, int scale);
std::string score_text(int score, int scale);

// The band a record was aligned in, as the output shows it.
std::string band_of(const RecordReport& report);

// For a record aligned without the posteriors asked for: what it lacks and
// why, said on standard error with what to do, and returned for the output
// to show beside the alignment; empty for every other record.
std::string warn_left_out(const Settings& settings, const RecordLabel& record,
                          const RecordReport& report);

// What a failed record may need, on standard error: words after its name
// that were read as sequence, or the first character that is no base.
void write_hints(const Settings& settings, const RecordLabel& record);

// For a failed record of nucleotide letters and alignment gaps ('-', '.'):
// a hint on standard error that says so and how to remove them, and true;
// false, writing nothing, for any other record. A run says it once.
bool write_gap_hint(const Settings& settings, const RecordLabel& record);

// Where every record of a run failed (failed of them, the first of them
// first): a closing line on standard error that counts them and names the
// first, since the status stays 0.
void write_all_failed(const Settings& settings, std::int64_t failed, const std::string& first);

// Tables beyond this make a record worth a hint before the exact engine
// starts it: it may take minutes and gigabytes, where a band takes seconds.
constexpr std::uint64_t EXACT_HINT_BYTES = std::uint64_t{1} << 30;

// What standard error says before a record is aligned by plan: a hint line
// where the plan is exact (no band) and takes more than EXACT_HINT_BYTES,
// naming the record, what its tables take and that --recommended aligns it
// in a band; empty for every other plan. A run says it once.
std::string exact_hint(const Settings& settings, const RecordLabel& record, const PlanFigures& plan);

// A record that ends the run: an unexecutable one (said so on standard
// error, with why and what to do) or a fault of the program. Returns the
// status.
int end_with(const Settings& settings, const RecordLabel& record, const RecordReport& report);

// Says that an unfolded record could not be read, and why: number is the
// number the record would have had, name the first word of a record too
// long to read. Returns the status.
int fail_to_read(const Settings& settings, Fasta::Failure failure, const std::string& name,
                 std::int64_t number);

// Says that the --svg file cannot be written, and why; the status.
int fail_to_write(const Settings& settings, const std::string& reason);

// The last comment of a Stockholm alignment that a signal stopped.
std::string stopped_note(int signal);

// The end of every output on standard output: the run's status, or
// STATUS_INPUT when standard output could not take what was written.
int finish_standard_output(const Settings& settings, int status);
