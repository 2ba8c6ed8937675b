// The fill's thread pool: every item once, with threads borrowed or not, and
// no hang when the system refuses some of its threads; and how many threads
// a record's fill may use.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

#include "aligner/common/workers.h"
#include "aligner/exact/fastaligner.h"
#include "base/budget.h"
#include "skeletal/skeletal.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// True when every item of a job ran exactly once.
bool runs_every_item_once(Workers& workers, std::int64_t items)
{
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(items));
    workers.Run(items, [&](std::int64_t item, int worker) {
        if (worker >= 0 && worker < workers.Count()) seen[static_cast<std::size_t>(item)]++;
    });
    for (const auto& count : seen)
        if (count.load() != 1) return false;
    return true;
}

TEST(Workers, EveryItemRunsOnceForEveryThreadCount)
{
    for (int threads : {1, 2, 3, 8}) {
        Workers workers(threads);
        EXPECT_EQ(workers.Count(), threads);
        for (std::int64_t items : {0, 1, 2, 7, 1000}) {
            EXPECT_TRUE(runs_every_item_once(workers, items)) << threads << " threads, " << items;
        }
    }
}

// A pool that borrows runs every item once whatever is idle, takes no more
// than is idle, numbers its workers below Most(), and gives back all it took.
TEST(Workers, BorrowsIdleThreadsJobByJobAndGivesThemBack)
{
    for (int own : {1, 2}) {
        for (int idleAtStart : {0, 1, 3, 6}) {
            std::atomic<int> idle{idleAtStart};
            SpareThreads spare(idle, 5);
            Workers workers(own, &spare);
            EXPECT_EQ(workers.Most(), own + 5);
            for (std::int64_t items : {1, 2, 7, 1000}) {
                std::vector<std::atomic<int>> seen(static_cast<std::size_t>(items));
                std::atomic<int> outOfRange{0};
                workers.Run(items, [&](std::int64_t item, int worker) {
                    if (worker < 0 || worker >= workers.Most()) outOfRange++;
                    if (idle.load() < 0) outOfRange++;
                    seen[static_cast<std::size_t>(item)]++;
                });
                for (const auto& count : seen) EXPECT_EQ(count.load(), 1) << own << ", " << idleAtStart;
                EXPECT_EQ(outOfRange.load(), 0);
                EXPECT_EQ(idle.load(), idleAtStart);
            }
        }
    }
}

// Borrowed threads do share a job: with three idle, four workers meet in
// one job, and their processor time is counted for the alignment.
TEST(Workers, ABorrowedThreadSharesTheJobAndItsTimeIsCounted)
{
    std::atomic<int> idle{3};
    SpareThreads spare(idle, 3);
    Workers workers(1, &spare);
    std::atomic<int> present{0};
    std::vector<std::atomic<bool>> seen(4);
    workers.Run(4, [&](std::int64_t, int worker) {
        seen[static_cast<std::size_t>(worker)] = true;
        // Each item holds its worker until all four are in, or a while passes.
        present++;
        const double start = Thread::CpuSeconds();
        while (present.load() < 4 && Thread::CpuSeconds() - start < 5) {
        }
    });
    for (int w = 0; w < 4; ++w) EXPECT_TRUE(seen[static_cast<std::size_t>(w)].load()) << w;
    EXPECT_EQ(idle.load(), 3);
    EXPECT_GT(spare.Seconds(), 0);
    // Nothing idle: the job runs on the caller alone.
    idle = 0;
    std::atomic<int> others{0};
    workers.Run(100, [&](std::int64_t, int worker) { if (worker != 0) others++; });
    EXPECT_EQ(others.load(), 0);
}

std::uint64_t address_space_in_use()
{
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Under an address-space limit with room for a few thread stacks, a pool of
// 64 goes on with the threads that started: it once hung in its clean-up,
// destroying the condition its started threads still waited on.
TEST(Workers, GoesOnWithTheThreadsThatStartedWhenTheSystemRefusesMore)
{
    if (ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer runtime cannot run under an address-space limit";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);  // a hang ends the child by a signal
        const rlim_t room = address_space_in_use() + 5 * Thread::Bytes(Thread::SMALL_STACK);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        int count = 0;
        bool complete = true;
        {
            Workers workers(64);
            count = workers.Count();
            complete = runs_every_item_once(workers, 5000);
        }
        _exit(count >= 1 && count < 64 ? (complete ? 0 : 12) : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: thread count, 12: items lost";
}

// A record that fits with fewer threads gets fewer, never a refusal.
TEST(FastAligner, ThreadsThatFitLeaveOutWhatDoesNotFitBesideTheTables)
{
    const SkeletalTree tree("gcaagcgcaagcgcaagc", "((..))((..))((..))");
    const int L = 60;
    const int useful = FastAligner::UsefulThreads(L, 8);
    ASSERT_GT(useful, 2);
    const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(FastAligner::ThreadsThatFit(tree, L, 8, unlimited), useful);
    // Each extra thread costs its stack and its scratch rows.
    const std::uint64_t one = FastAligner::Bytes(tree, L, 1);
    const std::uint64_t two = FastAligner::Bytes(tree, L, 2);
    EXPECT_GE(two - one, Thread::Bytes(Thread::SMALL_STACK));
    for (int t = 1; t <= useful; ++t) {
        std::uint64_t left = 0;
        while (!fits_allocatable(FastAligner::Bytes(tree, L, t), left)) left += 4096;
        EXPECT_EQ(FastAligner::ThreadsThatFit(tree, L, 8, left), t);
        EXPECT_EQ(FastAligner::ThreadsThatFit(tree, L, 8, left - 4096), t - 1);
    }
}

}  // namespace
