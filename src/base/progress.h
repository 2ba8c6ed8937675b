// Text progress meters redrawn in place on standard error: the bar of one
// alignment (-v), and the status line of a whole run (--progress).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <streambuf>
#include <mutex>
#include <string>
#include <thread>

class Progress {
public:
    int m_max;      // the meter is full when the count reaches it
    int m_min;      // the count starts here
    int m_current;  // the count so far
    int m_started;  // calendar seconds when counting started

    // Note the order: upper end first.
    Progress(int upper, int lower);
    ~Progress() = default;

    void SetRange(int upper, int lower);
    void Start();
    void Grow(int n);
    bool IsFull() const;
    // Writes 80 backspaces, a 20-character bar, percentage, elapsed and
    // remaining time and the count to standard error.
    void Show() const;
    // The same, to any stream (tests).
    void Show(std::ostream& out) const;
    int GetTime() const;
};

// One line of a stream redrawn in place (a carriage return, then the text,
// over blanks where the line before was longer) while a long job goes on:
// by a thread of its own every interval, and on Update when the last
// drawing is older than that. Everything else written to the stream
// meanwhile passes through the line's own buffer, which clears the line
// first; the line is drawn again once such text has ended a line of its
// own, so that a message is never cut by it.
class StatusLine : private std::streambuf {
public:
    // text gives what the line shows; it is called with the line's lock
    // held, from either thread, and must not write to out.
    StatusLine(std::ostream& out, std::function<std::string()> text, std::chrono::milliseconds interval);
    // Finish, if not done.
    ~StatusLine() override;
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Draws now unless the last drawing is younger than the interval.
    void Update();
    // Stops the thread, draws the line a last time and ends it with a
    // newline, so that what follows starts on a line of its own; gives the
    // stream its own buffer back.
    void Finish();

    // Hours, minutes and seconds: "01:02:03".
    static std::string Clock(double seconds);

private:
    // Text written to the stream by others.
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;
    void Pass(const char* text, std::streamsize size);

    bool MayDraw() const;
    void Draw();
    void Loop();

    std::ostream& m_out;
    std::streambuf* const m_target;  // the stream's own buffer
    const std::function<std::string()> m_text;
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;  // over what follows, and the writing to m_target
    std::condition_variable m_wake;
    std::chrono::steady_clock::time_point m_drawn{};
    std::size_t m_shown = 0;     // characters of the line on the stream now
    bool m_lineStart = true;     // the text of others ended with a newline
    bool m_finished = false;
    std::thread m_thread;
};
