// The sparse fill of the skeletal parse against the full one: cell for cell on
// small structures, tree for tree on random and real ones, and its memory
// check.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "skeletal/floor.h"
#include "skeletal/rules.h"
#include "skeletal/skeletal.h"
#include "skeletal/sparse.h"
#include "skeletal/structures.h"

namespace {

using skeletal_test::random_bases;
using skeletal_test::random_structure;
using skeletal_test::render;
using Fill = SkeletalTree::Fill;

std::uint32_t bits(const SkeletalTree::Cell_M& cell)
{
    return std::bit_cast<std::uint32_t>(cell);
}

std::uint32_t bits(const SkeletalTree::Cell_B& cell)
{
    return std::bit_cast<std::uint32_t>(cell);
}

// What a construction ends with: the nodes and branch count, or the error.
std::string outcome(const std::string& bases, const std::string& structure, Fill fill)
{
    try {
        const SkeletalTree tree(bases.c_str(), structure.c_str(), fill);
        return std::to_string(tree.m_branch) + " : " + render(tree.m_nodes);
    } catch (const SkeletalTree::Error& e) {
        return std::string("error: ") + e.what();
    }
}

struct Folded {
    std::string m_name;
    std::string m_structure;
    std::string m_bases;
};

// A folded file as the data sets hold it: the structure line, then the bases.
Folded read_fold(const std::filesystem::path& path)
{
    std::ifstream in(path);
    Folded folded{path.stem().string(), "", ""};
    std::getline(in, folded.m_structure);
    std::getline(in, folded.m_bases);
    return folded;
}

std::vector<Folded> read_folds(const std::filesystem::path& dir, const std::string& leaf)
{
    std::vector<Folded> folds;
    if (!std::filesystem::is_directory(dir)) return folds;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::filesystem::path file =
            leaf.empty() ? entry.path() : entry.path() / leaf;
        if (file.extension() != ".fold" || !std::filesystem::exists(file)) continue;
        Folded folded = read_fold(file);
        if (!leaf.empty()) folded.m_name = entry.path().filename().string();
        folds.push_back(folded);
    }
    return folds;
}

const std::filesystem::path DATA = std::filesystem::path(VARNOLT_TEST_DATA) / "skeletal" / "data";
// The shared data sets beside the repository, where they are.
const std::filesystem::path SHARED = std::filesystem::path(VARNOLT_TEST_DATA) / ".." / ".." / "shared";

// Structures the random generator seldom makes: ties between branch
// operations, "[]" pairs at the ends of a segment, closed parts that start at
// boundary 0, and crossings the grammar cannot derive.
const char* const HAND_MADE[][2] = {
    {"gacgac", "([)].."},
    {"acgacg", "[(][)]"},
    {"gaacgaacgaac", "(..)(..)(..)"},
    {"ggacuaggaccuag", "((.[[..))..]].."},
    {"aaaaaaaaaaaa", "(.).(.).(.)."},
    {"ug", "[]"},
    {"uagc", "[][]"},
    {"uaggcc", "[].().."},
    {"acgucagu", "[.]([.])"},
    {"acguacguacgu", "[(.)][(.)](.)"},
    {"aaaaaaaaaaaaaa", "((.)(.))((.).)"},
    {"acgugcauacgu", "(([[..))..]]"},
    {"gggaaaucccaaa", "[[[...(]]].)."},
    // Runs of unpaired bases, which the fill keeps once per run.
    {"aaacgaaaauaaa", "...(....)...."},
    {"aaaagaaaacaaaa", "....[....]...."},
    {"aaagaaaaucaaaa", "...(....[)..]."},
    {"aacaaagaaaa", "..(...)...."},
};

// ---------------------------------------------------------------------------

// Every cell the sparse fill is asked for holds what the full matrix holds,
// bit for bit: both tables, derivable or not, closed or not.
TEST(SparseFill, EveryCellMatchesTheFullMatrix)
{
    std::mt19937 rng(20261222);
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& hand : HAND_MADE) inputs.emplace_back(hand[0], hand[1]);
    for (int x = 0; x < 120; ++x) {
        const std::string structure = random_structure(rng, 14);
        inputs.emplace_back(random_bases(rng, structure.size()), structure);
    }
    for (const auto& [bases, structure] : inputs) {
        SCOPED_TRACE(testing::Message() << bases << " " << structure);
        auto tree = std::make_unique<SkeletalTree>("");
        const std::string notation = tree->Parenthesize(bases.c_str(), structure.c_str());
        if (!tree->IsLegalStructure(notation.c_str())) continue;
        ASSERT_TRUE(tree->Analyze(notation.c_str()));
        const int n = static_cast<int>(tree->m_codes.size()) - 1;
        tree->m_matrix = std::make_unique<SkeletalTree::Matrix>(n + 1, true);
        tree->Initialize(0, n);
        tree->Construct(0, n);
        const SkeletalTree::Matrix& full = *tree->m_matrix;

        const skeletal::TreeRules rules(tree->m_structure, tree->m_partner, tree->m_codes, 0, n);
        skeletal::SparseFill sparse(rules, tree->m_structure, tree->m_partner, n);
        const skeletal::BranchFloor floor(tree->m_structure, tree->m_partner);
        int mismatches = 0;
        for (int i = 0; i <= n; ++i)
            for (int j = i; j <= n; ++j) {
                if (j > i && bits(sparse.B({i, j})) != bits(full.B(i, j)) && ++mismatches < 5)
                    ADD_FAILURE() << "B(" << i << ", " << j << ")";
                for (int k = j; k <= n; ++k)
                    for (int l = k; l <= n; ++l) {
                        const SkeletalTree::Cell_M cell = full.M(i, j, k, l);
                        if (bits(sparse.M({i, j, k, l})) != bits(cell) && ++mismatches < 5)
                            ADD_FAILURE() << "M(" << i << ", " << j << ", " << k << ", " << l
                                          << ")";
                        // The floor never exceeds the count of a derivable cell.
                        if (bits(cell) != 0 && cell.m_op != SkeletalTree::OP_LEAF &&
                            sparse.Floor({i, j, k, l}) > cell.m_branches && ++mismatches < 5)
                            ADD_FAILURE() << "floor of (" << i << ", " << j << ", " << k << ", "
                                          << l << ")";
                    }
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Whole parses of random structures up to 30 bases: the same nodes, the same
// branch count, or the same error.
TEST(SparseFill, RandomStructuresGiveTheFullFillsTree)
{
    std::mt19937 rng(7031);
    int derived = 0;
    for (int x = 0; x < 400; ++x) {
        const std::string structure = random_structure(rng, 30);
        const std::string bases = random_bases(rng, structure.size());
        const std::string sparse = outcome(bases, structure, Fill::SPARSE);
        EXPECT_EQ(sparse, outcome(bases, structure, Fill::DENSE)) << bases << " " << structure;
        derived += sparse.rfind("error", 0) != 0 ? 1 : 0;
    }
    EXPECT_GT(derived, 200);  // the corpus is mostly derivable
}

// Real folded RNAs of 63 to 117 bases: the fixtures here, and the whole
// short data set beside the repository where it is.
TEST(SparseFill, ShortBenchStructuresGiveTheFullFillsTree)
{
    std::vector<Folded> folds = read_folds(DATA / "short", "");
    ASSERT_GE(folds.size(), 8u);
    const std::vector<Folded> shared = read_folds(SHARED / "bench-data" / "cases", "A.fold");
    folds.insert(folds.end(), shared.begin(), shared.end());
    for (const Folded& f : folds)
        EXPECT_EQ(outcome(f.m_bases, f.m_structure, Fill::SPARSE),
                  outcome(f.m_bases, f.m_structure, Fill::DENSE))
            << f.m_name;
    if (shared.empty()) std::cout << "[ INFO ] ../shared/bench-data is not there: fixtures only\n";
}

// Real folded RNAs of 125 to 450 bases against the trees the full fill made
// of them (its matrix takes up to 0.9 GB and half a minute each; see
// data/README.md for how the trees were recorded).
TEST(SparseFill, LongBenchStructuresGiveTheRecordedTrees)
{
    const std::vector<Folded> folds = read_folds(DATA / "long", "");
    ASSERT_EQ(folds.size(), 24u);
    for (const Folded& f : folds) {
        std::ifstream in(DATA / "long" / (f.m_name + ".tree"));
        std::size_t size = 0;
        int branch = 0;
        std::string nodes;
        in >> size >> branch;
        in.ignore();
        std::getline(in, nodes);
        ASSERT_TRUE(in) << f.m_name;
        const SkeletalTree tree(f.m_bases.c_str(), f.m_structure.c_str());
        EXPECT_EQ(tree.m_nodes.size(), size) << f.m_name;
        EXPECT_EQ(tree.m_branch, branch) << f.m_name;
        EXPECT_EQ(render(tree.m_nodes), nodes) << f.m_name;
        // A few thousand cells at most where the full matrix has 10^7 to 10^9.
        EXPECT_LT(tree.m_parseBytes, 64u << 20) << f.m_name;
    }
}

// A chain of hairpins needs a branch for every second one: 120 of them (1200
// bases, a full matrix of 350 GB) parse; 260 bare pairs in a row need more
// branches than a count can hold, which is an error, not a lack of memory.
TEST(SparseFill, LongChainsOfHairpins)
{
    std::string bases, structure;
    for (int h = 0; h < 120; ++h) {
        structure += "((....)).";
        bases += "gcaaaagca";
    }
    const SkeletalTree chain(bases.c_str(), structure.c_str());
    EXPECT_EQ(chain.m_branch, 59);
    // Per hairpin 2 stems and 5 singles, an end per part, 3 nodes per
    // branch and the root.
    EXPECT_EQ(chain.m_nodes.size(), 120u * 7u + 60u + 59u * 3u + 1u);

    std::string pairs(520, '('), gc;
    for (int p = 0; p < 260; ++p) {
        pairs[2 * p + 1] = ')';
        gc += "gc";
    }
    try {
        const SkeletalTree tree(gc.c_str(), pairs.c_str());
        ADD_FAILURE() << "parsed with " << tree.m_branch << " branches";
    } catch (const SkeletalTree::Error& e) {
        EXPECT_STREQ(e.what(), "derivation needs more than 126 branch operations");
    }
}

// The memory check before and during the parse: in a process whose address
// space leaves the parse little room, the tables that do not fit make an
// empty tree, which the driver reports as "fail to create skeletal tree".
TEST(SparseFill, MemoryTheParseCannotHaveMakesAnEmptyTree)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
#endif
    // Nodes of a tree built in a child process whose address space is what it
    // uses now plus room; -1 when the child failed otherwise.
    const auto nodes_with_room = [](const std::string& bases, const std::string& structure,
                                    std::uint64_t room) {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return -2L;
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{used + room, used + room};
            setrlimit(RLIMIT_AS, &limit);
            long count = -1;
            try {
                const SkeletalTree tree(bases.c_str(), structure.c_str());
                count = static_cast<long>(tree.m_nodes.size());
            } catch (...) {
            }
            if (write(pipe_ends[1], &count, sizeof count) != sizeof count) _exit(2);
            _exit(0);
        }
        close(pipe_ends[1]);
        long count = -3;
        if (read(pipe_ends[0], &count, sizeof count) != sizeof count) count = -4;
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return count;
    };
    std::string chainBases, chain;
    for (int h = 0; h < 120; ++h) {
        chain += "((....)).";
        chainBases += "gcaaaagca";
    }
    // 8000 bases: the B table alone takes 128 MB, refused before the parse.
    const std::string longBases(8000, 'a');
    const std::string longStructure(8000, '.');
    EXPECT_EQ(nodes_with_room(longBases, longStructure, 64u << 20), 0);
    // The chain's fixed tables fit in 8 MB, but its cells grow past them.
    EXPECT_EQ(nodes_with_room(chainBases, chain, 8u << 20), 0);
    // With room the same chain parses.
    EXPECT_GT(nodes_with_room(chainBases, chain, 256u << 20), 0);
#endif
}

}  // namespace
