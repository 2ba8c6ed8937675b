// The pair aligner: aligns one unfolded RNA sequence to the skeletal tree of
// the folded sequence and traces the best derivation back into an aligned tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "base/error.h"
#include "skeletal/skeletal.h"
#include "tag/dpmatrix.h"

class KORVEL {
public:
    // Four-index cell: the score is stored 10000 below the real score; an
    // all-zero cell is unset.
    struct Cell_M {
        std::int16_t score;
        std::int8_t state;  // slot of the source cell, -1 for end cells
        std::int8_t tree;   // elementary tree applied, -1 for none
    };
    using Matrix = tag::DPMatrix<Cell_M, int>;
    using Pos_M = Matrix::Pos_M;
    using Pos_B = Matrix::Pos_B;

    static constexpr int OFFSET = 10000;
    // Real scores every cell of an alignment is guaranteed to fit in; a
    // record whose bound leaves it is refused rather than truncated.
    static constexpr int MIN_SCORE = -16384;
    static constexpr int MAX_SCORE = 9999;

    class Error : public ::Error {
    public:
        using ::Error::Error;
    };

    // The aligned trees of one sequence; owns them.
    class Result {
    public:
        std::vector<const AlignedTree*> m_alignments;
        Result() = default;
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;
        ~Result();
    };

    Matrix*** m_matrices;          // [node][slot], null outside an alignment
    const SkeletalTree* m_tree;
    std::vector<int> m_seq;
    bool m_verbose;
    std::int64_t m_totalMemory;    // bytes of the table model of the last alignment
    int m_threads;                 // threads of the fast aligner, at least 1

    KORVEL();
    ~KORVEL();
    KORVEL(const KORVEL&) = delete;
    KORVEL& operator=(const KORVEL&) = delete;

    // Aligns seq to tree and appends one aligned tree to result. Throws
    // KORVEL::Error for an irregular sequence or scores beyond the 16-bit
    // range, std::bad_alloc when the tables cannot be had.
    void Align(const SkeletalTree* tree, const std::string& seq, Result& result);

    // The same with the literal table-per-state dynamic programme.
    void AlignReference(const SkeletalTree* tree, const std::string& seq, Result& result);

    // Bytes of the table model for a tree and a sequence of L bases.
    static std::int64_t ModelMemory(const SkeletalTree& tree, int L);

    // Throws KORVEL::Error when some cell's real score could leave
    // MIN_SCORE..MAX_SCORE for this tree, length and the gap settings.
    static void CheckScoreRange(const SkeletalTree& tree, int L);

    // Literal dynamic programme.
    void MakeDPMatrices(int L);
    void DestroyDPMatrices();
    void MatchStem(int node, int first, int last);
    void MatchSingle(int node, int first, int last);
    void MatchEnd(int node, int first, int last);
    void MatchRoot(int node, int first, int last);
    void MatchBranch(int node, int first, int last);
    void MatchStart(int node, int first, int last);
    void InsertStem(int node, int first, int last);
    void InsertSingle(int node, int first, int last);
    void InsertEnd(int node, int first, int last);
    void DeleteStem(int node, int first, int last);
    void DeleteSingle(int node, int first, int last);
    void Traceback(Result& result);
    int Traceback(AlignedTree& aligned, int node, int slot, Pos_M pos);
    void FindSplit(Pos_M& left, Pos_M& right, Pos_M pos, int node) const;
    Pos_M FindSplit_B(Pos_B span, int node) const;

private:
    // Writes a status message to standard error when m_verbose is set.
    void Say(const char* text) const;
    void EncodeSequence(const SkeletalTree& tree, const std::string& seq);
    void AlignReferenceBody(const SkeletalTree* tree, const std::string& seq, Result& result);
};
