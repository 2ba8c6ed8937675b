// The RNA alphabet: base letters to codes and back.
#include "seq/rna.h"

#include <stdexcept>

namespace rna {

const char I2C[4] = {'a', 'c', 'g', 'u'};

const char LETTER[LETTERS] = {'a', 'c', 'g', 'u', 'r', 'y', 's', 'w',
                              'm', 'b', 'k', 'd', 'h', 'v', 'n'};

namespace {

// Bits of a, c, g, u for each letter code.
constexpr unsigned BASES[LETTERS] = {
    0b0001, 0b0010, 0b0100, 0b1000,  // a c g u
    0b0101, 0b1010, 0b0110, 0b1001,  // r (ag) y (cu) s (cg) w (au)
    0b0011, 0b1110, 0b1100, 0b1101,  // m (ac) b (cgu) k (gu) d (agu)
    0b1011, 0b0111, 0b1111,          // h (acu) v (acg) n
};

}  // namespace

int LetterCode(char c)
{
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (int code = 0; code < LETTERS; ++code)
        if (LETTER[code] == lower) return code;
    return -1;
}

bool IsAmbiguityCode(char c)
{
    return LetterCode(c) >= 4;
}

unsigned BasesOf(int code)
{
    return code >= 0 && code < LETTERS ? BASES[code] : 0;
}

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

bool Str2Vec(const std::string& letters, std::vector<int>& codes, bool ambiguity)
{
    const auto code = [ambiguity](char c) { return ambiguity ? LetterCode(c) : C2I(c); };
    for (char c : letters)
        if (code(c) < 0) return false;
    codes.clear();
    codes.reserve(letters.size());
    for (char c : letters)
        codes.push_back(code(c));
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
