// Text progress meter redrawn in place on standard error.
#include "base/progress.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <utility>

#include "base/util.h"

namespace {

constexpr int BAR_WIDTH = 20;
// Enough to bring the cursor back over the previous line, which is redrawn in place. With
// eight-character times a line has 63 characters plus twice the digits of the span, so 71 for a
// span of 1000.
constexpr int BACKSPACES = 80;
constexpr int TIME_TEXT_SIZE = 16;

int now_seconds()
{
    return static_cast<int>(std::time(nullptr));
}

int decimal_digits(long long value)
{
    // Starting at 1 gives zero its one digit; 1000 is divided three times and gives 4.
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The value in decimal, padded with blanks on the left to width characters.
std::string right_aligned(long long value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
    return digits;
}

}  // namespace

// The upper end comes first. The range has to be set before Start, which takes the current
// position from the lower end.
Progress::Progress(int upper, int lower)
{
    SetRange(upper, lower);
    Start();
}

// Moves the position back to the lower end but leaves the clock running; Start resets both.
void Progress::SetRange(int upper, int lower)
{
    m_max = upper;
    m_min = lower;
    m_current = lower;
}

void Progress::Start()
{
    m_started = now_seconds();
    m_current = m_min;
}

void Progress::Grow(int n)
{
    // Summed in 64 bits, since the int sum could overflow before the cap is applied. At 8 of 10,
    // growing by 5 stops at 10.
    const long long grown = static_cast<long long>(m_current) + n;
    m_current = static_cast<int>(std::min<long long>(grown, m_max));
}

bool Progress::IsFull() const
{
    return m_current >= m_max;
}

void Progress::Show() const
{
    Show(std::cerr);
}

void Progress::Show(std::ostream& out) const
{
    // The fraction and the count are taken from the lower end; an empty
    // range counts as done, and the fraction stays within [0, 1] so that the
    // bar never outgrows its 20 characters.
    const long long span = static_cast<long long>(m_max) - m_min;
    const long long done = static_cast<long long>(m_current) - m_min;
    double ratio = span > 0 ? static_cast<double>(done) / static_cast<double>(span) : 1.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    const int elapsed = GetTime();

    std::string line(BACKSPACES, '\b');
    // Truncated, so the last star appears only when all is done: 0.99 gives 19 stars.
    const int stars = static_cast<int>(ratio * BAR_WIDTH);
    if (stars <= 0) {
        line.append(BAR_WIDTH, '-');
    } else {
        line.append(stars, '*');
        line.append(BAR_WIDTH - stars, '-');
    }

    char elapsedText[TIME_TEXT_SIZE];
    std::strcpy(elapsedText, format_time("HH:MM:SS", elapsed));

    int left = 0;
    // Nothing done gives no rate to extrapolate from and would divide by zero, so the rest shows
    // as 0. Otherwise the rate so far is assumed to hold: 30 seconds for a quarter leave 90.
    if (ratio != 0.0) {
        // Clamped: a tiny fraction done or a clock set back would overflow the int.
        const double estimate = elapsed * (1.0 - ratio) / ratio;
        left = static_cast<int>(std::clamp(estimate, 0.0, static_cast<double>(INT_MAX)));
    }
    char leftText[TIME_TEXT_SIZE];
    std::strcpy(leftText, format_time("HH:MM:SS", left));

    // Both counts are padded to the width of the span, so the line keeps its length as the count
    // grows.
    const int digits = decimal_digits(std::max(span, 1LL));
    line += ' ';
    line += right_aligned(static_cast<int>(ratio * 100), 3);
    line += "% processed. ";
    line += elapsedText;
    line += " (rest ";
    line += leftText;
    line += ") ";
    line += right_aligned(done, digits);
    line += '/';
    line += right_aligned(span, digits);
    // A full meter ends its line, so that later output starts below it.
    if (m_current >= m_max)
        line += '\n';
    out << line;
}

int Progress::GetTime() const
{
    return now_seconds() - m_started;
}

// Puts itself in place of the stream's buffer, so that messages written to out pass through here
// and can clear the status line first. The stream and its old buffer must outlive the object. text
// is called with m_mutex held, from the meter's thread or a caller's, so it must not write to out:
// Pass would wait for the same mutex.
StatusLine::StatusLine(std::ostream& out, std::function<std::string()> text,
                       std::chrono::milliseconds interval)
    : m_out(out), m_target(out.rdbuf()), m_text(std::move(text)), m_interval(interval)
{
    m_out.rdbuf(this);
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the stream must get its buffer
        // back here or it would point to a dead object.
        m_out.rdbuf(m_target);
        throw;
    }
}

StatusLine::~StatusLine() { Finish(); }

void StatusLine::Update()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (MayDraw() && std::chrono::steady_clock::now() - m_drawn >= m_interval) Draw();
}

void StatusLine::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call, such as the destructor's after an explicit Finish, does nothing.
        if (m_finished) return;
        m_finished = true;
        // After a message cut short, on a line of its own.
        if (!m_lineStart) m_target->sputc('\n');
        m_lineStart = true;
        // Drawn whatever the interval says, so that the line left standing shows the final state.
        Draw();
        m_target->sputc('\n');
        m_target->pubsync();
        m_shown = 0;
    }
    m_wake.notify_all();
    // Joined outside the lock, because Loop needs the mutex to wake and see m_finished. The stream
    // gets its buffer back only after the thread has ended.
    if (m_thread.joinable()) m_thread.join();
    m_out.rdbuf(m_target);
}

std::string StatusLine::Clock(double seconds)
{
    // Zero, negative and NaN seconds all give 00:00:00. Hours are not wrapped into days: 3725
    // gives 01:02:05 and 360000 gives 100:00:00.
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

int StatusLine::overflow(int c)
{
    // The end-of-file value carries no character to write; not_eof reports success, where
    // returning it unchanged would mean failure.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    Pass(&one, 1);
    return c;
}

std::streamsize StatusLine::xsputn(const char* text, std::streamsize size)
{
    Pass(text, size);
    return size;
}

int StatusLine::sync()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target->pubsync();
}

void StatusLine::Pass(const char* text, std::streamsize size)
{
    if (size <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Blanks out the status line first, or a shorter message would leave its tail on the screen.
    if (m_shown > 0) {
        m_target->sputc('\r');
        m_target->sputn(std::string(m_shown, ' ').data(), static_cast<std::streamsize>(m_shown));
        m_target->sputc('\r');
        m_shown = 0;
    }
    m_target->sputn(text, size);
    // Remembers whether the message is complete. While it is not, MayDraw holds the status line
    // back, so a message written in several pieces is not overdrawn. The index is valid because
    // empty writes returned above.
    m_lineStart = text[size - 1] == '\n';
    // The line again, soon after, not within a burst of messages.
    m_drawn = std::chrono::steady_clock::now();
}

// Reads shared state, so the caller must hold m_mutex; Draw asks the same.
bool StatusLine::MayDraw() const { return !m_finished && m_lineStart; }

void StatusLine::Draw()
{
    const std::string text = m_text();
    // A shorter line is drawn over blanks, so that nothing of the longer
    // one before it is left.
    m_target->sputc('\r');
    if (text.size() < m_shown) {
        m_target->sputn(std::string(m_shown, ' ').data(), static_cast<std::streamsize>(m_shown));
        m_target->sputc('\r');
    }
    m_target->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    m_target->pubsync();
    // The cursor stays at the end of the text with no newline; this length tells Pass and the next
    // Draw how much to blank.
    m_shown = text.size();
    m_drawn = std::chrono::steady_clock::now();
}

void StatusLine::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_finished) {
        // The wait frees the mutex, letting messages through meanwhile. It can end early, so the
        // time since the last drawing is checked again, and after Finish MayDraw keeps the final
        // line from being repeated.
        m_wake.wait_for(lock, m_interval);
        if (MayDraw() && std::chrono::steady_clock::now() - m_drawn >= m_interval) Draw();
    }
}
