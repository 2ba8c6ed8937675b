// Free ends: an alignment may leave unfolded bases before the first and
// after the last folded base (flanks) and folded bases before the first and
// after the last unfolded base (a fragment) at no cost; with m_flanksOnly
// only the flanks, the folded sequence aligned end to end as without. Read per step: an
// unfolded base inserted before every folded base or after every one costs
// nothing, and so does a folded base deleted before every unfolded base or
// after every one. Where one end holds both (unfolded bases there, and
// folded bases left out there), only the first kind met from the outside is
// free. With m_priced (local ends), a flank is not quite free: its first
// base pays what an insert's first base pays, the rest of its run nothing,
// so that an end is not shifted into a flank and an inner gap for a point
// or two.
#pragma once

#include <cstdint>

#include "aligner/common/eval.h"
#include "aligner/common/vectors.h"
#include "tag/tag.h"

struct FreeEnds {
    bool m_on = false;
    int m_folded = 0;  // folded bases n
    int m_length = 0;  // unfolded bases L
    bool m_flanksOnly = false;
    bool m_priced = false;

    // An unfolded base inserted after the first q folded bases.
    bool Insert(int q) const { return m_on && (q == 0 || q == m_folded); }
    // A folded base deleted after the first u unfolded bases.
    bool Delete(int u) const { return m_on && !m_flanksOnly && (u == 0 || u == m_length); }

    // The unfolded boundary at end e of a cell: where a folded base deleted
    // at that end stands.
    static int Boundary(const tag::Pos_M& cell, int e)
    {
        return e == tag::E0 ? cell.m_i : e == tag::E1 ? cell.m_j : e == tag::E2 ? cell.m_k : cell.m_l;
    }
    // Whether the folded base at the end flagged in f of cell, deleted, is free.
    bool DeleteAt(const std::int32_t (&f)[4], const tag::Pos_M& cell) const
    {
        return m_on && Delete(Boundary(cell, tag::flagged_end(f)));
    }

    // The cells l of lo..hi of a row (i, j, k) in runs that pay alike for
    // the deletion of tree t's folded bases (a pair's two, else one), whose
    // gap-opens are open[0] and open[1]: each(from, to, paid, opens), paid
    // of them not free and opens the sum of their gap-opens, runs in
    // increasing l. Only a folded base deleted at e3 may be free in some
    // cells of a row and not others.
    template <class Each>
    VARNOLT_INLINE void DeleteRuns(const tag::AdjunctTree& t, bool pair, const int (&open)[2], int i, int j, int k, int lo,
                    int hi, Each&& each) const
    {
        auto paid = [&](int l, std::int64_t& opens) {
            const tag::Pos_M cell{i, j, k, l};
            const bool first = !DeleteAt(t.m_firstAt, cell), second = pair && !DeleteAt(t.m_secondAt, cell);
            opens = (first ? std::int64_t{open[0]} : 0) + (second ? std::int64_t{open[1]} : 0);
            return (first ? 1 : 0) + (second ? 1 : 0);
        };
        auto moves = [&](const std::int32_t (&f)[4]) { return m_on && tag::flagged_end(f) == tag::E3; };
        const bool varies = moves(t.m_firstAt) || (pair && moves(t.m_secondAt));
        std::int64_t opens = 0, next = 0;
        for (int from = lo; from <= hi;) {
            const int bases = paid(from, opens);
            int to = varies ? from : hi;
            while (to < hi && paid(to + 1, next) == bases) ++to;
            each(from, to, bases, opens);
            from = to + 1;
        }
    }

    // The terms of the steps whose gap parts free ends may waive, read from
    // state s. An insert: its gap-open and the transition, or nothing;
    // priced, nothing only where it extends an insert run.
    static std::int64_t InsertTerm(const score::Scoring& scoring, int open, bool free, bool priced, int s)
    {
        return free && (!priced || s == 1) ? 0 : std::int64_t{open} + scoring.m_trans[s][1];
    }
    std::int64_t InsertTerm(const score::Scoring& scoring, int open, bool free, int s) const
    {
        return InsertTerm(scoring, open, free, m_priced, s);
    }
    // A deletion of `paid` folded bases that are not free (of one or two),
    // their gap-opens summing to opens: those and the transition, or
    // nothing when all are free.
    static std::int64_t DeleteTerm(const score::Scoring& scoring, int paid, std::int64_t opens, int s)
    {
        return paid == 0 ? 0 : opens + scoring.m_trans[s][2];
    }
    // The pair-break score of a folded base deleted beside its matched
    // partner.
    static std::int64_t BreakTerm(const score::Scoring& scoring, bool free)
    {
        return free ? 0 : scoring.m_pairBreak;
    }
};
