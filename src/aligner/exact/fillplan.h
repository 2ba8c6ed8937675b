// The fill's memory and its plan: the triangular layout by small tables,
// the score tables and the traceback's arena, the threads' scratch rows,
// and which rows may be filled at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "aligner/common/block.h"
#include "aligner/common/workers.h"
#include "aligner/exact/packed.h"
#include "skeletal/skeletal.h"
#include "tag/dpmatrix.h"

namespace fast {

// Row bases of the triangular layouts from small tables: row (i, j, k)
// starts at m_p[i] + m_q[j] + m_r[k] (minus k, so adding l gives the cell);
// row i of the two-index layout at m_b[i] (minus i).
struct Layout {
    std::int64_t m_cells = 0;
    std::int64_t m_cells2 = 0;
    std::vector<std::int64_t> m_p, m_q, m_r, m_b;

    explicit Layout(int n) : m_p(n + 1), m_q(n + 1), m_r(n + 1), m_b(n + 1)
    {
        using T = tag::TriangularLayout;
        m_cells = T::Cells4(n);
        m_cells2 = T::Cells2(n);
        for (std::int64_t x = 0; x <= n; ++x) {
            m_p[x] = T::Tri4(n) - T::Tri4(n - x) + T::Tri3(n - x);
            m_q[x] = T::Tri2(n - x) - T::Tri3(n - x);
            m_r[x] = -T::Tri2(n - x) - x;
            m_b[x] = T::Tri2(n) - T::Tri2(n - x) - x;
        }
    }
    std::int64_t Row(int i, int j, int k) const { return m_p[i] + m_q[j] + m_r[k]; }
    std::int64_t Cell(int i, int j, int k, int l) const { return Row(i, j, k) + l; }
    std::int64_t Cell(const tag::Pos_M& c) const { return Cell(c.m_i, c.m_j, c.m_k, c.m_l); }
    std::int64_t Row2(int i) const { return m_b[i]; }
};

// A score table with W cells of slack on both sides, so that whole vectors
// may be read across the ends of a row.
struct Table {
    Block m_block;
    score_t* m_cells = nullptr;

    explicit Table(std::int64_t cells)
        : m_block((static_cast<std::size_t>(cells) + 2 * W) * sizeof(score_t))
    {
        score_t* block = static_cast<score_t*>(m_block.Data());
        m_cells = block + W;
        std::fill(block, m_cells, NEG);
        std::fill(m_cells + cells, m_cells + cells + W, NEG);
    }
};

// What the traceback keeps of every node, taken from one block in order.
class Arena {
public:
    explicit Arena(std::size_t bytes) : m_block(bytes) {}

    template <class T>
    T* Take(std::size_t count)
    {
        T* taken = reinterpret_cast<T*>(static_cast<char*>(m_block.Data()) + m_used);
        m_used += Rounded(count * sizeof(T));
        return taken;
    }
    static std::size_t Rounded(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

private:
    Block m_block;
    std::size_t m_used = 0;
};

// Which start nodes head the closed part of a branch (the others head its
// continuing part).
std::vector<bool> closed_parts(const SkeletalTree& tree);

// Bytes of the arrays the traceback keeps, one per node that keeps any.
std::size_t arena_bytes(const SkeletalTree& tree, int L);

// Per-thread scratch rows, indexed by the absolute l, with vector slack on
// both sides (a vector may start at l - 1 for l = 0); kept on cache lines of
// their own, since every row writes them.
struct alignas(64) Scratch {
    std::vector<score_t> m_best[3];
    std::vector<score_t> m_split;  // a branch row's splits

    static constexpr std::size_t PAD = 64 / sizeof(score_t);

    explicit Scratch(int n)
    {
        const std::size_t length = static_cast<std::size_t>(n) + 2 * W + PAD;
        for (auto& best : m_best) best.assign(length, NEG);
        m_split.assign(length, 0);
    }
    // Cell l = 0 of a state's row, and of the splits.
    score_t* Best(int state) { return m_best[state].data() + W; }
    score_t* Split() { return m_split.data() + W; }
};

// The rows of a node's tables, handed out to the threads.
class FillPlan {
public:
    // Which rows of its own tables a node's insert recurrence reads decides
    // which rows may be filled at the same time. A row reads at most the rows
    // one step back along i (i+1), j (j-1) and k (k+1); work items are the
    // lines of rows along the read directions, each filled in order, and
    // items are independent of each other.
    enum class Plan {
        PLANES,   // reads nothing or along k: items (i, j), k descending
        COLUMNS,  // reads along j: items (i, k), j ascending
        SLABS,    // reads along j and k: items i, j ascending and k descending
        PILLARS,  // reads along i: items (j, k), i descending
        BY_K,     // reads along i and j: items k, i descending and j ascending
        BY_J,     // reads along i and k: items j, i descending and k descending
    };
    static Plan PlanFor(bool readsI, bool readsJ, bool readsK)
    {
        if (readsI) return readsJ ? Plan::BY_K : readsK ? Plan::BY_J : Plan::PILLARS;
        if (readsJ) return readsK ? Plan::SLABS : Plan::COLUMNS;
        return Plan::PLANES;
    }
    // The items of each plan, the largest first, so that the threads end
    // together.
    struct Item {
        int m_a, m_b;
    };

    Workers m_workers;
    std::vector<Scratch> m_scratch;  // one per thread that may share a job

    // The rows of sequences of L bases, over threads threads and what spare
    // lends beside them, up to most (Workers).
    FillPlan(int L, int threads, SpareThreads* spare, int most);

    // Runs row(i, j, k, scratch) for every row (i, j, k) of the tables in an
    // order the plan allows, the threads sharing the items.
    template <class RowFn>
    void ForRows(Plan plan, RowFn&& row);

private:
    const std::vector<Item>& ItemsOf(Plan plan);

    int m_L;
    std::vector<Item> m_items[6];
};

template <class RowFn>
void FillPlan::ForRows(Plan plan, RowFn&& row)
{
    const int L = m_L;
    const std::vector<Item>& items = ItemsOf(plan);
    m_workers.Run(static_cast<std::int64_t>(items.size()), [&](std::int64_t index, int worker) {
        const Item item = items[static_cast<std::size_t>(index)];
        Scratch& scratch = m_scratch[worker];
        switch (plan) {
        case Plan::PLANES:  // (i, j)
            for (int k = L; k >= item.m_b; --k) row(item.m_a, item.m_b, k, scratch);
            break;
        case Plan::COLUMNS:  // (i, k)
            for (int j = item.m_a; j <= item.m_b; ++j) row(item.m_a, j, item.m_b, scratch);
            break;
        case Plan::SLABS:  // i
            for (int j = item.m_a; j <= L; ++j)
                for (int k = L; k >= j; --k) row(item.m_a, j, k, scratch);
            break;
        case Plan::PILLARS:  // (j, k)
            for (int i = item.m_a; i >= 0; --i) row(i, item.m_a, item.m_b, scratch);
            break;
        case Plan::BY_K:  // k
            for (int i = item.m_a; i >= 0; --i)
                for (int j = i; j <= item.m_a; ++j) row(i, j, item.m_a, scratch);
            break;
        case Plan::BY_J:  // j
            for (int i = item.m_a; i >= 0; --i)
                for (int k = L; k >= item.m_a; --k) row(i, item.m_a, k, scratch);
            break;
        }
    });
}


}  // namespace fast
