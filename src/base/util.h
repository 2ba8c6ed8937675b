// Small helpers: duration formatting and in-place text replacement for the
// progress meter, a test for directories, a character shown in a message.
#pragma once

#include <string>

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

// A character as a message shows it: in single quotes when printable, else
// as its byte in hex ("0x00").
std::string shown_char(char c);
