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
//
// The parts: packed.h (packed scores and vectors), fillplan (memory and the
// order of the rows), kernels (one row of a node), fasttrace (traceback).
#include "aligner/exact/fastaligner.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

#include "aligner/common/eval.h"
#include "aligner/exact/fasttrace.h"
#include "aligner/exact/fillplan.h"
#include "aligner/exact/kernels.h"
#include "aligner/exact/packed.h"
#include "base/budget.h"
#include "tag/dpmatrix.h"
#include "tag/tag.h"

using namespace fast;
using tag::AdjunctTree;
using tag::TAG;
using tag::TriangularLayout;

struct FastAligner::Impl {
    // The score tables of one skeletal-tree node, while its parent reads them.
    struct Node {
        std::unique_ptr<Table> m_score[3];  // four-index scores
        std::unique_ptr<Table> m_closed;    // closed part: best gapless score

        const score_t* Scores(int slot) const
        {
            return m_score[slot] ? m_score[slot]->m_cells : nullptr;
        }
    };

    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const score::Scoring& m_scoring;
    const score::Terms m_positions;  // the steps' terms by folded position
    const int m_L;
    const Layout m_layout;
    FillPlan m_plan;
    std::vector<Node> m_nodes;
    std::vector<Kept> m_kept;  // what the traceback reads, per node
    Arena m_arena;
    std::vector<std::unique_ptr<Table>> m_pool;
    // Packed substitution terms of the node being filled by the unfolded
    // base at l - 1, for bases at e3: [x][l] of its pair, and [l] of each
    // of its bases.
    std::vector<score_t> m_pairProf;
    std::vector<score_t> m_singleProf;
    int m_rootX = 0;
    score_t m_rootScore = NEG;

    Impl(const SkeletalTree& tree, const std::vector<int>& seq, int threads,
         SpareThreads* spare, int most, const score::Scoring& scoring, const score::Profile* profile)
        : m_tree(tree), m_seq(seq), m_scoring(scoring), m_positions(tree, scoring, profile),
          m_L(static_cast<int>(seq.size())),
          m_layout(static_cast<int>(seq.size()) + 1), m_plan(static_cast<int>(seq.size()), threads, spare, most),
          m_nodes(tree.m_nodes.size()), m_kept(tree.m_nodes.size()),
          m_arena(arena_bytes(tree, static_cast<int>(seq.size())))
    {
        const std::size_t stride = ProfileStride();
        m_pairProf.assign(static_cast<std::size_t>(m_scoring.m_letters) * stride, 0);
        m_singleProf.assign(2 * stride, 0);
        const std::vector<bool> closed = closed_parts(tree);
        for (std::size_t w = 0; w < closed.size(); ++w) m_kept[w].m_isClosed = closed[w];
    }

    // Length of one profile row: l = 0..L and vector slack.
    std::size_t ProfileStride() const { return static_cast<std::size_t>(m_L) + 1 + 2 * W; }
    // The profile rows of the node being filled: its pair's terms for the
    // first letter x, and the terms of one of its bases (row 0 or 1).
    const score_t* PairProf(const int* pair, int x)
    {
        score_t* row = m_pairProf.data() + static_cast<std::size_t>(x) * ProfileStride();
        for (int l = 1; l <= m_L; ++l) row[l] = pair[m_scoring.PairRow(x, m_seq[l - 1])] * SHIFT;
        return row;
    }
    const score_t* SingleProf(const int* single, int row)
    {
        score_t* at = m_singleProf.data() + static_cast<std::size_t>(row) * ProfileStride();
        for (int l = 1; l <= m_L; ++l) at[l] = single[m_seq[l - 1]] * SHIFT;
        return at;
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

    void BindChain(ChainNode& n, int w);
    void FillStem(int w);
    void FillSingle(int w);
    void FillEnd(int w);
    void FillRoot(int w);
    void FillStart(int w);
    void FillClosedStart(int w);
    void FillBranch(int w);
};

void FastAligner::Impl::BindChain(ChainNode& n, int w)
{
    Node& own = m_nodes[w];
    const Node& child = m_nodes[m_tree.m_nodes[w].m_child];
    for (auto& table : own.m_score) table = Acquire();
    m_kept[w].m_trace = m_arena.Take<std::uint8_t>(static_cast<std::size_t>(m_layout.m_cells));
    for (int s = 0; s < 3; ++s) {
        n.m_child[s] = child.Scores(s);
        n.m_own[s] = own.m_score[s]->m_cells;
    }
    n.m_trace = m_kept[w].m_trace;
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
    const score::NodeTerms& place = m_positions.Node(w);
    n.m_pairTerms = m_positions.Pair(place.m_first);
    n.m_firstTerms = m_positions.Single(place.m_first);
    n.m_secondTerms = m_positions.Single(place.m_second);
    const int broken = m_scoring.m_pairBreak;
    for (int s = 0; s < 3; ++s) {
        const score_t toMatch = m_scoring.m_trans[s][0];
        n.m_match[s] = packed(toMatch, s);
        n.m_match[3 + s] = packed(broken + toMatch, 3 + s);  // the other base is deleted
        n.m_match[6 + s] = packed(broken + toMatch, 6 + s);
    }
    const int open[2] = {m_positions.Insert(w, g1), m_positions.Insert(w, g2)};
    n.SetConstants(m_positions.DeleteAll(w), open, 3);
    // Only a base at e3 reads its terms by l.
    if (n.m_pair.m_secondAtE3)
        for (int x = 0; x < m_scoring.m_letters; ++x) n.m_pairProf[x] = PairProf(n.m_pairTerms, x);
    if (n.m_g2.m_firstAtE3) n.m_g2Prof = SingleProf(n.m_secondTerms, 0);
    // The insertions read this node's rows one base shorter at the ends of
    // g1 and g2.
    const bool readsI = g1 == tag::GROUP_SINGLE_E0 || g2 == tag::GROUP_SINGLE_E0;
    const bool readsJ = g1 == tag::GROUP_SINGLE_E1 || g2 == tag::GROUP_SINGLE_E1;
    const bool readsK = g1 == tag::GROUP_SINGLE_E2 || g2 == tag::GROUP_SINGLE_E2;
    m_plan.ForRows(FillPlan::PlanFor(readsI, readsJ, readsK),
            [&n](int i, int j, int k, Scratch& scratch) { stem_row(n, i, j, k, scratch); });
}

void FastAligner::Impl::FillSingle(int w)
{
    const AdjunctTree& t = *m_tree.m_nodes[w].m_AT;
    SingleNode n{};
    BindChain(n, w);
    n.m_terms = m_positions.Single(m_positions.Node(w).m_first);
    n.m_single = Alternative::Of(t.m_group);
    for (int s = 0; s < 3; ++s) n.m_match[s] = packed(m_scoring.m_trans[s][0], s);
    const int open = m_positions.Insert(w, t.m_group);
    n.SetConstants(m_positions.DeleteAll(w), {open, open}, 0);
    if (n.m_single.m_firstAtE3) n.m_prof = SingleProf(n.m_terms, 1);
    m_plan.ForRows(FillPlan::PlanFor(t.m_group == tag::GROUP_SINGLE_E0, t.m_group == tag::GROUP_SINGLE_E1,
                    t.m_group == tag::GROUP_SINGLE_E2),
            [&n](int i, int j, int k, Scratch& scratch) { single_row(n, i, j, k, scratch); });
}

void FastAligner::Impl::FillEnd(int w)
{
    // An end node's tables follow from the cell alone: real score 0 where
    // both segments are empty, and for b > 0 unfolded bases only insertions,
    // the first after that empty cell, every further one after an insertion,
    // each at the gap-open of its segment's folded boundary.
    Node& own = m_nodes[w];
    for (auto& table : own.m_score) table = Acquire();
    const score::NodeTerms& place = m_positions.Node(w);
    const score_t open0 = place.m_insert[tag::E0] * SHIFT, open2 = place.m_insert[tag::E2] * SHIFT;
    const score_t first = m_scoring.m_trans[0][1] * SHIFT;
    const score_t further = m_scoring.m_trans[1][1] * SHIFT;
    score_t* s0 = own.m_score[0]->m_cells;
    score_t* s1 = own.m_score[1]->m_cells;
    score_t* s2 = own.m_score[2]->m_cells;
    const int L = m_L;
    m_plan.ForRows(FillPlan::Plan::PLANES, [&](int i, int j, int k, Scratch&) {
        const std::int64_t row = m_layout.Row(i, j, k);
        for (int l = k; l <= L; ++l) {
            const int bases = (j - i) + (l - k);
            s0[row + l] = bases == 0 ? 0 : NEG;
            s1[row + l] = bases == 0 ? NEG : first + (bases - 1) * further + (j - i) * open0 + (l - k) * open2;
            s2[row + l] = NEG;
        }
    });
}

void FastAligner::Impl::FillRoot(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    const Node& child = m_nodes[node.m_child];
    std::uint8_t* const states = m_kept[w].m_trace =
        m_arena.Take<std::uint8_t>(static_cast<std::size_t>(m_L) + 1);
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
        states[x] = static_cast<std::uint8_t>(state);
        if (best > m_rootScore) {
            m_rootScore = best;
            m_rootX = x;
        }
    }
    m_rootScore /= SHIFT;
}

void FastAligner::Impl::FillStart(int w)
{
    if (m_kept[w].m_isClosed) {
        FillClosedStart(w);
        return;
    }
    // The continuing part below a branch: the best of the child's states.
    const Node& child = m_nodes[m_tree.m_nodes[w].m_child];
    Node& own = m_nodes[w];
    own.m_score[0] = Acquire();
    m_kept[w].m_trace = m_arena.Take<std::uint8_t>(static_cast<std::size_t>(m_layout.m_cells));
    score_t* s0 = own.m_score[0]->m_cells;
    std::uint8_t* trace = m_kept[w].m_trace;
    const int L = m_L;
    m_plan.ForRows(FillPlan::Plan::PLANES, [&](int i, int j, int k, Scratch&) {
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
    m_kept[w].m_closedGap = m_arena.Take<std::uint16_t>(cells2);
    m_kept[w].m_closedState = m_arena.Take<std::uint8_t>(cells2);
    m_plan.m_workers.Run(m_L + 1, [&](std::int64_t item, int) {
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
            m_kept[w].m_closedGap[at] = static_cast<std::uint16_t>(gap);
            m_kept[w].m_closedState[at] = static_cast<std::uint8_t>(state);
        }
    });
}

void FastAligner::Impl::FillBranch(int w)
{
    const SkeletalTreeNode& node = m_tree.m_nodes[w];
    Node& own = m_nodes[w];
    own.m_score[0] = Acquire();
    m_kept[w].m_split = m_arena.Take<std::uint16_t>(static_cast<std::size_t>(m_layout.m_cells));
    BranchNode n{};
    n.m_continuing = m_nodes[node.m_child].Scores(0);
    n.m_closed = m_nodes[node.m_child2].m_closed->m_cells;
    n.m_own = own.m_score[0]->m_cells;
    n.m_split = m_kept[w].m_split;
    n.m_layout = &m_layout;
    n.m_join = 2 * m_scoring.m_trans[0][0] * SHIFT;
    n.m_group = node.m_AT->m_group;
    n.m_L = m_L;
    m_plan.ForRows(FillPlan::Plan::PLANES,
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

FastAligner::FastAligner(const EngineJob& job)
{
    const int L = job.Length();
    const int threads = job.m_threads;
    SpareThreads* spare = job.m_spare;
    const int most = spare != nullptr ? UsefulThreads(L, threads + spare->Most()) : threads;
    m_impl = std::make_unique<Impl>(job.m_tree, job.m_seq, UsefulThreads(L, threads), spare, most, job.m_scoring,
                                    job.m_profile);
}

FastAligner::~FastAligner() = default;

std::uint64_t FastAligner::Bytes(const SkeletalTree& tree, int L, int threads)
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
        if (fits_allocatable(Bytes(tree, L, t), left)) return t;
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

std::unique_ptr<AlignedTree> FastAligner::Traceback()
{
    const Impl& impl = *m_impl;
    const Tracer tracer{impl.m_tree, impl.m_seq, impl.m_layout, impl.m_kept};
    return tracer.Run(impl.m_rootX, impl.m_rootScore);
}
