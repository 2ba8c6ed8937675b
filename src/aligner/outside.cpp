// The outside pass: nodes from the root down, each cell pulling from every
// cell that reads it in the inside recurrences, and the posteriors of the
// steps on the way.
#include "aligner/outside.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tag/tag.h"

using tag::AdjunctTree;
using tag::Pos_M;
using tag::TAG;
using Row = BoxWalk::Row;

namespace {

// The cell above `cell` from which tree u took its bases.
Pos_M above(const AdjunctTree& u, const Pos_M& cell)
{
    return {cell.m_i - u.m_span[0], cell.m_j + u.m_span[1], cell.m_k - u.m_span[2], cell.m_l + u.m_span[3]};
}

std::vector<int> parents_of(const SkeletalTree& tree)
{
    std::vector<int> parents(tree.m_nodes.size(), -1);
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        const SkeletalTreeNode& n = tree.m_nodes[w];
        if (n.m_child >= 0) parents[static_cast<std::size_t>(n.m_child)] = static_cast<int>(w);
        if (n.m_child2 >= 0) parents[static_cast<std::size_t>(n.m_child2)] = static_cast<int>(w);
    }
    return parents;
}

// The fates one row of a node's cells adds to: the bases its parent's
// match steps take (at the parent's first and second folded base), the
// bases its own insert steps take (at each insert group), and the parent's
// folded bases deleted.
struct FateRow {
    static constexpr int LISTS = 4;  // first, second, insert group 0, insert group 1
    double* m_base;
    int m_length;
    double& At(int list, int p) { return m_base[static_cast<std::size_t>(list) * m_length + p]; }
    double& Deleted(int side) { return m_base[static_cast<std::size_t>(LISTS) * m_length + side]; }
    static std::size_t Size(int length) { return static_cast<std::size_t>(LISTS) * length + 2; }
};

class OutsidePass {
public:
    OutsidePass(const BoxWalk& grammar, const score::Scoring& scoring, const ExpTable& weights,
                SumTables& inside, const SumValue& partition)
        : m_g(grammar), m_tree(grammar.m_tree), m_seq(grammar.m_seq), m_scoring(scoring),
          m_w(weights), m_inside(inside), m_outside(grammar.m_tree, grammar.m_boxes),
          m_partition(partition), m_parents(parents_of(grammar.m_tree)),
          m_posteriors(grammar.Length(), static_cast<int>(grammar.m_cells.back()[3]))
    {
    }

    Posteriors Run()
    {
        const int count = static_cast<int>(m_tree.m_nodes.size());
        const int root = count - 1;
        const int L = m_g.Length();
        std::vector<int> childrenLeft(static_cast<std::size_t>(count), 0);
        for (int w = 0; w < count; ++w)
            if (m_parents[static_cast<std::size_t>(w)] >= 0) ++childrenLeft[static_cast<std::size_t>(m_parents[static_cast<std::size_t>(w)])];
        // Every derivation ends at a root cell (0, x, x, L).
        m_outside.Allocate(root);
        const BandBox& rb = m_g.m_boxes[static_cast<std::size_t>(root)];
        for (int x = 0; x <= L; ++x)
            if (rb.Contains(0, x, x, L)) m_outside.Put(root, 0, rb.Index(0, x, x, L), {0, 1.0});
        for (int c = root - 1; c >= 0; --c) {
            const int p = m_parents[static_cast<std::size_t>(c)];
            if (p < 0) continue;
            m_outside.Allocate(c);
            Node(c, p);
            if (--childrenLeft[static_cast<std::size_t>(p)] == 0) {
                m_outside.Release(p);
                const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
                m_inside.Release(pn.m_child);
                if (pn.m_child2 >= 0) m_inside.Release(pn.m_child2);
            }
        }
        for (int w = 0; w < count; ++w) {
            m_outside.Release(w);
            m_inside.Release(w);
        }
        for (double v : m_posteriors.m_match) Check(v);
        for (double v : m_posteriors.m_insert) Check(v);
        for (double v : m_posteriors.m_deleted) Check(v);
        m_posteriors.m_best = m_partition.m_max;
        m_posteriors.m_logPartition = m_w.m_lambda * m_partition.m_max + std::log(m_partition.m_ratio);
        return std::move(m_posteriors);
    }

private:
    static void Check(double v)
    {
        if (!std::isfinite(v)) throw std::range_error("a posterior left the range of doubles");
    }

    // The posterior of a step: outside of its target, its weight, inside of
    // its source, over the sum.
    double Step(const SumValue& out, std::int64_t term, const SumValue& in) const
    {
        if (!in.Set()) return 0;
        const std::int64_t d = std::int64_t{m_partition.m_max} - (out.m_max + term + in.m_max);
        const double weight = d >= 0 ? m_w.Down(d) : std::exp(-m_w.m_lambda * static_cast<double>(d));
        return weight * out.m_ratio * in.m_ratio * m_inverse;
    }

    SumValue Out(int node, int slot, const Pos_M& c) const
    {
        return m_outside.At(node, slot, c.m_i, c.m_j, c.m_k, c.m_l);
    }
    SumValue In(int node, int slot, const Pos_M& c) const
    {
        return m_inside.At(node, slot, c.m_i, c.m_j, c.m_k, c.m_l);
    }

    // A step that reads a cell of node c: the outside value of the cell it
    // makes, its term but for the transition, the state it makes (-1: no
    // transition is added) and the fates it gives: unfolded bases at up to
    // two fate lists, and which of the parent's folded bases it deletes.
    struct Reader {
        SumValue m_out;
        std::int64_t m_term = 0;
        int m_to = -1;
        int m_list[2] = {-1, -1};
        int m_base[2] = {0, 0};
        bool m_deleted[2] = {false, false};
    };
    static constexpr int MOST_READERS = 6;

    // The cells a step reads from for every cell of a row: the row above in
    // one table, the cell for target l at m_base + l, where m_first <= l <=
    // m_last.
    struct RowSource {
        const std::int32_t* m_max = nullptr;
        const double* m_ratio = nullptr;
        std::int64_t m_base = 0;
        int m_first = 1, m_last = 0;

        SumValue At(int l) const
        {
            if (l < m_first || l > m_last) return {};
            return {m_max[m_base + l], m_ratio[m_base + l]};
        }
    };
    // The source in node's table slot of tables for the cells above a row
    // after tree u took its bases (null: the row itself).
    RowSource Source(const SumTables& tables, int node, int slot, const Row& row, const AdjunctTree* u) const
    {
        const int s0 = u ? u->m_span[0] : 0, s1 = u ? u->m_span[1] : 0, s2 = u ? u->m_span[2] : 0,
                  s3 = u ? u->m_span[3] : 0;
        const int i = row.m_i - s0, j = row.m_j + s1, k = row.m_k - s2;
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(node)];
        RowSource source;
        const std::int32_t* max = tables.MaxData(node, slot);
        if (max == nullptr || i < b.m_lo[0] || i > b.m_hi[0] || j < b.m_lo[1] || j > b.m_hi[1] || k < b.m_lo[2] ||
            k > b.m_hi[2] || i > j || j > k)
            return source;
        source.m_max = max;
        source.m_ratio = tables.RatioData(node, slot);
        source.m_base = b.RowBase(i, j, k) + s3;
        source.m_first = std::max(b.m_lo[3], k) - s3;
        source.m_last = b.m_hi[3] - s3;
        return source;
    }
    // What a row's readers read: the parent's match (tree, first base, second
    // base), delete and merge steps, and the node's own inserts.
    enum { PAIR_SOURCE, FIRST_SOURCE, SECOND_SOURCE, DELETE_SOURCE, MERGE_SOURCE, INSERT_SOURCE, SOURCES = 7 };
    void RowSources(int c, int p, const int (&groups)[2], const Row& row, RowSource (&sources)[SOURCES]) const
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        for (RowSource& source : sources) source = RowSource{};
        if (pn.m_type == NODE_STEM || pn.m_type == NODE_SINGLE) {
            const AdjunctTree& t = *pn.m_AT;
            sources[PAIR_SOURCE] = Source(m_outside, p, 0, row, &t);
            if (pn.m_type == NODE_STEM) {
                sources[FIRST_SOURCE] = Source(m_outside, p, 0, row, &TAG::m_ATs[tag::PAIR_FIRST_SINGLE[t.m_group / 16]]);
                sources[SECOND_SOURCE] = Source(m_outside, p, 0, row, &TAG::m_ATs[tag::PAIR_SECOND_SINGLE[t.m_group / 16]]);
            }
            sources[DELETE_SOURCE] = Source(m_outside, p, 2, row, nullptr);
        } else if (pn.m_type == NODE_ROOT || pn.m_type == NODE_START) {
            sources[MERGE_SOURCE] = Source(m_outside, p, 0, row, nullptr);
        }
        for (int g = 0; g < 2; ++g)
            if (groups[g] >= 0) sources[INSERT_SOURCE + g] = Source(m_outside, c, 1, row, &TAG::m_ATs[groups[g]]);
    }

    // The parent's steps that read cell of node c.
    int ParentReaders(int c, int p, const Pos_M& cell, const RowSource (&sources)[SOURCES],
                      Reader (&readers)[MOST_READERS]) const
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        int count = 0;
        // A match of the parent's tree u reading cell, at the cell above.
        auto match = [&](const AdjunctTree& u, int from) -> Reader* {
            const SumValue out = sources[from].At(cell.m_l);
            if (!out.Set()) return nullptr;
            const Pos_M x = above(u, cell);
            Reader& r = readers[count++];
            r = Reader{};
            r.m_out = out;
            r.m_to = 0;
            r.m_base[0] = BoxWalk::BaseAt(u.m_firstAt, x);
            r.m_base[1] = BoxWalk::BaseAt(u.m_secondAt, x);
            return &r;
        };
        switch (pn.m_type) {
        case NODE_STEM:
        case NODE_SINGLE: {
            const AdjunctTree& t = *pn.m_AT;
            const bool stem = pn.m_type == NODE_STEM;
            if (Reader* r = match(t, PAIR_SOURCE)) {
                const int a = m_seq[static_cast<std::size_t>(r->m_base[0])];
                if (stem) {
                    const int b = m_seq[static_cast<std::size_t>(r->m_base[1])];
                    r->m_term = m_scoring.m_pair[m_scoring.PairRow(a, b)][4 * t.m_leftBase + t.m_rightBase];
                    r->m_list[1] = 1;
                } else {
                    r->m_term = m_scoring.m_single[a][t.m_leftBase];
                }
                r->m_list[0] = 0;
            }
            if (stem) {
                const int groups[2] = {tag::PAIR_FIRST_SINGLE[t.m_group / 16],
                                       tag::PAIR_SECOND_SINGLE[t.m_group / 16]};
                const int folded[2] = {t.m_leftBase, t.m_rightBase};
                for (int side = 0; side < 2; ++side) {
                    Reader* r = match(TAG::m_ATs[groups[side]], side == 0 ? FIRST_SOURCE : SECOND_SOURCE);
                    if (r == nullptr) continue;
                    const int a = m_seq[static_cast<std::size_t>(r->m_base[0])];
                    const bool free = m_g.m_ends.DeleteAt(side == 0 ? t.m_secondAt : t.m_firstAt, above(TAG::m_ATs[groups[side]], cell));
                    r->m_term = FreeEnds::BreakTerm(m_scoring, free) + m_scoring.m_single[a][folded[side]];
                    r->m_list[0] = side;
                    r->m_deleted[1 - side] = true;
                }
            }
            // The parent's delete step reads the same cell.
            const SumValue out = sources[DELETE_SOURCE].At(cell.m_l);
            if (out.Set()) {
                Reader& r = readers[count++];
                r = Reader{};
                r.m_out = out;
                const int paid = (m_g.m_ends.DeleteAt(t.m_firstAt, cell) ? 0 : 1) +
                                 (stem && !m_g.m_ends.DeleteAt(t.m_secondAt, cell) ? 1 : 0);
                // The transition comes with a paid base only.
                r.m_term = std::int64_t{m_scoring.m_gapOpen} * paid;
                r.m_to = paid > 0 ? 2 : -1;
                r.m_deleted[0] = true;
                r.m_deleted[1] = stem;
            }
            break;
        }
        case NODE_ROOT:
        case NODE_START:
        case NODE_BRANCH: {
            Reader& r = readers[count];
            r = Reader{};
            if (pn.m_type != NODE_BRANCH) {
                r.m_out = sources[MERGE_SOURCE].At(cell.m_l);
                if (pn.m_type == NODE_ROOT) r.m_term = score::START;
            } else if (c == pn.m_child) {
                SumAccumulator sum;
                Continuing(sum, p, cell);
                r.m_out = sum.Value();
            } else if (cell.m_j == cell.m_k) {
                r.m_out = m_outside.Span(c, cell.m_i, cell.m_l);
            }
            if (r.m_out.Set()) ++count;
            break;
        }
        default:
            break;
        }
        return count;
    }

    // Node c's own insert steps that read cell, each from the insert state
    // one base longer at its group's end.
    int InsertReaders(int c, const int (&groups)[2], const Pos_M& cell, const RowSource (&sources)[SOURCES],
                      Reader (&readers)[MOST_READERS], int count) const
    {
        for (int g = 0; g < 2; ++g) {
            if (groups[g] < 0) continue;
            const AdjunctTree& single = TAG::m_ATs[groups[g]];
            const SumValue out = sources[INSERT_SOURCE + g].At(cell.m_l);
            if (!out.Set()) continue;
            const Pos_M x = above(single, cell);
            Reader& r = readers[count++];
            r = Reader{};
            r.m_out = out;
            const bool free = m_g.m_ends.Insert(m_g.m_cells[static_cast<std::size_t>(c)][tag::flagged_end(single.m_span)]);
            r.m_term = free ? 0 : m_scoring.m_gapOpen;
            r.m_to = free ? -1 : 1;
            r.m_list[0] = 2 + g;
            r.m_base[0] = BoxWalk::BaseAt(single.m_firstAt, x);
        }
        return count;
    }

    // Each state of the cell at index in node c's box from its readers, added
    // to what it holds, and the posteriors of the steps. The readers are
    // summed by the state they make of the cell, once, and each state takes
    // those sums with its transitions; a step's posterior takes the inside
    // value that step reads (inside.cpp keeps one per state made).
    void Pull(const SumTables::View& inside, SumTables::View& outside, bool adding, std::int64_t index,
              const Reader* readers, int count, FateRow& fates)
    {
        const auto x = static_cast<std::size_t>(index);
        SumValue in[3];
        for (int t = 0; t < 3; ++t) {
            const int from = t < inside.m_slots ? t : 0;  // a node of one state keeps one value
            in[t] = {inside.m_max[from][x], inside.m_ratio[from][x]};
        }
        SumAccumulator made[4];  // by the state the step makes: match, insert, delete, none
        for (int k = 0; k < count; ++k) {
            const Reader& r = readers[k];
            const int to = r.m_to >= 0 ? r.m_to : 3;
            made[to].Add(r.m_out.m_max + r.m_term, r.m_out.m_ratio, m_w);
            if (r.m_list[0] < 0 && !r.m_deleted[0] && !r.m_deleted[1]) continue;
            const double step = Step(r.m_out, r.m_term, in[r.m_to >= 0 ? r.m_to : 0]);
            for (int e = 0; e < 2; ++e) {
                if (r.m_list[e] >= 0) fates.At(r.m_list[e], r.m_base[e]) += step;
                if (r.m_deleted[e]) fates.Deleted(e) += step;
            }
        }
        const auto& trans = m_scoring.m_trans;
        auto add = [&](SumAccumulator& sum, const SumAccumulator& part, std::int64_t term) {
            if (part.m_ratio != 0) sum.Add(part.m_max + term, part.m_ratio, m_w);
        };
        auto put = [&](int s, SumAccumulator sum) {
            if (adding) add(sum, SumAccumulator{outside.m_max[s][x], outside.m_ratio[s][x]}, 0);
            outside.m_max[s][x] = sum.m_max;
            outside.m_ratio[s][x] = sum.m_ratio;
        };
        if (m_diagonal) {
            // Only a gap that goes on changes its transition: the sums of the
            // other steps serve each state.
            SumAccumulator plain = made[0];
            add(plain, made[3], 0);
            if (outside.m_slots == 1) {
                add(plain, made[1], 0);
                add(plain, made[2], 0);
                put(0, plain);
                return;
            }
            SumAccumulator withDeletes = plain, withInserts = plain;
            add(withDeletes, made[2], 0);
            add(withInserts, made[1], 0);
            SumAccumulator merged = withDeletes, inserting = withDeletes, deleting = withInserts;
            add(merged, made[1], 0);
            add(inserting, made[1], trans[1][1]);
            add(deleting, made[2], trans[2][2]);
            put(0, merged);
            put(1, inserting);
            put(2, deleting);
            return;
        }
        for (int s = 0; s < outside.m_slots; ++s) {
            SumAccumulator sum;
            for (int to = 0; to < 4; ++to) add(sum, made[to], to < 3 ? trans[s][to] : 0);
            put(s, sum);
        }
    }

    // The continuing part's cell (a start node's) of branch p: every branch
    // cell that splits into it, times the closed part's span of the split.
    void Continuing(SumAccumulator& sum, int p, const Pos_M& c) const
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(p)];
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        auto add = [&](const Pos_M& x, int from, int to) {
            const SumValue out = Out(p, 0, x);
            if (!out.Set()) return;
            const SumValue closed = m_inside.Span(pn.m_child2, from, to);
            if (closed.Set()) sum.Add(out.m_max + closed.m_max + join, out.m_ratio * closed.m_ratio, m_w);
        };
        switch (pn.m_AT->m_group) {
        case tag::BRANCH_E0:  // continuing (m, j, k, l), closed [i, m)
            for (int i = b.m_lo[0]; i <= std::min(c.m_i, b.m_hi[0]); ++i) add({i, c.m_j, c.m_k, c.m_l}, i, c.m_i);
            break;
        case tag::BRANCH_E1:  // continuing (i, m, k, l), closed [m, j)
            for (int j = std::max(c.m_j, b.m_lo[1]); j <= std::min(c.m_k, b.m_hi[1]); ++j)
                add({c.m_i, j, c.m_k, c.m_l}, c.m_j, j);
            break;
        case tag::BRANCH_E3:  // continuing (i, j, k, m), closed [m, l)
            for (int l = std::max(c.m_l, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({c.m_i, c.m_j, c.m_k, l}, c.m_l, l);
            break;
        case tag::BRANCH_E2:  // continuing (i, j, m, l), closed [k, m)
            for (int k = std::max(c.m_j, b.m_lo[2]); k <= std::min(c.m_k, b.m_hi[2]); ++k)
                add({c.m_i, c.m_j, k, c.m_l}, k, c.m_k);
            break;
        default:
            break;
        }
    }

    // The closed part's span (a, z) of branch p (node c is the closed start
    // node): every branch cell whose split leaves it, times the continuing
    // part's cell of the split.
    SumValue Closed(int c, int p, int a, int z) const
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        (void)c;
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(p)];
        const std::int64_t join = 2 * std::int64_t{m_scoring.m_trans[0][0]};
        SumAccumulator sum;
        auto add = [&](const Pos_M& x, const Pos_M& continuing) {
            const SumValue out = Out(p, 0, x);
            if (!out.Set()) return;
            const SumValue part = In(pn.m_child, 0, continuing);
            if (part.Set()) sum.Add(out.m_max + part.m_max + join, out.m_ratio * part.m_ratio, m_w);
        };
        switch (pn.m_AT->m_group) {
        case tag::BRANCH_E0:  // closed [a, z) at e0: (a, j, k, l) over (z, j, k, l)
            for (int j = std::max(z, b.m_lo[1]); j <= b.m_hi[1]; ++j)
                for (int k = std::max(j, b.m_lo[2]); k <= b.m_hi[2]; ++k)
                    for (int l = std::max(k, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({a, j, k, l}, {z, j, k, l});
            break;
        case tag::BRANCH_E1:  // closed [a, z) at e1: (i, z, k, l) over (i, a, k, l)
            for (int i = b.m_lo[0]; i <= std::min(a, b.m_hi[0]); ++i)
                for (int k = std::max(z, b.m_lo[2]); k <= b.m_hi[2]; ++k)
                    for (int l = std::max(k, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({i, z, k, l}, {i, a, k, l});
            break;
        case tag::BRANCH_E3:  // closed [a, z) at e3: (i, j, k, z) over (i, j, k, a)
            for (int i = b.m_lo[0]; i <= b.m_hi[0]; ++i)
                for (int j = std::max(i, b.m_lo[1]); j <= b.m_hi[1]; ++j)
                    for (int k = std::max(j, b.m_lo[2]); k <= std::min(a, b.m_hi[2]); ++k)
                        add({i, j, k, z}, {i, j, k, a});
            break;
        case tag::BRANCH_E2:  // closed [a, z) at e2: (i, j, a, l) over (i, j, z, l)
            for (int i = b.m_lo[0]; i <= b.m_hi[0]; ++i)
                for (int j = std::max(i, b.m_lo[1]); j <= std::min(a, b.m_hi[1]); ++j)
                    for (int l = std::max(z, b.m_lo[3]); l <= b.m_hi[3]; ++l) add({i, j, a, l}, {i, j, z, l});
            break;
        default:
            break;
        }
        return sum.Value();
    }

    void Node(int c, int p)
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(c)];
        const int L = m_g.Length();
        int groups[2];
        m_g.InsertGroups(c, groups);
        const bool inserts = groups[0] >= 0 || groups[1] >= 0;
        bool readsLastRow = false;
        for (int g : groups) readsLastRow = readsLastRow || (g >= 0 && TAG::m_ATs[g].m_span[0] != 0);
        const int rows = std::max(0, b.m_hi[0] - b.m_lo[0] + 1);
        m_fates.assign(static_cast<std::size_t>(rows) * FateRow::Size(L), 0.0);
        auto fateRow = [&](int i) {
            return FateRow{m_fates.data() + static_cast<std::size_t>(i - b.m_lo[0]) * FateRow::Size(L), L};
        };

        // A closed part's spans first: its cells (a, j, j, z) read them.
        if (pn.m_type == NODE_BRANCH && c == pn.m_child2)
            m_g.Rows(c, false, true, [&](int a) {
                for (int z = std::max(a, b.m_lo[3]); z <= b.m_hi[3]; ++z) m_outside.PutSpan(c, a, z, Closed(c, p, a, z));
            });

        // From the parent, and from the node's own inserts where those read
        // no other row; else they follow, row after row.
        const bool together = inserts && !readsLastRow;
        const SumTables::View inside = m_inside.ViewOf(c);
        SumTables::View outside = m_outside.ViewOf(c);
        // One pass over the cells: from the parent, from the node's inserts,
        // or both; adding to what the cells hold after the first.
        auto pass = [&](bool shareable, bool parent, bool own) {
            m_g.Rows(c, false, shareable, [&](int i) {
                FateRow fates = fateRow(i);
                Reader readers[MOST_READERS];
                RowSource sources[SOURCES];
                m_g.BackwardRows(c, i, [&](const Row& row) {
                    RowSources(c, p, groups, row, sources);
                    for (int l = row.m_last; l >= row.m_first; --l) {
                        const std::int64_t index = row.m_base + l;
                        // A cell no derivation reaches matters to no posterior.
                        if (inside.m_ratio[0][static_cast<std::size_t>(index)] == 0) continue;
                        const Pos_M cell{row.m_i, row.m_j, row.m_k, l};
                        int count = parent ? ParentReaders(c, p, cell, sources, readers) : 0;
                        if (own) count = InsertReaders(c, groups, cell, sources, readers, count);
                        Pull(inside, outside, !parent, index, readers, count, fates);
                    }
                });
            });
        };
        pass(true, true, together);
        if (inserts && !together) pass(false, false, true);
        Collect(c, p, rows, fateRow);
    }

    // Adds the rows' fates to the posteriors, rows in increasing order.
    template <class RowOf>
    void Collect(int c, int p, int rows, RowOf&& fateRow)
    {
        const SkeletalTreeNode& pn = m_tree.m_nodes[static_cast<std::size_t>(p)];
        const BandBox& b = m_g.m_boxes[static_cast<std::size_t>(c)];
        const int L = m_g.Length();
        int folded[2] = {-1, -1};
        if (pn.m_type == NODE_STEM || pn.m_type == NODE_SINGLE) {
            folded[0] = m_g.FoldedAt(p, pn.m_AT->m_firstAt);
            if (pn.m_type == NODE_STEM) folded[1] = m_g.FoldedAt(p, pn.m_AT->m_secondAt);
        }
        int groups[2];
        m_g.InsertGroups(c, groups);
        int boundary[2] = {-1, -1};
        for (int g = 0; g < 2; ++g)
            if (groups[g] >= 0)
                boundary[g] = m_g.m_cells[static_cast<std::size_t>(c)][tag::flagged_end(TAG::m_ATs[groups[g]].m_span)];
        for (int r = 0; r < rows; ++r) {
            FateRow fates = fateRow(b.m_lo[0] + r);
            for (int side = 0; side < 2; ++side) {
                if (folded[side] < 0) continue;
                for (int q = 0; q < L; ++q) m_posteriors.Match(q, folded[side]) += fates.At(side, q);
                m_posteriors.m_deleted[static_cast<std::size_t>(folded[side])] += fates.Deleted(side);
            }
            for (int g = 0; g < 2; ++g) {
                if (boundary[g] < 0) continue;
                for (int q = 0; q < L; ++q) m_posteriors.Insert(q, boundary[g]) += fates.At(2 + g, q);
            }
        }
    }

    const BoxWalk& m_g;
    const SkeletalTree& m_tree;
    const std::vector<int>& m_seq;
    const score::Scoring& m_scoring;
    const ExpTable& m_w;
    SumTables& m_inside;
    SumTables m_outside;
    const SumValue m_partition;
    const double m_inverse = 1 / m_partition.m_ratio;
    // Whether only the two gap diagonals of the transitions are not 0, as
    // every scheme has them.
    const bool m_diagonal = m_scoring.m_trans[0][1] == 0 && m_scoring.m_trans[0][2] == 0 &&
                            m_scoring.m_trans[1][2] == 0 && m_scoring.m_trans[2][1] == 0 &&
                            m_scoring.m_trans[1][0] == 0 && m_scoring.m_trans[2][0] == 0 &&
                            m_scoring.m_trans[0][0] == 0;
    const std::vector<int> m_parents;
    Posteriors m_posteriors;
    std::vector<double> m_fates;  // the rows of the node being done
};

}  // namespace

Posteriors outside_pass(const BoxWalk& grammar, const score::Scoring& scoring, const ExpTable& weights,
                        SumTables& inside, const SumValue& partition)
{
    return OutsidePass(grammar, scoring, weights, inside, partition).Run();
}

std::uint64_t inside_outside_peak_bytes(const SkeletalTree& tree, const std::vector<std::uint64_t>& nodeBytes)
{
    // The schedule of outside_pass: every inside table at first, one
    // outside table more per node, and a parent's outside tables and its
    // children's inside tables released once its children are done.
    const int count = static_cast<int>(tree.m_nodes.size());
    if (count == 0) return 0;
    auto bytes = [&](int w) { return nodeBytes[static_cast<std::size_t>(w)]; };
    const std::vector<int> parents = parents_of(tree);
    std::vector<int> childrenLeft(static_cast<std::size_t>(count), 0);
    std::uint64_t live = 0;
    for (int w = 0; w < count; ++w) {
        live += bytes(w);
        if (parents[static_cast<std::size_t>(w)] >= 0) ++childrenLeft[static_cast<std::size_t>(parents[static_cast<std::size_t>(w)])];
    }
    live += bytes(count - 1);
    std::uint64_t peak = live;
    for (int c = count - 2; c >= 0; --c) {
        const int p = parents[static_cast<std::size_t>(c)];
        if (p < 0) continue;
        live += bytes(c);
        peak = std::max(peak, live);
        if (--childrenLeft[static_cast<std::size_t>(p)] == 0) {
            live -= bytes(p);
            const SkeletalTreeNode& pn = tree.m_nodes[static_cast<std::size_t>(p)];
            live -= bytes(pn.m_child);
            if (pn.m_child2 >= 0) live -= bytes(pn.m_child2);
        }
    }
    return peak;
}
