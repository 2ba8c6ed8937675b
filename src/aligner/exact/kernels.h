// The row kernels: one row (i, j, k) of a node's tables, l = k..L, in
// vectors of W cells. The fill resolves everything a node's rows share into
// one of these records first.
#pragma once

#include <cstdint>

#include "aligner/common/eval.h"
#include "aligner/exact/fillplan.h"
#include "aligner/exact/packed.h"
#include "tag/tag.h"

namespace fast {

// One alternative of a recurrence: the bases its tree takes at each end,
// which give the row of the cells below (tag::below), and where its
// unfolded bases lie: at a position fixed for the row (e0, e1, e2) or at
// l - 1 (e3).
struct Alternative {
    std::int32_t m_span[4];
    int m_first[3];    // flags e0, e1, e2 of the (first) base
    bool m_firstAtE3;
    int m_second[3];   // pairs: flags of the second base
    bool m_secondAtE3;

    static Alternative Of(int tree)
    {
        const tag::AdjunctTree& t = tag::TAG::m_ATs[tree];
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

    // deleted: the gap score of the node's folded material; open: the
    // gap-opens of the insert choices, the last of them the one that may
    // scan; scanBase: the first choice of the insertion at e3.
    void SetConstants(score_t deleted, const int (&open)[2], int scanBase)
    {
        const auto& T = m_scoring->m_trans;
        for (int s = 0; s < 3; ++s) {
            m_remove[s] = packed(deleted + T[s][2], s);
            m_insert[s] = packed(open[0] + T[s][1], s);
            m_insert[3 + s] = packed(open[1] + T[s][1], 3 + s);
        }
        const int go = open[1];
        m_scanFrom0 = packed(go + T[0][1], scanBase + 0);
        m_scanFrom2 = packed(go + T[2][1], scanBase + 2);
        m_scanStep = go + T[1][1];
        m_scanBits = CHOICE_BITS - (scanBase + 1);
    }
};

struct StemNode : ChainNode {
    Alternative m_pair, m_g1, m_g2;
    // Match choices 0..8 (pair, first base, second base, each by source
    // slot) without the substitution term, which depends on the row.
    score_t m_match[9];
    const score_t* m_pairProf[score::MAX_LETTERS];  // by the first unfolded letter, when the second is at e3
    const score_t* m_g2Prof;       // the second folded base against the base at l - 1
    // The terms of the node's folded positions: its pair by
    // Scoring::PairRow, each base by letter.
    const int* m_pairTerms;
    const int* m_firstTerms;
    const int* m_secondTerms;
};

struct SingleNode : ChainNode {
    Alternative m_single;
    score_t m_match[3];     // by source slot, without the substitution term
    const score_t* m_prof;  // the folded base against the base at l - 1
    const int* m_terms;     // the folded position's terms by letter
};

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

// One row (i, j, k) of a stem node: match, delete and insert, l = k..L.
void stem_row(const StemNode& n, int i, int j, int k, Scratch& scratch);
// One row (i, j, k) of a single node: match, delete and insert, l = k..L.
void single_row(const SingleNode& n, int i, int j, int k, Scratch& scratch);
// One row (i, j, k) of a branch node, splits in ascending order so that the
// first best split stays.
void branch_row(const BranchNode& n, int i, int j, int k, Scratch& scratch);

}  // namespace fast
