// Bracket checks, position tables and the parse of folded sequences into skeletal trees.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "skeletal/skeletal.h"
#include "skeletal/structures.h"

namespace {

using skeletal_test::random_structure;
using skeletal_test::render;
using tag::TAG;
using Cell_M = SkeletalTree::Cell_M;
using Cell_B = SkeletalTree::Cell_B;

std::string repeat(const std::string& unit, int times)
{
    std::string out;
    for (int t = 0; t < times; ++t) out += unit;
    return out;
}

// A finished tree has no tables left; it offers its members for the checks
// and the analysis to be called on.
std::unique_ptr<SkeletalTree> blank_tree()
{
    // The empty notation parses to an END and a ROOT node. They are cleared so that the node
    // indices of a later Traceback start from 0.
    auto tree = std::make_unique<SkeletalTree>("");
    tree->m_nodes.clear();
    return tree;
}

// ---------------------------------------------------------------------------
// Notation, checks and tables.

TEST(SkeletalNotation, ParenthesizeMergesBracketsWithTheirBases)
{
    struct Case {
        const char* bases;
        const char* structure;
        const char* notation;
    };
    // An opening bracket goes before its base and a closing one after it, so crossing pairs need
    // no special case: "([)].." over "gacgac" gives "(g", "[a", "c)", "g]", "a", "c".
    const Case cases[] = {
        {"ggaaacc", "((...))", "(g(gaaac)c)"},
        {"gacgac", "([)]..", "(g[ac)g]ac"},
        {"GgAaACc", "((...))", "(G(gAaAC)c)"},
        {"acgu", "x-:.", "acgu"},
        {"acgu", "((", "(a(cgu"},  // bases past a shorter structure are unpaired
        {"", "", ""},
    };
    const auto tree = blank_tree();
    for (const Case& c : cases)
        EXPECT_EQ(tree->Parenthesize(c.bases, c.structure), c.notation)
            << c.bases << " " << c.structure;
}

TEST(SkeletalNotation, AnalyzeBuildsThePositionTables)
{
    struct Case {
        const char* notation;
        const char* structure;
        std::vector<int> partner;
        std::vector<int> codes;
    };
    // Index 0 of each table is a sentinel ('*', partner 0, code -1), so bases count from 1. Codes
    // are 0 to 3 for a, c, g, u in either case, and an unpaired base has partner -1. In "*((...))"
    // base 1 pairs with 7 and base 2 with 6, so the table reads 0, 7, 6, -1, -1, -1, 2, 1.
    const Case cases[] = {
        {"(g(gaaac)c)", "*((...))", {0, 7, 6, -1, -1, -1, 2, 1}, {-1, 2, 2, 0, 0, 0, 1, 1}},
        {"(g[ac)g]ac", "*([)]..", {0, 3, 4, 1, 2, -1, -1}, {-1, 2, 0, 1, 2, 0, 1}},
        {"(G(gAaAC)c)", "*((...))", {0, 7, 6, -1, -1, -1, 2, 1}, {-1, 2, 2, 0, 0, 0, 1, 1}},
        {"[a(cg]u)a", "*[(]).", {0, 3, 4, 1, 2, -1}, {-1, 0, 1, 2, 3, 0}},
        {"", "*", {0}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notation);
        const auto tree = blank_tree();
        ASSERT_TRUE(tree->Analyze(c.notation));
        EXPECT_EQ(tree->m_structure, c.structure);
        EXPECT_EQ(tree->m_partner, c.partner);
        EXPECT_EQ(tree->m_codes, c.codes);
    }
}

TEST(SkeletalNotation, AnalyzeRejectsBracketsThatStandApartFromBases)
{
    struct Case {
        const char* notation;
        const char* structureSoFar;  // what was appended before the failure
    };
    // An opening bracket is appended before its base is read, so "(" alone leaves "*(". A closing
    // bracket is appended only once its partner is found, so "a)" leaves "*". An unclosed pair
    // shows up only at the end, when "(ac" has already given "*(.".
    const Case cases[] = {
        {"((aa))", "*("},      // second opening bracket where a base belongs
        {"(ac", "*(."},        // unclosed pair
        {"(a(c)", "*(("},      // one base opening and closing a pair
        {"(g[aa)]", "*([)"},   // one base carrying two closing brackets
        {"a)", "*"},           // closing bracket without its opening one
        {"(", "*("},           // opening bracket at the end
    };
    for (const Case& c : cases) {
        const auto tree = blank_tree();
        EXPECT_FALSE(tree->Analyze(c.notation)) << c.notation;
        EXPECT_EQ(tree->m_structure, c.structureSoFar) << c.notation;
    }
}

TEST(SkeletalNotation, LegalAndLinearStructures)
{
    struct Case {
        const char* notation;
        bool legal;
        bool linear;
    };
    // Each bracket kind is balanced on its own, which makes the crossing "(g[ac)g]ac" legal while
    // "(a]" is not. A linear structure has at most two top-level "()" pairs and one top-level "[]"
    // pair, as in "(ac)(gu)[ag]". Text that is not legal is not linear either.
    const Case cases[] = {
        {"", true, true},
        {"(g(gaaac)c)", true, true},
        {"AaCcGgUu", true, true},
        {"(g[ac)g]ac", true, true},
        {"(ac)(gu)[ag]", true, true},
        {"(ac)(gu)(ag)", true, false},  // three top-level "()" pairs
        {"[ac][gu]", true, false},      // two top-level "[]" pairs
        {"((aa))", true, true},         // brackets apart from bases pass this check
        {"(gact)", false, false},
        {"t", false, false},
        {"a c", false, false},
        {")a(", false, false},
        {"((aa", false, false},
        {"(a]", false, false},
    };
    const auto tree = blank_tree();
    for (const Case& c : cases) {
        EXPECT_EQ(tree->IsLegalStructure(c.notation), c.legal) << c.notation;
        EXPECT_EQ(tree->IsLinear(c.notation), c.linear) << c.notation;
    }
}

TEST(SkeletalApplicability, ByStructureAndChildCell)
{
    struct Case {
        const char* notation;
        int tree;
        int first, last;
        int i, j, k, l;
        bool applicable;
    };
    // The numbers i, j, k, l are boundaries between bases: segment 1 holds bases i+1 to j and
    // segment 2 holds k+1 to l. The ends are e0 = i+1, e1 = j, e2 = k+1 and e3 = l. With (0, 0, 0,
    // 7) segment 1 is empty, and e2 = 1 and e3 = 7 are partners, so tree 57 applies; with l = 6
    // both ends are paired, but base 1 still belongs to 7.
    const Case cases[] = {
        {"(g(gaaac)c)", 57, 0, 7, 0, 0, 0, 7, true},    // "()" around segment 2
        {"(g(gaaac)c)", 41, 0, 7, 0, 7, 7, 7, true},    // "()" around segment 1
        {"(g(gaaac)c)", 41, 0, 7, 0, 0, 0, 7, false},   // e1 is the sentinel
        {"(g(gaaac)c)", 57, 0, 7, 0, 0, 0, 6, false},   // ends paired, not with each other
        {"(g(gaaac)c)", 76, 0, 6, 0, 0, 2, 7, false},   // child beyond last
        {"(g(gaaac)c)", 76, 0, 7, 0, 0, 2, 5, true},    // unpaired base at e2
        {"(g(gaaac)c)", 64, 0, 7, 2, 2, 2, 5, false},   // e0 past an empty segment 1
        {"(g(gaaac)c)", 72, 0, 7, 0, 0, 0, 7, false},   // e3 is paired
        {"(g[ac)g]ac", 2, 0, 6, 1, 2, 3, 4, true},      // "[]" straddling the gap
        {"(g[ac)g]ac", 34, 0, 6, 1, 2, 3, 4, false},    // "[]" pair is no "()" pair
        {"[gaac]", 18, 0, 4, 0, 2, 2, 4, true},         // "[]" at the outer ends
        {"aaaa", 80, 0, 4, 0, 2, 2, 4, false},          // branch trees never apply
        {"aaaa", 83, 0, 4, 0, 2, 2, 4, false},
    };
    for (const Case& c : cases) {
        const auto tree = blank_tree();
        ASSERT_TRUE(tree->Analyze(c.notation));
        EXPECT_EQ(tree->IsApplicable(TAG::m_ATs[c.tree], c.first, c.last, c.i, c.j, c.k, c.l),
                  c.applicable)
            << c.notation << " tree " << c.tree << " (" << c.i << "," << c.j << "," << c.k << ","
            << c.l << ")";
    }
}

// ---------------------------------------------------------------------------
// Skeletal trees.

TEST(SkeletalTree, WorkedExamples)
{
    struct Case {
        const char* bases;
        const char* structure;
        int branch;
        const char* nodes;
    };
    // Nodes are listed from the leaf outwards, each "<" giving the index of its child. Two
    // hairpins need no branch because each can fill one of the two segments; a third one forces a
    // branch. In "([)].." bases 6 and 5 come first as singles, then the inner step pairs bases 2
    // and 4 and the outer one pairs 1 and 3.
    const Case cases[] = {
        {"ggaaacc", "((...))", 0,
         "END | SINGLE 76 <0 | SINGLE 76 <1 | SINGLE 76 <2 | STEM 57 <3 | STEM 57 <4 | ROOT <5"},
        {"gaacgaac", "(..)(..)", 0,
         "END | SINGLE 76 <0 | SINGLE 76 <1 | SINGLE 64 <2 | SINGLE 64 <3 | STEM 57 <4 | "
         "STEM 41 <5 | ROOT <6"},
        {"gacgac", "([)]..", 0,
         "END | SINGLE 77 <0 | SINGLE 76 <1 | STEM 2 <2 | STEM 41 <3 | ROOT <4"},
        {"gaacgaacgaac", "(..)(..)(..)", 1,
         "END | SINGLE 76 <0 | SINGLE 76 <1 | STEM 57 <2 | START 82 <3 | END | SINGLE 76 <5 | "
         "SINGLE 76 <6 | SINGLE 64 <7 | SINGLE 64 <8 | STEM 57 <9 | STEM 41 <10 | START 82 <11 | "
         "BRANCH 82 <4,12 | ROOT <13"},
        {"", "", 0, "END | ROOT <0"},
        {"a", ".", 0, "END | SINGLE 76 <0 | ROOT <1"},
        {"aa", "()", 0, "END | STEM 48 <0 | ROOT <1"},  // any two bases may pair
        {"UG", "[]", 0, "END | STEM 14 <0 | ROOT <1"},
    };
    // Both fills must give the same nodes in the same order, not merely equivalent trees.
    for (const auto fill : {SkeletalTree::Fill::SPARSE, SkeletalTree::Fill::DENSE})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bases << " " << c.structure
                                        << (fill == SkeletalTree::Fill::DENSE ? " dense" : ""));
        const SkeletalTree tree(c.bases, c.structure, fill);
        EXPECT_EQ(render(tree.m_nodes), c.nodes);
        EXPECT_EQ(tree.m_branch, c.branch);
        // Finished: no tables, no matrix; children before parents, root last.
        EXPECT_TRUE(tree.m_codes.empty());
        EXPECT_TRUE(tree.m_structure.empty());
        EXPECT_TRUE(tree.m_partner.empty());
        EXPECT_EQ(tree.m_matrix, nullptr);
        // The call to back() below is undefined on an empty vector, so the test must stop here.
        ASSERT_FALSE(tree.m_nodes.empty());
        EXPECT_EQ(tree.m_nodes.back().m_type, NODE_ROOT);
        for (std::size_t x = 0; x < tree.m_nodes.size(); ++x) {
            // A missing child is -1, which also satisfies this at index 0, where the first END
            // stands.
            EXPECT_LT(tree.m_nodes[x].m_child, static_cast<int>(x));
            EXPECT_LT(tree.m_nodes[x].m_child2, static_cast<int>(x));
        }
    }
}

TEST(SkeletalTree, NotationConstructorBuildsTheSameTree)
{
    for (const char* notation : {"(g(gaaac)c)", "(g[ac)g]ac", "(gaac)(gaac)(gaac)", "", "a"}) {
        const auto reference = blank_tree();
        std::string bases, structure;
        // Splits the notation back into its two strings. A bracket and its base are taken
        // together, so each branch that meets a bracket advances c once more than the loop does.
        for (const char* c = notation; *c != '\0'; ++c) {
            if (std::strchr("([", *c) != nullptr) {
                structure += *c;
                bases += *++c;
            } else if (c[1] != '\0' && std::strchr(")]", c[1]) != nullptr) {
                // The test for a terminator above is needed because strchr also finds the
                // terminating zero of its string. Without it the last plain base would count as
                // closed, and the loop would step past the end of the notation.
                bases += *c;
                structure += *++c;
            } else {
                bases += *c;
                structure += '.';
            }
        }
        // Checks the splitting itself: merging the two strings must give back the notation, or the
        // comparison of the trees would prove nothing.
        ASSERT_EQ(reference->Parenthesize(bases.c_str(), structure.c_str()), notation);
        const SkeletalTree fromNotation(notation);
        const SkeletalTree fromStrings(bases.c_str(), structure.c_str());
        EXPECT_EQ(render(fromNotation.m_nodes), render(fromStrings.m_nodes)) << notation;
        EXPECT_EQ(fromNotation.m_branch, fromStrings.m_branch) << notation;
        EXPECT_TRUE(fromNotation.m_codes.empty());
    }
}

TEST(SkeletalTree, ErrorTexts)
{
    struct Case {
        const char* notation;
        const char* message;
    };
    // The same text covers two stages: "(gact)" fails the check of letters and brackets, while
    // "((aa))" passes it and is refused when the position tables are built. "fail to parse" means
    // that the tables were built but no derivation was found.
    const Case cases[] = {
        {"[a(cg][ac)g]", "fail to parse"},  // a "()" pair across two "[]" pairs
        {"(gact)", "illegal structure: \"(gact)\""},
        {")a(a", "illegal structure: \")a(a\""},
        {"((aa", "illegal structure: \"((aa\""},
        {"((aa))", "illegal structure: \"((aa))\""},  // legal brackets, unreadable notation
        {"(a)", "illegal structure: \"(a)\""},
    };
    for (const Case& c : cases) {
        try {
            SkeletalTree tree(c.notation);
            ADD_FAILURE() << c.notation << " gave " << tree.m_nodes.size() << " nodes";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.notation;
        }
    }
}

TEST(SkeletalTree, StringConstructorPassesErrorsOn)
{
    struct Case {
        const char* bases;
        const char* structure;
        const char* message;
    };
    // The message quotes the merged notation, not the two strings: "aa" with ")(" becomes "a)(a".
    // The first row merges to "[a(cg][ac)g]".
    const Case cases[] = {
        {"acgacg", "[(][)]", "fail to parse"},
        {"gact", "(..)", "illegal structure: \"(gact)\""},
        {"aa", ")(", "illegal structure: \"a)(a\""},
    };
    for (const Case& c : cases) {
        try {
            SkeletalTree tree(c.bases, c.structure);
            ADD_FAILURE() << c.bases << " gave " << tree.m_nodes.size() << " nodes";
        } catch (const SkeletalTree::Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.bases;
        }
    }
}

TEST(SkeletalTree, LengthLimitIsCheckedBeforeAllocating)
{
    const std::string tooLong(40000, 'a');
    try {
        SkeletalTree tree(tooLong.c_str());
        ADD_FAILURE() << "no error";
    } catch (const SkeletalTree::Error& e) {
        EXPECT_STREQ(e.what(), "folded sequence too long: 40000 bases (limit 32767)");
    }
    // The limit is the largest value of a 16-bit signed integer, the type in which the cells store
    // their split positions. One base more must be refused by this constructor too.
    const std::string justOver(SkeletalTree::MAX_LENGTH + 1, 'a');
    const std::string dots(SkeletalTree::MAX_LENGTH + 1, '.');
    try {
        SkeletalTree tree(justOver.c_str(), dots.c_str());
        ADD_FAILURE() << "no error";
    } catch (const SkeletalTree::Error& e) {
        EXPECT_STREQ(e.what(), "folded sequence too long: 32768 bases (limit 32767)");
    }
    // At the limit the length is accepted and the memory decides.
    const std::string atLimit(SkeletalTree::MAX_LENGTH, 'a');
    // The full table grows with about n^4 / 24 cells of 4 bytes. For 32767 bases that is near 2 *
    // 10^17 bytes, so the expected error is a failed allocation and not the length message.
    EXPECT_THROW(SkeletalTree tree(atLimit.c_str(), SkeletalTree::Fill::DENSE), std::bad_alloc);
}

// A full parse table far beyond any machine's memory is refused before it
// is allocated. (The sparse fill's memory check: sparse_test.cpp.)
TEST(SkeletalTree, OutOfMemory)
{
    const std::string bases = repeat("ggggaaaacccc", 300);
    const std::string structure = repeat("((((....))))", 300);
    // 3600 bases would need about 28 TB. This constructor turns the lack of memory into a tree
    // without nodes, whereas the notation constructor below lets bad_alloc through; callers have
    // to handle the two differently.
    const SkeletalTree tree(bases.c_str(), structure.c_str(), SkeletalTree::Fill::DENSE);
    EXPECT_EQ(tree.m_nodes.size(), 0u);
    EXPECT_TRUE(tree.m_codes.empty());
    EXPECT_TRUE(tree.m_structure.empty());
    EXPECT_TRUE(tree.m_partner.empty());
    EXPECT_EQ(tree.m_matrix, nullptr);

    const std::string notation = tree.Parenthesize(bases.c_str(), structure.c_str());
    EXPECT_THROW(SkeletalTree fromNotation(notation.c_str(), SkeletalTree::Fill::DENSE),
                 std::bad_alloc);
}

// ---------------------------------------------------------------------------
// The fill, step by step on a tree whose tables were analysed by hand.

class SkeletalFill : public testing::Test {
protected:
    // Analyses the notation and seeds the matrix; leaves carry leafCount.
    void Seed(const char* notation, int leafCount = 0)
    {
        m_tree = blank_tree();
        ASSERT_TRUE(m_tree->Analyze(notation));
        // The tables include the sentinel, so m_n is the number of bases. Boundaries run from 0 to
        // m_n, which is why the matrix gets m_n + 1.
        m_n = static_cast<int>(m_tree->m_codes.size()) - 1;
        m_tree->m_matrix = std::make_unique<SkeletalTree::Matrix>(m_n + 1, true);
        m_tree->Initialize(0, m_n);
        // A cell M(x, x, y, y) has two empty segments and is a leaf. The counts are set after
        // Initialize, which writes the leaves, and must be in place before Construct reads them.
        for (int x = 0; x <= m_n; ++x)
            for (int y = x; y <= m_n; ++y) m_tree->m_matrix->M(x, x, y, y).m_branches = leafCount;
    }

    Cell_M& M(int i, int j, int k, int l) { return m_tree->m_matrix->M(i, j, k, l); }
    Cell_B& B(int i, int j) { return m_tree->m_matrix->B(i, j); }

    std::unique_ptr<SkeletalTree> m_tree;
    int m_n = 0;
};

TEST_F(SkeletalFill, LeavesAndTheCellsOfABranch)
{
    Seed("(gaac)(gaac)(gaac)");
    // A copy taken before the fill; the leaf has no split.
    const Cell_M leaf = M(3, 3, 7, 7);
    EXPECT_EQ(leaf.m_op, SkeletalTree::OP_LEAF);
    EXPECT_EQ(leaf.m_split, -1);
    m_tree->Construct(0, m_n);

    // The root is joined at the end of segment 2 after the first hairpin.
    const Cell_M root = M(0, 0, 0, 12);
    EXPECT_EQ(root.m_op, tag::BRANCH_E3);
    EXPECT_EQ(root.m_split, 4);
    EXPECT_EQ(root.m_branches, 1);
    // B of the bases 5..12 records the largest gap, after base 8.
    EXPECT_EQ(B(4, 12).m_split, 8);
    EXPECT_EQ(B(4, 12).m_branches, 0);
    // A tree step stores no split; a cell cut through a pair stays empty.
    EXPECT_EQ(M(0, 0, 0, 4).m_split, -1);
    EXPECT_EQ(M(0, 0, 0, 4).m_op, 57);
    // A cell with all bits zero is empty. The two "()" steps remove a pair from one segment, so
    // base 1 in segment 1 and its partner 4 in segment 2 can never be taken off together.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(M(0, 2, 2, 12)), 0u);

    // The result r stands for the root cell M(0, r, r, n). Here 0 puts the whole sequence into
    // segment 2.
    EXPECT_EQ(m_tree->Recognize(0, m_n), 0);
    EXPECT_EQ(m_tree->m_branch, 1);
}

TEST_F(SkeletalFill, RecognizeOnAnUnderivableRoot)
{
    Seed("[a(cg][ac)g]");
    m_tree->Construct(0, m_n);
    // With no derivable root the result is -1 and the branch count is the largest 32-bit int.
    EXPECT_EQ(m_tree->Recognize(0, m_n), -1);
    EXPECT_EQ(m_tree->m_branch, 2147483647);
}

// Counts that would not fit the 8-bit field saturate: a derivation that
// needs more than 126 branch operations is refused, never taken for a
// small count, and counts up to 126 stay exact.
TEST_F(SkeletalFill, BranchCountsSaturate)
{
    struct Case {
        const char* notation;
        int leafCount;   // every branch adds the count of a second leaf
        int branch;      // -1: refused
        const char* nodes;
    };
    // Nodes 0 to 4 are the first hairpin and 5 to 12 the other two, held in one segment each. Each
    // part ends with a START node, and the BRANCH node joins the two.
    const char* const threeHairpins =
        "END | SINGLE 76 <0 | SINGLE 76 <1 | STEM 57 <2 | START 82 <3 | END | SINGLE 76 <5 | "
        "SINGLE 76 <6 | SINGLE 64 <7 | SINGLE 64 <8 | STEM 57 <9 | STEM 41 <10 | START 82 <11 | "
        "BRANCH 82 <4,12 | ROOT <13";
    const char* const twoHairpins =
        "END | SINGLE 76 <0 | SINGLE 76 <1 | SINGLE 64 <2 | SINGLE 64 <3 | STEM 57 <4 | "
        "STEM 41 <5 | ROOT <6";
    // Tree steps pass the count of their leaf on unchanged, while a branch adds a second leaf and
    // 1: 62 + 62 + 1 = 125. The value 127 is the top of the signed 8-bit field and stands for too
    // many. Two hairpins take a single leaf without a branch, so even 126 comes through exactly.
    const Case cases[] = {
        {"(gaac)(gaac)(gaac)", 62, 125, threeHairpins},
        {"(gaac)(gaac)(gaac)", 63, -1, ""},   // 63 + 63 + 1 = 127
        {"(gaac)(gaac)(gaac)", 64, -1, ""},   // 129 would wrap to a negative count
        {"(gaac)(gaac)", 64, 64, twoHairpins},  // saturated branches never win
        {"(gaac)(gaac)", 126, 126, twoHairpins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.notation << " leaves " << c.leafCount);
        Seed(c.notation, c.leafCount);
        m_tree->Construct(0, m_n);
        if (c.branch < 0) {
            try {
                // The fill itself completes with saturated cells; the refusal comes when the root
                // is chosen.
                m_tree->Recognize(0, m_n);
                ADD_FAILURE() << "no error";
            } catch (const SkeletalTree::Error& e) {
                EXPECT_STREQ(e.what(), "derivation needs more than 126 branch operations");
            }
            continue;
        }
        const int r = m_tree->Recognize(0, m_n);
        // Traceback needs a valid boundary, so a result of -1 must end the test here.
        ASSERT_GE(r, 0);
        EXPECT_EQ(m_tree->m_branch, c.branch);
        const int top = m_tree->Traceback(0, r, r, m_n);
        // Traceback appends children before parents and returns the index of the topmost node. The
        // root is not part of its work and is added here, with no second child.
        m_tree->m_nodes.push_back({top, -1, NODE_ROOT, nullptr});
        EXPECT_EQ(render(m_tree->m_nodes), c.nodes);
    }
}

// The fill read literally: every group tested tree by tree through
// IsApplicable, every cell visited, every split scanned. The real fill must
// leave every cell of both tables exactly as this one does.
void literal_construct(SkeletalTree& tree, int first, int last)
{
    SkeletalTree::Matrix& X = *tree.m_matrix;
    // Emptiness is read from the whole 32-bit cell, not from the count, because 0 is an ordinary
    // branch count.
    const auto empty = [](auto cell) { return std::bit_cast<std::uint32_t>(cell) == 0; };
    // Pairs come before unpaired bases, and the first group that applies decides the step. With
    // unpaired bases at both e0 and e2, for example, group 64 wins over 76. Another order would
    // give other operations in cells with several choices.
    const int order[8] = {32, 48, 0, 16, 64, 68, 76, 72};
    // The order makes every smaller cell ready in time. A step or a branch reads cells with a
    // larger i, a smaller j, a larger k or a smaller l, and those were visited earlier.
    for (int l = first; l <= last; ++l)
        for (int i = l; i >= first; --i)
            for (int j = i; j <= l; ++j)
                for (int k = l; k >= j; --k) {
                    Cell_M& cell = X.M(i, j, k, l);
                    for (int g : order) {
                        const tag::AdjunctTree& t = TAG::m_ATs[g];
                        if (!tree.IsApplicable(t, first, last, i, j, k, l)) continue;
                        const int p1 = tag::AdjunctTree::At(t.m_firstAt, i, j, k, l);
                        const int p2 = tag::AdjunctTree::At(t.m_secondAt, i, j, k, l);
                        // A pair step adds both base codes to its group: g with c in group 48
                        // gives 48 + 4 * 2 + 1 = 57. A single adds one code, so an unpaired c in
                        // group 76 gives 77.
                        const int id = t.m_kind == tag::AT_PAIR
                                           ? g + 4 * tree.m_codes[p1] + tree.m_codes[p2]
                                           : g + tree.m_codes[p1];
                        // The child is the cell without the bases this step adds. For a pair
                        // around segment 2, M(0, 0, 0, 7) reads M(0, 0, 1, 6).
                        const Cell_M child = X.M(i + t.m_span[0], j - t.m_span[1],
                                                 k + t.m_span[2], l - t.m_span[3]);
                        if (!empty(child)) {
                            // The split of -1 marks a tree step and keeps the cell from being all
                            // zero when both the count and the operation are 0. Where the two
                            // segments touch, the step also closes bases i+1 to l. As j rises, a
                            // later cut overwrites an earlier one in B, whatever their counts.
                            cell = {child.m_branches, static_cast<std::uint8_t>(id), -1};
                            if (j == k)
                                X.B(i, l) = {child.m_branches, static_cast<std::int16_t>(j)};
                        }
                        // Leaves the loop even when the child was empty, so no later group gets a
                        // try; the cell can then be filled only by a branch.
                        break;
                    }
                    // Joins a part closed by a tree step with the rest of the cell. Both must be
                    // derivable. B is written above and not here, so the result of a branch never
                    // counts as closed itself.
                    const auto offer = [&](Cell_B closed, Cell_M rest, int op, int m) {
                        if (empty(closed) || empty(rest)) return;
                        const int value = closed.m_branches + rest.m_branches + 1;
                        // Strictly smaller: on a tie the tree step stays, then the earlier
                        // operation, then the smaller split.
                        if (empty(cell) || value < cell.m_branches)
                            cell = {static_cast<std::int8_t>(value), static_cast<std::uint8_t>(op),
                                    static_cast<std::int16_t>(m)};
                    };
                    // The four scans cut the closed part off at e0, e1, e2 and e3 in turn. Their
                    // order and the rising m settle ties, so changing either would alter cells
                    // even though the counts stay the same.
                    for (int m = i + 1; m <= j; ++m) offer(X.B(i, m), X.M(m, j, k, l), 80, m);
                    for (int m = i; m <= j - 1; ++m) offer(X.B(m, j), X.M(i, m, k, l), 81, m);
                    for (int m = k; m <= l - 1; ++m) offer(X.B(m, l), X.M(i, j, k, m), 82, m);
                    for (int m = k + 1; m <= l; ++m) offer(X.B(k, m), X.M(i, j, m, l), 83, m);
                }
}

TEST(SkeletalFillDifferential, EveryCellMatchesTheLiteralFill)
{
    // The fixed seed gives the same structures in each run, so a reported mismatch can be
    // repeated.
    std::mt19937 rng(20240611);
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"gacgac", "([)].."},
        {"acgacg", "[(][)]"},
        {"gaacgaacgaac", "(..)(..)(..)"},
        {"ggacuaggaccuag", "((.[[..))..]].."},
        {"aaaaaaaaaaaa", "(.).(.).(.)."},
    };
    for (int x = 0; x < 150; ++x) {
        const std::string structure = random_structure(rng, 18);
        std::string bases;
        for (std::size_t p = 0; p < structure.size(); ++p) bases += "acgu"[rng() % 4];
        inputs.emplace_back(bases, structure);
    }
    for (const auto& [bases, structure] : inputs) {
        SCOPED_TRACE(testing::Message() << bases << " " << structure);
        const auto tree = blank_tree();
        const std::string notation = tree->Parenthesize(bases.c_str(), structure.c_str());
        // Only legal notation can go on to Analyze, whose success is asserted next.
        if (!tree->IsLegalStructure(notation.c_str())) continue;
        ASSERT_TRUE(tree->Analyze(notation.c_str()));
        const int n = static_cast<int>(tree->m_codes.size()) - 1;
        const std::int64_t cells = tag::TriangularLayout::Cells4(n + 1);
        const std::int64_t cells2 = tag::TriangularLayout::Cells2(n + 1);

        tree->m_matrix = std::make_unique<SkeletalTree::Matrix>(n + 1, true);
        tree->Initialize(0, n);
        tree->Construct(0, n);
        // Both tables are copied now because replacing m_matrix below frees them.
        const std::vector<Cell_M> fastM(tree->m_matrix->m_M, tree->m_matrix->m_M + cells);
        const std::vector<Cell_B> fastB(tree->m_matrix->m_B, tree->m_matrix->m_B + cells2);

        // The second fill needs a fresh matrix with its own leaves; the position tables from
        // Analyze are shared by both fills.
        tree->m_matrix = std::make_unique<SkeletalTree::Matrix>(n + 1, true);
        tree->Initialize(0, n);
        literal_construct(*tree, 0, n);
        // Comparing bytes, 4 to a cell, covers count, operation and split as well as which cells
        // are empty.
        EXPECT_EQ(std::memcmp(fastM.data(), tree->m_matrix->m_M, cells * 4), 0);
        EXPECT_EQ(std::memcmp(fastB.data(), tree->m_matrix->m_B, cells2 * 4), 0);
    }
}

}  // namespace
