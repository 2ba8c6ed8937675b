// TERM, INT and HUP during a run, taken on a thread of their own.
#include "driver/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "base/thread.h"

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The one signal thread of the process and the action of the run, kept
// for the life of the process.
struct Taker {
    std::mutex m_mutex;
    SignalStop::Action m_action;
    sigset_t m_set;
    std::unique_ptr<Thread> m_thread;
};

Taker& taker()
{
    static auto* the = new Taker;
    return *the;
}

// Ends the process by the signal's default action, as if it had not been
// taken.
[[noreturn]] void end_by(int signal)
{
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void take(Taker& t)
{
    for (;;) {
        int signal = 0;
        if (sigwait(&t.m_set, &signal) != 0) continue;
        std::optional<int> status;
        {
            std::lock_guard<std::mutex> lock(t.m_mutex);
            try {
                if (t.m_action) status = t.m_action(signal);
            } catch (...) {
                // Memory, say: the end comes all the same.
            }
        }
        if (!status) end_by(signal);
        std::cout.flush();
        std::fflush(stdout);
        ::_exit(*status);
    }
}

}  // namespace

SignalStop::SignalStop(Action action)
{
    Taker& t = taker();
    std::lock_guard<std::mutex> lock(t.m_mutex);
    t.m_action = std::move(action);
    if (t.m_thread != nullptr) return;
    sigemptyset(&t.m_set);
    for (const int signal : SIGNALS) {
        // One that is ignored (nohup, a background job of a script) stays so.
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&t.m_set, signal);
    }
    if (sigisemptyset(&t.m_set)) return;
    pthread_sigmask(SIG_BLOCK, &t.m_set, nullptr);
    try {
        t.m_thread = std::make_unique<Thread>([&t] { take(t); }, Thread::SMALL_STACK);
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &t.m_set, nullptr);
    } catch (const std::bad_alloc&) {
        pthread_sigmask(SIG_UNBLOCK, &t.m_set, nullptr);
    }
}

SignalStop::~SignalStop() { Set(nullptr); }

void SignalStop::Set(Action action)
{
    Taker& t = taker();
    std::lock_guard<std::mutex> lock(t.m_mutex);
    t.m_action = std::move(action);
}

std::string SignalStop::Name(int signal)
{
    switch (signal) {
    case SIGTERM: return "TERM";
    case SIGINT: return "INT";
    case SIGHUP: return "HUP";
    default: return std::to_string(signal);
    }
}
