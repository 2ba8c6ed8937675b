// The chunk form: fields that hold any byte, entries read back as written,
// and lines cut short told from whole ones.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/util.h"
#include "driver/chunk.h"

namespace {

using namespace std::string_literals;

// Checks that a chunk, a run's output kept as lines of tab-separated fields, survives writing and
// reading, and that damaged or foreign lines are refused. Example settings become a preamble,
// which the writer puts out ahead of records, a note, an unreadable entry and the end; the tests
// split that text into lines and parse each one. Parsing judges a line by itself, while adding it
// to a preamble also checks option names, values and order. Comparing two preambles tells whether
// their runs would give the same kind of output.
Settings example_settings()
{
    Settings s;
    s.m_width = 7;
    s.m_format = Settings::Format::STOCKHOLM;
    s.m_svgPath = "out dir/a.svg";
    s.m_band = AlignOptions::BAND_AUTO;
    s.m_gapOpen = -4.000000001;  // no short decimal form
    s.m_recommended = {"--desc", "--scoring ribosum85-60"};
    s.m_pp = true;
    s.m_firstRecord = 41;
    s.m_part = Settings::Part::MIDDLE;
    return s;
}

// Takes the options from the settings and fills the rest by hand. The folded bases and structure
// have the same length, 6, as they describe the same positions.
ChunkPreamble preamble_of(const Settings& settings)
{
    ChunkPreamble p;
    settings_to_preamble(settings, p);
    p.m_scale = 2;
    p.m_head = {"Gorodkin score matrix (gap-open: -4, gap-extend: -2)", "band: auto"};
    p.m_foldedName = "fold";
    p.m_foldedBases = "gcaagc";
    p.m_foldedStructure = "((..))";
    p.m_stderr = "making skeletal tree...0.001s\n";
    return p;
}

ChunkPreamble example_preamble() { return preamble_of(example_settings()); }

// Records of every kind, with the bytes a name, a sequence or a message
// may hold: blanks, tabs, NUL, backslashes, a leading ".".
struct RecordCase {
    RecordLabel m_label;
    RecordReport m_report;
};

std::vector<RecordCase> example_records()
{
    std::vector<RecordCase> cases;
    RecordCase aligned;
    // Unescaped, the leading "." of this name could pass for the end of a line that was cut there,
    // and the backslash for the start of an escape.
    aligned.m_label = {41, ".a\\b", "", 6, ". a description\twith a tab"};
    aligned.m_report.m_kind = RecordReport::ALIGNED;
    aligned.m_report.m_score = -123456;
    aligned.m_report.m_memory = 20667920;
    aligned.m_report.m_seconds = 0.1 + 0.2;  // no short decimal form
    aligned.m_report.m_band = 14;
    // All alignment lines of a record, the posterior line included, are 7 long here; lines of
    // unequal length make the entry invalid.
    aligned.m_report.m_unfoldedLine = "gca-gc.";
    aligned.m_report.m_foldedLine = "gcaagc-";
    aligned.m_report.m_structureLine = "((..)).";
    cases.push_back(aligned);
    // The vector holds a copy of the first record, so this one can be changed into the second,
    // which differs in its number and posterior line alone.
    aligned.m_label.m_number = 42;
    aligned.m_report.m_ppLine = "99*.8*.";  // with --pp
    cases.push_back(aligned);
    RecordCase failed;
    // The s suffix keeps the text whole: a plain literal would end at the NUL, leaving 2 of the 7
    // characters.
    failed.m_label = {43, "n\tm", "gc\0Tagc"s, 7, ""};
    failed.m_report.m_kind = RecordReport::FAILED;
    failed.m_report.m_message = "irregular RNA sequence: \"gc\0Tagc\"\x7f\n"s;
    cases.push_back(failed);
    RecordCase memory;
    memory.m_label = {44, "big", "", 4090, ""};
    memory.m_report.m_kind = RecordReport::OUT_OF_MEMORY;
    // The shift is done in 64 bits, as 1 << 50 does not fit an int. The value also shows that
    // sizes beyond 32 bits are read back in full.
    memory.m_report.m_unexecutable.emplace(std::uint64_t{1} << 50, 1536u << 20, true);
    cases.push_back(memory);
    memory.m_label.m_number = 45;
    memory.m_report.m_unexecutable.reset();  // the aligner did not say
    cases.push_back(memory);
    RecordCase fault;
    fault.m_label = {46, "x", "", 1, ""};
    fault.m_report.m_kind = RecordReport::FAULT;
    cases.push_back(fault);
    return cases;
}

// The order here is the order in which EntriesReadBackAsWritten walks the lines, so a new entry
// has to be added in both places.
std::string written_chunk()
{
    std::ostringstream out;
    ChunkWriter writer(out);
    writer.Preamble(example_preamble());
    for (const RecordCase& c : example_records()) writer.Record(c.m_label, c.m_report);
    writer.Note("varnolt: record x has no sequence\n");
    writer.Unreadable(Fasta::RECORD_TOO_LONG, "big\\", 47);
    writer.End(2, 47);
    return out.str();
}

TEST(ChunkForm, FieldsHoldEveryByte)
{
    std::string every;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    const std::vector<std::string> fields = {"", ".", "..", "a.b", "\\", "\\x41", "\t\n", every};
    for (const std::string& field : fields) {
        const std::string escaped = escape_field(field);
        // A tab separates fields and a newline ends the line, so neither may appear raw. The NUL
        // is appended as a character, since inside a plain literal it would end the set.
        EXPECT_EQ(escaped.find_first_of("\t\n"s + '\0'), std::string::npos) << escaped;
        // A field that is just "." marks the end of a line, so no escaped field may start with
        // one.
        EXPECT_NE(escaped.substr(0, 1), ".");
        EXPECT_EQ(unescape_field(escaped), field) << escaped;
    }
}

TEST(ChunkForm, MalformedFieldsAreRefused)
{
    // Covers escapes that are incomplete or unknown, and bytes that have to be escaped but stand
    // raw: a leading ".", a tab and a DEL.
    for (const std::string field : {"\\", "\\x", "\\x4", "\\xg0", "\\n", ".", ".a", "a\tb", "a\x7f"})
        EXPECT_FALSE(unescape_field(field)) << field;
}

TEST(ChunkForm, EntriesReadBackAsWritten)
{
    const std::vector<std::string> lines = lines_of(written_chunk());
    ChunkPreamble preamble;
    std::size_t i = 0;
    ASSERT_EQ(read_chunk_entry(lines[i++]).m_kind, ChunkEntry::START);
    // The loop stops at the first record without stepping past it, so i still points at that line
    // for the loop over the records.
    for (ChunkEntry entry; (entry = read_chunk_entry(lines[i])).m_kind != ChunkEntry::RECORD; ++i)
        ASSERT_EQ(add_to_preamble(preamble, entry), std::nullopt) << lines[i];
    const ChunkPreamble expected = example_preamble();
    EXPECT_EQ(preamble.Difference(expected), std::nullopt);
    // Difference ignores the saved messages, the first record and the part, so these are compared
    // one by one.
    EXPECT_EQ(preamble.m_options, expected.m_options);
    EXPECT_EQ(preamble.m_stderr, expected.m_stderr);
    EXPECT_EQ(preamble.m_first, expected.m_first);
    EXPECT_EQ(preamble.m_part, expected.m_part);
    // And back into the settings of the run, as the merge takes them.
    Settings back;
    preamble_to_settings(preamble, back);
    ChunkPreamble again;
    settings_to_preamble(back, again);
    EXPECT_EQ(again.m_options, expected.m_options);

    for (const RecordCase& c : example_records()) {
        const ChunkEntry entry = read_chunk_entry(lines[i++]);
        ASSERT_EQ(entry.m_kind, ChunkEntry::RECORD) << entry.m_error;
        EXPECT_EQ(entry.m_record.m_number, c.m_label.m_number);
        EXPECT_EQ(entry.m_report.m_kind, c.m_report.m_kind);
        if (c.m_report.m_kind == RecordReport::OUT_OF_MEMORY) {
            EXPECT_EQ(entry.m_record.m_name, c.m_label.m_name);
            EXPECT_EQ(entry.m_record.m_length, c.m_label.m_length);
            const auto& got = entry.m_report.m_unexecutable;
            const auto& want = c.m_report.m_unexecutable;
            // An assertion, because both values are dereferenced below. Record 45 has none on
            // either side.
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_EQ(got->m_need, want->m_need);
                EXPECT_EQ(got->m_budget, want->m_budget);
                EXPECT_EQ(got->m_overBudget, want->m_overBudget);
            }
        }
        // For a fault only the number and kind are compared, and for a lack of memory also the
        // name, length and sizes checked above.
        if (c.m_report.m_kind == RecordReport::OUT_OF_MEMORY || c.m_report.m_kind == RecordReport::FAULT)
            continue;
        EXPECT_EQ(entry.m_record.m_name, c.m_label.m_name);
        EXPECT_EQ(entry.m_record.m_text, c.m_label.m_text);
        EXPECT_EQ(entry.m_record.m_description, c.m_label.m_description);
        EXPECT_EQ(entry.m_record.m_length, c.m_label.m_length);
        EXPECT_EQ(entry.m_report.m_score, c.m_report.m_score);
        EXPECT_EQ(entry.m_report.m_memory, c.m_report.m_memory);
        EXPECT_EQ(entry.m_report.m_seconds, c.m_report.m_seconds);
        EXPECT_EQ(entry.m_report.m_band, c.m_report.m_band);
        EXPECT_EQ(entry.m_report.m_unfoldedLine, c.m_report.m_unfoldedLine);
        EXPECT_EQ(entry.m_report.m_foldedLine, c.m_report.m_foldedLine);
        EXPECT_EQ(entry.m_report.m_structureLine, c.m_report.m_structureLine);
        EXPECT_EQ(entry.m_report.m_ppLine, c.m_report.m_ppLine);
        EXPECT_EQ(entry.m_report.m_message, c.m_report.m_message);
    }
    const ChunkEntry note = read_chunk_entry(lines[i++]);
    EXPECT_EQ(note.m_kind, ChunkEntry::NOTE);
    EXPECT_EQ(note.m_fields, std::vector<std::string>{"varnolt: record x has no sequence\n"});
    const ChunkEntry unreadable = read_chunk_entry(lines[i++]);
    EXPECT_EQ(unreadable.m_kind, ChunkEntry::UNREADABLE);
    EXPECT_EQ(unreadable.m_failure, Fasta::RECORD_TOO_LONG);
    // The fields leave out the entry's kind and the closing "."; the first is the sort of failure
    // and the second the name, here ending in a backslash.
    EXPECT_EQ(unreadable.m_fields[1], "big\\");
    EXPECT_EQ(unreadable.m_number, 47);
    const ChunkEntry end = read_chunk_entry(lines[i++]);
    EXPECT_EQ(end.m_kind, ChunkEntry::END);
    EXPECT_EQ(end.m_status, 2);
    EXPECT_EQ(end.m_number, 47);
    // Nothing may follow the end entry.
    EXPECT_EQ(i, lines.size());
}

// A crash may cut the last line anywhere: every part of a whole line reads
// as cut short, never as another entry.
TEST(ChunkForm, EveryLineCutShortIsToldFromAWholeOne)
{
    for (const std::string& line : lines_of(written_chunk())) {
        ASSERT_NE(read_chunk_entry(line).m_kind, ChunkEntry::CUT) << line;
        // Starts at 1, as an empty line is blank rather than cut. A cut inside a number shows why
        // the closing "." is needed: "end", 2, 4 would otherwise pass for a whole entry with 4 in
        // place of 47. A cut right after "gca-gc." is still told apart, because that last field is
        // more than a lone ".".
        for (std::size_t length = 1; length < line.size(); ++length)
            EXPECT_EQ(read_chunk_entry(line.substr(0, length)).m_kind, ChunkEntry::CUT)
                << line.substr(0, length);
    }
}

TEST(ChunkForm, WrongEntriesAreInvalid)
{
    // Each line ends in its ".", so it is refused for its content and not taken as cut short.
    const std::vector<std::string> wrong = {
        "varnolt-chunk\t1\t.",                       // another version
        "aligned\t1\tn\t6\t\t10\t0\t0\t-1\t((\t(\t(\t\t.",  // lines of other lengths
        "aligned\t1\tn\t6\t\t10\t0\t0\t-1\t(\t(\t(\t99\t.",  // a posterior line too long
        "aligned\t1\tn\t6\t10\t.",                     // too few fields
        "failed\t0\tn\t6\t\tt\tm\t.",                  // no record 0
        "unreadable\tlong\tn\t3\t.",                   // no such failure
        "end\tx\t3\t.",
        "first\t0\twhole\t.",
        "first\t1\t.",                               // no part
        "first\t1\tsecond\t.",
        "exit\t256\t.",                              // no exit status
        "exit\t-1\t.",
        "other\t.",
    };
    for (const std::string& line : wrong)
        EXPECT_EQ(read_chunk_entry(line).m_kind, ChunkEntry::INVALID) << line;
    ChunkPreamble preamble;
    // An unknown option is well formed as a line and is refused only when added to the preamble.
    ChunkEntry option = read_chunk_entry("option\tcolour\tred\t.");
    ASSERT_EQ(option.m_kind, ChunkEntry::OPTION);
    EXPECT_NE(add_to_preamble(preamble, option), std::nullopt);
    EXPECT_EQ(read_chunk_entry("").m_kind, ChunkEntry::BLANK);
}

// Every setting the output depends on tells runs apart, and is named.
TEST(ChunkForm, RunsDifferInWhatTheOutputShows)
{
    const ChunkPreamble base = example_preamble();
    ChunkPreamble later = base;
    // Chunks of one run differ in these three values, so they must not count as a difference.
    later.m_stderr = "making skeletal tree...0.2s\n";
    later.m_first = 99;
    later.m_part = Settings::Part::LAST;
    EXPECT_EQ(base.Difference(later), std::nullopt);
    // Each call starts from fresh example settings and makes its own change, so the name returned
    // belongs to that change. An empty string means no difference.
    const auto differs = [&](auto change) {
        Settings settings = example_settings();
        change(settings);
        return base.Difference(preamble_of(settings)).value_or("");
    };
    EXPECT_EQ(differs([](Settings& s) { s.m_width = 8; }), "-w");
    EXPECT_EQ(differs([](Settings& s) { s.m_format = Settings::Format::TEXT; }), "--format");
    EXPECT_EQ(differs([](Settings& s) { s.m_svgPath.reset(); }), "--svg");
    EXPECT_EQ(differs([](Settings& s) { s.m_band = 3; }), "--band");
    EXPECT_EQ(differs([](Settings& s) { s.m_scheme = "ribosum85-60"; }), "--scoring");
    // Differs from the example by 0.000000001, so the option's text must keep enough digits to
    // tell the two apart.
    EXPECT_EQ(differs([](Settings& s) { s.m_gapOpen = -4.000000002; }), "-d");
    EXPECT_EQ(differs([](Settings& s) { s.m_gapExtend = -2; }), "-e");
    EXPECT_EQ(differs([](Settings& s) { s.m_desc = true; }), "--desc");
    EXPECT_EQ(differs([](Settings& s) { s.m_dna = true; }), "--dna");
    EXPECT_EQ(differs([](Settings& s) { s.m_iupac = true; }), "--iupac");
    EXPECT_EQ(differs([](Settings& s) { s.m_maxMemory = 1; }), "--max-memory");
    EXPECT_EQ(differs([](Settings& s) { s.m_recommended.clear(); }), "--recommended");
    EXPECT_EQ(differs([](Settings& s) { s.m_pp = false; }), "--pp");
    EXPECT_EQ(differs([](Settings& s) { s.m_decoding = AlignOptions::Decoding::MEA; }), "--decode");
    EXPECT_EQ(differs([](Settings& s) { s.m_freeEnds = true; }), "--free-ends");
    EXPECT_EQ(differs([](Settings& s) { s.m_local = true; }), "--local");
    // What no setting here changes.
    EXPECT_EQ(differs([](Settings& s) { s.m_threads = 3; s.m_verbose = true; }), "");
    ChunkPreamble other = base;
    other.m_scale = 1;
    EXPECT_EQ(base.Difference(other), "the scoring");
    // Back to the base before each change, so that one difference is tested at a time.
    other = base;
    other.m_head.pop_back();
    EXPECT_EQ(base.Difference(other), "the header");
    other = base;
    other.m_foldedStructure = "(....)";
    EXPECT_EQ(base.Difference(other), "the folded sequence");
    other = base;
    // The base has no classes, so having them on one side alone is already a difference.
    other.m_foldedClasses = "BB..BB";
    EXPECT_EQ(base.Difference(other), "the folded sequence");
}

// The options of a chunk come each once, in their order, with a value
// they take.
TEST(ChunkForm, OptionsOutOfPlaceAreRefused)
{
    // Feeds the lines to one preamble in turn, since order and repetition show only against what
    // was added before.
    const auto refused = [](std::vector<std::string> lines) {
        ChunkPreamble preamble;
        for (const std::string& line : lines)
            if (add_to_preamble(preamble, read_chunk_entry(line))) return true;
        return false;
    };
    // Options may be left out between others, as long as those present keep their order: w, pp,
    // scale.
    EXPECT_FALSE(refused({"option\tw\t7\t.", "option\tpp\t1\t.", "option\tscale\t2\t."}));
    EXPECT_TRUE(refused({"option\tpp\t1\t.", "option\tw\t7\t."}));
    EXPECT_TRUE(refused({"option\tpp\t1\t.", "option\tpp\t1\t."}));
    EXPECT_TRUE(refused({"option\tpp\tyes\t."}));
    EXPECT_TRUE(refused({"option\tscoring\tnone\t."}));
    EXPECT_TRUE(refused({"option\tdecode\tbest\t."}));
    EXPECT_TRUE(refused({"option\tscale\t0\t."}));
}

// The letter classes of a folded structure read from WUSS travel in a
// fourth field of its entry, which a structure without them does not have.
TEST(ChunkForm, FoldedClassesOnlyWhereThereAreAny)
{
    ChunkPreamble knotted = example_preamble();
    knotted.m_foldedStructure = "[[..]]";
    knotted.m_foldedClasses = "BB..BB";
    for (const ChunkPreamble& p : {example_preamble(), knotted}) {
        std::ostringstream out;
        ChunkWriter(out).Preamble(p);
        ChunkPreamble read;
        // Stays 0 if no folded entry is written, which then fails the count below.
        std::size_t fields = 0;
        for (const std::string& line : lines_of(out.str())) {
            const ChunkEntry entry = read_chunk_entry(line);
            // The start line carries nothing for the preamble and is not passed to it.
            if (entry.m_kind == ChunkEntry::START) continue;
            if (entry.m_kind == ChunkEntry::FOLDED) fields = entry.m_fields.size();
            ASSERT_EQ(add_to_preamble(read, entry), std::nullopt) << line;
        }
        // Name, bases and structure make 3 fields; the classes, where present, are the fourth.
        EXPECT_EQ(fields, p.m_foldedClasses.empty() ? 3u : 4u);
        EXPECT_EQ(read.Difference(p), std::nullopt);
    }
    ChunkPreamble read;
    // Five class letters for a structure of six positions: the lengths must agree.
    EXPECT_NE(add_to_preamble(read, read_chunk_entry("folded\tf\tgcaagc\t[[..]]\tBB..B\t.")),
              std::nullopt);
}

}  // namespace
