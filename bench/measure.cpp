// Runs one command and reports its wall time, processor time and peak
// resident memory, for the benchmark script.
//
//   varnolt-measure STATS-FILE COMMAND [ARGUMENT...]
//
// The command inherits standard input, output and error. When it has ended,
// one line is written to STATS-FILE:
//   wall_s <TAB> cpu_s <TAB> user_s <TAB> sys_s <TAB> maxrss_kib <TAB> status
// cpu_s is user plus system time of the command (all its threads); status is
// its exit status, or 128 + the signal number when a signal ended it. The
// measure's own exit status is the command's status.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s STATS-FILE COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    std::FILE* stats = std::fopen(argv[1], "w");
    if (stats == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", argv[0], std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        std::fclose(stats);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], std::strerror(errno));
        _exit(127);
    }

    int wstatus = 0;
    rusage usage{};
    while (wait4(child, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "%s: wait4: %s\n", argv[0], std::strerror(errno));
            return 2;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double user = seconds(usage.ru_utime);
    const double sys = seconds(usage.ru_stime);
#ifdef __APPLE__
    const long maxrssKib = usage.ru_maxrss / 1024;  // bytes there
#else
    const long maxrssKib = usage.ru_maxrss;  // kibibytes on Linux and the BSDs
#endif
    int status = 0;
    if (WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) status = 128 + WTERMSIG(wstatus);

    std::fprintf(stats, "%.6f\t%.6f\t%.6f\t%.6f\t%ld\t%d\n", wall, user + sys, user, sys, maxrssKib, status);
    std::fclose(stats);
    return status;
}
