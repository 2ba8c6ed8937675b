// The aligner's dynamic programme in memory order, with compact traceback.
//
// Why the values agree with the literal tables: a cell's value is the best
// of its candidates, and its recorded choice the first candidate in offer
// order that reaches that value. Both depend only on the candidates, not on
// when the cell is visited, as long as every cell a candidate reads is final.
// The only cells a recurrence reads in its own node's tables (the insert
// recurrences) are one base shorter at one end, so any order that visits
// (i+1, j, k, l), (i, j-1, k, l), (i, j, k+1, l) and (i, j, k, l-1) before
// (i, j, k, l) gives the same tables. Here: i descending, j ascending,
// k descending, and l ascending innermost, which is the order of memory.
//
// Scores are real scores (no offset) in 32 bits. An unset cell holds NEG,
// far below every score a derivation can reach (the caller checks that
// bound); a candidate built on an unset cell stays below LOWEST and never
// beats a real one, and a result below LOWEST is stored as NEG again.
#include "aligner/fastaligner.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "aligner/eval.h"
#include "aligner/korvel.h"
#include "tag/dpmatrix.h"
#include "tag/nary.h"
#include "tag/tag.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
// One build, and the kernels still use the wide vector units where present.
#define VARNOLT_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VARNOLT_KERNEL
#endif
#define VARNOLT_INLINE inline __attribute__((always_inline))

namespace {

using score_t = std::int32_t;
using tag::AdjunctTree;
using tag::TAG;
using tag::TriangularLayout;

constexpr score_t NEG = -(1 << 29);
constexpr score_t LOWEST = KORVEL::MIN_SCORE;

VARNOLT_INLINE score_t normalized(score_t v)
{
    return v < LOWEST ? NEG : v;
}

// Row bases of the triangular layouts, from small tables instead of the
// polynomials: row (i, j, k) starts at m_p[i] + m_q[j] + m_r[k] (minus k, so
// adding l gives the cell), row i of the two-index layout at m_b[i].
struct Layout {
    int m_n = 0;
    std::int64_t m_cells = 0;
    std::int64_t m_cells2 = 0;
    std::vector<std::int64_t> m_p, m_q, m_r, m_b;

    explicit Layout(int n) : m_n(n), m_p(n + 1), m_q(n + 1), m_r(n + 1), m_b(n + 1)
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
    std::int64_t Row2(int i) const { return m_b[i]; }
};

// The cell a tree leaves below (i, j, k, l), as a row offset and an l shift.
struct Shift {
    int m_di, m_dj, m_dk, m_dl;
};

Shift shift_of(int tree)
{
    const AdjunctTree& t = TAG::m_ATs[tree];
    return {t.m_span[0], t.m_span[1], t.m_span[2], t.m_span[3]};
}

// Where the base at a flagged end lies in a row (i, j, k): at a fixed
// position for e0, e1, e2, at l - 1 for e3.
struct EndPos {
    bool m_varies;
    int m_fi, m_fj, m_fk;  // fixed position = i*fi + (j-1)*fj + k*fk

    int At(int i, int j, int k) const { return i * m_fi + (j - 1) * m_fj + k * m_fk; }
};

EndPos end_of(const std::int32_t (&flags)[4])
{
    return {flags[3] != 0, flags[0], flags[1], flags[2]};
}

// best[l], code[l] = the first best of the candidates offered so far, for
// the candidates src[l] + term (+ prof[l]) over lo <= l <= hi.
template <bool PROFILE>
VARNOLT_INLINE void relax(score_t* __restrict best, score_t* __restrict code,
                          const score_t* __restrict src, const score_t* __restrict prof,
                          score_t term, int lo, int hi, score_t c)
{
    for (int l = lo; l <= hi; ++l) {
        score_t v = src[l] + term;
        if constexpr (PROFILE) v += prof[l];
        const bool better = v > best[l];
        best[l] = better ? v : best[l];
        code[l] = better ? c : code[l];
    }
}

VARNOLT_INLINE void reset(score_t* __restrict best, score_t* __restrict code, int lo, int hi)
{
    for (int l = lo; l <= hi; ++l) {
        best[l] = NEG;
        code[l] = 0;
    }
}

VARNOLT_INLINE void store(score_t* __restrict row, const score_t* __restrict best, int lo, int hi)
{
    for (int l = lo; l <= hi; ++l) row[l] = normalized(best[l]);
}

// Per-thread scratch rows, indexed by the absolute l.
struct Scratch {
    std::vector<score_t> m_best[3];
    std::vector<score_t> m_code[3];

    explicit Scratch(int n)
    {
        for (int s = 0; s < 3; ++s) {
            m_best[s].assign(static_cast<std::size_t>(n) + 1, NEG);
            m_code[s].assign(static_cast<std::size_t>(n) + 1, 0);
        }
    }
};

struct ChainNode;

}  // namespace

struct FastAligner::Impl {
    // What one skeletal-tree node keeps.
    struct Node {
        std::unique_ptr<score_t[]> m_score[3];        // four-index scores while read
        std::unique_ptr<std::uint8_t[]> m_trace;      // decisions per cell (root: per x)
        std::unique_ptr<std::uint16_t[]> m_split;     // branch: split per cell
        std::unique_ptr<score_t[]> m_closed;          // closed part: best gapless score
        std::unique_ptr<std::uint16_t[]> m_closedGap; // its gap position
        std::unique_ptr<std::uint8_t[]> m_closedState;
        bool m_isClosed = false;
    };

    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const int m_L;
    const Layout m_layout;
    const int m_threads;
    std::vector<Node> m_nodes;
    std::vector<std::unique_ptr<score_t[]>> m_pool;
    // Substitution terms by the unfolded base at l - 1, for ends at e3:
    // m_pairProf[4x + ...] and m_singleProf[folded base].
    std::vector<score_t> m_pairProf;    // [x][folded pair][l]
    std::vector<score_t> m_singleProf;  // [folded base][l]
    int m_rootX = 0;
    score_t m_rootScore = NEG;
    Scratch m_scratch;

    Impl(const SkeletalTree& tree, const std::vector<int>& seq, int threads)
        : m_tree(tree), m_seq(seq), m_L(static_cast<int>(seq.size())),
          m_layout(static_cast<int>(seq.size()) + 1), m_threads(threads),
          m_nodes(tree.m_nodes.size()), m_scratch(static_cast<int>(seq.size()) + 1)
    {
        const int N = m_L + 1;
        m_pairProf.assign(static_cast<std::size_t>(4 * 16) * N, 0);
        m_singleProf.assign(static_cast<std::size_t>(4) * N, 0);
        for (int l = 1; l <= m_L; ++l) {
            const int y = m_seq[l - 1];
            for (int f = 0; f < 4; ++f) m_singleProf[f * N + l] = score::MATCH_SINGLE[y][f];
            for (int x = 0; x < 4; ++x)
                for (int fp = 0; fp < 16; ++fp)
                    m_pairProf[(x * 16 + fp) * N + l] = score::MATCH_PAIR[4 * x + y][fp];
        }
        for (const SkeletalTreeNode& node : tree.m_nodes)
            if (node.m_type == NODE_BRANCH && node.m_child2 >= 0)
                m_nodes[node.m_child2].m_isClosed = true;
    }

    const score_t* PairProf(int x, int foldedPair) const
    {
        return m_pairProf.data() + static_cast<std::size_t>(x * 16 + foldedPair) * (m_L + 1);
    }
    const score_t* SingleProf(int folded) const
    {
        return m_singleProf.data() + static_cast<std::size_t>(folded) * (m_L + 1);
    }

    std::unique_ptr<score_t[]> Acquire()
    {
        if (!m_pool.empty()) {
            std::unique_ptr<score_t[]> table = std::move(m_pool.back());
            m_pool.pop_back();
            return table;
        }
        return std::unique_ptr<score_t[]>(new score_t[static_cast<std::size_t>(m_layout.m_cells)]);
    }
    void Release(std::unique_ptr<score_t[]>& table)
    {
        if (table) m_pool.push_back(std::move(table));
    }
    void ReleaseScores(int w)
    {
        for (auto& table : m_nodes[w].m_score) Release(table);
        m_nodes[w].m_closed.reset();
    }

    // Visits every row (i, j, k) in the fill order.
    template <class RowFn>
    void ForRows(RowFn&& row)
    {
        for (int i = m_L; i >= 0; --i)
            for (int j = i; j <= m_L; ++j)
                for (int k = m_L; k >= j; --k) row(i, j, k, m_scratch);
    }

    void BindChain(ChainNode& n, int w);
    void FillStem(int w);
    void FillSingle(int w);
    void FillEnd(int w);
    void FillRoot(int w);
    void FillStart(int w);
    void FillClosedStart(int w);
    void FillBranch(int w);

    int Trace(AlignedTree& aligned, int node, int slot, KORVEL::Pos_M pos) const;
};

namespace {

// Everything a stem or single row needs, resolved once per node.
struct ChainNode {
    const score_t* m_child[3];
    score_t* m_own[3];
    std::uint8_t* m_trace;
    const std::vector<int>* m_seq;
    const Layout* m_layout;
    int m_L;
};

// One alternative of a match or insert recurrence: the cell below, where
// its unfolded base(s) lie and the term per source slot.
struct Alternative {
    Shift m_shift;
    EndPos m_first;    // end of the (first) unfolded base
    EndPos m_second;   // pairs: end of the second base
    bool m_pair;
};

Alternative alternative(int tree)
{
    const AdjunctTree& t = TAG::m_ATs[tree];
    return {shift_of(tree), end_of(t.m_firstAt), end_of(t.m_secondAt), t.m_kind == tag::AT_PAIR};
}

// Offers the candidates of one alternative for every source slot, in slot
// order, with codes base + s. Terms: termOf(s) plus, when the alternative's
// base lies at e3, prof[l].
template <class Term>
VARNOLT_INLINE void offer_alternative(const Alternative& a, const score_t* const* sources,
                                      const Layout& layout, int i, int j, int k, int L,
                                      score_t* best, score_t* code, const score_t* prof,
                                      Term&& termOf, int codeBase)
{
    const Shift& s = a.m_shift;
    if (i + s.m_di > j - s.m_dj) return;
    const int lo = k + s.m_dk + s.m_dl;
    if (lo > L) return;
    const std::int64_t base = layout.Row(i + s.m_di, j - s.m_dj, k + s.m_dk) - s.m_dl;
    for (int slot = 0; slot < 3; ++slot) {
        if (sources[slot] == nullptr) continue;  // a branch child has no insert or delete state
        const score_t term = termOf(slot);
        if (prof != nullptr)
            relax<true>(best, code, sources[slot] + base, prof, term, lo, L, codeBase + slot);
        else
            relax<false>(best, code, sources[slot] + base, nullptr, term, lo, L, codeBase + slot);
    }
}

// The insert alternative at e3 reads the row being written at l - 1, so it
// runs as a scan after the other candidates of each cell.
VARNOLT_INLINE void insert_scan(const ChainNode& n, std::int64_t row, int k, score_t* best,
                                score_t* code, int codeBase)
{
    score_t* s0 = n.m_own[0] + row;
    score_t* s1 = n.m_own[1] + row;
    score_t* s2 = n.m_own[2] + row;
    const score_t t0 = Eval::gap_open + score::TRANS[0][1];
    const score_t t1 = Eval::gap_open + score::TRANS[1][1];
    const score_t t2 = Eval::gap_open + score::TRANS[2][1];
    s1[k] = normalized(best[k]);
    for (int l = k + 1; l <= n.m_L; ++l) {
        score_t b = best[l];
        score_t c = code[l];
        score_t v = s0[l - 1] + t0;
        if (v > b) { b = v; c = codeBase + 0; }
        v = s1[l - 1] + t1;
        if (v > b) { b = v; c = codeBase + 1; }
        v = s2[l - 1] + t2;
        if (v > b) { b = v; c = codeBase + 2; }
        code[l] = c;
        s1[l] = normalized(b);
    }
}

struct StemNode : ChainNode {
    Alternative m_pair, m_g1, m_g2;
    int m_group, m_g1Group, m_g2Group, m_foldedPair, m_leftBase, m_rightBase;
};

VARNOLT_KERNEL void stem_rows(const StemNode& n, const FastAligner::Impl& impl, int i, int jLo,
                              int jHi, int kHi, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    const std::vector<int>& seq = *n.m_seq;
    score_t* b0 = scratch.m_best[0].data();
    score_t* c0 = scratch.m_code[0].data();
    score_t* b1 = scratch.m_best[1].data();
    score_t* c1 = scratch.m_code[1].data();
    score_t* b2 = scratch.m_best[2].data();
    score_t* c2 = scratch.m_code[2].data();
    const int go = Eval::gap_open;
    const bool g2Scans = n.m_g2.m_first.m_varies;  // G2 at e3

    for (int j = jLo; j <= jHi; ++j)
        for (int k = std::min(kHi, L); k >= j; --k) {
            const std::int64_t row = layout.Row(i, j, k);

            // Match: pair to pair, then first base only, then second base only.
            reset(b0, c0, k, L);
            {
                const Alternative& a = n.m_pair;
                if (i + a.m_shift.m_di <= j - a.m_shift.m_dj &&
                    k + a.m_shift.m_dk + a.m_shift.m_dl <= L) {
                    const int x = seq[a.m_first.At(i, j, k)];
                    if (a.m_second.m_varies) {
                        offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0,
                                          impl.PairProf(x, n.m_foldedPair),
                                          [](int s) { return score::TRANS[s][0]; }, 0);
                    } else {
                        const int y = seq[a.m_second.At(i, j, k)];
                        const score_t sigma = score::MATCH_PAIR[4 * x + y][n.m_foldedPair];
                        offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0, nullptr,
                                          [sigma](int s) { return sigma + score::TRANS[s][0]; }, 0);
                    }
                }
            }
            {
                const Alternative& a = n.m_g1;  // never at e3
                if (i + a.m_shift.m_di <= j - a.m_shift.m_dj &&
                    k + a.m_shift.m_dk + a.m_shift.m_dl <= L) {
                    const score_t sigma =
                        go + score::MATCH_SINGLE[seq[a.m_first.At(i, j, k)]][n.m_leftBase];
                    offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0, nullptr,
                                      [sigma](int s) { return sigma + score::TRANS[s][0]; }, 3);
                }
            }
            {
                const Alternative& a = n.m_g2;
                if (g2Scans) {
                    offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0,
                                      impl.SingleProf(n.m_rightBase),
                                      [go](int s) { return go + score::TRANS[s][0]; }, 6);
                } else if (i + a.m_shift.m_di <= j - a.m_shift.m_dj &&
                           k + a.m_shift.m_dk + a.m_shift.m_dl <= L) {
                    const score_t sigma =
                        go + score::MATCH_SINGLE[seq[a.m_first.At(i, j, k)]][n.m_rightBase];
                    offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0, nullptr,
                                      [sigma](int s) { return sigma + score::TRANS[s][0]; }, 6);
                }
            }
            store(n.m_own[0] + row, b0, k, L);

            // Delete the pair: the child's cell at the same place.
            reset(b2, c2, k, L);
            for (int s = 0; s < 3; ++s)
                if (n.m_child[s] != nullptr)
                    relax<false>(b2, c2, n.m_child[s] + row, nullptr,
                                 2 * go + score::TRANS[s][2], k, L, s);
            store(n.m_own[2] + row, b2, k, L);

            // Insert one unfolded base at the end of the first, then of the
            // second base of the pair, reading this node's own tables.
            reset(b1, c1, k, L);
            offer_alternative(n.m_g1, n.m_own, layout, i, j, k, L, b1, c1, nullptr,
                              [go](int s) { return go + score::TRANS[s][1]; }, 0);
            if (g2Scans) {
                insert_scan(n, row, k, b1, c1, 3);
            } else {
                offer_alternative(n.m_g2, n.m_own, layout, i, j, k, L, b1, c1, nullptr,
                                  [go](int s) { return go + score::TRANS[s][1]; }, 3);
                store(n.m_own[1] + row, b1, k, L);
            }

            std::uint8_t* trace = n.m_trace + row;
            for (int l = k; l <= L; ++l)
                trace[l] = static_cast<std::uint8_t>(c0[l] + 9 * (c1[l] + 6 * c2[l]));
        }
}

struct SingleNode : ChainNode {
    Alternative m_single;
    int m_group, m_base;
};

VARNOLT_KERNEL void single_rows(const SingleNode& n, const FastAligner::Impl& impl, int i,
                                int jLo, int jHi, int kHi, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    const std::vector<int>& seq = *n.m_seq;
    score_t* b0 = scratch.m_best[0].data();
    score_t* c0 = scratch.m_code[0].data();
    score_t* b1 = scratch.m_best[1].data();
    score_t* c1 = scratch.m_code[1].data();
    score_t* b2 = scratch.m_best[2].data();
    score_t* c2 = scratch.m_code[2].data();
    const int go = Eval::gap_open;
    const Alternative& a = n.m_single;
    const bool scans = a.m_first.m_varies;  // base at e3

    for (int j = jLo; j <= jHi; ++j)
        for (int k = std::min(kHi, L); k >= j; --k) {
            const std::int64_t row = layout.Row(i, j, k);

            reset(b0, c0, k, L);
            if (scans) {
                offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0,
                                  impl.SingleProf(n.m_base),
                                  [](int s) { return score::TRANS[s][0]; }, 0);
            } else if (i + a.m_shift.m_di <= j - a.m_shift.m_dj &&
                       k + a.m_shift.m_dk + a.m_shift.m_dl <= L) {
                const score_t sigma = score::MATCH_SINGLE[seq[a.m_first.At(i, j, k)]][n.m_base];
                offer_alternative(a, n.m_child, layout, i, j, k, L, b0, c0, nullptr,
                                  [sigma](int s) { return sigma + score::TRANS[s][0]; }, 0);
            }
            store(n.m_own[0] + row, b0, k, L);

            reset(b2, c2, k, L);
            for (int s = 0; s < 3; ++s)
                if (n.m_child[s] != nullptr)
                    relax<false>(b2, c2, n.m_child[s] + row, nullptr, go + score::TRANS[s][2], k,
                                 L, s);
            store(n.m_own[2] + row, b2, k, L);

            reset(b1, c1, k, L);
            if (scans) {
                insert_scan(n, row, k, b1, c1, 0);
            } else {
                offer_alternative(a, n.m_own, layout, i, j, k, L, b1, c1, nullptr,
                                  [go](int s) { return go + score::TRANS[s][1]; }, 0);
                store(n.m_own[1] + row, b1, k, L);
            }

            std::uint8_t* trace = n.m_trace + row;
            for (int l = k; l <= L; ++l)
                trace[l] = static_cast<std::uint8_t>(c0[l] + 3 * (c1[l] + 3 * c2[l]));
        }
}

struct BranchNode {
    const score_t* m_continuing;  // the continuing part's four-index scores
    const score_t* m_closed;      // the closed part's best gapless scores
    score_t* m_own;
    std::uint16_t* m_split;
    const Layout* m_layout;
    int m_group;
    int m_L;
};

VARNOLT_KERNEL void branch_rows(const BranchNode& n, int i, int jLo, int jHi, Scratch& scratch)
{
    const int L = n.m_L;
    const Layout& layout = *n.m_layout;
    score_t* best = scratch.m_best[0].data();
    score_t* code = scratch.m_code[0].data();
    const score_t join = 2 * score::TRANS[0][0];

    for (int j = jLo; j <= jHi; ++j)
        for (int k = L; k >= j; --k) {
            const std::int64_t row = layout.Row(i, j, k);
            reset(best, code, k, L);
            // Splits in ascending order, so the first best split stays.
            switch (n.m_group) {
            case tag::BRANCH_E0:  // closed part [i, m) before the continuing (m, j, k, l)
                for (int m = i; m <= j; ++m) {
                    const score_t closed = n.m_closed[layout.Row2(i) + m];
                    if (closed < LOWEST) continue;
                    relax<false>(best, code, n.m_continuing + layout.Row(m, j, k), nullptr,
                                 closed + join, k, L, m);
                }
                break;
            case tag::BRANCH_E1:  // closed part [m, j) after the continuing (i, m, k, l)
                for (int m = i; m <= j; ++m) {
                    const score_t closed = n.m_closed[layout.Row2(m) + j];
                    if (closed < LOWEST) continue;
                    relax<false>(best, code, n.m_continuing + layout.Row(i, m, k), nullptr,
                                 closed + join, k, L, m);
                }
                break;
            case tag::BRANCH_E3:  // closed part [m, l) after the continuing (i, j, k, m)
                for (int m = k; m <= L; ++m) {
                    const score_t part = n.m_continuing[row + m];
                    if (part < LOWEST) continue;
                    relax<false>(best, code, n.m_closed + layout.Row2(m), nullptr, part + join, m,
                                 L, m);
                }
                break;
            default:  // closed part [k, m) before the continuing (i, j, m, l)
                for (int m = k; m <= L; ++m) {
                    const score_t closed = n.m_closed[layout.Row2(k) + m];
                    if (closed < LOWEST) continue;
                    relax<false>(best, code, n.m_continuing + layout.Row(i, j, m), nullptr,
                                 closed + join, m, L, m);
                }
                break;
            }
            store(n.m_own + row, best, k, L);
            std::uint16_t* split = n.m_split + row;
            for (int l = k; l <= L; ++l) split[l] = static_cast<std::uint16_t>(code[l]);
        }
}

}  // namespace

void FastAligner::Impl::BindChain(ChainNode& n, int w)
{
    Node& own = m_nodes[w];
    const Node& child = m_nodes[m_tree.m_nodes[w].m_child];
    for (auto& table : own.m_score) table = Acquire();
    own.m_trace.reset(new std::uint8_t[static_cast<std::size_t>(m_layout.m_cells)]);
    for (int s = 0; s < 3; ++s) {
        n.m_child[s] = child.m_score[s].get();
        n.m_own[s] = own.m_score[s].get();
    }
    n.m_trace = own.m_trace.get();
    n.m_seq = &m_seq;
    n.m_layout = &m_layout;
    n.m_L = m_L;
}

void FastAligner::Impl::FillStem(int w)
{
    StemNode n{};
    BindChain(n, w);
    const AdjunctTree& t = *m_tree.m_nodes[w].m_AT;
    n.m_group = t.m_group;
    n.m_g1Group = tag::PAIR_FIRST_SINGLE[t.m_group / 16];
    n.m_g2Group = tag::PAIR_SECOND_SINGLE[t.m_group / 16];
    n.m_pair = alternative(t.m_group);
    n.m_g1 = alternative(n.m_g1Group);
    n.m_g2 = alternative(n.m_g2Group);
    n.m_foldedPair = 4 * t.m_leftBase + t.m_rightBase;
    n.m_leftBase = t.m_leftBase;
    n.m_rightBase = t.m_rightBase;
    for (int i = m_L; i >= 0; --i) stem_rows(n, *this, i, i, m_L, m_L, m_scratch);
}

void FastAligner::Impl::FillSingle(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    SingleNode n{};
    BindChain(n, w);
    n.m_group = node.m_AT->m_group;
    n.m_base = node.m_AT->m_leftBase;
    n.m_single = alternative(n.m_group);
    for (int i = m_L; i >= 0; --i) single_rows(n, *this, i, i, m_L, m_L, m_scratch);
}

void FastAligner::Impl::FillEnd(int w)
{
    // An end node's tables follow from the cell alone: real score 0 where
    // both segments are empty, and for b > 0 unfolded bases only insertions,
    // the first after that empty cell, every further one after an insertion.
    Node& own = m_nodes[w];
    for (auto& table : own.m_score) table = Acquire();
    const score_t first = Eval::gap_open + score::TRANS[0][1];
    const score_t further = Eval::gap_open + score::TRANS[1][1];
    score_t* s0 = own.m_score[0].get();
    score_t* s1 = own.m_score[1].get();
    score_t* s2 = own.m_score[2].get();
    for (int i = m_L; i >= 0; --i)
        for (int j = i; j <= m_L; ++j)
            for (int k = m_L; k >= j; --k) {
                const std::int64_t row = m_layout.Row(i, j, k);
                for (int l = k; l <= m_L; ++l) {
                    const int bases = (j - i) + (l - k);
                    s0[row + l] = bases == 0 ? 0 : NEG;
                    s1[row + l] = bases == 0 ? NEG : first + (bases - 1) * further;
                    s2[row + l] = NEG;
                }
            }
}

void FastAligner::Impl::FillRoot(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    const Node& child = m_nodes[node.m_child];
    Node& own = m_nodes[w];
    own.m_trace.reset(new std::uint8_t[static_cast<std::size_t>(m_L) + 1]);
    m_rootScore = NEG;
    m_rootX = 0;
    for (int x = 0; x <= m_L; ++x) {
        const std::int64_t cell = m_layout.Cell(0, x, x, m_L);
        score_t best = NEG;
        int state = 0;
        for (int s = 0; s < 3; ++s) {
            if (!child.m_score[s]) continue;
            const score_t v = child.m_score[s][cell] + score::START;
            if (v > best) {
                best = v;
                state = s;
            }
        }
        own.m_trace[x] = static_cast<std::uint8_t>(state);
        best = normalized(best);
        if (best > m_rootScore) {
            m_rootScore = best;
            m_rootX = x;
        }
    }
}

void FastAligner::Impl::FillStart(int w)
{
    if (m_nodes[w].m_isClosed) {
        FillClosedStart(w);
        return;
    }
    // The continuing part below a branch: the best of the child's states.
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    const Node& child = m_nodes[node.m_child];
    Node& own = m_nodes[w];
    own.m_score[0] = Acquire();
    own.m_trace.reset(new std::uint8_t[static_cast<std::size_t>(m_layout.m_cells)]);
    score_t* s0 = own.m_score[0].get();
    std::uint8_t* trace = own.m_trace.get();
    const std::size_t cells = static_cast<std::size_t>(m_layout.m_cells);
    std::copy(child.m_score[0].get(), child.m_score[0].get() + cells, s0);
    std::fill(trace, trace + cells, std::uint8_t{0});
    for (int s = 1; s < 3; ++s) {
        const score_t* source = child.m_score[s].get();
        if (source == nullptr) continue;  // a branch child has only the match state
        for (std::size_t cell = 0; cell < cells; ++cell) {
            const bool better = source[cell] > s0[cell];
            s0[cell] = better ? source[cell] : s0[cell];
            trace[cell] = better ? static_cast<std::uint8_t>(s) : trace[cell];
        }
    }
}

void FastAligner::Impl::FillClosedStart(int w)
{
    // A closed part is read only as its best gapless alignment of each span
    // (i, l), and traced back only from the first gap position reaching it.
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    const Node& child = m_nodes[node.m_child];
    Node& own = m_nodes[w];
    const std::size_t cells2 = static_cast<std::size_t>(m_layout.m_cells2);
    own.m_closed.reset(new score_t[cells2]);
    own.m_closedGap.reset(new std::uint16_t[cells2]);
    own.m_closedState.reset(new std::uint8_t[cells2]);
    for (int i = 0; i <= m_L; ++i)
        for (int l = i; l <= m_L; ++l) {
            score_t best = NEG;
            int gap = i, state = 0;
            for (int j = i; j <= l; ++j) {
                const std::int64_t cell = m_layout.Cell(i, j, j, l);
                for (int s = 0; s < 3; ++s) {
                    if (!child.m_score[s]) continue;
                    const score_t v = child.m_score[s][cell];
                    if (v > best) {
                        best = v;
                        gap = j;
                        state = s;
                    }
                }
            }
            const std::int64_t at = m_layout.Row2(i) + l;
            own.m_closed[at] = normalized(best);
            own.m_closedGap[at] = static_cast<std::uint16_t>(gap);
            own.m_closedState[at] = static_cast<std::uint8_t>(state);
        }
}

void FastAligner::Impl::FillBranch(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    Node& own = m_nodes[w];
    own.m_score[0] = Acquire();
    own.m_split.reset(new std::uint16_t[static_cast<std::size_t>(m_layout.m_cells)]);
    BranchNode n{};
    n.m_continuing = m_nodes[node.m_child].m_score[0].get();
    n.m_closed = m_nodes[node.m_child2].m_closed.get();
    n.m_own = own.m_score[0].get();
    n.m_split = own.m_split.get();
    n.m_layout = &m_layout;
    n.m_group = node.m_AT->m_group;
    n.m_L = m_L;
    for (int i = m_L; i >= 0; --i) branch_rows(n, i, i, m_L, m_scratch);
}

FastAligner::FastAligner(const SkeletalTree& tree, const std::vector<int>& seq, int threads)
    : m_impl(std::make_unique<Impl>(tree, seq, threads < 1 ? 1 : threads))
{
}

FastAligner::~FastAligner() = default;

std::uint64_t FastAligner::PeakBytes(const SkeletalTree& tree, int L)
{
    const std::uint64_t N = static_cast<std::uint64_t>(L) + 1;
    const std::uint64_t cells = static_cast<std::uint64_t>(TriangularLayout::Cells4(N));
    const std::uint64_t cells2 = static_cast<std::uint64_t>(TriangularLayout::Cells2(N));
    std::vector<bool> closed(tree.m_nodes.size(), false);
    for (const SkeletalTreeNode& node : tree.m_nodes)
        if (node.m_type == NODE_BRANCH && node.m_child2 >= 0) closed[node.m_child2] = true;

    // Score tables per node while they are read, and what stays for the
    // traceback.
    std::vector<int> tables(tree.m_nodes.size(), 0);
    std::uint64_t kept = 0, live = 0, peak = 0;
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        const SkeletalTreeNode& node = tree.m_nodes[w];
        switch (node.m_type) {
        case NODE_STEM:
        case NODE_SINGLE: tables[w] = 3; kept += cells; break;
        case NODE_END: tables[w] = 3; break;
        case NODE_ROOT: kept += N; break;
        case NODE_BRANCH: tables[w] = 1; kept += 2 * cells; break;
        case NODE_START:
            if (closed[w]) kept += 7 * cells2;
            else { tables[w] = 1; kept += cells; }
            break;
        default: break;
        }
        live += static_cast<std::uint64_t>(tables[w]) * cells * sizeof(score_t);
        peak = std::max(peak, kept + live);
        for (int c : {node.m_child, node.m_child2})
            if (c >= 0) {
                live -= static_cast<std::uint64_t>(tables[c]) * cells * sizeof(score_t);
                tables[c] = 0;
            }
    }
    // Profiles and scratch rows.
    return peak + (64 + 4 + 6) * N * sizeof(score_t);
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

int FastAligner::Impl::Trace(AlignedTree& aligned, int node, int slot, KORVEL::Pos_M pos) const
{
    const SkeletalTreeNode& n = m_tree.m_nodes[node];
    const Node& data = m_nodes[node];
    auto last_index = [&aligned]() { return static_cast<int>(aligned.m_nodes.size()) - 1; };
    auto append = [&aligned](int child, int child2, const AdjunctTree* folded,
                             const AdjunctTree* unfolded) {
        aligned.m_nodes.push_back({child, child2, folded, unfolded});
        return static_cast<int>(aligned.m_nodes.size()) - 1;
    };
    auto advanced = [&pos](const AdjunctTree& t) {
        return KORVEL::Pos_M{pos.m_i + t.m_span[0], pos.m_j - t.m_span[1],
                             pos.m_k + t.m_span[2], pos.m_l - t.m_span[3]};
    };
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
        const int m = data.m_split[cell];
        KORVEL::Pos_M left{};
        int spanFrom = 0, spanTo = 0;
        switch (n.m_AT->m_group) {
        case tag::BRANCH_E0:
            left = {m, pos.m_j, pos.m_k, pos.m_l};
            spanFrom = pos.m_i, spanTo = m;
            break;
        case tag::BRANCH_E1:
            left = {pos.m_i, m, pos.m_k, pos.m_l};
            spanFrom = m, spanTo = pos.m_j;
            break;
        case tag::BRANCH_E3:
            left = {pos.m_i, pos.m_j, pos.m_k, m};
            spanFrom = m, spanTo = pos.m_l;
            break;
        default:
            left = {pos.m_i, pos.m_j, m, pos.m_l};
            spanFrom = pos.m_k, spanTo = m;
            break;
        }
        const Node& closed = m_nodes[n.m_child2];
        const int gap = closed.m_closedGap[m_layout.Row2(spanFrom) + spanTo];
        const KORVEL::Pos_M right{spanFrom, gap, gap, spanTo};
        const int a = Trace(aligned, n.m_child, 0, left);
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
    impl.Trace(*aligned, root, 0, KORVEL::Pos_M{0, impl.m_rootX, impl.m_rootX, impl.m_L});
    return aligned;
}
