// Runs the real binaries on the cases under e2e/cases and compares standard
// output, standard error and exit status exactly.
//
// A case is a directory holding:
//   cmd      a /bin/sh script run in the case directory; the binary under
//            test is on PATH as "varnolt" (every case runs once with each
//            aligner build), and $VARNOLT_FAST, $VARNOLT_REFERENCE name both
//            builds; $SCRATCH is an empty directory of the run
//   stdout   expected standard output (absent: must be empty)
//   stderr   expected standard error (absent: must be empty)
//   status   expected exit status (absent: 0)
//   timeout  optional: seconds the case may run (default 300, three times as
//            long in a sanitized run); a case still
//            running then is killed, with all it started, and fails
//   only     optional: "fast" or "reference" to run with one build only
//   needs    optional: tools the case needs that a machine may lack, one a
//            line: the command, then what to install to get it, e.g.
//              parallel GNU parallel (Debian package: parallel)
//            when a command is not on PATH, the case is skipped (reported
//            as skipped, with that text as the reason; the test's name
//            names what is missing too, so that CTest's list of skipped
//            tests says why);
//            an absolute path instead of a command names a data file that
//            must exist, such as a DTD
//   nosanitize  optional: the case is skipped (reported as skipped, with
//            the file's text as the reason) in a build made with
//            AddressSanitizer or when VARNOLT_E2E_SANITIZED is set to a
//            value other than "" or "0"; for cases the sanitizer runtime
//            cannot run, such as those under `ulimit -v` (its shadow memory
//            needs terabytes of address space)
// In the expected files a line may hold {{regex}} segments (ECMAScript) for
// what depends on the machine, such as timings; all other text is literal.
// Lines are compared one by one, so the order of characters within each
// stream is checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool BUILT_WITH_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool BUILT_WITH_ASAN = true;
#else
constexpr bool BUILT_WITH_ASAN = false;
#endif
#else
constexpr bool BUILT_WITH_ASAN = false;
#endif

bool sanitized_run()
{
    const char* flag = std::getenv("VARNOLT_E2E_SANITIZED");
    return BUILT_WITH_ASAN || (flag != nullptr && *flag != '\0' && std::string(flag) != "0");
}

std::string read_file(const fs::path& path, bool* exists = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (exists != nullptr) *exists = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A tool that a case needs and a machine may lack.
struct Need {
    std::string m_command;  // looked for on PATH
    std::string m_what;     // what to install to get it
};

std::vector<Need> read_needs(const fs::path& dir)
{
    std::vector<Need> needs;
    std::istringstream lines(read_file(dir / "needs"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Need need;
        if (!(words >> need.m_command)) continue;
        std::getline(words >> std::ws, need.m_what);
        if (need.m_what.empty()) need.m_what = need.m_command;
        needs.push_back(need);
    }
    return needs;
}

struct CaseRun {
    std::string m_case;    // path relative to the cases directory
    std::string m_binary;  // "varnolt" or "varnolt-reference"
    std::vector<Need> m_needs;
};

// True when an executable of this name is on PATH (a file, for an absolute path).
bool on_path(const std::string& command)
{
    if (!command.empty() && command.front() == '/') return fs::is_regular_file(command);
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (true) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / command;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// Also names what the case needs and this machine lacks, so that the list
// of skipped tests says why they did not run, and names nothing that is
// there.
void PrintTo(const CaseRun& run, std::ostream* out)
{
    *out << run.m_case << " with " << run.m_binary;
    for (const Need& need : run.m_needs)
        if (!on_path(need.m_command)) *out << ", needs " << need.m_what;
}

// Why the case cannot run here (a tool it needs is absent), or "".
std::string missing_tool(const CaseRun& run)
{
    for (const Need& need : run.m_needs)
        if (!on_path(need.m_command))
            return "needs " + need.m_what + ", which is not installed (\"" + need.m_command +
                   (need.m_command.front() == '/' ? "\" is missing)" : "\" is not on PATH)");
    return "";
}

std::vector<CaseRun> discover_cases()
{
    std::vector<CaseRun> runs;
    const fs::path root = VARNOLT_E2E_CASES;
    if (!fs::exists(root)) return runs;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() == "cmd")
            names.push_back(fs::relative(entry.path().parent_path(), root).string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        bool haveOnly = false;
        std::string only = read_file(root / name / "only", &haveOnly);
        only.erase(std::remove_if(only.begin(), only.end(), ::isspace), only.end());
        const std::vector<Need> needs = read_needs(root / name);
        if (!haveOnly || only == "fast") runs.push_back({name, "varnolt", needs});
        if (!haveOnly || only == "reference") runs.push_back({name, "varnolt-reference", needs});
    }
    return runs;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));  // keeps the newline
        start = end + 1;
    }
    return lines;
}

std::string escape_regex(const std::string& literal)
{
    static const std::string special = R"(\^$.|?*+()[]{}/)";
    std::string out;
    for (char c : literal) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// True when the actual line matches the expected line with its patterns.
bool line_matches(const std::string& expected, const std::string& actual)
{
    if (expected.find("{{") == std::string::npos) return expected == actual;
    std::string pattern;
    std::string::size_type pos = 0;
    while (pos < expected.size()) {
        const auto open = expected.find("{{", pos);
        if (open == std::string::npos) {
            pattern += escape_regex(expected.substr(pos));
            break;
        }
        const auto close = expected.find("}}", open + 2);
        if (close == std::string::npos) return false;
        pattern += escape_regex(expected.substr(pos, open - pos));
        pattern += "(?:" + expected.substr(open + 2, close - open - 2) + ")";
        pos = close + 2;
    }
    return std::regex_match(actual, std::regex(pattern));
}

// Compares the streams line by line and says where they first differ.
::testing::AssertionResult stream_matches(const char* name, const std::string& expected,
                                          const std::string& actual)
{
    const auto want = split_lines(expected);
    const auto got = split_lines(actual);
    const std::size_t lines = std::max(want.size(), got.size());
    for (std::size_t n = 0; n < lines; ++n) {
        const std::string w = n < want.size() ? want[n] : "<end of stream>";
        const std::string g = n < got.size() ? got[n] : "<end of stream>";
        if (n >= want.size() || n >= got.size() || !line_matches(w, g))
            return ::testing::AssertionFailure()
                   << name << " differs at line " << n + 1 << "\n  expected: " << w
                   << "\n  actual:   " << g << "\nwhole " << name << ":\n" << actual;
    }
    return ::testing::AssertionSuccess();
}

struct Outcome {
    std::string m_stdout;
    std::string m_stderr;
    int m_status = -1000;
    bool m_timedOut = false;
};

constexpr int DEFAULT_TIMEOUT = 300;

// Waits for the case's process group led by pid; kills the whole group
// once seconds have passed, so that a hung program fails its case instead
// of stalling the suite or staying behind.
int wait_bounded(pid_t pid, int seconds, bool& timedOut)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1000;
        if (clock::now() >= deadline) {
            timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What the case left running in its group ends with it.
    ::kill(-pid, SIGKILL);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1000;
}

Outcome run_case(const fs::path& dir, const std::string& binary, int seconds)
{
    const fs::path binDir = VARNOLT_BINARY_DIR;
    // A fresh directory each time: a name made from the process id can meet
    // the leftovers of an earlier run that was killed before it cleaned up.
    std::string scratchName = (fs::temp_directory_path() / "varnolt-e2e-XXXXXX").string();
    if (::mkdtemp(scratchName.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory: " + std::string(std::strerror(errno)));
    const fs::path scratch = scratchName;
    const fs::path outPath = scratch / "stdout";
    const fs::path errPath = scratch / "stderr";
    const fs::path binPath = scratch / "bin";
    const fs::path work = scratch / "work";
    fs::create_directories(binPath);
    fs::create_directories(work);
    // The program names itself after argv[0], so it runs as plain "varnolt".
    fs::create_symlink(binDir / binary, binPath / "varnolt");
    const std::string path = binPath.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("SCRATCH", work.c_str(), 1);
        ::setenv("VARNOLT_FAST", (binDir / "varnolt").c_str(), 1);
        ::setenv("VARNOLT_REFERENCE", (binDir / "varnolt-reference").c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/bin/sh", "sh", "./cmd", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Outcome outcome;
    if (pid > 0) {
        ::setpgid(pid, pid);  // either side may get there first
        outcome.m_status = wait_bounded(pid, seconds, outcome.m_timedOut);
    }
    outcome.m_stdout = read_file(outPath);
    outcome.m_stderr = read_file(errPath);
    fs::remove_all(scratch);
    return outcome;
}

class EndToEnd : public ::testing::TestWithParam<CaseRun> {};

TEST_P(EndToEnd, OutputsAndStatusMatch)
{
    const fs::path dir = fs::path(VARNOLT_E2E_CASES) / GetParam().m_case;
    bool noSanitize = false;
    const std::string reason = read_file(dir / "nosanitize", &noSanitize);
    if (noSanitize && sanitized_run()) GTEST_SKIP() << "not run with sanitizers: " << reason;
    const std::string missing = missing_tool(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string timeoutText = read_file(dir / "timeout");
    // Instrumented builds run several times slower; the bound is there to
    // catch a hang, not to time the program.
    const int seconds = (timeoutText.empty() ? DEFAULT_TIMEOUT : std::atoi(timeoutText.c_str())) *
                        (sanitized_run() ? 3 : 1);
    const Outcome outcome = run_case(dir, GetParam().m_binary, seconds);
    ASSERT_FALSE(outcome.m_timedOut) << "still running after " << seconds << " s";
    const std::string statusText = read_file(dir / "status");
    const int expectedStatus = statusText.empty() ? 0 : std::atoi(statusText.c_str());
    EXPECT_TRUE(stream_matches("stdout", read_file(dir / "stdout"), outcome.m_stdout));
    EXPECT_TRUE(stream_matches("stderr", read_file(dir / "stderr"), outcome.m_stderr));
    EXPECT_EQ(outcome.m_status, expectedStatus);
}

std::string case_name(const ::testing::TestParamInfo<CaseRun>& info)
{
    std::string name = info.param.m_case + "_" +
                       (info.param.m_binary == "varnolt" ? "fast" : "reference");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(discover_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EndToEnd);

}  // namespace
