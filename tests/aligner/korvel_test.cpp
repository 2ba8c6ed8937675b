// The aligner object: its tables and memory figure, its messages, the
// recurrences on hand-checkable cases, its failures and the final score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/eval.h"
#include "aligner/korvel.h"
#include "aligner/literal/reference.h"
#include "base/error.h"
#include "base/progress.h"
#include "seq/rna.h"
#include "skeletal/skeletal.h"
#include "tag/tag.h"

namespace {

using Cell = ReferenceAligner::Cell_M;
using Recurrence = void (ReferenceAligner::*)(int, int, int);

const score::Scoring DEFAULT_SCORING = score::make_scoring();

AlignOptions options_for(const score::Scoring& scoring, bool verbose = false)
{
    AlignOptions options;
    options.m_scoring = &scoring;
    options.m_verbose = verbose;
    return options;
}

// Either aligner with the default scoring.
AlignResult align(bool fast, const SkeletalTree& tree, const std::string& seq,
                  bool verbose = false, const score::Scoring& scoring = DEFAULT_SCORING)
{
    AlignOptions options = options_for(scoring, verbose);
    if (!fast) options.m_engines = AlignOptions::Engines::LITERAL;
    return KORVEL::Align(tree, seq, options);
}

// Folded sequences used throughout: a hairpin, three hairpins (one branch,
// two start nodes) and a single unpaired base.
struct Folded {
    const char* m_bases;
    const char* m_structure;
};
constexpr Folded HAIRPIN{"gcaagc", "((..))"};
constexpr Folded THREE_HAIRPINS{"gcaagcgcaagcgcaagc", "((..))((..))((..))"};
constexpr Folded ONE_BASE{"g", "."};

struct Quad {
    int i, j, k, l;
};

std::ostream& operator<<(std::ostream& out, const Quad& q)
{
    return out << "(" << q.i << "," << q.j << "," << q.k << "," << q.l << ")";
}

bool operator==(const tag::Pos_M& p, const Quad& q)
{
    return p.m_i == q.i && p.m_j == q.j && p.m_k == q.k && p.m_l == q.l;
}

std::tuple<int, int, int> fields(const Cell& cell)
{
    return {cell.score, cell.state, cell.tree};
}

// Every cell 0 <= i <= j <= k <= l <= L.
template <class Body>
void for_each_cell(int L, Body&& body)
{
    for (int i = 0; i <= L; ++i)
        for (int j = i; j <= L; ++j)
            for (int k = j; k <= L; ++k)
                for (int l = k; l <= L; ++l) body(Quad{i, j, k, l});
}

std::string bases_of_length(int length)
{
    std::string bases;
    for (int n = 0; n < length; ++n) bases += "acgu"[n % 4];
    return bases;
}

int find_node(const SkeletalTree& tree, int type)
{
    for (std::size_t w = 0; w < tree.m_nodes.size(); ++w)
        if (tree.m_nodes[w].m_type == type) return static_cast<int>(w);
    ADD_FAILURE() << "no node of type " << type;
    return -1;
}

std::vector<int> codes_of(const std::string& unfolded)
{
    std::vector<int> codes;
    if (!rna::Str2Vec(unfolded, codes)) ADD_FAILURE() << "irregular " << unfolded;
    return codes;
}

// A skeletal tree and a literal aligner whose tables for an unfolded
// sequence are built but still empty, so that single recurrences can be run
// on them and source cells planted by hand.
class Tables {
public:
    SkeletalTree m_skeleton;  // declared first: the aligner's tables refer to it
    const score::Scoring m_scoring;
    ReferenceAligner m_aligner;

    Tables(const Folded& folded, const std::string& unfolded, double open = score::DEFAULT_GAP_OPEN,
           double extend = score::DEFAULT_GAP_EXTEND, bool verbose = false)
        : m_skeleton(folded.m_bases, folded.m_structure),
          m_scoring(score::make_scoring(open, extend)),
          m_aligner(EngineJob{m_skeleton, codes_of(unfolded), m_scoring, 1, nullptr, {}, verbose})
    {
    }

    int Length() const { return static_cast<int>(m_aligner.m_seq.size()); }
    int Nodes() const { return static_cast<int>(m_skeleton.m_nodes.size()); }
    const SkeletalTreeNode& Node(int w) const { return m_skeleton.m_nodes[w]; }

    ReferenceAligner::Matrix& Table(int node, int slot) { return *m_aligner.m_matrices[node][slot]; }
    Cell& At(int node, int slot, const Quad& q) { return Table(node, slot).M(q.i, q.j, q.k, q.l); }
    void Plant(int node, int slot, const Quad& q, int score)
    {
        At(node, slot, q) = Cell{static_cast<std::int16_t>(score), 0, -1};
    }

    void Fill(int w) { m_aligner.Fill(w); }
    void FillAll()
    {
        for (int w = 0; w < Nodes(); ++w) Fill(w);
    }
};

// Root, start and other nodes of a tree.
struct NodeCounts {
    std::int64_t m_roots = 0, m_starts = 0, m_others = 0;
};

NodeCounts count_nodes(const SkeletalTree& tree)
{
    NodeCounts counts;
    for (const SkeletalTreeNode& node : tree.m_nodes) {
        if (node.m_type == NODE_ROOT) ++counts.m_roots;
        else if (node.m_type == NODE_START) ++counts.m_starts;
        else ++counts.m_others;
    }
    return counts;
}

// (3o + r + t) * 4 * (N + A + T + C) + t * 4 * (N + A) for N = L + 1 index
// values and A, T, C the ordered pairs, triples and quadruples of them.
std::int64_t expected_memory(const NodeCounts& c, int L)
{
    const std::int64_t N = L + 1;
    const std::int64_t A = N * (N + 1) / 2;
    const std::int64_t T = N * (N + 1) * (N + 2) / 6;
    const std::int64_t C = N * (N + 1) * (N + 2) * (N + 3) / 24;
    return (3 * c.m_others + c.m_roots + c.m_starts) * 4 * (N + A + T + C) +
           c.m_starts * 4 * (N + A);
}

struct MemoryCase {
    Folded m_folded;
    int m_length;
};
const MemoryCase MEMORY_CASES[] = {
    {ONE_BASE, 0}, {HAIRPIN, 0}, {HAIRPIN, 7}, {THREE_HAIRPINS, 0}, {THREE_HAIRPINS, 5},
};

// ---------------------------------------------------------------------------
// Tables and memory

TEST(KorvelTables, EveryNodeKindGetsItsTablesAndTheFigureFollowsTheFormula)
{
    for (const MemoryCase& c : MEMORY_CASES) {
        SCOPED_TRACE(std::string(c.m_folded.m_structure) + " L=" + std::to_string(c.m_length));
        Tables t(c.m_folded, bases_of_length(c.m_length));
        const NodeCounts counts = count_nodes(t.m_skeleton);
        ASSERT_EQ(counts.m_roots, 1);

        std::int64_t tables = 0, withB = 0;
        for (int w = 0; w < t.Nodes(); ++w) {
            const int type = t.Node(w).m_type;
            const bool single = type == NODE_ROOT || type == NODE_START;
            for (int s = 0; s < 3; ++s) {
                const ReferenceAligner::Matrix* m = t.m_aligner.m_matrices[w][s].get();
                EXPECT_EQ(m == nullptr, single && s > 0) << "node " << w << " slot " << s;
                if (m == nullptr) continue;
                ++tables;
                EXPECT_EQ(m->m_size, c.m_length + 1);
                EXPECT_EQ(m->m_B != nullptr, type == NODE_START) << "node " << w;
                if (m->m_B != nullptr) ++withB;
            }
        }
        EXPECT_EQ(tables, 3 * counts.m_others + counts.m_roots + counts.m_starts);
        EXPECT_EQ(withB, counts.m_starts);

        const std::int64_t figure = expected_memory(counts, c.m_length);
        if (c.m_length == 0) {
            EXPECT_EQ(figure, (3 * counts.m_others + counts.m_roots + counts.m_starts) * 16 +
                                  counts.m_starts * 8);
        }
        EXPECT_EQ(t.m_aligner.m_memory, figure);
        EXPECT_EQ(KORVEL::ModelMemory(t.m_skeleton, c.m_length), figure);

        t.m_aligner.Release();
        EXPECT_TRUE(t.m_aligner.m_matrices.empty());
        EXPECT_EQ(t.m_aligner.m_memory, figure);
    }
}

TEST(KorvelTables, FastAndReferenceReportTheFigureOfTheTableModel)
{
    for (const MemoryCase& c : MEMORY_CASES) {
        SCOPED_TRACE(std::string(c.m_folded.m_structure) + " L=" + std::to_string(c.m_length));
        const SkeletalTree tree(c.m_folded.m_bases, c.m_folded.m_structure);
        const std::int64_t figure = expected_memory(count_nodes(tree), c.m_length);
        const std::string unfolded = bases_of_length(c.m_length);

        const AlignResult fast = align(true, tree, unfolded);
        const AlignResult reference = align(false, tree, unfolded);
        for (const AlignResult* result : {&fast, &reference}) {
            EXPECT_EQ(result->m_memory, figure);
            ASSERT_NE(result->m_aligned, nullptr);
        }
        EXPECT_EQ(fast.m_aligned->m_score, reference.m_aligned->m_score);
    }
}

TEST(KorvelTables, FiguresBeyondThirtyTwoBitsAreExact)
{
    // A 200-base record against a ten-node tree: about 8 GiB of table
    // model, which an unsigned 32-bit count of bytes would wrap.
    const SkeletalTree tree("gcagcaagcagc", "((((....))))");
    const std::int64_t figure = KORVEL::ModelMemory(tree, 200);
    const std::int64_t n = 201;
    const std::int64_t table = 4 * (n + n * (n + 1) / 2 + n * (n + 1) * (n + 2) / 6 +
                                    n * (n + 1) * (n + 2) * (n + 3) / 24);
    // nodes: end, four singles, four stems, root
    EXPECT_EQ(figure, (3 * 9 + 1) * table);
    EXPECT_GT(figure, std::int64_t{1} << 32);
}

// Every alignment reports its own figure, whatever ran before it.
TEST(KorvelTables, EveryAlignmentReportsItsOwnFigure)
{
    const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
    const NodeCounts counts = count_nodes(tree);
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "Align" : "ReferenceAligner::Align");
        for (const std::string unfolded : {"gcaagca", ""}) {
            const AlignResult result = align(fast, tree, unfolded);
            EXPECT_EQ(result.m_memory, expected_memory(counts, static_cast<int>(unfolded.size())));
            ASSERT_NE(result.m_aligned, nullptr);
            if (unfolded.empty()) {
                EXPECT_EQ(result.m_aligned->m_score, -18);  // the whole hairpin deleted
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Messages on standard error

// The time fields of the progress meter ("HH:MM:SS"), which depend on the
// clock, with their digits blanked out.
std::string without_times(std::string text)
{
    auto digit = [&text](std::size_t p) {
        return p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]));
    };
    for (std::size_t p = 0; p + 8 <= text.size(); ++p) {
        const bool time = digit(p) && digit(p + 1) && text[p + 2] == ':' && digit(p + 3) &&
                          digit(p + 4) && text[p + 5] == ':' && digit(p + 6) && digit(p + 7);
        if (!time) continue;
        for (std::size_t d : {0, 1, 3, 4, 6, 7}) text[p + d] = '#';
    }
    return text;
}

// What a verbose alignment writes: the two status messages and the meter
// before every node and once more when full.
std::string verbose_stderr(int nodeCount)
{
    std::ostringstream out;
    out << "making DP matrices...\r";
    Progress meter(nodeCount, 0);
    for (int count = 0; count <= nodeCount; ++count) {
        meter.m_current = count;
        meter.Show(out);
    }
    out << "destroying...\r";
    return out.str();
}

TEST(KorvelVerbose, StatusMessagesEndInACarriageReturn)
{
    for (const bool verbose : {true, false}) {
        testing::internal::CaptureStderr();
        auto t = std::make_unique<Tables>(HAIRPIN, "gca", score::DEFAULT_GAP_OPEN,
                                          score::DEFAULT_GAP_EXTEND, verbose);
        const std::string making = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        t->m_aligner.Release();
        t.reset();  // the destructor says nothing
        const std::string destroying = testing::internal::GetCapturedStderr();
        EXPECT_EQ(making, verbose ? "making DP matrices...\r" : "");
        EXPECT_EQ(destroying, verbose ? "destroying...\r" : "");
    }
}

TEST(KorvelVerbose, AlignShowsTheMeterBeforeEveryNodeAndAtTheEnd)
{
    for (const Folded& folded : {HAIRPIN, THREE_HAIRPINS}) {
        const SkeletalTree tree(folded.m_bases, folded.m_structure);
        const std::string expected =
            without_times(verbose_stderr(static_cast<int>(tree.m_nodes.size())));
        std::string written[2];
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(std::string(folded.m_structure) + (fast ? " Align" : " AlignReference"));
            testing::internal::CaptureStderr();
            align(fast, tree, "gcaagc", true);
            written[fast] = without_times(testing::internal::GetCapturedStderr());
            EXPECT_EQ(written[fast], expected);
        }
        EXPECT_EQ(written[true], written[false]);
    }
}

TEST(KorvelVerbose, QuietAlignWritesNothing)
{
    const SkeletalTree tree(THREE_HAIRPINS.m_bases, THREE_HAIRPINS.m_structure);
    for (const bool fast : {true, false}) {
        testing::internal::CaptureStderr();
        align(fast, tree, "gcaagc");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
            << (fast ? "Align" : "AlignReference");
    }
}

// ---------------------------------------------------------------------------
// Recurrences on small cases

TEST(KorvelRecurrence, MatchEndSeedsExactlyTheCellsWithEmptySegments)
{
    struct Case {
        int m_first, m_last;
    };
    for (const Case& c : {Case{0, 4}, Case{1, 3}, Case{3, 2}}) {
        SCOPED_TRACE("first=" + std::to_string(c.m_first) + " last=" + std::to_string(c.m_last));
        Tables t(HAIRPIN, "acgu");
        const int end = find_node(t.m_skeleton, NODE_END);
        t.m_aligner.MatchEnd(end, c.m_first, c.m_last);
        for_each_cell(t.Length(), [&](const Quad& q) {
            const bool seeded = q.i == q.j && q.k == q.l && c.m_first <= q.i && q.l <= c.m_last;
            if (seeded) {
                EXPECT_EQ(fields(t.At(end, 0, q)), std::make_tuple(-10000, -1, -1)) << q;
            } else {
                EXPECT_TRUE(is_unset(t.At(end, 0, q))) << q;
            }
            EXPECT_TRUE(is_unset(t.At(end, 1, q))) << q;
            EXPECT_TRUE(is_unset(t.At(end, 2, q))) << q;
        });
    }
}

// With no unfolded base only deletions are possible: each node's stored
// value is its child's plus gap_open per folded base, plus TRANS[2][2] =
// extend - open when the child's value is itself a deletion.
TEST(KorvelRecurrence, EmptySequenceDeletesTheHairpinNodeByNode)
{
    struct Case {
        int m_open, m_extend;
        int m_deleted[4];  // stored slot-2 values of the nodes above the end
    };
    const Case cases[] = {
        // -4; -4 + 2 - 4; -6 + 2 - 8; -12 + 2 - 8
        {-4, -2, {-10004, -10006, -10012, -10018}},
        // -6; -6 + 5 - 6; -7 + 5 - 12; -14 + 5 - 12
        {-6, -1, {-10006, -10007, -10014, -10021}},
    };
    const Quad cell{0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE("gaps " + std::to_string(c.m_open) + " " + std::to_string(c.m_extend));
        Tables t(HAIRPIN, "", c.m_open, c.m_extend);
        ASSERT_EQ(t.Nodes(), 6);
        const int types[6] = {NODE_END, NODE_SINGLE, NODE_SINGLE, NODE_STEM, NODE_STEM, NODE_ROOT};
        for (int w = 0; w < 6; ++w) ASSERT_EQ(t.Node(w).m_type, types[w]) << "node " << w;
        t.FillAll();
        for (int w = 0; w < 6; ++w) {
            for (int s = 0; s < 3; ++s) {
                if (t.m_aligner.m_matrices[w][s] != nullptr) {
                    EXPECT_EQ(t.Table(w, s).m_size, 1) << w << " " << s;
                }
            }
        }

        EXPECT_EQ(fields(t.At(0, 0, cell)), std::make_tuple(-10000, -1, -1));
        EXPECT_TRUE(is_unset(t.At(0, 1, cell)));
        EXPECT_TRUE(is_unset(t.At(0, 2, cell)));
        for (int w = 1; w <= 4; ++w) {
            EXPECT_TRUE(is_unset(t.At(w, 0, cell))) << "node " << w;
            EXPECT_TRUE(is_unset(t.At(w, 1, cell))) << "node " << w;
            EXPECT_EQ(fields(t.At(w, 2, cell)),
                      std::make_tuple(c.m_deleted[w - 1], w == 1 ? 0 : 2, -1))
                << "node " << w;
        }
        EXPECT_EQ(fields(t.At(5, 0, cell)), std::make_tuple(c.m_deleted[3], 2, -1));

        const std::unique_ptr<AlignedTree> traced = t.m_aligner.Traceback();
        ASSERT_NE(traced, nullptr);
        const AlignedTree& aligned = *traced;
        EXPECT_EQ(aligned.m_score, c.m_deleted[3] + 10000);
        ASSERT_EQ(aligned.m_nodes.size(), 4u);
        for (const AlignedTreeNode& node : aligned.m_nodes) EXPECT_EQ(node.m_unfoldedAT, nullptr);

        const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
        EXPECT_EQ(align(true, tree, "", false, t.m_scoring).m_aligned->m_score, aligned.m_score);
    }
}

// The one cell of every table with a branch: start nodes copy it into their
// two-index table, the branch joins the two copies and removes one offset.
TEST(KorvelRecurrence, EmptySequenceReachesTheRootThroughTheBranch)
{
    Tables t(THREE_HAIRPINS, "");
    t.FillAll();
    const Quad cell{0, 0, 0, 0};
    for (int w = 0; w < t.Nodes(); ++w) {
        SCOPED_TRACE("node " + std::to_string(w));
        const SkeletalTreeNode& n = t.Node(w);
        switch (n.m_type) {
        case NODE_END:
            EXPECT_FALSE(is_unset(t.At(w, 0, cell)));
            EXPECT_TRUE(is_unset(t.At(w, 1, cell)));
            EXPECT_TRUE(is_unset(t.At(w, 2, cell)));
            break;
        case NODE_STEM:
        case NODE_SINGLE:
            EXPECT_TRUE(is_unset(t.At(w, 0, cell)));
            EXPECT_TRUE(is_unset(t.At(w, 1, cell)));
            EXPECT_FALSE(is_unset(t.At(w, 2, cell)));
            break;
        case NODE_START:
            EXPECT_FALSE(is_unset(t.At(w, 0, cell)));
            EXPECT_EQ(t.Table(w, 0).B(0, 0), t.At(w, 0, cell).score);
            break;
        case NODE_BRANCH:
            EXPECT_EQ(fields(t.At(w, 0, cell)),
                      std::make_tuple(
                          t.Table(n.m_child2, 0).B(0, 0) + t.At(n.m_child, 0, cell).score + 10000,
                          0, n.m_AT->m_group));
            EXPECT_TRUE(is_unset(t.At(w, 1, cell)));
            EXPECT_TRUE(is_unset(t.At(w, 2, cell)));
            break;
        case NODE_ROOT: EXPECT_FALSE(is_unset(t.At(w, 0, cell))); break;
        default: ADD_FAILURE() << "unknown node type";
        }
    }
    const std::unique_ptr<AlignedTree> traced = t.m_aligner.Traceback();
    const int root = t.Nodes() - 1;
    EXPECT_EQ(traced->m_score, t.At(root, 0, cell).score + 10000);

    const SkeletalTree tree(THREE_HAIRPINS.m_bases, THREE_HAIRPINS.m_structure);
    EXPECT_EQ(align(true, tree, "").m_aligned->m_score, traced->m_score);
}

TEST(KorvelRecurrence, InsertEndCoversEveryCellWithABase)
{
    struct Case {
        int m_open, m_extend;
        int m_one, m_three;  // real scores of one and of three inserted bases
    };
    for (const Case& c : {Case{-4, -2, -4, -8}, Case{-5, -1, -5, -7}}) {
        SCOPED_TRACE("gaps " + std::to_string(c.m_open) + " " + std::to_string(c.m_extend));
        Tables t(HAIRPIN, "acgua", c.m_open, c.m_extend);
        const int end = find_node(t.m_skeleton, NODE_END);
        t.Fill(end);
        const std::vector<int>& seq = t.m_aligner.m_seq;
        for_each_cell(t.Length(), [&](const Quad& q) {
            const int b = (q.j - q.i) + (q.l - q.k);
            const Cell& cell = t.At(end, 1, q);
            EXPECT_TRUE(is_unset(t.At(end, 2, q))) << q;
            if (b == 0) {
                EXPECT_TRUE(is_unset(cell)) << q;
                return;
            }
            // The left segment's first base is recorded when both segments
            // have one, so the traceback empties the left segment first.
            const int tree =
                q.i < q.j ? tag::GROUP_SINGLE_E0 + seq[q.i] : tag::GROUP_SINGLE_E2 + seq[q.k];
            EXPECT_EQ(fields(cell), std::make_tuple(c.m_open + (b - 1) * c.m_extend - 10000,
                                                    b == 1 ? 0 : 1, tree))
                << q;
        });
        EXPECT_EQ(t.At(end, 1, Quad{2, 3, 5, 5}).score + 10000, c.m_one);
        EXPECT_EQ(t.At(end, 1, Quad{0, 1, 3, 5}).score + 10000, c.m_three);
    }
}

struct Plant {
    int m_slot;
    Quad m_at;
    int m_score;
};
struct StemSetting {
    Folded m_folded;
    int m_group;  // of the stem tested
    const char* m_unfolded;
};
struct StemCase {
    const char* m_name;
    const StemSetting* m_setting;
    Quad m_target;
    std::vector<Plant> m_plants;           // in the stem's child
    std::tuple<int, int, int> m_expected;  // score, state, tree; all 0 when unset
};

// MatchStem on planted source cells: the stem of group 16 takes the bases at
// e0 and e3, the stem of group 0 those at e1 and e2.
TEST(KorvelRecurrence, MatchStemRecordsTheUnfoldedTreeAndPrefersThePair)
{
    // "(.[.)]" over gcaugc: the stem of group 16 carries the pair ac. Over
    // gaac at (0, 2, 2, 4) the pair is g..c, tree 16 + 4*2 + 1 = 25, at
    // MATCH_PAIR[gc][ac] = -2, from the child cell (1, 2, 2, 3); g alone
    // (tree 66, -4 - 3) reads (1, 2, 2, 4), c alone (tree 73, -4 + 1) reads
    // (0, 2, 2, 3).
    const StemSetting outer{{"gcaugc", "(.[.)]"}, tag::GROUP_PAIR_STRADDLE_OUTER, "gaac"};
    // "([)]" over gcau: the stem of group 0 carries the pair cu. Over aagc at
    // (1, 1, 1, 3) the left segment is empty: only a at k = 1 against u can
    // match (tree 76, -4 - 3), reading (1, 1, 2, 3).
    const StemSetting inner{{"gcau", "([)]"}, tag::GROUP_PAIR_STRADDLE_INNER, "aagc"};
    const Quad X{0, 2, 2, 4};
    const auto UNSET = std::make_tuple(0, 0, 0);
    // clang-format off
    const StemCase cases[] = {
        {"pair", &outer, X, {{0, {1, 2, 2, 3}, -10000}}, {-10002, 0, 25}},
        {"pair after a deletion", &outer, X, {{2, {1, 2, 2, 3}, -10000}}, {-10002, 2, 25}},
        {"pair ties the second base", &outer, X,
         {{0, {1, 2, 2, 3}, -10000}, {0, {0, 2, 2, 3}, -9999}}, {-10002, 0, 25}},
        {"second base one better", &outer, X,
         {{0, {1, 2, 2, 3}, -10000}, {0, {0, 2, 2, 3}, -9998}}, {-10001, 0, 73}},
        {"first base ties the second", &outer, X,
         {{0, {1, 2, 2, 4}, -9995}, {0, {0, 2, 2, 3}, -9999}}, {-10002, 0, 66}},
        {"slots 1 and 2 tie", &outer, X,
         {{2, {1, 2, 2, 3}, -10000}, {1, {1, 2, 2, 3}, -10000}}, {-10002, 1, 25}},
        {"no source", &outer, X, {}, UNSET},
        {"empty left segment", &inner, {1, 1, 1, 3}, {{1, {1, 1, 2, 3}, -10004}}, {-10011, 1, 76}},
        {"both segments empty", &inner, {1, 1, 3, 3}, {{0, {1, 1, 3, 3}, -10000}}, UNSET},
    };
    // clang-format on
    for (const StemCase& c : cases) {
        SCOPED_TRACE(c.m_name);
        Tables t(c.m_setting->m_folded, c.m_setting->m_unfolded);
        const int stem = find_node(t.m_skeleton, NODE_STEM);
        ASSERT_EQ(t.Node(stem).m_AT->m_group, c.m_setting->m_group);
        for (const Plant& p : c.m_plants)
            t.Plant(t.Node(stem).m_child, p.m_slot, p.m_at, p.m_score);
        t.m_aligner.MatchStem(stem, 0, t.Length());
        EXPECT_EQ(fields(t.At(stem, 0, c.m_target)), c.m_expected);
    }
}

// Recurrences that read the child at the target's own position: planted
// sources that give the same candidate leave the lowest slot recorded.
TEST(KorvelRecurrence, LowerSourceSlotWinsATie)
{
    struct Kind {
        const char* m_name;
        int m_type;
        Recurrence m_recurrence;
        int m_gap;       // gap term, in units of gap_open
        bool m_deletes;  // adds TRANS[s][2]
    };
    const Kind kinds[] = {
        {"DeleteStem", NODE_STEM, &ReferenceAligner::DeleteStem, 2, true},
        {"DeleteSingle", NODE_SINGLE, &ReferenceAligner::DeleteSingle, 1, true},
        {"MatchRoot", NODE_ROOT, &ReferenceAligner::MatchRoot, 0, false},
        {"MatchStart", NODE_START, &ReferenceAligner::MatchStart, 0, false},
    };
    struct Case {
        bool m_planted[3];
        int m_better;  // slot whose candidate is one point better, or -1
        int m_state;
    };
    // clang-format off
    const Case cases[] = {
        {{true, true, true}, -1, 0},
        {{false, true, true}, -1, 1},
        {{true, false, true}, -1, 0},
        {{false, false, true}, -1, 2},
        {{true, true, true}, 2, 2},
    };
    // clang-format on
    const Quad X{0, 1, 2, 3};
    const int candidate = -10020;
    for (const Kind& kind : kinds)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.m_name) + " better " + std::to_string(c.m_better) +
                         " planted " + std::to_string(c.m_planted[0]) +
                         std::to_string(c.m_planted[1]) + std::to_string(c.m_planted[2]));
            Tables t(THREE_HAIRPINS, "gca");
            const int node = find_node(t.m_skeleton, kind.m_type);
            const int child = t.Node(node).m_child;
            int best = candidate;
            for (int s = 0; s < 3; ++s) {
                if (!c.m_planted[s]) continue;
                const int term =
                    kind.m_gap * t.m_scoring.m_gapOpen + (kind.m_deletes ? t.m_scoring.m_trans[s][2] : 0);
                const int bonus = s == c.m_better ? 1 : 0;
                t.Plant(child, s, X, candidate + bonus - term);
                best = std::max(best, candidate + bonus);
            }
            (t.m_aligner.*kind.m_recurrence)(node, 0, t.Length());
            const int slot = kind.m_type == NODE_STEM || kind.m_type == NODE_SINGLE ? 2 : 0;
            EXPECT_EQ(fields(t.At(node, slot, X)), std::make_tuple(best, c.m_state, -1));
        }
}

// The two-index cell (i, l) of a start node is the best of its cells
// (i, j, j, l); a cell with a gap never reaches it, however good.
TEST(KorvelRecurrence, MatchStartKeepsTheBestGaplessCell)
{
    Tables t(THREE_HAIRPINS, "gca");
    const int start = find_node(t.m_skeleton, NODE_START);
    const int child = t.Node(start).m_child;
    t.Plant(child, 0, {0, 0, 0, 3}, -10004);
    t.Plant(child, 0, {0, 1, 1, 3}, -10006);
    t.Plant(child, 1, {0, 1, 1, 3}, -10003);  // improves the cell after slot 0
    t.Plant(child, 2, {0, 2, 2, 3}, -10005);  // lower, and later
    t.Plant(child, 0, {0, 0, 1, 3}, -9000);   // has a gap
    t.Plant(child, 0, {1, 1, 2, 2}, -9000);   // has a gap
    t.Plant(child, 2, {2, 3, 3, 3}, -10002);
    t.m_aligner.MatchStart(start, 0, t.Length());

    const ReferenceAligner::Matrix& m = t.Table(start, 0);
    EXPECT_EQ(fields(m.M(0, 1, 1, 3)), std::make_tuple(-10003, 1, -1));
    EXPECT_EQ(fields(m.M(0, 0, 1, 3)), std::make_tuple(-9000, 0, -1));
    EXPECT_EQ(m.B(0, 3), -10003);
    EXPECT_EQ(m.B(1, 2), 0);
    EXPECT_EQ(m.B(2, 3), -10002);
    for (int i = 0; i <= t.Length(); ++i)
        for (int l = i; l <= t.Length(); ++l) {
            int best = 0;
            for (int j = i; j <= l; ++j) {
                const Cell& cell = m.M(i, j, j, l);
                if (!is_unset(cell) && (best == 0 || cell.score > best)) best = cell.score;
            }
            EXPECT_EQ(m.B(i, l), best) << i << " " << l;
        }
}

// Planted cells for a branch over a cell X, split m = 0, 1, 2: the
// continuing part's cell and the closed part's span read at each m.
struct Span {
    int i, j;
};
struct BranchCase {
    int m_group;
    Quad m_target;
    Quad m_part[3];
    Span m_span[3];
};
// clang-format off
const BranchCase BRANCH_CASES[] = {
    {tag::BRANCH_E0, {0, 2, 2, 2}, {{0, 2, 2, 2}, {1, 2, 2, 2}, {2, 2, 2, 2}}, {{0, 0}, {0, 1}, {0, 2}}},
    {tag::BRANCH_E1, {0, 2, 2, 2}, {{0, 0, 2, 2}, {0, 1, 2, 2}, {0, 2, 2, 2}}, {{0, 2}, {1, 2}, {2, 2}}},
    {tag::BRANCH_E3, {0, 0, 0, 2}, {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}}, {{0, 2}, {1, 2}, {2, 2}}},
    {tag::BRANCH_E2, {0, 0, 0, 2}, {{0, 0, 0, 2}, {0, 0, 1, 2}, {0, 0, 2, 2}}, {{0, 0}, {0, 1}, {0, 2}}},
};
// clang-format on
// Stored part and closed scores per split: their sums + 10000 are -10010,
// -10006 and -10006.
constexpr int PART_SCORES[3] = {-10001, -10002, -10005};
constexpr int CLOSED_SCORES[3] = {-10009, -10004, -10001};

// The tree's branch node, switched to the branch tree of the case (the
// recurrence and the split search read only its group).
int prepare_branch(Tables& t, int group)
{
    const int branch = find_node(t.m_skeleton, NODE_BRANCH);
    t.m_skeleton.m_nodes[branch].m_AT = &tag::TAG::m_ATs[group];
    return branch;
}

TEST(KorvelRecurrence, MatchBranchJoinsThePartsAndTheSmallestEqualSplitIsFound)
{
    enum Hole { NONE, PART_UNSET, CLOSED_ZERO };
    for (const BranchCase& c : BRANCH_CASES)
        for (const Hole hole : {NONE, PART_UNSET, CLOSED_ZERO}) {
            SCOPED_TRACE("group " + std::to_string(c.m_group) + " hole " + std::to_string(hole));
            Tables t(THREE_HAIRPINS, "gc");
            const int branch = prepare_branch(t, c.m_group);
            const int part = t.Node(branch).m_child;
            const int closed = t.Node(branch).m_child2;
            for (int m = 0; m < 3; ++m) {
                if (!(m == 1 && hole == PART_UNSET)) t.Plant(part, 0, c.m_part[m], PART_SCORES[m]);
                if (!(m == 1 && hole == CLOSED_ZERO))
                    t.Table(closed, 0).B(c.m_span[m].i, c.m_span[m].j) = CLOSED_SCORES[m];
            }
            const int winner = hole == NONE ? 1 : 2;
            // The closed part's own cell behind its two-index value, with an
            // earlier gap position of another value before it.
            const Span& span = c.m_span[winner];
            t.Plant(closed, 0, {span.i, span.j, span.j, span.j}, CLOSED_SCORES[winner]);
            if (span.i < span.j)
                t.Plant(closed, 0, {span.i, span.i, span.i, span.j}, CLOSED_SCORES[winner] - 3);

            t.m_aligner.MatchBranch(branch, 0, t.Length());
            EXPECT_EQ(fields(t.At(branch, 0, c.m_target)), std::make_tuple(-10006, 0, c.m_group));

            tag::Pos_M left{-1, -1, -1, -1}, right{-1, -1, -1, -1};
            const Quad& x = c.m_target;
            t.m_aligner.FindSplit(left, right, {x.i, x.j, x.k, x.l}, branch);
            EXPECT_TRUE(left == c.m_part[winner]) << Quad{left.m_i, left.m_j, left.m_k, left.m_l};
            EXPECT_TRUE((right == Quad{span.i, span.j, span.j, span.j}))
                << Quad{right.m_i, right.m_j, right.m_k, right.m_l};
        }
}

// ---------------------------------------------------------------------------
// Failures

TEST(KorvelFailure, IrregularSequenceIsRefusedBeforeAnyTable)
{
    const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
    for (const bool fast : {true, false})
        for (const std::string seq : {"acgx", "acgt", "ac gu", "ACGU*"}) {
            SCOPED_TRACE(std::string(fast ? "Align " : "AlignReference ") + seq);
            // Verbose, and yet not even the first status message appears.
            testing::internal::CaptureStderr();
            std::string message;
            try {
                align(fast, tree, seq, true);
            } catch (const KORVEL::Error& error) {
                message = error.what();
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(message, "irregular RNA sequence: \"" + seq + "\"");
        }
}

TEST(KorvelFailure, ScoresBeyondTheSixteenBitRangeAreRefused)
{
    struct Case {
        int m_open, m_extend;
    };
    const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
    for (const Case& c : {Case{-20000, -2}, Case{-4, -20000}, Case{20000, 2}}) {
        SCOPED_TRACE("gaps " + std::to_string(c.m_open) + " " + std::to_string(c.m_extend));
        const score::Scoring scoring = score::make_scoring(c.m_open, c.m_extend);
        try {
            KORVEL::CheckScoreRange(tree, 4, scoring);
            ADD_FAILURE() << "accepted";
        } catch (const KORVEL::Error& error) {
            EXPECT_NE(std::string(error.what()).find("-16384..9999"), std::string::npos)
                << error.what();
        }
        for (const bool fast : {true, false}) {
            EXPECT_THROW(align(fast, tree, "gcaa", false, scoring), KORVEL::Error)
                << (fast ? "Align" : "AlignReference");
        }
    }
}

// With the defaults no step costs more than 4 per base, so up to 4096
// folded and unfolded bases together stay within the range; the longest
// record the reader passes (4095) fits a one-base folded sequence.
TEST(KorvelFailure, DefaultGapsAcceptLongSequencesWithinTheBound)
{
    struct Case {
        Folded m_folded;
        int m_length;
    };
    for (const Case& c : {Case{ONE_BASE, 4095}, Case{HAIRPIN, 4090}, Case{HAIRPIN, 1000}}) {
        const SkeletalTree tree(c.m_folded.m_bases, c.m_folded.m_structure);
        EXPECT_NO_THROW(KORVEL::CheckScoreRange(tree, c.m_length, DEFAULT_SCORING))
            << c.m_folded.m_structure << " " << c.m_length;
    }
}

// Each scheme's bound, at the edge: a finer scale and dearer gaps leave
// room for fewer bases. RIBOSUM in half bits spends at most 14 per base (an
// inserted base, or a deleted pair's base), so 1170 folded and unfolded
// bases fit and 1171 do not; the refusal names the option values.
TEST(KorvelFailure, EverySchemeHasItsLengthBound)
{
    struct Case {
        const char* m_scheme;
        std::optional<double> m_open;
        int m_fits;  // folded + unfolded bases at the edge
        const char* m_gaps;
    };
    const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
    for (const Case& c : {Case{"gorodkin", std::nullopt, 4096, "gap-open -4, gap-extend -2"},
                          Case{"gorodkin", -8, 2048, "gap-open -8, gap-extend -2"},
                          Case{"ribosum85-60", std::nullopt, 1170, "gap-open -7, gap-extend -1"},
                          Case{"ribosum85-60", -9.5, 862, "gap-open -9.5, gap-extend -1"}}) {
        SCOPED_TRACE(c.m_gaps);
        const score::Scoring scoring = score::make_scoring(c.m_scheme, c.m_open, std::nullopt);
        const int L = c.m_fits - 6;
        EXPECT_NO_THROW(KORVEL::CheckScoreRange(tree, L, scoring));
        try {
            KORVEL::CheckScoreRange(tree, L + 1, scoring);
            ADD_FAILURE() << "accepted";
        } catch (const KORVEL::Error& error) {
            // The hint names the longest sequence that fits: the edge.
            EXPECT_EQ(std::string(error.what()),
                      "alignment scores could leave the range -16384..9999 (6 folded and " +
                          std::to_string(L + 1) + " unfolded bases at " + c.m_gaps + "); at these gap scores at most " +
                          std::to_string(L) +
                          " unfolded bases fit: trim the sequence to the homologue's region, or give smaller gap "
                          "scores (-d, -e)");
        }
    }
}

TEST(KorvelFailure, SplitSearchesWithoutAMatchThrow)
{
    const BranchCase& c = BRANCH_CASES[2];  // closed part at e3
    const tag::Pos_M target{c.m_target.i, c.m_target.j, c.m_target.k, c.m_target.l};
    enum Setup { ALL_UNSET, NO_SUM_MATCHES, NO_ORIGIN_MATCHES, NOT_A_BRANCH_TREE };
    for (const Setup setup : {ALL_UNSET, NO_SUM_MATCHES, NO_ORIGIN_MATCHES, NOT_A_BRANCH_TREE}) {
        SCOPED_TRACE("setup " + std::to_string(setup));
        Tables t(THREE_HAIRPINS, "gc");
        const int branch = prepare_branch(t, c.m_group);
        const int part = t.Node(branch).m_child;
        const int closed = t.Node(branch).m_child2;
        if (setup != ALL_UNSET) {
            // The branch cell claims -10006 at split 1 ...
            t.At(branch, 0, c.m_target) = Cell{-10006, 0, static_cast<std::int8_t>(c.m_group)};
            if (setup == NOT_A_BRANCH_TREE) t.At(branch, 0, c.m_target).tree = tag::GROUP_SINGLE_E0;
            t.Plant(part, 0, c.m_part[1], PART_SCORES[1]);
            // ... but the closed part's value is one point off, or the
            // closed part's cells do not hold its value.
            t.Table(closed, 0).B(c.m_span[1].i, c.m_span[1].j) =
                setup == NO_SUM_MATCHES ? CLOSED_SCORES[1] - 1 : CLOSED_SCORES[1];
            t.Plant(closed, 0, {c.m_span[1].i, c.m_span[1].j, c.m_span[1].j, c.m_span[1].j},
                    CLOSED_SCORES[1] - 1);
        }
        tag::Pos_M left{-1, -1, -1, -1}, right{-1, -1, -1, -1};
        EXPECT_THROW(t.m_aligner.FindSplit(left, right, target, branch), KORVEL::Error);
        // Without an accepted split neither output is written.
        if (setup != NO_ORIGIN_MATCHES) {
            EXPECT_TRUE((left == Quad{-1, -1, -1, -1}));
        }
        EXPECT_TRUE((right == Quad{-1, -1, -1, -1}));
        if (setup == ALL_UNSET || setup == NO_ORIGIN_MATCHES) {
            EXPECT_THROW(t.m_aligner.FindSplit_B({c.m_span[1].i, c.m_span[1].j}, closed),
                         KORVEL::Error);
        }
    }
}

// A stream that fails once when flushed and unties itself from standard
// error on the way, so that the failure surfaces as an exception inside the
// aligner and the report that follows still reaches standard error.
class FailingOnce : public std::streambuf {
protected:
    int sync() override
    {
        std::cerr.tie(nullptr);
        return -1;
    }
};

// A type the aligner does not let out leaves it as Unexpected, and the
// process lives on to align again.
TEST(Korvel, UnlistedExceptionLeavesAsUnexpected)
{
    const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
    for (const bool fast : {true, false}) {
        FailingOnce buffer;
        std::ostream tied(&buffer);
        tied.exceptions(std::ios::badbit);
        std::cerr.tie(&tied);
        // The first status message flushes the tied stream, which throws
        // std::ios_base::failure.
        EXPECT_THROW(align(fast, tree, "gcaagc", true), Unexpected) << (fast ? "Align" : "AlignReference");
        std::cerr.tie(nullptr);
        EXPECT_EQ(align(fast, tree, "gcaagc").m_aligned->m_score, 10);
    }
}

// ---------------------------------------------------------------------------
// The final score

TEST(KorvelScore, FoldedHairpinAgainstItsOwnBasesScoresTen)
{
    // Pairs gc and cg matched (4 + 4), the two a matched (1 + 1).
    Tables t(HAIRPIN, "gcaagc");
    t.FillAll();
    const int root = t.Nodes() - 1;
    int best = -32768;
    for (int x = 0; x <= t.Length(); ++x)
        best = std::max<int>(best, t.At(root, 0, {0, x, x, t.Length()}).score);
    EXPECT_EQ(best, -9990);

    const std::unique_ptr<AlignedTree> traced = t.m_aligner.Traceback();
    ASSERT_NE(traced, nullptr);
    EXPECT_EQ(traced->m_score, 10);
    std::string unfolded, folded, structure;
    traced->ToAlignedSeq(unfolded, folded, structure);
    EXPECT_EQ(unfolded, "gcaagc");
    EXPECT_EQ(folded, "gcaagc");
    EXPECT_EQ(structure, "((..))");

    const SkeletalTree tree(HAIRPIN.m_bases, HAIRPIN.m_structure);
    for (const bool fast : {true, false}) {
        EXPECT_EQ(align(fast, tree, "gcaagc").m_aligned->m_score, 10)
            << (fast ? "Align" : "AlignReference");
    }
}

// "gg" against the single folded g: the g matched with the other base
// inserted scores -3 with the gap of the root cell at 0 (g matched first)
// and at 1 (g matched second); the smaller gap position is taken.
TEST(KorvelScore, EqualRootScoresTakeTheSmallestGapPosition)
{
    Tables t(ONE_BASE, "gg");
    t.FillAll();
    const int root = t.Nodes() - 1;
    EXPECT_EQ(t.At(root, 0, {0, 0, 0, 2}).score, -10003);
    EXPECT_EQ(t.At(root, 0, {0, 1, 1, 2}).score, -10003);
    EXPECT_LT(t.At(root, 0, {0, 2, 2, 2}).score, -10003);

    const SkeletalTree tree(ONE_BASE.m_bases, ONE_BASE.m_structure);
    const std::unique_ptr<AlignedTree> traced = t.m_aligner.Traceback();
    const AlignResult fast = align(true, tree, "gg");
    for (const AlignedTree* aligned : {traced.get(), fast.m_aligned.get()}) {
        std::string unfolded, folded, structure;
        aligned->ToAlignedSeq(unfolded, folded, structure);
        EXPECT_EQ(aligned->m_score, -3);
        EXPECT_EQ(unfolded, "gg");
        EXPECT_EQ(folded, "g-");
    }
}

}  // namespace
