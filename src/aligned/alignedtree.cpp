// Rendering of an aligned tree into the unfolded, folded and structure lines.
#include "aligned/alignedtree.h"

#include <stdexcept>

#include "seq/rna.h"

namespace {

const char GAP = '-';
const char UNPAIRED = '.';

// The letter of a base code; a code outside 0..3 (a tree without that base)
// raises std::out_of_range instead of reading past the alphabet.
char letter(int code)
{
    if (code < 0 || code > 3) throw std::out_of_range("base code out of range");
    return rna::I2C[code];
}

char bracket(const char* brackets, int kind)
{
    if (kind < 0 || kind > 1) throw std::out_of_range("bracket kind out of range");
    return brackets[kind];
}

// Does the single tree's base sit at the end that the pair tree's flags name?
bool same_end(const tag::AdjunctTree& single, const std::int32_t (&flags)[4])
{
    int sum = 0;
    for (int e = 0; e < 4; ++e) sum += single.m_span[e] * flags[e];
    return sum != 0;
}

bool is_kind(const tag::AdjunctTree* t, int kind) { return t != nullptr && t->m_kind == kind; }

// A child must lie below its parent in the post-order list, or the walk
// could loop for ever. Indices outside the list are left to the lookups,
// which raise std::out_of_range.
void check_below(int child, int parent, std::size_t size)
{
    if (child >= parent && static_cast<std::size_t>(child) < size)
        throw std::invalid_argument("aligned tree child not below its parent");
}

}  // namespace

AlignedTree::AlignedTree() : m_nodes(), m_score(0) {}

AlignedTree::~AlignedTree() = default;

void AlignedTree::ToAlignedSeq(std::string& unfoldedLine, std::string& foldedLine,
                               std::string& structureLine) const
{
    Traverse(unfoldedLine, foldedLine, structureLine, static_cast<int>(m_nodes.size()) - 1);
}

void AlignedTree::Traverse(std::string& unfoldedLine, std::string& foldedLine,
                           std::string& structureLine, int top) const
{
    Items ends[4];
    const std::size_t size = m_nodes.size();
    // Segments are consumed from their outer ends inwards, so parts met
    // later go to the back at e0 and e2 and to the front at e1 and e3.
    auto put = [&ends](int e, const Item& item) {
        if (e < 0) return;
        if (e == tag::E0 || e == tag::E2)
            ends[e].push_back(item);
        else
            ends[e].push_front(item);
    };

    for (int v = top; v >= 0;) {
        const AlignedTreeNode& n = m_nodes.at(v);
        // The folded side decides the placement whenever there is one.
        const tag::AdjunctTree* f = n.m_foldedAT != nullptr ? n.m_foldedAT : n.m_unfoldedAT;
        if (f == nullptr) throw std::invalid_argument("aligned tree node without elementary tree");
        check_below(n.m_child, v, size);

        if (f->m_kind == tag::AT_BRANCH) {
            check_below(n.m_child2, v, size);
            // The closed part sits where the split moved the cell's end.
            put(tag::split_end(f->m_group), Item(n.m_child2, 2));
        } else {
            put(tag::flagged_end(f->m_firstAt), Item(v, 0));
            if (f->m_kind == tag::AT_PAIR) put(tag::flagged_end(f->m_secondAt), Item(v, 1));
        }
        v = n.m_child;
    }

    for (const Items& items : ends) Align(unfoldedLine, foldedLine, structureLine, items);
}

void AlignedTree::Align(std::string& unfoldedLine, std::string& foldedLine,
                        std::string& structureLine, const Items& items) const
{
    for (const Item& item : items) {
        const AlignedTreeNode& n = m_nodes.at(item.first);
        const tag::AdjunctTree* u = n.m_unfoldedAT;
        const tag::AdjunctTree* f = n.m_foldedAT;

        switch (item.second) {
        case 0: {
            // A single base against a pair shows only in the column of the
            // pair base on its own end.
            char unfolded = GAP;
            if (u != nullptr &&
                (u->m_kind != tag::AT_SINGLE || !is_kind(f, tag::AT_PAIR) ||
                 same_end(*u, f->m_firstAt)))
                unfolded = letter(u->m_leftBase);
            char folded = GAP;
            if (f != nullptr &&
                (f->m_kind != tag::AT_SINGLE || !is_kind(u, tag::AT_PAIR) ||
                 same_end(*f, u->m_firstAt)))
                folded = letter(f->m_leftBase);
            const char structure =
                is_kind(u, tag::AT_PAIR) ? bracket(cOPEN, u->m_bracket) : UNPAIRED;
            // Appended only once all three are known, so a failure leaves the
            // lines equally long.
            unfoldedLine += unfolded;
            foldedLine += folded;
            structureLine += structure;
            break;
        }
        case 1: {
            char unfolded = GAP;
            if (u != nullptr) {
                if (u->m_kind != tag::AT_SINGLE)
                    unfolded = letter(u->m_rightBase);
                else if (f != nullptr && same_end(*u, f->m_secondAt))
                    unfolded = letter(u->m_leftBase);
            }
            const char folded = f == nullptr ? GAP : letter(f->m_rightBase);
            const char structure =
                is_kind(u, tag::AT_PAIR) ? bracket(cCLOSE, u->m_bracket) : UNPAIRED;
            unfoldedLine += unfolded;
            foldedLine += folded;
            structureLine += structure;
            break;
        }
        case 2: {
            std::string unfolded;
            std::string folded;
            std::string structure;
            Traverse(unfolded, folded, structure, item.first);
            unfoldedLine += unfolded;
            foldedLine += folded;
            structureLine += structure;
            break;
        }
        default:
            break;
        }
    }
}
