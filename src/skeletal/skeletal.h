// The skeletal tree of the folded sequence: its bracket structure derived by
// the elementary trees with the fewest branch operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "tag/dpmatrix.h"
#include "tag/tag.h"

enum {
    NODE_STEM = 0,
    NODE_SINGLE = 1,
    NODE_END = 2,
    NODE_ROOT = 3,
    NODE_BRANCH = 4,
    NODE_START = 5
};

// One derivation step. Children always have smaller indices than their parent.
struct SkeletalTreeNode {
    int m_child;                    // first child, -1 if none
    int m_child2;                   // second child of a NODE_BRANCH, else -1
    int m_type;                     // NODE_*
    const tag::AdjunctTree* m_AT;   // the tree applied; null for END and ROOT
};

class SkeletalTree {
public:
    class Error : public ::Error {
    public:
        using ::Error::Error;
    };

    // Cell of the four-index parse table.
    struct Cell_M {
        std::int8_t m_branches;   // branch operations of the recorded derivation
        std::uint8_t m_op;        // 0..79 tree, 80..83 branch operation, 255 leaf
        std::int16_t m_split;     // split of a branch operation, -1 otherwise
    };
    // Cell of the two-index table: the closed structure (x, s, s, y).
    struct Cell_B {
        std::int16_t m_branches;
        std::int16_t m_split;     // s
    };
    using Matrix = tag::DPMatrix<Cell_M, Cell_B>;

    static constexpr int OP_LEAF = 255;
    // The 16-bit split field bounds the folded length.
    static constexpr int MAX_LENGTH = 32767;
    // The 8-bit branch count is exact up to this value; a derivation that
    // needs more branch operations is rejected.
    static constexpr int MAX_BRANCHES = 126;

    // How the parse fills its table. SPARSE evaluates only the cells that a
    // derivation of the whole sequence reads; DENSE fills the whole
    // four-index matrix, which grows with the fourth power of the length,
    // and is kept as the yardstick that SPARSE must match node for node.
    enum class Fill { SPARSE, DENSE };

    std::vector<SkeletalTreeNode> m_nodes;
    std::unique_ptr<Matrix> m_matrix;   // exists only while a DENSE parse runs
    std::vector<int> m_codes;           // base code per position 1..n, -1 at 0
    std::string m_structure;            // "*" then one of "([)]." per position
    std::vector<int> m_partner;         // partner position, -1 unpaired, 0 at 0
    int m_branch;                       // branch count of the derivation
    // What the last parse evaluated: four-index cells, and the most bytes
    // its tables held at once.
    std::int64_t m_parseCells;
    std::uint64_t m_parseBytes;

    // From bases and a structure string of the same length. Returns a tree
    // without nodes when memory ran out while building it. Throws
    // SkeletalTree::Error for an illegal, underivable or too long structure.
    SkeletalTree(const char* bases, const char* structure, Fill fill = Fill::SPARSE);
    // From interleaved notation such as "(g(gaaac)c)". Throws
    // SkeletalTree::Error as above, and std::bad_alloc.
    explicit SkeletalTree(const char* notation, Fill fill = Fill::SPARSE);
    ~SkeletalTree();
    SkeletalTree(const SkeletalTree&) = delete;
    SkeletalTree& operator=(const SkeletalTree&) = delete;

    std::string Parenthesize(const char* bases, const char* structure) const;
    bool IsLegalStructure(const char* notation) const;
    bool IsLinear(const char* notation) const;
    bool Analyze(const char* notation);

    // Parses the analysed tables over the boundaries first..last into
    // m_nodes and m_branch, filling only the cells a derivation reads. Lets
    // only SkeletalTree::Error and std::bad_alloc out; std::bad_alloc when
    // its tables outgrow the memory that can be had.
    void ParseBottomUp(int first, int last);
    // The same through the full four-index matrix, which lives only inside.
    void ParseDense(int first, int last);
    void Initialize(int first, int last);
    void Construct(int first, int last);
    // The root's gap position, or -1 if the root cannot be derived; sets
    // m_branch. Throws SkeletalTree::Error when the root needs more than
    // MAX_BRANCHES branch operations.
    int Recognize(int first, int last);
    // Appends the nodes of the cell's derivation; returns the top one.
    int Traceback(int i, int j, int k, int l);
    bool IsApplicable(const tag::AdjunctTree& tree, int first, int last, int i, int j, int k,
                      int l) const;
    void ClearTemp();

private:
    void ConstructFromNotation(const char* notation, Fill fill);
};
