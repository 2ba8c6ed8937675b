// Small helpers: duration formatting and in-place text replacement for the
// progress meter, a test for directories, a character shown in a message,
// the lines of a text, and numbers as text that reads back exactly.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Replaces "HH", "MM" and "SS" in layout by hours, minutes and seconds of
// the given duration, each at least two digits. Returns a buffer of 16
// characters owned by the function and overwritten by the next call; a
// result longer than 15 characters is cut to 15.
const char* format_time(const char* layout, int seconds);

// Replaces every occurrence of pattern (not empty) in the heap text *text
// by replacement, growing the buffer with realloc when needed; *size is the
// allocated size of the text in bytes, terminator included, and is updated
// with the pointer when the buffer moves. Returns the number of
// replacements. Inserted text is never searched again.
int safe_strreplace(char** text, const char* pattern, const char* replacement, int* size);

// True when path names a directory. Directories open for reading but cannot
// be read, so the readers count them as files that cannot be opened.
bool is_directory(const char* path);

// The lines of text, without their newlines (a last line need not end in one).
std::vector<std::string> lines_of(const std::string& text);
// A character as a message shows it: in single quotes when printable, else
// as its byte in hex ("0x00").
std::string shown_char(char c);

// The number that the whole of text is (decimal, no blanks), or nothing.
template <typename Number>
std::optional<Number> number_of(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// A double as text that number_of reads back as the same double.
std::string exact_text(double value);
