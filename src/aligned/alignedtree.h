// The aligned tree found by the traceback, and its rendering into the three
// lines of an alignment.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "tag/tag.h"

struct AlignedTreeNode {
    int m_child;                          // node below on the same spine, -1 for none
    int m_child2;                         // top node of a closed part attached here, -1
    const tag::AdjunctTree* m_foldedAT;   // folded side's tree; null for an insertion
    const tag::AdjunctTree* m_unfoldedAT; // unfolded side's tree; null for a deletion

    friend bool operator==(const AlignedTreeNode&, const AlignedTreeNode&) = default;
};

class AlignedTree {
public:
    // (node index, role): 0 first base, 1 second base of a pair, 2 closed part.
    using Item = std::pair<int, int>;
    using Items = std::deque<Item>;

    std::vector<AlignedTreeNode> m_nodes;  // post-order, top node last
    int m_score;

    AlignedTree();
    ~AlignedTree();

    // Appends the unfolded line, the folded line and the structure line.
    // Throws std::out_of_range for a node index outside m_nodes or a base the
    // node's tree does not carry, std::invalid_argument for a node without a
    // tree or a child that is not below its parent; the strings are then
    // partly appended.
    void ToAlignedSeq(std::string& unfoldedLine, std::string& foldedLine,
                      std::string& structureLine) const;
    // Appends the lines of the spine starting at node top (nothing if < 0).
    void Traverse(std::string& unfoldedLine, std::string& foldedLine, std::string& structureLine,
                  int top) const;
    // Appends the characters of the items in order.
    void Align(std::string& unfoldedLine, std::string& foldedLine, std::string& structureLine,
               const Items& items) const;
};
