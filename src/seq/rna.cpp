// The RNA alphabet: base letters to codes and back.
#include "seq/rna.h"

#include <stdexcept>

namespace rna {

const char I2C[4] = {'a', 'c', 'g', 'u'};

int C2I(char c)
{
    switch (c) {
    case 'A':
    case 'a':
        return 0;
    case 'C':
    case 'c':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'U':
    case 'u':
        return 3;
    default:
        return -1;
    }
}

void TToU(std::string& letters)
{
    for (char& c : letters) {
        if (c == 'T') c = 'U';
        if (c == 't') c = 'u';
    }
}

bool IsValidRNAs(const std::string& letters)
{
    for (char c : letters) {
        if (C2I(c) < 0)
            return false;
    }
    return true;
}

bool Str2Vec(const std::string& letters, std::vector<int>& codes)
{
    if (!IsValidRNAs(letters))
        return false;
    codes.clear();
    codes.reserve(letters.size());
    for (char c : letters)
        codes.push_back(C2I(c));
    return true;
}

// Throws std::out_of_range, leaving letters untouched, for a code outside
// 0..3 rather than reading past the letter table.
void Vec2Str(const std::vector<int>& codes, std::string& letters)
{
    for (int code : codes) {
        if (code < 0 || code > 3)
            throw std::out_of_range("base code out of range: " + std::to_string(code));
    }
    letters.clear();
    letters.reserve(codes.size());
    for (int code : codes)
        letters.push_back(I2C[code]);
}

}  // namespace rna
