// Duration formatting and in-place text replacement for the progress meter.
#include "base/util.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include <sys/stat.h>

namespace {

// Small text and file helpers that share no state; only format_time keeps a buffer between calls.
// It copies its layout to the heap and passes it three times through safe_strreplace, which may
// move the block, so pointer and size travel together and format_time frees whatever block it ends
// up with. The other helpers stand alone: a directory test, a splitter into lines, and a character
// or a double turned into text.
constexpr int TIME_BUFFER_SIZE = 16;

}  // namespace

int safe_strreplace(char** text, const char* pattern, const char* replacement, int* size)
{
    // An empty pattern would match forever.
    if (text == nullptr || *text == nullptr || size == nullptr || pattern == nullptr || *pattern == '\0' ||
        replacement == nullptr)
        return 0;

    const std::int64_t patternLength = static_cast<std::int64_t>(std::strlen(pattern));
    const std::int64_t replacementLength = static_cast<std::int64_t>(std::strlen(replacement));
    const std::int64_t delta = replacementLength - patternLength;
    std::int64_t length = static_cast<std::int64_t>(std::strlen(*text));
    // The search point is kept as an offset so that it survives realloc.
    std::int64_t searchFrom = 0;
    int count = 0;

    for (;;) {
        const char* found = std::strstr(*text + searchFrom, pattern);
        if (found == nullptr)
            return count;
        const std::int64_t at = found - *text;
        const std::int64_t newLength = length + delta;

        // The extra byte is the terminator. Growth adds an eighth, or more if the text needs it:
        // "HH:MM:SS" holds 9 bytes, and 100 hours make it 9 characters, so the block becomes max(9
        // + 1, 9) + 1 = 11 bytes.
        if (newLength + 1 > *size) {
            const std::int64_t oldSize = *size;
            const std::int64_t newSize = std::max(oldSize + oldSize / 8, newLength) + 1;
            if (newSize > INT_MAX)
                throw std::bad_alloc();
            char* grown = static_cast<char*>(std::realloc(*text, static_cast<std::size_t>(newSize)));
            if (grown == nullptr)
                throw std::bad_alloc();
            *text = grown;
            *size = static_cast<int>(newSize);
        }

        char* place = *text + at;
        // The tail, terminator included, must move before the replacement is copied in, or a
        // longer replacement would overwrite it. The ranges may overlap, hence memmove.
        std::memmove(place + replacementLength, place + patternLength,
                     static_cast<std::size_t>(length - at - patternLength + 1));
        std::memcpy(place, replacement, static_cast<std::size_t>(replacementLength));

        ++count;
        length = newLength;
        searchFrom = at + replacementLength;
    }
}

const char* format_time(const char* layout, int seconds)
{
    static char result[TIME_BUFFER_SIZE];

    if (layout == nullptr)
        layout = "";
    const std::size_t layoutLength = std::strlen(layout);
    if (layoutLength + 1 > static_cast<std::size_t>(INT_MAX))
        throw std::bad_alloc();
    int size = static_cast<int>(layoutLength + 1);
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (text == nullptr)
        throw std::bad_alloc();
    std::memcpy(text, layout, layoutLength + 1);

    // Large enough for "%02d" of any int.
    char hours[16];
    char minutes[16];
    char secs[16];
    std::snprintf(hours, sizeof hours, "%02d", seconds / 3600);
    std::snprintf(minutes, sizeof minutes, "%02d", (seconds % 3600) / 60);
    std::snprintf(secs, sizeof secs, "%02d", seconds % 60);

    // The replacer stores a moved block in text before it goes on, so the pointer freed after an
    // exception is the current one.
    try {
        safe_strreplace(&text, "HH", hours, &size);
        safe_strreplace(&text, "MM", minutes, &size);
        safe_strreplace(&text, "SS", secs, &size);
    } catch (...) {
        std::free(text);
        throw;
    }

    std::strncpy(result, text, TIME_BUFFER_SIZE - 1);
    result[TIME_BUFFER_SIZE - 1] = '\0';
    std::free(text);
    return result;
}

bool is_directory(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    // A blank line in the middle is kept, while a closing newline adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string shown_char(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // A blank falls outside the quoted range and shows as 0x20.
    if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", u);
    return hex;
}

std::string exact_text(double value)
{
    char text[40];
    // Seventeen significant digits are enough to tell any two doubles apart.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
