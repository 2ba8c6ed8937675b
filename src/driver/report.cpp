// What becomes of one record in the output: its result, its failure block,
// its Stockholm row and its panel of the arc diagram; and how the output of
// a run ends.
#include "driver/report.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

#include "base/budget.h"
#include "base/util.h"
#include "driver/confidence.h"
#include "driver/main.h"
#include "driver/signals.h"
#include "seq/rna.h"

std::string_view message_of(const Error& error)
{
    return std::string_view(error.what(), error.m_message.size());
}

namespace {

void write_failure(const RecordLabel& record, const std::string& message)
{
    std::cout << '\n'
              << "fail to align # " << record.m_number << '\n'
              << message << '\n'
              << record.m_name << ":\n"
              << record.m_text << '\n';
}

// A score in option units: whole (integer division) for a scheme on the
// option unit, with its fraction for a finer one.
double score_value(int score, int scale)
{
    if (scale == 1) return static_cast<double>(score / score::SCALE);
    return static_cast<double>(score) / (score::SCALE * scale);
}

std::string score_text(int score, int scale)
{
    if (scale == 1) return std::to_string(score / score::SCALE);
    std::ostringstream text;
    text << score_value(score, scale);
    return text.str();
}

// The posterior codes of a record's columns, empty when not asked.
std::string pp_line_of(const AlignResult& result, const std::string& unfoldedLine)
{
    return result.m_posteriors.empty() ? std::string() : posterior_line(unfoldedLine, result.m_posteriors);
}

void add_to_diagram(svg::ArcDiagram* diagram, const RecordLabel& record, const RecordReport& report,
                    int scale)
{
    if (diagram != nullptr)
        diagram->AddAlignment({record.m_number, record.m_name, record.m_length,
                               score_value(report.m_score, scale), report.m_structureLine,
                               report.m_unfoldedLine, report.m_foldedLine, report.m_ppLine});
}

// The aligned lines of a record, the unfolded one showing the record's
// ambiguity codes as given: the derivation carries one of the bases each
// stands for.
void aligned_lines(const RecordLabel& record, const AlignResult& result, std::string& unfoldedLine,
                   std::string& foldedLine, std::string& structureLine)
{
    result.m_aligned->ToAlignedSeq(unfoldedLine, foldedLine, structureLine);
    const std::string& text = record.m_text;
    std::size_t next = 0;
    for (char& c : unfoldedLine) {
        if (c == '-') continue;
        if (next < text.size() && rna::IsAmbiguityCode(text[next]))
            c = rna::LETTER[rna::LetterCode(text[next])];
        ++next;
    }
}

// The band a record was aligned in, as the output shows it.
std::string band_of(const RecordReport& report)
{
    return report.m_band == AlignOptions::BAND_NONE ? "exact" : std::to_string(report.m_band);
}

// What a record aligned without its posteriors lacks, and why; empty for
// every other record.
std::string left_out_note(const Settings& settings, const RecordReport& report)
{
    if (report.m_kind != RecordReport::ALIGNED || !report.m_unexecutable) return {};
    return std::string(report.m_bestInstead ? "best score in place of mea, " : "") +
           "posteriors left out: their tables would need " + size_text(report.m_unexecutable->m_need) + ", beyond " +
           (settings.m_maxMemory == 0 ? "the default " : "") + "--max-memory " +
           size_text(report.m_unexecutable->m_budget);
}

void write_result(const RecordLabel& record, const RecordReport& report, int scale, int width,
                  bool banded, const std::string& note, svg::ArcDiagram* diagram)
{
    std::cout << '\n'
              << "# " << record.m_number << "  " << record.m_name << "  (length: "
              << record.m_length << ")\n";
    const double megabytes = static_cast<double>(report.m_memory) * (1.0 / 1024) * (1.0 / 1024);
    char figures[128];
    std::snprintf(figures, sizeof figures, "  memory: %.2fMb  elapsed: %.2fsec", megabytes,
                  report.m_seconds);
    std::cout << "score: " << score_text(report.m_score, scale) << figures;
    if (banded) std::cout << "  band: " << band_of(report);
    std::cout << '\n';
    if (!note.empty()) std::cout << "note: " << note << '\n';
    ShowAlignment(report.m_unfoldedLine, report.m_foldedLine, report.m_structureLine, width,
                  report.m_ppLine);
    add_to_diagram(diagram, record, report, scale);
}

// A record's text as a message quotes it: control characters as blanks,
// and at most 60 characters.
std::string quoted(std::string_view text)
{
    constexpr std::size_t MOST = 60;
    std::string shown(text.substr(0, MOST));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return "\"" + shown + (text.size() > MOST ? "...\"" : "\"");
}

// How a message on standard error names a record, as its failure block
// numbers it; more adds to what stands with the name.
std::string record_who(const Settings& settings, const RecordLabel& record,
                       const std::string& more = "")
{
    return settings.m_program + ": record # " + std::to_string(record.m_number) + " (" +
           record.m_name + more + "): ";
}

// What a failed record may need, on standard error: words after its name
// that were read as sequence, or the first character that is no base.
void write_hints(const Settings& settings, const RecordLabel& record)
{
    const std::string who = record_who(settings, record);
    if (!settings.m_desc && !record.m_description.empty()) {
        std::cerr << who << "the words after its name (" << quoted(record.m_description)
                  << ") were read as sequence; --desc reads them as a description\n";
        return;
    }
    const std::string& text = record.m_text;
    const bool dna = settings.m_dna, iupac = settings.m_iupac;
    auto readable = [](char c, bool withDna, bool withIupac) {
        return rna::C2I(c) >= 0 || (withDna && (c == 'T' || c == 't')) ||
               (withIupac && rna::IsAmbiguityCode(c));
    };
    // The first character the run cannot read, and which options would
    // read every such character of the record.
    std::size_t first = text.size();
    bool needDna = false, needIupac = false, readableAtAll = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (readable(c, dna, iupac)) continue;
        if (first == text.size()) first = i;
        if (readable(c, true, iupac)) needDna = true;
        else if (readable(c, dna, true)) needIupac = true;
        else readableAtAll = false;
    }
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

// In Stockholm output a failed record is a comment of the alignment, and
// standard error says so.
void note_failure(const Settings& settings, StockholmWriter& stockholm, const RecordLabel& record,
                  const std::string& message)
{
    std::ostringstream text;
    text << "fail to align # " << record.m_number << ' ' << record.m_name << ": " << message;
    // In the alignment before the message: a stop that follows the message
    // finds it there.
    stockholm.AddComment(text.str());
    std::cerr << settings.m_program << ": " << text.str() << '\n';
}

// A record's alignment as a row of the Stockholm output, its score (and
// band) on its description line, followed by the record's own description
// where --desc reads one.
void add_alignment(StockholmWriter& stockholm, const RecordLabel& record, const RecordReport& report,
                   int scale, bool banded, bool descriptions, svg::ArcDiagram* diagram)
{
    std::string description = "score: " + score_text(report.m_score, scale);
    if (banded) description += "  band: " + band_of(report);
    if (descriptions && !record.m_description.empty()) {
        // One line of the file: control characters become blanks.
        std::string own = record.m_description;
        for (char& c : own)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        description += "  " + own;
    }
    stockholm.AddAlignment(record.m_name, report.m_unfoldedLine, report.m_foldedLine,
                           report.m_structureLine, std::move(description), report.m_ppLine);
    add_to_diagram(diagram, record, report, scale);
}

// Why a record is unexecutable and what to do about it, on standard error
// after the line "unexecutable".
void explain_unexecutable(const Settings& settings, const RecordLabel& record,
                          const std::optional<Unexecutable>& unexecutable)
{
    std::cerr << record_who(settings, record, ", " + std::to_string(record.m_length) + " bases");
    const bool banded = settings.m_band != AlignOptions::BAND_NONE;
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
    if (!banded) std::cerr << "; try --band auto, or --recommended";
    else if (unexecutable && unexecutable->m_overBudget) std::cerr << "; try a larger --max-memory";
    else if (settings.m_band == AlignOptions::BAND_AUTO) std::cerr << "; try a smaller --max-memory";
    else std::cerr << "; try a narrower band, or --band auto";
    std::cerr << '\n';
}

}  // namespace

RecordReport report_of(const RecordLabel& record, const RecordWindow::Outcome& outcome)
{
    RecordReport report;
    switch (outcome.m_kind) {
    case RecordWindow::Outcome::ALIGNED: {
        report.m_kind = RecordReport::ALIGNED;
        const AlignResult& result = outcome.m_result;
        report.m_score = result.m_aligned->m_score;
        report.m_memory = result.m_memory;
        report.m_seconds = outcome.m_seconds;
        report.m_band = result.m_band;
        aligned_lines(record, result, report.m_unfoldedLine, report.m_foldedLine,
                      report.m_structureLine);
        report.m_ppLine = pp_line_of(result, report.m_unfoldedLine);
        report.m_unexecutable = result.m_posteriorsLeftOut;
        report.m_bestInstead = result.m_bestInstead;
        break;
    }
    case RecordWindow::Outcome::FAILED:
        report.m_kind = RecordReport::FAILED;
        report.m_message = std::string(message_of(*outcome.m_error));
        break;
    case RecordWindow::Outcome::OUT_OF_MEMORY:
        report.m_kind = RecordReport::OUT_OF_MEMORY;
        report.m_unexecutable = outcome.m_unexecutable;
        break;
    case RecordWindow::Outcome::FAULT: report.m_kind = RecordReport::FAULT; break;
    }
    return report;
}

Outcome write_outcome(const Settings& settings, int scale, const RecordLabel& record,
                      const RecordReport& report, svg::ArcDiagram* diagram,
                      StockholmWriter* stockholm)
{
    const bool banded = settings.m_band != AlignOptions::BAND_NONE;
    switch (report.m_kind) {
    case RecordReport::ALIGNED: {
        // A record without the posteriors asked for says so where its
        // alignment goes, and on standard error what to do.
        const std::string note = left_out_note(settings, report);
        if (!note.empty())
            std::cerr << record_who(settings, record, ", " + std::to_string(record.m_length) + " bases") << note
                      << "; try a larger --max-memory\n";
        if (stockholm != nullptr) {
            if (!note.empty())
                stockholm->AddComment("record # " + std::to_string(record.m_number) + ' ' + record.m_name + ": " + note);
            add_alignment(*stockholm, record, report, scale, banded, settings.m_desc, diagram);
            return std::nullopt;
        }
        errno = 0;
        write_result(record, report, scale, settings.m_width, banded, note, diagram);
        break;
    }
    case RecordReport::FAILED:
        errno = 0;
        if (stockholm != nullptr) note_failure(settings, *stockholm, record, report.m_message);
        else write_failure(record, report.m_message);
        write_hints(settings, record);
        if (diagram != nullptr)
            diagram->AddFailure(record.m_number, record.m_name, record.m_length, report.m_message);
        break;
    case RecordReport::OUT_OF_MEMORY:
        std::cerr << settings.m_program << ": unexecutable\n";
        explain_unexecutable(settings, record, report.m_unexecutable);
        return STATUS_NO_TREE;
    case RecordReport::FAULT:
        return STATUS_FAULT;
    }
    // Each record's results go out whole; and a run whose results cannot
    // be kept stops at once rather than align the rest.
    if (output_failed(settings, true)) return STATUS_INPUT;
    return std::nullopt;
}

int fail_to_read(const Settings& settings, Fasta::Failure failure, const std::string& name,
                 std::int64_t number)
{
    // The line the run has always ended with, then which record failed and why.
    const std::string& program = settings.m_program;
    std::cerr << program << ": fail to read an unfolded sequence\n" << program << ": ";
    const std::string record = "record # " + std::to_string(number);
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
    if (!reason.empty()) std::cerr << ": " << reason;
    std::cerr << '\n';
    return STATUS_INPUT;
}

std::string stopped_note(int signal)
{
    return "incomplete: the run was stopped by SIG" + SignalStop::Name(signal) +
           " before all records were aligned";
}

int finish_output(const Settings& settings, int status, svg::DiagramFile& diagram,
                  StockholmWriter* stockholm)
{
    if (const auto failure = diagram.Close()) {
        const int code = fail_to_write(settings, *failure);
        if (status == STATUS_OK) status = code;
    }
    // The alignments made before a failure that ends the run are sound and
    // go out, marked as incomplete; a fault of the program itself writes
    // nothing.
    if (stockholm != nullptr && status != STATUS_FAULT) {
        if (status != STATUS_OK)
            stockholm->AddComment("incomplete: the run ended with status " +
                                  std::to_string(status) + " before all records were read");
        errno = 0;
        stockholm->Finish(std::cout, settings.m_width);
        if (output_failed(settings, true)) return STATUS_INPUT;
    }
    if (status != STATUS_OK) return status;
    errno = 0;
    if (output_failed(settings, true)) return STATUS_INPUT;
    return STATUS_OK;
}
