// The row kernel of the weighted pass: one step offered to a run of cells
// from the states of a run of source cells, the best weight of each cell
// kept, the first best where candidates tie.
#pragma once

#include <cstdint>
#include <vector>

// A run of cells of a state's table, one array per field: the best weight
// stored OFFSET below its value (0: unset; a set cell's weight lies far
// within OFFSET, so its stored value is never 0), the scheme's score of the
// same candidate, the source state and the tree.
struct WeightRun {
    std::int32_t* m_score;
    std::int32_t* m_scheme;
    std::int8_t* m_state;
    std::int8_t* m_tree;
};

// A state's table of a node, one array per field of its cells (all 0:
// unset).
struct WeightTable {
    std::vector<std::int32_t> m_score, m_scheme;
    std::vector<std::int8_t> m_state, m_tree;

    void Assign(std::int64_t cells)
    {
        const auto n = static_cast<std::size_t>(cells);
        m_score.assign(n, 0);
        m_scheme.assign(n, 0);
        m_state.assign(n, 0);
        m_tree.assign(n, 0);
    }
    bool Empty() const { return m_score.empty(); }
    // The run of cells from index x on.
    WeightRun Run(std::int64_t x)
    {
        const auto at = static_cast<std::size_t>(x);
        return {m_score.data() + at, m_scheme.data() + at, m_state.data() + at, m_tree.data() + at};
    }
    // Offers weight v with the scheme's score, state s and tree u to the
    // cell at x, taken where it is unset or v is larger; whether it was.
    bool Offer(std::int64_t x, std::int64_t v, std::int64_t scheme, int s, int u)
    {
        const auto at = static_cast<std::size_t>(x);
        if (m_score[at] != 0 && v <= m_score[at]) return false;
        m_score[at] = static_cast<std::int32_t>(v);
        m_scheme[at] = static_cast<std::int32_t>(scheme);
        m_state[at] = static_cast<std::int8_t>(s);
        m_tree[at] = static_cast<std::int8_t>(u);
        return true;
    }
};

// A source state's run of cells (m_score null: the source has no such
// state), and what the step adds from it to every cell's weight and score.
struct WeightSource {
    const std::int32_t* m_score = nullptr;
    const std::int32_t* m_scheme = nullptr;
    std::int32_t m_weightShift = 0;
    std::int32_t m_schemeShift = 0;
};

// What a step adds to cell x of a run besides: to its weight m_weight[x],
// to its score m_scheme[x], and the tree it records, m_tree[x] + m_treeShift
// (each array null: nothing, or the shift alone).
struct WeightStep {
    const std::int32_t* m_weight = nullptr;
    const std::int32_t* m_scheme = nullptr;
    const std::int8_t* m_tree = nullptr;
    std::int32_t m_treeShift = 0;
};

// For x = 0..n-1 and each source state s = 0..2 in turn, where the source
// cell is set, offers it plus the step to target cell x: taken where the
// target is unset or the new weight is larger. The same as offering each
// cell's candidates one after another.
void weight_offer(const WeightRun& target, const WeightSource (&sources)[3], const WeightStep& step, std::int64_t n);
