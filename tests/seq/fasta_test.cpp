// Record splitting, limits and stream states of the FASTA reader.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "seq/fasta.h"

namespace {

using namespace std::string_literals;

// The state flags the driver tests, as one word.
std::string state_of(const std::istream& in)
{
    // This test must come first: fail() is also true when the bad bit is set, so a bad stream
    // would otherwise be reported as "fail".
    if (in.bad())
        return "bad";
    std::string state;
    if (in.eof())
        state = "eof";
    if (in.fail())
        state += state.empty() ? "fail" : "+fail";
    return state.empty() ? "good" : state;
}

// Snapshot of reader and stream after one GetNextSeq call. The returned text is kept apart from
// m_sequence because the two differ once a sequence holds a NUL.
struct Outcome {
    std::string m_returned;  // as the C string GetNextSeq returns
    std::string m_name;
    std::string m_sequence;
    std::string m_state;

    // Memberwise equality lets a whole vector of outcomes be compared in one expectation.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this to print mismatches. The character count reveals a NUL or other invisible
// byte that the quoted text would hide.
std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << "{returned \"" << o.m_returned << "\", name \"" << o.m_name << "\", sequence \""
               << o.m_sequence << "\" (" << o.m_sequence.size() << " chars), " << o.m_state << '}';
}

// A record as expected: the returned text is the sequence up to its first NUL.
Outcome record(const std::string& name, const std::string& sequence, const std::string& state)
{
    // Building the first field from c_str() cuts it at the first NUL: a sequence of A, NUL, C, G,
    // NUL gives "A" as the returned text and all five characters as m_sequence.
    return {std::string(sequence.c_str()), name, sequence, state};
}

// A failed read returns empty text but leaves the previous record's name and sequence in place, so
// the caller passes those, or empty strings if no record was read.
Outcome failed(const std::string& keptName, const std::string& keptSequence, const std::string& state)
{
    return {"", keptName, keptSequence, state};
}

struct Reading {
    std::string m_afterConstruction;
    std::vector<Outcome> m_outcomes;
};

// Reads the input the way the driver does: until end of input, stopping at
// the first failed read.
Reading read_all(const std::string& input)
{
    std::istringstream in(input);
    Fasta reader(in);
    Reading reading;
    // Taken before any read because the constructor already consumes text up to the first marker
    // and can reach the end of input by itself.
    reading.m_afterConstruction = state_of(in);
    // The guard ends the loop after 100 reads, so a reader that reaches neither end of input nor
    // failure gives a failed comparison instead of a hang.
    for (int guard = 0; !in.eof() && guard < 100; ++guard) {
        const char* sequence = reader.GetNextSeq();
        // Everything is copied now, before the next call changes the reader. The failed read is
        // recorded too, since the check for failure comes after.
        reading.m_outcomes.push_back({sequence, reader.m_name, reader.m_sequence, state_of(in)});
        if (in.fail())
            break;
    }
    return reading;
}

struct Case {
    const char* m_label;
    std::string m_input;
    std::string m_afterConstruction;
    std::vector<Outcome> m_outcomes;
};

TEST(Fasta, RecordsAndStreamStates)
{
    // A record ended by a marker leaves the stream "good"; one ended by the end of input leaves
    // "eof". In the first row s1 stops at the second marker, while s2 runs to the end and its
    // description joins the bases as testGGUU. Input without a marker is used up by the
    // constructor, so no outcome is expected.
    const Case cases[] = {
        {"description joins the sequence", ">s1\nACGU\n>s2 test\nGG\nUU\n", "good",
         {record("s1", "ACGU", "good"), record("s2", "testGGUU", "eof")}},
        {"no marker at all", "ACGU\n", "eof", {}},
        {"empty input", "", "eof+fail", {}},
        {"text before the first marker is skipped", "junk line\n; more\n>x\nAC\n", "good",
         {record("x", "AC", "eof")}},
        {"final star dropped", ">x\nACGU*\n", "good", {record("x", "ACGU", "eof")}},
        {"inner star kept", ">x\nACG*U\n", "good", {record("x", "ACG*U", "eof")}},
        {"only one final star dropped", ">x\nAC*\n*\n", "good", {record("x", "AC*", "eof")}},
        {"a lone star leaves nothing", ">x\n*\n", "good", {record("x", "", "eof")}},
        {"trailing marker fails the next read", ">a\nAC\n>", "good",
         {record("a", "AC", "good"), failed("a", "AC", "eof+fail")}},
        {"empty record between markers", ">a\nAC\n>>b\nGG\n", "good",
         {record("a", "AC", "good"), record("", "", "good"), record("b", "GG", "eof")}},
        {"name without sequence", ">x\n", "good", {record("x", "", "eof")}},
        {"record of whitespace only", ">  \r\n \t\n", "good", {record("", "", "eof")}},
        {"marker in mid line", ">x\nac>y\nGU\n", "good", {record("x", "ac", "good"), record("y", "GU", "eof")}},
        {"CR LF line ends", ">x desc\r\nAC\r\nGU\r\n", "good", {record("x", "descACGU", "eof")}},
        {"every POSIX blank separates", ">x\tA\vC\fG\rU A\nC", "good", {record("x", "ACGUAC", "eof")}},
        {"no line break at the end", ">x\nACGU", "good", {record("x", "ACGU", "eof")}},
        {"letters keep their case", ">Name\naCgU\n", "good", {record("Name", "aCgU", "eof")}},
        {"NUL bytes stay in the sequence", ">x\nA\0C\nG\0\n"s, "good", {record("x", "A\0CG\0"s, "eof")}},
        {"NUL bytes stay in the name", ">n\0m AC"s, "good", {record("n\0m"s, "AC", "eof")}},
        {"NUL byte before the marker", "a\0b>x\nAC"s, "good", {record("x", "AC", "eof")}},
        // 0x85 and 0xA0 are blanks in some locales but not in the POSIX one.
        {"high bytes are no whitespace", ">x\nA\x85" "C\xA0G\n", "good", {record("x", "A\x85" "C\xA0G", "eof")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_label);
        const Reading reading = read_all(c.m_input);
        EXPECT_EQ(reading.m_afterConstruction, c.m_afterConstruction);
        EXPECT_EQ(reading.m_outcomes, c.m_outcomes);
    }
}

// A record text of exactly the given length: a name line, then bases.
std::string record_text(std::size_t length)
{
    // The name and newline take two characters, so 4095 gives 4093 bases. The length must be at
    // least 2, or the unsigned subtraction wraps around.
    return "x\n" + std::string(length - 2, 'A');
}

TEST(Fasta, RecordOfTheLimitIsReadWhole)
{
    const std::string bases(Fasta::MAX_RECORD - 2, 'A');
    // Ties the constant to the literal 4095 used below: changing the limit stops the test here.
    ASSERT_EQ(record_text(Fasta::MAX_RECORD).size(), 4095u);

    Reading atEnd = read_all(">" + record_text(4095));
    EXPECT_EQ(atEnd.m_outcomes, (std::vector<Outcome>{record("x", bases, "eof")}));

    // The marker after a record does not count towards its length, so a full record followed by
    // another is still read whole.
    Reading beforeMarker = read_all(">" + record_text(4095) + ">y\nG\n");
    EXPECT_EQ(beforeMarker.m_outcomes, (std::vector<Outcome>{record("x", bases, "good"), record("y", "G", "eof")}));
}

TEST(Fasta, RecordOverTheLimitFailsAndStaysFailed)
{
    // The oversized record is tried both as the last one and with a valid record behind it.
    for (const std::string& tail : {""s, ">y\nG\n"s}) {
        SCOPED_TRACE("tail \"" + tail + "\"");
        // A short record comes first so that the failed read has a name and sequence to keep.
        std::istringstream in(">a\nC\n>" + record_text(4096) + tail);
        Fasta reader(in);
        EXPECT_STREQ(reader.GetNextSeq(), "C");

        EXPECT_STREQ(reader.GetNextSeq(), "");
        EXPECT_EQ(state_of(in), "fail");
        EXPECT_EQ(reader.m_name, "a");
        EXPECT_EQ(reader.m_sequence, "C");

        // Failure is sticky: a further call neither resumes inside the long record nor moves on to
        // y.
        EXPECT_STREQ(reader.GetNextSeq(), "");
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(reader.m_name, "a");
    }
}

TEST(Fasta, TextBeforeTheFirstMarkerHasTheSameLimit)
{
    const std::string prefix4095(4095, 'p');
    const std::string prefix4096(4096, 'p');

    EXPECT_EQ(read_all(prefix4095 + ">x\nAC\n").m_outcomes, (std::vector<Outcome>{record("x", "AC", "eof")}));
    // A marker-free input of the limit is consumed; the driver then reads nothing.
    EXPECT_EQ(read_all(prefix4095).m_afterConstruction, "eof");

    const Reading tooLong = read_all(prefix4096 + ">x\nAC\n");
    EXPECT_EQ(tooLong.m_afterConstruction, "fail");
    // The constructor has failed without reaching the end of input, so read_all still makes one
    // call, which yields a single failed outcome with nothing kept.
    EXPECT_EQ(tooLong.m_outcomes, (std::vector<Outcome>{failed("", "", "fail")}));

    const Reading tooLongNoMarker = read_all(prefix4096);
    EXPECT_EQ(tooLongNoMarker.m_afterConstruction, "fail");
    EXPECT_EQ(tooLongNoMarker.m_outcomes, (std::vector<Outcome>{failed("", "", "fail")}));
}

// The rest of the name's line is the description; with m_descriptions it
// is no sequence. Only the name's own line counts.
TEST(Fasta, DescriptionsAreTheRestOfTheNameLine)
{
    struct Case {
        std::string m_input;
        const char* m_description;
        const char* m_sequenceWithout;  // as read without m_descriptions
        const char* m_sequenceWith;
    };
    // The description keeps its inner blanks but loses those at its ends, including the carriage
    // return. The name may stand on a line after the marker, and then the rest of that line is the
    // description. A star ending the description stays; only the one ending the record is dropped.
    const Case cases[] = {
        {">x AB1.1/1-33 a  tRNA\nGCAA\nGC\n", "AB1.1/1-33 a  tRNA", "AB1.1/1-33atRNAGCAAGC", "GCAAGC"},
        {">x\tdesc \t\r\nGCAA\r\n", "desc", "descGCAA", "GCAA"},
        {">x\nGCAA  GC\n", "", "GCAAGC", "GCAAGC"},
        {">x GCAA", "GCAA", "GCAA", ""},
        {">\n  x desc\nGC\n", "desc", "descGC", "GC"},
        {">x desc*\nGC*\n", "desc*", "desc*GC", "GC"},
    };
    for (const Case& c : cases) {
        for (bool descriptions : {false, true}) {
            std::istringstream in(c.m_input);
            Fasta reader(in);
            // The switch is set after construction and before the first read, which is early
            // enough to affect the first record.
            reader.m_descriptions = descriptions;
            const std::string sequence = reader.GetNextSeq();
            EXPECT_EQ(reader.m_name, "x") << c.m_input;
            // The description is filled in either mode; the switch only decides whether its text
            // also enters the sequence.
            EXPECT_EQ(reader.m_description, c.m_description) << c.m_input;
            EXPECT_EQ(sequence, descriptions ? c.m_sequenceWith : c.m_sequenceWithout)
                << c.m_input << " with descriptions " << descriptions;
        }
    }
}

// Why the stream failed, for the driver's message: the first failure counts.
TEST(Fasta, TellsWhyTheStreamFailed)
{
    struct Case {
        std::string m_input;
        Fasta::Failure m_failure;
        const char* m_failedName;
    };
    // Reaching the end after a complete record is no failure, unlike a marker with nothing behind
    // it. For an oversized record the name is still found, even past a line break and blanks.
    const Case cases[] = {
        {">a\nC\n", Fasta::NONE, ""},
        {">a\nC\n>", Fasta::NO_RECORD, ""},
        {">a\nC\n>\n big " + std::string(4096, 'A'), Fasta::RECORD_TOO_LONG, "big"},
        {std::string(4096, 'p') + ">a\nC\n", Fasta::PREAMBLE_TOO_LONG, ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.m_input);
        Fasta reader(in);
        // The two oversized inputs never set the end-of-input flag, so they are read five times,
        // which shows that repeated calls keep the first failure and its name.
        for (int guard = 0; guard < 5 && !in.eof(); ++guard) reader.GetNextSeq();
        EXPECT_EQ(reader.m_failure, c.m_failure) << c.m_input.substr(0, 20);
        EXPECT_EQ(reader.m_failedName, c.m_failedName) << c.m_input.substr(0, 20);
    }
}

TEST(Fasta, DestructionLeavesTheStreamAlone)
{
    std::istringstream in(">a\nAC\n>b\nGG\n");
    {
        // The inner block destroys the reader before the stream is examined.
        Fasta reader(in);
        EXPECT_STREQ(reader.GetNextSeq(), "AC");
    }
    EXPECT_TRUE(in.good());
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The marker that ended record a has been consumed, so the remaining text starts with the name
    // b and not with the marker.
    EXPECT_EQ(rest, "b\nGG\n");
}

TEST(Fasta, CaseConversionTouchesOnlyAsciiLetters)
{
    std::istringstream in(">x\naCgU-\0\xE9*z"s);
    Fasta reader(in);
    reader.GetNextSeq();
    // Asserted first because the conversions below work in place on this sequence. It mixes both
    // cases with a dash, a NUL, a high byte and an inner star, none of which may change.
    ASSERT_EQ(reader.m_sequence, "aCgU-\0\xE9*z"s);

    reader.ToUpper();
    EXPECT_EQ(reader.m_sequence, "ACGU-\0\xE9*Z"s);
    reader.ToLower();
    EXPECT_EQ(reader.m_sequence, "acgu-\0\xE9*z"s);
    EXPECT_EQ(reader.m_name, "x");
}

}  // namespace
