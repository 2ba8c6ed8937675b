// Counting and drawing of the progress meter.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "base/progress.h"

namespace {

// Checks how a progress meter counts and the exact text it draws, then how a status line shares
// its stream with ordinary messages. The meter tests set its counters directly and mostly draw
// through one helper that pins the elapsed time, so whole strings can be compared, leading
// backspaces included. The status line tests write messages to a string stream while the line is
// active, finish the line, and then compare everything that reached the stream, in order.
const std::string BACKSPACES(80, '\b');

// Draws the meter as if counting had started `elapsed` seconds ago. The
// clock is read on both sides and the draw repeated when a second ticked in
// between, so the elapsed time shown is exactly `elapsed`.
std::string draw(Progress& meter, int elapsed)
{
    for (;;) {
        const std::time_t before = std::time(nullptr);
        meter.m_started = static_cast<int>(before) - elapsed;
        // A new stream each round, so a repeated draw does not append to the discarded one.
        std::ostringstream out;
        meter.Show(out);
        if (std::time(nullptr) == before)
            return out.str();
    }
}

TEST(Progress, ConstructionSetsTheRangeAndStartsTheClock)
{
    const int before = static_cast<int>(std::time(nullptr));
    Progress meter(57, 3);
    const int after = static_cast<int>(std::time(nullptr));
    EXPECT_EQ(meter.m_max, 57);
    EXPECT_EQ(meter.m_min, 3);
    EXPECT_EQ(meter.m_current, 3);
    EXPECT_GE(meter.m_started, before);
    EXPECT_LE(meter.m_started, after);
}

TEST(Progress, GrowStopsAtTheUpperEnd)
{
    Progress meter(5, 0);
    meter.Grow(1);
    meter.Grow(3);
    EXPECT_EQ(meter.m_current, 4);
    EXPECT_FALSE(meter.IsFull());
    meter.Grow(1);
    EXPECT_EQ(meter.m_current, 5);
    EXPECT_TRUE(meter.IsFull());
    meter.Grow(10);
    EXPECT_EQ(meter.m_current, 5);
    // At 5, a plain int sum with INT_MAX would overflow, so the limit has to hold without relying
    // on one.
    meter.Grow(INT_MAX);
    EXPECT_EQ(meter.m_current, 5);
    EXPECT_TRUE(meter.IsFull());
}

TEST(Progress, SetRangeKeepsTheClockAndStartRestartsIt)
{
    Progress meter(10, 0);
    meter.Grow(7);
    // A start time no current clock reading could give, so a restarted clock would show in the
    // check after SetRange.
    meter.m_started = 1000;

    meter.SetRange(20, 2);
    EXPECT_EQ(meter.m_max, 20);
    EXPECT_EQ(meter.m_min, 2);
    EXPECT_EQ(meter.m_current, 2);
    EXPECT_EQ(meter.m_started, 1000);

    meter.Grow(5);
    meter.Start();
    EXPECT_EQ(meter.m_current, 2);
    // One second of slack, as the clock may tick between Start and this reading.
    EXPECT_GE(meter.m_started, static_cast<int>(std::time(nullptr)) - 1);
}

TEST(Progress, GetTimeCountsSecondsSinceTheStart)
{
    Progress meter(1, 0);
    for (;;) {
        const std::time_t before = std::time(nullptr);
        meter.m_started = static_cast<int>(before) - 42;
        const int elapsed = meter.GetTime();
        if (std::time(nullptr) == before) {
            EXPECT_EQ(elapsed, 42);
            break;
        }
    }
}

TEST(Progress, ShowsAPartialCount)
{
    Progress meter(57, 0);
    meter.m_current = 20;
    // Fractions are dropped: 20 of 57 gives 7.01 stars, shown as 7, and 35.08%, shown as 35. The
    // time left scales the elapsed time by what remains, 5 * 37 / 20 = 9.25, shown as 9 seconds.
    EXPECT_EQ(draw(meter, 5), BACKSPACES + "*******-------------" + "  35% processed. 00:00:05 (rest 00:00:09) 20/57");
}

TEST(Progress, ShowsTheFirstRedraw)
{
    Progress meter(57, 0);
    // With nothing counted there is no rate to estimate from, and the time left shows as zero.
    EXPECT_EQ(draw(meter, 3), BACKSPACES + "--------------------" + "   0% processed. 00:00:03 (rest 00:00:00)  0/57");
}

TEST(Progress, ShowsAFullMeterAndEndsTheLine)
{
    Progress meter(57, 0);
    meter.Grow(100);
    EXPECT_EQ(draw(meter, 5), BACKSPACES + "********************" + " 100% processed. 00:00:05 (rest 00:00:00) 57/57\n");
}

// The text after the bar.
std::string count_field(const std::string& drawn)
{
    // The last ") " closes the time left, so the count is what follows it. A full meter would
    // bring its newline along.
    return drawn.substr(drawn.rfind(") ") + 2);
}

TEST(Progress, CountIsPaddedToTheDigitsOfTheRange)
{
    struct Case {
        int m_max;
        int m_current;
        const char* m_expected;
    };
    const Case cases[] = {
        {1, 0, "0/1"},
        {9, 3, "3/9"},
        {10, 3, " 3/10"},
        {99, 3, " 3/99"},
        {100, 3, "  3/100"},
        {1000, 7, "   7/1000"},
        {999999, 7, "     7/999999"},
        {1000000, 7, "      7/1000000"},
        {INT_MAX, 7, "         7/2147483647"},
    };
    for (const Case& c : cases) {
        Progress meter(c.m_max, 0);
        meter.m_current = c.m_current;
        EXPECT_EQ(count_field(draw(meter, 0)), c.m_expected) << c.m_max;
    }
}

TEST(Progress, BarFollowsTheFractionDone)
{
    struct Case {
        int m_max;
        int m_current;
        const char* m_bar;
        const char* m_percent;
    };
    // Both figures round down, each from the fraction itself: 39 of 40 is 19.5 stars and 97.5%,
    // drawn as 19 and 97, so an unfinished meter does not look full.
    const Case cases[] = {
        {40, 1, "--------------------", "   2%"},  // less than one star
        {20, 1, "*-------------------", "   5%"},
        {40, 39, "*******************-", "  97%"},
        {6, 5, "****************----", "  83%"},
    };
    for (const Case& c : cases) {
        Progress meter(c.m_max, 0);
        meter.m_current = c.m_current;
        const std::string drawn = draw(meter, 0);
        // The offsets follow the layout: 80 backspaces, 20 characters of bar, then 5 of
        // percentage.
        EXPECT_EQ(drawn.substr(80, 20), c.m_bar) << c.m_current << '/' << c.m_max;
        EXPECT_EQ(drawn.substr(100, 5), c.m_percent) << c.m_current << '/' << c.m_max;
        EXPECT_EQ(drawn.back(), c.m_max == c.m_current ? '\n' : static_cast<char>('0' + c.m_max % 10));
    }
}

TEST(Progress, TimeLeftDoesNotOverflow)
{
    Progress meter(INT_MAX, 0);
    meter.m_current = 1;
    const std::string drawn = draw(meter, 1000000);
    // The estimate, 1000000 * 2147483646 seconds, is far beyond an int. It is shown capped at
    // INT_MAX: 596523 * 3600 + 14 * 60 + 7 = 2147483647.
    EXPECT_NE(drawn.find("(rest 596523:14:07)"), std::string::npos) << drawn;
}

TEST(Progress, EmptyRangeShowsAsDone)
{
    // A range of nothing must not divide by zero; it counts as full from the start.
    Progress meter(0, 0);
    EXPECT_TRUE(meter.IsFull());
    EXPECT_EQ(draw(meter, 2), BACKSPACES + "********************" + " 100% processed. 00:00:02 (rest 00:00:00) 0/0\n");
}

TEST(Progress, ShowWritesToStandardError)
{
    Progress meter(57, 0);
    meter.m_current = 20;
    std::ostringstream captured;
    for (;;) {
        const std::time_t before = std::time(nullptr);
        meter.m_started = static_cast<int>(before) - 5;
        captured.str("");
        std::streambuf* const saved = std::cerr.rdbuf(captured.rdbuf());
        meter.Show();
        // The stream gets its own buffer back before anything else is written to it, and before
        // captured goes away.
        std::cerr.rdbuf(saved);
        if (std::time(nullptr) == before)
            break;
    }
    EXPECT_EQ(captured.str(), BACKSPACES + "*******-------------" + "  35% processed. 00:00:05 (rest 00:00:09) 20/57");
}

}  // namespace

namespace {

// A status line on a string stream, its thread never drawing by itself.
TEST(StatusLine, MessagesClearTheLineAndFinishEndsIt)
{
    std::ostringstream out;
    std::streambuf* const own = out.rdbuf();
    std::string text = "working 1";
    {
        // The callback reads text by reference, so each draw shows its value at that moment. The
        // hour keeps timed draws out of the expected output.
        StatusLine line(out, [&] { return text; }, std::chrono::hours(1));
        line.Update();  // never drawn before: drawn now
        text = "working 22";
        line.Update();  // within the interval: not drawn
        out << "a message";
        out << " in parts\n";
        text = "done";
        line.Finish();
        // Finish puts the stream's own buffer back, so later text passes straight through.
        EXPECT_EQ(out.rdbuf(), own);
        out << "after\n";
    }
    // The 9 blanks wipe the 9 characters of "working 1". Only the first part of the message clears
    // the line, and Finish draws "done" although the interval has not passed.
    EXPECT_EQ(out.str(), "\rworking 1\r         \ra message in parts\n"
                         "\rdone\nafter\n");
}

// A message cut short when the line ends is ended first.
TEST(StatusLine, FinishAfterAMessageCutShort)
{
    std::ostringstream out;
    std::string text = "a long line";
    StatusLine line(out, [&] { return text; }, std::chrono::hours(1));
    line.Update();
    text = "short";
    out << "no newline";
    line.Finish();
    EXPECT_EQ(out.str(), "\ra long line\r           \rno newline\n\rshort\n");
}

}  // namespace
