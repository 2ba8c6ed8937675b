// The memory the process may still get: its own limits, its control group's
// and the machine's.
#include "base/budget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::uint64_t page_size()
{
    // sysconf gives -1 on failure. The usual 4096 then stands in, so the statm figures are never
    // scaled by a negative number turned unsigned.
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096u;
}

// Fields of /proc/self/statm in pages: total program size, and data + stack.
bool read_statm(std::uint64_t& total, std::uint64_t& data)
{
    std::ifstream in("/proc/self/statm");
    std::uint64_t resident = 0, shared = 0, text = 0, lib = 0;
    // The fields are positional, so the ones before data must be read even though only total and
    // data are used. Where the file cannot be opened the read fails and the caller learns that
    // usage is unknown.
    if (!(in >> total >> resident >> shared >> text >> lib >> data)) return false;
    total *= page_size();
    data *= page_size();
    return true;
}

// Usage can lie above a limit, for one lowered after the memory was taken. The unsigned difference
// would then wrap to a huge allowance: limit 100 with 130 used must give 0.
std::uint64_t left_under(std::uint64_t limit, std::uint64_t used)
{
    return used >= limit ? 0 : limit - used;
}

// MemAvailable of /proc/meminfo, in bytes.
bool read_mem_available(std::uint64_t& bytes)
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        // Swallows the rest of the line, the unit included, so that the next read starts at a key.
        // Lines with no unit leave an empty rest and pass too.
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            bytes = value * 1024u;
            return true;
        }
    }
    return false;
}

// False covers both an unreadable file and the word "max", which is how a v2 group states that it
// has no limit. Either way the caller gets no figure to apply.
bool read_number_file(const std::string& path, std::uint64_t& value)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// What the process's control group (v2) still allows.
bool read_cgroup_left(std::uint64_t& bytes)
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // The v2 entry has the form "0::/path"; v1 hierarchies have other prefixes and are
        // skipped. Dropping three characters keeps the slash, so "0::/a" becomes /sys/fs/cgroup/a.
        if (line.rfind("0::", 0) != 0) continue;
        const std::string dir = "/sys/fs/cgroup" + line.substr(3);
        std::uint64_t limit = 0, current = 0;
        if (!read_number_file(dir + "/memory.max", limit)) return false;
        if (!read_number_file(dir + "/memory.current", current)) return false;
        bytes = left_under(limit, current);
        return true;
    }
    return false;
}

}  // namespace

std::uint64_t allocatable_bytes()
{
    // Starts at the maximum and is only ever lowered, so a source that cannot be read or sets no
    // limit leaves the result as it was.
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0, data = 0;
    const bool haveStatm = read_statm(total, data);
    rlimit limit{};
    // The address-space limit is held against the total program size. A finite limit with unknown
    // usage counts as nothing left, which errs towards refusing.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        best = std::min<std::uint64_t>(best, haveStatm ? left_under(limit.rlim_cur, total) : 0);
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        best = std::min<std::uint64_t>(best, haveStatm ? left_under(limit.rlim_cur, data) : 0);
    std::uint64_t bytes = 0;
    if (read_cgroup_left(bytes)) best = std::min(best, bytes);
    if (read_mem_available(bytes)) best = std::min(best, bytes);
    return best;
}

bool fits_allocatable(std::uint64_t bytes, std::uint64_t left)
{
    // Room for the allocator's own bookkeeping and the rest of the process.
    constexpr std::uint64_t HEADROOM = std::uint64_t{16} << 20;
    // The first comparison guards the second, whose subtraction would wrap if bytes exceeded left.
    // With 100M left, 84M fits because exactly 16M remain, and 85M does not.
    return bytes <= left && left - bytes >= HEADROOM;
}

std::uint64_t allocatable_bytes_for(std::uint64_t bytes)
{
    constexpr std::uint64_t SMALL = std::uint64_t{1} << 20;
    return bytes < SMALL ? std::numeric_limits<std::uint64_t>::max() : allocatable_bytes();
}

void ensure_allocatable(std::uint64_t bytes)
{
    // Nothing is reserved here: two checks in a row see the same free memory, so a caller needing
    // several tables at once has to ask for their sum.
    if (!fits_allocatable(bytes, allocatable_bytes_for(bytes))) throw std::bad_alloc();
}

namespace {

// 2^(10 * power) for the unit letter c, 0 for none of them.
int unit_power(char c)
{
    switch (c) {
    case 'k': case 'K': return 1;
    case 'm': case 'M': return 2;
    case 'g': case 'G': return 3;
    case 't': case 'T': return 4;
    default: return 0;
    }
}

}  // namespace

bool parse_size(const char* text, std::uint64_t& bytes)
{
    constexpr std::uint64_t MOST = std::uint64_t{1} << 62;
    // Whole part and fraction in integers, so that "4G" is exactly 2^32.
    std::uint64_t whole = 0, fraction = 0, scale = 1;
    const char* c = text;
    // Set by a digit on either side of the point, so ".5K" and "5." are accepted while "." and "K"
    // are not.
    bool digits = false;
    for (; *c >= '0' && *c <= '9'; ++c, digits = true) {
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        // Checked before it is made: a twentieth digit would wrap around.
        if (whole > (MOST - digit) / 10) return false;
        whole = whole * 10 + digit;
    }
    if (*c == '.') {
        for (++c; *c >= '0' && *c <= '9'; ++c, digits = true)
            if (scale < 1000000000) {
                // Nine decimals are kept; further ones are still consumed, but dropped, which
                // keeps fraction and scale small enough for the products below.
                fraction = fraction * 10 + static_cast<std::uint64_t>(*c - '0');
                scale *= 10;
            }
    }
    if (!digits) return false;
    const int power = unit_power(*c);
    if (power > 0) ++c;
    // Nothing may follow the unit letter, so "4GB" is refused.
    if (*c != '\0') return false;
    const std::uint64_t unit = std::uint64_t{1} << (10 * power);
    if (whole > MOST / unit) return false;
    // unit * fraction could pass 2^64: split by the fraction's scale.
    const std::uint64_t part = unit / scale * fraction + unit % scale * fraction / scale;
    // For "1.5G", unit / 10 * 5 is 536870910 and the remainder 4 * 5 / 10 adds 2, exactly half of
    // 2^30. Without a letter unit is 1 and the fraction vanishes: "1.5" gives 1, and "0.5" gives
    // 0, refused below. bytes is written before that last check, so it counts only when the result
    // is true.
    bytes = whole * unit + part;
    return bytes >= 1 && bytes <= MOST;
}

std::string size_text(std::uint64_t bytes)
{
    const char* const units = "KMGT";
    int power = 0;
    while (power < 4 && bytes >= (std::uint64_t{1} << (10 * (power + 1)))) ++power;
    // Below 1024 the count is printed whole, with no letter; this also keeps units[power - 1] in
    // range.
    if (power == 0) return std::to_string(bytes);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << (10 * power)));
    std::string out = text;
    // Drops an empty decimal: 2^31 prints as "2.0" and becomes "2G", while 1536 stays "1.5K".
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
    return out + units[power - 1];
}
