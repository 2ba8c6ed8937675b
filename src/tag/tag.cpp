// The bracket sets and the table of 84 elementary trees, built at compile time.
#include "tag/tag.h"

const char* const cOPEN = "([";
const char* const cCLOSE = ")]";

namespace tag {

namespace {

// 1 for the Watson-Crick pairs, 2 for the wobble pairs, 0 otherwise.
constexpr int pair_class(int first, int second)
{
    const int code = 4 * first + second;
    switch (code) {
    case 4 * 0 + 3:  // a-u
    case 4 * 3 + 0:  // u-a
    case 4 * 1 + 2:  // c-g
    case 4 * 2 + 1:  // g-c
        return 1;
    case 4 * 2 + 3:  // g-u
    case 4 * 3 + 2:  // u-g
        return 2;
    default:
        return 0;
    }
}

// The ends a group consumes, e0 e1 e2 e3, in group order: four pair groups
// of 16, four single groups of 4, four branch trees. Single groups and
// branch trees run e0, e1, e3, e2.
constexpr int PAIR_SPANS[4][4] = {{0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}, {0, 0, 1, 1}};
constexpr int PAIR_BRACKET[4] = {1, 1, 0, 0};
constexpr int SINGLE_SPANS[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}};

constexpr std::array<AdjunctTree, TREE_COUNT> build_trees()
{
    std::array<AdjunctTree, TREE_COUNT> trees{};
    for (int id = 0; id < TREE_COUNT; ++id) {
        if (id < GROUP_SINGLE_E0) {
            const int g = id / 16;
            const int* s = PAIR_SPANS[g];
            const int first = (id % 16) / 4;
            const int second = id % 4;
            trees[id] = AdjunctTree(id, 16 * g, s[0], s[1], s[2], s[3], first, second,
                                    pair_class(first, second), PAIR_BRACKET[g]);
        } else if (id < BRANCH_E0) {
            const int g = (id - GROUP_SINGLE_E0) / 4;
            const int* s = SINGLE_SPANS[g];
            trees[id] = AdjunctTree(id, GROUP_SINGLE_E0 + 4 * g, s[0], s[1], s[2], s[3],
                                    (id - GROUP_SINGLE_E0) % 4);
        } else {
            const int* s = SINGLE_SPANS[id - BRANCH_E0];
            trees[id] = AdjunctTree(id, id, s[0], s[1], s[2], s[3]);
        }
    }
    return trees;
}

}  // namespace

constinit const std::array<AdjunctTree, TREE_COUNT> TAG::m_ATs = build_trees();

}  // namespace tag
