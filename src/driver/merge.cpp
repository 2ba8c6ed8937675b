// --merge: chunk forms joined into the output of one run.
#include "driver/merge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/util.h"
#include "driver/chunk.h"
#include "driver/report.h"
#include "driver/runprogress.h"
#include "driver/writer.h"

namespace {

// A message to standard error in one write: the jobs of varnolt-parallel
// write theirs into the same file while the merge runs, and a line written
// in pieces could take one of theirs in its middle.
void tell(const std::string& program, const std::string& message)
{
    std::cerr << (program + ": " + message + '\n');
}

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int number) { g_signal = number; }

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// TERM, INT and HUP, noted instead of ending the process, unless they were
// ignored when it started (nohup, a background job). They stay blocked but
// while the merge waits for input, so that a signal never cuts a record
// being written, and a wait is always cut short by one.
class StopSignals {
public:
    StopSignals()
    {
        g_signal = 0;
        sigprocmask(SIG_SETMASK, nullptr, &m_mask);
        sigset_t stop;
        sigemptyset(&stop);
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
            sigaction(STOP_SIGNALS[i], nullptr, &m_old[i]);
            m_caught[i] = m_old[i].sa_handler != SIG_IGN;
            if (m_caught[i]) sigaddset(&stop, STOP_SIGNALS[i]);
        }
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        m_waiting = m_mask;
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
            if (!m_caught[i]) continue;
            sigdelset(&m_waiting, STOP_SIGNALS[i]);
            sigaction(STOP_SIGNALS[i], &action, nullptr);
        }
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
            if (m_caught[i]) sigaction(STOP_SIGNALS[i], &m_old[i], nullptr);
        sigprocmask(SIG_SETMASK, &m_mask, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The mask to wait with.
    const sigset_t* Waiting() const { return &m_waiting; }

    // Notes a stop signal that came while the merge did not wait: input
    // that is always ready (a file) must not keep it waiting.
    void NotePending() const
    {
        sigset_t pending;
        if (g_signal != 0 || sigpending(&pending) != 0) return;
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
            if (m_caught[i] && sigismember(&pending, STOP_SIGNALS[i]) == 1) g_signal = STOP_SIGNALS[i];
    }

private:
    sigset_t m_mask;     // the mask before
    sigset_t m_waiting;  // the same, with the stop signals let through
    struct sigaction m_old[std::size(STOP_SIGNALS)];
    bool m_caught[std::size(STOP_SIGNALS)] = {};
};

// The lines of the input files, one file after another, or of standard
// input.
class LineSource {
public:
    enum Result { LINE, FILE_END, END, FAILED, STOPPED, TOO_LONG };

    LineSource(const std::vector<std::string>& paths, const StopSignals& signals)
        : m_paths(paths), m_signals(signals)
    {
        if (m_paths.empty()) m_fd = STDIN_FILENO;
    }
    ~LineSource() { Close(); }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The next line, without its newline (a last line without one counts
    // as a line). A line longer than MAX_CHUNK_LINE is refused (TOO_LONG)
    // as soon as the reader gets there, so that no input (an endless line,
    // /dev/zero) fills the memory; each byte is looked at once.
    Result Next(std::string& line)
    {
        for (;;) {
            if (m_fd < 0) {
                if (m_next == m_paths.size()) return END;
                m_name = m_paths[m_next++];
                m_line = 0;
                if (const Result result = Open(); result != LINE) return result;
            }
            const std::size_t newline = m_buffer.find('\n', m_scan);
            m_scan = newline == std::string::npos ? m_buffer.size() : newline;
            if (m_scan - m_start > MAX_CHUNK_LINE) {
                ++m_line;
                return TOO_LONG;
            }
            if (newline != std::string::npos || (m_ended && m_start < m_buffer.size())) {
                line.assign(m_buffer, m_start, m_scan - m_start);
                m_start = newline == std::string::npos ? m_buffer.size() : newline + 1;
                m_scan = m_start;
                ++m_line;
                return LINE;
            }
            if (m_ended) {
                const bool last = m_paths.empty() || m_next == m_paths.size();
                Close();
                if (last) return END;
                return FILE_END;
            }
            if (const Result result = Fill(); result != LINE) return result;
        }
    }

    // Where the last line came from, for messages.
    std::string Where() const
    {
        return (m_paths.empty() ? std::string("standard input") : m_name) + ":" +
               std::to_string(m_line);
    }
    const std::string& Error() const { return m_error; }
    const std::string& Name() const { return m_name; }

private:
    // Opens the next file without waiting: a FIFO with no writer would
    // keep open() waiting with the stop signals blocked. The wait is
    // ppoll's, which a stop signal cuts short.
    Result Open()
    {
        m_fd = ::open(m_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = std::strerror(errno);
            return FAILED;
        }
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        return LINE;
    }

    Result Fill()
    {
        if (m_start > 0) {
            // What is left of the buffer moves once for each line taken.
            m_buffer.erase(0, m_start);
            m_scan -= m_start;
            m_start = 0;
        }
        pollfd wait{m_fd, POLLIN, 0};
        if (::ppoll(&wait, 1, nullptr, m_signals.Waiting()) < 0) {
            if (errno == EINTR) return STOPPED;
            m_error = std::strerror(errno);
            return FAILED;
        }
        char chunk[65536];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return LINE;
            m_error = std::strerror(errno);
            return FAILED;
        }
        if (got == 0) m_ended = true;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return LINE;
    }

    void Close()
    {
        if (m_fd >= 0 && m_fd != STDIN_FILENO) ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
        m_start = 0;
        m_scan = 0;
        m_ended = false;
    }

    const std::vector<std::string>& m_paths;
    const StopSignals& m_signals;
    std::size_t m_next = 0;
    int m_fd = -1;
    std::string m_name;
    std::size_t m_line = 0;
    std::string m_buffer;
    std::size_t m_start = 0;  // where the next line begins
    std::size_t m_scan = 0;   // how far it has been looked at for its newline
    bool m_ended = false;
    std::string m_error;
};

// Why a chunk was cut short, from the exit status of its run (none: not
// known).
std::string cut_reason(std::optional<int> status)
{
    if (!status || *status == 0) return "its chunk form ends before its run did";
    if (*status > 128 && *status < 128 + 65) {
        const int number = *status - 128;
        const char* name = ::strsignal(number);
        return "its run was ended by signal " + std::to_string(number) +
               (name != nullptr ? std::string(" (") + name + ")" : std::string());
    }
    return "its run ended with status " + std::to_string(*status);
}

bool begins(Settings::Part part) { return part == Settings::Part::FIRST || part == Settings::Part::WHOLE; }
bool ends(Settings::Part part) { return part == Settings::Part::LAST || part == Settings::Part::WHOLE; }

// The merge of one input.
class Merge {
public:
    explicit Merge(const Settings& settings, const std::vector<std::string>& paths)
        : m_settings(settings), m_paths(paths), m_source(paths, m_signals)
    {
    }

    int Run()
    {
        for (const std::string& path : m_paths) {
            if (is_directory(path.c_str()) || ::access(path.c_str(), R_OK) != 0) {
                tell(m_settings.m_program, "fail to open file \"" + path + "\"");
                return STATUS_INPUT;
            }
        }
        if (RunProgress::Wanted(m_settings)) {
            m_progress.emplace(m_settings.m_program, RunProgress::Unit::CHUNKS, std::cerr);
            // One chunk a file, as a workflow hands them over.
            if (!m_paths.empty()) m_progress->Total(static_cast<std::int64_t>(m_paths.size()));
        }
        const std::optional<int> status = Read();
        // Ended before the last words of the run.
        if (m_progress) m_progress->Finish();
        if (!m_opened) return status.value_or(STATUS_OK);
        if (g_signal != 0) {
            // As a run that the signal stops: no part of an SVG document, and
            // the Stockholm alignment of the records so far.
            m_writer->Stop(g_signal);
            std::cout.flush();
            return 128 + g_signal;
        }
        return m_writer->Finish(status.value_or(STATUS_OK), m_next);
    }

private:
    enum class State { OUTSIDE, OPENING, RECORDS };

    // Reads and writes everything; the status when the output ends early.
    std::optional<int> Read()
    {
        std::string line;
        for (;;) {
            m_signals.NotePending();
            if (g_signal != 0) return 128 + g_signal;
            switch (m_source.Next(line)) {
            case LineSource::STOPPED: continue;
            case LineSource::FAILED:
                tell(m_settings.m_program, "fail to read file \"" + m_source.Name() + "\": " + m_source.Error());
                return STATUS_INPUT;
            case LineSource::FILE_END:
                if (m_state != State::OUTSIDE) return Cut(std::nullopt);
                continue;
            case LineSource::END:
                if (m_state != State::OUTSIDE) return Cut(std::nullopt);
                if (!m_opened) {
                    tell(m_settings.m_program, "no chunk to merge");
                    return STATUS_INPUT;
                }
                if (!ends(m_part))
                    return Invalid("the chunks end before # " + std::to_string(m_next) + ", in the " +
                                   part_name(m_part) + " part of the run (is a chunk missing?)");
                return std::nullopt;
            case LineSource::TOO_LONG:
                return Invalid("a line longer than " + std::to_string(MAX_CHUNK_LINE) + " characters");
            case LineSource::LINE: break;
            }
            if (const std::optional<int> end = Take(read_chunk_entry(line))) return end;
        }
    }

    std::optional<int> Invalid(const std::string& why)
    {
        tell(m_settings.m_program, "invalid chunk: " + m_source.Where() + ": " + why);
        return STATUS_INPUT;
    }

    std::optional<int> Take(const ChunkEntry& entry)
    {
        switch (entry.m_kind) {
        case ChunkEntry::BLANK: return std::nullopt;
        case ChunkEntry::COUNT:
            if (m_state != State::OUTSIDE) return Invalid("not between chunks");
            if (m_progress) m_progress->Total(entry.m_number);
            return std::nullopt;
        case ChunkEntry::INVALID: return Invalid(entry.m_error);
        case ChunkEntry::CUT: {
            if (m_state == State::OUTSIDE) return Invalid("not a chunk");
            const ChunkEntry after = EntryAfterCut();
            if (after.m_kind == ChunkEntry::INVALID) return Invalid(after.m_error);
            return Cut(after.m_kind == ChunkEntry::EXIT ? std::optional<int>(after.m_status)
                                                        : std::nullopt);
        }
        case ChunkEntry::EXIT:
            // After a whole chunk its run's status adds nothing; without
            // one it is a run that wrote none.
            if (m_state == State::OUTSIDE && m_whole) {
                m_whole = false;
                return std::nullopt;
            }
            if (m_state == State::OUTSIDE) ++m_chunks;
            return Cut(entry.m_status);
        case ChunkEntry::START:
            if (m_state != State::OUTSIDE) return Cut(std::nullopt);
            m_whole = false;
            m_state = State::OPENING;
            m_chunk = ChunkPreamble();
            ++m_chunks;
            if (m_progress) m_progress->Read(m_chunks, "");
            return std::nullopt;
        case ChunkEntry::OPTION:
        case ChunkEntry::HEAD:
        case ChunkEntry::FOLDED:
        case ChunkEntry::MEMBER:
        case ChunkEntry::COLUMNS:
        case ChunkEntry::STDERR:
        case ChunkEntry::FIRST:
            if (m_state != State::OPENING) return Invalid("not where a chunk opens");
            if (const auto why = add_to_preamble(m_chunk, entry)) return Invalid(*why);
            if (entry.m_kind == ChunkEntry::FIRST) return Open();
            return std::nullopt;
        case ChunkEntry::RECORD: return Record(entry);
        case ChunkEntry::NOTE:
            if (m_state != State::RECORDS) return Invalid("not among the records of a chunk");
            m_writer->Note(entry.m_fields[0]);
            return std::nullopt;
        case ChunkEntry::UNREADABLE:
            if (m_state != State::RECORDS) return Invalid("not among the records of a chunk");
            if (entry.m_number != m_next) return Invalid("an unreadable record out of its place");
            return m_writer->Unreadable(entry.m_failure, entry.m_fields[1], entry.m_number);
        case ChunkEntry::END:
            if (m_state != State::RECORDS) return Invalid("not among the records of a chunk");
            if (entry.m_number != m_next || entry.m_status != STATUS_OK)
                return Invalid("an end that does not follow its records");
            m_state = State::OUTSIDE;
            m_whole = true;
            if (m_progress) m_progress->Done();
            return std::nullopt;
        }
        return Invalid("unknown entry");
    }

    // The entry after one cut short, blank lines skipped (BLANK: none): an
    // "exit" line gives the run's status; one that is invalid is refused
    // as it would be anywhere else.
    ChunkEntry EntryAfterCut()
    {
        std::string line;
        while (m_source.Next(line) == LineSource::LINE) {
            ChunkEntry entry = read_chunk_entry(line);
            if (entry.m_kind != ChunkEntry::BLANK) return entry;
        }
        ChunkEntry none;
        none.m_kind = ChunkEntry::BLANK;
        return none;
    }

    // The opening of a chunk is read: the first one opens the output, the
    // others must continue it.
    std::optional<int> Open()
    {
        m_state = State::RECORDS;
        if (m_opened) {
            if (const auto differs = m_first.Difference(m_chunk))
                return Invalid("not a chunk of the same run as the first: its " + *differs + " differs");
            if (m_chunk.m_first != m_next)
                return Invalid("its records start at # " + std::to_string(m_chunk.m_first) +
                               ", where # " + std::to_string(m_next) + " follows" +
                               (m_chunk.m_first > m_next ? " (is a chunk missing?)" : ""));
            if (ends(m_part)) return Invalid("a chunk after the last part of the run");
            if (begins(m_chunk.m_part))
                return Invalid("the first part of a run, where # " + std::to_string(m_next) + " follows");
            m_part = m_chunk.m_part;
            return std::nullopt;
        }
        // The parts at both ends of the run are there, or the output would
        // not be that of the whole run.
        if (!begins(m_chunk.m_part))
            return Invalid("its records start at # " + std::to_string(m_chunk.m_first) +
                           ", in the " + part_name(m_chunk.m_part) +
                           " part of the run (is a chunk missing?)");
        m_part = m_chunk.m_part;
        m_first = m_chunk;
        m_opened = true;
        m_next = m_first.m_first;
        m_run = m_settings;
        preamble_to_settings(m_first, m_run);
        std::cerr << m_first.m_stderr;
        m_writer = make_writer(m_run);
        for (const std::string& line : m_first.m_head) m_writer->Head(line + '\n');
        RunOpening opening;
        opening.m_foldedName = m_first.m_foldedName;
        opening.m_foldedBases = m_first.m_foldedBases;
        opening.m_foldedStructure = m_first.m_foldedStructure;
        opening.m_foldedClasses = m_first.m_foldedClasses;
        if (!m_first.m_seedRows.empty()) {
            auto family = std::make_shared<Family>();
            family->m_names = m_first.m_seedNames;
            family->m_rows = m_first.m_seedRows;
            family->m_columns = m_first.m_seedColumns;
            opening.m_family = std::move(family);
        }
        // Standard input is an input too, as in a run: the file it was
        // redirected from must not become the --svg document.
        opening.m_inputs = m_paths.empty() ? std::vector<std::string>{"/dev/stdin"} : m_paths;
        opening.m_scale = m_first.m_scale;
        try {
            // As in a run, nothing more is written after a failure here.
            if (const Outcome end = m_writer->Open(opening)) {
                m_opened = false;
                m_writer.reset();
                return end;
            }
        } catch (const std::invalid_argument& error) {
            m_opened = false;
            m_writer.reset();
            return Invalid(error.what());
        }
        return std::nullopt;
    }

    std::optional<int> Record(const ChunkEntry& entry)
    {
        if (m_state != State::RECORDS) return Invalid("not among the records of a chunk");
        if (entry.m_number != m_next)
            return Invalid("record # " + std::to_string(entry.m_number) + " where # " +
                           std::to_string(m_next) + " follows");
        ++m_next;
        if (m_progress) m_progress->Records(1);
        try {
            return m_writer->Record(entry.m_record, entry.m_report);
        } catch (const std::invalid_argument& error) {
            return Invalid(error.what());
        }
    }

    // A chunk cut short: the merged output ends with a failure block that
    // names it.
    std::optional<int> Cut(std::optional<int> status)
    {
        const std::string text = "fail to align chunk " + std::to_string(m_chunks) + " from # " +
                                 std::to_string(m_next);
        const std::string reason = cut_reason(status);
        tell(m_settings.m_program, text + ": " + reason);
        if (m_opened) {
            m_writer->Cut(text, reason);
        }
        return status.value_or(0) != 0 ? *status : STATUS_INPUT;
    }

    const Settings& m_settings;
    const std::vector<std::string>& m_paths;
    StopSignals m_signals;
    LineSource m_source;
    State m_state = State::OUTSIDE;
    ChunkPreamble m_chunk;    // being read
    ChunkPreamble m_first;    // of the first chunk: the run's
    Settings::Part m_part = Settings::Part::WHOLE;  // of the last chunk opened
    bool m_opened = false;    // the output has begun
    int m_chunks = 0;         // begun
    bool m_whole = false;     // the last chunk ended whole, and no exit line came after it
    std::int64_t m_next = 1;  // the number of the next record
    Settings m_run;           // the settings of the run the chunks make up
    std::unique_ptr<Writer> m_writer;  // once the output has begun
    std::optional<RunProgress> m_progress;  // --progress
};

}  // namespace

int merge_chunks(const Settings& settings, const std::vector<std::string>& paths)
{
    Merge merge(settings, paths);
    return merge.Run();
}
