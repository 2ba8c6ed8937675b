// What became of one record, and what standard error says of records and of
// a run's failures.
#include "driver/report.h"

#include <cerrno>
#include <iostream>
#include <optional>
#include <sstream>

#include "base/budget.h"
#include "base/util.h"
#include "driver/confidence.h"
#include "driver/signals.h"
#include "seq/rna.h"

std::string_view message_of(const Error& error)
{
    // The explicit length carries the view past a NUL, where a conversion from the bare pointer
    // would stop. The view owns nothing and must not outlive the error.
    return std::string_view(error.what(), error.m_message.size());
}

namespace {

// The posterior codes of a record's columns, empty when not asked.
std::string pp_line_of(const AlignResult& result, const std::string& unfoldedLine)
{
    return result.m_posteriors.empty() ? std::string() : posterior_line(unfoldedLine, result.m_posteriors);
}

// The aligned lines of a record, the unfolded one showing the record's
// ambiguity codes as given: the derivation carries one of the bases each
// stands for.
void aligned_lines(const RecordLabel& record, const AlignResult& result, std::string& unfoldedLine,
                   std::string& foldedLine, std::string& structureLine)
{
    // This fills all three strings, so whatever reads the unfolded line, such as pp_line_of, has
    // to come after it.
    result.m_aligned->ToAlignedSeq(unfoldedLine, foldedLine, structureLine);
    const std::string& text = record.m_text;
    // next counts bases, not columns: with the line "A-CG" and the text "ANG", column 2 stands for
    // text[1], so its C is shown as N.
    std::size_t next = 0;
    for (char& c : unfoldedLine) {
        if (c == '-') continue;
        // The bound keeps the index inside the text if the line holds more bases. Only ambiguity
        // codes are put back; other columns keep the letter the alignment gave.
        if (next < text.size() && rna::IsAmbiguityCode(text[next]))
            c = rna::LETTER[rna::LetterCode(text[next])];
        ++next;
    }
}

// What a record aligned without its posteriors lacks, and why; empty for
// every other record.
std::string left_out_note(const Settings& settings, const RecordReport& report)
{
    // Both tests are needed, since a record that ran out of memory fills m_unexecutable as well,
    // with another meaning.
    if (report.m_kind != RecordReport::ALIGNED || !report.m_unexecutable) return {};
    // The first operand is made a std::string because two character pointers can't be joined with
    // +. A limit of 0 is worded as the default one.
    return std::string(report.m_bestInstead ? "best score in place of mea, " : "") +
           "posteriors left out: their tables would need " + size_text(report.m_unexecutable->m_need) + ", beyond " +
           (settings.m_maxMemory == 0 ? "the default " : "") + "--max-memory " +
           size_text(report.m_unexecutable->m_budget);
}

// A record's text as a message quotes it: control characters as blanks,
// and at most 60 characters.
std::string quoted(std::string_view text)
{
    constexpr std::size_t MOST = 60;
    // substr stops at the end of a shorter text. The cut counts bytes, not characters of a
    // multibyte encoding.
    std::string shown(text.substr(0, MOST));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    // A text of exactly 60 is quoted whole; one of 61 shows 60 and the dots.
    return "\"" + shown + (text.size() > MOST ? "...\"" : "\"");
}

// How a message on standard error names a record, as its failure block
// numbers it; more adds to what stands with the name.
std::string record_called(const RecordLabel& record, const std::string& more = "")
{
    // Number 3, name "x" and more ", 76 bases" give "record # 3 (x, 76 bases)", so more has to
    // bring its own comma.
    return "record # " + std::to_string(record.m_number) + " (" + record.m_name + more + ")";
}

std::string record_named(const RecordLabel& record, const std::string& more = "")
{
    return record_called(record, more) + ": ";
}

// This puts the program in front of record_named. Hints that need a word between the two, as
// exact_hint does, build on record_named itself.
std::string record_who(const Settings& settings, const RecordLabel& record,
                       const std::string& more = "")
{
    return settings.m_program + ": " + record_named(record, more);
}

// Why a record is unexecutable and what to do about it, on standard error
// after the line "unexecutable".
void explain_unexecutable(const Settings& settings, const RecordLabel& record,
                          const std::optional<Unexecutable>& unexecutable)
{
    // One line is written in pieces: the record, the reason, the advice and at last the newline.
    std::cerr << record_who(settings, record, ", " + std::to_string(record.m_length) + " bases");
    const bool banded = settings.m_band != AlignOptions::BAND_NONE;
    // Without figures neither need nor budget can be named, and the advice below tests for that
    // again before it reads them.
    if (!unexecutable) {
        std::cerr << "its tables could not be had";
    } else {
        std::cerr << "its tables would need " << size_text(unexecutable->m_need) << ", ";
        if (unexecutable->m_overBudget)
            std::cerr << "beyond " << (settings.m_maxMemory == 0 ? "the default " : "")
                      << "--max-memory " << size_text(unexecutable->m_budget);
        else
            std::cerr << "more than this machine can give";
    }
    // The order of these cases matters. Without a band, a band is the first thing to try. With
    // one, going over the budget is tested before the automatic band; the other way round, an
    // automatic band beyond the budget would be told to lower --max-memory still further.
    if (!banded) std::cerr << "; try --band auto, or --recommended";
    else if (unexecutable && unexecutable->m_overBudget) std::cerr << "; try a larger --max-memory";
    else if (settings.m_band == AlignOptions::BAND_AUTO) std::cerr << "; try a smaller --max-memory";
    else std::cerr << "; try a narrower band, or --band auto";
    std::cerr << '\n';
}

}  // namespace

// The outcome's kind decides which fields are filled; the others keep their defaults. As m_kind
// starts as FAULT, a kind that matches no case is reported as a fault.
RecordReport report_of(const RecordLabel& record, const RecordWindow::Outcome& outcome)
{
    RecordReport report;
    switch (outcome.m_kind) {
    case RecordWindow::Outcome::ALIGNED: {
        report.m_kind = RecordReport::ALIGNED;
        const AlignResult& result = outcome.m_result;
        // An ALIGNED outcome must hold an alignment: the pointer is followed here and in
        // aligned_lines without a test.
        report.m_score = result.m_aligned->m_score;
        report.m_memory = result.m_memory;
        report.m_seconds = outcome.m_seconds;
        report.m_band = result.m_band;
        aligned_lines(record, result, report.m_unfoldedLine, report.m_foldedLine,
                      report.m_structureLine);
        // This follows aligned_lines because the codes are laid out along the unfolded line it has
        // just filled.
        report.m_ppLine = pp_line_of(result, report.m_unfoldedLine);
        // For an aligned record this is what the posteriors would have needed, and left_out_note
        // turns it into words.
        report.m_unexecutable = result.m_posteriorsLeftOut;
        report.m_bestInstead = result.m_bestInstead;
        break;
    }
    case RecordWindow::Outcome::FAILED:
        report.m_kind = RecordReport::FAILED;
        // The copy keeps NUL bytes and frees the report from the lifetime of the outcome's error.
        report.m_message = std::string(message_of(*outcome.m_error));
        break;
    case RecordWindow::Outcome::OUT_OF_MEMORY:
        report.m_kind = RecordReport::OUT_OF_MEMORY;
        // This may be empty, in which case explain_unexecutable says only that the tables could
        // not be had.
        report.m_unexecutable = outcome.m_unexecutable;
        break;
    case RecordWindow::Outcome::FAULT: report.m_kind = RecordReport::FAULT; break;
    }
    return report;
}

double score_value(int score, int scale)
{
    // Integer division drops the fraction toward zero. If SCALE were 100, a score of 1250 would be
    // 12 at scale 1, but 1250 / 200 = 6.25 at scale 2.
    if (scale == 1) return static_cast<double>(score / score::SCALE);
    return static_cast<double>(score) / (score::SCALE * scale);
}

std::string score_text(int score, int scale)
{
    // Whole scores bypass the stream, whose default of six significant digits would show 1234567
    // as 1.23457e+06. Finer scales do go through it and are rounded to those six digits.
    if (scale == 1) return std::to_string(score / score::SCALE);
    std::ostringstream text;
    text << score_value(score, scale);
    return text.str();
}

std::string band_of(const RecordReport& report)
{
    return report.m_band == AlignOptions::BAND_NONE ? "exact" : std::to_string(report.m_band);
}

std::string warn_left_out(const Settings& settings, const RecordLabel& record,
                          const RecordReport& report)
{
    // An empty note means nothing was left out, so it also decides whether anything is written.
    const std::string note = left_out_note(settings, report);
    if (!note.empty())
        std::cerr << record_who(settings, record, ", " + std::to_string(record.m_length) + " bases") << note
                  << "; try a larger --max-memory\n";
    return note;
}

void write_hints(const Settings& settings, const RecordLabel& record)
{
    const std::string who = record_who(settings, record);
    // When the words after the name were read as sequence, they explain the failure better than a
    // single letter would, so the character checks are skipped.
    if (!settings.m_desc && !record.m_description.empty()) {
        std::cerr << who << "the words after its name (" << quoted(record.m_description)
                  << ") were read as sequence; --desc reads them as a description\n";
        return;
    }
    const std::string& text = record.m_text;
    const bool dna = settings.m_dna, iupac = settings.m_iupac;
    // The options are parameters, not captured, so that the same test can ask what the run reads
    // now and what it would read with one more option.
    auto readable = [](char c, bool withDna, bool withIupac) {
        return rna::C2I(c) >= 0 || (withDna && (c == 'T' || c == 't')) ||
               (withIupac && rna::IsAmbiguityCode(c));
    };
    // The first character the run cannot read, and which options would
    // read every such character of the record.
    std::size_t first = text.size();
    // For "ACTN" with neither option, T sets first to 2 and needDna, then N sets needIupac. The
    // message names position 3 and advises both options.
    bool needDna = false, needIupac = false, readableAtAll = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (readable(c, dna, iupac)) continue;
        if (first == text.size()) first = i;
        // Each option is tried on top of those already set. A character that neither would read
        // clears readableAtAll, and then no option is advised.
        if (readable(c, true, iupac)) needDna = true;
        else if (readable(c, dna, true)) needIupac = true;
        else readableAtAll = false;
    }
    // Every character can be read, so the failure has another cause and nothing is written.
    if (first == text.size()) return;
    std::cerr << who << shown_char(text[first]) << " at position " << first + 1
              << " is no RNA base";
    if (readableAtAll && needDna && needIupac)
        std::cerr << "; --dna and --iupac read the record (--recommended sets both)";
    else if (readableAtAll && needDna)
        std::cerr << "; --dna reads T and t as U and u";
    else if (readableAtAll && needIupac)
        std::cerr << "; --iupac reads the ambiguity codes R Y S W K M B D H V N";
    std::cerr << '\n';
}

bool write_gap_hint(const Settings& settings, const RecordLabel& record)
{
    // Gaps among letters of nucleotides only, as an aligned FASTA file
    // holds them.
    for (const char c : record.m_text)
        if (c != '-' && c != '.' && rna::C2I(c) < 0 && c != 'T' && c != 't' && !rna::IsAmbiguityCode(c))
            return false;
    // Each kind of gap is named once, '-' before '.', however many the text holds.
    std::string gaps;
    for (const char gap : {'-', '.'})
        if (record.m_text.find(gap) != std::string::npos)
            gaps += (gaps.empty() ? "" : " and ") + shown_char(gap);
    // Plain nucleotide text gets this far too, and without a gap there is nothing to hint at.
    if (gaps.empty()) return false;
    std::cerr << settings.m_program << ": hint: "
              << record_called(record) << " holds alignment gaps ("
              << gaps << "), which no unfolded sequence may hold; remove them first, as"
              << " sed '/^>/!s/[-.]//g' does\n";
    return true;
}

void write_all_failed(const Settings& settings, std::int64_t failed, const std::string& first)
{
    // first is printed as it comes, so the caller has to word it to fit the sentence.
    std::cerr << settings.m_program << ": no record was aligned: " << failed << " failed, the first "
              << first << "; the lines above say why\n";
}

std::string exact_hint(const Settings& settings, const RecordLabel& record, const PlanFigures& plan)
{
    // A peak of exactly EXACT_HINT_BYTES gets no hint, nor does a plan over its budget, however
    // large.
    if (plan.m_band != AlignOptions::BAND_NONE || plan.m_overBudget != 0 || plan.m_peak <= EXACT_HINT_BYTES)
        return {};
    // Unlike the other messages this one is returned, not written. It ends with its own newline.
    return settings.m_program + ": hint: " +
           record_named(record, ", " + std::to_string(record.m_length) + " bases") + "the exact engine's tables take " + size_text(plan.m_peak) +
           "; --recommended aligns it in a band, in far less memory and time\n";
}

int end_with(const Settings& settings, const RecordLabel& record, const RecordReport& report)
{
    // Every kind but OUT_OF_MEMORY yields the fault status, even ALIGNED, so only a record that
    // really ends the run belongs here.
    if (report.m_kind != RecordReport::OUT_OF_MEMORY) return STATUS_FAULT;
    std::cerr << settings.m_program << ": unexecutable\n";
    explain_unexecutable(settings, record, report.m_unexecutable);
    return STATUS_NO_TREE;
}

int fail_to_read(const Settings& settings, Fasta::Failure failure, const std::string& name,
                 std::int64_t number)
{
    // The line the run has always ended with, then which record failed and why.
    const std::string& program = settings.m_program;
    // The second line is left open after the program's name, and the switch completes it, so each
    // case must end with a newline.
    std::cerr << program << ": fail to read an unfolded sequence\n" << program << ": ";
    const std::string record = "record # " + std::to_string(number);
    // Text before the first ">" belongs to no record, so that case names none. Only a record that
    // is too long has a name to show; the rest go by number.
    switch (failure) {
    case Fasta::PREAMBLE_TOO_LONG:
        std::cerr << "the text before the first \">\" is longer than " << Fasta::MAX_RECORD
                  << " characters, the most it may hold\n";
        break;
    case Fasta::RECORD_TOO_LONG:
        std::cerr << record << " (" << name << ") is longer than " << Fasta::MAX_RECORD
                  << " characters, line breaks included, the most a record may hold\n";
        break;
    case Fasta::NO_RECORD:
        std::cerr << record << " is empty: the input ends with \">\"\n";
        break;
    case Fasta::NONE:
    case Fasta::READ_ERROR:
        std::cerr << "a read error ended the input before " << record << '\n';
        break;
    }
    return STATUS_INPUT;
}

int fail_to_write(const Settings& settings, const std::string& reason)
{
    std::cerr << settings.m_program << ": fail to write file \"" << settings.m_svgPath.value_or("")
              << '"';
    // Without a reason the line ends after the file name, with no dangling colon.
    if (!reason.empty()) std::cerr << ": " << reason;
    std::cerr << '\n';
    return STATUS_INPUT;
}

std::string stopped_note(int signal)
{
    // The text supplies the "SIG" itself, so the name is expected without it.
    return "incomplete: the run was stopped by SIG" + SignalStop::Name(signal) +
           " before all records were aligned";
}

int finish_standard_output(const Settings& settings, int status)
{
    // A run that has already failed keeps its own status, and its output isn't checked here.
    if (status != STATUS_OK) return status;
    // Library calls that succeed need not reset errno, so an old value could pass for the cause of
    // an output failure.
    errno = 0;
    if (output_failed(settings, true)) return STATUS_INPUT;
    return STATUS_OK;
}
