// A lower bound on the branch operations that any derivation of a cell
// needs, from the nesting of its "()" pairs alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skeletal {

// Seen from its "()" pairs, a segment is a run of sibling blocks (a pair
// with everything inside it); unpaired bases and "[]" pairs cost nothing.
// A tree can take a block's pair only once the block is all that is left of
// its segment, and a branch operation takes a run of blocks off one end of
// a segment as a closed part, whose own cell splits that run between two
// segments. The least branch count over such moves, W(run), is at most the
// count of every derivation, because each tree step and each branch
// operation of a derivation is one of these moves or costs nothing here:
//   W(one block)  = W(its inside)
//   W(a..b)       = min over t of 1 + WB(a..t) + W(t+1..b), the same for
//                   suffixes, and 1 + WB(a..b) (the whole run taken off)
//   WB(a..b)      = min over t of W(a..t) + W(t+1..b)  (split at a gap)
// A cell's bound is the sum over its two segments.
class BranchFloor {
public:
    // Runs longer than this under one pair get the bound 0: the table of a
    // parent grows with the cube of its children.
    static constexpr int MAX_CHILDREN = 1024;

    BranchFloor(const std::string& structure, const std::vector<int>& partner);

    // The bound for the segment x+1..y, which must hold every "()" pair it
    // touches; at most 127.
    int Segment(int x, int y) const;
    std::uint64_t Bytes() const;

private:
    // Table of one parent's runs a..b of children, triangular by a.
    struct Runs {
        int m_count;                     // children
        std::int64_t m_offset;           // into m_floor; -1 without a table
    };
    std::int64_t RunIndex(const Runs& runs, int a, int b) const;
    void Fill(Runs& runs, const std::vector<int>& inner);

    std::vector<int> m_nextOpen;    // first "(" at or after p, or past the end
    std::vector<int> m_lastClose;   // last ")" at or before p, or 0
    std::vector<int> m_parent;      // per "(" and ")": the list of its pair's siblings
    std::vector<int> m_sibling;     // per "(" and ")": its pair's place in that list
    std::vector<Runs> m_runs;       // the top level, then per pair its children
    std::vector<std::uint8_t> m_floor;
};

}  // namespace skeletal
