// TERM, INT and HUP during a run, taken on a thread of their own with
// sigwait rather than in a handler, so that what the run does about them (a
// document finished, a file kept whole) is ordinary code, which may take
// locks and allocate, while the other threads go on.
#pragma once

#include <functional>
#include <optional>
#include <string>

class SignalStop {
public:
    // What the run does on one of the signals, on the signal thread: the
    // exit status, or nothing to end by the signal itself, as without it.
    using Action = std::function<std::optional<int>(int signal)>;

    // Blocks the signals that are not ignored in the calling thread, and
    // so in every thread it starts from here on, and takes them on a thread
    // of its own, which calls the action (none: ends the process as without
    // this) and ends the process. Call it before any other thread starts.
    // When that thread cannot start, the signals act as without this.
    explicit SignalStop(Action action = nullptr);
    // From here on a signal ends the process as without this, once an
    // action that runs has returned.
    ~SignalStop();

    // The action from now on, once one that runs has returned.
    void Set(Action action);
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // The signal's name without "SIG": "TERM", "INT", "HUP".
    static std::string Name(int signal);
};
