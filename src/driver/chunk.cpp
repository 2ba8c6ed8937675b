// The chunk form of a run: written by --chunk, read by --merge.
#include "driver/chunk.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "base/util.h"

namespace {

// Turns the results of a run into lines of tab-separated fields and reads such lines back.
// ChunkWriter escapes each field and closes each line with a lone ".", so read_chunk_entry can
// split on tabs and tell a line that was cut short. It classifies a line and checks its numbers,
// leaving record kinds to read_record. The opening entries then go one by one to add_to_preamble,
// which depends on their order, since later ones are checked against earlier ones. Writer and
// reader share the field order of every kind, so a change to one needs the same change to the
// other.
constexpr std::string_view VERSION_KIND = "varnolt-chunk";
constexpr std::string_view VERSION = "2";
constexpr std::string_view WHOLE = ".";  // the last field of a whole line

// Tab and newline are among these bytes, which is what keeps separators out of fields. Bytes from
// 0x80 up are not, so UTF-8 text passes unchanged.
bool must_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Why the input could not be read, as the chunk form names it.
constexpr struct {
    Fasta::Failure m_failure;
    const char* m_name;
} FAILURES[] = {
    {Fasta::PREAMBLE_TOO_LONG, "preamble"},
    {Fasta::RECORD_TOO_LONG, "record"},
    {Fasta::NO_RECORD, "empty"},
    {Fasta::READ_ERROR, "error"},
    {Fasta::NONE, "error"},
};

// NONE and READ_ERROR are both written as "error". Reading goes the other way through the same
// table and takes the first match, so "error" comes back as READ_ERROR; that row must stay above
// the one for NONE.
std::string failure_name(Fasta::Failure failure)
{
    for (const auto& f : FAILURES)
        if (f.m_failure == failure) return f.m_name;
    return "error";
}

std::optional<Fasta::Failure> failure_of(std::string_view name)
{
    for (const auto& f : FAILURES)
        if (name == f.m_name) return f.m_failure;
    return std::nullopt;
}

// Bad input is reported as an entry of its own kind with a message, not by an exception, so the
// caller decides what to do with the line.
ChunkEntry invalid(std::string why)
{
    ChunkEntry entry;
    entry.m_kind = ChunkEntry::INVALID;
    entry.m_error = std::move(why);
    return entry;
}

// The record entries, by their fields after the kind.
ChunkEntry read_record(std::string_view kind, const std::vector<std::string>& f)
{
    ChunkEntry entry;
    entry.m_kind = ChunkEntry::RECORD;
    RecordReport& report = entry.m_report;
    RecordLabel& record = entry.m_record;
    // Each kind fills this in from its first field, and the one check at the end serves them all.
    std::optional<std::int64_t> number;
    // An aligned record whose posteriors were left out has three fields
    // more: what their tables would need, the budget, and whether the best
    // score stands in for mea.
    if (kind == "aligned" && (f.size() == 12 || f.size() == 15)) {
        report.m_kind = RecordReport::ALIGNED;
        const auto length = number_of<std::size_t>(f[2]);
        const auto score = number_of<int>(f[4]);
        const auto memory = number_of<std::int64_t>(f[5]);
        const auto seconds = number_of<double>(f[6]);
        const auto band = number_of<int>(f[7]);
        number = number_of<std::int64_t>(f[0]);
        // Values are parsed into optionals first and copied only once all are present, because
        // number_of gives nothing for blanks, trailing text or a number out of range.
        if (!length || !score || !memory || !seconds || !band) return invalid("malformed aligned entry");
        record.m_length = *length;
        record.m_description = f[3];
        report.m_score = *score;
        report.m_memory = *memory;
        report.m_seconds = *seconds;
        report.m_band = *band;
        report.m_structureLine = f[8];
        report.m_unfoldedLine = f[9];
        report.m_foldedLine = f[10];
        report.m_ppLine = f[11];
        // The lines are read column by column against each other, so they must be equally long.
        // Only the posterior line may be empty, which stands for posteriors that were not given.
        if (report.m_unfoldedLine.size() != report.m_foldedLine.size() ||
            report.m_foldedLine.size() != report.m_structureLine.size() ||
            (!report.m_ppLine.empty() && report.m_ppLine.size() != report.m_foldedLine.size()))
            return invalid("alignment lines differ in length");
        if (f.size() == 15) {
            const auto need = number_of<std::uint64_t>(f[12]);
            const auto budget = number_of<std::uint64_t>(f[13]);
            if (!need || !budget || (f[14] != "0" && f[14] != "1")) return invalid("malformed aligned entry");
            // The entry has no field for the last argument: for an aligned record it is set to
            // true here, while an unexecutable entry carries it as its sixth field.
            report.m_unexecutable.emplace(*need, *budget, true);
            report.m_bestInstead = f[14] == "1";
        }
        record.m_name = f[1];
    } else if (kind == "failed" && f.size() == 6) {
        report.m_kind = RecordReport::FAILED;
        const auto length = number_of<std::size_t>(f[2]);
        number = number_of<std::int64_t>(f[0]);
        if (!length) return invalid("malformed failed entry");
        record.m_name = f[1];
        record.m_length = *length;
        record.m_description = f[3];
        record.m_text = f[4];
        report.m_message = f[5];
    } else if (kind == "unexecutable" && f.size() == 6) {
        report.m_kind = RecordReport::OUT_OF_MEMORY;
        number = number_of<std::int64_t>(f[0]);
        const auto length = number_of<std::size_t>(f[2]);
        if (!length || (f[5] != "0" && f[5] != "1")) return invalid("malformed unexecutable entry");
        record.m_name = f[1];
        record.m_length = *length;
        // An empty need means that the writer had no figures, and the report then stays without
        // them. The budget field is not looked at in that case.
        if (!f[3].empty()) {
            const auto need = number_of<std::uint64_t>(f[3]);
            const auto budget = number_of<std::uint64_t>(f[4]);
            if (!need || !budget) return invalid("malformed unexecutable entry");
            report.m_unexecutable.emplace(*need, *budget, f[5] == "1");
        }
    } else if (kind == "fault" && f.size() == 1) {
        report.m_kind = RecordReport::FAULT;
        number = number_of<std::int64_t>(f[0]);
    } else {
        return invalid("malformed " + std::string(kind) + " entry");
    }
    // Records count from 1. A missing or malformed number ends here too, whatever the kind.
    if (!number || *number < 1) return invalid("malformed record number");
    record.m_number = *number;
    entry.m_number = *number;
    return entry;
}

}  // namespace

// The inverse of unescape_field. A tab becomes \x09 and a backslash is doubled. A leading dot
// becomes \x2e, so a structure such as "..((" is written as \x2e.((, with only its first dot
// changed.
std::string escape_field(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // No field begins with ".", so that only the last field of a whole
        // line can be "." and every line cut short is told from one.
        if (!must_escape(byte) && !(i == 0 && c == '.')) {
            out += c;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out += code;
        }
    }
    return out;
}

// Accepts what escape_field writes and gives nothing for the rest: a raw control byte, a leading
// dot, an unfinished escape such as "\x4", or a backslash followed by anything but a second one or
// x and two hex digits. Hex digits may be of either case, and an escape of a printable character
// is accepted too.
std::optional<std::string> unescape_field(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    if (!text.empty() && text[0] == '.') return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (must_escape(static_cast<unsigned char>(c)) && c != '\\') return std::nullopt;
        if (c != '\\') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
                   hex_digit(text[i + 3]) >= 0) {
            // The loop itself steps over the backslash, so 3 more skips x and both digits. For
            // "\x2e" the byte is 2 * 16 + 14 = 46, a dot.
            out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

namespace {

// The settings the output of a run depends on are those of the options
// that a chunk carries as entries of their own (OptionEntry::Chunk::KEY),
// keyed by the option's name, in their order there. Chunks that differ in
// one of them are of other runs, and --merge names it.
const OptionEntry* output_setting(std::string_view key)
{
    for (const OptionEntry* setting : chunk_options())
        if (key == setting->Key()) return setting;
    return nullptr;
}

// Its place among them.
std::ptrdiff_t order(std::string_view key)
{
    const std::vector<const OptionEntry*>& settings = chunk_options();
    // A key that is no output setting is looked up as a null pointer, is not found, and so sorts
    // behind all the settings.
    return std::find(settings.begin(), settings.end(), output_setting(key)) - settings.begin();
}

}  // namespace

// Gives the first difference as words for a message, or nothing when the two agree. Options come
// first, so that the user sees the name of the option rather than one of its consequences. The
// standard error text, the first record and the part are not compared, as they may differ between
// chunks of one run.
std::optional<std::string> ChunkPreamble::Difference(const ChunkPreamble& other) const
{
    for (const OptionEntry* setting : chunk_options()) {
        // A setting without an entry gives nothing, so one chunk that has the entry and one that
        // lacks it differ, while two that lack it agree.
        const auto value = [&](const ChunkPreamble& p) -> std::optional<std::string> {
            for (const auto& [key, text] : p.m_options)
                if (key == setting->Key()) return text;
            return std::nullopt;
        };
        if (value(*this) != value(other)) return setting->Shown();
    }
    if (m_scale != other.m_scale) return "the scoring";
    if (m_head != other.m_head) return "the header";
    if (m_foldedName != other.m_foldedName || m_foldedBases != other.m_foldedBases ||
        m_foldedStructure != other.m_foldedStructure || m_foldedClasses != other.m_foldedClasses ||
        m_seedNames != other.m_seedNames || m_seedRows != other.m_seedRows ||
        m_seedColumns != other.m_seedColumns)
        return "the folded sequence";
    return std::nullopt;
}

// Entries are added in the order of chunk_options, the order that add_to_preamble insists on when
// it reads them back. A setting whose m_write gives nothing gets no entry. Scale, header and
// folded sequence are not touched here; the caller has to fill them in.
void settings_to_preamble(const Settings& settings, ChunkPreamble& preamble)
{
    preamble.m_options.clear();
    for (const OptionEntry* setting : chunk_options())
        if (auto text = setting->m_write(settings)) preamble.m_options.emplace_back(setting->Key(), std::move(*text));
    preamble.m_first = settings.m_firstRecord;
    preamble.m_part = settings.m_part;
}

// Only the options are carried over, not the first record or the part. The result of m_read is not
// looked at: add_to_preamble has already tried each text on a scratch Settings before storing it.
void preamble_to_settings(const ChunkPreamble& preamble, Settings& settings)
{
    for (const auto& [key, text] : preamble.m_options)
        if (const OptionEntry* setting = output_setting(key)) setting->m_read(text, settings);
}

// The closing mark is written raw, past escape_field, which would turn it into \x2e. It is
// therefore the one field of a line that can be ".".
void ChunkWriter::Line(const std::vector<std::string>& fields)
{
    for (const std::string& field : fields) m_out << escape_field(field) << '\t';
    m_out << WHOLE << '\n';
}

// The order matters to the reader: members need their rows before the columns line can be checked,
// and that line is also checked against the folded bases written above it. The first entry comes
// last.
void ChunkWriter::Preamble(const ChunkPreamble& p)
{
    Line({std::string(VERSION_KIND), std::string(VERSION)});
    for (const auto& [key, value] : p.m_options) Line({"option", key, value});
    Line({"option", "scale", std::to_string(p.m_scale)});
    for (const std::string& line : p.m_head) Line({"head", line});
    // The fourth field is left out when there are no classes, and the reader takes an entry of
    // three fields to mean the same.
    if (p.m_foldedClasses.empty())
        Line({"folded", p.m_foldedName, p.m_foldedBases, p.m_foldedStructure});
    else
        Line({"folded", p.m_foldedName, p.m_foldedBases, p.m_foldedStructure, p.m_foldedClasses});
    // Names and rows are parallel lists, so there must be a row for each name.
    for (std::size_t m = 0; m < p.m_seedNames.size(); ++m) Line({"member", p.m_seedNames[m], p.m_seedRows[m]});
    if (!p.m_seedRows.empty()) {
        // The columns are written as a mask as long as a seed row: columns 1 and 3 of a row of
        // five give ".x.x.". Each index must be below the row length.
        std::string marks(p.m_seedRows.front().size(), '.');
        for (std::size_t c : p.m_seedColumns) marks[c] = 'x';
        Line({"columns", marks});
    }
    Line({"stderr", p.m_stderr});
    Line({"first", std::to_string(p.m_first), part_name(p.m_part)});
    m_out.flush();
}

// Writes one line per record, with the fields in the order in which read_record takes them by
// index.
void ChunkWriter::Record(const RecordLabel& record, const RecordReport& report)
{
    const std::string number = std::to_string(record.m_number);
    switch (report.m_kind) {
    case RecordReport::ALIGNED: {
        std::vector<std::string> fields = {
            "aligned", number, record.m_name, std::to_string(record.m_length), record.m_description,
            std::to_string(report.m_score), std::to_string(report.m_memory), exact_text(report.m_seconds),
            std::to_string(report.m_band), report.m_structureLine, report.m_unfoldedLine, report.m_foldedLine,
            report.m_ppLine};
        // The three extra fields raise the count after the kind from 12 to 15, and that count is
        // how the reader knows that they are there.
        if (const std::optional<Unexecutable>& u = report.m_unexecutable)
            fields.insert(fields.end(), {std::to_string(u->m_need), std::to_string(u->m_budget),
                                         report.m_bestInstead ? "1" : "0"});
        Line(fields);
        break;
    }
    case RecordReport::FAILED:
        Line({"failed", number, record.m_name, std::to_string(record.m_length),
              record.m_description, record.m_text, report.m_message});
        break;
    case RecordReport::OUT_OF_MEMORY: {
        const std::optional<Unexecutable>& u = report.m_unexecutable;
        // Without figures both fields are empty and the flag is "0". The entry keeps its six
        // fields, so the reader can still tell it by their number.
        Line({"unexecutable", number, record.m_name, std::to_string(record.m_length),
              u ? std::to_string(u->m_need) : "", u ? std::to_string(u->m_budget) : "",
              u && u->m_overBudget ? "1" : "0"});
        break;
    }
    case RecordReport::FAULT: Line({"fault", number}); break;
    }
    // Flushing after each record hands it to the stream's target at once, so that a run that dies
    // later loses no record already finished.
    m_out.flush();
}

void ChunkWriter::Note(const std::string& text)
{
    Line({"note", text});
    m_out.flush();
}

void ChunkWriter::Unreadable(Fasta::Failure failure, const std::string& name, std::int64_t number)
{
    Line({"unreadable", failure_name(failure), name, std::to_string(number)});
    m_out.flush();
}

void ChunkWriter::End(int status, std::int64_t next)
{
    Line({"end", std::to_string(status), std::to_string(next)});
    m_out.flush();
}

// Sorts a line, given without its newline, into a kind. An empty line is BLANK, one without the
// closing mark is CUT, and one that is whole but wrong is INVALID with a message, so the caller
// can tell an interrupted write from a bad file.
ChunkEntry read_chunk_entry(std::string_view line)
{
    ChunkEntry entry;
    if (line.empty()) {
        entry.m_kind = ChunkEntry::BLANK;
        return entry;
    }
    std::vector<std::string_view> raw;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        // The last piece runs to the end of the line. "end\t0\t8\t." splits into "end", "0", "8"
        // and ".", and a line cut after a tab ends in an empty piece.
        raw.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    // A lone "." has no kind and counts as cut too. So does a line that ends in a carriage return,
    // as its last field is then not exactly the mark.
    if (raw.size() < 2 || raw.back() != WHOLE) {
        entry.m_kind = ChunkEntry::CUT;
        return entry;
    }
    raw.pop_back();
    const std::string_view kind = raw.front();
    for (std::size_t i = 1; i < raw.size(); ++i) {
        // Splitting comes before unescaping, so a tab that was escaped inside a field cannot
        // divide it.
        auto field = unescape_field(raw[i]);
        if (!field) return invalid("malformed field");
        entry.m_fields.push_back(std::move(*field));
    }
    const std::vector<std::string>& f = entry.m_fields;
    if (kind == VERSION_KIND) {
        // The version is compared as text, and any other value is refused rather than read in
        // part.
        if (f.size() != 1 || f[0] != VERSION) return invalid("a chunk of another version");
        entry.m_kind = ChunkEntry::START;
    } else if (kind == "option" && f.size() == 2) {
        entry.m_kind = ChunkEntry::OPTION;
    } else if (kind == "head" && f.size() == 1) {
        entry.m_kind = ChunkEntry::HEAD;
    } else if (kind == "folded" && (f.size() == 3 || f.size() == 4)) {
        entry.m_kind = ChunkEntry::FOLDED;
    } else if (kind == "member" && f.size() == 2) {
        entry.m_kind = ChunkEntry::MEMBER;
    } else if (kind == "columns" && f.size() == 1) {
        entry.m_kind = ChunkEntry::COLUMNS;
    } else if (kind == "stderr" && f.size() == 1) {
        entry.m_kind = ChunkEntry::STDERR;
    } else if (kind == "first" && f.size() == 2) {
        const auto first = number_of<std::int64_t>(f[0]);
        const auto part = part_named(f[1]);
        if (!first || *first < 1 || !part) return invalid("malformed first entry");
        entry.m_kind = ChunkEntry::FIRST;
        entry.m_number = *first;
        entry.m_part = *part;
    } else if (kind == "aligned" || kind == "failed" || kind == "unexecutable" || kind == "fault") {
        ChunkEntry record = read_record(kind, f);
        // read_record has copied what it needs by now, so the fields can be moved. They go along
        // with an invalid entry as well.
        record.m_fields = std::move(entry.m_fields);
        return record;
    } else if (kind == "note" && f.size() == 1) {
        entry.m_kind = ChunkEntry::NOTE;
    } else if (kind == "unreadable" && f.size() == 3) {
        const auto failure = failure_of(f[0]);
        const auto number = number_of<std::int64_t>(f[2]);
        if (!failure || !number || *number < 1) return invalid("malformed unreadable entry");
        entry.m_kind = ChunkEntry::UNREADABLE;
        entry.m_failure = *failure;
        entry.m_number = *number;
    } else if (kind == "end" && f.size() == 2) {
        const auto status = number_of<int>(f[0]);
        const auto next = number_of<std::int64_t>(f[1]);
        // Neither number is held to a range here, unlike the record numbers above.
        if (!status || !next) return invalid("malformed end entry");
        entry.m_kind = ChunkEntry::END;
        entry.m_status = *status;
        entry.m_number = *next;
    } else if (kind == "exit" && f.size() == 1) {
        // An exit status, as a shell gives it: 0 to 255.
        const auto status = number_of<int>(f[0]);
        if (!status || *status < 0 || *status > 255) return invalid("malformed exit entry");
        entry.m_kind = ChunkEntry::EXIT;
        entry.m_status = *status;
    } else if (kind == "chunks" && f.size() == 1) {
        const auto count = number_of<std::int64_t>(f[0]);
        if (!count || *count < 1) return invalid("malformed chunks entry");
        entry.m_kind = ChunkEntry::COUNT;
        entry.m_number = *count;
    } else {
        // A known kind with the wrong number of fields ends here too, apart from the record kinds,
        // which read_record reports as malformed. The kind is escaped so that control bytes do not
        // reach the message.
        return invalid("unknown entry \"" + escape_field(kind) + "\"");
    }
    return entry;
}

// Adds one opening entry to the preamble and gives nothing on success, or else the reason for
// refusing it. After a refusal the preamble should be dropped, since the columns case stores its
// list before its last check. The field indexes rely on read_chunk_entry having checked the
// counts.
std::optional<std::string> add_to_preamble(ChunkPreamble& p, const ChunkEntry& entry)
{
    const std::vector<std::string>& f = entry.m_fields;
    switch (entry.m_kind) {
    case ChunkEntry::OPTION: {
        const std::string& key = f[0];
        const std::string& value = f[1];
        // The scale is a member of its own rather than one of the listed settings, so it is taken
        // out before the lookup and is free of the order rule.
        if (key == "scale") {
            const auto scale = number_of<int>(value);
            if (!scale || *scale < 1) return "malformed option " + key;
            p.m_scale = *scale;
            return std::nullopt;
        }
        const OptionEntry* setting = output_setting(key);
        if (setting == nullptr) return "unknown option \"" + escape_field(key) + "\"";
        // Each once, in their order, so that chunks of one run hold the
        // same entries.
        if (!p.m_options.empty() && order(p.m_options.back().first) >= order(key))
            return "option " + key + " out of its place";
        // A scratch object: the value is read only to see that it is well formed, and its text is
        // what gets stored.
        Settings settings;
        if (!setting->m_read(value, settings)) return "malformed option " + key;
        p.m_options.emplace_back(key, value);
        return std::nullopt;
    }
    case ChunkEntry::HEAD: p.m_head.push_back(f[0]); return std::nullopt;
    case ChunkEntry::FOLDED:
        // Bases, structure and classes describe the same positions one for one.
        if (f[1].size() != f[2].size() || (f.size() == 4 && f[3].size() != f[1].size()))
            return "folded bases and structure differ in length";
        p.m_foldedName = f[0];
        p.m_foldedBases = f[1];
        p.m_foldedStructure = f[2];
        p.m_foldedClasses = f.size() == 4 ? f[3] : "";
        return std::nullopt;
    case ChunkEntry::MEMBER:
        // Each row is held against the first, which is enough to make them all equally long.
        if (!p.m_seedRows.empty() && f[1].size() != p.m_seedRows.front().size())
            return "members of the seed differ in length";
        p.m_seedNames.push_back(f[0]);
        p.m_seedRows.push_back(f[1]);
        return std::nullopt;
    case ChunkEntry::COLUMNS:
        // Needs the members first: with no row there is no length to check the mask against.
        if (p.m_seedRows.empty() || f[0].size() != p.m_seedRows.front().size())
            return "consensus columns that do not fit the seed";
        p.m_seedColumns.clear();
        for (std::size_t c = 0; c < f[0].size(); ++c)
            if (f[0][c] == 'x') p.m_seedColumns.push_back(c);
        // Each marked column stands for one base of the folded sequence, so the folded entry must
        // have come before. A mask ".x.x." gives columns 1 and 3 and fits only two bases.
        if (p.m_seedColumns.size() != p.m_foldedBases.size())
            return "consensus columns that do not fit the folded sequence";
        return std::nullopt;
    case ChunkEntry::STDERR: p.m_stderr = f[0]; return std::nullopt;
    case ChunkEntry::FIRST:
        p.m_first = entry.m_number;
        p.m_part = entry.m_part;
        return std::nullopt;
    // Records, notes and the like are refused, and so is the version line, which the caller has to
    // deal with itself.
    default: return "not part of the opening of a chunk";
    }
}
