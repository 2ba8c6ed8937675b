// The aligner's dynamic programme in memory order, with compact traceback.
//
// Why the values agree with the literal tables: a cell's value is the best
// of its candidates, and its recorded choice the first candidate in offer
// order that reaches that value. Both depend only on the candidates, not on
// when the cell is visited, as long as every cell a candidate reads is final.
// The only cells a recurrence reads in its own node's tables (the insert
// recurrences) are one base shorter at one end: (i+1, j, k, l) for an
// insertion at e0, (i, j-1, k, l) at e1, (i, j, k+1, l) at e2 and
// (i, j, k, l-1) at e3. Any order that visits those first gives the same
// tables. Rows (i, j, k) are therefore filled with i descending, j
// ascending and k descending, each row with l ascending, in memory order;
// and rows that cannot read each other may be filled at the same time.
//
// Packed cells: a table holds 32 x the real score (no offset). A candidate
// adds 32 x its term and, in the five low bits, 31 minus its place in the
// offer order; the plain maximum of the candidates is then the best score
// with the first candidate that reaches it, and the low bits of the maximum
// name that candidate. Stored cells have the low bits cleared.
//
// An unset cell holds NEG, far below any score a derivation can reach (the
// caller checks that bound): a candidate built on an unset cell stays below
// LOWEST and never beats a real one, however many steps it takes, since the
// terms of any chain of steps stay within the same bound.
#include "aligner/fastaligner.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "aligner/eval.h"
#include "aligner/korvel.h"
#include "aligner/workers.h"
#include "base/budget.h"
#include "tag/dpmatrix.h"
#include "tag/tag.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
// One portable build whose kernels still use the wide vector units.
#define VARNOLT_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VARNOLT_KERNEL
#endif
#define VARNOLT_INLINE inline __attribute__((always_inline))

// The vector helpers are always inlined, so no vector crosses a call and
// the ABI note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using score_t = std::int32_t;
using tag::AdjunctTree;
using tag::TAG;
using tag::TriangularLayout;

constexpr int SHIFT = 32;          // packed value = SHIFT * score + choice bits
constexpr int SHIFT_BITS = 5;
constexpr score_t CHOICE_BITS = 31;
constexpr score_t NEG = -(1 << 30);
constexpr score_t LOWEST = KORVEL::MIN_SCORE * SHIFT;
// A cell before any candidate: unset, and naming choice 0, so that the
// decisions of an unset slot never spill into the byte of the others.
constexpr score_t NOTHING = NEG + CHOICE_BITS;

// The packed constant of a candidate: its term and its place in the offer
// order (0 first).
constexpr score_t packed(score_t term, int choice)
{
    return term * SHIFT + (CHOICE_BITS - choice);
}
constexpr score_t score_of(score_t packedValue)
{
    return packedValue & ~CHOICE_BITS;
}
constexpr int choice_of(score_t packedValue)
{
    return CHOICE_BITS - (packedValue & CHOICE_BITS);
}

// ---------------------------------------------------------------------------
// Vectors of W consecutive cells of a row.

constexpr int W = 8;
typedef score_t V __attribute__((vector_size(W * sizeof(score_t))));

VARNOLT_INLINE V load(const score_t* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
VARNOLT_INLINE void save(score_t* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}
VARNOLT_INLINE V splat(score_t x)
{
    return V{} + x;
}
VARNOLT_INLINE V lanes(score_t first)
{
    static_assert(W == 8, "the lane numbers below");
    return V{0, 1, 2, 3, 4, 5, 6, 7} + first;
}
VARNOLT_INLINE V select(V mask, V yes, V no)
{
    return (yes & mask) | (no & ~mask);
}
VARNOLT_INLINE V vmax(V a, V b)
{
    return a > b ? a : b;
}
VARNOLT_INLINE V scores_of(V packedValues)
{
    return packedValues & ~CHOICE_BITS;
}
VARNOLT_INLINE V choices_of(V packedValues)
{
    return CHOICE_BITS - (packedValues & CHOICE_BITS);
}

// Stores lanes b.. of a row up to l = L: a whole vector while the row lasts,
// the rest lane by lane, so that the next row in memory stays untouched.
VARNOLT_INLINE void store_block(score_t* row, V values, int b, int L)
{
    if (b + W - 1 <= L) save(row + b, values);
    else
        for (int t = 0; b + t <= L; ++t) row[b + t] = values[t];
}
VARNOLT_INLINE void store_block(std::uint8_t* row, V values, int b, int L)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (b + W - 1 <= L) {
        typedef std::uint8_t Bytes __attribute__((vector_size(W * sizeof(score_t))));
        typedef std::uint8_t Low __attribute__((vector_size(W)));
        const Bytes bytes = reinterpret_cast<Bytes>(values);
        const Low low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
        std::memcpy(row + b, &low, sizeof low);
        return;
    }
#endif
    for (int t = 0; t < W && b + t <= L; ++t) row[b + t] = static_cast<std::uint8_t>(values[t]);
}

// Row bases of the triangular layouts from small tables: row (i, j, k)
// starts at m_p[i] + m_q[j] + m_r[k] (minus k, so adding l gives the cell);
// row i of the two-index layout at m_b[i] (minus i).
struct Layout {
    std::int64_t m_cells = 0;
    std::int64_t m_cells2 = 0;
    std::vector<std::int64_t> m_p, m_q, m_r, m_b;

    explicit Layout(int n) : m_p(n + 1), m_q(n + 1), m_r(n + 1), m_b(n + 1)
    {
        using T = TriangularLayout;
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

// Anonymous memory, in large pages where the system offers them: the fill
// touches every byte of its tables once, and with threads first touches in
// small pages cost more than the work on them.
class Block {
public:
    explicit Block(std::size_t bytes) : m_bytes(bytes > 0 ? bytes : 1)
    {
#ifdef __linux__
        void* data = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (data == MAP_FAILED) throw std::bad_alloc();
        ::madvise(data, m_bytes, MADV_HUGEPAGE);
        m_data = data;
#else
        m_data = std::calloc(m_bytes, 1);
        if (m_data == nullptr) throw std::bad_alloc();
#endif
    }
    ~Block()
    {
#ifdef __linux__
        ::munmap(m_data, m_bytes);
#else
        std::free(m_data);
#endif
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    void* Data() const { return m_data; }

private:
    void* m_data = nullptr;
    std::size_t m_bytes;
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
std::vector<bool> closed_parts(const SkeletalTree& tree)
{
    std::vector<bool> closed(tree.m_nodes.size(), false);
    for (const SkeletalTreeNode& node : tree.m_nodes)
        if (node.m_type == NODE_BRANCH && node.m_child2 >= 0) closed[node.m_child2] = true;
    return closed;
}

// Bytes of the arrays the traceback keeps, one per node that keeps any.
std::size_t arena_bytes(const SkeletalTree& tree, int L)
{
    const std::size_t N = static_cast<std::size_t>(L) + 1;
    const std::size_t cells = static_cast<std::size_t>(TriangularLayout::Cells4(N));
    const std::size_t cells2 = static_cast<std::size_t>(TriangularLayout::Cells2(N));
    const std::vector<bool> closed = closed_parts(tree);
    std::size_t bytes = 0;
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        switch (tree.m_nodes[w].m_type) {
        case NODE_STEM:
        case NODE_SINGLE: bytes += Arena::Rounded(cells); break;
        case NODE_ROOT: bytes += Arena::Rounded(N); break;
        case NODE_BRANCH: bytes += Arena::Rounded(2 * cells); break;
        case NODE_START:
            bytes += closed[w] ? Arena::Rounded(2 * cells2) + Arena::Rounded(cells2)
                               : Arena::Rounded(cells);
            break;
        default: break;
        }
    }
    return bytes;
}

// One alternative of a recurrence: the row of the cell below (i, j, k, l)
// after the tree takes its bases, as offsets, and where its unfolded bases
// lie: at a position fixed for the row (e0, e1, e2) or at l - 1 (e3).
struct Alternative {
    std::int32_t m_span[4];
    int m_first[3];    // flags e0, e1, e2 of the (first) base
    bool m_firstAtE3;
    int m_second[3];   // pairs: flags of the second base
    bool m_secondAtE3;

    static Alternative Of(int tree)
    {
        const AdjunctTree& t = TAG::m_ATs[tree];
        return {{t.m_span[0], t.m_span[1], t.m_span[2], t.m_span[3]},
                {t.m_firstAt[0], t.m_firstAt[1], t.m_firstAt[2]},
                t.m_firstAt[3] != 0,
                {t.m_secondAt[0], t.m_secondAt[1], t.m_secondAt[2]},
                t.m_secondAt[3] != 0};
    }
    // The cells below the row (i, j, k) are those of one row, each at
    // l - span[3]: the cell below (i, j, k, 0).
    tag::Pos_M Below(int i, int j, int k) const { return tag::below(m_span, {i, j, k, 0}); }
    // The cell below has both segments in order.
    bool Fits(int i, int j) const
    {
        const tag::Pos_M c = Below(i, j, j);
        return c.m_i <= c.m_j;
    }
    // First l for which the cell below exists (its l reaches its k).
    int Lowest(int k) const
    {
        const tag::Pos_M c = Below(0, 0, k);
        return c.m_k - c.m_l;
    }
    std::int64_t Source(const Layout& layout, int i, int j, int k) const
    {
        return layout.Cell(Below(i, j, k));
    }
    int FirstPos(int i, int j, int k) const
    {
        return i * m_first[0] + (j - 1) * m_first[1] + k * m_first[2];
    }
    int SecondPos(int i, int j, int k) const
    {
        return i * m_second[0] + (j - 1) * m_second[1] + k * m_second[2];
    }
};

// Per-thread scratch rows, indexed by the absolute l, with vector slack;
// kept on cache lines of their own, since every row writes them.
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
};

struct ChainNode;

}  // namespace

struct FastAligner::Impl {
    // What one skeletal-tree node keeps.
    struct Node {
        std::unique_ptr<Table> m_score[3];      // four-index scores while read
        std::unique_ptr<Table> m_closed;        // closed part: best gapless score
        // Kept for the traceback, in the arena:
        std::uint8_t* m_trace = nullptr;        // decisions per cell (root: per x)
        std::uint16_t* m_split = nullptr;       // branch: split per cell
        std::uint16_t* m_closedGap = nullptr;   // closed part: its gap position
        std::uint8_t* m_closedState = nullptr;  // and the state there
        bool m_isClosed = false;

        const score_t* Scores(int slot) const
        {
            return m_score[slot] ? m_score[slot]->m_cells : nullptr;
        }
    };

    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const score::Scoring& m_scoring;
    const int m_L;
    const Layout m_layout;
    Workers m_workers;
    std::vector<Scratch> m_scratch;  // one per thread
    std::vector<Node> m_nodes;
    Arena m_arena;
    std::vector<std::unique_ptr<Table>> m_pool;
    // Packed substitution terms by the unfolded base at l - 1, for bases at
    // e3: [x][folded pair][l] and [folded base][l].
    std::vector<score_t> m_pairProf;
    std::vector<score_t> m_singleProf;
    int m_rootX = 0;
    score_t m_rootScore = NEG;

    Impl(const SkeletalTree& tree, const std::vector<int>& seq, int threads,
         const score::Scoring& scoring)
        : m_tree(tree), m_seq(seq), m_scoring(scoring), m_L(static_cast<int>(seq.size())),
          m_layout(static_cast<int>(seq.size()) + 1), m_workers(threads),
          m_nodes(tree.m_nodes.size()), m_arena(arena_bytes(tree, static_cast<int>(seq.size())))
    {
        for (int t = 0; t < m_workers.Count(); ++t) m_scratch.emplace_back(m_L + 1);
        const std::size_t stride = ProfileStride();
        m_pairProf.assign(64 * stride, 0);
        m_singleProf.assign(4 * stride, 0);
        for (int l = 1; l <= m_L; ++l) {
            const int y = m_seq[l - 1];
            for (int f = 0; f < 4; ++f)
                m_singleProf[f * stride + l] = m_scoring.m_single[y][f] * SHIFT;
            for (int x = 0; x < 4; ++x)
                for (int fp = 0; fp < 16; ++fp)
                    m_pairProf[(x * 16 + fp) * stride + l] =
                        m_scoring.m_pair[4 * x + y][fp] * SHIFT;
        }
        const std::vector<bool> closed = closed_parts(tree);
        for (std::size_t w = 0; w < closed.size(); ++w) m_nodes[w].m_isClosed = closed[w];
    }

    // Length of one profile row: l = 0..L and vector slack.
    std::size_t ProfileStride() const { return static_cast<std::size_t>(m_L) + 1 + 2 * W; }
    const score_t* PairProf(int x, int foldedPair) const
    {
        return m_pairProf.data() + static_cast<std::size_t>(x * 16 + foldedPair) * ProfileStride();
    }
    const score_t* SingleProf(int folded) const
    {
        return m_singleProf.data() + static_cast<std::size_t>(folded) * ProfileStride();
    }

    std::unique_ptr<Table> Acquire()
    {
        if (!m_pool.empty()) {
            std::unique_ptr<Table> table = std::move(m_pool.back());
            m_pool.pop_back();
            return table;
        }
        return std::make_unique<Table>(m_layout.m_cells);
    }
    void ReleaseScores(int w)
    {
        for (auto& table : m_nodes[w].m_score)
            if (table) m_pool.push_back(std::move(table));
        m_nodes[w].m_closed.reset();
    }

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
    std::vector<Item> m_items[6];
    const std::vector<Item>& ItemsOf(Plan plan);
    template <class RowFn>
    void ForRows(Plan plan, RowFn&& row);

    void BindChain(ChainNode& n, int w);
    void FillStem(int w);
    void FillSingle(int w);
    void FillEnd(int w);
    void FillRoot(int w);
    void FillStart(int w);
    void FillClosedStart(int w);
    void FillBranch(int w);

    int Trace(AlignedTree& aligned, int node, int slot, tag::Pos_M pos) const;
};

const std::vector<FastAligner::Impl::Item>& FastAligner::Impl::ItemsOf(Plan plan)
{
    std::vector<Item>& items = m_items[static_cast<int>(plan)];
    if (!items.empty()) return items;
    const std::int64_t L = m_L, N = m_L + 1;
    std::vector<std::pair<std::int64_t, Item>> sized;
    auto add = [&](std::int64_t cells, int a, int b) { sized.push_back({cells, Item{a, b}}); };
    using T = TriangularLayout;
    switch (plan) {
    case Plan::PLANES:
        // In memory order, which keeps the threads in neighbouring rows of the
        // child's tables; the sizes fall off along it well enough.
        for (int i = 0; i <= L; ++i)
            for (int j = i; j <= L; ++j) add(0, i, j);
        break;
    case Plan::COLUMNS:
        for (int i = 0; i <= L; ++i)
            for (int k = i; k <= L; ++k) add((k - i + 1) * (L - k + 1), i, k);
        break;
    case Plan::SLABS:
        for (int i = 0; i <= L; ++i) add(T::Tri4(N - i), i, 0);
        break;
    case Plan::PILLARS:
        for (int j = 0; j <= L; ++j)
            for (int k = j; k <= L; ++k) add((j + 1) * (L - k + 1), j, k);
        break;
    case Plan::BY_K:
        for (int k = 0; k <= L; ++k) add(T::Tri2(k + 1) * (L - k + 1), k, 0);
        break;
    case Plan::BY_J:
        for (int j = 0; j <= L; ++j) add((j + 1) * T::Tri2(N - j), j, 0);
        break;
    }
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& entry : sized) items.push_back(entry.second);
    return items;
}

template <class RowFn>
void FastAligner::Impl::ForRows(Plan plan, RowFn&& row)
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

namespace {

// Everything the rows of a stem or single node need, resolved once.
struct ChainNode {
    const score_t* m_child[3];  // null for the states a branch child lacks
    score_t* m_own[3];
    std::uint8_t* m_trace;
    const int* m_seq;
    const Layout* m_layout;
    const score::Scoring* m_scoring;
    int m_L;
    // Packed candidate constants, the same for every row of the node:
    // delete by source slot, insert by choice (alternative, source slot),
    // and the insertion that scans along the row at e3.
    score_t m_remove[3];
    score_t m_insert[6];
    score_t m_scanFrom0, m_scanFrom2, m_scanStep, m_scanBits;

    // deleted: the gap score of the node's folded material; scanBase: the
    // first choice of the insertion at e3.
    void SetConstants(score_t deleted, int scanBase)
    {
        const int go = m_scoring->m_gapOpen;
        const auto& T = m_scoring->m_trans;
        for (int s = 0; s < 3; ++s) {
            m_remove[s] = packed(deleted + T[s][2], s);
            m_insert[s] = packed(go + T[s][1], s);
            m_insert[3 + s] = packed(go + T[s][1], 3 + s);
        }
        m_scanFrom0 = packed(go + T[0][1], scanBase + 0);
        m_scanFrom2 = packed(go + T[2][1], scanBase + 2);
        m_scanStep = go + T[1][1];
        m_scanBits = CHOICE_BITS - (scanBase + 1);
    }
};

// Offers the packed candidates src[l] + constant (+ prof[l]) for the lanes
// l >= lo of the vector at b.
template <bool PROFILE>
VARNOLT_INLINE void offer(V& best, const score_t* src, const score_t* prof, score_t constant,
                          int lo, int b)
{
    V v = load(src + b) + constant;
    if constexpr (PROFILE) v += load(prof + b);
    // Lanes before the first l of the alternative read other rows.
    if (b < lo) v = select(lanes(b) >= lo, v, splat(NEG));
    best = vmax(best, v);
}

// One byte per cell: match + m * (insert + i * delete), with m and i the
// number of match and insert choices of the node.
VARNOLT_INLINE void store_trace(std::uint8_t* __restrict trace, const score_t* __restrict match,
                                const score_t* __restrict insert, const score_t* __restrict remove,
                                int matchChoices, int insertChoices, int k, int L)
{
    for (int l = k; l <= L; ++l)
        trace[l] = static_cast<std::uint8_t>(
            choice_of(match[l]) +
            matchChoices * (choice_of(insert[l]) + insertChoices * choice_of(remove[l])));
}

// Lane t of the result holds lane t - N of v, or fill for t < N.
template <int N>
VARNOLT_INLINE V shift_up(V v, score_t fill)
{
    static_assert(W == 8, "the lane indices below");
    const V f = splat(fill);
    if constexpr (N == 1) return __builtin_shufflevector(f, v, 0, 8, 9, 10, 11, 12, 13, 14);
    else if constexpr (N == 2) return __builtin_shufflevector(f, v, 0, 1, 8, 9, 10, 11, 12, 13);
    else return __builtin_shufflevector(f, v, 0, 1, 2, 3, 8, 9, 10, 11);
}

// The insertion at e3 reads this very row at l - 1, its own insert state
// included: S1[l] = max(P[l], S1[l-1] + t1), where P[l] holds every other
// candidate of the cell. Unrolled, the insert chain offers at l the score
// max over m < l of (P[m] + (l - m) t1) = l t1 + max over m < l of
// (P[m] - m t1), a running maximum that vectors compute a block at a time.
// The chain's choice is fixed (source slot 1), so with packed values the
// ties come out as in the cell-by-cell order.
VARNOLT_INLINE void insert_scan(const ChainNode& n, std::int64_t row, int k, score_t* best)
{
    const int L = n.m_L;
    const score_t* s0 = n.m_own[0] + row;
    score_t* s1 = n.m_own[1] + row;
    const score_t* s2 = n.m_own[2] + row;
    const score_t from0 = n.m_scanFrom0;
    const score_t from2 = n.m_scanFrom2;
    const score_t step = n.m_scanStep;
    const score_t chainBits = n.m_scanBits;
    // Far below every real running value, and far enough from overflow.
    constexpr score_t NONE = NEG / SHIFT;
    const V steps = V{0, 1, 2, 3, 4, 5, 6, 7} * step;
    score_t carry = NONE;  // max over m < b of (P[m] - m t1)
    for (int b = k; b <= L; b += W) {
        const V l = lanes(b);
        V others = vmax(load(s0 + b - 1) + from0, load(s2 + b - 1) + from2);
        if (b == k) others = select(l > k, others, splat(NEG));
        const V p = vmax(load(best + b), others);
        const V lt = steps + b * step;
        V r = select(p >= LOWEST, (p >> SHIFT_BITS) - lt, splat(NONE));
        r = vmax(r, shift_up<1>(r, NONE));
        r = vmax(r, shift_up<2>(r, NONE));
        r = vmax(r, shift_up<4>(r, NONE));
        const V chain = (vmax(shift_up<1>(r, NONE), splat(carry)) + lt) * SHIFT + chainBits;
        carry = std::max(carry, r[W - 1]);
        const V v = vmax(p, chain);
        save(best + b, v);
        store_block(s1, scores_of(v), b, L);
    }
}

// Stores the three states of lanes b.. of a chain node's row and their
// decisions. When the insertion scans along the row, the insert state and
// the decisions wait in the scratch rows until the scan is done.
VARNOLT_INLINE void finish_block(const ChainNode& n, std::int64_t row, int b, V match, V remove,
                                 V insert, bool scans, int matchChoices, int insertChoices,
                                 Scratch& scratch)
{
    const int L = n.m_L;
    store_block(n.m_own[0] + row, scores_of(match), b, L);
    store_block(n.m_own[2] + row, scores_of(remove), b, L);
    if (scans) {
        save(scratch.m_best[0].data() + b, match);
        save(scratch.m_best[1].data() + b, insert);
        save(scratch.m_best[2].data() + b, remove);
        return;
    }
    store_block(n.m_own[1] + row, scores_of(insert), b, L);
    store_block(n.m_trace + row,
                choices_of(match) +
                    matchChoices * (choices_of(insert) + insertChoices * choices_of(remove)),
                b, L);
}

struct StemNode : ChainNode {
    Alternative m_pair, m_g1, m_g2;
    // Match choices 0..8 (pair, first base, second base, each by source
    // slot) without the substitution term, which depends on the row.
    score_t m_match[9];
    const score_t* m_pairProf[4];  // by the first unfolded base, when the second is at e3
    const score_t* m_g2Prof;       // the second folded base against the base at l - 1
    int m_foldedPair, m_leftBase, m_rightBase;
};

// One row (i, j, k) of a stem node: match, delete and insert, l = k..L.
VARNOLT_KERNEL void stem_row(const StemNode& n, int i, int j, int k, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    const int* seq = n.m_seq;
    const std::int64_t row = layout.Row(i, j, k);

    // Row constants of each alternative; one whose cell below does not
    // exist gets no lane at all (lowest l beyond L).
    const Alternative& pa = n.m_pair;
    const Alternative& a1 = n.m_g1;  // never at e3
    const Alternative& a2 = n.m_g2;
    const bool g2Scans = a2.m_firstAtE3;
    const int pairLo = pa.Fits(i, j) ? pa.Lowest(k) : L + 1;
    const int g1Lo = a1.Fits(i, j) ? a1.Lowest(k) : L + 1;
    const int g2Lo = a2.Fits(i, j) ? a2.Lowest(k) : L + 1;
    std::int64_t pairSrc = 0, g1Src = 0, g2Src = 0;
    score_t pairSigma = 0, g1Sigma = 0, g2Sigma = 0;
    const score_t* pairProf = nullptr;
    if (pairLo <= L) {
        pairSrc = pa.Source(layout, i, j, k);
        const int x = seq[pa.FirstPos(i, j, k)];
        if (pa.m_secondAtE3) pairProf = n.m_pairProf[x];
        else pairSigma = n.m_scoring->m_pair[4 * x + seq[pa.SecondPos(i, j, k)]][n.m_foldedPair];
    }
    if (g1Lo <= L) {
        g1Src = a1.Source(layout, i, j, k);
        g1Sigma = n.m_scoring->m_single[seq[a1.FirstPos(i, j, k)]][n.m_leftBase];
    }
    if (g2Lo <= L) {
        g2Src = a2.Source(layout, i, j, k);
        if (!g2Scans) g2Sigma = n.m_scoring->m_single[seq[a2.FirstPos(i, j, k)]][n.m_rightBase];
    }
    score_t match[9];
    for (int s = 0; s < 3; ++s) {
        match[s] = n.m_match[s] + pairSigma * SHIFT;
        match[3 + s] = n.m_match[3 + s] + g1Sigma * SHIFT;
        match[6 + s] = n.m_match[6 + s] + g2Sigma * SHIFT;
    }
    const score_t* remove = n.m_remove;
    const score_t* insert = n.m_insert;

    score_t* b0 = scratch.m_best[0].data();
    score_t* b1 = scratch.m_best[1].data();
    score_t* b2 = scratch.m_best[2].data();
    for (int b = k; b <= L; b += W) {
        // Match: pair to pair, then the first base only, then the second.
        V best = splat(NOTHING);
        for (int s = 0; s < 3; ++s) {
            const score_t* child = n.m_child[s];
            if (child == nullptr || pairLo > L) continue;
            if (pairProf != nullptr) offer<true>(best, child + pairSrc, pairProf, match[s], pairLo, b);
            else offer<false>(best, child + pairSrc, nullptr, match[s], pairLo, b);
        }
        if (g1Lo <= L)
            for (int s = 0; s < 3; ++s)
                if (n.m_child[s] != nullptr)
                    offer<false>(best, n.m_child[s] + g1Src, nullptr, match[3 + s], g1Lo, b);
        if (g2Lo <= L)
            for (int s = 0; s < 3; ++s) {
                if (n.m_child[s] == nullptr) continue;
                if (g2Scans)
                    offer<true>(best, n.m_child[s] + g2Src, n.m_g2Prof, match[6 + s], g2Lo, b);
                else
                    offer<false>(best, n.m_child[s] + g2Src, nullptr, match[6 + s], g2Lo, b);
            }
        const V match0 = best;

        // Delete the pair: the child's cell at the same place.
        best = splat(NOTHING);
        for (int s = 0; s < 3; ++s)
            if (n.m_child[s] != nullptr)
                offer<false>(best, n.m_child[s] + row, nullptr, remove[s], k, b);
        const V remove2 = best;

        // Insert at the end of the first base, reading another row of this node.
        best = splat(NOTHING);
        if (g1Lo <= L)
            for (int s = 0; s < 3; ++s)
                offer<false>(best, n.m_own[s] + g1Src, nullptr, insert[s], g1Lo, b);
        if (!g2Scans && g2Lo <= L)
            for (int s = 0; s < 3; ++s)
                offer<false>(best, n.m_own[s] + g2Src, nullptr, insert[3 + s], g2Lo, b);
        finish_block(n, row, b, match0, remove2, best, g2Scans, 9, 6, scratch);
    }
    // Insert at the end of the second base: at e3 it reads this very row.
    if (g2Scans) {
        insert_scan(n, row, k, b1);
        store_trace(n.m_trace + row, b0, b1, b2, 9, 6, k, L);
    }
}

struct SingleNode : ChainNode {
    Alternative m_single;
    score_t m_match[3];     // by source slot, without the substitution term
    const score_t* m_prof;  // the folded base against the base at l - 1
    int m_base;
};

// One row (i, j, k) of a single node: match, delete and insert, l = k..L.
VARNOLT_KERNEL void single_row(const SingleNode& n, int i, int j, int k, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    const std::int64_t row = layout.Row(i, j, k);
    const Alternative& a = n.m_single;
    const bool scans = a.m_firstAtE3;
    const int lo = a.Fits(i, j) ? a.Lowest(k) : L + 1;
    std::int64_t src = 0;
    score_t sigma = 0;
    if (lo <= L) {
        src = a.Source(layout, i, j, k);
        if (!scans) sigma = n.m_scoring->m_single[n.m_seq[a.FirstPos(i, j, k)]][n.m_base];
    }
    score_t match[3];
    for (int s = 0; s < 3; ++s) match[s] = n.m_match[s] + sigma * SHIFT;
    const score_t* remove = n.m_remove;
    const score_t* insert = n.m_insert;

    score_t* b0 = scratch.m_best[0].data();
    score_t* b1 = scratch.m_best[1].data();
    score_t* b2 = scratch.m_best[2].data();
    for (int b = k; b <= L; b += W) {
        V best = splat(NOTHING);
        if (lo <= L)
            for (int s = 0; s < 3; ++s) {
                if (n.m_child[s] == nullptr) continue;
                if (scans) offer<true>(best, n.m_child[s] + src, n.m_prof, match[s], lo, b);
                else offer<false>(best, n.m_child[s] + src, nullptr, match[s], lo, b);
            }
        const V match0 = best;

        best = splat(NOTHING);
        for (int s = 0; s < 3; ++s)
            if (n.m_child[s] != nullptr) offer<false>(best, n.m_child[s] + row, nullptr, remove[s], k, b);
        const V remove2 = best;

        best = splat(NOTHING);
        if (!scans && lo <= L)
            for (int s = 0; s < 3; ++s) offer<false>(best, n.m_own[s] + src, nullptr, insert[s], lo, b);
        finish_block(n, row, b, match0, remove2, best, scans, 3, 3, scratch);
    }
    if (scans) {
        insert_scan(n, row, k, b1);
        store_trace(n.m_trace + row, b0, b1, b2, 3, 3, k, L);
    }
}

struct BranchNode {
    const score_t* m_continuing;  // the continuing part's four-index scores
    const score_t* m_closed;      // the closed part's best gapless scores
    score_t* m_own;
    std::uint16_t* m_split;
    const Layout* m_layout;
    score_t m_join;               // packed term of joining the parts
    int m_group;
    int m_L;
};

// One row (i, j, k) of a branch node, splits in ascending order so that the
// first best split stays.
VARNOLT_KERNEL void branch_row(const BranchNode& n, int i, int j, int k, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    const std::int64_t row = layout.Row(i, j, k);
    const score_t join = n.m_join;
    score_t* b0 = scratch.m_best[0].data();
    score_t* c0 = scratch.m_split.data();

    for (int b = k; b <= L; b += W) {
        const V l = lanes(b);
        V best = splat(NEG), split = splat(0);
        // Both parts hold packed scores with clear low bits, so their sum
        // is one too; the split is kept beside it. at: lane 0 of the part
        // read as a vector, valid from lane l = lo on.
        auto consider = [&](const score_t* at, score_t constant, int lo, int m) {
            V v = load(at) + constant;
            if (b < lo) v = select(l >= lo, v, splat(NEG));
            const V better = v > best;
            best = select(better, v, best);
            split = select(better, splat(m), split);
        };
        // The row's cells with l at the block's first lane: the part that
        // varies with l, the continuing one or at e3 the closed one, is read
        // at its cell for that lane as a vector, the other part as one value.
        const tag::Pos_M cell{i, j, k, b};
        auto splits = [&]<int TREE>(int from, int to) {
            for (int m = from; m <= to; ++m) {
                const tag::Split s = tag::split_at<TREE>(cell, m);
                const std::int64_t part = layout.Cell(s.m_continuing);
                const std::int64_t closed = layout.Row2(s.m_closed.m_i) + s.m_closed.m_j;
                if constexpr (TREE == tag::BRANCH_E3) {
                    const score_t fixed = n.m_continuing[part];
                    if (fixed >= LOWEST) consider(n.m_closed + closed, fixed + join, s.m_closed.m_i, m);
                } else {
                    const score_t fixed = n.m_closed[closed];
                    if (fixed >= LOWEST)
                        consider(n.m_continuing + part, fixed + join, s.m_continuing.m_k, m);
                }
            }
        };
        // Splits in segment 2 stop at the block's last lane: beyond it the
        // closed part or the continuing cell would not exist for any lane.
        const int top = std::min(L, b + W - 1);
        switch (n.m_group) {
        case tag::BRANCH_E0: splits.template operator()<tag::BRANCH_E0>(i, j); break;
        case tag::BRANCH_E1: splits.template operator()<tag::BRANCH_E1>(i, j); break;
        case tag::BRANCH_E3: splits.template operator()<tag::BRANCH_E3>(k, top); break;
        default: splits.template operator()<tag::BRANCH_E2>(k, top); break;
        }
        save(b0 + b, best);
        save(c0 + b, split);
    }
    score_t* own = n.m_own + row;
    std::uint16_t* split = n.m_split + row;
    for (int l = k; l <= L; ++l) {
        own[l] = b0[l];
        split[l] = static_cast<std::uint16_t>(c0[l]);
    }
}

}  // namespace

void FastAligner::Impl::BindChain(ChainNode& n, int w)
{
    Node& own = m_nodes[w];
    const Node& child = m_nodes[m_tree.m_nodes[w].m_child];
    for (auto& table : own.m_score) table = Acquire();
    own.m_trace = m_arena.Take<std::uint8_t>(static_cast<std::size_t>(m_layout.m_cells));
    for (int s = 0; s < 3; ++s) {
        n.m_child[s] = child.Scores(s);
        n.m_own[s] = own.m_score[s]->m_cells;
    }
    n.m_trace = own.m_trace;
    n.m_seq = m_seq.data();
    n.m_layout = &m_layout;
    n.m_scoring = &m_scoring;
    n.m_L = m_L;
}

void FastAligner::Impl::FillStem(int w)
{
    StemNode n{};
    BindChain(n, w);
    const AdjunctTree& t = *m_tree.m_nodes[w].m_AT;
    const int g1 = tag::PAIR_FIRST_SINGLE[t.m_group / 16];
    const int g2 = tag::PAIR_SECOND_SINGLE[t.m_group / 16];
    n.m_pair = Alternative::Of(t.m_group);
    n.m_g1 = Alternative::Of(g1);
    n.m_g2 = Alternative::Of(g2);
    n.m_foldedPair = 4 * t.m_leftBase + t.m_rightBase;
    n.m_leftBase = t.m_leftBase;
    n.m_rightBase = t.m_rightBase;
    const int go = m_scoring.m_gapOpen;
    for (int s = 0; s < 3; ++s) {
        const score_t toMatch = m_scoring.m_trans[s][0];
        n.m_match[s] = packed(toMatch, s);
        n.m_match[3 + s] = packed(go + toMatch, 3 + s);  // the other base is deleted
        n.m_match[6 + s] = packed(go + toMatch, 6 + s);
    }
    n.SetConstants(2 * go, 3);
    for (int x = 0; x < 4; ++x) n.m_pairProf[x] = PairProf(x, n.m_foldedPair);
    n.m_g2Prof = SingleProf(t.m_rightBase);
    // The insertions read this node's rows one base shorter at the ends of
    // g1 and g2.
    const bool readsI = g1 == tag::GROUP_SINGLE_E0 || g2 == tag::GROUP_SINGLE_E0;
    const bool readsJ = g1 == tag::GROUP_SINGLE_E1 || g2 == tag::GROUP_SINGLE_E1;
    const bool readsK = g1 == tag::GROUP_SINGLE_E2 || g2 == tag::GROUP_SINGLE_E2;
    ForRows(PlanFor(readsI, readsJ, readsK),
            [&n](int i, int j, int k, Scratch& scratch) { stem_row(n, i, j, k, scratch); });
}

void FastAligner::Impl::FillSingle(int w)
{
    const AdjunctTree& t = *m_tree.m_nodes[w].m_AT;
    SingleNode n{};
    BindChain(n, w);
    n.m_base = t.m_leftBase;
    n.m_single = Alternative::Of(t.m_group);
    for (int s = 0; s < 3; ++s) n.m_match[s] = packed(m_scoring.m_trans[s][0], s);
    n.SetConstants(m_scoring.m_gapOpen, 0);
    n.m_prof = SingleProf(t.m_leftBase);
    ForRows(PlanFor(t.m_group == tag::GROUP_SINGLE_E0, t.m_group == tag::GROUP_SINGLE_E1,
                    t.m_group == tag::GROUP_SINGLE_E2),
            [&n](int i, int j, int k, Scratch& scratch) { single_row(n, i, j, k, scratch); });
}

void FastAligner::Impl::FillEnd(int w)
{
    // An end node's tables follow from the cell alone: real score 0 where
    // both segments are empty, and for b > 0 unfolded bases only insertions,
    // the first after that empty cell, every further one after an insertion.
    Node& own = m_nodes[w];
    for (auto& table : own.m_score) table = Acquire();
    const score_t first = (m_scoring.m_gapOpen + m_scoring.m_trans[0][1]) * SHIFT;
    const score_t further = (m_scoring.m_gapOpen + m_scoring.m_trans[1][1]) * SHIFT;
    score_t* s0 = own.m_score[0]->m_cells;
    score_t* s1 = own.m_score[1]->m_cells;
    score_t* s2 = own.m_score[2]->m_cells;
    const int L = m_L;
    ForRows(Plan::PLANES, [&](int i, int j, int k, Scratch&) {
        const std::int64_t row = m_layout.Row(i, j, k);
        for (int l = k; l <= L; ++l) {
            const int bases = (j - i) + (l - k);
            s0[row + l] = bases == 0 ? 0 : NEG;
            s1[row + l] = bases == 0 ? NEG : first + (bases - 1) * further;
            s2[row + l] = NEG;
        }
    });
}

void FastAligner::Impl::FillRoot(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    const Node& child = m_nodes[node.m_child];
    Node& own = m_nodes[w];
    own.m_trace = m_arena.Take<std::uint8_t>(static_cast<std::size_t>(m_L) + 1);
    m_rootScore = NEG;
    m_rootX = 0;
    for (int x = 0; x <= m_L; ++x) {
        const std::int64_t cell = m_layout.Cell(0, x, x, m_L);
        score_t best = NEG;
        int state = 0;
        for (int s = 0; s < 3; ++s) {
            if (child.Scores(s) == nullptr) continue;
            const score_t v = child.Scores(s)[cell] + score::START * SHIFT;
            if (v > best) {
                best = v;
                state = s;
            }
        }
        own.m_trace[x] = static_cast<std::uint8_t>(state);
        if (best > m_rootScore) {
            m_rootScore = best;
            m_rootX = x;
        }
    }
    m_rootScore /= SHIFT;
}

void FastAligner::Impl::FillStart(int w)
{
    if (m_nodes[w].m_isClosed) {
        FillClosedStart(w);
        return;
    }
    // The continuing part below a branch: the best of the child's states.
    const Node& child = m_nodes[m_tree.m_nodes[w].m_child];
    Node& own = m_nodes[w];
    own.m_score[0] = Acquire();
    own.m_trace = m_arena.Take<std::uint8_t>(static_cast<std::size_t>(m_layout.m_cells));
    score_t* s0 = own.m_score[0]->m_cells;
    std::uint8_t* trace = own.m_trace;
    const int L = m_L;
    ForRows(Plan::PLANES, [&](int i, int j, int k, Scratch&) {
        const std::int64_t row = m_layout.Row(i, j, k);
        score_t* __restrict out = s0 + row;
        std::uint8_t* __restrict states = trace + row;
        const score_t* __restrict c0 = child.Scores(0) + row;
        const score_t* __restrict c1 = child.Scores(1) != nullptr ? child.Scores(1) + row : c0;
        const score_t* __restrict c2 = child.Scores(2) != nullptr ? child.Scores(2) + row : c0;
        // A branch child has only the match state: its slot 0 stands in for
        // the others and, offered later, never wins.
        for (int l = k; l <= L; ++l) {
            const score_t best = std::max(std::max(c0[l] + packed(0, 0), c1[l] + packed(0, 1)),
                                          c2[l] + packed(0, 2));
            out[l] = score_of(best);
            states[l] = static_cast<std::uint8_t>(choice_of(best));
        }
    });
}

void FastAligner::Impl::FillClosedStart(int w)
{
    // A closed part is read only as its best gapless alignment of each span
    // (i, l), and traced back only from the first gap position reaching it.
    const Node& child = m_nodes[m_tree.m_nodes[w].m_child];
    Node& own = m_nodes[w];
    const std::size_t cells2 = static_cast<std::size_t>(m_layout.m_cells2);
    own.m_closed = std::make_unique<Table>(m_layout.m_cells2);
    own.m_closedGap = m_arena.Take<std::uint16_t>(cells2);
    own.m_closedState = m_arena.Take<std::uint8_t>(cells2);
    m_workers.Run(m_L + 1, [&](std::int64_t item, int) {
        const int i = static_cast<int>(item);
        for (int l = i; l <= m_L; ++l) {
            score_t best = NEG;
            int gap = i, state = 0;
            for (int j = i; j <= l; ++j) {
                const std::int64_t cell = m_layout.Cell(i, j, j, l);
                for (int s = 0; s < 3; ++s) {
                    if (child.Scores(s) == nullptr) continue;
                    const score_t v = child.Scores(s)[cell];
                    if (v > best) {
                        best = v;
                        gap = j;
                        state = s;
                    }
                }
            }
            const std::int64_t at = m_layout.Row2(i) + l;
            own.m_closed->m_cells[at] = best;
            own.m_closedGap[at] = static_cast<std::uint16_t>(gap);
            own.m_closedState[at] = static_cast<std::uint8_t>(state);
        }
    });
}

void FastAligner::Impl::FillBranch(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    Node& own = m_nodes[w];
    own.m_score[0] = Acquire();
    own.m_split = m_arena.Take<std::uint16_t>(static_cast<std::size_t>(m_layout.m_cells));
    BranchNode n{};
    n.m_continuing = m_nodes[node.m_child].Scores(0);
    n.m_closed = m_nodes[node.m_child2].m_closed->m_cells;
    n.m_own = own.m_score[0]->m_cells;
    n.m_split = own.m_split;
    n.m_layout = &m_layout;
    n.m_join = 2 * m_scoring.m_trans[0][0] * SHIFT;
    n.m_group = node.m_AT->m_group;
    n.m_L = m_L;
    ForRows(Plan::PLANES,
            [&n](int i, int j, int k, Scratch& scratch) { branch_row(n, i, j, k, scratch); });
}

int FastAligner::UsefulThreads(int L, int threads)
{
    // Below some thousands of cells per thread, waking threads costs more
    // than the work they share.
    constexpr std::int64_t CELLS_PER_THREAD = 16384;
    const std::int64_t cells = TriangularLayout::Cells4(static_cast<std::int64_t>(L) + 1);
    const std::int64_t useful = std::max<std::int64_t>(1, cells / CELLS_PER_THREAD);
    return static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), useful));
}

FastAligner::FastAligner(const SkeletalTree& tree, const std::vector<int>& seq, int threads,
                         const score::Scoring& scoring)
    : m_impl(std::make_unique<Impl>(tree, seq,
                                    UsefulThreads(static_cast<int>(seq.size()), threads), scoring))
{
}

FastAligner::~FastAligner() = default;

std::uint64_t FastAligner::PeakBytes(const SkeletalTree& tree, int L, int threads)
{
    const std::uint64_t N = static_cast<std::uint64_t>(L) + 1;
    const std::uint64_t table =
        (static_cast<std::uint64_t>(TriangularLayout::Cells4(N)) + 2 * W) * sizeof(score_t);
    const std::uint64_t gapless =
        (static_cast<std::uint64_t>(TriangularLayout::Cells2(N)) + 2 * W) * sizeof(score_t);
    const std::vector<bool> closed = closed_parts(tree);

    // The arena is taken whole; score tables live from their node until its
    // parent is done.
    std::vector<std::uint64_t> scores(tree.m_nodes.size(), 0);
    std::uint64_t live = 0, peak = 0;
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        const SkeletalTreeNode& node = tree.m_nodes[w];
        switch (node.m_type) {
        case NODE_STEM:
        case NODE_SINGLE:
        case NODE_END: scores[w] = 3 * table; break;
        case NODE_BRANCH: scores[w] = table; break;
        case NODE_START: scores[w] = closed[w] ? gapless : table; break;
        default: break;
        }
        live += scores[w];
        peak = std::max(peak, live);
        for (int c : {node.m_child, node.m_child2})
            if (c >= 0) {
                live -= scores[c];
                scores[c] = 0;
            }
    }
    // Profiles, and scratch rows and stacks per thread.
    const std::uint64_t profile = N + 2 * W;
    const std::uint64_t scratch = N + 2 * W + Scratch::PAD;
    const int useful = UsefulThreads(L, threads);
    return arena_bytes(tree, L) + peak + (64 + 4) * profile * sizeof(score_t) +
           static_cast<std::uint64_t>(useful) * 4 * scratch * sizeof(score_t) +
           Workers::ThreadBytes(useful);
}

int FastAligner::ThreadsThatFit(const SkeletalTree& tree, int L, int threads, std::uint64_t left)
{
    for (int t = UsefulThreads(L, threads); t >= 1; --t)
        if (fits_allocatable(PeakBytes(tree, L, t), left)) return t;
    return 0;
}

void FastAligner::Fill(const std::function<void(int)>& beforeNode,
                       const std::function<void(int)>& afterNode)
{
    Impl& impl = *m_impl;
    const int nodeCount = static_cast<int>(impl.m_tree.m_nodes.size());
    for (int w = 0; w < nodeCount; ++w) {
        beforeNode(w);
        const SkeletalTreeNode& node = impl.m_tree.m_nodes[w];
        switch (node.m_type) {
        case NODE_STEM: impl.FillStem(w); break;
        case NODE_SINGLE: impl.FillSingle(w); break;
        case NODE_END: impl.FillEnd(w); break;
        case NODE_ROOT: impl.FillRoot(w); break;
        case NODE_BRANCH: impl.FillBranch(w); break;
        case NODE_START: impl.FillStart(w); break;
        default: break;
        }
        // A node's scores are read only by its parent.
        if (node.m_child >= 0) impl.ReleaseScores(node.m_child);
        if (node.m_child2 >= 0) impl.ReleaseScores(node.m_child2);
        afterNode(w);
    }
    impl.m_pool.clear();
}

int FastAligner::Impl::Trace(AlignedTree& aligned, int node, int slot, tag::Pos_M pos) const
{
    const SkeletalTreeNode& n = m_tree.m_nodes[node];
    const Node& data = m_nodes[node];
    auto last_index = [&aligned]() { return static_cast<int>(aligned.m_nodes.size()) - 1; };
    auto append = [&aligned](int child, int child2, const AdjunctTree* folded,
                             const AdjunctTree* unfolded) {
        aligned.m_nodes.push_back({child, child2, folded, unfolded});
        return static_cast<int>(aligned.m_nodes.size()) - 1;
    };
    auto advanced = [&pos](const AdjunctTree& t) { return tag::below(t, pos); };
    // Base code at the end flagged in flags, for the cell pos.
    auto base_at = [&](const std::int32_t (&flags)[4]) {
        return m_seq[pos.m_i * flags[0] + (pos.m_j - 1) * flags[1] + pos.m_k * flags[2] +
                     (pos.m_l - 1) * flags[3]];
    };
    auto single_tree = [&](int group) -> const AdjunctTree& {
        return TAG::m_ATs[group + base_at(TAG::m_ATs[group].m_firstAt)];
    };
    const std::int64_t cell = m_layout.Cell(pos.m_i, pos.m_j, pos.m_k, pos.m_l);

    switch (n.m_type) {
    case NODE_STEM:
    case NODE_SINGLE: {
        const int byte = data.m_trace[cell];
        const bool stem = n.m_type == NODE_STEM;
        const int match = stem ? byte % 9 : byte % 3;
        const int insert = stem ? (byte / 9) % 6 : (byte / 3) % 3;
        const int remove = stem ? byte / 54 : byte / 9;
        const int group = n.m_AT->m_group;
        if (slot == 0) {
            const int alt = match / 3;
            const AdjunctTree* t = nullptr;
            if (!stem) t = &single_tree(group);
            else if (alt == 0)
                t = &TAG::m_ATs[group + 4 * base_at(n.m_AT->m_firstAt) +
                                base_at(n.m_AT->m_secondAt)];
            else if (alt == 1) t = &single_tree(tag::PAIR_FIRST_SINGLE[group / 16]);
            else t = &single_tree(tag::PAIR_SECOND_SINGLE[group / 16]);
            const int r = Trace(aligned, n.m_child, match % 3, advanced(*t));
            return append(r, -1, n.m_AT, t);
        }
        if (slot == 1) {
            const int g = !stem ? group
                          : insert / 3 == 0 ? tag::PAIR_FIRST_SINGLE[group / 16]
                                            : tag::PAIR_SECOND_SINGLE[group / 16];
            const AdjunctTree& t = single_tree(g);
            const int r = Trace(aligned, node, insert % 3, advanced(t));
            return append(r, -1, nullptr, &t);
        }
        const int r = Trace(aligned, n.m_child, remove, pos);
        return append(r, -1, n.m_AT, nullptr);
    }
    case NODE_END: {
        if (slot != 1) return slot == 0 ? -1 : last_index();
        // Insertions take the left segment's bases first, from its left end.
        const int bases = (pos.m_j - pos.m_i) + (pos.m_l - pos.m_k);
        const AdjunctTree& t =
            single_tree(pos.m_i < pos.m_j ? tag::GROUP_SINGLE_E0 : tag::GROUP_SINGLE_E2);
        const int r = Trace(aligned, node, bases == 1 ? 0 : 1, advanced(t));
        return append(r, -1, nullptr, &t);
    }
    case NODE_ROOT:
        if (slot == 0) Trace(aligned, n.m_child, data.m_trace[pos.m_j], pos);
        return last_index();
    case NODE_BRANCH: {
        if (slot != 0) return last_index();
        const tag::Split split = tag::split_at(n.m_AT->m_group, pos, data.m_split[cell]);
        const tag::Pos_B& span = split.m_closed;
        const Node& closed = m_nodes[n.m_child2];
        const int gap = closed.m_closedGap[m_layout.Row2(span.m_i) + span.m_j];
        const tag::Pos_M right{span.m_i, gap, gap, span.m_j};
        const int a = Trace(aligned, n.m_child, 0, split.m_continuing);
        const int b = Trace(aligned, n.m_child2, 0, right);
        return append(a, b, n.m_AT, &TAG::m_ATs[n.m_AT->m_group]);
    }
    case NODE_START: {
        if (slot != 0) return last_index();
        const int state = data.m_isClosed
                              ? data.m_closedState[m_layout.Row2(pos.m_i) + pos.m_l]
                              : data.m_trace[cell];
        const int r = Trace(aligned, n.m_child, state, pos);
        return r < 0 ? -1 : last_index();
    }
    default:
        return last_index();
    }
}

std::unique_ptr<AlignedTree> FastAligner::Traceback()
{
    Impl& impl = *m_impl;
    auto aligned = std::make_unique<AlignedTree>();
    const int root = static_cast<int>(impl.m_tree.m_nodes.size()) - 1;
    aligned->m_score = impl.m_rootScore;
    impl.Trace(*aligned, root, 0, tag::Pos_M{0, impl.m_rootX, impl.m_rootX, impl.m_L});
    return aligned;
}
