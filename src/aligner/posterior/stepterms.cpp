// The terms of a node's match steps along a row of its cells.
#include "aligner/posterior/stepterms.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;

// Splits the term of a match step into a table over l and a shift that is fixed for the row. The
// constructor fills the tables once per node, for the bases and free-end breaks that move with l;
// Pair and Side then look up the rest at one cell of the row and return both parts. The rows they
// return point into this object's vectors, so it must outlive them, as walk and scoring must
// outlive it.
StepTerms::StepTerms(const BoxWalk& walk, const score::Scoring& scoring, int node) : m_walk(walk), m_scoring(scoring)
{
    const SkeletalTreeNode& n = walk.m_tree.m_nodes[static_cast<std::size_t>(node)];
    if (n.m_type != NODE_STEM && n.m_type != NODE_SINGLE) return;
    const AdjunctTree& t = *n.m_AT;
    m_tree = &t;
    m_stem = n.m_type == NODE_STEM;
    const score::NodeTerms& place = walk.m_terms->Node(node);
    const int L = walk.Length();
    const auto width = static_cast<std::size_t>(L) + 1;
    auto letterAt = [&](int l) { return walk.m_seq[static_cast<std::size_t>(l - 1)]; };
    auto freeMoves = [&](const std::int32_t (&f)[4]) { return walk.m_ends.m_on && tag::flagged_end(f) == tag::E3; };
    if (!m_stem) {
        m_single[0] = &t;
        m_folded[0] = walk.m_terms->Single(place.m_first);
        m_baseMoves[0] = t.m_firstAt[3] != 0;
        // A base at e3 is l - 1, so entry 0 has no base and keeps the 0 it was assigned.
        if (m_baseMoves[0]) {
            m_side[0].assign(width, 0);
            for (int l = 1; l <= L; ++l) m_side[0][static_cast<std::size_t>(l)] = m_folded[0][letterAt(l)];
        }
        return;
    }
    m_foldedPair = walk.m_terms->Pair(place.m_first);
    m_pairMoves = t.m_firstAt[3] != 0 || t.m_secondAt[3] != 0;
    if (m_pairMoves) {
        const int letters = scoring.m_letters;
        m_pair.assign(static_cast<std::size_t>(letters) * width, 0);
        for (int x = 0; x < letters; ++x)
            for (int l = 1; l <= L; ++l) {
                // The moving base keeps its own place in the pair, first or second, and the fixed
                // letter x takes the other.
                const int row = t.m_firstAt[3] != 0 ? scoring.PairRow(letterAt(l), x) : scoring.PairRow(x, letterAt(l));
                m_pair[static_cast<std::size_t>(x) * width + static_cast<std::size_t>(l)] = m_foldedPair[row];
            }
    }
    const int groups[2] = {tag::PAIR_FIRST_SINGLE[t.m_group / 16], tag::PAIR_SECOND_SINGLE[t.m_group / 16]};
    const int* foldedBase[2] = {walk.m_terms->Single(place.m_first), walk.m_terms->Single(place.m_second)};
    for (int side = 0; side < 2; ++side) {
        const AdjunctTree& single = TAG::m_ATs[groups[side]];
        m_single[side] = &single;
        m_folded[side] = foldedBase[side];
        m_baseMoves[side] = single.m_firstAt[3] != 0;
        // Side 0 matches the first base and deletes the second, so its break lies where the second
        // would be; side 1 is the reverse.
        m_breakMoves[side] = freeMoves(side == 0 ? t.m_secondAt : t.m_firstAt);
        if (!m_baseMoves[side] && !m_breakMoves[side]) continue;
        std::vector<std::int32_t>& by = m_side[side];
        by.assign(width, 0);
        // Unlike the base, a break has a term at l = 0 too, so the loop starts there.
        for (int l = 0; l <= L; ++l) {
            std::int64_t term = 0;
            if (m_baseMoves[side] && l >= 1) term += foldedBase[side][letterAt(l)];
            if (m_breakMoves[side]) term += FreeEnds::BreakTerm(scoring, walk.m_ends.Delete(l));
            by[static_cast<std::size_t>(l)] = static_cast<std::int32_t>(term);
        }
    }
}

int StepTerms::Letter(const std::int32_t (&f)[4], const Pos_M& cell) const
{
    // Where the base lies outside the sequence, no cell is there for the
    // step to read: any letter does.
    const int at = BoxWalk::BaseAt(f, cell);
    return at >= 0 && at < m_walk.Length() ? m_walk.m_seq[static_cast<std::size_t>(at)] : 0;
}

StepTerms::Row StepTerms::Pair(const Pos_M& cell) const
{
    const AdjunctTree& t = *m_tree;
    if (m_pairMoves) {
        // The fixed base's letter picks the row of m_pair: with L = 9, letter 2 starts at 20 and
        // the cell at l reads entry 20 + l.
        const int fixed = Letter(t.m_firstAt[3] != 0 ? t.m_secondAt : t.m_firstAt, cell);
        return {m_pair.data() + static_cast<std::size_t>(fixed) * (static_cast<std::size_t>(m_walk.Length()) + 1), 0};
    }
    const int row = m_scoring.PairRow(Letter(t.m_firstAt, cell), Letter(t.m_secondAt, cell));
    return {nullptr, m_foldedPair[row]};
}

StepTerms::Row StepTerms::Side(int side, const Pos_M& cell) const
{
    // What does not vary along the row goes into the shift.
    std::int64_t shift = 0;
    if (!m_baseMoves[side]) shift += m_folded[side][Letter(m_single[side]->m_firstAt, cell)];
    // Each part is either in m_side or in the shift, so none is counted twice. A single node has
    // no other base to delete, hence the test of m_stem.
    if (m_stem && !m_breakMoves[side])
        shift += FreeEnds::BreakTerm(m_scoring, m_walk.m_ends.DeleteAt(side == 0 ? m_tree->m_secondAt : m_tree->m_firstAt, cell));
    return {m_side[side].empty() ? nullptr : m_side[side].data(), shift};
}
