// The RNA alphabet: the four bases and their integer codes a=0 c=1 g=2 u=3.
#pragma once

#include <string>
#include <vector>

namespace rna {

// Letter of each code, lower case; indexed by code, no terminator.
extern const char I2C[4];

// Code of a base letter of either case, or -1 for any other character.
int C2I(char c);

// Reads DNA letters as RNA: T and t become U and u, in place.
void TToU(std::string& letters);

// True when every character is one of "AaCcGgUu"; true for "".
bool IsValidRNAs(const std::string& letters);

// Replaces codes by the codes of letters and returns true; returns false and
// leaves codes untouched when letters is not valid.
bool Str2Vec(const std::string& letters, std::vector<int>& codes);

// Replaces letters by the lower-case letters of codes (0..3). Throws
// std::out_of_range, leaving letters untouched, when a code lies outside 0..3.
void Vec2Str(const std::vector<int>& codes, std::string& letters);

}  // namespace rna
