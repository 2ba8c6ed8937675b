// TERM, INT and HUP taken on a thread of their own: the action's status ends
// the process, no action ends it by the signal, and a signal ignored at the
// start stays ignored, also for threads started later. Each case runs in a
// child process, whose signals it changes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "driver/signals.h"

namespace {

// What a child does after its signal, with its SignalStop still there.
void linger()
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    _exit(99);
}

// The wait status of a child that runs body, which ends with 99 if it is
// still alive a while after body's signal.
int in_child(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(98);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(SignalStop, TheActionsStatusEndsTheProcess)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const int status = in_child([signal] {
            SignalStop stop([](int taken) -> std::optional<int> { return 100 + taken; });
            // A thread started later leaves the signal to the signal thread.
            std::thread worker([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
            worker.detach();
            kill(getpid(), signal);
            linger();
        });
        ASSERT_TRUE(WIFEXITED(status)) << SignalStop::Name(signal);
        EXPECT_EQ(WEXITSTATUS(status), 100 + signal) << SignalStop::Name(signal);
    }
}

TEST(SignalStop, WithoutAnActionTheSignalEndsTheProcess)
{
    const int status = in_child([] {
        SignalStop stop([](int) -> std::optional<int> { return 1; });
        stop.Set(nullptr);
        kill(getpid(), SIGTERM);
        linger();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const int refused = in_child([] {
        SignalStop stop([](int) -> std::optional<int> { return std::nullopt; });
        kill(getpid(), SIGINT);
        linger();
    });
    ASSERT_TRUE(WIFSIGNALED(refused));
    EXPECT_EQ(WTERMSIG(refused), SIGINT);
}

TEST(SignalStop, ASignalIgnoredAtTheStartStaysIgnored)
{
    const int status = in_child([] {
        signal(SIGHUP, SIG_IGN);
        SignalStop stop([](int) -> std::optional<int> { return 1; });
        kill(getpid(), SIGHUP);
        linger();
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
}

}  // namespace
