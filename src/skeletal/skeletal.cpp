// Parsing the folded sequence into its skeletal tree: bracket checks, the
// position tables, and the dynamic programme with the fewest branch operations.
#include "skeletal/skeletal.h"

#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "seq/rna.h"

namespace {

using tag::TAG;

// Groups in the order the tree step tries them: pairs inside segment 1,
// inside segment 2, straddling at the inner ends, at the outer ends; then
// single bases at e0, e1, e2, e3.
constexpr int GROUP_ORDER[8] = {
    tag::GROUP_PAIR_SEGMENT1,        tag::GROUP_PAIR_SEGMENT2, tag::GROUP_PAIR_STRADDLE_INNER,
    tag::GROUP_PAIR_STRADDLE_OUTER,  tag::GROUP_SINGLE_E0,     tag::GROUP_SINGLE_E1,
    tag::GROUP_SINGLE_E2,            tag::GROUP_SINGLE_E3};

// Stored branch counts stop here; see Construct.
constexpr int SATURATED = SkeletalTree::MAX_BRANCHES + 1;

bool is_empty(const SkeletalTree::Cell_M& cell)
{
    return std::bit_cast<std::uint32_t>(cell) == 0;
}

bool is_empty(const SkeletalTree::Cell_B& cell)
{
    return std::bit_cast<std::uint32_t>(cell) == 0;
}

int saturate(int count)
{
    return count < SATURATED ? count : SATURATED;
}

// Index of c in the bracket set, or -1 (also for the NUL character).
int kind_in(const char* set, char c)
{
    if (c == '\0') return -1;
    const char* found = std::strchr(set, c);
    return found != nullptr ? static_cast<int>(found - set) : -1;
}

bool is_base(char c)
{
    return rna::C2I(c) >= 0;
}

// Interleaved notation holds only bases and brackets, and each kind of
// bracket balances; topLevel counts the pairs of each kind that close at
// depth 0.
bool balanced(const char* notation, int (&topLevel)[2])
{
    int depth[2] = {0, 0};
    topLevel[0] = topLevel[1] = 0;
    for (const char* c = notation; *c != '\0'; ++c) {
        if (const int open = kind_in(cOPEN, *c); open >= 0) {
            ++depth[open];
        } else if (const int close = kind_in(cCLOSE, *c); close >= 0) {
            if (--depth[close] < 0) return false;
            if (depth[close] == 0) ++topLevel[close];
        } else if (!is_base(*c)) {
            return false;
        }
    }
    return depth[0] == 0 && depth[1] == 0;
}

std::string illegal_structure(const char* notation)
{
    return std::string("illegal structure: \"") + notation + "\"";
}

// IsApplicable's test for one group, with the flags of its first tree read
// once per parse instead of once per cell.
struct GroupTest {
    int m_group;
    bool m_pair;
    int m_first;    // end of the (first) base
    int m_second;   // end of the second base of a pair
    char m_open;    // brackets the pair must carry
    char m_close;
    std::int32_t m_span[4];
};

std::array<GroupTest, 8> group_tests()
{
    std::array<GroupTest, 8> tests{};
    for (int g = 0; g < 8; ++g) {
        const tag::AdjunctTree& t = TAG::m_ATs[GROUP_ORDER[g]];
        GroupTest& test = tests[g];
        test.m_group = t.m_id;
        test.m_pair = t.m_kind == tag::AT_PAIR;
        test.m_first = tag::flagged_end(t.m_firstAt);
        test.m_second = test.m_pair ? tag::flagged_end(t.m_secondAt) : test.m_first;
        test.m_open = test.m_pair ? cOPEN[t.m_bracket] : '.';
        test.m_close = test.m_pair ? cCLOSE[t.m_bracket] : '.';
        for (int e = 0; e < 4; ++e) test.m_span[e] = t.m_span[e];
    }
    return tests;
}

// Whether every paired base of a cell's two segments has its partner in
// them too. No tree and no branch operation can derive a cell that fails
// this, so the fill skips such cells without changing any result.
class Closure {
public:
    explicit Closure(const std::vector<int>& partner)
        : m_size(static_cast<std::int64_t>(partner.size())),
          m_pairs(static_cast<std::size_t>(m_size * m_size), 0),
          m_paired(static_cast<std::size_t>(m_size), 0)
    {
        const std::int64_t n = m_size;
        for (std::int64_t p = 1; p < n; ++p) {
            const int q = partner[p];
            m_paired[p] = m_paired[p - 1] + (q >= 0 ? 1 : 0);
            if (q > p) ++m_pairs[p * n + q];
        }
        // m_pairs[x][y]: pairs p < q with p <= x and q <= y.
        for (std::int64_t x = 0; x < n; ++x)
            for (std::int64_t y = 0; y < n; ++y) {
                int v = m_pairs[x * n + y];
                if (x > 0) v += m_pairs[(x - 1) * n + y];
                if (y > 0) v += m_pairs[x * n + y - 1];
                if (x > 0 && y > 0) v -= m_pairs[(x - 1) * n + y - 1];
                m_pairs[x * n + y] = v;
            }
    }

    bool Closed(int i, int j, int k, int l) const
    {
        const int inside = Between(i, j, i, j) + Between(i, j, k, l) + Between(k, l, k, l);
        const int paired = m_paired[j] - m_paired[i] + m_paired[l] - m_paired[k];
        return 2 * inside == paired;
    }

private:
    // Pairs p < q with a < p <= b and c < q <= d.
    int Between(int a, int b, int c, int d) const
    {
        const int* const P = m_pairs.data();
        return P[b * m_size + d] - P[a * m_size + d] - P[b * m_size + c] + P[a * m_size + c];
    }

    std::int64_t m_size;
    std::vector<int> m_pairs;
    std::vector<int> m_paired;  // paired bases among 1..p
};

}  // namespace

SkeletalTree::SkeletalTree(const char* bases, const char* structure) : m_branch(0)
{
    exception_boundary<Error>([&] {
        const std::string notation = Parenthesize(bases, structure);
        try {
            ConstructFromNotation(notation.c_str());
        } catch (const std::bad_alloc&) {
            // A tree without nodes tells the caller that memory ran out.
            m_matrix.reset();
            std::vector<SkeletalTreeNode>().swap(m_nodes);
            ClearTemp();
            m_branch = 0;
        }
    });
}

SkeletalTree::SkeletalTree(const char* notation) : m_branch(0)
{
    exception_boundary<Error>([&] { ConstructFromNotation(notation); });
}

SkeletalTree::~SkeletalTree() = default;

void SkeletalTree::ConstructFromNotation(const char* notation)
{
    if (!IsLegalStructure(notation)) throw Error(illegal_structure(notation));
    // The legality check does not see where brackets stand ("((aa))"); the
    // tables of a failed analysis would be parsed as if they were whole.
    if (!Analyze(notation)) throw Error(illegal_structure(notation));
    ParseBottomUp(0, static_cast<int>(m_codes.size()) - 1);
    ClearTemp();
}

std::string SkeletalTree::Parenthesize(const char* bases, const char* structure) const
{
    std::string notation;
    bool structureLeft = true;
    for (std::size_t p = 0; bases[p] != '\0'; ++p) {
        const char b = bases[p];
        const char s = structureLeft ? structure[p] : '\0';
        if (s == '\0') structureLeft = false;
        if (kind_in(cOPEN, s) >= 0) {
            notation += s;
            notation += b;
        } else if (kind_in(cCLOSE, s) >= 0) {
            notation += b;
            notation += s;
        } else {
            notation += b;
        }
    }
    return notation;
}

bool SkeletalTree::IsLegalStructure(const char* notation) const
{
    int topLevel[2];
    return balanced(notation, topLevel);
}

bool SkeletalTree::IsLinear(const char* notation) const
{
    int topLevel[2];
    return balanced(notation, topLevel) && topLevel[0] <= 2 && topLevel[1] <= 1;
}

bool SkeletalTree::Analyze(const char* notation)
{
    m_codes.push_back(-1);
    m_structure.assign(1, '*');
    m_partner.push_back(0);
    std::vector<int> open[2];
    int p = 1;
    const char* c = notation;
    while (*c != '\0') {
        if (const int kind = kind_in(cOPEN, *c); kind >= 0) {
            open[kind].push_back(p);
            m_structure += *c;
            m_partner.push_back(-1);
            ++c;
            const int code = rna::C2I(*c);
            if (code < 0) return false;
            m_codes.push_back(code);
            ++c;
        } else if (const int closing = kind_in(cCLOSE, c[1]); closing >= 0) {
            if (open[closing].empty()) return false;
            m_structure += c[1];
            const int o = open[closing].back();
            open[closing].pop_back();
            m_partner.push_back(o);
            m_partner[o] = p;
            const int code = rna::C2I(*c);
            if (code < 0) return false;
            m_codes.push_back(code);
            c += 2;
        } else {
            const int code = rna::C2I(*c);
            if (code < 0) return false;
            m_codes.push_back(code);
            m_structure += '.';
            m_partner.push_back(-1);
            ++c;
        }
        ++p;
    }
    return open[0].empty() && open[1].empty();
}

void SkeletalTree::ParseBottomUp(int first, int last)
{
    exception_boundary<Error>([&] {
        const std::size_t length = m_codes.empty() ? 0 : m_codes.size() - 1;
        if (length > static_cast<std::size_t>(MAX_LENGTH))
            throw Error("folded sequence too long: " + std::to_string(length) + " bases (limit " +
                        std::to_string(MAX_LENGTH) + ")");
        // The matrix never outlives the parse, whatever leaves it.
        struct Release {
            std::unique_ptr<Matrix>& m_owner;
            ~Release() { m_owner.reset(); }
        } release{m_matrix};
        m_matrix = std::make_unique<Matrix>(static_cast<int>(m_codes.size()), true);
        Initialize(first, last);
        Construct(first, last);
        const int r = Recognize(first, last);
        if (r < first) throw Error("fail to parse");
        const int top = Traceback(first, r, r, last);
        m_nodes.push_back({top, -1, NODE_ROOT, nullptr});
    });
}

void SkeletalTree::Initialize(int first, int last)
{
    for (int x = first; x <= last; ++x)
        for (int y = x; y <= last; ++y)
            m_matrix->M(x, x, y, y) = {0, static_cast<std::uint8_t>(OP_LEAF), -1};
}

bool SkeletalTree::IsApplicable(const tag::AdjunctTree& tree, int first, int last, int i, int j,
                                int k, int l) const
{
    const char* const s = m_structure.c_str();
    const int p1 = tag::AdjunctTree::At(tree.m_firstAt, i, j, k, l);
    if (tree.m_kind == tag::AT_PAIR) {
        const int p2 = tag::AdjunctTree::At(tree.m_secondAt, i, j, k, l);
        if (s[p1] != cOPEN[tree.m_bracket] || s[p2] != cCLOSE[tree.m_bracket]) return false;
        if (m_partner[p1] != p2) return false;
    } else if (s[p1] != '.') {
        return false;
    }
    return tag::ordered(tag::below(tree, {i, j, k, l}), first, last);
}

// Branch counts are stored saturated at SATURATED (127, "127 or more"):
// a candidate's value is computed in int from stored counts and compared
// with the stored count. A stored count below 127 is exact, because it came
// from inputs that are smaller still; a candidate built from a saturated
// input is 128 or more and so never beats a count that is not saturated.
// Hence a decision between two values of which one is at most 126 is the
// one exact counts would make, and only choices among derivations that all
// need 127 or more differ. Every cell on a derivation holds at most its
// parent's count, so a root at most 126 is traced back through exact cells
// only; Recognize rejects a root that saturated.
void SkeletalTree::Construct(int first, int last)
{
    Matrix& matrix = *m_matrix;
    const int size = matrix.m_size;
    Cell_M* const M = matrix.m_M;
    Cell_B* const B = matrix.m_B;
    const char* const s = m_structure.c_str();
    const int* const partner = m_partner.data();
    const int* const codes = m_codes.data();

    // A row offset of the layout is one term per index, so a scan over one
    // index adds a table entry to a base computed outside the scan:
    // row (i, j, k) = offI[i] + offJ[j] + offK[k], B cell (x, y) = rowB[x] + y.
    std::vector<std::int64_t> offI(size), offJ(size), offK(size), rowB(size);
    const std::int64_t origin = tag::TriangularLayout::RowBase(size, 0, 0, 0);
    for (int x = 0; x < size; ++x) {
        offK[x] = tag::TriangularLayout::RowBase(size, 0, 0, x) - origin;
        offJ[x] = tag::TriangularLayout::RowBase(size, 0, x, x) - offK[x];
        offI[x] = tag::TriangularLayout::RowBase(size, x, x, x) - offJ[x] - offK[x];
        rowB[x] = tag::TriangularLayout::RowBase2(size, x);
    }
    const std::array<GroupTest, 8> tests = group_tests();
    const Closure closure(m_partner);

    for (int l = first; l <= last; ++l) {
        for (int i = l; i >= first; --i) {
            for (int j = i; j <= l; ++j) {
                const std::int64_t ij = offI[i] + offJ[j];
                for (int k = l; k >= j; --k) {
                    if (i == j && k == l) continue;  // a leaf: set by Initialize
                    if (!closure.Closed(i, j, k, l)) continue;
                    Cell_M* const row = M + ij + offK[k];
                    Cell_M& cell = row[l];

                    // Tree step: the first applicable group decides.
                    const int pos[4] = {i + 1, j, k + 1, l};
                    const char ends[4] = {s[i + 1], s[j], s[k + 1], s[l]};
                    for (const GroupTest& g : tests) {
                        if (ends[g.m_first] != g.m_open) continue;
                        if (g.m_pair && (ends[g.m_second] != g.m_close ||
                                         partner[pos[g.m_first]] != pos[g.m_second]))
                            continue;
                        const tag::Pos_M c = tag::below(g.m_span, {i, j, k, l});
                        if (!tag::ordered(c, first, last)) continue;
                        const Cell_M child = M[offI[c.m_i] + offJ[c.m_j] + offK[c.m_k] + c.m_l];
                        if (!is_empty(child)) {
                            const int tree =
                                g.m_pair ? g.m_group + 4 * codes[pos[g.m_first]] +
                                               codes[pos[g.m_second]]
                                         : g.m_group + codes[pos[g.m_first]];
                            cell = {child.m_branches, static_cast<std::uint8_t>(tree), -1};
                            if (j == k)
                                B[rowB[i] + l] = {child.m_branches, static_cast<std::int16_t>(j)};
                        }
                        break;
                    }

                    // Branch steps: a candidate costs at least 1, so it can
                    // only replace a cell that is empty or holds 2 or more.
                    int best = is_empty(cell) ? INT_MAX : cell.m_branches;
                    int bestOp = -1;
                    int bestSplit = 0;
                    auto offer = [&](const Cell_B& closed, const Cell_M& rest, int op, int m) {
                        if (is_empty(rest)) return;
                        const int value = closed.m_branches + rest.m_branches + 1;
                        if (value < best) {
                            best = saturate(value);
                            bestOp = op;
                            bestSplit = m;
                        }
                    };
                    // Every split that leaves the closed part non-empty.
                    const tag::Pos_M here{i, j, k, l};
                    auto branch = [&]<int TREE>(int from, int to) {
                        for (int m = from; m <= to && best > 1; ++m) {
                            const tag::Split split = tag::split_at<TREE>(here, m);
                            const Cell_B& closed = B[rowB[split.m_closed.m_i] + split.m_closed.m_j];
                            if (is_empty(closed) || closed.m_branches + 1 >= best) continue;
                            const tag::Pos_M& rest = split.m_continuing;
                            offer(closed, M[offI[rest.m_i] + offJ[rest.m_j] + offK[rest.m_k] + rest.m_l],
                                  TREE, m);
                        }
                    };
                    if (best > 1) {
                        branch.template operator()<tag::BRANCH_E0>(i + 1, j);
                        branch.template operator()<tag::BRANCH_E1>(i, j - 1);
                        branch.template operator()<tag::BRANCH_E3>(k, l - 1);
                        branch.template operator()<tag::BRANCH_E2>(k + 1, l);
                    }
                    if (bestOp >= 0)
                        cell = {static_cast<std::int8_t>(best), static_cast<std::uint8_t>(bestOp),
                                static_cast<std::int16_t>(bestSplit)};
                }
            }
        }
    }
}

int SkeletalTree::Recognize(int first, int last)
{
    int root = -1;
    int count = INT_MAX;
    for (int r = first; r <= last; ++r) {
        const Cell_M& cell = m_matrix->M(first, r, r, last);
        if (!is_empty(cell) && cell.m_branches < count) {
            count = cell.m_branches;
            root = r;
        }
    }
    m_branch = count;
    if (root >= 0 && count >= SATURATED)
        throw Error("derivation needs more than " + std::to_string(MAX_BRANCHES) +
                    " branch operations");
    return root;
}

int SkeletalTree::Traceback(int i, int j, int k, int l)
{
    const Cell_M cell = m_matrix->M(i, j, k, l);
    if (cell.m_op == OP_LEAF) {
        m_nodes.push_back({-1, -1, NODE_END, nullptr});
        return static_cast<int>(m_nodes.size()) - 1;
    }
    if (cell.m_op < tag::BRANCH_E0) {
        const tag::AdjunctTree& t = TAG::m_ATs[cell.m_op];
        const tag::Pos_M c = tag::below(t, {i, j, k, l});
        const int child = Traceback(c.m_i, c.m_j, c.m_k, c.m_l);
        m_nodes.push_back({child, -1, t.m_kind == tag::AT_PAIR ? NODE_STEM : NODE_SINGLE, &t});
        return static_cast<int>(m_nodes.size()) - 1;
    }

    const tag::Split split = tag::split_at(cell.m_op, {i, j, k, l}, cell.m_split);
    const tag::Pos_M& rest = split.m_continuing;
    const tag::Pos_B& closed = split.m_closed;
    const tag::AdjunctTree* const branch = &TAG::m_ATs[cell.m_op];
    const int gap = m_matrix->B(closed).m_split;

    const int e = Traceback(rest.m_i, rest.m_j, rest.m_k, rest.m_l);
    m_nodes.push_back({e, -1, NODE_START, branch});
    const int restStart = static_cast<int>(m_nodes.size()) - 1;
    const int d = Traceback(closed.m_i, gap, gap, closed.m_j);
    m_nodes.push_back({d, -1, NODE_START, branch});
    const int closedStart = static_cast<int>(m_nodes.size()) - 1;
    m_nodes.push_back({restStart, closedStart, NODE_BRANCH, branch});
    return static_cast<int>(m_nodes.size()) - 1;
}

void SkeletalTree::ClearTemp()
{
    std::vector<int>().swap(m_codes);
    std::string().swap(m_structure);
    std::vector<int>().swap(m_partner);
}
