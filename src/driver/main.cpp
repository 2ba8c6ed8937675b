// The driver: options, folded input, skeletal tree, the record loop and the
// display of every alignment.
#include "driver/main.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/korvel.h"
#include "base/error.h"
#include "base/util.h"
#include "driver/diagramfile.h"
#include "driver/options.h"
#include "driver/report.h"
#include "driver/stockholm.h"
#include "driver/window.h"
#include "seq/fasta.h"
#include "seq/foldedfile.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

namespace {


bool open_input(const char* path, std::ifstream& in)
{
    if (is_directory(path)) return false;
    in.open(path, std::ios::in | std::ios::binary);
    return in.is_open();
}

int fail_to_open(const Settings& settings, const char* path)
{
    std::cerr << settings.m_program << ": fail to open file \"" << path << "\"\n";
    return STATUS_INPUT;
}

// Reads the folded sequence in its format. Every refusal of a malformed
// file names the file, the line and the reason.
Outcome read_folded_operand(const Settings& settings, const char* path, StructuredSequence& folded)
{
    const std::string& program = settings.m_program;
    try {
        folded = read_folded_file_as(path, settings.m_foldedFormat, settings.m_choice,
                                     SkeletalTree::MAX_LENGTH);
    } catch (const FormatError& error) {
        std::cerr << program << ": invalid folded sequence: " << path << ':'
                  << error.m_line << ": " << error.what() << '\n';
        return STATUS_INPUT;
    } catch (const ChoiceError& error) {
        std::cerr << program << ": " << path << ": " << error.what() << '\n';
        return STATUS_USAGE;
    } catch (const FoldedError& error) {
        switch (error.m_kind) {
        case FoldedError::UNREADABLE: return fail_to_open(settings, path);
        case FoldedError::TOO_LONG:
            std::cerr << program << ": invalid folded sequence: " << path << ':' << error.m_line
                      << ": " << error.m_reason << '\n';
            return STATUS_INPUT;
        case FoldedError::MALFORMED: break;
        }
        std::cerr << program << ": " << error.what() << '\n'
                  << error.m_collected.m_structure << '\n'
                  << error.m_collected.m_bases << '\n'
                  << program << ": " << path << ':' << error.m_line << ": " << error.m_reason
                  << '\n';
        return STATUS_INPUT;
    }
    return std::nullopt;
}

double seconds_between(std::clock_t start, std::clock_t end)
{
    const std::int64_t ticks = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start);
    return static_cast<double>(ticks) / CLOCKS_PER_SEC;
}

// Builds the skeletal tree and reports its size on out. Where the reader
// chose which pairs are "()" and which "[]" (WUSS input) and the structure
// cannot be derived so, the other choice is taken when it can be.
Outcome make_skeletal_tree(const Settings& settings, StructuredSequence& folded,
                           std::unique_ptr<SkeletalTree>& tree, std::ostream& out)
{
    std::cerr << "making skeletal tree...";
    std::cerr.flush();
    const std::clock_t start = std::clock();
    bool swapped = false;
    try {
        try {
            tree = std::make_unique<SkeletalTree>(folded.m_bases.c_str(), folded.m_structure.c_str());
        } catch (const Error&) {
            const std::string& s = folded.m_structure;
            const bool bothLayers = s.find('(') != std::string::npos && s.find('[') != std::string::npos;
            if (!folded.m_layersChosen || !bothLayers) throw;
            const std::string other = wuss::SwapLayers(s);
            try {
                tree = std::make_unique<SkeletalTree>(folded.m_bases.c_str(), other.c_str());
            } catch (...) {
                tree.reset();
            }
            if (tree == nullptr || tree->m_nodes.empty()) throw;
            folded.m_structure = other;
            swapped = true;
        }
    } catch (const Error& error) {
        std::cerr << error.what() << '\n';
        return STATUS_FAULT;
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the parse, which answers with an empty tree.
        std::cerr << "fail to create skeletal tree\n";
        return STATUS_NO_TREE;
    } catch (...) {
        return STATUS_FAULT;
    }
    if (tree->m_nodes.empty()) {
        std::cerr << "fail to create skeletal tree\n";
        return STATUS_NO_TREE;
    }
    const std::clock_t end = std::clock();
    std::cerr << seconds_between(start, end) << "s\n";
    if (swapped)
        std::cerr << settings.m_program
                  << ": the structure's letter pairs are taken as () and its other pairs as [],"
                     " the only way it can be derived\n";
    out << "skeletal tree size = " << tree->m_nodes.size()
              << ",  branch = " << tree->m_branch << '\n';
    return std::nullopt;
}

// A read that went wrong, or, at the end of input, a read error that ended
// it: standard input reads through C stdio, which shows a read error (a
// directory, a closed descriptor) as the end of input.
bool read_failed(const std::istream& in, bool atEnd)
{
    if (atEnd ? in.bad() : in.fail()) return true;
    return &in == &std::cin && std::ferror(stdin) != 0;
}

// The line the run has always ended with, then which record failed and why.
int fail_to_read(const Settings& settings, const Fasta& reader, int number)
{
    const std::string& program = settings.m_program;
    std::cerr << program << ": fail to read an unfolded sequence\n" << program << ": ";
    const std::string record = "record # " + std::to_string(number + 1);
    switch (reader.m_failure) {
    case Fasta::PREAMBLE_TOO_LONG:
        std::cerr << "the text before the first \">\" is longer than " << Fasta::MAX_RECORD
                  << " characters, the most it may hold\n";
        break;
    case Fasta::RECORD_TOO_LONG:
        std::cerr << record << " (" << reader.m_failedName << ") is longer than "
                  << Fasta::MAX_RECORD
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


// Aligns every record of the input, showing each one, or collecting it in
// stockholm when that is given; returns the exit status. With several
// threads and no progress display, records are aligned several at a time
// (RecordWindow) and written in input order, as one at a time would write
// them. Progress shows one alignment at a time, and so do its records.
int record_loop(const Settings& settings, const score::Scoring& scoring, const SkeletalTree& tree,
                std::istream& in, AlignerKind aligner, svg::ArcDiagram* diagram,
                StockholmWriter* stockholm)
{
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_verbose = settings.m_verbose;
    options.m_band = settings.m_band;
    options.m_maxMemory = settings.m_maxMemory;
    if (aligner == AlignerKind::REFERENCE) options.m_engines = AlignOptions::Engines::LITERAL;
    options.m_posteriors = settings.m_pp;
    options.m_decoding = settings.m_decoding;
    options.m_freeEnds = settings.m_freeEnds;
    const RecordWindow::AlignFn align = [&](const std::string& sequence, int threads,
                                            SpareThreads* spare) {
        AlignOptions run = options;
        run.m_threads = threads;
        run.m_spare = spare;
        return KORVEL::Align(tree, sequence, run);
    };
    auto need = [&](const std::string& sequence) {
        AlignOptions run = options;
        run.m_threads = 1;
        return KORVEL::PeakMemory(tree, sequence, run);
    };
    const bool several = settings.m_threads > 1 && !settings.m_verbose;
    std::optional<RecordWindow> window;
    if (several) window.emplace(settings.m_threads, align);
    std::deque<RecordLabel> labels;  // of the records in the window, oldest first

    Fasta reader(in);
    reader.m_descriptions = settings.m_desc;
    int number = 0;
    bool readFailed = false;
    for (;;) {
        while (!readFailed && !in.eof() && (!several || window->HasRoom())) {
            reader.GetNextSeq();
            if (read_failed(in, false)) {
                readFailed = true;
                break;
            }
            // Copied whole from the reader: a NUL byte in a record must not
            // cut the sequence short (it makes the record irregular instead).
            std::string sequence = reader.m_sequence;
            if (sequence.empty()) {
                // Skipped as ever; but a one-line record may have lost its
                // sequence to --desc.
                if (settings.m_desc && !reader.m_description.empty())
                    std::cerr << settings.m_program << ": record " << reader.m_name
                              << " has no sequence, and is skipped: with --desc the words on its"
                                 " name line are its description\n";
                continue;
            }
            if (settings.m_dna) rna::TToU(sequence);
            RecordLabel label{++number, reader.m_name, reader.m_sequence, sequence.size(),
                              reader.m_description};
            if (!several) {
                const RecordWindow::Outcome outcome =
                    RecordWindow::AlignOne(align, sequence, settings.m_threads, nullptr);
                if (const Outcome end = write_outcome(settings, scoring.m_scale, label, outcome, diagram, stockholm))
                    return *end;
                continue;
            }
            labels.push_back(std::move(label));
            const std::uint64_t bytes = need(sequence);
            window->Add(std::move(sequence), bytes);
        }
        if (!several) break;
        if (readFailed || in.eof()) window->End();
        if (window->Empty()) break;
        const RecordWindow::Outcome outcome = window->TakeOldest();
        const RecordLabel label = std::move(labels.front());
        labels.pop_front();
        if (const Outcome end = write_outcome(settings, scoring.m_scale, label, outcome, diagram, stockholm))
            return *end;
    }
    // A failed read, or the end of input that was a read error too.
    if (readFailed || read_failed(in, true)) return fail_to_read(settings, reader, number);
    return STATUS_OK;
}

int fail_to_write(const Settings& settings, const std::string& reason)
{
    std::cerr << settings.m_program << ": fail to write file \"" << settings.m_svgPath << '"';
    if (!reason.empty()) std::cerr << ": " << reason;
    std::cerr << '\n';
    return STATUS_INPUT;
}

// The job after the options: the header, the folded sequence, its skeletal
// tree and every record; returns the exit status.
int run_job(const Settings& settings, int argc, char* argv[], int firstOperand,
            AlignerKind aligner)
{
    const score::Scoring scoring =
        score::make_scoring(settings.m_scheme, settings.m_gapOpen, settings.m_gapExtend,
                            settings.m_iupac);
    // Stockholm output is one alignment written at the end; the lines that
    // open the text output become its first comments.
    std::ostringstream preamble;
    std::ostream& head = settings.m_stockholm ? preamble : std::cout;
    head << scoring.m_name << " score matrix (gap-open: "
              << scoring.m_gapOpenTyped / score::SCALE
              << ", gap-extend: " << scoring.m_gapExtendTyped / score::SCALE << ")\n"
              << "prohibit inserting any stems\n";
    if (settings.m_band == AlignOptions::BAND_AUTO)
        head << "band: auto\n";
    else if (settings.m_band != AlignOptions::BAND_NONE)
        head << "band: " << settings.m_band << '\n';
    if (!settings.m_recommended.empty()) {
        head << "recommended:";
        for (const std::string& option : settings.m_recommended) head << ' ' << option;
        head << '\n';
    }
    if (settings.m_decoding == AlignOptions::Decoding::MEA) head << "decode: mea\n";
    if (settings.m_freeEnds) head << "free ends\n";

    StructuredSequence folded;
    if (const Outcome end = read_folded_operand(settings, argv[firstOperand], folded))
        return *end;

    std::unique_ptr<SkeletalTree> tree;
    if (const Outcome end = make_skeletal_tree(settings, folded, tree, head))
        return *end;
    std::unique_ptr<StockholmWriter> stockholm;
    if (settings.m_stockholm) {
        stockholm = std::make_unique<StockholmWriter>(folded.m_name, folded.m_bases,
                                                      folded.m_structure);
        std::istringstream lines(preamble.str());
        std::string line;
        while (std::getline(lines, line)) stockholm->AddComment(line);
    }

    std::ifstream file;
    std::istream* in = &std::cin;
    if (firstOperand + 1 < argc) {
        const char* path = argv[firstOperand + 1];
        if (!open_input(path, file)) return fail_to_open(settings, path);
        in = &file;
    }
    svg::DiagramFile diagram;
    if (!settings.m_svgPath.empty()) {
        const std::vector<std::string> inputs = {
            argv[firstOperand], firstOperand + 1 < argc ? argv[firstOperand + 1] : "/dev/stdin"};
        if (const auto failure =
                diagram.Open(settings.m_svgPath, inputs, folded.m_bases, folded.m_structure))
            return fail_to_write(settings, *failure);
    }
    folded = StructuredSequence();

    int status =
        record_loop(settings, scoring, *tree, *in, aligner, diagram.Diagram(), stockholm.get());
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
        stockholm->Write(std::cout, settings.m_width);
        if (output_failed(settings, true)) return STATUS_INPUT;
    }
    if (status != STATUS_OK) return status;
    errno = 0;
    if (output_failed(settings, true)) return STATUS_INPUT;

    return STATUS_OK;
}

}  // namespace

void ShowAlignment(const std::string& unfoldedLine, const std::string& foldedLine,
                   const std::string& structureLine, int width, const std::string& ppLine)
{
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

int driver_main(int argc, char* argv[], AlignerKind aligner)
{
    Settings settings;
    settings.m_program = program_name(argc > 0 ? argv[0] : nullptr);
    // Messages on standard error and reading standard input need not push
    // out standard output: its flushes stay where a failed write can be
    // told apart.
    std::cerr.tie(nullptr);
    std::cin.tie(nullptr);

    int firstOperand = 0;
    if (const Outcome end = read_options(argc, argv, settings, firstOperand)) return *end;
    if (firstOperand >= argc) {
        write_usage(settings.m_program);
        return STATUS_USAGE;
    }

    set_error_handler(custom_unexpected, custom_terminate);
    int status = STATUS_OK;
    try {
        status = run_job(settings, argc, argv, firstOperand, aligner);
    } catch (const std::bad_alloc&) {
        // Out of memory outside an alignment (which says "unexecutable"):
        // while reading, say.
        std::cerr << settings.m_program << ": out of memory\n";
        return STATUS_NO_TREE;
    }
    if (status != STATUS_OK) return status;
    release_error_handler();
    return STATUS_OK;
}