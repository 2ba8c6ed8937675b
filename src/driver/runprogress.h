// --progress: the status line of a run on standard error, with the records
// done of those read, the ones in work, the time so far and an estimate of
// the rest; for --merge, the chunks merged.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "base/progress.h"
#include "driver/options.h"

class RunProgress {
public:
    // What it counts: the records of a run, or the chunks of a merge.
    enum class Unit { RECORDS, CHUNKS };

    // Whether the run shows the line: --progress, or --recommended with
    // standard error a terminal. Never with -v, whose meters take standard
    // error, nor in a chunk (whose run writes its own part only) or a plan.
    static bool Wanted(const Settings& settings);

    RunProgress(const std::string& program, Unit unit, std::ostream& out);

    // The next one read (a record, or a chunk that began), on any thread.
    void Read(std::int64_t number, const std::string& name);
    // Nothing more is read; total, where known, is how many there are.
    void AllRead();
    void Total(std::int64_t total);
    // The oldest one in work is done; with chunks, records written adds to
    // the records merged.
    void Done();
    void Records(std::int64_t written);

    // The line a last time, ended by a newline.
    void Finish() { m_line.Finish(); }

private:
    std::string Text() const;

    const std::string m_program;
    const Unit m_unit;
    const std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;  // over what follows
    std::deque<std::pair<std::int64_t, std::string>> m_inWork;  // oldest first
    std::int64_t m_read = 0;
    std::int64_t m_done = 0;
    std::int64_t m_records = 0;
    std::optional<std::int64_t> m_total;
    bool m_allRead = false;
    StatusLine m_line;  // last: its thread reads the above
};
