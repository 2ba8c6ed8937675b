// --progress: the status line of a run or a merge.
#include "driver/runprogress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A few times a second: enough to see it move, too few to cost anything.
constexpr std::chrono::milliseconds INTERVAL{250};
// The width assumed when the terminal gives none, for example when standard error is a file.
constexpr std::size_t DEFAULT_COLUMNS = 80;

// The line stays within the terminal's width, so that it never wraps and
// the carriage return goes back to its start.
std::size_t columns()
{
    winsize size{};
    // A width of 0 or 1 would leave no room once the last column is given up, so it counts as
    // unknown. A terminal of 80 columns gives 79.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
    return DEFAULT_COLUMNS - 1;
}

}  // namespace

bool RunProgress::Wanted(const Settings& settings)
{
    // These come first and so overrule even an explicit --progress.
    if (settings.m_verbose || settings.m_chunk || settings.m_plan) return false;
    return settings.m_progress || (settings.m_progressOnTerminal && ::isatty(STDERR_FILENO) == 1);
}

// m_line calls back into Text through this, so it is built after all that Text reads and, being
// the last member, destroyed before it.
RunProgress::RunProgress(const std::string& program, Unit unit, std::ostream& out)
    : m_program(program), m_unit(unit), m_start(std::chrono::steady_clock::now()),
      m_line(out, [this] { return Text(); }, INTERVAL)
{
}

void RunProgress::Read(std::int64_t number, const std::string& name)
{
    {
        // The inner block frees the mutex before Update. Text locks the same mutex, which is not
        // recursive, so drawing from this thread with it held would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_read;
        m_inWork.emplace_back(number, name);
    }
    m_line.Update();
}

void RunProgress::AllRead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allRead = true;
    }
    m_line.Update();
}

void RunProgress::Total(std::int64_t total)
{
    // No redraw is asked for here; the new total shows when the line is next drawn.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_total = total;
}

void RunProgress::Done()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        // The front is dropped whichever record finished, so calls must follow the order of
        // reading. The test covers a Done without a matching Read.
        if (!m_inWork.empty()) m_inWork.pop_front();
    }
    m_line.Update();
}

void RunProgress::Records(std::int64_t written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records += written;
}

std::string RunProgress::Text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // Of all when the count is known, else of those read so far ("+": more
    // may come).
    const std::int64_t of = std::max(m_total.value_or(0), m_read);
    const bool known = m_total.has_value() || m_allRead;
    std::string text = m_program + ": " + std::to_string(m_done) + " of " + std::to_string(of) +
                       (known ? "" : "+") +
                       (m_unit == Unit::RECORDS ? " records done" : " chunks merged");
    if (m_unit == Unit::CHUNKS) text += " (" + std::to_string(m_records) + " records)";
    text += ", " + StatusLine::Clock(elapsed);
    // The estimate needs one done, to divide by, and one to go. With 5 of 20 done in 20 seconds it
    // is 20 / 5 * 15 = 60 seconds.
    if (m_done > 0 && m_done < of) {
        const double rest = elapsed / static_cast<double>(m_done) * static_cast<double>(of - m_done);
        text += ", about " + StatusLine::Clock(rest) + (known ? " left" : " left of those read");
    }
    if (m_unit == Unit::RECORDS && !m_inWork.empty()) {
        text += "; aligning";
        const std::size_t width = columns();
        std::size_t shown = 0;
        for (const auto& [number, name] : m_inWork) {
            std::string one = " # " + std::to_string(number) + ' ' + name + (shown + 1 < m_inWork.size() ? "," : "");
            // This counts the present entry too: with 5 in work and 2 shown, " +3" takes the place
            // of the rest.
            const std::string more = " +" + std::to_string(m_inWork.size() - shown);
            // Room is kept for the count as well as the entry. The first entry is added whatever
            // its length.
            if (shown > 0 && text.size() + one.size() + more.size() > width) {
                text += more;
                break;
            }
            text += one;
            ++shown;
        }
    }
    const std::size_t width = columns();
    // This cuts, by bytes, what the list couldn't prevent, such as a long first name.
    if (text.size() > width) text.resize(width);
    return text;
}
