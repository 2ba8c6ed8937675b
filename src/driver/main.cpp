// The driver: options, folded input, skeletal tree, the record loop and the
// display of every alignment.
#include "driver/main.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "aligner/eval.h"
#include "aligner/korvel.h"
#include "aligner/reference.h"
#include "aligner/workers.h"
#include "base/error.h"
#include "base/util.h"
#include "driver/stockholm.h"
#include "driver/svg.h"
#include "driver/version.h"
#include "driver/window.h"
#include "seq/fasta.h"
#include "seq/foldedfile.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"

namespace {

constexpr const char* VERSION = version::TEXT;
constexpr int DEFAULT_WIDTH = 74;
constexpr const char* OPTION_STRING = "d:e:hvw:";
// Codes of the long options, outside the range of option letters.
enum {
    OPTION_THREADS = 1000,
    OPTION_HELP,
    OPTION_VERSION,
    OPTION_SVG,
    OPTION_BAND,
    OPTION_FORMAT,
    OPTION_FOLDED_FORMAT,
    OPTION_NAME,
    OPTION_PK,
    OPTION_DNA,
    OPTION_SCORING
};
constexpr int MAX_THREADS = 1024;

enum Status {
    STATUS_OK = 0,
    STATUS_NO_TREE = 1,      // no skeletal tree, or out of memory while aligning
    STATUS_INPUT = 2,        // a file cannot be opened, read or written, malformed input
    STATUS_USAGE = 3,        // bad option or operand
    STATUS_FAULT = -1        // error of the skeletal tree, unexpected exception
};

struct Settings {
    std::string m_program;
    std::string m_scheme = score::scheme_names().front();
    // Given by -d and -e; otherwise the scheme's own.
    std::optional<double> m_gapOpen;
    std::optional<double> m_gapExtend;
    int m_width = DEFAULT_WIDTH;
    bool m_verbose = false;
    int m_threads = 1;
    std::string m_svgPath;  // --svg: arc diagrams of the run; empty for none
    int m_band = AlignOptions::BAND_NONE;
    bool m_stockholm = false;  // --format stockholm
    FoldedFormat m_foldedFormat = FoldedFormat::AUTO;
    wuss::Choice m_choice;     // --name, --pk
    bool m_dna = false;        // --dna: T and t in the unfolded sequences read as U and u
};

std::string program_name(const char* argv0)
{
    const std::string whole = argv0 != nullptr ? argv0 : "";
    const auto slash = whole.rfind('/');
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

// The usage text, to standard error for -h and for every usage fault, to
// standard output for --help.
void write_usage_to(std::ostream& out, const std::string& program)
{
    out << "VARNOLT -- an implementation of Lormidan\n"
        << "version: " << VERSION << " (" << __DATE__ << ")\n"
        << "usage: " << program << " [options] folded-sequence [unfolded-sequences]\n"
        << "options:\n"
        << "  -d n      specify gap-open score (default: "
        << score::DEFAULT_GAP_OPEN / score::SCALE << ")\n"
        << "  -e n      specify gap-extend score (default: "
        << score::DEFAULT_GAP_EXTEND / score::SCALE << ")\n"
        << "  -h        show this message\n"
        << "  -v        show progress\n"
        << "  -w n      maximum number of bases displayed in a line (default: "
        << DEFAULT_WIDTH << ")\n";
    out.flush();
}

void write_usage(const std::string& program)
{
    write_usage_to(std::cerr, program);
}

std::string scheme_list()
{
    std::string list;
    for (const std::string& name : score::scheme_names()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

void write_extended_options(std::ostream& out)
{
    out << "extended options:\n"
        << "  --threads n  threads: records side by side, or within one (default: 1; 0: all)\n"
        << "  --svg FILE   also draw every alignment as an arc diagram into FILE (SVG)\n"
        << "  --band w     align within w bases of a guide alignment (w >= 0, or auto)\n"
        << "  --format f   output format: text (default) or stockholm\n"
        << "  --folded-format f\n"
        << "               folded file format: auto (default), plain, stockholm, dotbracket\n"
        << "  --name s     the folded sequence of a Stockholm or dot-bracket file\n"
        << "               (default: the first)\n"
        << "  --pk l       pseudoknot letter classes kept (default: all)\n"
        << "  --dna        read T and t in the unfolded sequences as U and u\n"
        << "  --scoring s  scoring scheme: " << scheme_list() << " (default: "
        << score::scheme_names().front() << ")\n"
        << "  --help       show this message\n"
        << "  --version    show the version\n";
}

int invalid_argument(const Settings& settings, const std::string& option, const char* text)
{
    std::cerr << settings.m_program << ": invalid argument -- " << option << ' ' << text << '\n';
    write_usage(settings.m_program);
    return STATUS_USAGE;
}

// A gap score as the user typed it, times the scale. Values whose truncation
// would not fit an int (also inf and nan) are refused.
bool parse_gap(const char* text, std::optional<double>& value)
{
    const double v = std::atof(text) * score::SCALE;
    if (!std::isfinite(v) || v <= static_cast<double>(INT_MIN) - 1.0 ||
        v >= static_cast<double>(INT_MAX) + 1.0)
        return false;
    value = v;
    return true;
}

// A line width: text that is no number reads as 0, as with atoi; values
// beyond the int range and negative values are refused.
bool parse_width(const char* text, int& width)
{
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v < 0 || v > INT_MAX) return false;
    width = static_cast<int>(v);
    return true;
}

// A thread count: a whole number from 0 (all available) to MAX_THREADS.
bool parse_threads(const char* text, int& threads)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > MAX_THREADS) return false;
    threads = v == 0 ? Workers::Available() : static_cast<int>(v);
    return true;
}

// True, after saying so on standard error, when standard output could not
// take what was written to it (a full device, a closed descriptor). A reader
// that closed a pipe ends the process by SIGPIPE before this, quietly.
//
// errno still holds the reason of a failed write when nothing came between
// it and this check: callers clear errno before they write.
bool output_failed(const Settings& settings, bool flush)
{
    const bool failed = (flush && std::fflush(stdout) != 0) || std::ferror(stdout) != 0 ||
                        !std::cout.good();
    if (failed) {
        const int error = errno;
        std::cerr << settings.m_program << ": write error";
        if (error != 0) std::cerr << ": " << std::strerror(error);
        std::cerr << '\n';
    }
    return failed;
}

// Letters of pseudoknot classes, possibly none.
bool parse_classes(const char* text, std::string& classes)
{
    for (const char* c = text; *c != '\0'; ++c)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
    classes = text;
    return true;
}

bool parse_folded_format(const char* text, FoldedFormat& format)
{
    const std::string_view name = text;
    if (name == "auto") format = FoldedFormat::AUTO;
    else if (name == "plain") format = FoldedFormat::PLAIN;
    else if (name == "stockholm") format = FoldedFormat::STOCKHOLM;
    else if (name == "dotbracket") format = FoldedFormat::DOTBRACKET;
    else return false;
    return true;
}

// A stage either lets the run go on (no value) or ends it with a status.
using Outcome = std::optional<int>;

// A band: a whole number of bases from 0 up, or "auto".
bool parse_band(const char* text, int& band)
{
    if (std::strcmp(text, "auto") == 0) {
        band = AlignOptions::BAND_AUTO;
        return true;
    }
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || v > INT_MAX / 2) return false;
    band = static_cast<int>(v);
    return true;
}

// Reads the options.
Outcome read_options(int argc, char* argv[], Settings& settings, int& firstOperand)
{
    // Long options only extend the short ones, which keep their option
    // string and their behaviour.
    static const option LONG_OPTIONS[] = {
        {"threads", required_argument, nullptr, OPTION_THREADS},
        {"help", no_argument, nullptr, OPTION_HELP},
        {"version", no_argument, nullptr, OPTION_VERSION},
        {"svg", required_argument, nullptr, OPTION_SVG},
        {"band", required_argument, nullptr, OPTION_BAND},
        {"format", required_argument, nullptr, OPTION_FORMAT},
        {"folded-format", required_argument, nullptr, OPTION_FOLDED_FORMAT},
        {"name", required_argument, nullptr, OPTION_NAME},
        {"pk", required_argument, nullptr, OPTION_PK},
        {"dna", no_argument, nullptr, OPTION_DNA},
        {"scoring", required_argument, nullptr, OPTION_SCORING},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 1;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, OPTION_STRING, LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case OPTION_THREADS:
            if (!parse_threads(optarg, settings.m_threads))
                return invalid_argument(settings, "threads", optarg);
            break;
        case OPTION_SVG:
            settings.m_svgPath = optarg;
            break;
        case OPTION_BAND:
            if (!parse_band(optarg, settings.m_band)) return invalid_argument(settings, "band", optarg);
            break;
        case OPTION_FORMAT:
            if (std::string_view(optarg) == "stockholm") settings.m_stockholm = true;
            else if (std::string_view(optarg) == "text") settings.m_stockholm = false;
            else return invalid_argument(settings, "format", optarg);
            break;
        case OPTION_FOLDED_FORMAT:
            if (!parse_folded_format(optarg, settings.m_foldedFormat))
                return invalid_argument(settings, "folded-format", optarg);
            break;
        case OPTION_NAME:
            settings.m_choice.m_name = optarg;
            break;
        case OPTION_PK:
            if (!parse_classes(optarg, settings.m_choice.m_pseudoknots.m_classes))
                return invalid_argument(settings, "pk", optarg);
            settings.m_choice.m_pseudoknots.m_chosen = true;
            break;
        case OPTION_DNA:
            settings.m_dna = true;
            break;
        case OPTION_SCORING: {
            const auto& names = score::scheme_names();
            if (std::find(names.begin(), names.end(), optarg) == names.end())
                return invalid_argument(settings, "scoring", optarg);
            settings.m_scheme = optarg;
            break;
        }
        case OPTION_HELP:
            errno = 0;
            write_usage_to(std::cout, settings.m_program);
            write_extended_options(std::cout);
            return output_failed(settings, true) ? STATUS_INPUT : STATUS_OK;
        case OPTION_VERSION:
            errno = 0;
            std::cout << "varnolt " << VERSION << " (" << __DATE__ << ")\n";
            return output_failed(settings, true) ? STATUS_INPUT : STATUS_OK;
        case 'd':
            if (!parse_gap(optarg, settings.m_gapOpen))
                return invalid_argument(settings, "d", optarg);
            break;
        case 'e':
            if (!parse_gap(optarg, settings.m_gapExtend))
                return invalid_argument(settings, "e", optarg);
            break;
        case 'h':
            write_usage(settings.m_program);
            return STATUS_OK;
        case 'v':
            settings.m_verbose = true;
            break;
        case 'w':
            if (!parse_width(optarg, settings.m_width))
                return invalid_argument(settings, "w", optarg);
            break;
        default:
            write_usage(settings.m_program);
            return STATUS_USAGE;
        }
    }
    firstOperand = optind;
    return std::nullopt;
}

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

// Reads the folded sequence in its format.
Outcome read_folded_operand(const Settings& settings, const char* path, StructuredSequence& folded)
{
    try {
        folded = read_folded_file_as(path, settings.m_foldedFormat, settings.m_choice,
                                     SkeletalTree::MAX_LENGTH);
    } catch (const FormatError& error) {
        std::cerr << settings.m_program << ": invalid folded sequence: " << path << ':'
                  << error.m_line << ": " << error.what() << '\n';
        return STATUS_INPUT;
    } catch (const FoldedError& error) {
        switch (error.m_kind) {
        case FoldedError::UNREADABLE: return fail_to_open(settings, path);
        case FoldedError::TOO_LONG:
            std::cerr << settings.m_program << ": " << error.what() << '\n';
            return STATUS_INPUT;
        case FoldedError::MALFORMED: break;
        }
        std::cerr << settings.m_program << ": " << error.what() << '\n'
                  << error.m_collected.m_structure << '\n'
                  << error.m_collected.m_bases << '\n';
        return STATUS_INPUT;
    }
    return std::nullopt;
}

double seconds_between(std::clock_t start, std::clock_t end)
{
    const std::int64_t ticks = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start);
    return static_cast<double>(ticks) / CLOCKS_PER_SEC;
}

// Builds the skeletal tree and reports its size on out.
Outcome make_skeletal_tree(const std::string& bases, const std::string& structure,
                       std::unique_ptr<SkeletalTree>& tree, std::ostream& out)
{
    std::cerr << "making skeletal tree...";
    std::cerr.flush();
    const std::clock_t start = std::clock();
    try {
        tree = std::make_unique<SkeletalTree>(bases.c_str(), structure.c_str());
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
    out << "skeletal tree size = " << tree->m_nodes.size()
              << ",  branch = " << tree->m_branch << '\n';
    return std::nullopt;
}

// The whole message: a sequence quoted in it may hold a NUL byte.
std::string_view message_of(const Error& error)
{
    return std::string_view(error.what(), error.m_message.size());
}

// A record as the output names it.
struct RecordLabel {
    int m_number = 0;
    std::string m_name;
    std::string m_text;      // the sequence text as read, for a failure block
    std::size_t m_length = 0;
};

void write_failure(const RecordLabel& record, const Error& error)
{
    std::cout << '\n'
              << "fail to align # " << record.m_number << '\n'
              << message_of(error) << '\n'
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

void add_to_diagram(svg::ArcDiagram* diagram, const RecordLabel& record, const AlignResult& result,
                    int scale, const std::string& unfoldedLine, const std::string& foldedLine,
                    const std::string& structureLine)
{
    if (diagram != nullptr)
        diagram->AddAlignment({record.m_number, record.m_name, record.m_length,
                               score_value(result.m_aligned->m_score, scale), structureLine,
                               unfoldedLine, foldedLine});
}

// The band a record was aligned in, as the output shows it.
std::string band_of(const AlignResult& result)
{
    return result.m_band == AlignOptions::BAND_NONE ? "exact" : std::to_string(result.m_band);
}

void write_result(const RecordLabel& record, const AlignResult& result, int scale, double seconds,
                  int width, bool banded, svg::ArcDiagram* diagram)
{
    std::cout << '\n'
              << "# " << record.m_number << "  " << record.m_name << "  (length: "
              << record.m_length << ")\n";
    const double megabytes = static_cast<double>(result.m_memory) * (1.0 / 1024) * (1.0 / 1024);
    char figures[128];
    std::snprintf(figures, sizeof figures, "  memory: %.2fMb  elapsed: %.2fsec", megabytes,
                  seconds);
    std::string unfoldedLine, foldedLine, structureLine;
    result.m_aligned->ToAlignedSeq(unfoldedLine, foldedLine, structureLine);
    std::cout << "score: " << score_text(result.m_aligned->m_score, scale) << figures;
    if (banded) std::cout << "  band: " << band_of(result);
    std::cout << '\n';
    ShowAlignment(unfoldedLine, foldedLine, structureLine, width);
    add_to_diagram(diagram, record, result, scale, unfoldedLine, foldedLine, structureLine);
}

// In Stockholm output a failed record is a comment of the alignment, and
// standard error says so.
void note_failure(const Settings& settings, StockholmWriter& stockholm, const RecordLabel& record,
                  const Error& error)
{
    std::ostringstream text;
    text << "fail to align # " << record.m_number << ' ' << record.m_name << ": "
         << message_of(error);
    std::cerr << settings.m_program << ": " << text.str() << '\n';
    stockholm.AddComment(text.str());
}

// A record's alignment as a row of the Stockholm output, its score (and
// band) on its description line.
void add_alignment(StockholmWriter& stockholm, const RecordLabel& record, const AlignResult& result,
                   int scale, bool banded, svg::ArcDiagram* diagram)
{
    std::string unfoldedLine, foldedLine, structureLine;
    result.m_aligned->ToAlignedSeq(unfoldedLine, foldedLine, structureLine);
    std::string description = "score: " + score_text(result.m_aligned->m_score, scale);
    if (banded) description += "  band: " + band_of(result);
    stockholm.AddAlignment(record.m_name, unfoldedLine, foldedLine, structureLine,
                           std::move(description));
    add_to_diagram(diagram, record, result, scale, unfoldedLine, foldedLine, structureLine);
}

// A read that went wrong, or, at the end of input, a read error that ended
// it: standard input reads through C stdio, which shows a read error (a
// directory, a closed descriptor) as the end of input.
bool read_failed(const std::istream& in, bool atEnd)
{
    if (atEnd ? in.bad() : in.fail()) return true;
    return &in == &std::cin && std::ferror(stdin) != 0;
}

int fail_to_read(const Settings& settings)
{
    std::cerr << settings.m_program << ": fail to read an unfolded sequence\n";
    return STATUS_INPUT;
}

// Writes what became of one record, or collects it in stockholm when that
// is given; a status when the run ends with it.
Outcome write_outcome(const Settings& settings, int scale, const RecordLabel& record,
                      const RecordWindow::Outcome& outcome, svg::ArcDiagram* diagram,
                      StockholmWriter* stockholm)
{
    const bool banded = settings.m_band != AlignOptions::BAND_NONE;
    switch (outcome.m_kind) {
    case RecordWindow::Outcome::ALIGNED:
        if (stockholm != nullptr) {
            add_alignment(*stockholm, record, outcome.m_result, scale, banded, diagram);
            return std::nullopt;
        }
        errno = 0;
        write_result(record, outcome.m_result, scale, outcome.m_seconds, settings.m_width, banded,
                     diagram);
        break;
    case RecordWindow::Outcome::FAILED:
        errno = 0;
        if (stockholm != nullptr) note_failure(settings, *stockholm, record, *outcome.m_error);
        else write_failure(record, *outcome.m_error);
        if (diagram != nullptr)
            diagram->AddFailure(record.m_number, record.m_name, record.m_length,
                                std::string(message_of(*outcome.m_error)));
        break;
    case RecordWindow::Outcome::OUT_OF_MEMORY:
        std::cerr << settings.m_program << ": unexecutable\n";
        return STATUS_NO_TREE;
    case RecordWindow::Outcome::FAULT:
        return STATUS_FAULT;
    }
    // Each record's results go out whole; and a run whose results cannot
    // be kept stops at once rather than align the rest.
    if (output_failed(settings, true)) return STATUS_INPUT;
    return std::nullopt;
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
    const RecordWindow::AlignFn align = [&](const std::string& sequence, int threads,
                                            SpareThreads* spare) {
        AlignOptions run = options;
        run.m_threads = threads;
        run.m_spare = spare;
        return aligner == AlignerKind::REFERENCE ? ReferenceAligner::Align(tree, sequence, run)
                                                 : KORVEL::Align(tree, sequence, run);
    };
    auto need = [&](const std::string& sequence) {
        AlignOptions run = options;
        run.m_threads = 1;
        return aligner == AlignerKind::REFERENCE
                   ? ReferenceAligner::PeakMemory(tree, sequence, run)
                   : KORVEL::PeakMemory(tree, sequence, run);
    };
    const bool several = settings.m_threads > 1 && !settings.m_verbose;
    std::optional<RecordWindow> window;
    if (several) window.emplace(settings.m_threads, align);
    std::deque<RecordLabel> labels;  // of the records in the window, oldest first

    Fasta reader(in);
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
            if (sequence.empty()) continue;
            if (settings.m_dna) rna::TToU(sequence);
            RecordLabel label{++number, reader.m_name, reader.m_sequence, sequence.size()};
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
    if (readFailed || read_failed(in, true)) return fail_to_read(settings);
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
        score::make_scoring(settings.m_scheme, settings.m_gapOpen, settings.m_gapExtend);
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

    StructuredSequence folded;
    if (const Outcome end = read_folded_operand(settings, argv[firstOperand], folded))
        return *end;

    std::unique_ptr<SkeletalTree> tree;
    if (const Outcome end = make_skeletal_tree(folded.m_bases, folded.m_structure, tree, head))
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
                   const std::string& structureLine, int width)
{
    if (width <= 0) {
        std::cout << structureLine << '\n' << unfoldedLine << '\n' << foldedLine << '\n';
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
                  << unfoldedLine.substr(start, end - start) << '\n'
                  << foldedLine.substr(start, end - start) << '\n';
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