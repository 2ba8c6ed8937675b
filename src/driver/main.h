// The driver: the whole run of one alignment job.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "aligner/common/eval.h"
#include "driver/options.h"
#include "seq/family.h"
#include "seq/wuss.h"
#include "skeletal/skeletal.h"

// The stages of a run before its records, which the Python module shares.
//
// Reads the folded sequence at path in the format settings give, or, given
// text, from it (path then names it in messages). Every refusal of a
// malformed file names the file, the line and the reason on standard
// error; a status when the run ends here. unfolded, when given, names the
// unfolded operand, which a hint names where the operands look swapped.
Outcome read_folded_operand(const Settings& settings, const char* path, StructuredSequence& folded,
                            std::istream* text = nullptr, const char* unfolded = nullptr);

// Reads the family's seed at path (--family); refusals as above, a status
// when the run ends here.
Outcome read_family_operand(const Settings& settings, const char* path,
                            std::shared_ptr<const Family>& family);

// A folded sequence that keeps only some of the pairs of its alignment's
// consensus: how many, and which sequence keeps the most.
void write_consensus_note(const Settings& settings, const char* path,
                          const StructuredSequence& folded, std::ostream& out);

// Builds the skeletal tree and reports its size on out, its progress,
// timing and notes on progress. Where the reader chose which pairs are "()"
// and which "[]" (WUSS input) and the structure cannot be derived so, the
// other choice is taken when it can be. A status when the run ends here;
// throws Unexpected for a fault of the tree's construction.
Outcome make_skeletal_tree(const Settings& settings, StructuredSequence& folded,
                           std::unique_ptr<SkeletalTree>& tree, std::ostream& out,
                           std::ostream& progress);

// The header lines of the run.
void write_header(const Settings& settings, const score::Scoring& scoring, std::ostream& head);

// Which aligner the run uses: the fast one, or the literal reference one that
// the tests and benchmarks compare it with.
enum class AlignerKind { FAST, REFERENCE };

// Runs the program with the command line; returns the exit status.
int driver_main(int argc, char* argv[], AlignerKind aligner);
