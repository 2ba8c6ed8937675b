// How sure an alignment is of each residue, as the output shows it: the
// posterior of a residue's fate as one character.
#pragma once

#include <string>
#include <vector>

// The code of a posterior: '0' for [0, 0.05), 'k' for [k/10 - 0.05,
// k/10 + 0.05), '*' from 0.95 on.
char posterior_code(double posterior);

// The code of every column of an unfolded line: '.' where it has a gap, the
// code of the next base's posterior elsewhere.
std::string posterior_line(const std::string& unfoldedLine, const std::vector<double>& perBase);
