// The four-byte cell of the literal and the banded tables, the rule by which
// a cell keeps its first best candidate, and the range of real scores that
// every engine's cells hold.
#pragma once

#include <cstdint>

namespace dpcell {

// Real scores every cell of an alignment is guaranteed to fit in; a record
// whose bound leaves it is refused rather than truncated.
constexpr int MIN_SCORE = -16384;
constexpr int MAX_SCORE = 9999;

// A cell's score is stored OFFSET below the real score; an all-zero cell is
// unset.
constexpr int OFFSET = 10000;

struct Cell {
    std::int16_t score;
    std::int8_t state;  // slot of the source cell, -1 for end cells
    std::int8_t tree;   // elementary tree applied, -1 for none
};

inline bool is_unset(const Cell& cell)
{
    return cell.score == 0 && cell.state == 0 && cell.tree == 0;
}

// Writes (v, s, u) into x when x is unset or the 16-bit v is strictly
// greater; returns whether it wrote.
inline bool offer(Cell& x, int v, int s, int u)
{
    const auto truncated = static_cast<std::int16_t>(v);
    if (!is_unset(x) && truncated <= x.score) return false;
    x.score = truncated;
    x.state = static_cast<std::int8_t>(s);
    x.tree = static_cast<std::int8_t>(u);
    return true;
}

}  // namespace dpcell
