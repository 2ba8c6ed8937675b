// The writers of a run's output: text, Stockholm, the chunk form, and the
// --svg document beside text or Stockholm.
#include "driver/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <utility>

#include "base/util.h"
#include "driver/chunk.h"
#include "driver/diagramfile.h"
#include "driver/stockholm.h"

std::ostream& Writer::Progress() { return std::cerr; }

std::optional<int> Writer::Stop(int) { return std::nullopt; }

namespace {

// Text and Stockholm, on standard output: what they share of a record.
class StandardOutput : public Writer {
public:
    explicit StandardOutput(const Settings& settings) : m_settings(settings) {}

    Outcome Open(const RunOpening& opening) override
    {
        m_scale = opening.m_scale;
        return std::nullopt;
    }

    Outcome Record(const RecordLabel& record, const RecordReport& report) final
    {
        switch (report.m_kind) {
        case RecordReport::ALIGNED:
            ++m_aligned;
            // A record without the posteriors asked for says so where its
            // alignment goes, and on standard error what to do.
            if (!Aligned(record, report, warn_left_out(m_settings, record, report)))
                return std::nullopt;
            break;
        case RecordReport::FAILED:
            errno = 0;
            Failed(record, report.m_message);
            write_hints(m_settings, record);
            m_gapsHinted = m_gapsHinted || write_gap_hint(m_settings, record);
            if (m_failed++ == 0) m_firstFailed = "# " + std::to_string(record.m_number) + " (" + record.m_name + ")";
            break;
        case RecordReport::OUT_OF_MEMORY:
        case RecordReport::FAULT: return end_with(m_settings, record, report);
        }
        // Each record's results go out whole; and a run whose results
        // cannot be kept stops at once rather than align the rest.
        if (output_failed(m_settings, true)) return STATUS_INPUT;
        return std::nullopt;
    }

    void Note(const std::string& text) override { std::cerr << text; }

    int Unreadable(Fasta::Failure failure, const std::string& name, std::int64_t number) override
    {
        return fail_to_read(m_settings, failure, name, number);
    }

protected:
    // The end of standard output; where every record failed, standard
    // error says so last, the status being 0.
    int Finished(int status) const
    {
        if (status == STATUS_OK && m_failed > 0 && m_aligned == 0)
            write_all_failed(m_settings, m_failed, m_firstFailed);
        return finish_standard_output(m_settings, status);
    }

    // An aligned record, with the note on what it lacks (or empty); whether
    // standard output took something of it.
    virtual bool Aligned(const RecordLabel& record, const RecordReport& report,
                         const std::string& note) = 0;
    // A failed record, with the aligner's message.
    virtual void Failed(const RecordLabel& record, const std::string& message) = 0;

    const Settings m_settings;
    int m_scale = 1;

private:
    std::int64_t m_aligned = 0;
    std::int64_t m_failed = 0;
    std::string m_firstFailed;  // "# 1 (name)"
    bool m_gapsHinted = false;
};

// The text output: each record's block as it comes.
class TextOutput : public StandardOutput {
public:
    using StandardOutput::StandardOutput;

    void Head(const std::string& lines) override { std::cout << lines; }

    void Cut(const std::string& what, const std::string& why) override
    {
        std::cout << '\n' << what << '\n' << why << '\n';
    }

    int Finish(int status, std::int64_t) override { return Finished(status); }

private:
    bool Aligned(const RecordLabel& record, const RecordReport& report, const std::string& note) override
    {
        errno = 0;
        std::cout << '\n'
                  << "# " << record.m_number << "  " << record.m_name << "  (length: "
                  << record.m_length << ")\n";
        const double megabytes = static_cast<double>(report.m_memory) * (1.0 / 1024) * (1.0 / 1024);
        char figures[128];
        std::snprintf(figures, sizeof figures, "  memory: %.2fMb  elapsed: %.2fsec", megabytes,
                      report.m_seconds);
        std::cout << "score: " << score_text(report.m_score, m_scale) << figures;
        if (m_settings.m_band != AlignOptions::BAND_NONE) std::cout << "  band: " << band_of(report);
        std::cout << '\n';
        if (!note.empty()) std::cout << "note: " << note << '\n';
        ShowAlignment(report.m_unfoldedLine, report.m_foldedLine, report.m_structureLine,
                      report.m_ppLine);
        return true;
    }

    void Failed(const RecordLabel& record, const std::string& message) override
    {
        std::cout << '\n'
                  << "fail to align # " << record.m_number << '\n'
                  << message << '\n'
                  << record.m_name << ":\n"
                  << record.m_text << '\n';
    }

    // The alignment in ruler-headed blocks of at most -w columns (0: one
    // unbroken block, no ruler): structure, unfolded, posterior codes (when
    // there are any), folded line.
    void ShowAlignment(const std::string& unfoldedLine, const std::string& foldedLine,
                       const std::string& structureLine, const std::string& ppLine) const
    {
        const int width = m_settings.m_width;
        if (width <= 0) {
            std::cout << structureLine << '\n' << unfoldedLine << '\n';
            if (!ppLine.empty()) std::cout << ppLine << '\n';
            std::cout << foldedLine << '\n';
            return;
        }
        const std::size_t columns = unfoldedLine.size();
        const std::size_t step = static_cast<std::size_t>(width);
        std::string ruler;
        for (std::size_t start = 0; start < columns; start += step) {
            const std::size_t end = std::min(start + step, columns);
            ruler.clear();
            for (std::size_t c = start + 1; c <= end; ++c) ruler += c % 10 == 0 ? '+' : '-';
            std::cout << ruler << '(' << end << ")\n"
                      << structureLine.substr(start, end - start) << '\n'
                      << unfoldedLine.substr(start, end - start) << '\n';
            if (!ppLine.empty()) std::cout << ppLine.substr(start, end - start) << '\n';
            std::cout << foldedLine.substr(start, end - start) << '\n';
        }
    }
};

// Stockholm output: one alignment of every record, written at the end; the
// lines that open the text output become its first comments, a failed
// record a comment too.
class StockholmOutput : public StandardOutput {
public:
    using StandardOutput::StandardOutput;

    void Head(const std::string& lines) override { m_head += lines; }

    // Throws std::invalid_argument for a folded sequence it cannot hold.
    Outcome Open(const RunOpening& opening) override
    {
        StandardOutput::Open(opening);
        m_document = std::make_unique<StockholmWriter>(opening.m_foldedName, opening.m_foldedBases,
                                                       opening.m_foldedStructure,
                                                       opening.m_foldedClasses);
        if (const Family* family = opening.m_family.get())
            m_document->SetSeed(family->m_names, family->m_rows, family->m_columns);
        for (const std::string& line : lines_of(m_head)) m_document->AddComment(line);
        return std::nullopt;
    }

    void Cut(const std::string& what, const std::string& why) override
    {
        m_document->AddComment(what + ": " + why);
    }

    bool Stoppable() const override { return true; }

    // The alignment whole with the records done so far.
    std::optional<int> Stop(int signal) override
    {
        if (m_document == nullptr) return std::nullopt;
        m_document->WriteIncomplete(std::cout, m_settings.m_width, stopped_note(signal));
        return 128 + signal;
    }

    // The alignments made before a failure that ends the run are sound and
    // go out, marked as incomplete; a fault of the program itself writes
    // nothing.
    int Finish(int status, std::int64_t) override
    {
        if (status != STATUS_FAULT) {
            if (status != STATUS_OK)
                m_document->AddComment("incomplete: the run ended with status " +
                                       std::to_string(status) + " before all records were read");
            errno = 0;
            m_document->Finish(std::cout, m_settings.m_width);
            if (output_failed(m_settings, true)) return STATUS_INPUT;
        }
        return Finished(status);
    }

private:
    // A record's alignment as a row, its score (and band) on its
    // description line, followed by the record's own description where
    // --desc reads one. Throws std::invalid_argument for an alignment that
    // does not fit the folded sequence.
    bool Aligned(const RecordLabel& record, const RecordReport& report, const std::string& note) override
    {
        if (!note.empty())
            m_document->AddComment("record # " + std::to_string(record.m_number) + ' ' +
                                   record.m_name + ": " + note);
        std::string description = "score: " + score_text(report.m_score, m_scale);
        if (m_settings.m_band != AlignOptions::BAND_NONE) description += "  band: " + band_of(report);
        if (m_settings.m_desc && !record.m_description.empty()) {
            // One line of the file: control characters become blanks.
            std::string own = record.m_description;
            for (char& c : own)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
            description += "  " + own;
        }
        m_document->AddAlignment(record.m_name, report.m_unfoldedLine, report.m_foldedLine,
                                 report.m_structureLine, std::move(description), report.m_ppLine);
        return false;
    }

    // In the alignment before the message: a stop that follows the message
    // finds it there.
    void Failed(const RecordLabel& record, const std::string& message) override
    {
        std::ostringstream text;
        text << "fail to align # " << record.m_number << ' ' << record.m_name << ": " << message;
        m_document->AddComment(text.str());
        std::cerr << m_settings.m_program << ": " << text.str() << '\n';
    }

    std::string m_head;
    std::unique_ptr<StockholmWriter> m_document;
};

// --svg beside another output: the arc diagram of every record that output
// shows, written whole at the end.
class DiagramBeside : public Writer {
public:
    DiagramBeside(const Settings& settings, std::unique_ptr<Writer> output)
        : m_settings(settings), m_output(std::move(output))
    {
    }

    void Head(const std::string& lines) override { m_output->Head(lines); }
    std::ostream& Progress() override { return m_output->Progress(); }
    void Unopened() override { m_output->Unopened(); }

    // A file that cannot be written ends the run before its first record.
    Outcome Open(const RunOpening& opening) override
    {
        if (const Outcome end = m_output->Open(opening)) return end;
        m_scale = opening.m_scale;
        if (const auto failure = m_file.Open(*m_settings.m_svgPath, opening.m_inputs,
                                             opening.m_foldedBases, opening.m_foldedStructure))
            return fail_to_write(m_settings, *failure);
        if (m_settings.m_svgRecords) m_file.Diagram()->Choose(*svg::RecordList::Parse(*m_settings.m_svgRecords));
        return std::nullopt;
    }

    Outcome Record(const RecordLabel& record, const RecordReport& report) override
    {
        const Outcome end = m_output->Record(record, report);
        if (svg::ArcDiagram* diagram = m_file.Diagram()) add_to_diagram(*diagram, record, report, m_scale);
        return end;
    }

    void Note(const std::string& text) override { m_output->Note(text); }

    int Unreadable(Fasta::Failure failure, const std::string& name, std::int64_t number) override
    {
        return m_output->Unreadable(failure, name, number);
    }

    void Cut(const std::string& what, const std::string& why) override { m_output->Cut(what, why); }

    bool Stoppable() const override { return true; }

    // No part of an SVG document.
    std::optional<int> Stop(int signal) override
    {
        m_file.Abandon();
        return m_output->Stop(signal);
    }

    int Finish(int status, std::int64_t next) override
    {
        if (const auto failure = m_file.Close()) {
            const int code = fail_to_write(m_settings, *failure);
            if (status == STATUS_OK) status = code;
        }
        return m_output->Finish(status, next);
    }

private:
    const Settings m_settings;
    std::unique_ptr<Writer> m_output;
    int m_scale = 1;
    svg::DiagramFile m_file;
};

// The chunk form (--chunk): all that the output would show, for --merge to
// write; only what ends the run before its first record (and progress)
// goes to standard error. Its status is 0 once the chunk form is whole,
// whatever the run's own status, which is in it.
class ChunkOutput : public Writer {
public:
    explicit ChunkOutput(const Settings& settings) : m_settings(settings), m_chunk(std::cout) {}

    void Head(const std::string& lines) override { m_head += lines; }
    std::ostream& Progress() override { return m_progress; }
    void Unopened() override { std::cerr << m_progress.str(); }

    Outcome Open(const RunOpening& opening) override
    {
        ChunkPreamble preamble;
        preamble.m_head = lines_of(m_head);
        preamble.m_foldedName = opening.m_foldedName;
        preamble.m_foldedBases = opening.m_foldedBases;
        preamble.m_foldedStructure = opening.m_foldedStructure;
        preamble.m_foldedClasses = opening.m_foldedClasses;
        if (const Family* family = opening.m_family.get()) {
            preamble.m_seedNames = family->m_names;
            preamble.m_seedRows = family->m_rows;
            preamble.m_seedColumns = family->m_columns;
        }
        preamble.m_stderr = m_progress.str();
        errno = 0;
        settings_to_preamble(m_settings, preamble);
        preamble.m_scale = opening.m_scale;
        m_chunk.Preamble(preamble);
        if (output_failed(m_settings, true)) return STATUS_INPUT;
        return std::nullopt;
    }

    // A failed write of the chunk itself ends it without its end line.
    Outcome Record(const RecordLabel& record, const RecordReport& report) override
    {
        errno = 0;
        m_chunk.Record(record, report);
        if (output_failed(m_settings, true)) {
            m_written = false;
            return STATUS_INPUT;
        }
        if (report.m_kind == RecordReport::OUT_OF_MEMORY) return STATUS_NO_TREE;
        if (report.m_kind == RecordReport::FAULT) return STATUS_FAULT;
        return std::nullopt;
    }

    void Note(const std::string& text) override { m_chunk.Note(text); }

    // Said in the chunk, before its end line.
    int Unreadable(Fasta::Failure failure, const std::string& name, std::int64_t number) override
    {
        m_unreadable = {failure, name, number};
        return STATUS_INPUT;
    }

    // A chunk is never cut within its own run.
    void Cut(const std::string&, const std::string&) override {}

    int Finish(int status, std::int64_t next) override
    {
        if (!m_written) return STATUS_INPUT;
        errno = 0;
        if (m_unreadable) m_chunk.Unreadable(m_unreadable->m_failure, m_unreadable->m_name, m_unreadable->m_number);
        m_chunk.End(status, next);
        return output_failed(m_settings, true) ? STATUS_INPUT : STATUS_OK;
    }

private:
    struct Failure {
        Fasta::Failure m_failure;
        std::string m_name;
        std::int64_t m_number;
    };

    const Settings m_settings;
    ChunkWriter m_chunk;
    std::string m_head;
    std::ostringstream m_progress;
    bool m_written = true;
    std::optional<Failure> m_unreadable;
};

}  // namespace

void add_to_diagram(svg::ArcDiagram& diagram, const RecordLabel& record, const RecordReport& report,
                    int scale)
{
    if (report.m_kind == RecordReport::ALIGNED)
        diagram.AddAlignment({record.m_number, record.m_name, record.m_length, score_value(report.m_score, scale),
                              report.m_structureLine, report.m_unfoldedLine, report.m_foldedLine,
                              report.m_ppLine});
    else if (report.m_kind == RecordReport::FAILED)
        diagram.AddFailure(record.m_number, record.m_name, record.m_length, report.m_message);
}

std::unique_ptr<Writer> make_writer(const Settings& settings)
{
    if (settings.m_chunk) return std::make_unique<ChunkOutput>(settings);
    std::unique_ptr<Writer> output;
    switch (settings.m_format) {
    case Settings::Format::TEXT: output = std::make_unique<TextOutput>(settings); break;
    case Settings::Format::STOCKHOLM: output = std::make_unique<StockholmOutput>(settings); break;
    }
    if (settings.m_svgPath) return std::make_unique<DiagramBeside>(settings, std::move(output));
    return output;
}
