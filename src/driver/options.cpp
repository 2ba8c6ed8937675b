// The command line: the settings of a run, the usage text and the reading
// of the options.
#include "driver/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "aligner/korvel.h"
#include "base/budget.h"
#include "driver/version.h"

namespace {

constexpr const char* VERSION = version::TEXT;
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
    OPTION_SCORING,
    OPTION_DESC,
    OPTION_RECOMMENDED,
    OPTION_IUPAC,
    OPTION_MAX_MEMORY,
    OPTION_PP,
    OPTION_DECODE,
    OPTION_FREE_ENDS,
    OPTION_FIRST_RECORD,
    OPTION_CHUNK,
    OPTION_PART,
    OPTION_MERGE
};
constexpr int MAX_THREADS = 1024;
// What --recommended sets: the settings that measure best on real RNA
// (bench/README.md). A later capability that measures better joins here.
constexpr const char* RECOMMENDED[] = {"--desc", "--dna", "--iupac", "--scoring ribosum85-60",
                                       "--band auto"};
constexpr const char* RECOMMENDED_TEXT = "--desc --dna --iupac --scoring ribosum85-60 --band auto";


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
        << "  --version    show the version\n"
        << "  --desc       the rest of a FASTA name line is a description, not sequence\n"
        << "  --recommended\n"
        << "               the settings that measure best on real RNA: " << RECOMMENDED_TEXT
        << "\n"
        << "  --iupac      take the ambiguity codes R Y S W K M B D H V N in the unfolded sequences\n"
        << "  --max-memory SIZE\n"
        << "               most memory one record's tables may take, as 500M, 4G or bytes\n"
        << "               (default: " << size_text(AlignOptions::DEFAULT_MAX_MEMORY)
        << " with --band, else all there is)\n"
        << "  --pp         show the posterior probability of every aligned residue\n"
        << "  --decode d   the alignment: score (default: the best-scoring one) or mea\n"
        << "               (maximum expected accuracy)\n"
        << "  --free-ends  unfolded bases beyond either end of the folded sequence, and folded\n"
        << "               bases beyond either end of the unfolded one, cost nothing\n"
        << "  --first-record n\n"
        << "               number the records from n (default: 1)\n"
        << "  --chunk      write the chunk form of the run, for --merge\n"
        << "  --part p     with --chunk: the input is this part of the run's: first, middle,\n"
        << "               last or whole (default)\n"
        << "  --merge      merge the chunk forms named as operands (or on standard input)\n"
        << "               into the output of one run\n";
}

// The invalid-argument line, then what the option takes where that helps, then the
// usage text.
int invalid_argument(const Settings& settings, const std::string& option, const char* text,
                     const std::string& takes = "")
{
    std::cerr << settings.m_program << ": invalid argument -- " << option << ' ' << text << '\n';
    if (!takes.empty()) std::cerr << settings.m_program << ": --" << option << " takes " << takes << '\n';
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

// A later option overrides what --recommended set for it: the header no
// longer names it.
void overridden(Settings& settings, std::string_view option)
{
    std::erase_if(settings.m_recommended, [&](const std::string& set) {
        return set.compare(0, option.size(), option) == 0;
    });
}

void recommended(Settings& settings)
{
    settings.m_desc = true;
    settings.m_dna = true;
    settings.m_iupac = true;
    settings.m_scheme = "ribosum85-60";
    settings.m_band = AlignOptions::BAND_AUTO;
    settings.m_recommended.assign(std::begin(RECOMMENDED), std::end(RECOMMENDED));
}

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

// A first record number: a whole number from 1 to INT_MAX.
bool parse_first_record(const char* text, int& first)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || v < 1 || v > INT_MAX)
        return false;
    first = static_cast<int>(v);
    return true;
}

}  // namespace

namespace {

// The names of the values of an option that names them.
template <typename Value>
struct Named {
    Value m_value;
    const char* m_name;
};

constexpr Named<Settings::Format> FORMATS[] = {
    {Settings::Format::TEXT, "text"},
    {Settings::Format::STOCKHOLM, "stockholm"},
};

constexpr Named<Settings::Part> PARTS[] = {
    {Settings::Part::FIRST, "first"},
    {Settings::Part::MIDDLE, "middle"},
    {Settings::Part::LAST, "last"},
    {Settings::Part::WHOLE, "whole"},
};

template <typename Value, std::size_t N>
std::optional<Value> value_named(const Named<Value> (&names)[N], std::string_view name)
{
    for (const Named<Value>& n : names)
        if (name == n.m_name) return n.m_value;
    return std::nullopt;
}

// The value's name (every value has one).
template <typename Value, std::size_t N>
std::string name_of(const Named<Value> (&names)[N], Value value)
{
    for (const Named<Value>& n : names)
        if (value == n.m_value) return n.m_name;
    return names[N - 1].m_name;
}

}  // namespace

std::optional<Settings::Format> format_named(std::string_view name) { return value_named(FORMATS, name); }

std::string format_name(Settings::Format format) { return name_of(FORMATS, format); }

std::optional<Settings::Part> part_named(std::string_view name) { return value_named(PARTS, name); }

std::string part_name(Settings::Part part) { return name_of(PARTS, part); }

std::string program_name(const char* argv0)
{
    const std::string whole = argv0 != nullptr ? argv0 : "";
    const auto slash = whole.rfind('/');
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

void write_usage(const std::string& program)
{
    write_usage_to(std::cerr, program);
}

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
        {"desc", no_argument, nullptr, OPTION_DESC},
        {"recommended", no_argument, nullptr, OPTION_RECOMMENDED},
        {"iupac", no_argument, nullptr, OPTION_IUPAC},
        {"max-memory", required_argument, nullptr, OPTION_MAX_MEMORY},
        {"pp", no_argument, nullptr, OPTION_PP},
        {"decode", required_argument, nullptr, OPTION_DECODE},
        {"free-ends", no_argument, nullptr, OPTION_FREE_ENDS},
        {"first-record", required_argument, nullptr, OPTION_FIRST_RECORD},
        {"chunk", no_argument, nullptr, OPTION_CHUNK},
        {"part", required_argument, nullptr, OPTION_PART},
        {"merge", no_argument, nullptr, OPTION_MERGE},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 1;
    optind = 1;
    int c;
    bool others = false;  // options beside --merge
    bool part = false;    // --part given
    while ((c = getopt_long(argc, argv, OPTION_STRING, LONG_OPTIONS, nullptr)) != -1) {
        others = others || c != OPTION_MERGE;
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
            overridden(settings, "--band");
            break;
        case OPTION_FORMAT:
            if (const auto named = format_named(optarg)) settings.m_format = *named;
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
        case OPTION_DESC:
            settings.m_desc = true;
            break;
        case OPTION_RECOMMENDED:
            recommended(settings);
            break;
        case OPTION_IUPAC:
            settings.m_iupac = true;
            break;
        case OPTION_SCORING: {
            const auto& names = score::scheme_names();
            if (std::find(names.begin(), names.end(), optarg) == names.end())
                return invalid_argument(settings, "scoring", optarg, scheme_list());
            settings.m_scheme = optarg;
            overridden(settings, "--scoring");
            break;
        }
        case OPTION_PP:
            settings.m_pp = true;
            break;
        case OPTION_DECODE:
            if (std::string_view(optarg) == "score") settings.m_decoding = AlignOptions::Decoding::SCORE;
            else if (std::string_view(optarg) == "mea") settings.m_decoding = AlignOptions::Decoding::MEA;
            else return invalid_argument(settings, "decode", optarg, "score or mea");
            break;
        case OPTION_FREE_ENDS:
            settings.m_freeEnds = true;
            break;
        case OPTION_MAX_MEMORY:
            if (!parse_size(optarg, settings.m_maxMemory))
                return invalid_argument(settings, "max-memory", optarg,
                                        "a size: bytes, or a number with K, M, G or T, as 500M or 4G");
            break;
        case OPTION_FIRST_RECORD:
            if (!parse_first_record(optarg, settings.m_firstRecord))
                return invalid_argument(settings, "first-record", optarg);
            break;
        case OPTION_CHUNK:
            settings.m_chunk = true;
            break;
        case OPTION_PART:
            if (const auto named = part_named(optarg)) settings.m_part = *named;
            else return invalid_argument(settings, "part", optarg, "first, middle, last or whole");
            part = true;
            break;
        case OPTION_MERGE:
            settings.m_merge = true;
            break;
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
    // The chunks carry the options of their run; any given here would be
    // ignored.
    if (settings.m_merge && others) {
        std::cerr << settings.m_program << ": --merge takes no other option\n";
        write_usage(settings.m_program);
        return STATUS_USAGE;
    }
    // A run that writes its output whole is no part of one.
    if (part && !settings.m_chunk) {
        std::cerr << settings.m_program << ": --part is only for --chunk\n";
        write_usage(settings.m_program);
        return STATUS_USAGE;
    }
    firstOperand = optind;
    return std::nullopt;
}
