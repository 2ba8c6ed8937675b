// Test helper: what a reading of a structure file ends in, as one text.
#pragma once

#include <string>

#include "seq/wuss.h"

// "LINE: message" of the FormatError that read() throws, or "accepted".
template <class Read>
std::string format_error_of(Read read)
{
    try {
        read();
    } catch (const FormatError& e) {
        return std::to_string(e.m_line) + ": " + e.m_message;
    }
    return "accepted";
}
