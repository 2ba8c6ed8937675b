// The plain profile of a tree and where a node's terms stand in a profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "aligner/common/eval.h"
#include "aligner/common/profile.h"
#include "skeletal/skeletal.h"

namespace {

// Builds the plain profile of a small tree, reads it back node by node through score::Terms, and
// compares what it finds with the scoring's own tables. The second test hands Terms profiles whose
// sizes do not fit the tree and expects it to throw.
TEST(Profile, ThePlainOneHoldsTheFoldedBasesTermsAtTheirPositions)
{
    // Nested and crossing pairs, a branch: each node's bases stand at their
    // own positions, a pair's terms at its opening one.
    struct Case {
        const char* m_bases;
        const char* m_structure;
    };
    for (const Case& c : {Case{"gcaucgaagc", "((.[[))]]."}, Case{"acgugcaugcau", ".((..))((.))"},
                          Case{"ggacuucc", "(((..)))"}}) {
        SCOPED_TRACE(c.m_structure);
        const SkeletalTree tree(c.m_bases, c.m_structure);
        const std::string structure = c.m_structure;
        const std::string bases = c.m_bases;
        const score::Scoring scoring = score::make_scoring("ribosum85-60", std::nullopt, std::nullopt);
        const score::Profile profile = score::plain_profile(tree, scoring);
        ASSERT_EQ(profile.m_length, static_cast<int>(structure.size()));
        const score::Terms terms(tree, scoring, &profile);
        // Node positions count from 1, hence p - 1: position 1 of "gcaucgaagc" is g, code 2.
        auto code = [&](int p) { return std::string("acgu").find(bases[static_cast<std::size_t>(p - 1)]); };
        int pairs = 0;
        for (int w = 0; w < static_cast<int>(tree.m_nodes.size()); ++w) {
            const SkeletalTreeNode& node = tree.m_nodes[static_cast<std::size_t>(w)];
            const score::NodeTerms& at = terms.Node(w);
            if (node.m_type != NODE_STEM && node.m_type != NODE_SINGLE) continue;
            EXPECT_EQ(code(at.m_first), static_cast<std::size_t>(node.m_AT->m_leftBase));
            // The folded base picks the column of m_single; Single gives that column's four rows.
            for (int x = 0; x < 4; ++x) EXPECT_EQ(terms.Single(at.m_first)[x], scoring.m_single[x][code(at.m_first)]);
            if (node.m_type == NODE_SINGLE) {
                EXPECT_EQ(structure[static_cast<std::size_t>(at.m_first - 1)], '.');
                continue;
            }
            ++pairs;
            ASSERT_LT(at.m_first, at.m_second);
            EXPECT_NE(std::string("([").find(structure[static_cast<std::size_t>(at.m_first - 1)]), std::string::npos);
            EXPECT_EQ(code(at.m_second), static_cast<std::size_t>(node.m_AT->m_rightBase));
            // A folded pair's column among the 16 is 4 * left + right, so g-c is 4 * 2 + 1 = 9.
            const int fold = 4 * node.m_AT->m_leftBase + node.m_AT->m_rightBase;
            for (int row = 0; row < 16; ++row) EXPECT_EQ(terms.Pair(at.m_first)[row], scoring.m_pair[row][fold]);
            EXPECT_EQ(terms.DeleteAll(w), 2 * scoring.m_gapOpen);
        }
        // The loop alone would not notice a stem node that is missing or repeated. "((.[[))]]."
        // has 10 positions and 2 dots, so 4 pairs must have been counted.
        EXPECT_EQ(2 * pairs, static_cast<int>(structure.size() - std::count(structure.begin(), structure.end(), '.')));
    }
}

TEST(Profile, TermsRefuseAProfileOfAnotherLength)
{
    const SkeletalTree tree("gcaaagc", "((...))");
    // One more unpaired base and the same two pairs: 8 positions against 7, so only the length
    // differs.
    const SkeletalTree other("gcaaaagc", "((....))");
    const score::Scoring scoring = score::make_scoring();
    const score::Profile profile = score::plain_profile(other, scoring);
    EXPECT_THROW(score::Terms(tree, scoring, &profile), std::invalid_argument);
    score::Profile cut = score::plain_profile(tree, scoring);
    // m_length still fits the tree here, so Terms has to check the size of the insert table as
    // well.
    cut.m_insert.pop_back();
    EXPECT_THROW(score::Terms(tree, scoring, &cut), std::invalid_argument);
}

}  // namespace
