// The score a scheme gives a derivation.
#include "aligner/common/derivationscore.h"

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

int pair_code(const AdjunctTree& t)
{
    return 4 * t.m_leftBase + t.m_rightBase;
}

}  // namespace

int derivation_score(const AlignedTree& aligned, const score::Scoring& scoring)
{
    long long total = score::START;
    const long long go = scoring.m_gapOpen;
    const auto& trans = scoring.m_trans;
    for (const AlignedTreeNode& n : aligned.m_nodes) {
        const AdjunctTree* f = n.m_foldedAT;
        const AdjunctTree* u = n.m_unfoldedAT;
        if (f != nullptr && f->m_kind == tag::AT_BRANCH) {
            total += 2LL * trans[0][0];
            continue;
        }
        const int from = state_of(aligned, n.m_child);
        if (f == nullptr) {
            total += go + trans[from][1];
        } else if (u == nullptr) {
            total += (f->m_kind == tag::AT_PAIR ? 2 * go : go) + trans[from][2];
        } else if (f->m_kind == tag::AT_PAIR && u->m_kind == tag::AT_PAIR) {
            total += scoring.m_pair[pair_code(*u)][pair_code(*f)] + trans[from][0];
        } else if (f->m_kind == tag::AT_PAIR) {
            // One unfolded base against the folded base at its own end.
            bool atFirst = false;
            for (int e = 0; e < 4; ++e) atFirst = atFirst || (u->m_span[e] != 0 && f->m_firstAt[e] != 0);
            const int folded = atFirst ? f->m_leftBase : f->m_rightBase;
            total += scoring.m_single[u->m_leftBase][folded] + scoring.m_pairBreak + trans[from][0];
        } else {
            total += scoring.m_single[u->m_leftBase][f->m_leftBase] + trans[from][0];
        }
    }
    return static_cast<int>(total);
}
