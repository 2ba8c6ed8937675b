// The command line: the settings of a run, the one table of its options,
// and from it the usage text and the reading of the options.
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
#include <sstream>
#include <string_view>
#include <vector>

#include "aligner/korvel.h"
#include "base/budget.h"
#include "base/util.h"
#include "driver/svg.h"
#include "driver/version.h"

namespace {

// Turns the command line into a Settings value, driven by the table OPTIONS. read_options builds
// getopt's short string and long table from it, finds the entry for each option met and runs its
// setter on the shared Settings, in the order typed, so a later option can override an earlier
// one. Combinations are checked after the last option. The usage texts are printed from the same
// entries, and chunk_options picks out those that a chunk carries by key, with functions that
// write and read their values as text. An empty Outcome means that the run goes on; a value is the
// exit status to end with.
constexpr const char* VERSION = version::TEXT;
// Codes of the long options, outside the range of option letters: this
// plus the option's place in the table.
constexpr int LONG_CODES = 1000;
// The limit holds for a number typed by the user. The count that parse_threads takes from
// Workers::Available() for 0 is not compared with it.
constexpr int MAX_THREADS = 1024;
// What --recommended sets: the settings that measure best on real RNA
// (bench/README.md). A later capability that measures better joins here.
// It also takes all cores unless --threads is given, before it or after:
// the threads change no result, so the header does not name them.
constexpr const char* RECOMMENDED[] = {"--desc", "--dna", "--iupac", "--scoring ribosum85-60",
                                       "--band auto"};

// Joins the scheme names as "a, b, c". Both the usage line of --scoring and the hint after a wrong
// value come from here, so a scheme added to score::scheme_names() shows up in both.
std::string scheme_list()
{
    std::string list;
    for (const std::string& name : score::scheme_names()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// A value as the usage text shows it.
template <typename Value>
std::string shown(const Value& value)
{
    // A stream drops trailing zeros: a default of 3.0 shows as 3 and 2.5 as 2.5, where
    // std::to_string would give 3.000000 and 2.500000.
    std::ostringstream text;
    text << value;
    return text.str();
}

// The invalid-argument line, then what the option takes where that helps, then the
// usage text.
int invalid_argument(const Settings& settings, const std::string& option, const char* text,
                     const std::string& takes = "")
{
    // The text is the option's value and is not null here: the setters of options without a value
    // return true, so they do not come this way. The option is its key without dashes; the hint
    // below puts "--" before it, so an entry with m_takes must have a long name.
    std::cerr << settings.m_program << ": invalid argument -- " << option << ' ' << text << '\n';
    if (!takes.empty()) std::cerr << settings.m_program << ": --" << option << " takes " << takes << '\n';
    write_usage_fault(settings.m_program);
    return STATUS_USAGE;
}

// A gap score as the user typed it, times the scale. Values whose truncation
// would not fit an int (also inf and nan) are refused.
bool parse_gap(const char* text, std::optional<double>& value)
{
    // atof reads as much as is a number and ignores the rest: "1.5x" is 1.5 and "x" is 0. The
    // result is stored already scaled, which is why the usage text divides the default scores by
    // the scale.
    const double v = std::atof(text) * score::SCALE;
    // The bounds lie one beyond the int range and are themselves refused, because truncation goes
    // toward zero: 2147483647.9 becomes 2147483647 and passes, 2147483648 does not; -2147483648.5
    // passes, -2147483649 does not. A double holds both bounds exactly.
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
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good width. Where long is wider than int, the comparison with INT_MAX catches what
    // ERANGE does not. Trailing text is ignored: "80x" is 80.
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || v < 0 || v > INT_MAX) return false;
    width = static_cast<int>(v);
    return true;
}

// A thread count: a whole number from 0 (all available) to MAX_THREADS.
bool parse_threads(const char* text, int& threads)
{
    // The end pointer makes this stricter than parse_width: end == text means that no digits were
    // found, as in "x", and anything but the terminator at end means text after the number, as in
    // "4x". Both are refused.
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > MAX_THREADS) return false;
    // The 0 is replaced at once, so m_threads holds the number found on this machine and not the 0
    // that was typed.
    threads = v == 0 ? Workers::Available() : static_cast<int>(v);
    return true;
}

// Letters of pseudoknot classes, possibly none.
bool parse_classes(const char* text, std::string& classes)
{
    // The letters are compared with ASCII ranges: isalpha would follow the locale and is undefined
    // for a negative char. Empty text passes the loop and is stored, as a choice of no classes.
    for (const char* c = text; *c != '\0'; ++c)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
    classes = text;
    return true;
}

// Names must match exactly, case included: "Stockholm" is refused. On false the format keeps the
// value it had.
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
    // Entries are matched by their beginning, since they may carry a value: "--band" removes
    // "--band auto". An option passed here must therefore not be the start of another entry's
    // name; "--d" would remove both "--desc" and "--dna".
    std::erase_if(settings.m_recommended, [&](const std::string& set) {
        return set.compare(0, option.size(), option) == 0;
    });
}

// The fields set here and the texts in RECOMMENDED are two statements of one choice, and nothing
// derives one from the other. The run follows the fields and the header the texts, so a change to
// one needs the same change to the other.
void recommended(Settings& settings)
{
    settings.m_desc = true;
    settings.m_dna = true;
    settings.m_iupac = true;
    settings.m_scheme = "ribosum85-60";
    settings.m_band = AlignOptions::BAND_AUTO;
    // Not named in the header: progress changes no output.
    settings.m_progressOnTerminal = true;
    // A --threads read earlier has set m_threadsGiven and keeps its count; one read later simply
    // overwrites what is set here.
    if (!settings.m_threadsGiven) settings.m_threads = Workers::Available();
    // The whole list is put back, not added to. After "--band 20 --recommended" the band is auto
    // again and the list names it; after "--recommended --band 20" the band is 20 and "--band
    // auto" is gone from the list.
    settings.m_recommended.assign(std::begin(RECOMMENDED), std::end(RECOMMENDED));
}

// A band: a whole number of bases from 0 up, or "auto".
bool parse_band(const char* text, int& band)
{
    if (std::strcmp(text, "auto") == 0) {
        band = AlignOptions::BAND_AUTO;
        return true;
    }
    // The first character must be a digit, because strtol would also take leading spaces and a
    // sign. This refuses "-5", "+5", " 5" and empty text, and makes sure that strtol below finds a
    // number.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The largest band is 1073741823, the last whose double (2147483646) still fits an int.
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
    // The digit test plays the same part as in parse_band. Base 10 is fixed, so "007" is 7, while
    // "0x5" stops at the x and is refused. On failure the number set before stays.
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || v < 1 || v > INT_MAX)
        return false;
    first = static_cast<int>(v);
    return true;
}

// The names of the values of an option that names them.
template <typename Value>
struct Named {
    Value m_value;
    const char* m_name;
};

// The one list of format names. The option, the chunk writer and the chunk reader all look names
// up here, so what format_name writes is what format_named can read back.
constexpr Named<Settings::Format> FORMATS[] = {
    {Settings::Format::TEXT, "text"},
    {Settings::Format::STOCKHOLM, "stockholm"},
};

// Serves --part through part_named and messages through part_name. A part added to the enum needs
// a row here to be accepted and named.
constexpr Named<Settings::Part> PARTS[] = {
    {Settings::Part::FIRST, "first"},
    {Settings::Part::MIDDLE, "middle"},
    {Settings::Part::LAST, "last"},
    {Settings::Part::WHOLE, "whole"},
};

// The array is taken by reference so that its length N is deduced and the loop needs no end
// marker. No match gives an empty result, which the setters turn into a refusal.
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
    // Stands for values with no row. A new enum value left out of its table would be shown under
    // the name of the last row, which for PARTS is "whole".
    return names[N - 1].m_name;
}

// The chunk form's text of settings, and back.
std::string bit(bool value) { return value ? "1" : "0"; }

// The member is a template argument, so each flag gets a plain function without captures to put
// into the table. A false flag is written too, as "0", unlike a gap that was not given, for which
// write_gap returns no text.
template <bool Settings::*Flag>
std::optional<std::string> write_bit(const Settings& s)
{
    return bit(s.*Flag);
}

// Just "0" and "1" are accepted. Other text, such as "true", is refused and leaves the flag as it
// was.
template <bool Settings::*Flag>
bool read_bit(const std::string& text, Settings& s)
{
    if (text != "0" && text != "1") return false;
    s.*Flag = text == "1";
    return true;
}

// The value is assigned only when the whole conversion succeeded, so callers can pass a settings
// field directly and it keeps its content on failure.
template <typename Number>
bool read_number(const std::string& text, Number& value)
{
    const auto number = number_of<Number>(text);
    if (number) value = *number;
    return number.has_value();
}

// An unset gap gives no text, which keeps "not given" apart from a gap of 0.
template <std::optional<double> Settings::*Gap>
std::optional<std::string> write_gap(const Settings& s)
{
    return s.*Gap ? std::optional<std::string>(exact_text(*(s.*Gap))) : std::nullopt;
}

// The text holds the stored, already scaled value, so it is not multiplied by the scale as
// parse_gap does with a typed one; doing so would scale it twice. The local double is there
// because the field is an optional, which stays as it was if the text is no number.
template <std::optional<double> Settings::*Gap>
bool read_gap(const std::string& text, Settings& s)
{
    double value = 0;
    if (!read_number(text, value)) return false;
    s.*Gap = value;
    return true;
}

// An option that takes no value and sets a flag.
template <bool Settings::*Flag>
bool set_flag(Settings& s, const char*)
{
    // The second parameter is unused: getopt gives these options no value. Repeating the option
    // changes nothing.
    s.*Flag = true;
    return true;
}

// Declared ahead of OPTIONS because the two depend on each other: the --help entry calls
// write_usage_to and write_extended_options, and both loop over the table.
void write_usage_to(std::ostream& out, const std::string& program);
void write_extended_options(std::ostream& out);
void suggest_option(const Settings& settings, const char* argument);

using Chunk = OptionEntry::Chunk;

// Every option, each in one place: its names, whether it takes a value,
// its lines of the usage text (in their order there), what it does, and
// how a chunk carries it. Long options only extend the short ones, which
// keep their option string and their behaviour.
const OptionEntry OPTIONS[] = {
    {.m_letter = 'd', .m_value = true, .m_usage = "  -d n      specify gap-open score (default: {})\n",
     .m_fill = [] { return std::vector<std::string>{shown(score::DEFAULT_GAP_OPEN / score::SCALE)}; },
     .m_set = [](Settings& s, const char* v) { return parse_gap(v, s.m_gapOpen); },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 6, .m_write = write_gap<&Settings::m_gapOpen>,
     .m_read = read_gap<&Settings::m_gapOpen>},
    {.m_letter = 'e', .m_value = true, .m_usage = "  -e n      specify gap-extend score (default: {})\n",
     .m_fill = [] { return std::vector<std::string>{shown(score::DEFAULT_GAP_EXTEND / score::SCALE)}; },
     .m_set = [](Settings& s, const char* v) { return parse_gap(v, s.m_gapExtend); },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 7, .m_write = write_gap<&Settings::m_gapExtend>,
     .m_read = read_gap<&Settings::m_gapExtend>},
    {.m_letter = 'h', .m_usage = "  -h        show this message\n",
     .m_end = [](const Settings& s) -> Outcome {
         // An entry with m_end stops the reading where it stands: "-h --bogus" shows the usage and
         // ends with STATUS_OK, while "--bogus -h" is a usage fault before -h is reached. This
         // text goes to standard error; that of --help goes to standard output.
         write_usage(s.m_program);
         return STATUS_OK;
     },
     .m_chunk = Chunk::NEVER},
    {.m_letter = 'v', .m_usage = "  -v        show progress\n", .m_set = set_flag<&Settings::m_verbose>},
    {.m_letter = 'w', .m_value = true,
     .m_usage = "  -w n      maximum number of bases displayed in a line (default: {})\n",
     .m_fill = [] { return std::vector<std::string>{shown(DEFAULT_WIDTH)}; },
     .m_set = [](Settings& s, const char* v) { return parse_width(v, s.m_width); },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 1,
     .m_write = [](const Settings& s) -> std::optional<std::string> { return std::to_string(s.m_width); },
     .m_read = [](const std::string& t, Settings& s) { return read_number(t, s.m_width) && s.m_width >= 0; }},
    // The answer never depends on the threads.
    {.m_long = "threads", .m_value = true,
     .m_usage = "  --threads n  threads: records side by side, or within one (default: 1; 0: all)\n",
     .m_set = [](Settings& s, const char* v) {
         // The flag must be set for a --recommended that comes later, which would otherwise
         // replace this count with all cores. Setting it before the value is checked does no harm,
         // since a refused value ends the reading.
         s.m_threadsGiven = true;
         return parse_threads(v, s.m_threads);
     }},
    {.m_long = "svg", .m_value = true,
     .m_usage = "  --svg FILE   also draw every alignment as an arc diagram into FILE (SVG)\n",
     .m_set = [](Settings& s, const char* v) {
         s.m_svgPath = v;
         return true;
     },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 3, .m_write = [](const Settings& s) { return s.m_svgPath; },
     .m_read = [](const std::string& t, Settings& s) {
         s.m_svgPath = t;
         return true;
     }},
    {.m_long = "svg-records", .m_value = true,
     .m_usage = "  --svg-records LIST\n"
                "               with --svg: draw these records in full, also beside the matrix of\n"
                "               more than {} records (LIST: numbers and ranges, as 1,3,10-12)\n",
     .m_fill = [] { return std::vector<std::string>{std::to_string(svg::FULL_PANELS_UP_TO)}; },
     .m_set = [](Settings& s, const char* v) {
         // The parse is a trial, and the text itself is kept: it is what m_write puts into a chunk
         // and what m_read checks again in the same way.
         if (!svg::RecordList::Parse(v)) return false;
         s.m_svgRecords = v;
         return true;
     },
     .m_takes = [] { return std::string("record numbers and ranges of them, as 1,3,10-12"); },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 16, .m_write = [](const Settings& s) { return s.m_svgRecords; },
     .m_read = [](const std::string& t, Settings& s) {
         s.m_svgRecords = t;
         return svg::RecordList::Parse(t).has_value();
     }},
    {.m_long = "band", .m_value = true,
     .m_usage = "  --band w     align within w bases of a guide alignment (w >= 0, or auto)\n",
     .m_set = [](Settings& s, const char* v) {
         // A refused value leaves the recommended list alone. The chunk carries m_band as a
         // number, so "auto" travels as the value of BAND_AUTO and not as a word. m_read does not
         // call overridden, because the list, already shortened, travels under the key of
         // --recommended.
         if (!parse_band(v, s.m_band)) return false;
         overridden(s, "--band");
         return true;
     },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 4,
     .m_write = [](const Settings& s) -> std::optional<std::string> { return std::to_string(s.m_band); },
     .m_read = [](const std::string& t, Settings& s) { return read_number(t, s.m_band); }},
    {.m_long = "format", .m_value = true,
     .m_usage = "  --format f   output format: text (default) or stockholm\n",
     .m_set = [](Settings& s, const char* v) {
         const auto format = format_named(v);
         if (format) s.m_format = *format;
         return format.has_value();
     },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 2,
     .m_write = [](const Settings& s) -> std::optional<std::string> { return format_name(s.m_format); },
     .m_read = [](const std::string& t, Settings& s) {
         // An unknown name leaves TEXT in the settings, not the format from before, and the false
         // result is the sign that the value was refused.
         const auto format = format_named(t);
         s.m_format = format.value_or(Settings::Format::TEXT);
         return format.has_value();
     }},
    {.m_long = "folded-format", .m_value = true,
     .m_usage = "  --folded-format f\n"
                "               folded file format: auto (default), plain, stockholm, dotbracket\n",
     .m_set = [](Settings& s, const char* v) { return parse_folded_format(v, s.m_foldedFormat); },
     .m_chunk = Chunk::FOLDED},
    {.m_long = "name", .m_value = true,
     .m_usage = "  --name s     the folded sequence of a Stockholm or dot-bracket file\n"
                "               (default: the first)\n",
     .m_set = [](Settings& s, const char* v) {
         s.m_choice.m_name = v;
         return true;
     },
     .m_chunk = Chunk::FOLDED},
    {.m_long = "family",
     .m_usage = "  --family     the folded file is a Stockholm alignment of a family: align to\n"
                "               the family as a whole (its consensus columns and structure)\n",
     .m_set = set_flag<&Settings::m_family>, .m_chunk = Chunk::KEY, .m_chunkPlace = 17,
     .m_write = [](const Settings& s) -> std::optional<std::string> {
         if (!s.m_family) return std::nullopt;  // chunks of plain runs read as they did
         return bit(true);
     },
     .m_read = read_bit<&Settings::m_family>},
    {.m_long = "pk", .m_value = true, .m_usage = "  --pk l       pseudoknot letter classes kept (default: all)\n",
     .m_set = [](Settings& s, const char* v) {
         if (!parse_classes(v, s.m_choice.m_pseudoknots.m_classes)) return false;
         // Records that the option was given. An empty list of letters is a valid choice, so the
         // letters alone could not tell it from no choice at all.
         s.m_choice.m_pseudoknots.m_chosen = true;
         return true;
     },
     .m_chunk = Chunk::FOLDED},
    {.m_long = "dna", .m_usage = "  --dna        read T and t in the unfolded sequences as U and u\n",
     .m_set = set_flag<&Settings::m_dna>, .m_chunk = Chunk::KEY, .m_chunkPlace = 9,
     .m_write = write_bit<&Settings::m_dna>, .m_read = read_bit<&Settings::m_dna>},
    {.m_long = "scoring", .m_value = true, .m_usage = "  --scoring s  scoring scheme: {} (default: {})\n",
     .m_fill = [] { return std::vector<std::string>{scheme_list(), score::scheme_names().front()}; },
     .m_set = [](Settings& s, const char* v) {
         // The name must be one of the list exactly, case included. Settings and recommended list
         // are touched only after it was found.
         const auto& names = score::scheme_names();
         if (std::find(names.begin(), names.end(), v) == names.end()) return false;
         s.m_scheme = v;
         overridden(s, "--scoring");
         return true;
     },
     .m_takes = scheme_list, .m_chunk = Chunk::KEY, .m_chunkPlace = 5,
     .m_write = [](const Settings& s) -> std::optional<std::string> { return s.m_scheme; },
     .m_read = [](const std::string& t, Settings& s) {
         s.m_scheme = t;
         const auto& names = score::scheme_names();
         return std::find(names.begin(), names.end(), t) != names.end();
     }},
    {.m_long = "help", .m_usage = "  --help       show this message\n",
     .m_end = [](const Settings& s) -> Outcome {
         // Cleared so that output_failed, which prints errno as the reason, does not report an
         // error left over from something before this output.
         errno = 0;
         write_usage_to(std::cout, s.m_program);
         write_extended_options(std::cout);
         // The flush has to come before the verdict: text for a full disk can sit in the buffer
         // without an error, and the failure shows when it is pushed out. Without it the exit
         // status would be STATUS_OK for a help text that was lost.
         return output_failed(s, true) ? STATUS_INPUT : STATUS_OK;
     },
     .m_chunk = Chunk::NEVER},
    {.m_long = "version", .m_usage = "  --version    show the version\n",
     .m_end = [](const Settings& s) -> Outcome {
         errno = 0;
         // __DATE__ is fixed when this source file is compiled, so a build that does not recompile
         // it keeps the earlier date.
         std::cout << "varnolt " << VERSION << " (" << __DATE__ << ")\n";
         return output_failed(s, true) ? STATUS_INPUT : STATUS_OK;
     },
     .m_chunk = Chunk::NEVER},
    {.m_long = "desc", .m_usage = "  --desc       the rest of a FASTA name line is a description, not sequence\n",
     .m_set = set_flag<&Settings::m_desc>, .m_chunk = Chunk::KEY, .m_chunkPlace = 8,
     .m_write = write_bit<&Settings::m_desc>, .m_read = read_bit<&Settings::m_desc>},
    {.m_long = "recommended",
     .m_usage = "  --recommended\n"
                "               the settings that measure best on real RNA: {},\n"
                "               on all cores unless --threads is given\n",
     .m_fill = [] {
         // The entries are joined with spaces, giving "--desc --dna --iupac --scoring ribosum85-60
         // --band auto", which can be typed as it stands.
         std::string list;
         for (const char* option : RECOMMENDED) {
             if (!list.empty()) list += ' ';
             list += option;
         }
         return std::vector<std::string>{list};
     },
     .m_set = [](Settings& s, const char*) {
         recommended(s);
         return true;
     },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 12,
     .m_write = [](const Settings& s) -> std::optional<std::string> {
         if (s.m_recommended.empty()) return std::nullopt;
         std::string list;
         // Entries are separated by newlines because some contain a space themselves: split at
         // spaces, "--band auto" would become two. After "--recommended --band 20" the text has
         // four lines, the last of them "--scoring ribosum85-60".
         for (const std::string& option : s.m_recommended) list += (list.empty() ? "" : "\n") + option;
         return list;
     },
     .m_read = [](const std::string& t, Settings& s) {
         s.m_recommended = lines_of(t);
         // An empty text is refused: m_write gives no text at all for an empty list, so it does
         // not come from there.
         return !t.empty();
     }},
    {.m_long = "iupac",
     .m_usage = "  --iupac      take the ambiguity codes R Y S W K M B D H V N in the unfolded sequences\n",
     .m_set = set_flag<&Settings::m_iupac>, .m_chunk = Chunk::KEY, .m_chunkPlace = 10,
     .m_write = write_bit<&Settings::m_iupac>, .m_read = read_bit<&Settings::m_iupac>},
    // What an unexecutable record's message says.
    {.m_long = "max-memory", .m_value = true,
     .m_usage = "  --max-memory SIZE\n"
                "               most memory one record's tables may take, as 500M, 4G or bytes\n"
                "               (default: {} with --band, else all there is)\n",
     .m_fill = [] { return std::vector<std::string>{size_text(KORVEL::Budget(0, true))}; },
     .m_set = [](Settings& s, const char* v) { return parse_size(v, s.m_maxMemory); },
     .m_takes = [] { return std::string("a size: bytes, or a number with K, M, G or T, as 500M or 4G"); },
     .m_chunk = Chunk::KEY, .m_chunkPlace = 11,
     .m_write = [](const Settings& s) -> std::optional<std::string> { return std::to_string(s.m_maxMemory); },
     .m_read = [](const std::string& t, Settings& s) { return read_number(t, s.m_maxMemory); }},
    {.m_long = "pp", .m_usage = "  --pp         show the posterior probability of every aligned residue\n",
     .m_set = set_flag<&Settings::m_pp>, .m_chunk = Chunk::KEY, .m_chunkPlace = 13,
     .m_write = write_bit<&Settings::m_pp>, .m_read = read_bit<&Settings::m_pp>},
    {.m_long = "decode", .m_value = true,
     .m_usage = "  --decode d   the alignment: score (default: the best-scoring one) or mea\n"
                "               (maximum expected accuracy)\n",
     .m_set = [](Settings& s, const char* v) {
         if (std::string_view(v) == "score") s.m_decoding = AlignOptions::Decoding::SCORE;
         else if (std::string_view(v) == "mea") s.m_decoding = AlignOptions::Decoding::MEA;
         else return false;
         return true;
     },
     .m_takes = [] { return std::string("score or mea"); }, .m_chunk = Chunk::KEY, .m_chunkPlace = 14,
     .m_write = [](const Settings& s) -> std::optional<std::string> {
         return s.m_decoding == AlignOptions::Decoding::MEA ? "mea" : "score";
     },
     .m_read = [](const std::string& t, Settings& s) {
         // Text other than "mea" gives SCORE here, and the line below refuses it unless it is
         // "score".
         s.m_decoding = t == "mea" ? AlignOptions::Decoding::MEA : AlignOptions::Decoding::SCORE;
         return t == "mea" || t == "score";
     }},
    {.m_long = "free-ends",
     .m_usage = "  --free-ends  unfolded bases beyond either end of the folded sequence, and folded\n"
                "               bases beyond either end of the unfolded one, cost nothing\n",
     .m_set = set_flag<&Settings::m_freeEnds>, .m_chunk = Chunk::KEY, .m_chunkPlace = 15,
     .m_write = write_bit<&Settings::m_freeEnds>, .m_read = read_bit<&Settings::m_freeEnds>},
    {.m_long = "free-flanks",
     .m_usage = "  --free-flanks\n"
                "               unfolded bases beyond either end of the folded sequence cost\n"
                "               nothing; the folded sequence is aligned end to end\n",
     .m_set = set_flag<&Settings::m_freeFlanks>, .m_chunk = Chunk::KEY, .m_chunkPlace = 18,
     .m_write = write_bit<&Settings::m_freeFlanks>, .m_read = read_bit<&Settings::m_freeFlanks>},
    {.m_long = "local",
     .m_usage = "  --local      local ends: unfolded bases beyond either end of the folded sequence\n"
                "               pay an insert's opening once, for the first of them, and nothing\n"
                "               more; the folded sequence is aligned end to end\n",
     .m_set = set_flag<&Settings::m_local>, .m_chunk = Chunk::KEY, .m_chunkPlace = 19,
     .m_write = write_bit<&Settings::m_local>, .m_read = read_bit<&Settings::m_local>},
    {.m_long = "first-record", .m_value = true,
     .m_usage = "  --first-record n\n"
                "               number the records from n (default: 1)\n",
     .m_set = [](Settings& s, const char* v) { return parse_first_record(v, s.m_firstRecord); },
     .m_chunk = Chunk::FIRST},
    {.m_long = "chunk", .m_usage = "  --chunk      write the chunk form of the run, for --merge\n",
     .m_set = set_flag<&Settings::m_chunk>, .m_chunk = Chunk::NEVER},
    {.m_long = "part", .m_value = true,
     .m_usage = "  --part p     with --chunk: the input is this part of the run's: first, middle,\n"
                "               last or whole (default)\n",
     .m_set = [](Settings& s, const char* v) {
         const auto named = part_named(v);
         if (named) s.m_part = *named;
         return named.has_value();
     },
     .m_takes = [] { return std::string("first, middle, last or whole"); }, .m_chunk = Chunk::FIRST},
    {.m_long = "merge",
     .m_usage = "  --merge      merge the chunk forms named as operands (or on standard input)\n"
                "               into the output of one run\n",
     .m_set = set_flag<&Settings::m_merge>, .m_chunk = Chunk::NEVER},
    // Shows nothing in a chunk, whose run is a part of one (the merge
    // shows the chunks), nor with -v, whose meters it would break.
    {.m_long = "progress",
     .m_usage = "  --progress   a line on standard error, redrawn in place: records done of those\n"
                "               read, the ones in work, the time so far and an estimate of the rest\n",
     .m_set = set_flag<&Settings::m_progress>},
    // Refused with --chunk: a plan is no output a merge could take.
    {.m_long = "plan",
     .m_usage = "  --plan       for each record, the engine, the band and the memory its run would\n"
                "               take, without aligning\n",
     .m_set = set_flag<&Settings::m_plan>, .m_chunk = Chunk::NEVER},
};

// An option's lines of the usage text, each "{}" filled.
std::string usage_of(const OptionEntry& entry)
{
    const std::vector<std::string> fill = entry.m_fill != nullptr ? entry.m_fill() : std::vector<std::string>();
    std::string text;
    std::size_t next = 0;
    for (const char* c = entry.m_usage; *c != '\0'; ++c) {
        // Looking at c[1] stays within the string, since c[0] is known not to be the terminator.
        // The n-th "{}" takes the n-th filling: for --scoring first the list of schemes, then the
        // default. Once the fillings are used up, further braces are copied as they are, and
        // filled-in text is not searched again.
        if (c[0] == '{' && c[1] == '}' && next < fill.size()) {
            text += fill[next++];
            // Steps over the closing brace; the loop's own step takes the opening one.
            ++c;
        } else {
            text += *c;
        }
    }
    return text;
}

// The usage text, to standard error for -h and for every usage fault, to
// standard output for --help: the letter options.
void write_usage_to(std::ostream& out, const std::string& program)
{
    out << "VARNOLT -- an implementation of Lormidan\n"
        << "version: " << VERSION << " (" << __DATE__ << ")\n"
        << "usage: " << program << " [options] folded-sequence [unfolded-sequences]\n"
        << "options:\n";
    // Entries in the table have either a letter or a long name, not both, so the entries printed
    // here and those of write_extended_options do not overlap in --help.
    for (const OptionEntry& entry : OPTIONS)
        if (entry.m_letter != 0) out << usage_of(entry);
    out.flush();
}

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // One row of the usual table is enough. After round i, row[j] is the distance from the first i
    // characters of a to the first j of b. It starts as the row for an empty a, where j characters
    // have to be inserted.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the value of the previous round at j - 1, which the loop has already overwritten
        // in the row by the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three ways are dropping a character of a, adding one of b, and keeping or
            // replacing one. Two swapped letters count as two edits: "bnad" is 2 away from "band".
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// After getopt's line on a long option no option begins with: the closest
// long option, where it is close (a slip of a key or two), as "did you mean
// --recommended?". An ambiguous start or a fault of a known option's value
// gets nothing: getopt's line says what is wrong.
void suggest_option(const Settings& settings, const char* argument)
{
    // The caller may pass null or a word that is no long option; neither gets a suggestion.
    if (argument == nullptr || std::strncmp(argument, "--", 2) != 0) return;
    std::string_view name = argument + 2;
    // Cuts off a value given with "=": "--bnd=5" is looked up as "bnd". With no "=" find gives
    // npos and the whole name stays.
    name = name.substr(0, name.find('='));
    if (name.empty()) return;
    const OptionEntry* closest = nullptr;
    std::size_t best = 0;
    for (const OptionEntry& entry : OPTIONS) {
        if (entry.m_long == nullptr) continue;
        const std::string_view known = entry.m_long;
        // Covers two cases in which the name is no slip: the start of several options, as "free"
        // is of --free-ends and --free-flanks, and a full name whose value was at fault. A name
        // longer than the known one does not match.
        if (known.compare(0, name.size(), name) == 0) return;
        const std::size_t distance = edit_distance(name, known);
        // With equal distances the option that stands first in the table is kept.
        if (closest == nullptr || distance < best) {
            closest = &entry;
            best = distance;
        }
    }
    // One edit needs a name of at least 3 characters and two edits one of at least 5, so that
    // short names do not match at random. "--bnd" is 1 away from band, and 2 < 3 suggests --band;
    // "--bnad" is 2 away, and 4 < 4 fails, so nothing is said.
    if (closest != nullptr && best <= 2 && 2 * best < name.size())
        std::cerr << settings.m_program << ": did you mean " << closest->Shown() << "?\n";
}

// The rest of --help: the long options.
void write_extended_options(std::ostream& out)
{
    // Not flushed here; the --help entry does that through output_failed, which also reports a
    // failure.
    out << "extended options:\n";
    for (const OptionEntry& entry : OPTIONS)
        if (entry.m_long != nullptr) out << usage_of(entry);
}

}  // namespace

// The name without dashes, "band" or "d", as the invalid-argument line shows it. The long name
// wins where there is one.
std::string OptionEntry::Key() const
{
    return m_long != nullptr ? std::string(m_long) : std::string(1, m_letter);
}

std::string OptionEntry::Shown() const { return (m_long != nullptr ? "--" : "-") + Key(); }

std::span<const OptionEntry> option_table() { return OPTIONS; }

const std::vector<const OptionEntry*>& chunk_options()
{
    // Built at the first call and kept. The pointers lead into OPTIONS, which is not changed and
    // lives as long as the program, so callers may hold on to them.
    static const std::vector<const OptionEntry*> keys = [] {
        std::vector<const OptionEntry*> list;
        for (const OptionEntry& entry : OPTIONS)
            if (entry.m_chunk == OptionEntry::Chunk::KEY) list.push_back(&entry);
        // The table stands in the order of the usage text, so the order in a chunk needs a number
        // of its own: -w is 1, --format 2, --svg 3. std::sort does not keep the order of equals,
        // so places must be distinct; 1 to 19 are taken, and a new key with 20 leaves the existing
        // order as it is.
        std::sort(list.begin(), list.end(),
                  [](const OptionEntry* a, const OptionEntry* b) { return a->m_chunkPlace < b->m_chunkPlace; });
        return list;
    }();
    return keys;
}

std::optional<Settings::Format> format_named(std::string_view name) { return value_named(FORMATS, name); }

std::string format_name(Settings::Format format) { return name_of(FORMATS, format); }

std::optional<Settings::Part> part_named(std::string_view name) { return value_named(PARTS, name); }

std::string part_name(Settings::Part part) { return name_of(PARTS, part); }

std::string program_name(const char* argv0)
{
    // A program can be started without even an argv[0]; the name is then empty. Otherwise it is
    // what follows the last slash: "bin/varnolt" gives "varnolt".
    const std::string whole = argv0 != nullptr ? argv0 : "";
    const auto slash = whole.rfind('/');
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

void write_usage(const std::string& program)
{
    write_usage_to(std::cerr, program);
}

void write_usage_fault(const std::string& program)
{
    // This lists the letter options alone, so the line after it tells where the long ones are
    // found.
    write_usage(program);
    std::cerr << program << ": --help lists every option; --recommended sets those that measure best"
              << " on real RNA\n";
}

AlignOptions align_options(const Settings& settings, const score::Scoring& scoring)
{
    AlignOptions options;
    // Only the address is kept: the scoring must outlive the returned options, and a temporary
    // must not be passed.
    options.m_scoring = &scoring;
    options.m_verbose = settings.m_verbose;
    options.m_band = settings.m_band;
    options.m_maxMemory = settings.m_maxMemory;
    options.m_posteriors = settings.m_pp;
    options.m_decoding = settings.m_decoding;
    // Free flanks are free ends without the free folded ends.
    options.m_freeEnds = settings.m_freeEnds || settings.m_freeFlanks || settings.m_local;
    // --free-ends is the widest choice and wins over the other two: beside --free-flanks it still
    // gives false here. With --free-flanks or --local alone this is true and the folded ends are
    // not free. It is also true when none of the three is given, but then m_freeEnds is false.
    options.m_flanksOnly = !settings.m_freeEnds;
    // Free flanks given beside local ends keep their flanks free.
    options.m_pricedFlanks = settings.m_local && !settings.m_freeFlanks;
    return options;
}

bool output_failed(const Settings& settings, bool flush)
{
    // Three places can hold a failure: the flush done now, stdout's error mark, which stays set
    // after an earlier write, and the state of std::cout. Without flush, text still in the buffer
    // has not been tried and is not judged.
    const bool failed = (flush && std::fflush(stdout) != 0) || std::ferror(stdout) != 0 ||
                        !std::cout.good();
    if (failed) {
        // Taken before anything is printed, because writing to standard error may itself change
        // errno. A 0 means that no reason is known, and the message then ends after "write error".
        const int error = errno;
        std::cerr << settings.m_program << ": write error";
        if (error != 0) std::cerr << ": " << std::strerror(error);
        std::cerr << '\n';
    }
    return failed;
}

Outcome read_options(int argc, char* argv[], Settings& settings, int& firstOperand)
{
    // Gives "d:e:hvw:" for the present table; the colon tells getopt that the letter takes a
    // value.
    static const std::string letters = [] {
        std::string text;
        for (const OptionEntry& entry : OPTIONS)
            if (entry.m_letter != 0) text += std::string(1, entry.m_letter) + (entry.m_value ? ":" : "");
        return text;
    }();
    static const std::vector<option> longOptions = [] {
        std::vector<option> table;
        for (std::size_t i = 0; i < std::size(OPTIONS); ++i)
            if (OPTIONS[i].m_long != nullptr)
                table.push_back({OPTIONS[i].m_long, OPTIONS[i].m_value ? required_argument : no_argument,
                                 nullptr, LONG_CODES + static_cast<int>(i)});
        // getopt_long finds the end of the table by this entry of zeros.
        table.push_back({nullptr, 0, nullptr, 0});
        return table;
    }();
    // The names looked up below must exist in the table. For a missing one the result points past
    // its end and equals no entry, so the check that depends on it would quietly stop working.
    const auto named = [](const char* name) {
        return std::find_if(std::begin(OPTIONS), std::end(OPTIONS), [&](const OptionEntry& entry) {
            return entry.m_long != nullptr && std::strcmp(entry.m_long, name) == 0;
        });
    };
    static const OptionEntry* const merge = named("merge");
    static const OptionEntry* const partOption = named("part");
    static const OptionEntry* const progressOption = named("progress");
    // With opterr set, getopt prints its own line on a fault, which the suggestion and the usage
    // text then follow. optind is a global that keeps its place between calls, so it goes back to
    // the first argument here.
    opterr = 1;
    optind = 1;
    int c;
    bool others = false;  // options beside --merge (--progress may go with it)
    bool part = false;    // --part given
    while ((c = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr)) != -1) {
        const OptionEntry* entry = nullptr;
        // Undoes the coding above: 1005 - 1000 is OPTIONS[5]. Other codes are letters, except "?"
        // and ":", by which getopt reports a fault; for those the entry stays null.
        if (c >= LONG_CODES && c < LONG_CODES + static_cast<int>(std::size(OPTIONS)))
            entry = &OPTIONS[c - LONG_CODES];
        else if (c != '?' && c != ':')
            for (const OptionEntry& letter : OPTIONS)
                if (letter.m_letter == c) entry = &letter;
        if (entry == nullptr) {
            // After a fault in a long option optind has moved past it, so the word before is the
            // one at fault. The range check keeps the index inside argv.
            suggest_option(settings, optind > 0 && optind <= argc ? argv[optind - 1] : nullptr);
            write_usage_fault(settings.m_program);
            return STATUS_USAGE;
        }
        others = others || (entry != merge && entry != progressOption);
        part = part || entry == partOption;
        // Must come before the setter is called: the entries with an m_end have no m_set.
        if (entry->m_end != nullptr) return entry->m_end(settings);
        if (!entry->m_set(settings, optarg))
            return invalid_argument(settings, entry->Key(), optarg, entry->m_takes != nullptr ? entry->m_takes() : "");
    }
    // The chunks carry the options of their run; any given here would be
    // ignored.
    if (settings.m_merge && others) {
        // The combinations are checked here and not in the setters because they do not depend on
        // the order typed: "--dna --merge" is refused just as "--merge --dna" is.
        std::cerr << settings.m_program << ": --merge takes no other option\n";
        write_usage_fault(settings.m_program);
        return STATUS_USAGE;
    }
    // A plan is no output a merge could take.
    if (settings.m_plan && settings.m_chunk) {
        std::cerr << settings.m_program << ": --plan is not for --chunk\n";
        write_usage_fault(settings.m_program);
        return STATUS_USAGE;
    }
    // The posteriors' sums keep no insert state apart, which a flank's
    // one-off cost would read.
    const bool localEnds = settings.m_local && !settings.m_freeFlanks;
    // The same condition as for m_pricedFlanks in align_options, and to be kept in step with it:
    // --local with --free-flanks has free flanks, so --pp and --decode mea are allowed beside the
    // two. When both of these are given to --local alone, the message names --pp.
    if (localEnds && (settings.m_pp || settings.m_decoding == AlignOptions::Decoding::MEA)) {
        std::cerr << settings.m_program << ": --local has no posteriors: " << (settings.m_pp ? "--pp" : "--decode mea")
                  << " does not go with it\n";
        write_usage_fault(settings.m_program);
        return STATUS_USAGE;
    }
    // Records drawn in full need a document to be drawn in.
    if (settings.m_svgRecords && !settings.m_svgPath) {
        std::cerr << settings.m_program << ": --svg-records is only for --svg\n";
        write_usage(settings.m_program);
        return STATUS_USAGE;
    }
    // A family is the whole of a Stockholm seed, not one sequence of a file.
    if (settings.m_family && (!settings.m_choice.m_name.empty() ||
                              (settings.m_foldedFormat != FoldedFormat::AUTO &&
                               settings.m_foldedFormat != FoldedFormat::STOCKHOLM))) {
        // An explicit --folded-format auto or stockholm passes. If both a name and another format
        // were given, the message speaks of --name.
        std::cerr << settings.m_program << ": --family aligns to every member of a Stockholm seed: "
                  << (settings.m_choice.m_name.empty() ? "--folded-format" : "--name")
                  << " does not go with it\n";
        write_usage_fault(settings.m_program);
        return STATUS_USAGE;
    }
    // A run that writes its output whole is no part of one.
    if (part && !settings.m_chunk) {
        // The variable is needed because "--part whole" sets the same value as the default, so
        // m_part cannot show whether the option was given.
        std::cerr << settings.m_program << ": --part is only for --chunk\n";
        write_usage_fault(settings.m_program);
        return STATUS_USAGE;
    }
    // GNU getopt_long moves operands behind the options while it reads, so from here to the end of
    // argv stand operands, even if they were typed in between. The index is set on success alone;
    // a caller that gets a status must not use it.
    firstOperand = optind;
    return std::nullopt;
}
