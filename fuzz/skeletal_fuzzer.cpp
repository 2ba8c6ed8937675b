// Fuzzes the skeletal tree: folded files read by the driver's reader,
// and raw strings handed to both constructors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "seq/folded.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

namespace {

// The full fill, the yardstick, grows with the fifth power of the length;
// longer inputs would only slow the fuzzer down.
constexpr std::size_t MAX_BASES = 40;
// A base carries at most one bracket in the interleaved notation, so MAX_BASES bases give at most
// twice as many characters: 40 bases, 80 characters. The raw form holds its structure string to
// the same bound.
constexpr std::size_t MAX_RAW = 2 * MAX_BASES;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    // The message has to go out before the abort, which is what makes the fuzzer keep the input.
    // Nothing returns from here, so callers may go on as if the checked condition held.
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

void expect(bool condition, const char* what, const std::string& detail = "")
{
    if (!condition) fail(what, detail);
}

// What a notation says, read independently of the class under test.
struct Expected {
    int m_unpaired = 0;
    // (bracket kind, first base, second base) -> number of such pairs
    std::map<std::tuple<int, int, int>, int> m_pairs;
    // These counts add up to m_unpaired, just as the counts in m_pairs add up to m_pairCount.
    std::map<int, int> m_singles;  // base code -> number of unpaired bases
    int m_pairCount = 0;
};

// Reads notation made by pairing equal-length bases and structure.
Expected expected_from(const std::string& bases, const std::string& structure)
{
    Expected e;
    // One stack for each bracket kind, so pairs of different kinds may cross: in "([)]" the first
    // base pairs with the third and the second with the fourth. An opening base still on a stack
    // at the end is counted nowhere, so the structure must be balanced.
    std::vector<int> open[2];
    for (std::size_t p = 0; p < bases.size(); ++p) {
        const int code = rna::C2I(bases[p]);
        // A base beyond the end of the structure counts as unpaired.
        const char s = p < structure.size() ? structure[p] : '.';
        // strchr also finds the terminating NUL, so a NUL mark would pass for a bracket without
        // the tests of s against 0 below.
        const char* o = std::strchr("([", s);
        const char* c = std::strchr(")]", s);
        if (s != 0 && o != nullptr) {
            open[o - "(["].push_back(code);
        } else if (s != 0 && c != nullptr) {
            std::vector<int>& stack = open[c - ")]"];
            if (stack.empty()) fail("expected_from on unbalanced structure");
            // The offset in ")]" gives the same kind number as the one in "([", 0 for round and 1
            // for square. The top of the stack is the 5' base: "GC" with "()" adds one to the key
            // (0, code of G, code of C).
            ++e.m_pairs[{static_cast<int>(c - ")]"), stack.back(), code}];
            stack.pop_back();
            ++e.m_pairCount;
        } else {
            ++e.m_singles[code];
            ++e.m_unpaired;
        }
    }
    return e;
}

bool balanced(const std::string& structure)
{
    // The two depths are independent, so crossing kinds such as "([)]" pass. A depth below zero
    // fails at once, since ")(" would otherwise end at zero. Characters other than the four
    // brackets are ignored.
    int depth[2] = {0, 0};
    for (char s : structure) {
        if (s == '(') ++depth[0];
        if (s == '[') ++depth[1];
        if (s == ')' && --depth[0] < 0) return false;
        if (s == ']' && --depth[1] < 0) return false;
    }
    return depth[0] == 0 && depth[1] == 0;
}

bool tree_in(const tag::AdjunctTree* t, int from, int to)
{
    if (t == nullptr) return false;
    // The position in the shared table identifies the elementary tree. The range is half open, and
    // the tree's own m_id must agree with its position.
    const auto index = t - tag::TAG::m_ATs.data();
    return index >= from && index < to && t->m_id == index;
}

// Shape of the node vector: types, trees, post-order with every subtree
// just before its top, the root last and alone.
void check_shape(const SkeletalTree& tree)
{
    const std::vector<SkeletalTreeNode>& nodes = tree.m_nodes;
    const int count = static_cast<int>(nodes.size());
    expect(count >= 2, "fewer than two nodes");
    // Nodes in the subtree of each node, itself included. One forward pass is enough, because
    // children have lower indices and their sizes are final when the parent is reached.
    std::vector<int> size(nodes.size(), 0);
    std::vector<int> parents(nodes.size(), 0);
    int branches = 0;
    for (int v = 0; v < count; ++v) {
        const SkeletalTreeNode& n = nodes[v];
        const std::string where = "at node " + std::to_string(v);
        expect((n.m_type == NODE_ROOT) == (v == count - 1), "root not last or not alone", where);
        // Must come before the lookups by child index further down: together with the sign tests
        // in the switch it keeps those indices within the nodes already visited.
        expect(n.m_child < v && n.m_child2 < v, "child not below its parent", where);
        switch (n.m_type) {
        case NODE_END:
            expect(n.m_child == -1 && n.m_child2 == -1 && n.m_AT == nullptr, "bad END", where);
            break;
        case NODE_ROOT:
            expect(n.m_child >= 0 && n.m_child2 == -1 && n.m_AT == nullptr, "bad ROOT", where);
            break;
        case NODE_STEM:
            expect(n.m_child >= 0 && n.m_child2 == -1 && tree_in(n.m_AT, 0, 64), "bad STEM", where);
            break;
        case NODE_SINGLE:
            expect(n.m_child >= 0 && n.m_child2 == -1 && tree_in(n.m_AT, 64, 80), "bad SINGLE",
                   where);
            break;
        case NODE_START:
            expect(n.m_child >= 0 && n.m_child2 == -1 && tree_in(n.m_AT, 80, 84), "bad START",
                   where);
            break;
        case NODE_BRANCH:
            expect(n.m_child >= 0 && n.m_child2 >= 0 && tree_in(n.m_AT, 80, 84), "bad BRANCH",
                   where);
            // The STARTs of both parts must point to the very same elementary tree as the BRANCH,
            // not merely to one of the same range.
            expect(nodes[n.m_child].m_type == NODE_START && nodes[n.m_child2].m_type == NODE_START &&
                       nodes[n.m_child].m_AT == n.m_AT && nodes[n.m_child2].m_AT == n.m_AT,
                   "BRANCH children are not its STARTs", where);
            ++branches;
            break;
        default:
            fail("unknown node type", where);
        }
        size[v] = 1;
        if (n.m_child >= 0) {
            ++parents[n.m_child];
            size[v] += size[n.m_child];
        }
        if (n.m_child2 >= 0) {
            ++parents[n.m_child2];
            size[v] += size[n.m_child2];
            // The second part ends just before the branch and the first just before the second.
            // For a branch at 5 whose second part has 2 nodes, that part fills 3 and 4, and the
            // first part's top must be 2.
            expect(n.m_child2 == v - 1 && n.m_child == v - 1 - size[n.m_child2],
                   "BRANCH parts not just before it", where);
        } else if (n.m_child >= 0) {
            expect(n.m_child == v - 1, "child not just before its parent", where);
        }
    }
    // The last node is left out, as it is the root and no child index can reach it.
    for (int v = 0; v + 1 < count; ++v)
        expect(parents[v] == 1, "node without exactly one parent", std::to_string(v));
    expect(size[count - 1] == count, "root does not cover every node");
    expect(branches == tree.m_branch, "branch count differs from BRANCH nodes");
    expect(tree.m_codes.empty() && tree.m_structure.empty() && tree.m_partner.empty() &&
               !tree.m_matrix,
           "temporary tables left behind");
}

// Every pair and every unpaired base of the structure is derived once.
void check_content(const SkeletalTree& tree, const Expected& e)
{
    // Compares counts, not positions, so the order of derivation does not matter. It reads m_AT
    // without a null test and therefore relies on check_shape having passed first.
    Expected got;
    for (const SkeletalTreeNode& n : tree.m_nodes) {
        if (n.m_type == NODE_STEM) {
            ++got.m_pairs[{n.m_AT->m_bracket, n.m_AT->m_leftBase, n.m_AT->m_rightBase}];
            ++got.m_pairCount;
        } else if (n.m_type == NODE_SINGLE) {
            ++got.m_singles[n.m_AT->m_leftBase];
            ++got.m_unpaired;
        }
    }
    expect(got.m_pairCount == e.m_pairCount && got.m_pairs == e.m_pairs, "pairs differ");
    expect(got.m_unpaired == e.m_unpaired && got.m_singles == e.m_singles, "singles differ");
}

bool same_nodes(const SkeletalTree& a, const SkeletalTree& b)
{
    if (a.m_nodes.size() != b.m_nodes.size() || a.m_branch != b.m_branch) return false;
    for (std::size_t v = 0; v < a.m_nodes.size(); ++v) {
        const SkeletalTreeNode& x = a.m_nodes[v];
        const SkeletalTreeNode& y = b.m_nodes[v];
        // Comparing pointers is enough for the elementary trees, since check_shape ties them to
        // entries of one shared table.
        if (x.m_child != y.m_child || x.m_child2 != y.m_child2 || x.m_type != y.m_type ||
            x.m_AT != y.m_AT)
            return false;
    }
    return true;
}

std::string illegal(const std::string& notation)
{
    return "illegal structure: \"" + notation + "\"";
}

// The driver's path: a well-formed folded file.
void fuzz_folded(const std::uint8_t* data, std::size_t size)
{
    FoldedSequence folded;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        folded = read_folded(in, MAX_BASES);
    } catch (const FoldedError&) {
        return;  // malformed, or longer than the fuzzer lets the parse grow
    }
    const std::string& bases = folded.m_bases;
    const std::string& structure = folded.m_structure;
    // An opening bracket goes before its base and a closing one after it: "GAC" with "(.)" becomes
    // "(GAC)".
    std::string notation;
    for (std::size_t p = 0; p < bases.size(); ++p) {
        const char s = structure[p];
        if (s == '(' || s == '[') notation += std::string(1, s) + bases[p];
        else if (s == ')' || s == ']') notation += std::string(1, bases[p]) + s;
        else notation += bases[p];
    }
    try {
        const SkeletalTree tree(bases.c_str(), structure.c_str());
        // Reached only if the constructor did not throw, so an unbalanced structure here is itself
        // a failure.
        expect(balanced(structure), "unbalanced structure accepted", structure);
        expect(tree.Parenthesize(bases.c_str(), structure.c_str()) == notation,
               "interleaved notation differs", notation);
        check_shape(tree);
        check_content(tree, expected_from(bases, structure));
        const SkeletalTree fromNotation(notation.c_str());
        expect(same_nodes(tree, fromNotation), "the two constructors disagree", notation);
        // The full fill is the yardstick of the sparse one, tie for tie.
        const SkeletalTree dense(bases.c_str(), structure.c_str(), SkeletalTree::Fill::DENSE);
        expect(same_nodes(tree, dense), "the sparse and the full fill disagree", notation);
    } catch (const SkeletalTree::Error& error) {
        const std::string message = error.what();
        // Each error is accepted only in its own case: a balanced structure may still have no
        // derivation, while an unbalanced one must be refused as illegal, with the interleaved
        // notation quoted.
        if (balanced(structure)) {
            expect(message == "fail to parse", "unexpected error", message);
            // True only if make throws the same message. A construction that succeeds counts as a
            // difference too.
            const auto fails_alike = [&](auto&& make) {
                try {
                    make();
                } catch (const SkeletalTree::Error& again) {
                    return std::string(again.what()) == message;
                }
                return false;
            };
            expect(fails_alike([&] { const SkeletalTree t(notation.c_str()); }),
                   "the notation constructor does not fail alike", notation);
            expect(fails_alike([&] {
                       const SkeletalTree t(bases.c_str(), structure.c_str(),
                                            SkeletalTree::Fill::DENSE);
                   }),
                   "the full fill does not fail alike", notation);
        } else {
            expect(message == illegal(notation), "unexpected error", message);
        }
    }
}

// Arbitrary text: no structure must crash or leak an unlisted exception,
// and both fills end alike.
template <class Make>
void fuzz_raw(Make&& make)
{
    using Fill = SkeletalTree::Fill;
    // The tree, or the failure as text.
    const auto outcome = [&](Fill fill, std::unique_ptr<SkeletalTree>& tree) -> std::string {
        try {
            // An empty text means success. When make throws, the assignment never happens and the
            // pointer stays null, which the tests after both runs rely on. Exceptions of other
            // types pass through and end the run.
            tree = make(fill);
            return "";
        } catch (const SkeletalTree::Error& error) {
            const std::string message = error.what();
            // Only the start of the illegal-structure message is compared, as the notation quoted
            // in it is not rebuilt here.
            expect(message == "fail to parse" || message.rfind("illegal structure: \"", 0) == 0,
                   "unexpected error", message);
            return message;
        } catch (const std::bad_alloc&) {
            return "out of memory";
        }
    };
    std::unique_ptr<SkeletalTree> sparse, dense;
    const std::string sparseEnd = outcome(Fill::SPARSE, sparse);
    const std::string denseEnd = outcome(Fill::DENSE, dense);
    // An empty tree is the out-of-memory answer of the two-string form.
    if (sparse && !sparse->m_nodes.empty()) check_shape(*sparse);
    // One fill may run out of memory where the other does not, so their ends and trees cannot be
    // compared.
    if (sparseEnd == "out of memory" || denseEnd == "out of memory") return;
    expect(sparseEnd == denseEnd, "the fills end differently", sparseEnd + " / " + denseEnd);
    if (sparse && dense && !sparse->m_nodes.empty() && !dense->m_nodes.empty())
        expect(same_nodes(*sparse, *dense), "the sparse and the full fill disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Returns quietly on malformed input, so the same bytes still go on to the raw forms below.
    fuzz_folded(data, size);

    // Raw form: structure up to the first newline, bases after it, both cut
    // at a NUL byte as C strings are.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    // Without a newline the whole text is the structure and the bases are empty. "(.)\nGAC" gives
    // structure "(.)" and bases "GAC".
    const std::string structure = text.substr(0, newline).c_str();
    const std::string bases =
        newline == std::string::npos ? std::string() : text.substr(newline + 1).c_str();
    // The two lengths are limited separately and need not match, so uneven pairs reach the
    // constructor as well.
    if (bases.size() <= MAX_BASES && structure.size() <= MAX_RAW)
        fuzz_raw([&](SkeletalTree::Fill fill) {
            return std::make_unique<SkeletalTree>(bases.c_str(), structure.c_str(), fill);
        });
    // The notation form takes the text again from its start, newline included, up to the first
    // NUL.
    const std::string notation = text.c_str();
    std::size_t letters = 0;
    // Only characters with a base code count towards the base limit. Text made of brackets alone
    // has none, so the total length needs its own limit below.
    for (char c : notation) letters += rna::C2I(c) >= 0 ? 1 : 0;
    if (letters <= MAX_BASES && notation.size() <= MAX_RAW)
        fuzz_raw([&](SkeletalTree::Fill fill) {
            return std::make_unique<SkeletalTree>(notation.c_str(), fill);
        });
    return 0;
}
