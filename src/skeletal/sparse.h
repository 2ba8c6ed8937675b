// The skeletal parse's fill over only the cells that a derivation of the
// whole sequence reads: each cell is evaluated on demand, with the same
// tree step, the same branch candidates in the same order and the same
// tie rules as the full fill, and kept in a hash table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skeletal/floor.h"
#include "skeletal/rules.h"

namespace skeletal {

// The greatest value over any run of positions in constant time, from
// log2(n) levels of maxima over runs of 2^level positions.
class RangeMax {
public:
    RangeMax() = default;
    explicit RangeMax(std::vector<int> values);
    // Greatest of values[from..to], from <= to.
    int Max(int from, int to) const;
    std::uint64_t Bytes() const;

private:
    std::vector<std::vector<int>> m_levels;
};

// The closed spans, bases x+1..y that pair only among themselves, listed by
// start and by end: only their B cells can be derivable, so a branch scan
// visits just these splits. Not built when there would be more than a limit
// of them; the scans then visit every split.
class ClosedSpans {
public:
    static constexpr std::int64_t LIMIT = std::int64_t{1} << 22;

    explicit ClosedSpans(const std::vector<int>& partner);
    bool Built() const { return m_built; }
    // Ends y of the spans that start at x, ascending, as indices into Value.
    std::int64_t FromBegin(int x) const { return m_fromStart[x]; }
    std::int64_t FromEnd(int x) const { return m_fromStart[x + 1]; }
    // Starts x of the spans that end at y, ascending, as indices into Value.
    std::int64_t ToBegin(int y) const { return m_toStart[y]; }
    std::int64_t ToEnd(int y) const { return m_toStart[y + 1]; }
    int Value(std::int64_t at) const { return m_values[static_cast<std::size_t>(at)]; }
    std::uint64_t Bytes() const;

private:
    bool m_built;
    std::vector<std::int64_t> m_fromStart;
    std::vector<std::int64_t> m_toStart;
    std::vector<int> m_values;  // the ends by start, then the starts by end
};

// Two kinds of cells (i, j, k, l) cannot be derived: those whose segments
// hold a base paired outside them, and those with a "()" pair from one
// segment to the other, because trees take such a pair only inside one
// segment and a closed part lies inside one segment too. Starting from the
// whole sequence, tree steps and branch operations with a derivable closed
// part never reach a cell of the first kind; cells of the second kind, the
// bulk of what a branch operation would offer, are known empty at once. Of
// the other cells the fill evaluates only those that a read of a root cell
// needs, and a branch candidate whose continuing cell has a floor
// (BranchFloor) too high to make the candidate win is dropped unread: the
// full fill would read that cell but never choose it.
//
// A segment of unpaired bases only can lie anywhere in its run of them, and
// an empty segment anywhere: the cell's content is the same up to where its
// trees and splits stand, as long as a cell with bases in its second segment
// keeps a gap (one without a gap can come down to (x, x, x, l), which skips
// a read). So such a cell is kept once, with the segment at the start of its
// run (the second segment still right of the gap), an empty first segment at
// 0 and an empty second one at the first one's end, and M moves the tree and
// split back to the cell asked for.
//
// Every cell read is final: a cell's content depends only on the cells it
// reads, which hold fewer bases, and on B cells, each the tree step of the
// cell (x, j, j, y) with the largest gap j that has one. The one read that
// the full fill makes of a B cell before it is final, B[i][l] from the cell
// (i, i, i, l), can never win there and is skipped.
class SparseFill {
public:
    // The rules must outlive the fill. Throws std::bad_alloc when the fixed
    // tables cannot be had (checked against the memory budget first).
    SparseFill(const TreeRules& rules, const std::string& structure,
               const std::vector<int>& partner, int last);
    SparseFill(const SparseFill&) = delete;
    SparseFill& operator=(const SparseFill&) = delete;

    // The final content of a cell, evaluating it and what it reads when it
    // is new. Throws std::bad_alloc when the table cannot grow.
    Cell_M M(const Pos_M& cell);
    // The final B cell of the gapless span (x, y).
    Cell_B B(const Pos_B& span);

    // At most the branch count of any derivation of the cell (BranchFloor).
    int Floor(const Pos_M& cell) const;

    // Four-index cells evaluated so far.
    std::int64_t Cells() const { return m_count; }
    // Bytes of every table the fill holds now, and the most it has held.
    std::uint64_t Bytes() const;
    std::uint64_t PeakBytes() const { return m_peakBytes; }

private:
    // One evaluation in progress: a four-index cell, or a B cell scanning
    // its gaps from the right.
    struct Frame {
        Pos_M m_cell;         // a B frame: (x, gap, gap, y)
        bool m_boundary;      // a B frame
        bool m_branching;     // a cell past its tree step
        int m_op;             // index into BRANCH_OPS
        std::int64_t m_at;    // cursor over that operation's splits (Splits)
        std::int64_t m_end;
        Cell_M m_content;     // tree step result
        int m_best;
        int m_bestOp;
        int m_bestSplit;
    };
    struct Slot {
        std::uint64_t m_key;
        Cell_M m_cell;
    };

    static int CheckedSize(int last, std::size_t positions);
    static std::uint64_t Key(const Pos_M& c);
    Pos_M Canonical(const Pos_M& cell) const;
    Cell_M Moved(const Pos_M& cell, Cell_M content) const;
    bool Find(const Pos_M& cell, Cell_M& content) const;
    bool Crossed(const Pos_M& cell) const;
    void Store(const Pos_M& cell, const Cell_M& content);
    void Grow();
    bool Closed(int x, int y) const;
    bool KnownB(const Pos_B& span, Cell_B& content);
    std::int64_t IndexB(const Pos_B& span) const;
    void Push(const Pos_M& cell, bool boundary);
    void Run();
    // One step of the top frame: false when it pushed a frame it waits for.
    bool StepCell(std::size_t top);
    bool StepBoundary(std::size_t top);
    void NoteBytes();
    void Splits(Frame& f) const;
    int Split(std::int64_t at) const;

    const TreeRules& m_rules;
    int m_size;  // index values: 0..last

    std::vector<Slot> m_slots;  // open addressing, linear probing
    std::uint64_t m_mask;
    int m_shift;  // hash bits: 64 - log2(slots)
    std::int64_t m_count;

    std::vector<std::uint32_t> m_B;  // triangular, UNKNOWN until evaluated
    // Per position: the boundary before its run of unpaired bases, or the
    // position itself when it is paired.
    std::vector<int> m_runStart;
    // Over paired positions: the greatest partner, the greatest negated
    // partner, and the greatest partner of a "(".
    RangeMax m_highPartner;
    RangeMax m_lowPartner;
    RangeMax m_roundPartner;
    BranchFloor m_floor;
    ClosedSpans m_spans;

    std::vector<Frame> m_stack;
    std::uint64_t m_peakBytes;
};

}  // namespace skeletal
