// The plain profile of a tree, and where each node's terms stand in a
// profile.
#include "aligner/common/profile.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include "tag/tag.h"

namespace score {

namespace {

// The length is the last end of the last node's cell, so it relies on that cell reaching the end
// of the folded sequence; a tree without nodes gives 0.
int folded_length(const std::vector<FoldedCell>& cells)
{
    return cells.empty() ? 0 : cells.back()[3];
}

// The tables of a profile of n positions, all zero.
Profile empty_profile(int n)
{
    // One entry more than there are positions: positions count from 1, and the insert table needs
    // index 0 for the boundary before the first base.
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    Profile profile;
    profile.m_length = n;
    profile.m_single.assign(size, {});
    profile.m_pair.assign(size, {});
    profile.m_delete.assign(size, 0);
    profile.m_insert.assign(size, 0);
    return profile;
}

}  // namespace

Profile sequence_profile(const std::vector<int>& folded, const Scoring& scoring)
{
    Profile profile = empty_profile(static_cast<int>(folded.size()));
    // Positions count from 1 but folded from 0, hence p - 1: position 1 reads folded[0].
    for (std::size_t p = 1; p <= folded.size(); ++p)
        for (int x = 0; x < scoring.m_letters; ++x)
            profile.m_single[p][static_cast<std::size_t>(x)] = scoring.m_single[x][folded[p - 1]];
    // Entry 0 of the deletes stays zero because no base stands there, while the inserts are filled
    // from 0: n bases have n + 1 boundaries.
    std::fill(profile.m_delete.begin() + 1, profile.m_delete.end(), scoring.m_gapOpen);
    std::fill(profile.m_insert.begin(), profile.m_insert.end(), scoring.m_gapOpen);
    return profile;
}

Profile plain_profile(const SkeletalTree& tree, const Scoring& scoring)
{
    const std::vector<FoldedCell> cells = folded_cells(tree);
    Profile profile = sequence_profile(folded_bases(tree, cells), scoring);
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w) {
        const SkeletalTreeNode& node = tree.m_nodes[w];
        if (node.m_type != NODE_STEM) continue;
        const tag::AdjunctTree& t = *node.m_AT;
        // Only the row at a stem's first base is filled; all other pair rows keep their zeros.
        auto& pair = profile.m_pair[static_cast<std::size_t>(folded_position(t.m_firstAt, cells[w]))];
        // The row runs over unfolded pairs, the column is the folded pair. Folded codes stay
        // within 0..3, so the column's factor is 4 even when m_letters is larger: left 2 and right
        // 1 give column 9.
        for (int row = 0; row < scoring.m_letters * scoring.m_letters; ++row)
            pair[static_cast<std::size_t>(row)] = scoring.m_pair[row][4 * t.m_leftBase + t.m_rightBase];
    }
    return profile;
}

Terms::Terms(const SkeletalTree& tree, const Scoring& scoring, const Profile* profile)
    : m_profile(profile), m_cells(folded_cells(tree)), m_nodes(tree.m_nodes.size())
{
    const int n = folded_length(m_cells);
    // m_profile then points into this very object, so a memberwise copy would refer to the
    // source's m_plain; that is why copying is deleted.
    if (m_profile == nullptr) {
        m_plain = plain_profile(tree, scoring);
        m_profile = &m_plain;
    }
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    // The accessors index these tables unchecked, so every size must be right before the loop
    // below reads them.
    if (m_profile->m_length != n || m_profile->m_single.size() != size || m_profile->m_pair.size() != size ||
        m_profile->m_delete.size() != size || m_profile->m_insert.size() != size)
        throw std::invalid_argument("a profile of " + std::to_string(m_profile->m_length) +
                                    " positions for a folded sequence of " + std::to_string(n));
    for (std::size_t w = 0; w < m_nodes.size(); ++w) {
        const SkeletalTreeNode& node = tree.m_nodes[w];
        NodeTerms& terms = m_nodes[w];
        for (int e = 0; e < 4; ++e)
            terms.m_insert[static_cast<std::size_t>(e)] = m_profile->m_insert[static_cast<std::size_t>(m_cells[w][e])];
        // Other nodes keep m_first and m_second at 0, which DeleteAll and Extremes read as no
        // base; their insert terms are already set above.
        if (node.m_type != NODE_STEM && node.m_type != NODE_SINGLE) continue;
        terms.m_first = folded_position(node.m_AT->m_firstAt, m_cells[w]);
        if (node.m_type == NODE_STEM) terms.m_second = folded_position(node.m_AT->m_secondAt, m_cells[w]);
    }
}

int Terms::Insert(int w, int g) const
{
    // The group's span selects one of the four cell ends, whose term the constructor has already
    // looked up.
    return Node(w).m_insert[static_cast<std::size_t>(tag::flagged_end(tag::TAG::m_ATs[g].m_span))];
}

Terms::Range Terms::Extremes(int letters) const
{
    // Each range starts inverted, so the first value widened in sets both ends.
    Range r{INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    auto widen = [](std::int64_t& lo, std::int64_t& hi, std::int64_t v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    const Profile& profile = *m_profile;
    for (int p = 1; p <= profile.m_length; ++p) {
        for (int x = 0; x < letters; ++x) widen(r.m_singleLo, r.m_singleHi, Single(p)[x]);
        widen(r.m_deleteLo, r.m_deleteHi, Delete(p));
    }
    // Only stems have a second base, so the unused zero rows of m_pair never widen the range.
    for (const NodeTerms& node : m_nodes)
        if (node.m_second > 0)
            for (int row = 0; row < letters * letters; ++row) widen(r.m_pairLo, r.m_pairHi, Pair(node.m_first)[row]);
    for (int q : profile.m_insert) widen(r.m_insertLo, r.m_insertHi, q);
    // Tables with no entry at all take no part in the bound.
    auto none = [](std::int64_t& lo, std::int64_t& hi) {
        // A range still inverted saw no value: a tree without stems gets 0..0 for pairs. Inserts
        // need no such reset, as their table has at least entry 0.
        if (lo > hi) lo = hi = 0;
    };
    none(r.m_singleLo, r.m_singleHi);
    none(r.m_pairLo, r.m_pairHi);
    none(r.m_deleteLo, r.m_deleteHi);
    return r;
}

}  // namespace score
