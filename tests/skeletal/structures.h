// Test helpers for skeletal trees: a readable form of the nodes, and random
// structures of the kinds real folded RNAs hold.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "skeletal/skeletal.h"

namespace skeletal_test {

// Nodes as "TYPE tree <child,child2" joined by " | ".
inline std::string render(const std::vector<SkeletalTreeNode>& nodes)
{
    static const char* const NAMES[] = {"STEM", "SINGLE", "END", "ROOT", "BRANCH", "START"};
    std::string out;
    for (std::size_t x = 0; x < nodes.size(); ++x) {
        const SkeletalTreeNode& n = nodes[x];
        if (x > 0) out += " | ";
        out += n.m_type >= 0 && n.m_type <= NODE_START ? NAMES[n.m_type] : "?";
        if (n.m_AT != nullptr) {
            const tag::AdjunctTree* const table = tag::TAG::m_ATs.data();
            const bool inTable = n.m_AT >= table && n.m_AT < table + tag::TAG::m_ATs.size();
            out += ' ';
            out += inTable ? std::to_string(n.m_AT->m_id) : "?";
        }
        if (n.m_child >= 0) {
            out += " <";
            out += std::to_string(n.m_child);
        }
        if (n.m_child2 >= 0) {
            out += ',';
            out += std::to_string(n.m_child2);
        }
    }
    return out;
}

// Structures with nested multiloops, crossing "[]" pairs and unpaired runs.
inline std::string random_structure(std::mt19937& rng, int maxLength)
{
    std::string s;
    const auto grow = [&](auto& self, int depth) -> void {
        const int parts = 1 + static_cast<int>(rng() % 4);
        for (int p = 0; p < parts && static_cast<int>(s.size()) + 2 <= maxLength; ++p) {
            const unsigned pick = rng() % 8;
            if (pick < 3 || depth > 4) {
                s += '.';
            } else if (pick < 7) {
                s += '(';
                self(self, depth + 1);
                s += ')';
            } else {
                s += '[';
                self(self, depth + 1);
                s += ']';
            }
        }
    };
    grow(grow, 0);
    // Cross some "[]" pairs over "()" pairs: swap a closing "]" into place.
    if (rng() % 2 == 0) {
        for (std::size_t x = 0; x + 1 < s.size(); ++x)
            if (s[x] == ']' && s[x + 1] == ')' && rng() % 2 == 0) std::swap(s[x], s[x + 1]);
    }
    return s;
}

// Bases for a structure, drawn uniformly.
inline std::string random_bases(std::mt19937& rng, std::size_t length)
{
    std::string bases;
    for (std::size_t p = 0; p < length; ++p) bases += "acgu"[rng() % 4];
    return bases;
}

}  // namespace skeletal_test
