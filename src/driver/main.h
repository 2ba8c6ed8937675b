// The driver: the whole run of one alignment job.
#pragma once

#include <string>

// Which aligner the run uses: the fast one, or the literal reference one that
// the tests and benchmarks compare it with.
enum class AlignerKind { FAST, REFERENCE };

// Runs the program with the command line; returns the exit status.
int driver_main(int argc, char* argv[], AlignerKind aligner);
