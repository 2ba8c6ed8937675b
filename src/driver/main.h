// The driver: the whole run of one alignment job, and the alignment display.
#pragma once

#include <string>

// Writes one alignment to standard output in ruler-headed blocks of at most
// width columns (0: one unbroken block, no ruler). Output order: structure,
// unfolded, posterior codes (when ppLine is not empty), folded line.
void ShowAlignment(const std::string& unfoldedLine, const std::string& foldedLine,
                   const std::string& structureLine, int width, const std::string& ppLine = "");

// Which aligner the run uses: the fast one, or the literal reference one that
// the tests and benchmarks compare it with.
enum class AlignerKind { FAST, REFERENCE };

// Runs the program with the command line; returns the exit status.
int driver_main(int argc, char* argv[], AlignerKind aligner);
