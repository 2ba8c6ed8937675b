// The literal dynamic programme: three full tables per node, filled by the
// eleven recurrences in the common sweep, and the traceback that reads them.
#include "aligner/literal/reference.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "aligner/common/derivation.h"
#include "aligner/common/model.h"
#include "tag/tag.h"

namespace {

using Cell = ReferenceAligner::Cell_M;
using Matrix = ReferenceAligner::Matrix;
using Tables = std::array<std::unique_ptr<Matrix>, 3>;
using tag::AdjunctTree;
using tag::TAG;

// The common sweep: l ascending, i descending, j ascending, k descending;
// every cell one base shorter at any end is visited before the cell. With a
// band box, the cells outside it are skipped: they stay unset.
template <class Body>
void sweep(const BandBox* box, int first, int last, Body&& body)
{
    if (first > last) return;
    // The insert recurrences read the table they are filling, so this order is part of their
    // correctness. For first 0 and last 1 the cells come as (0,0,0,0), (1,1,1,1), (0,0,1,1),
    // (0,0,0,1), (0,1,1,1): when (0,0,0,1) is reached, both (0,0,1,1) and (0,0,0,0) are complete.
    for (int l = first; l <= last; ++l)
        for (int i = l; i >= 0; --i)
            for (int j = i; j <= l; ++j)
                for (int k = l; k >= j; --k)
                    if (box == nullptr || box->Contains(i, j, k, l)) body(i, j, k, l);
}

// The cell below (i, j, k, l) after tree u takes its bases.
tag::Pos_M below(const AdjunctTree& u, int i, int j, int k, int l)
{
    return tag::below(u, {i, j, k, l});
}

// Tests the boundaries that remain after u has taken its bases. Callers must ask this before they
// index the sequence with at(): where an end has no base left, the remaining boundaries fall out
// of order and the cell is skipped.
bool fits(const AdjunctTree& u, int first, int last, int i, int j, int k, int l)
{
    return tag::ordered(below(u, i, j, k, l), first, last);
}

// Unfolded base (0-based) at the end flagged in f.
int at(const std::int32_t (&f)[4], int i, int j, int k, int l)
{
    // The indices are boundaries between bases: i and k name the base after them, j and l the base
    // before them. For the cell (2,5,7,9) the flags select base 2, 4, 7 or 8. The products are
    // summed, so f must flag exactly one end.
    return i * f[0] + (j - 1) * f[1] + k * f[2] + (l - 1) * f[3];
}

}  // namespace

std::uint64_t ReferenceAligner::Bytes(const SkeletalTree& tree, int L)
{
    std::uint64_t need = 0;
    // A sequence of L bases has L + 1 boundaries, 0 to L, hence the size passed to both cell
    // counts. The widening to 64 bits comes before the multiplication by tables and bytes.
    const std::uint64_t cells = static_cast<std::uint64_t>(tag::TriangularLayout::Cells4(L + 1));
    const std::uint64_t cells2 = static_cast<std::uint64_t>(tag::TriangularLayout::Cells2(L + 1));
    // Each cell counts as 4 bytes, so a node with three tables needs 12 bytes per position. A
    // start node adds its two-index table, the only other storage counted.
    for (const SkeletalTreeNode& node : tree.m_nodes)
        need += 4 * (model_tables(node.m_type) * cells + (node.m_type == NODE_START ? cells2 : 0));
    return need;
}

// Boxes and folded cells are taken from the job only together with windows. Without windows both
// pointers are null, which is what Traceback tests to know whether a band applies.
ReferenceAligner::ReferenceAligner(const EngineJob& job)
    : m_tree(job.m_tree), m_seq(job.m_seq), m_scoring(job.m_scoring), m_verbose(job.m_verbose),
      m_matrices(job.m_tree.m_nodes.size()),
      m_boxes(job.m_windows != nullptr ? job.m_boxes : nullptr),
      m_foldedCells(job.m_windows != nullptr ? job.m_cells : nullptr), m_windows(job.m_windows),
      m_ends(job.m_ends), m_terms(job.m_tree, job.m_scoring, job.m_profile)
{
    say(m_verbose, "making DP matrices...");
    const int L = Length();
    for (std::size_t w = 0; w < m_matrices.size(); ++w) {
        const int type = m_tree.m_nodes[w].m_type;
        // Only the slots the node type uses are allocated; the rest stay null and must not be
        // dereferenced. The recurrences therefore have to agree with model_tables about which
        // slots exist.
        for (int s = 0; s < model_tables(type); ++s) {
            m_matrices[w][s] = std::make_unique<Matrix>(L + 1, type == NODE_START);
            m_memory += m_matrices[w][s]->m_bytes;
        }
    }
    say(m_verbose, "\r");
}

ReferenceAligner::~ReferenceAligner() = default;

// The answer depends on the node and on the end that group g flags, not on the cell, so the insert
// recurrences ask once before their sweep. Cells() is consulted only when free ends are on.
bool ReferenceAligner::FreeInsert(int node, int g) const
{
    return m_ends.m_on &&
           m_ends.Insert(m_terms.Cells()[static_cast<std::size_t>(node)][tag::flagged_end(TAG::m_ATs[g].m_span)]);
}

void ReferenceAligner::Release()
{
    say(m_verbose, "destroying...");
    // This drops the tables of every node at once. Filling, tracing and split searches all index
    // m_matrices, so they must be finished before this call.
    m_matrices.clear();
    say(m_verbose, "\r");
}

// ---------------------------------------------------------------------------
// Match recurrences

void ReferenceAligner::MatchEnd(int node, int first, int last)
{
    // The base case of the recursion: both fragments, i..i and j..j, are empty, so the real score
    // is 0. Stored scores are real scores minus OFFSET, hence -OFFSET. The two -1 values say that
    // no child state and no tree led here.
    Matrix& target = *m_matrices[node][0];
    const BandBox* box = BoxOf(node);
    for (int i = first; i <= last; ++i)
        for (int j = i; j <= last; ++j)
            if (box == nullptr || box->Contains(i, i, j, j))
                offer(target.M(i, i, j, j), -OFFSET, -1, -1);
}

void ReferenceAligner::MatchRoot(int node, int first, int last)
{
    const int c = m_tree.m_nodes[node].m_child;
    Matrix& target = *m_matrices[node][0];
    // The root takes no bases, so it reads its child at the same cell and records only the child's
    // state s. score::START is added here once per derivation.
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        for (int s = 0; s < 3; ++s) {
            const Cell& source = m_matrices[c][s]->M(i, j, k, l);
            if (!is_unset(source)) offer(target.M(i, j, k, l), source.score + score::START, s, -1);
        }
    });
}

void ReferenceAligner::MatchStart(int node, int first, int last)
{
    const int c = m_tree.m_nodes[node].m_child;
    Matrix& target = *m_matrices[node][0];
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        for (int s = 0; s < 3; ++s) {
            const Cell& source = m_matrices[c][s]->M(i, j, k, l);
            if (is_unset(source)) continue;
            const int v = source.score;
            // The offer has to stand first in the condition: it must run for every cell, while j
            // == k only decides about the two-index table. With j == k the two fragments meet, so
            // B(i, l) collects the best score of the unbroken span; B(2, 9) draws on the cells (2,
            // m, m, 9) with m from 2 to 9.
            if (offer(target.M(i, j, k, l), v, s, -1) && j == k) {
                int& best = target.B(i, l);
                // 0 marks a span without a score. It needs its own test, because stored scores
                // carry -OFFSET and a plain comparison would let the mark beat a negative score.
                if (best == 0 || v > best) best = v;
            }
        }
    });
}

void ReferenceAligner::MatchSingle(int node, int first, int last)
{
    const SkeletalTreeNode& n = m_tree.m_nodes[node];
    const AdjunctTree& t = *n.m_AT;
    const int g = t.m_group;
    Matrix& target = *m_matrices[node][0];
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        if (!fits(t, first, last, i, j, k, l)) return;
        const int x = m_seq[at(t.m_firstAt, i, j, k, l)];
        // A group holds one tree per base, so the unfolded base selects the tree by its offset
        // from g. That tree is recorded with the cell and names the base that was matched.
        const int tree = g + score::tree_base(x);
        const AdjunctTree& u = TAG::m_ATs[tree];
        // The node's terms are indexed by the unfolded base x alone, so sigma is the same for all
        // three child states; only the transition from s to state 0 differs between the
        // candidates.
        const int sigma = m_terms.Single(m_terms.Node(node).m_first)[x];
        for (int s = 0; s < 3; ++s) {
            const Cell& source = m_matrices[n.m_child][s]->M(below(u, i, j, k, l));
            if (!is_unset(source))
                offer(target.M(i, j, k, l), source.score + m_scoring.m_trans[s][0] + sigma, s, tree);
        }
    });
}

void ReferenceAligner::MatchStem(int node, int first, int last)
{
    const SkeletalTreeNode& n = m_tree.m_nodes[node];
    const AdjunctTree& t = *n.m_AT;
    const int g = t.m_group;
    // A pair group spans 16 trees, 4 first bases times 4 second bases, so g / 16 numbers the
    // group. The two lookups give the single groups for matching just one base of the pair.
    const int g1 = tag::PAIR_FIRST_SINGLE[g / 16];
    const int g2 = tag::PAIR_SECOND_SINGLE[g / 16];
    const score::NodeTerms& place = m_terms.Node(node);
    const int* pairTerms = m_terms.Pair(place.m_first);
    const int* singleTerms[2] = {m_terms.Single(place.m_first), m_terms.Single(place.m_second)};
    Matrix& target = *m_matrices[node][0];
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        Cell& cell = target.M(i, j, k, l);
        // Pair to pair.
        if (fits(t, first, last, i, j, k, l)) {
            const int x = m_seq[at(t.m_firstAt, i, j, k, l)];
            const int y = m_seq[at(t.m_secondAt, i, j, k, l)];
            // The first base counts in steps of four: tree_base values 2 and 1 give g + 4 * 2 + 1
            // = g + 9.
            const int u = g + 4 * score::tree_base(x) + score::tree_base(y);
            const int sigma = pairTerms[m_scoring.PairRow(x, y)];
            for (int s = 0; s < 3; ++s) {
                const Cell& source =
                    m_matrices[n.m_child][s]->M(below(TAG::m_ATs[u], i, j, k, l));
                if (!is_unset(source))
                    offer(cell, source.score + m_scoring.m_trans[s][0] + sigma, s, u);
            }
        }
        // One unfolded base to one folded base of the pair; the other folded
        // base is deleted.
        const int groups[2] = {g1, g2};
        // Side 0 keeps the first folded base and deletes the second, side 1 the reverse. Both
        // offer to table 0, so these candidates compete with the full pair; the recorded tree
        // comes from a single group, which keeps them apart from it.
        for (int side = 0; side < 2; ++side) {
            const AdjunctTree& single = TAG::m_ATs[groups[side]];
            // One base less is taken than by the pair, so this needs its own test: a cell too
            // short for the pair may still hold a single base.
            if (!fits(single, first, last, i, j, k, l)) continue;
            const int x = m_seq[at(single.m_firstAt, i, j, k, l)];
            const int u = groups[side] + score::tree_base(x);
            // The end tested belongs to the deleted base, hence the crossing: the second end for
            // side 0, the first for side 1. The test is made per cell because it depends on the
            // unfolded position too.
            const bool free = m_ends.DeleteAt(side == 0 ? t.m_secondAt : t.m_firstAt, {i, j, k, l});
            const int sigma = static_cast<int>(FreeEnds::BreakTerm(m_scoring, free)) +
                              singleTerms[side][x];
            for (int s = 0; s < 3; ++s) {
                const Cell& source =
                    m_matrices[n.m_child][s]->M(below(TAG::m_ATs[u], i, j, k, l));
                if (!is_unset(source))
                    offer(cell, source.score + m_scoring.m_trans[s][0] + sigma, s, u);
            }
        }
    });
}

void ReferenceAligner::MatchBranch(int node, int first, int last)
{
    const SkeletalTreeNode& n = m_tree.m_nodes[node];
    const int group = n.m_AT->m_group;
    // For a group outside this range nothing is offered, so the node's cells stay unset.
    if (group < tag::BRANCH_E0 || group > tag::BRANCH_E2) return;
    const Matrix& continuing = *m_matrices[n.m_child][0];
    const Matrix& closed = *m_matrices[n.m_child2][0];
    // Two transitions from state 0 to state 0, one for each child. Only table 0 of either child is
    // read, so the price is the same for every split.
    const int join = 2 * m_scoring.m_trans[0][0];
    Matrix& target = *m_matrices[node][0];
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        const Pos_M cell{i, j, k, l};
        // Both limits are inclusive, and an empty range offers nothing. For each m the cell is
        // divided into a four-index part for the continuing child and an unbroken span for the
        // closed one.
        const Pos_B range = tag::split_range(group, cell);
        for (int m = range.m_i; m <= range.m_j; ++m) {
            const tag::Split split = tag::split_at(group, cell, m);
            const Cell* part = &continuing.M(split.m_continuing);
            const int b = closed.B(split.m_closed);
            if (is_unset(*part) || b == 0) continue;
            // Both stored scores carry -OFFSET, so one is added back: real scores 5 and 7 give (5
            // - OFFSET) + (7 - OFFSET) + OFFSET = 12 - OFFSET, before join. The cell records the
            // group but not m, so the split has to be searched for again afterwards.
            offer(target.M(i, j, k, l), b + part->score + join + OFFSET, 0, group);
        }
    });
}

// ---------------------------------------------------------------------------
// Insert and delete recurrences

namespace {

// The folded material of a node (its bases at the ends flagged in t's
// firstAt and, for a pair, secondAt) is aligned to nothing: the child's cell
// at the same place, since no unfolded base is consumed. The gap-open of
// each base that free ends do not waive, by its folded position.
void delete_recurrence(const BandBox* box, const Tables& child, Matrix& target, const AdjunctTree& t,
                       const score::NodeTerms& place, const score::Terms& terms, const FreeEnds& ends,
                       const score::Scoring& scoring, int first, int last)
{
    const bool pair = t.m_kind == tag::AT_PAIR;
    sweep(box, first, last, [&](int i, int j, int k, int l) {
        // Decided per cell, since whether an end is free depends on where the cell lies in the
        // unfolded sequence.
        const bool paysFirst = !ends.DeleteAt(t.m_firstAt, {i, j, k, l});
        const bool paysSecond = pair && !ends.DeleteAt(t.m_secondAt, {i, j, k, l});
        // A pair whose first base is waived has paid = 1 and opens equal to the delete term of its
        // second base alone; with both waived, both values are 0.
        const int paid = (paysFirst ? 1 : 0) + (paysSecond ? 1 : 0);
        const std::int64_t opens = (paysFirst ? std::int64_t{terms.Delete(place.m_first)} : 0) +
                                   (paysSecond ? std::int64_t{terms.Delete(place.m_second)} : 0);
        for (int s = 0; s < 3; ++s) {
            // Reads come from the child alone and at the same cell, so the child must be complete,
            // while the order of the sweep does not matter to this recurrence.
            const Cell& source = child[s]->M(i, j, k, l);
            if (!is_unset(source))
                offer(target.M(i, j, k, l),
                      source.score + static_cast<int>(FreeEnds::DeleteTerm(scoring, paid, opens, s)), s, -1);
        }
    });
}

}  // namespace

// The call is the same as in DeleteSingle; delete_recurrence tells a pair from a single base by
// the kind of the node's tree. Its result goes to table 2.
void ReferenceAligner::DeleteStem(int node, int first, int last)
{
    delete_recurrence(BoxOf(node), m_matrices[m_tree.m_nodes[node].m_child], *m_matrices[node][2],
                      *m_tree.m_nodes[node].m_AT, m_terms.Node(node), m_terms, m_ends, m_scoring, first, last);
}

void ReferenceAligner::DeleteSingle(int node, int first, int last)
{
    delete_recurrence(BoxOf(node), m_matrices[m_tree.m_nodes[node].m_child], *m_matrices[node][2],
                      *m_tree.m_nodes[node].m_AT, m_terms.Node(node), m_terms, m_ends, m_scoring, first, last);
}

namespace {

// One unfolded base at the end of single group g is aligned to nothing,
// reading the node's own three tables at the cell one base shorter, at the
// gap-open open; free where free ends waive it (priced: where it extends a
// run).
void offer_insert(const Tables& own, int g, int open, bool free, bool priced, int first, int last, int i, int j, int k,
                  int l, const std::vector<int>& seq, const score::Scoring& scoring, Cell& target)
{
    const AdjunctTree& single = TAG::m_ATs[g];
    if (!fits(single, first, last, i, j, k, l)) return;
    const int tree = g + score::tree_base(seq[at(single.m_firstAt, i, j, k, l)]);
    const AdjunctTree& u = TAG::m_ATs[tree];
    // Slots 0 and 2 must already hold their final values, so matches and deletions are filled
    // first. Slot 1 is the table being written, which lets a run of inserted bases grow by one
    // base per step; the sweep has completed the shorter cell by then.
    for (int s = 0; s < 3; ++s) {
        const Cell& source = own[s]->M(below(u, i, j, k, l));
        if (!is_unset(source))
            offer(target, source.score + static_cast<int>(FreeEnds::InsertTerm(scoring, open, free, priced, s)), s, tree);
    }
}

}  // namespace

void ReferenceAligner::InsertSingle(int node, int first, int last)
{
    const int g = m_tree.m_nodes[node].m_AT->m_group;
    const bool free = FreeInsert(node, g);
    const int open = m_terms.Insert(node, g);
    const Tables& own = m_matrices[node];
    // Insertions go to table 1 at the end that the node's own group flags. Gap-open and waiver are
    // fixed for the node and computed before the sweep.
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        offer_insert(own, g, open, free, m_ends.m_priced, first, last, i, j, k, l, m_seq, m_scoring, own[1]->M(i, j, k, l));
    });
}

void ReferenceAligner::InsertStem(int node, int first, int last)
{
    const int g = m_tree.m_nodes[node].m_AT->m_group;
    const int g1 = tag::PAIR_FIRST_SINGLE[g / 16];
    const int g2 = tag::PAIR_SECOND_SINGLE[g / 16];
    const bool free1 = FreeInsert(node, g1), free2 = FreeInsert(node, g2);
    const int open1 = m_terms.Insert(node, g1), open2 = m_terms.Insert(node, g2);
    const Tables& own = m_matrices[node];
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        Cell& target = own[1]->M(i, j, k, l);
        // Both ends of the pair offer to the same cell, and each reads all three tables.
        // Insertions at the two ends can thus follow one another in one derivation, each priced
        // with its own gap-open and waiver.
        offer_insert(own, g1, open1, free1, m_ends.m_priced, first, last, i, j, k, l, m_seq, m_scoring, target);
        offer_insert(own, g2, open2, free2, m_ends.m_priced, first, last, i, j, k, l, m_seq, m_scoring, target);
    });
}

void ReferenceAligner::InsertEnd(int node, int first, int last)
{
    // Slot 2 of an end node stays unset, so its candidates are always skipped.
    const bool free0 = FreeInsert(node, tag::GROUP_SINGLE_E0), free2 = FreeInsert(node, tag::GROUP_SINGLE_E2);
    const int open0 = m_terms.Insert(node, tag::GROUP_SINGLE_E0), open2 = m_terms.Insert(node, tag::GROUP_SINGLE_E2);
    const Tables& own = m_matrices[node];
    // An end node has no folded base, so insertions start from the empty cells set by MatchEnd and
    // extend from there over the two single groups. Without them only cells with both fragments
    // empty would be set.
    sweep(BoxOf(node), first, last, [&](int i, int j, int k, int l) {
        Cell& target = own[1]->M(i, j, k, l);
        offer_insert(own, tag::GROUP_SINGLE_E0, open0, free0, m_ends.m_priced, first, last, i, j, k, l, m_seq, m_scoring, target);
        offer_insert(own, tag::GROUP_SINGLE_E2, open2, free2, m_ends.m_priced, first, last, i, j, k, l, m_seq, m_scoring, target);
    });
}

// ---------------------------------------------------------------------------
// Traceback

namespace {

// The literal tables as the traceback reads them; in a band it notes each
// boundary of the derivation that lies on a restricting window edge.
using Pos_M = tag::Pos_M;
using Pos_B = tag::Pos_B;

// Adapter through which Derivation reads the tables. It holds only a reference, so the aligner
// must outlive it.
struct LiteralTables {
    const ReferenceAligner& m_aligner;

    const Cell& At(int node, int slot, const Pos_M& pos) const
    {
        return m_aligner.m_matrices[node][slot]->M(pos);
    }
    // Only start nodes are built with a two-index table, so node must be one of them.
    int Span(int node, const Pos_B& span) const { return m_aligner.m_matrices[node][0]->B(span); }
    void Visit(int node, const Pos_M& pos) const
    {
        // Without windows there is no edge to touch. The flag is only ever raised here, so one
        // boundary on an edge marks the whole derivation.
        if (m_aligner.m_windows == nullptr) return;
        if (m_aligner.m_windows->Touches((*m_aligner.m_foldedCells)[node], pos))
            m_aligner.m_touchesEdge = true;
    }
};

using LiteralDerivation = Derivation<LiteralTables, ReferenceAligner::OFFSET>;

}  // namespace

std::unique_ptr<AlignedTree> ReferenceAligner::Traceback() const
{
    const LiteralTables tables{*this};
    // Reset before each trace, so that an edge touched by an earlier derivation does not count for
    // this one.
    m_touchesEdge = false;
    // In a band the root's cells outside the box are unset.
    return LiteralDerivation(m_tree, tables)
        .Trace(Length(), 0, Length(), m_boxes != nullptr,
               "no alignment within the band of width " +
                   std::to_string(m_windows != nullptr ? m_windows->m_width : 0));
}

void ReferenceAligner::FindSplit(Pos_M& left, Pos_M& right, Pos_M pos, int node) const
{
    const LiteralTables tables{*this};
    LiteralDerivation(m_tree, tables).FindSplit(left, right, pos, node);
}

// A two-index entry is a bare score without a recorded origin, so the four-index cell behind it
// has to be recovered from the tables.
ReferenceAligner::Pos_M ReferenceAligner::FindSplit_B(Pos_B span, int node) const
{
    const LiteralTables tables{*this};
    return LiteralDerivation(m_tree, tables).SpanOrigin(span, node);
}

// ---------------------------------------------------------------------------
// One sequence

void ReferenceAligner::Fill(const std::function<void(int)>& beforeNode,
                            const std::function<void(int)>& afterNode)
{
    // Nodes are filled by ascending index and the recurrences read finished child tables, so the
    // tree must list children before their parents. Both callbacks must be set, as calling an
    // empty std::function throws; afterNode runs once the node's tables are complete.
    for (int w = 0; w < static_cast<int>(m_tree.m_nodes.size()); ++w) {
        beforeNode(w);
        Fill(w);
        afterNode(w);
    }
}

void ReferenceAligner::Fill(int w)
{
    const int L = Length();
    // Within a node the insertions come last because they read the match and delete tables at
    // shorter cells. Matches and deletions read only the children, so their order between
    // themselves does not matter.
    switch (m_tree.m_nodes[w].m_type) {
    case NODE_STEM:
        MatchStem(w, 0, L);
        DeleteStem(w, 0, L);
        InsertStem(w, 0, L);
        break;
    case NODE_SINGLE:
        MatchSingle(w, 0, L);
        DeleteSingle(w, 0, L);
        InsertSingle(w, 0, L);
        break;
    case NODE_END:
        MatchEnd(w, 0, L);
        InsertEnd(w, 0, L);
        break;
    // Root, branch and start nodes have a match step alone: they fill table 0 and have no gap
    // states.
    case NODE_ROOT: MatchRoot(w, 0, L); break;
    case NODE_BRANCH: MatchBranch(w, 0, L); break;
    case NODE_START: MatchStart(w, 0, L); break;
    default: break;
    }
}
