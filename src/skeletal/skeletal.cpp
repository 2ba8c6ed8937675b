// Parsing the folded sequence into its skeletal tree: bracket checks, the
// position tables, and the dynamic programme with the fewest branch operations.
#include "skeletal/skeletal.h"

#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "seq/rna.h"
#include "skeletal/rules.h"
#include "skeletal/sparse.h"

namespace {

using tag::TAG;
using namespace skeletal;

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

void check_length(const std::vector<int>& codes)
{
    const std::size_t length = codes.empty() ? 0 : codes.size() - 1;
    if (length > static_cast<std::size_t>(SkeletalTree::MAX_LENGTH))
        throw SkeletalTree::Error("folded sequence too long: " + std::to_string(length) +
                                  " bases (limit " + std::to_string(SkeletalTree::MAX_LENGTH) +
                                  ")");
}

// The full matrix read through the interface of SparseFill.
struct DenseSource {
    SkeletalTree::Matrix& m_matrix;
    Cell_M M(const Pos_M& cell) const { return m_matrix.M(cell); }
    Cell_B B(const Pos_B& span) const { return m_matrix.B(span); }
    int Floor(const Pos_M&) const { return 0; }
};

// The root's gap position: the least branch count over the cells
// (first, r, r, last), the smallest r among equals; -1 when none is
// derivable. A root whose floor is not below the best count so far cannot
// win, and after a count of 0 none can.
template <class Source>
int recognize(Source& source, int first, int last, int& branch)
{
    int root = -1;
    int count = INT_MAX;
    for (int r = first; r <= last && count > 0; ++r) {
        if (source.Floor({first, r, r, last}) >= count) continue;
        const Cell_M cell = source.M({first, r, r, last});
        if (!is_empty(cell) && cell.m_branches < count) {
            count = cell.m_branches;
            root = r;
        }
    }
    branch = count;
    if (root >= 0 && count >= SATURATED)
        throw SkeletalTree::Error("derivation needs more than " +
                                  std::to_string(SkeletalTree::MAX_BRANCHES) +
                                  " branch operations");
    return root;
}

// Appends the nodes of the cell's derivation in post-order and returns the
// top one: a tree's child subtree before it; for a branch operation the
// continuing part's subtree and its start, then the closed part's subtree
// and its start, then the branch node. An explicit stack instead of
// recursion, because derivations are as deep as the sequence is long.
template <class Source>
int traceback(Source& source, const Pos_M& top, std::vector<SkeletalTreeNode>& nodes)
{
    enum Step { VISIT, TREE, START, BRANCH };
    struct Task {
        Step m_step;
        Pos_M m_cell;
        const tag::AdjunctTree* m_tree;
    };
    std::vector<Task> tasks{{VISIT, top, nullptr}};
    std::vector<int> made;  // tops of finished subtrees
    const auto append = [&](const SkeletalTreeNode& node) {
        nodes.push_back(node);
        made.push_back(static_cast<int>(nodes.size()) - 1);
    };
    const auto take = [&] {
        const int node = made.back();
        made.pop_back();
        return node;
    };
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        switch (task.m_step) {
        case TREE:
            append({take(), -1, task.m_tree->m_kind == tag::AT_PAIR ? NODE_STEM : NODE_SINGLE,
                    task.m_tree});
            break;
        case START:
            append({take(), -1, NODE_START, task.m_tree});
            break;
        case BRANCH: {
            const int closedStart = take();
            const int restStart = take();
            append({restStart, closedStart, NODE_BRANCH, task.m_tree});
            break;
        }
        case VISIT: {
            const Pos_M& c = task.m_cell;
            const Cell_M cell = source.M(c);
            if (cell.m_op == SkeletalTree::OP_LEAF) {
                append({-1, -1, NODE_END, nullptr});
            } else if (cell.m_op < tag::BRANCH_E0) {
                const tag::AdjunctTree& t = TAG::m_ATs[cell.m_op];
                tasks.push_back({TREE, {}, &t});
                tasks.push_back({VISIT, tag::below(t, c), nullptr});
            } else {
                const tag::AdjunctTree* const branch = &TAG::m_ATs[cell.m_op];
                const tag::Split split = tag::split_at(cell.m_op, c, cell.m_split);
                const int gap = source.B(split.m_closed).m_split;
                tasks.push_back({BRANCH, {}, branch});
                tasks.push_back({START, {}, branch});
                tasks.push_back(
                    {VISIT, {split.m_closed.m_i, gap, gap, split.m_closed.m_j}, nullptr});
                tasks.push_back({START, {}, branch});
                tasks.push_back({VISIT, split.m_continuing, nullptr});
            }
            break;
        }
        }
    }
    return made.back();
}

}  // namespace

SkeletalTree::SkeletalTree(const char* bases, const char* structure, Fill fill)
    : m_branch(0), m_parseCells(0), m_parseBytes(0)
{
    exception_boundary<Error>([&] {
        const std::string notation = Parenthesize(bases, structure);
        try {
            ConstructFromNotation(notation.c_str(), fill);
        } catch (const std::bad_alloc&) {
            // A tree without nodes tells the caller that memory ran out.
            m_matrix.reset();
            std::vector<SkeletalTreeNode>().swap(m_nodes);
            ClearTemp();
            m_branch = 0;
        }
    });
}

SkeletalTree::SkeletalTree(const char* notation, Fill fill)
    : m_branch(0), m_parseCells(0), m_parseBytes(0)
{
    exception_boundary<Error>([&] { ConstructFromNotation(notation, fill); });
}

SkeletalTree::~SkeletalTree() = default;

void SkeletalTree::ConstructFromNotation(const char* notation, Fill fill)
{
    if (!IsLegalStructure(notation)) throw Error(illegal_structure(notation));
    // The legality check does not see where brackets stand ("((aa))"); the
    // tables of a failed analysis would be parsed as if they were whole.
    if (!Analyze(notation)) throw Error(illegal_structure(notation));
    const int last = static_cast<int>(m_codes.size()) - 1;
    if (fill == Fill::DENSE)
        ParseDense(0, last);
    else
        ParseBottomUp(0, last);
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
        check_length(m_codes);
        const TreeRules rules(m_structure, m_partner, m_codes, first, last);
        SparseFill fill(rules, m_structure, m_partner, last);
        const int r = recognize(fill, first, last, m_branch);
        if (r < first) throw Error("fail to parse");
        m_nodes.push_back({traceback(fill, {first, r, r, last}, m_nodes), -1, NODE_ROOT, nullptr});
        m_parseCells = fill.Cells();
        m_parseBytes = fill.PeakBytes();
    });
}

void SkeletalTree::ParseDense(int first, int last)
{
    exception_boundary<Error>([&] {
        check_length(m_codes);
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
        m_parseCells = tag::TriangularLayout::Cells4(m_matrix->m_size);
        m_parseBytes = static_cast<std::uint64_t>(m_matrix->m_bytes);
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

// The whole matrix, every cell in the order l ascending, i descending, j
// ascending, k descending, so that every cell comes after all cells it reads.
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
    const TreeRules rules(m_structure, m_partner, m_codes, first, last);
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
                    TreeStep step{};
                    if (rules.FirstTree(i, j, k, l, step)) {
                        const Pos_M& c = step.m_child;
                        const Cell_M child = M[offI[c.m_i] + offJ[c.m_j] + offK[c.m_k] + c.m_l];
                        if (!is_empty(child)) {
                            cell = {child.m_branches, static_cast<std::uint8_t>(step.m_tree), -1};
                            if (j == k)
                                B[rowB[i] + l] = {child.m_branches, static_cast<std::int16_t>(j)};
                        }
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
    DenseSource source{*m_matrix};
    return recognize(source, first, last, m_branch);
}

int SkeletalTree::Traceback(int i, int j, int k, int l)
{
    DenseSource source{*m_matrix};
    return traceback(source, {i, j, k, l}, m_nodes);
}

void SkeletalTree::ClearTemp()
{
    std::vector<int>().swap(m_codes);
    std::string().swap(m_structure);
    std::vector<int>().swap(m_partner);
}
