// Scoring data of the aligner: substitution tables, gap settings and the
// transition table between the states match (0), insert (1), delete (2).
#pragma once

namespace score {

constexpr int DEFAULT_GAP_OPEN = -4;
constexpr int DEFAULT_GAP_EXTEND = -2;
constexpr int SCALE = 1;
constexpr int START = 0;

// [unfolded pair code][folded pair code], pair code = 4 * first + second.
extern const int MATCH_PAIR[16][16];
// [unfolded base][folded base].
extern const int MATCH_SINGLE[4][4];

// [from state][to state]; only the two gap diagonals are ever non-zero and
// hold gap_extend - gap_open.
extern int TRANS[3][3];

}  // namespace score

namespace Eval {

extern int gap_open;
extern int gap_extend;

// Sets gap_open and gap_extend from the two option values, truncated toward
// zero, and the transition diagonals from them. The values must lie within
// the int range.
void set_gaps(double gapOpenValue, double gapExtendValue);

}  // namespace Eval
