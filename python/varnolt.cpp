// The Python module: a folded RNA read as the program reads it, records
// aligned to it one at a time or many in order on threads, with the
// program's options as keywords and its output as methods of the results.
//
// The options are read by the program's own reader, from a command line
// made of the keywords, so that a value is checked, and refused, as the
// program does. Alignments run on threads of the library, without the
// interpreter's lock; the calling thread waits and looks for signals, and a
// KeyboardInterrupt stops the alignment between two of its nodes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aligner/korvel.h"
#include "base/budget.h"
#include "base/thread.h"
#include "driver/confidence.h"
#include "driver/feed.h"
#include "driver/main.h"
#include "driver/options.h"
#include "driver/panel.h"
#include "driver/report.h"
#include "driver/svg.h"
#include "driver/window.h"
#include "driver/version.h"
#include "output.h"
#include "seq/rna.h"

namespace py = pybind11;
using namespace pyvarnolt;

namespace {

// The same name goes in as the first argument, as m_program, and to message_of_run along with what
// was written under it. Keep the three alike, so that the messages are read back with the name
// they were written with.
const char* const PROGRAM = "varnolt";

// Set up when the module is imported.
PyObject* g_unexecutable = nullptr;

// ----------------------------------------------------------------------
// Options

// The keywords and the options they stand for. A flag is given by True;
// every other keyword's value is written as the option's argument.
struct Keyword {
    // Each entry pairs a Python keyword with the option settings_of writes for it. The length of
    // the option text matters: two characters mean the value is attached directly, anything longer
    // means it follows an equals sign.
    const char* m_keyword;
    const char* m_option;  // "--long" or "-x"
    bool m_flag;
    bool m_reading;        // an option of reading the folded file
};
// The order of the rows is the order of the arguments settings_of writes, so recommended must stay
// first. A new option needs only a row here: the check of unknown keywords, the error's list and
// the command line all come from this table.
constexpr Keyword KEYWORDS[] = {
    {"recommended", "--recommended", true, false},
    {"scoring", "--scoring", false, false},
    {"gap_open", "-d", false, false},
    {"gap_extend", "-e", false, false},
    {"band", "--band", false, false},
    {"max_memory", "--max-memory", false, false},
    {"pp", "--pp", true, false},
    {"decode", "--decode", false, false},
    {"free_ends", "--free-ends", true, false},
    {"free_flanks", "--free-flanks", true, false},
    {"threads", "--threads", false, false},
    {"width", "-w", false, false},
    {"desc", "--desc", true, false},
    {"dna", "--dna", true, false},
    {"iupac", "--iupac", true, false},
    {"first_record", "--first-record", false, false},
    {"name", "--name", false, true},
    {"pk", "--pk", false, true},
    {"folded_format", "--folded-format", false, true},
};

std::string keyword_list(bool reading)
{
    // With reading set, the list holds only the rows marked m_reading, which gives "name, pk,
    // folded_format". Otherwise it names every keyword of the table.
    std::string list;
    for (const Keyword& k : KEYWORDS)
        if (!reading || k.m_reading) list += (list.empty() ? "" : ", ") + std::string(k.m_keyword);
    return list;
}

// The settings the keywords give, read as the program reads its command
// line: recommended first, so that every other keyword overrides it as a
// later option does. reading: only the options of reading a folded file.
Settings settings_of(const py::kwargs& options, bool reading)
{
    // All the names are checked before any value is looked at, so a misspelt keyword is reported
    // first. When reading, an alignment option such as band is as unknown as a misspelt one, for
    // it would have no effect there.
    for (const auto& item : options) {
        const std::string key = py::cast<std::string>(item.first);
        bool known = false;
        for (const Keyword& k : KEYWORDS) known = known || (key == k.m_keyword && (!reading || k.m_reading));
        if (!known)
            throw py::type_error("unexpected keyword argument '" + key + "' (the options are " +
                                 keyword_list(reading) + ")");
    }
    // The program's name takes the place of argv[0], with the options starting after it.
    std::vector<std::string> args{PROGRAM};
    // The loop walks the table, not the caller's keywords, so the order they were written in the
    // Python call has no influence on the settings.
    for (const Keyword& k : KEYWORDS) {
        if (!options.contains(k.m_keyword)) continue;
        const py::object value = options[k.m_keyword];
        if (k.m_flag) {
            // Only a real bool is taken: pp=1 is refused with a TypeError, and so is pp=None,
            // since this branch comes before the test for None.
            if (!py::isinstance<py::bool_>(value))
                throw py::type_error(std::string(k.m_keyword) + " takes True or False");
            // False adds no argument at all, which makes it the same as leaving the keyword out.
            if (value.cast<bool>()) args.push_back(k.m_option);
            continue;
        }
        // None counts as not given for the options with a value, so a caller can pass a default of
        // None straight through.
        if (value.is_none()) continue;
        // In Python a bool is also an int, and str would turn it into "True". It is refused here
        // so that the reader never sees such a text as a number or a word.
        if (py::isinstance<py::bool_>(value))
            throw py::type_error(std::string(k.m_keyword) + " takes a value, not True or False");
        // Numbers and strings go the same way, through Python's str: band=20 and band="20" give
        // the same argument, and the option reader alone judges the text.
        const std::string text = py::str(value);
        // The option and its value always form one argument: gap_open=5 becomes "-d5" and band=20
        // becomes "--band=20". A value that begins with a dash therefore cannot be taken for an
        // option of its own.
        const std::string option = k.m_option;
        if (option.size() == 2) {
            // A short option takes what is attached to it, "-d-3" too.
            if (text.empty()) throw py::value_error(std::string(k.m_keyword) + " takes a value");
            args.push_back(option + text);
        } else {
            args.push_back(option + "=" + text);
        }
    }
    // These pointers lead into the strings of args, so args must neither grow nor change from here
    // until read_options has returned. The null at the end follows the convention of main's argv
    // and is not counted in the size passed.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Settings settings;
    settings.m_program = PROGRAM;
    int first = 0;
    Outcome end;
    std::string written;
    {
        // The capture covers just the reader's call, and its text is copied out before the block
        // ends, while the capture still exists. The exception is thrown only afterwards, from the
        // copy.
        Capture capture;
        end = read_options(static_cast<int>(args.size()), argv.data(), settings, first);
        written = capture.Err();
    }
    // A set Outcome means that the command line would have ended the run here. In the module this
    // becomes a ValueError with the text the reader wrote.
    if (end) throw py::value_error(message_of_run(written, PROGRAM));
    return settings;
}

// ----------------------------------------------------------------------
// The folded sequence

struct Folded {
    // Every Job made from this Folded shares the data instead of copying it, and Results keep it
    // alive through their Job even after the Python object is gone. It must not change once the
    // object is handed out, since alignment threads read the tree without a lock.
    std::shared_ptr<const FoldedData> m_data;
};

// Reads the folded sequence at path, or from text, as the program reads its
// first operand; ValueError with the program's message when it cannot.
Folded read_folded(const std::string& path, std::istream* text, const py::kwargs& options)
{
    // The keywords are checked outside the capture below and before anything is opened, so a bad
    // option is reported even if the file is missing.
    const Settings settings = settings_of(options, true);
    auto data = std::make_shared<FoldedData>();
    std::string written;
    Outcome end;
    {
        Capture capture;
        // With text given, the operand is read from that stream and path only serves as its name.
        // With a null text, path is the file to read.
        end = read_folded_operand(settings, path.c_str(), data->m_sequence, text);
        if (!end) {
            // The note and the tree's line are gathered in streams of their own, so they stay
            // apart from the captured error text, which is used as the message of an exception.
            std::ostringstream progress, head;
            write_consensus_note(settings, path.c_str(), data->m_sequence, progress);
            data->m_note = progress.str();
            std::ostringstream treeProgress;
            try {
                end = make_skeletal_tree(settings, data->m_sequence, data->m_tree, head, treeProgress);
            } catch (const Unexpected& fault) {
                // pybind11 turns std::runtime_error into Python's RuntimeError. Faults thus stay
                // distinct from bad input, which ends in a ValueError further down.
                throw std::runtime_error(fault.what());
            }
            // The timing of the tree is no message.
            if (end) std::cerr << treeProgress.str();
            data->m_treeLine = head.str();
        }
        written = capture.Err();
    }
    const std::string message = message_of_run(written, PROGRAM);
    if (end) {
        // The test is for a prefix, on the wording of the program's own message. If that wording
        // changes, a missing file falls through to ValueError. Text from a string never takes this
        // branch, since no file was opened for it.
        if (text == nullptr && message.rfind("fail to open file", 0) == 0) {
            // The error is set through Python's C API, and error_already_set then carries it
            // through the C++ frames to pybind11, which hands it back to the interpreter
            // unchanged.
            PyErr_SetString(PyExc_FileNotFoundError, message.c_str());
            throw py::error_already_set();
        }
        // A run can end without having written anything, so a fixed text stands in for an empty
        // message.
        throw py::value_error(message.empty() ? "no skeletal tree" : message);
    }
    // The note was written as a line of the program's output, and is brought into the same form as
    // the error messages before it is kept.
    data->m_note = message_of_run(data->m_note, PROGRAM);
    // From here on the data is reachable only as const. The object itself was made non-const,
    // which the constructor from two strings relies on when it sets the name.
    return Folded{std::move(data)};
}

// ----------------------------------------------------------------------
// Records

struct Record {
    std::string m_name;
    std::string m_sequence;
    std::string m_description;
};

// The records of a FASTA file as the program reads them.
std::vector<Record> read_fasta(const std::string& path, bool descriptions)
{
    // Binary mode passes the bytes on without translating line ends, so the reader sees the same
    // input on every platform.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        PyErr_SetString(PyExc_FileNotFoundError, ("fail to open file \"" + path + "\"").c_str());
        throw py::error_already_set();
    }
    RecordReader reader(in, descriptions);
    std::vector<Record> records;
    // Next gives nothing both at the end of the file and when reading fails, so the loop alone
    // cannot tell the two apart. Failure must be asked afterwards.
    while (std::optional<UnfoldedRecord> read = reader.Next())
        records.push_back({std::move(read->m_name), std::move(read->m_text), std::move(read->m_description)});
    // A failure anywhere discards the records read so far: the caller gets either the whole file
    // or an exception.
    if (const std::optional<ReadFailure> failure = reader.Failure()) {
        Settings settings;
        settings.m_program = PROGRAM;
        std::string written;
        {
            Capture capture;
            // The failing record comes right after those already stored: with three records read,
            // the message names number 4. fail_to_read writes its text to the error stream, from
            // where the capture takes it.
            fail_to_read(settings, failure->m_kind, failure->m_name,
                         static_cast<std::int64_t>(records.size()) + 1);
            written = capture.Err();
        }
        throw py::value_error(path + ": " + message_of_run(written, PROGRAM));
    }
    return records;
}

// An item of the records given to align_many: a Record, a sequence, or a
// (name, sequence) or (name, sequence, description) tuple.
Record record_of(const py::handle& item, std::int64_t number)
{
    // A Record is copied, so the item may be released by Python as soon as this returns.
    if (py::isinstance<Record>(item)) return item.cast<Record>();
    // A bare sequence has no name, so its number serves as one: the sequence numbered 3 is called
    // "3". Both str and bytes convert to std::string in pybind11.
    if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item))
        return Record{std::to_string(number), item.cast<std::string>(), ""};
    // Only tuples of two or three elements are taken. A tuple of another length, or a list, falls
    // through to the TypeError below.
    if (py::isinstance<py::tuple>(item)) {
        const py::tuple t = item.cast<py::tuple>();
        if (t.size() == 2) return Record{t[0].cast<std::string>(), t[1].cast<std::string>(), ""};
        if (t.size() == 3)
            return Record{t[0].cast<std::string>(), t[1].cast<std::string>(), t[2].cast<std::string>()};
    }
    throw py::type_error("a record is a varnolt.Record, a sequence, or a tuple (name, sequence[, description])");
}

// ----------------------------------------------------------------------
// Results

struct Result {
    // The job holds the settings, the scoring and the folded data, all of which the text,
    // Stockholm and SVG output need. Sharing it lets a Result outlive both the iterator and the
    // Folded it came from.
    std::shared_ptr<const Job> m_job;
    Shown m_shown;
    std::vector<double> m_posteriors;

    const RecordReport& Report() const { return m_shown.m_report; }
    // The score in the options' units, as the output writes it.
    double Score() const
    {
        // The stored score is an integer in units of 1/(SCALE * m_scale). A stored value equal to
        // SCALE thus reads as 1 with m_scale 1, and as 0.5 with m_scale 2.
        const int scale = m_job->m_scoring.m_scale;
        const int score = Report().m_score;
        // With m_scale 1 the division is between integers and gives a whole number, which is only
        // then made a double.
        if (scale == 1) return static_cast<double>(score / score::SCALE);
        return static_cast<double>(score) / (score::SCALE * scale);
    }
    // The carried-over structure over the unfolded bases.
    std::string Structure() const
    {
        // The two lines run in parallel by column, and columns where the record has a gap are
        // dropped. An unfolded line "G-AC" under a structure line "(..)" gives "(.)", one
        // character per base.
        std::string structure;
        const std::string& unfolded = Report().m_unfoldedLine;
        for (std::size_t c = 0; c < unfolded.size(); ++c)
            if (unfolded[c] != '-') structure += Report().m_structureLine[c];
        return structure;
    }
    // The brackets are matched on the structure without gap columns, so the positions index the
    // record's bases and not the alignment's columns. A structure "(.)" gives the one pair (0, 2).
    std::vector<std::pair<int, int>> Pairs() const
    {
        std::vector<std::pair<int, int>> pairs;
        for (const svg::Arc& arc : svg::bracket_pairs(Structure()))
            pairs.emplace_back(static_cast<int>(arc.m_left), static_cast<int>(arc.m_right));
        return pairs;
    }
    std::string Note() const
    {
        const RecordReport& r = Report();
        // Without this early return every call would build the whole text output only to find no
        // note in it.
        if (!r.m_unexecutable) return "";
        // The note the text output writes under the score line.
        const std::string text = text_of(*m_job, {&m_shown}, false);
        // The note is cut out of the finished text, so it always has the wording of the output.
        // The searched string is 7 characters long, line break included: found at 40 with the next
        // line break at 60, the note is the 13 characters from 47 on. The wording "note: " must
        // stay in step with text_of.
        const std::size_t at = text.find("\nnote: ");
        if (at == std::string::npos) return "";
        const std::size_t end = text.find('\n', at + 1);
        return text.substr(at + 7, end - at - 7);
    }
};

// The first line names the record and its score, and the text output without its header follows.
// The first character of that text is left out, since the line above already ends in a line break.
// The last line break goes too, because the prompt adds its own.
std::string repr_of(const Result& r)
{
    std::ostringstream out;
    out << "<varnolt.Result # " << r.m_shown.m_label.m_number << " " << r.m_shown.m_label.m_name
        << "  score " << r.Score() << ">\n"
        << text_of(*r.m_job, {&r.m_shown}, false).substr(1);
    std::string text = out.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string html_escape(const std::string& text)
{
    return svg::escape(text);
}

// ----------------------------------------------------------------------
// Aligning: records on the library's threads, outcomes in input order

// What ends an alignment that the window must not take for the record's
// own failure: a cancellation or a fault, told apart by the batch.
struct Stopped {};

// A sequence goes in through Add, to the window with several threads or to m_inbox with one. The
// taker thread collects each outcome in input order and puts it in m_outbox, where Wait finds it.
// No method here touches a Python object, so all of them may run without the interpreter's lock.
// The caller uses HasRoom before Add, and End once after the last record.
class Batch {
public:
    // A thread count below 1 is raised to 1, which selects the inbox and no window.
    Batch(std::shared_ptr<const Job> job, int threads)
        : m_job(std::move(job)), m_threads(threads < 1 ? 1 : threads)
    {
        m_options = align_options(m_job->m_settings, m_job->m_scoring);
        // The options point at a member and m_align captures this, so a Batch must stay at one
        // address for its whole life. Alignments holds it through a unique_ptr, and moving that
        // leaves the Batch where it is.
        m_options.m_cancel = &m_cancel;
        m_align = [this](const std::string& sequence, int inside, SpareThreads* spare) {
            // Several threads can be in this function at once, so each run sets its thread count
            // and spare threads in its own copy. m_options itself stays unchanged once the
            // constructor is done.
            AlignOptions run = m_options;
            run.m_threads = inside;
            run.m_spare = spare;
            try {
                return KORVEL::Align(*m_job->m_folded->m_tree, sequence, run);
            } catch (const Cancelled&) {
                throw Stopped{};
            } catch (const Unexpected& fault) {
                // The fault's text is stored before Stopped is thrown, so it is already there when
                // the caller sees the outcome and asks Fault. Only the first fault is kept; later
                // ones do not overwrite it.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_fault) m_fault = fault.what();
                throw Stopped{};
            }
        };
        // One record at a time, as the program aligns with one thread;
        // several in a window as it aligns with more.
        if (m_threads > 1) m_window = std::make_unique<RecordWindow>(m_threads, m_align);
        // The taker starts last because Take uses m_align, m_window and the queues at once. With
        // one thread it also runs the alignments themselves, not just the collecting.
        m_taker = std::make_unique<Thread>([this] { Take(); }, Thread::LARGE_STACK);
    }
    ~Batch() { Stop(); }

    bool HasRoom()
    {
        if (m_window) return m_window->HasRoom();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Up to two sequences wait besides the one being aligned, which has already left the
        // inbox. The taker then finds the next one at hand even while the caller is busy with a
        // result.
        return m_inbox.size() < 2;
    }
    void Add(std::string sequence)
    {
        if (m_window) {
            // The memory need is worked out for an alignment with one thread, whatever the batch's
            // own thread count, and goes to the window together with the sequence.
            AlignOptions one = m_options;
            one.m_threads = 1;
            const std::uint64_t need = KORVEL::PeakMemory(*m_job->m_folded->m_tree, sequence, one);
            m_window->Add(std::move(sequence), need);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inbox.push_back(std::move(sequence));
        m_changed.notify_all();
    }
    void End()
    {
        // The window is called without m_mutex held, here as in HasRoom, Add and Take. Its
        // alignments take m_mutex themselves to store a fault, so holding it across a call that
        // waits for them could block both sides.
        if (m_window) m_window->End();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    // Stops every alignment and waits for the threads.
    void Stop()
    {
        // The order matters. The flag makes a running alignment throw Cancelled, End wakes a taker
        // that sleeps on an empty inbox, and only then is the taker waited for. Without the first
        // step the wait would last until the queued work is done; without the second it might
        // never end.
        m_cancel.store(true);
        End();
        m_taker.reset();
    }
    // The next outcome in input order, waiting at most timeout; nothing
    // when none came meanwhile.
    std::optional<RecordWindow::Outcome> Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return !m_outbox.empty(); });
        // The outbox is looked at again because wait_for also returns on a timeout. An empty
        // optional says only that nothing came in time, not that the batch is finished.
        if (m_outbox.empty()) return std::nullopt;
        RecordWindow::Outcome outcome = std::move(m_outbox.front());
        m_outbox.pop_front();
        return outcome;
    }
    std::optional<std::string> Fault()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fault;
    }

private:
    void Take()
    {
        for (;;) {
            std::optional<RecordWindow::Outcome> outcome;
            if (m_window) {
                // TakeNext is called without the lock, so Wait can hand out earlier outcomes
                // meanwhile. An empty answer means the window has nothing more to give, and the
                // taker ends.
                outcome = m_window->TakeNext();
                if (!outcome) return;
            } else {
                std::string sequence;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    // End does not discard what is queued: the loop goes on while the inbox holds
                    // sequences. Waking to an empty inbox can only mean that End was called.
                    m_changed.wait(lock, [this] { return m_ended || !m_inbox.empty(); });
                    if (m_inbox.empty()) return;
                    sequence = std::move(m_inbox.front());
                    m_inbox.pop_front();
                }
                // The sequence has been moved out and the lock released, so Add and Wait go on
                // working while this alignment runs.
                outcome = RecordWindow::AlignOne(m_align, sequence, 1, nullptr);
            }
            // A record that merely fails does not halt the batch, since the run goes on after it.
            // These two kinds do, and Alignments::Next closes the batch when it meets either one.
            const bool halts = outcome->m_kind == RecordWindow::Outcome::OUT_OF_MEMORY ||
                               outcome->m_kind == RecordWindow::Outcome::FAULT;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outbox.push_back(std::move(*outcome));
            m_changed.notify_all();
            // After these the window starts nothing more: there is nothing
            // left to take.
            if (halts || m_cancel.load()) return;
        }
    }

    const std::shared_ptr<const Job> m_job;
    const int m_threads;
    AlignOptions m_options;
    // Set once by Stop and never cleared. Running alignments see it through the pointer in their
    // options, so it must outlive them all.
    std::atomic<bool> m_cancel{false};
    RecordWindow::AlignFn m_align;

    std::mutex m_mutex;  // over what follows
    // One condition serves two kinds of waiting: the taker for input or the end, and the caller
    // for an outcome. Hence notify_all everywhere: notify_one could wake the side that has nothing
    // to do.
    std::condition_variable m_changed;
    std::deque<std::string> m_inbox;  // one thread: the records to align
    bool m_ended = false;
    std::deque<RecordWindow::Outcome> m_outbox;
    std::optional<std::string> m_fault;

    std::unique_ptr<RecordWindow> m_window;  // several threads
    // Declared last, so that everything Take uses is built before it. Stop resets it in the
    // destructor's body, before any other member is destroyed.
    std::unique_ptr<Thread> m_taker;
};

// How often the waiting thread looks for signals.
constexpr std::chrono::milliseconds POLL{20};

[[noreturn]] void raise_unexecutable(const std::string& message, const std::optional<Unexecutable>& u)
{
    // Calling the exception type makes an instance, so that need and budget can be attached before
    // it is raised. Code that catches it reads the figures from these attributes instead of
    // parsing the message.
    py::object error = py::reinterpret_borrow<py::object>(g_unexecutable)(message);
    error.attr("need") = u ? py::cast(u->m_need) : py::none();
    // A budget of 0 stands for none in force and is shown as None, like the case where no details
    // came with the failure.
    error.attr("budget") = u && u->m_budget != 0 ? py::cast(u->m_budget) : py::none();
    PyErr_SetObject(g_unexecutable, error.ptr());
    throw py::error_already_set();
}

// Records aligned in order: what align_many returns.
class Alignments {
public:
    // m_next is read from m_job because the parameter job has been moved from by then. This relies
    // on m_job being declared before m_next, as members are initialised in the order of
    // declaration.
    Alignments(std::shared_ptr<const Job> job, py::iterator records, int threads, bool yieldErrors)
        : m_job(std::move(job)), m_records(std::move(records)), m_yieldErrors(yieldErrors),
          m_next(m_job->m_settings.m_firstRecord)
    {
        py::gil_scoped_release release;
        m_batch = std::make_unique<Batch>(m_job, threads);
    }
    ~Alignments() { Close(); }
    // The declared destructor suppresses the implicit move, which align_many needs to return its
    // iterator by value. A moved-from object has a null m_batch, so its destructor's Close does
    // nothing.
    Alignments(Alignments&&) = default;

    void Close()
    {
        // A null m_batch marks the iterator as closed, whether by the caller, at the end, or after
        // a failure that ends it. Closing twice is therefore harmless, and Next then raises
        // StopIteration.
        if (!m_batch) return;
        // Destroying the batch waits for its threads, which can take a moment, so other Python
        // threads are let run meanwhile.
        py::gil_scoped_release release;
        m_batch.reset();
    }

    py::object Next()
    {
        if (!m_batch) throw py::stop_iteration();
        // Every call first tops up the batch, so further records are aligned in the background
        // while the caller works on the result it gets.
        Feed();
        // There is one label for each record added and not yet handed out. None left after Feed
        // means that the input is used up and every outcome delivered.
        if (m_labels.empty()) {
            Close();
            throw py::stop_iteration();
        }
        RecordWindow::Outcome outcome = Wait();
        Shown shown;
        // Outcomes come in input order, so the oldest label belongs to this one. Exactly one label
        // must be taken per outcome, or every later result would carry the wrong name.
        shown.m_label = std::move(m_labels.front());
        m_labels.pop_front();
        shown.m_report = report_of(shown.m_label, outcome);
        switch (outcome.m_kind) {
        case RecordWindow::Outcome::ALIGNED: {
            // The posteriors are moved out of the outcome only now, after report_of has used it.
            Result result{m_job, std::move(shown), std::move(outcome.m_result.m_posteriors)};
            return py::cast(std::move(result));
        }
        case RecordWindow::Outcome::FAILED: {
            // The run goes on with the next record, as the program's does.
            const std::string message = failure_message(*m_job, shown);
            // The exception is built but not raised: the caller receives a ValueError object as an
            // item, and a for loop goes on past it. A raised one would end the loop, although a
            // further next() would still work.
            if (m_yieldErrors) return py::module_::import("builtins").attr("ValueError")(message);
            throw py::value_error(message);
        }
        case RecordWindow::Outcome::OUT_OF_MEMORY: {
            const std::string message = failure_message(*m_job, shown);
            Close();
            raise_unexecutable(message, outcome.m_unexecutable);
        }
        case RecordWindow::Outcome::FAULT:
            break;
        }
        // The text is fetched before Close, which destroys the batch that holds it.
        const std::optional<std::string> fault = m_batch->Fault();
        Close();
        throw std::runtime_error(fault.value_or("an unknown failure of the aligner"));
    }

private:
    // Hands the batch records while it has room, the interpreter's lock held
    // while they are read.
    void Feed()
    {
        // Once the input has ended the iterator is not touched again, however often Next is called
        // for the outcomes still to come.
        while (!m_ended) {
            bool room;
            {
                // HasRoom can wait for a lock of the batch, so the interpreter's lock is given up
                // for just this call.
                py::gil_scoped_release release;
                room = m_batch->HasRoom();
            }
            if (!room) return;
            py::handle item;
            // In pybind11 this comparison fetches the first item if none was read yet, so it can
            // run the caller's Python code and needs the interpreter's lock.
            if (m_records == py::iterator::sentinel()) {
                m_ended = true;
                py::gil_scoped_release release;
                m_batch->End();
                return;
            }
            // The item is copied into a Record before the iterator moves on, since the increment
            // drops its reference and at once asks for the next item. The input is thus read one
            // item ahead.
            const Record record = record_of(*m_records, m_next);
            ++m_records;
            // A record without a sequence is skipped, as the program skips it.
            if (record.m_sequence.empty()) continue;
            // Only the copy that is aligned has T turned into U; the label keeps the sequence as
            // given, which is what Result.sequence returns.
            std::string sequence = record.m_sequence;
            if (m_job->m_settings.m_dna) rna::TToU(sequence);
            // The number advances only for records that are really added. If counting starts at 1,
            // the items "ACGU", "" and "GG" give the records 1 and 2, and the empty one uses up no
            // number.
            m_labels.push_back({m_next++, record.m_name, record.m_sequence, sequence.size(),
                                record.m_description});
            py::gil_scoped_release release;
            m_batch->Add(std::move(sequence));
        }
    }

    // The oldest record's outcome; KeyboardInterrupt (or what a signal's
    // handler raised) stops every alignment of the batch.
    RecordWindow::Outcome Wait()
    {
        for (;;) {
            std::optional<RecordWindow::Outcome> outcome;
            {
                py::gil_scoped_release release;
                outcome = m_batch->Wait(POLL);
            }
            if (outcome) return std::move(*outcome);
            // Python only notes a signal when it arrives; its handler runs when this is called
            // with the interpreter's lock held. A nonzero answer means that the handler raised, as
            // the usual one for Ctrl-C does.
            if (PyErr_CheckSignals() != 0) {
                // The pending Python error is taken into a C++ object first, because Close
                // releases the interpreter's lock and waits for the threads. It is thrown on once
                // the batch is gone.
                py::error_already_set raised;
                Close();
                throw raised;
            }
        }
    }

    std::shared_ptr<const Job> m_job;
    py::iterator m_records;
    bool m_yieldErrors;
    std::int64_t m_next;
    bool m_ended = false;
    // The records handed to the batch whose outcomes have not been returned yet, oldest first.
    std::deque<RecordLabel> m_labels;
    std::unique_ptr<Batch> m_batch;
};

std::shared_ptr<const Job> job_of(const Folded& folded, const py::kwargs& options)
{
    Settings settings = settings_of(options, false);
    // The scoring is made from the settings before these are moved into the job on the next line.
    score::Scoring scoring = score::make_scoring(settings.m_scheme, settings.m_gapOpen,
                                                 settings.m_gapExtend, settings.m_iupac);
    // The job is const and shared by the batch and each Result. The folded data in it is the same
    // object for every call on one Folded, which is how shown_of recognises results that belong
    // together.
    return std::make_shared<const Job>(Job{std::move(settings), std::move(scoring), folded.m_data});
}

// The records of align_many: an iterable, or the path of a FASTA file read
// with the call's options.
py::iterator records_of(const py::object& records, const Job& job)
{
    const py::object path = py::module_::import("os").attr("PathLike");
    // A plain string is always taken as a path, never as a sequence; a single sequence goes into a
    // list, or to align.
    if (py::isinstance<py::str>(records) || py::isinstance(records, path)) {
        const std::string file = py::str(py::module_::import("os").attr("fspath")(records));
        // A file is read whole before the first alignment starts, so a reading error shows up in
        // the call to align_many itself. Any other iterable is read bit by bit, as Feed finds
        // room.
        return py::iter(py::cast(read_fasta(file, job.m_settings.m_desc)));
    }
    return py::iter(records);
}

// Results shown as one run: the first one's settings, and every record.
struct ShownRun {
    std::shared_ptr<const Job> m_job;
    // Borrowed pointers into the caller's Results, valid only for the call in which the run is
    // used.
    std::vector<const Shown*> m_records;
};

ShownRun shown_of(const std::vector<const Result*>& results)
{
    ShownRun run;
    for (const Result* r : results) {
        if (!run.m_job) run.m_job = r->m_job;
        // The pointers are compared, not the contents: results of several calls on one Folded go
        // together, while the same file read twice counts as two different folded sequences.
        if (r->m_job->m_folded != run.m_job->m_folded)
            throw py::value_error("the results are of different folded sequences");
        run.m_records.push_back(&r->m_shown);
    }
    // An empty list has no first result to take the settings from, so it is refused before the
    // caller dereferences m_job.
    if (!run.m_job) throw py::value_error("no results");
    return run;
}

}  // namespace

PYBIND11_MODULE(varnolt, m)
{
    m.doc() = R"(Structural alignment of RNA, pseudoknots included.

Read a folded RNA (its bases and structure) with Folded.from_file or
Folded(...), then align unfolded sequences to it with align (one) or
align_many (many, in order, on threads). Every option of the command line
is a keyword: scoring, gap_open, gap_extend, band ("auto" or a width),
max_memory (bytes or a size such as "1.5G"), recommended, pp, decode
("score" or "mea"), free_ends, free_flanks, threads, width, desc, dna,
iupac, first_record; and, to read the folded file, name, pk, folded_format. Values
are checked as the command line checks them.

    import varnolt
    folded = varnolt.Folded.from_file("examples/hairpin-pk.sto")
    for r in varnolt.align_many(folded, "examples/homologues.fa", recommended=True, pp=True):
        print(r.name, r.score, r.structure)

Failures are exceptions: ValueError for bad input, varnolt.Unexecutable (a
MemoryError) when a record's tables exceed the memory budget, RuntimeError
for a fault of the library. The interpreter's lock is released while
aligning, and Ctrl-C stops an alignment within a moment.)";
    m.attr("__version__") = version::TEXT;

    // The global keeps the reference this call returns, since raise_unexecutable needs the type
    // for as long as the module is in use. MemoryError as the base lets code that knows nothing of
    // this module catch it too.
    g_unexecutable = PyErr_NewExceptionWithDoc(
        "varnolt.Unexecutable",
        "A record's tables need more memory than its budget (max_memory) or the machine gives.\n"
        "need: the bytes they would take; budget: the budget in force, or None.",
        PyExc_MemoryError, nullptr);
    if (g_unexecutable == nullptr) throw py::error_already_set();
    // Borrowing adds a reference of its own for the module's attribute, so deleting that attribute
    // would not take the type away from the global.
    m.attr("Unexecutable") = py::reinterpret_borrow<py::object>(g_unexecutable);

    py::class_<Folded>(m, "Folded", R"(A folded RNA: bases, a structure (pseudoknots included), and its
skeletal tree, ready to align sequences to.

Folded.from_file(path, name=None, pk=None, folded_format="auto") reads a
file in the program's own format (structure, then bases), Stockholm (WUSS)
or dot-bracket FASTA; Folded.from_text(text, ...) reads the same from a
string; Folded(sequence, structure, name="folded") takes the two strings,
the structure in "().[]" notation.)")
        .def(py::init([](const std::string& sequence, const std::string& structure,
                         const std::string& name) {
                 // The plain format puts the structure on the first line and the bases on the
                 // second, the reverse of the order of the arguments. Going through this text
                 // gives the two strings the same checks as a file.
                 std::istringstream text(structure + "\n" + sequence + "\n");
                 py::kwargs options;
                 options["folded_format"] = "plain";
                 Folded folded = read_folded(name, &text, options);
                 // Casting const away is well defined because read_folded made the data as a
                 // non-const object. It must stay before the return: no job shares the data yet,
                 // so nobody can be reading the name.
                 std::const_pointer_cast<FoldedData>(folded.m_data)->m_sequence.m_name = name;
                 return folded;
             }),
             py::arg("sequence"), py::arg("structure"), py::arg("name") = "folded",
             "A folded RNA from its bases and its structure in \"().[]\" notation.")
        .def_static(
            "from_file",
            [](const py::object& path, const py::kwargs& options) {
                // os.fspath takes a string or a path object and raises TypeError for things such
                // as numbers, which str alone would quietly turn into a file name.
                const std::string file = py::str(py::module_::import("os").attr("fspath")(path));
                return read_folded(file, nullptr, options);
            },
            py::arg("path"),
            R"(Reads the folded RNA of a file as the command line reads its first operand.

Options: folded_format ("auto", "plain", "stockholm", "dotbracket"), name
(which sequence of a Stockholm or dot-bracket file), pk (the pseudoknot
letter classes kept). Raises FileNotFoundError, or ValueError naming the
line and the reason.)")
        .def_static(
            "from_text",
            [](const std::string& text, const py::kwargs& options) {
                // The stream lives only for this call, which is enough: read_folded has read all
                // it needs before it returns.
                std::istringstream in(text);
                return read_folded("<text>", &in, options);
            },
            py::arg("text"), "The same as from_file, from the text of such a file.")
        .def_property_readonly("name", [](const Folded& f) { return f.m_data->m_sequence.m_name; },
                               "The name of the folded sequence.")
        .def_property_readonly("sequence", [](const Folded& f) { return f.m_data->m_sequence.m_bases; },
                               "Its bases.")
        .def_property_readonly("structure", [](const Folded& f) { return f.m_data->m_sequence.m_structure; },
                               "Its structure, \"()\" and \"[]\" for the two layers of pairs.")
        .def_property_readonly("nodes", [](const Folded& f) { return f.m_data->m_tree->m_nodes.size(); },
                               "The nodes of its skeletal tree.")
        .def_property_readonly("note", [](const Folded& f) { return f.m_data->m_note; },
                               "What the command line says of it on standard error (the pairs of a "
                               "Stockholm consensus it keeps), or \"\".")
        .def("__len__", [](const Folded& f) { return f.m_data->m_sequence.m_bases.size(); })
        .def("__repr__", [](const Folded& f) {
            const StructuredSequence& s = f.m_data->m_sequence;
            return "<varnolt.Folded " + s.m_name + " (" + std::to_string(s.m_bases.size()) +
                   " bases)>\n" + s.m_structure + "\n" + s.m_bases;
        });

    py::class_<Record>(m, "Record", "An unfolded record: its name, sequence and description.")
        .def(py::init([](const std::string& name, const std::string& sequence, const std::string& d) {
                 return Record{name, sequence, d};
             }),
             py::arg("name"), py::arg("sequence"), py::arg("description") = "")
        .def_readonly("name", &Record::m_name)
        .def_readonly("sequence", &Record::m_sequence, "The sequence as read.")
        .def_readonly("description", &Record::m_description,
                      "The rest of the name's line, read with desc=True.")
        .def("__repr__", [](const Record& r) {
            return "<varnolt.Record " + r.m_name + " (" + std::to_string(r.m_sequence.size()) + " bases)>";
        });

    m.def(
        "read_fasta",
        [](const py::object& path, bool desc) {
            return read_fasta(py::str(py::module_::import("os").attr("fspath")(path)), desc);
        },
        py::arg("path"), py::arg("desc") = false,
        R"(The records of a FASTA file as the command line reads them: with desc=True the
rest of a name's line is the record's description, not sequence. Raises
FileNotFoundError, or ValueError for a record too long.)");

    py::class_<Result>(m, "Result", R"(The alignment of one record to a folded RNA.

score, the three aligned lines (structure_line, unfolded_line,
folded_line), the carried-over structure and its pairs, the posterior
codes and values (with pp=True), the band and memory used; text(),
stockholm() and svg() give what the command line writes for the record.)")
        .def_property_readonly("number", [](const Result& r) { return r.m_shown.m_label.m_number; },
                               "The record's number in its input, from first_record.")
        .def_property_readonly("name", [](const Result& r) { return r.m_shown.m_label.m_name; })
        .def_property_readonly("description", [](const Result& r) { return r.m_shown.m_label.m_description; })
        .def_property_readonly("sequence", [](const Result& r) { return r.m_shown.m_label.m_text; },
                               "The record's sequence as given.")
        .def_property_readonly("score", &Result::Score, "The alignment's score, as the output writes it.")
        .def_property_readonly("structure_line", [](const Result& r) { return r.Report().m_structureLine; },
                               "The carried-over structure, per column.")
        .def_property_readonly("unfolded_line", [](const Result& r) { return r.Report().m_unfoldedLine; },
                               "The record, per column, \"-\" for gaps.")
        .def_property_readonly("folded_line", [](const Result& r) { return r.Report().m_foldedLine; },
                               "The folded sequence, per column, \"-\" for gaps.")
        .def_property_readonly("structure", &Result::Structure,
                               "The structure carried over to the record, one character per base.")
        .def_property_readonly("pairs", &Result::Pairs,
                               "The carried-over pairs as (i, j) positions of the record, from 0.")
        .def_property_readonly(
            "pp_line",
            [](const Result& r) -> py::object {
                if (r.Report().m_ppLine.empty()) return py::none();
                return py::str(r.Report().m_ppLine);
            },
            "The posterior code of every column (with pp=True), or None.")
        .def_property_readonly(
            "posteriors",
            [](const Result& r) -> py::object {
                if (r.m_posteriors.empty()) return py::none();
                return py::cast(r.m_posteriors);
            },
            "Per base of the record, the posterior of the fate the alignment gives it (with pp=True), or None.")
        .def_property_readonly(
            "band",
            [](const Result& r) -> py::object {
                if (r.Report().m_band == AlignOptions::BAND_NONE) return py::none();
                return py::cast(r.Report().m_band);
            },
            "The band width the alignment used, None for the exact tables.")
        .def_property_readonly("memory", [](const Result& r) { return r.Report().m_memory; },
                               "Bytes of the table model, the figure the output prints.")
        .def_property_readonly("seconds", [](const Result& r) { return r.Report().m_seconds; },
                               "Processor seconds of the alignment.")
        .def_property_readonly("note", &Result::Note,
                               "Where the posteriors were left out for want of memory, what the output "
                               "says of it; else \"\".")
        .def("text", [](const Result& r, bool header) { return text_of(*r.m_job, {&r.m_shown}, header); },
             py::arg("header") = true,
             "The text the command line writes for this record, its header first unless header=False.")
        .def("stockholm", [](const Result& r) { return stockholm_of(*r.m_job, {&r.m_shown}); },
             "The Stockholm alignment the command line writes for this record (--format stockholm).")
        .def("svg", [](const Result& r) { return svg_of(*r.m_job, {&r.m_shown}); },
             "The arc diagram the command line draws for this record (--svg), an SVG document.")
        .def("__repr__", &repr_of)
        .def("_repr_html_", [](const Result& r) {
            // The drawing goes in as markup, but the text must be escaped: it begins with
            // "<varnolt.Result", which a browser would take for a tag.
            return "<div>" + svg_of(*r.m_job, {&r.m_shown}) + "<pre>" + html_escape(repr_of(r)) +
                   "</pre></div>";
        });

    py::class_<Alignments>(m, "Alignments", R"(The results of align_many, in input order, each as soon as it and every
record before it are aligned. A record that cannot be aligned raises
ValueError from next() (or is yielded as one with errors="yield"), and the
iteration goes on with the next record; varnolt.Unexecutable and
RuntimeError end it. close() stops the alignments still running.)")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Alignments::Next)
        .def("close", &Alignments::Close, "Stops the alignments still running.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Alignments& a, py::args) { a.Close(); });

    m.def(
        "align_many",
        [](const Folded& folded, const py::object& records, const std::string& errors,
           const py::kwargs& options) {
            // Checked before the options and the records, so a wrong value is refused before any
            // file is read or thread started.
            if (errors != "raise" && errors != "yield")
                throw py::value_error("errors takes \"raise\" or \"yield\"");
            // The job has to exist before the records are opened, since its desc setting decides
            // how a FASTA file is read.
            const std::shared_ptr<const Job> job = job_of(folded, options);
            py::iterator items = records_of(records, *job);
            return Alignments(job, std::move(items), job->m_settings.m_threads, errors == "yield");
        },
        py::arg("folded"), py::arg("records"), py::kw_only(), py::arg("errors") = "raise",
        R"(Aligns records to folded in order, threads=N at a time, as the command line
aligns a FASTA file: returns an iterator of Result in input order.

records: the path of a FASTA file (read with the call's desc), or an
iterable of Record, sequences, or (name, sequence[, description]) tuples.
Options as for align; a record without a sequence is skipped.)");

    m.def(
        "align",
        [](const Folded& folded, const py::object& sequence, const py::kwargs& options) {
            const std::shared_ptr<const Job> job = job_of(folded, options);
            // The one sequence travels as a list of one item through the same iterator as
            // align_many, so both share the handling of tuples, signals and errors. Within a list,
            // a string is a sequence and not a path.
            py::list one;
            one.append(sequence);
            // Errors are raised, not yielded. The iterator is destroyed when the function returns
            // or throws, which stops its threads and waits for them, so nothing runs on after the
            // call. The Result holds its own share of the job and stays valid.
            Alignments alignments(job, py::iter(one), job->m_settings.m_threads, false);
            return alignments.Next();
        },
        py::arg("folded"), py::arg("sequence"),
        R"(Aligns one sequence (a string, a Record or a (name, sequence) tuple) to
folded and returns its Result.

Options: scoring, gap_open, gap_extend, band ("auto" or a width), max_memory
(bytes or "1.5G"), recommended, pp, decode ("score" or "mea"), free_ends,
free_flanks, threads (inside the alignment), width (of text()), desc, dna,
iupac.
Raises ValueError for a sequence that cannot be aligned (with the command
line's message), varnolt.Unexecutable for the memory budget, KeyboardInterrupt
when interrupted.)");

    m.def(
        "text",
        [](const std::vector<const Result*>& results, bool header) {
            // The run points into the Results of the argument, which stay alive until the call
            // returns. All records are written with the settings of the first result, also those
            // aligned with other options.
            const ShownRun run = shown_of(results);
            return text_of(*run.m_job, run.m_records, header);
        },
        py::arg("results"), py::arg("header") = true,
        "The text output of a run of these results (of one folded RNA and the first one's options).");
    m.def(
        "stockholm",
        [](const std::vector<const Result*>& results) {
            const ShownRun run = shown_of(results);
            return stockholm_of(*run.m_job, run.m_records);
        },
        py::arg("results"), "The Stockholm alignment of these results, as one run writes it.");
    m.def(
        "svg",
        [](const std::vector<const Result*>& results) {
            const ShownRun run = shown_of(results);
            return svg_of(*run.m_job, run.m_records);
        },
        py::arg("results"), "The arc diagram of these results, as one run draws it.");
}
