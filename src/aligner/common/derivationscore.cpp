// The score a scheme gives a derivation.
#include "aligner/common/derivationscore.h"

#include <vector>

#include "aligner/common/guide.h"

using tag::AdjunctTree;

namespace {

// The state a node's step leaves: 0 match (and branch), 1 insert, 2 delete;
// no node below is an end cell's match.
int state_of(const AlignedTree& tree, int index)
{
    if (index < 0) return 0;
    const AlignedTreeNode& n = tree.m_nodes.at(static_cast<std::size_t>(index));
    if (n.m_foldedAT == nullptr) return 1;
    if (n.m_unfoldedAT == nullptr) return 2;
    return 0;
}

// The profile of the derivation's own folded bases: what the engines'
// plain run reads.
score::Profile folded_profile(const AlignedTree& aligned, const std::vector<FoldedCell>& cells,
                              const score::Scoring& scoring)
{
    // The traceback appends a node after its children, so the last cell is the outermost one and
    // its fourth entry gives the number of folded bases; an empty derivation has none.
    std::vector<int> bases(cells.empty() ? 0 : static_cast<std::size_t>(cells.back()[3]), 0);
    for (std::size_t w = 0; w < aligned.m_nodes.size(); ++w) {
        const AdjunctTree* f = aligned.m_nodes[w].m_foldedAT;
        if (f == nullptr || f->m_kind == tag::AT_BRANCH) continue;
        // Folded positions count from 1 and bases from 0, hence the - 1.
        bases[static_cast<std::size_t>(folded_position(f->m_firstAt, cells[w]) - 1)] = f->m_leftBase;
        if (f->m_kind == tag::AT_PAIR)
            bases[static_cast<std::size_t>(folded_position(f->m_secondAt, cells[w]) - 1)] = f->m_rightBase;
    }
    // Bases alone don't tell which of them pair, so the loop below fills the pair terms from the
    // derivation's own pairs, each under the position of its first base.
    score::Profile profile = score::sequence_profile(bases, scoring);
    for (std::size_t w = 0; w < aligned.m_nodes.size(); ++w) {
        const AdjunctTree* f = aligned.m_nodes[w].m_foldedAT;
        if (f == nullptr || f->m_kind != tag::AT_PAIR) continue;
        auto& pair = profile.m_pair[static_cast<std::size_t>(folded_position(f->m_firstAt, cells[w]))];
        for (int row = 0; row < scoring.m_letters * scoring.m_letters; ++row)
            pair[static_cast<std::size_t>(row)] = scoring.m_pair[row][4 * f->m_leftBase + f->m_rightBase];
    }
    return profile;
}

}  // namespace

int derivation_score(const AlignedTree& aligned, const score::Scoring& scoring, const score::Profile* profile)
{
    const std::vector<FoldedCell> cells =
        folded_cells_of(static_cast<int>(aligned.m_nodes.size()), [&aligned](int w) {
            const AlignedTreeNode& n = aligned.m_nodes[static_cast<std::size_t>(w)];
            return FoldedStep{n.m_child, n.m_child2, n.m_foldedAT};
        });
    // Declared outside the if because profile may point to it until the return.
    score::Profile own;
    if (profile == nullptr) {
        own = folded_profile(aligned, cells, scoring);
        profile = &own;
    }
    auto at = [](const std::vector<int>& terms, int p) { return static_cast<long long>(terms[static_cast<std::size_t>(p)]); };
    long long total = score::START;
    const auto& trans = scoring.m_trans;
    for (std::size_t w = 0; w < aligned.m_nodes.size(); ++w) {
        const AlignedTreeNode& n = aligned.m_nodes[w];
        const AdjunctTree* f = n.m_foldedAT;
        const AdjunctTree* u = n.m_unfoldedAT;
        if (f != nullptr && f->m_kind == tag::AT_BRANCH) {
            // A branch consumes no bases itself; it only joins two parts, each entered as a match.
            total += 2LL * trans[0][0];
            continue;
        }
        const int from = state_of(aligned, n.m_child);
        if (f == nullptr) {
            // The transition turns a gap-open into an extension: with -4 and -2, trans[1][1] is 2,
            // so a run pays -4 for its first base and -4 + 2 = -2 for each further one.
            total += at(profile->m_insert, cells[w][static_cast<std::size_t>(tag::flagged_end(u->m_span))]) +
                     trans[from][1];
            continue;
        }
        const int first = folded_position(f->m_firstAt, cells[w]);
        // Positions start at 1, so 0 can mark a tree without a second base.
        const int second = f->m_kind == tag::AT_PAIR ? folded_position(f->m_secondAt, cells[w]) : 0;
        // Dereferences u, so it may be called only where u is known to be non-null.
        auto single = [&](int p) { return profile->m_single[static_cast<std::size_t>(p)][static_cast<std::size_t>(u->m_leftBase)]; };
        if (u == nullptr) {
            // A deleted pair pays for both bases but takes one transition: with the same gap
            // scores -8 after a match, -6 after another deletion.
            total += at(profile->m_delete, first) + (second > 0 ? at(profile->m_delete, second) : 0) +
                     trans[from][2];
        } else if (f->m_kind == tag::AT_PAIR && u->m_kind == tag::AT_PAIR) {
            total += profile->m_pair[static_cast<std::size_t>(first)][static_cast<std::size_t>(
                         scoring.PairRow(u->m_leftBase, u->m_rightBase))] +
                     trans[from][0];
        } else if (f->m_kind == tag::AT_PAIR) {
            // One unfolded base against the folded base at its own end.
            bool atFirst = false;
            // The unfolded base belongs to whichever folded base is flagged at the same end of the
            // cell; the partner is the one deleted, paid by m_pairBreak, and the step still counts
            // as a match for the node above.
            for (int e = 0; e < 4; ++e) atFirst = atFirst || (u->m_span[e] != 0 && f->m_firstAt[e] != 0);
            total += single(atFirst ? first : second) + scoring.m_pairBreak + trans[from][0];
        } else {
            total += single(first) + trans[from][0];
        }
    }
    // Summed in 64 bits, so only the final total has to fit an int.
    return static_cast<int>(total);
}
