// How sure an alignment is of each residue, as the output shows it.
#include "driver/confidence.h"

char posterior_code(double posterior)
{
    if (posterior >= 0.95) return '*';
    // Code k starts at (2k - 1) / 20.
    int code = 0;
    while (code < 9 && posterior >= (2.0 * (code + 1) - 1.0) / 20.0) ++code;
    return static_cast<char>('0' + code);
}

std::string posterior_line(const std::string& unfoldedLine, const std::vector<double>& perBase)
{
    std::string line;
    line.reserve(unfoldedLine.size());
    std::size_t next = 0;
    for (char c : unfoldedLine) {
        if (c == '-' || next >= perBase.size()) {
            line += '.';
            continue;
        }
        line += posterior_code(perBase[next++]);
    }
    return line;
}
