// The best derivation by a weight of each step, and the score of a derivation.
#include "aligner/posterior/weighted.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>
#include <cmath>
#include <string>

#include "aligner/common/alignerror.h"
#include "aligner/common/cancel.h"
#include "aligner/common/derivation.h"
#include "aligner/common/workers.h"
#include "aligner/posterior/stepterms.h"
#include "aligner/posterior/weightrows.h"
#include "base/budget.h"
#include "tag/tag.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;

namespace {

// A cell: the best weight, stored OFFSET below its value (weights stay far
// within it, so a set cell is never all zero), the scheme's score of the
// same candidate, and the source state and the tree, as the score tables
// keep them.
constexpr int OFFSET = 1 << 29;
struct Cell {
    std::int32_t score;
    std::int32_t scheme;
    std::int8_t state;
    std::int8_t tree;
};
const Cell UNSET{0, 0, 0, 0};

bool unset(const Cell& c)
{
    return c.score == 0 && c.state == 0 && c.tree == 0;
}

// A start node's best gapless part: its weight (0: none) and score.
struct SpanCell {
    int score = 0;
    int scheme = 0;
};

int slots_of(int type)
{
    return type == NODE_STEM || type == NODE_SINGLE ? 3 : type == NODE_END ? 2 : 1;
}

std::int64_t span_count(const BandBox& b)
{
    return std::int64_t{b.m_hi[0] - b.m_lo[0] + 1} * (b.m_hi[3] - b.m_lo[3] + 1);
}

class WeightedTables {
public:
    // posteriors null: the weight is the scheme's score.
    WeightedTables(const BoxWalk& walk, const score::Scoring& scoring, const Posteriors* posteriors,
                   double gapWeight, const BandWindows* windows)
        : m_walk(walk), m_tree(walk.m_tree), m_seq(walk.m_seq), m_boxes(walk.m_boxes), m_scoring(scoring),
          m_ends(walk.m_ends), m_posteriors(posteriors), m_gapWeight(gapWeight), m_windows(windows),
          m_nodes(walk.m_tree.m_nodes.size())
    {
        ensure_allocatable(WeightedPass::Bytes(m_tree, m_boxes));
        for (std::size_t w = 0; w < m_nodes.size(); ++w) {
            const int type = m_tree.m_nodes[w].m_type;
            for (int s = 0; s < slots_of(type); ++s) m_nodes[w].m_slot[s].Assign(m_boxes[w].m_cells);
            if (type == NODE_START) {
                m_nodes[w].m_spanScore.assign(static_cast<std::size_t>(span_count(m_boxes[w])), 0);
                m_nodes[w].m_spanScheme.assign(static_cast<std::size_t>(span_count(m_boxes[w])), 0);
            }
        }
        // The tree code's part of an unfolded base p: its letter's, and
        // four times that (the first base of a pair).
        for (int times = 0; times < 2; ++times) {
            m_letters[times].resize(m_seq.size());
            for (std::size_t p = 0; p < m_seq.size(); ++p)
                m_letters[times][p] = static_cast<std::int8_t>((times == 0 ? 1 : 4) * score::tree_base(m_seq[p]));
        }
    }

    // The traceback's view: a cell of a node's state, unset outside its box.
    Cell At(int node, int slot, const Pos_M& p) const
    {
        const WeightTable& table = m_nodes[static_cast<std::size_t>(node)].m_slot[slot];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        if (table.m_score.empty() || !b.Contains(p.m_i, p.m_j, p.m_k, p.m_l)) return UNSET;
        const auto x = static_cast<std::size_t>(b.Index(p.m_i, p.m_j, p.m_k, p.m_l));
        return {table.m_score[x], table.m_scheme[x], table.m_state[x], table.m_tree[x]};
    }
    SpanCell SpanAt(int node, const tag::Pos_B& span) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const Node& n = m_nodes[static_cast<std::size_t>(node)];
        if (n.m_spanScore.empty() || span.m_i < b.m_lo[0] || span.m_i > b.m_hi[0] || span.m_j < b.m_lo[3] ||
            span.m_j > b.m_hi[3])
            return {};
        const std::size_t x = SpanIndex(b, span.m_i, span.m_j);
        return {n.m_spanScore[x], n.m_spanScheme[x]};
    }
    int Span(int node, const tag::Pos_B& span) const { return SpanAt(node, span).score; }
    void Visit(int node, const Pos_M& pos) const
    {
        if (m_windows != nullptr && m_windows->Touches(m_walk.m_cells[static_cast<std::size_t>(node)], pos))
            m_touches = true;
    }

    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode)
    {
        for (int w = 0; w < static_cast<int>(m_nodes.size()); ++w) {
            throw_if_cancelled();
            beforeNode(w);
            FillNode(w);
            afterNode(w);
        }
    }

    WeightedDerivation Trace() const
    {
        const int L = m_walk.Length();
        const int root = static_cast<int>(m_nodes.size()) - 1;
        const BandBox& b = m_boxes[static_cast<std::size_t>(root)];
        const int first = std::max(b.m_lo[1], b.m_lo[2]), last = std::min(b.m_hi[1], b.m_hi[2]);
        m_touches = false;
        WeightedDerivation out;
        out.m_aligned = Derivation<WeightedTables, OFFSET>(m_tree, *this)
                            .Trace(L, first, last, true, "no alignment within the band");
        out.m_weight = out.m_aligned->m_score;
        out.m_touchesEdge = m_touches;
        // The root cell the traceback took: the first best one.
        Cell best = UNSET;
        for (int x = first; x <= last; ++x) {
            const Cell c = At(root, 0, {0, x, x, L});
            if (!unset(c) && (unset(best) || c.score > best.score)) best = c;
        }
        out.m_aligned->m_score = best.scheme;
        return out;
    }

private:
    struct Node {
        WeightTable m_slot[3];
        std::vector<std::int32_t> m_spanScore, m_spanScheme;
    };

    static std::size_t SpanIndex(const BandBox& b, int i, int l)
    {
        return static_cast<std::size_t>(std::int64_t{i - b.m_lo[0]} * (b.m_hi[3] - b.m_lo[3] + 1) + (l - b.m_lo[3]));
    }

    static std::int32_t Units(double posterior) { return static_cast<std::int32_t>(std::llround(posterior * ACCURACY_UNITS)); }
    bool Accuracy() const { return m_posteriors != nullptr; }

    // What a node's steps weigh in accuracy: the match of each unfolded base
    // to each of its folded bases, the deletion of each, the insertion of
    // each unfolded base at each insert group; and which inserts are free.
    struct Weights {
        std::vector<std::int32_t> m_match[2];
        std::int32_t m_deleted[2] = {0, 0};
        std::vector<std::int32_t> m_insert[2];
        int m_groups[2] = {-1, -1};
        bool m_freeInsert[2] = {false, false};
        int m_open[2] = {0, 0};  // the gap-opens of the inserts, by group
    };

    Weights WeightsOf(int node) const
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int L = m_walk.Length();
        Weights w;
        m_walk.InsertGroups(node, w.m_groups);
        for (int g = 0; g < 2; ++g) {
            if (w.m_groups[g] < 0) continue;
            const int q = m_walk.m_cells[static_cast<std::size_t>(node)][tag::flagged_end(TAG::m_ATs[w.m_groups[g]].m_span)];
            w.m_freeInsert[g] = m_ends.Insert(q);
            w.m_open[g] = m_walk.m_terms->Insert(node, w.m_groups[g]);
            if (!Accuracy()) continue;
            w.m_insert[g].resize(static_cast<std::size_t>(L));
            for (int p = 0; p < L; ++p) w.m_insert[g][static_cast<std::size_t>(p)] = Units(m_gapWeight * m_posteriors->Insert(p, q));
        }
        if (!Accuracy() || (n.m_type != NODE_STEM && n.m_type != NODE_SINGLE)) return w;
        const int folded[2] = {m_walk.FoldedAt(node, n.m_AT->m_firstAt),
                               n.m_type == NODE_STEM ? m_walk.FoldedAt(node, n.m_AT->m_secondAt) : -1};
        for (int side = 0; side < 2; ++side) {
            if (folded[side] < 0) continue;
            w.m_match[side].resize(static_cast<std::size_t>(L));
            for (int p = 0; p < L; ++p) w.m_match[side][static_cast<std::size_t>(p)] = Units(m_posteriors->Match(p, folded[side]));
            w.m_deleted[side] = Units(m_gapWeight * m_posteriors->m_deleted[static_cast<std::size_t>(folded[side])]);
        }
        return w;
    }

    using Row = BoxWalk::Row;

    // The cells of a row that read a source row: for l of m_first..m_last,
    // the source cell at index m_base + l of its node's tables.
    struct Source {
        int m_first = 0, m_last = -1;
        std::int64_t m_base = 0;
        std::int64_t Count() const { return m_last - m_first + 1; }
    };
    // Node src's cells (i2, j2, k2, l - s3) for the cells l of lo..hi of a
    // row: those its box holds (which are then ordered within 0..L).
    Source SourceRow(int src, int i2, int j2, int k2, int s3, int lo, int hi) const
    {
        const BandBox& b = m_boxes[static_cast<std::size_t>(src)];
        Source r;
        if (i2 < b.m_lo[0] || i2 > b.m_hi[0] || j2 < b.m_lo[1] || j2 > b.m_hi[1] || k2 < b.m_lo[2] ||
            k2 > b.m_hi[2] || i2 > j2 || j2 > k2)
            return r;
        r.m_first = std::max(lo, std::max(b.m_lo[3], k2) + s3);
        r.m_last = std::min(hi, b.m_hi[3] + s3);
        if (r.m_first <= r.m_last) r.m_base = b.RowBase(i2, j2, k2) - s3;
        return r;
    }
    // The same for the cells below a row after tree u takes its bases.
    Source Below(int src, const AdjunctTree& u, const Row& row) const
    {
        return SourceRow(src, row.m_i + u.m_span[0], row.m_j - u.m_span[1], row.m_k + u.m_span[2], u.m_span[3],
                         row.m_first, row.m_last);
    }
    // The unfolded base at the end flagged in f of the row's cell l: p0 + f3 * l.
    static int BaseOffset(const std::int32_t (&f)[4], const Row& row)
    {
        return row.m_i * f[0] + (row.m_j - 1) * f[1] + row.m_k * f[2] - f[3];
    }

    // A part of a step that looks up an unfolded base: fixed for the row
    // (m_moves false, the value at m_at), or the value at m_at + l.
    struct Lookup {
        bool m_moves;
        int m_at;
    };
    Lookup LookupOf(const std::int32_t (&f)[4], const Row& row) const { return {f[3] != 0, BaseOffset(f, row)}; }

    // A term of a step along a run from cell `first`: the values of the
    // moving parts' arrays (in scratch where two move) plus the fixed ones.
    struct Term {
        const std::int32_t* m_byX = nullptr;
        std::int32_t m_shift = 0;
    };
    static Term TermOf(const std::int32_t* const (&arrays)[2], const Lookup (&at)[2], int parts, int first,
                       std::int32_t shift, std::vector<std::int32_t>& scratch, std::int64_t n)
    {
        Term t{nullptr, shift};
        int moving = 0;
        for (int k = 0; k < parts; ++k) {
            if (!at[k].m_moves) {
                t.m_shift += arrays[k][at[k].m_at];
                continue;
            }
            const std::int32_t* run = arrays[k] + (at[k].m_at + first);
            if (moving++ == 0) {
                t.m_byX = run;
                continue;
            }
            scratch.resize(static_cast<std::size_t>(n));
            for (std::int64_t x = 0; x < n; ++x) scratch[static_cast<std::size_t>(x)] = t.m_byX[x] + run[x];
            t.m_byX = scratch.data();
        }
        return t;
    }

    // One step for the cells of a row (its cell l at index base + l of
    // target) that its source row holds, from each of the source's states
    // in turn: the accuracy weight, the scheme's term, with the transition
    // s -> to where `trans`, and the tree (trees[x] + treeShift).
    void OfferRow(WeightTable& target, std::int64_t base, int src, const Source& r, int to, bool trans,
                  const Term& accuracy, const Term& term, const std::int8_t* trees, int treeShift,
                  bool extendsFree = false)
    {
        if (r.m_first > r.m_last) return;
        const Node& source = m_nodes[static_cast<std::size_t>(src)];
        const auto at = static_cast<std::size_t>(r.m_base + r.m_first);
        const WeightRun run = target.Run(base + r.m_first);
        WeightSource from[3];
        for (int s = 0; s < 3; ++s) {
            const WeightTable& table = source.m_slot[s];
            if (table.Empty()) continue;
            // A local end's flank: nothing where it extends an insert.
            const std::int32_t t = extendsFree && s == 1 ? 0 : term.m_shift + (trans ? m_scoring.m_trans[s][to] : 0);
            from[s] = {table.m_score.data() + at, table.m_scheme.data() + at, Accuracy() ? accuracy.m_shift : t, t};
        }
        weight_offer(run, from, {Accuracy() ? accuracy.m_byX : term.m_byX, term.m_byX, trees, treeShift}, r.Count());
    }

    // Per thread, the sums of two moving weights.
    static std::vector<std::int32_t>& Scratch()
    {
        thread_local std::vector<std::int32_t> scratch;
        return scratch;
    }

    void MatchDelete(int node, const Weights& w, const StepTerms& terms, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const AdjunctTree& t = *n.m_AT;
        const int g = t.m_group;
        const bool pair = n.m_type == NODE_STEM;
        const Pos_M first{row.m_i, row.m_j, row.m_k, row.m_first};
        WeightTable* const slots = m_nodes[static_cast<std::size_t>(node)].m_slot;
        std::vector<std::int32_t>& scratch = Scratch();
        // The scheme's term along a run from l = from: StepTerms' by l.
        auto schemeTerm = [](const StepTerms::Row& r, int from) {
            return Term{r.m_byL ? r.m_byL + from : nullptr, static_cast<std::int32_t>(r.m_shift)};
        };
        // The tree a base's letter codes, along a run from l = from.
        auto letters = [&](const Lookup& at, int times, int from, int& shift) -> const std::int8_t* {
            const std::vector<std::int8_t>& by = m_letters[times == 4 ? 1 : 0];
            if (!at.m_moves) {
                shift += by[static_cast<std::size_t>(at.m_at)];
                return nullptr;
            }
            return by.data() + (at.m_at + from);
        };
        const std::int32_t* const match[2] = {w.m_match[0].data(), w.m_match[1].data()};
        if (pair) {
            const Lookup bases[2] = {LookupOf(t.m_firstAt, row), LookupOf(t.m_secondAt, row)};
            const Source r = Below(n.m_child, t, row);
            if (r.m_first <= r.m_last) {
                const Term accuracy = Accuracy() ? TermOf(match, bases, 2, r.m_first, 0, scratch, r.Count()) : Term{};
                int shift = g;
                const std::int8_t* first4 = letters(bases[0], 4, r.m_first, shift);
                const std::int8_t* second = letters(bases[1], 1, r.m_first, shift);
                // One end holds one base of a pair: at most one of them moves.
                if (first4 != nullptr && second != nullptr) throw std::logic_error("a pair with both bases at e3");
                OfferRow(slots[0], row.m_base, n.m_child, r, 0, true, accuracy,
                         schemeTerm(terms.Pair(first), r.m_first), first4 ? first4 : second, shift);
            }
            // One unfolded base to one folded base of the pair; the other is deleted.
            const int groups[2] = {tag::PAIR_FIRST_SINGLE[g / 16], tag::PAIR_SECOND_SINGLE[g / 16]};
            for (int side = 0; side < 2; ++side) {
                const AdjunctTree& single = TAG::m_ATs[groups[side]];
                const Source rs = Below(n.m_child, single, row);
                if (rs.m_first > rs.m_last) continue;
                const Lookup at[2] = {LookupOf(single.m_firstAt, row), {false, 0}};
                const std::int32_t* const weights[2] = {match[side], nullptr};
                const Term accuracy =
                    Accuracy() ? TermOf(weights, at, 1, rs.m_first, w.m_deleted[1 - side], scratch, rs.Count()) : Term{};
                int shift = groups[side];
                const std::int8_t* trees = letters(at[0], 1, rs.m_first, shift);
                OfferRow(slots[0], row.m_base, n.m_child, rs, 0, true, accuracy,
                         schemeTerm(terms.Side(side, first), rs.m_first), trees, shift);
            }
        } else {
            const Source r = Below(n.m_child, t, row);
            if (r.m_first <= r.m_last) {
                const Lookup at[2] = {LookupOf(t.m_firstAt, row), {false, 0}};
                const Term accuracy = Accuracy() ? TermOf(match, at, 1, r.m_first, 0, scratch, r.Count()) : Term{};
                int shift = g;
                const std::int8_t* trees = letters(at[0], 1, r.m_first, shift);
                OfferRow(slots[0], row.m_base, n.m_child, r, 0, true, accuracy,
                         schemeTerm(terms.Side(0, first), r.m_first), trees, shift);
            }
        }
        // The deletion: a gap-open for each folded base that is not free,
        // and the transition with them, or nothing when both are free; runs
        // of l that pay alike.
        const Source r = SourceRow(n.m_child, row.m_i, row.m_j, row.m_k, 0, row.m_first, row.m_last);
        const Term deleted{nullptr, w.m_deleted[0] + w.m_deleted[1]};
        const score::NodeTerms& place = m_walk.m_terms->Node(node);
        const int open[2] = {m_walk.m_terms->Delete(place.m_first), m_walk.m_terms->Delete(place.m_second)};
        m_ends.DeleteRuns(t, pair, open, row.m_i, row.m_j, row.m_k, r.m_first, r.m_last,
                          [&](int from, int to, int bases, std::int64_t opens) {
                              OfferRow(slots[2], row.m_base, n.m_child, Source{from, to, r.m_base}, 2, bases != 0,
                                       deleted, Term{nullptr, static_cast<std::int32_t>(opens)}, nullptr, -1);
                          });
    }

    // The insert state reads the node's own cells one base shorter: the
    // groups before one at e3 for the whole row, then cell by cell, as a
    // group at e3 reads the row's cell before.
    void Insert(int node, const Weights& w, const Row& row)
    {
        WeightTable& target = m_nodes[static_cast<std::size_t>(node)].m_slot[1];
        int within = 2;
        for (int g = 0; g < 2; ++g)
            if (w.m_groups[g] >= 0 && TAG::m_ATs[w.m_groups[g]].m_span[3] != 0 && within == 2) within = g;
        Source from[2];
        int p0[2] = {0, 0}, p3[2] = {0, 0};
        for (int g = 0; g < 2; ++g) {
            if (w.m_groups[g] < 0) continue;
            const AdjunctTree& u = TAG::m_ATs[w.m_groups[g]];
            from[g] = Below(node, u, row);
            p0[g] = BaseOffset(u.m_firstAt, row);
            p3[g] = u.m_firstAt[3];
            if (g >= within || from[g].m_first > from[g].m_last) continue;
            const bool free = w.m_freeInsert[g];
            const int first = from[g].m_first;
            const Lookup at[2] = {{p3[g] != 0, p0[g]}, {false, 0}};
            const std::int32_t* const weights[2] = {w.m_insert[g].data(), nullptr};
            const Term accuracy = Accuracy() ? TermOf(weights, at, 1, first, 0, Scratch(), from[g].Count()) : Term{};
            int shift = w.m_groups[g];
            const std::int8_t* trees = nullptr;
            if (at[0].m_moves) trees = m_letters[0].data() + (p0[g] + first);
            else shift += m_letters[0][static_cast<std::size_t>(p0[g])];
            const bool waived = free && !m_ends.m_priced;
            OfferRow(target, row.m_base, node, from[g], 1, !waived, accuracy, Term{nullptr, waived ? 0 : w.m_open[g]},
                     trees, shift, free && m_ends.m_priced);
        }
        if (within == 2) return;
        const Node& self = m_nodes[static_cast<std::size_t>(node)];
        for (int l = row.m_first; l <= row.m_last; ++l)
            for (int g = within; g < 2; ++g) {
                if (w.m_groups[g] < 0 || l < from[g].m_first || l > from[g].m_last) continue;
                const int p = p0[g] + p3[g] * l;
                const bool free = w.m_freeInsert[g];
                const std::int64_t accuracy = Accuracy() ? w.m_insert[g][static_cast<std::size_t>(p)] : 0;
                const int u = w.m_groups[g] + m_letters[0][static_cast<std::size_t>(p)];
                const auto x = static_cast<std::size_t>(from[g].m_base + l);
                for (int s = 0; s < 3; ++s) {
                    const WeightTable& source = self.m_slot[s];
                    if (source.Empty() || source.m_score[x] == 0) continue;
                    const std::int64_t term = m_ends.InsertTerm(m_scoring, w.m_open[g], free, s);
                    target.Offer(row.m_base + l, source.m_score[x] + (Accuracy() ? accuracy : term),
                                 source.m_scheme[x] + term, s, u);
                }
            }
    }

    void Merge(int node, int i)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const BandBox& b = m_boxes[static_cast<std::size_t>(node)];
        const bool startNode = n.m_type == NODE_START;
        const std::int32_t start = startNode ? 0 : score::START;
        Node& self = m_nodes[static_cast<std::size_t>(node)];
        const Node& child = m_nodes[static_cast<std::size_t>(n.m_child)];
        m_walk.ForwardRows(node, i, [&](const Row& row) {
            const Source r = SourceRow(n.m_child, row.m_i, row.m_j, row.m_k, 0, row.m_first, row.m_last);
            if (r.m_first > r.m_last) return;
            if (!startNode || row.m_j != row.m_k) {
                OfferRow(self.m_slot[0], row.m_base, n.m_child, r, 0, false, Term{nullptr, 0}, Term{nullptr, start},
                         nullptr, -1);
                return;
            }
            // A start node's span keeps the best of its cells (i, j, j, l).
            const std::int64_t spanBase = static_cast<std::int64_t>(SpanIndex(b, row.m_i, b.m_lo[3])) - b.m_lo[3];
            for (int l = r.m_first; l <= r.m_last; ++l)
                for (int s = 0; s < 3; ++s) {
                    const WeightTable& source = child.m_slot[s];
                    if (source.Empty()) continue;
                    const auto x = static_cast<std::size_t>(r.m_base + l);
                    const std::int32_t score = source.m_score[x];
                    if (score == 0 || !self.m_slot[0].Offer(row.m_base + l, score, source.m_scheme[x], s, -1)) continue;
                    const auto y = static_cast<std::size_t>(spanBase + l);
                    if (self.m_spanScore[y] == 0 || score > self.m_spanScore[y]) {
                        self.m_spanScore[y] = score;
                        self.m_spanScheme[y] = source.m_scheme[x];
                    }
                }
        });
    }

    // A row of branch cells: the splits m in increasing order, each taken
    // for all the cells of the row that have it, one of the split's two
    // parts the same for all of them.
    void Branch(int node, const Row& row)
    {
        const SkeletalTreeNode& n = m_tree.m_nodes[static_cast<std::size_t>(node)];
        const int group = n.m_AT->m_group;
        const std::int32_t join = 2 * m_scoring.m_trans[0][0];
        WeightTable& target = m_nodes[static_cast<std::size_t>(node)].m_slot[0];
        const WeightTable& parts = m_nodes[static_cast<std::size_t>(n.m_child)].m_slot[0];
        const WeightStep step{nullptr, nullptr, nullptr, group};
        WeightSource from[3];
        // The continuing part's row (i2, j2, k2) from l = lo on, with closed.
        auto byPart = [&](int i2, int j2, int k2, int lo, const SpanCell& closed) {
            if (closed.score == 0) return;
            const Source r = SourceRow(n.m_child, i2, j2, k2, 0, std::max(lo, row.m_first), row.m_last);
            if (r.m_first > r.m_last) return;
            const auto at = static_cast<std::size_t>(r.m_base + r.m_first);
            from[0] = {parts.m_score.data() + at, parts.m_scheme.data() + at,
                       closed.score + OFFSET + (Accuracy() ? 0 : join), closed.scheme + join};
            weight_offer(target.Run(row.m_base + r.m_first), from, step, r.Count());
        };
        const int i = row.m_i, j = row.m_j, k = row.m_k;
        switch (group) {
        case tag::BRANCH_E0:  // continuing (m, j, k, l), closed [i, m)
            for (int m = i; m <= j; ++m) byPart(m, j, k, row.m_first, SpanAt(n.m_child2, {i, m}));
            break;
        case tag::BRANCH_E1:  // continuing (i, m, k, l), closed [m, j)
            for (int m = i; m <= j; ++m) byPart(i, m, k, row.m_first, SpanAt(n.m_child2, {m, j}));
            break;
        case tag::BRANCH_E2:  // continuing (i, j, m, l), closed [k, m), m <= l
            for (int m = k; m <= row.m_last; ++m) byPart(i, j, m, m, SpanAt(n.m_child2, {k, m}));
            break;
        case tag::BRANCH_E3: {  // continuing (i, j, k, m), closed [m, l), m <= l
            const BandBox& sb = m_boxes[static_cast<std::size_t>(n.m_child2)];
            const Node& closed = m_nodes[static_cast<std::size_t>(n.m_child2)];
            if (closed.m_spanScore.empty()) break;
            for (int m = k; m <= row.m_last; ++m) {
                const Cell part = At(n.m_child, 0, {i, j, k, m});
                if (unset(part) || m < sb.m_lo[0] || m > sb.m_hi[0]) continue;
                const int first = std::max({m, row.m_first, sb.m_lo[3]}), last = std::min(row.m_last, sb.m_hi[3]);
                if (first > last) continue;
                const std::size_t at = SpanIndex(sb, m, first);
                from[0] = {closed.m_spanScore.data() + at, closed.m_spanScheme.data() + at,
                           part.score + OFFSET + (Accuracy() ? 0 : join), part.scheme + join};
                weight_offer(target.Run(row.m_base + first), from, step, last - first + 1);
            }
            break;
        }
        default:
            break;
        }
    }

    void FillNode(int node)
    {
        const Weights w = WeightsOf(node);
        const StepTerms terms(m_walk, m_scoring, node);
        m_walk.ForwardNode(
            node, [&](const Row& row) { MatchDelete(node, w, terms, row); },
            [&](const Row& row) { Insert(node, w, row); },
            [&](const Row& row) {
                // The empty derivation: both segments empty.
                if (row.m_i == row.m_j && row.m_first == row.m_k)
                    m_nodes[static_cast<std::size_t>(node)].m_slot[0].Offer(row.m_base + row.m_k, -OFFSET, 0, -1, -1);
            },
            [&](int i) { Merge(node, i); }, [&](const Row& row) { Branch(node, row); });
    }

    const BoxWalk& m_walk;
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const std::vector<BandBox>& m_boxes;
    const score::Scoring& m_scoring;
    const FreeEnds m_ends;
    const Posteriors* m_posteriors;
    const double m_gapWeight;
    const BandWindows* m_windows;
    std::vector<Node> m_nodes;
    std::vector<std::int8_t> m_letters[2];  // [once, four times][p]
    mutable bool m_touches = false;
};

}  // namespace

struct WeightedPass::Impl {
    Workers m_workers;
    const score::Terms m_positions;
    const BoxWalk m_walk;
    WeightedTables m_tables;

    Impl(const EngineJob& job, const Posteriors* posteriors, double gapWeight)
        : m_workers(job.m_threads, job.m_spare), m_positions(job.m_tree, job.m_scoring, job.m_profile),
          m_walk{job.m_tree, job.m_seq, *job.m_cells, *job.m_boxes, m_workers, job.m_ends, &m_positions},
          m_tables(m_walk, job.m_scoring, posteriors, gapWeight, job.m_windows)
    {
    }
};

WeightedPass::WeightedPass(const EngineJob& job, const Posteriors* posteriors, double gapWeight)
    : m_impl(std::make_unique<Impl>(job, posteriors, gapWeight))
{
}

WeightedPass::~WeightedPass() = default;

void WeightedPass::Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode)
{
    m_impl->m_tables.Fill(beforeNode, afterNode);
}

WeightedDerivation WeightedPass::Traceback() const
{
    return m_impl->m_tables.Trace();
}

namespace {

std::uint64_t node_bytes(int type, std::int64_t cells, std::int64_t spans)
{
    std::uint64_t bytes = sizeof(Cell) * static_cast<std::uint64_t>(slots_of(type)) * static_cast<std::uint64_t>(cells);
    if (type == NODE_START) bytes += sizeof(SpanCell) * static_cast<std::uint64_t>(spans);
    return bytes;
}

}  // namespace

std::uint64_t WeightedPass::Bytes(const SkeletalTree& tree, const std::vector<BandBox>& boxes)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < boxes.size(); ++w)
        bytes += node_bytes(tree.m_nodes[w].m_type, boxes[w].m_cells, span_count(boxes[w]));
    return bytes;
}

std::uint64_t WeightedPass::Bytes(const SkeletalTree& tree, const std::vector<FoldedCell>& cells,
                                  const BandWindows& windows)
{
    std::uint64_t bytes = 0;
    for (std::size_t w = 0; w < cells.size(); ++w) {
        int lo[4], hi[4];
        box_extent(cells, windows, w, lo, hi);
        const std::int64_t spans = std::int64_t{hi[0] - lo[0] + 1} * (hi[3] - lo[3] + 1);
        bytes += node_bytes(tree.m_nodes[w].m_type, band_node_cells(cells, windows, w), spans);
    }
    return bytes;
}
