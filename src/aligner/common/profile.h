// Scores of the folded side by position, in the scheme's internal units:
// what a family gives in place of one sequence's bases. Without one every
// engine scores from the scheme's tables and the folded bases, which is the
// profile plain_profile gives.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "aligner/common/eval.h"
#include "aligner/common/guide.h"
#include "skeletal/skeletal.h"

namespace score {

struct Profile {
    // Folded positions 1..n; index 0 is unused in every per-position table.
    int m_length = 0;
    // [p][letter]: an unfolded letter matched to folded position p (also
    // where p's partner is deleted, with m_pairBreak added).
    std::vector<std::array<int, MAX_LETTERS>> m_single;
    // [p][Scoring::PairRow(first, second)] at the opening position p of each
    // folded pair: the unfolded pair matched to it. Unused elsewhere.
    std::vector<std::array<int, MAX_LETTERS * MAX_LETTERS>> m_pair;
    // [p]: the gap-open term of deleting folded base p, in place of
    // Scoring::m_gapOpen.
    std::vector<int> m_delete;
    // [p] for p = 0..n: the gap-open term of an unfolded base inserted
    // between folded positions p and p + 1, in place of Scoring::m_gapOpen.
    std::vector<int> m_insert;
};

// The profile of the folded bases of tree under scoring: every engine's
// plain run, term for term.
Profile plain_profile(const SkeletalTree& tree, const Scoring& scoring);

// The profile of folded bases (codes 0..3, in order) without pairs: their
// singles and the scheme's gap-opens.
Profile sequence_profile(const std::vector<int>& folded, const Scoring& scoring);

// Where one skeletal-tree node's terms stand in the profile.
struct NodeTerms {
    int m_first = 0;   // folded position of the node's (first) base; 0: none
    int m_second = 0;  // of a stem's second base; 0: none
    // The gap-open of an unfolded base inserted at end e of the node's
    // folded cell: the profile's insert term at that boundary.
    std::array<int, 4> m_insert{};
};

// The terms every engine reads, by node and position: a profile (the plain
// one of the tree where none is given) and where each node stands in it.
// Made once per tree and record; the profile given outlives it.
class Terms {
public:
    // Throws std::invalid_argument when the profile's length or tables do
    // not fit the tree.
    Terms(const SkeletalTree& tree, const Scoring& scoring, const Profile* profile);
    Terms(const Terms&) = delete;
    Terms& operator=(const Terms&) = delete;

    const Profile& Of() const { return *m_profile; }
    const NodeTerms& Node(int w) const { return m_nodes[static_cast<std::size_t>(w)]; }
    const std::vector<FoldedCell>& Cells() const { return m_cells; }

    // [letter]: a letter matched to folded position p.
    const int* Single(int p) const { return m_profile->m_single[static_cast<std::size_t>(p)].data(); }
    // [Scoring::PairRow]: an unfolded pair matched to the pair opening at p.
    const int* Pair(int p) const { return m_profile->m_pair[static_cast<std::size_t>(p)].data(); }
    int Delete(int p) const { return m_profile->m_delete[static_cast<std::size_t>(p)]; }
    // The gap-open of an insert at single group g of node w.
    int Insert(int w, int g) const;

    // A stem's or single's node: the deletion of all its folded bases.
    int DeleteAll(int w) const
    {
        const NodeTerms& n = Node(w);
        return Delete(n.m_first) + (n.m_second > 0 ? Delete(n.m_second) : 0);
    }

    // The extremes over the profile: singles, pairs (at pair openings), and
    // the gap-opens of deletions and inserts.
    struct Range {
        std::int64_t m_singleLo, m_singleHi, m_pairLo, m_pairHi, m_deleteLo, m_deleteHi, m_insertLo,
            m_insertHi;
    };
    Range Extremes(int letters) const;

private:
    Profile m_plain;  // when no profile is given
    const Profile* m_profile;
    std::vector<FoldedCell> m_cells;
    std::vector<NodeTerms> m_nodes;
};

}  // namespace score
