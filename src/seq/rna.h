// The RNA alphabet: the four bases and their integer codes a=0 c=1 g=2 u=3.
#pragma once

#include <string>
#include <vector>

namespace rna {

// Letter of each code, lower case; indexed by code, no terminator.
extern const char I2C[4];

// Code of a base letter of either case, or -1 for any other character.
int C2I(char c);

// The unfolded letters with the ambiguity codes, in code order: the bases
// a c g u (0..3), then r y s w m b k d h v n (4..14), ordered so that code
// % 4 is always one of the bases a code stands for.
constexpr int LETTERS = 15;
extern const char LETTER[LETTERS];

// Code of a letter of either case among LETTERS, or -1.
int LetterCode(char c);

// True for an ambiguity code (R Y S W K M B D H V N, either case).
bool IsAmbiguityCode(char c);

// The bases a letter code stands for, bit b for base code b.
unsigned BasesOf(int code);

// Reads DNA letters as RNA: T and t become U and u, in place.
void TToU(std::string& letters);

// True when every character is one of "AaCcGgUu"; true for "".
bool IsValidRNAs(const std::string& letters);

// Replaces codes by the codes of letters and returns true; returns false and
// leaves codes untouched when letters is not valid. With ambiguity, the
// ambiguity codes are valid too and get their letter codes.
bool Str2Vec(const std::string& letters, std::vector<int>& codes, bool ambiguity = false);

// Replaces letters by the lower-case letters of codes (0..3). Throws
// std::out_of_range, leaving letters untouched, when a code lies outside 0..3.
void Vec2Str(const std::vector<int>& codes, std::string& letters);

}  // namespace rna
