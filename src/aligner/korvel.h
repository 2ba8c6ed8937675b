// The pair aligner: aligns one unfolded RNA sequence to the skeletal tree of
// the folded sequence and traces the best derivation back into an aligned tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/eval.h"
#include "base/error.h"
#include "skeletal/skeletal.h"

class SpareThreads;

// How to align: everything an aligner reads besides the tree and the sequence.
struct AlignOptions {
    const score::Scoring* m_scoring = nullptr;  // required; outlives the call
    int m_threads = 1;                          // threads of the fast aligner, at least 1
    bool m_verbose = false;                     // status messages and meter on standard error
    // The band: BAND_NONE for the exact tables, a width >= 0, or BAND_AUTO
    // to widen a narrow band while the best derivation asks for more.
    static constexpr int BAND_NONE = -1;
    static constexpr int BAND_AUTO = -2;
    int m_band = BAND_NONE;
    // Idle threads of the caller that the fills may borrow beside m_threads,
    // job by job; the result never depends on them. Outlives the call.
    SpareThreads* m_spare = nullptr;
};

// What one alignment gives.
struct AlignResult {
    std::unique_ptr<AlignedTree> m_aligned;
    std::int64_t m_memory = 0;  // bytes of the table model, the figure the output prints
    // The width a banded alignment used; BAND_NONE when it ran exact.
    int m_band = AlignOptions::BAND_NONE;
    // What could be allocated decided the result (--band auto stopped
    // widening, or stayed banded, for want of memory): with more memory it
    // may have been another.
    bool m_memoryBound = false;
};

class KORVEL {
public:
    // Real scores every cell of an alignment is guaranteed to fit in; a
    // record whose bound leaves it is refused rather than truncated.
    static constexpr int MIN_SCORE = -16384;
    static constexpr int MAX_SCORE = 9999;

    class Error : public ::Error {
    public:
        using ::Error::Error;
    };

    // Aligns seq to tree. Throws KORVEL::Error for an irregular sequence or
    // scores beyond MIN_SCORE..MAX_SCORE, std::bad_alloc when the tables
    // cannot be had; any other exception ends the run.
    static AlignResult Align(const SkeletalTree& tree, const std::string& seq,
                             const AlignOptions& options);

    // Bytes an alignment of seq with options holds at its peak, the stacks
    // and scratch rows of its threads included; what the memory check
    // before the fill compares with what may be allocated.
    static std::uint64_t PeakMemory(const SkeletalTree& tree, const std::string& seq,
                                    const AlignOptions& options);

    // Tables of the model per node: root and start nodes merge their
    // child's states into one, start nodes with the two-index table.
    static int ModelTables(int nodeType);

    // Bytes of the table model for a tree and a sequence of L bases.
    static std::int64_t ModelMemory(const SkeletalTree& tree, int L);

    // Throws KORVEL::Error when some cell's real score could leave
    // MIN_SCORE..MAX_SCORE for this tree, length and scoring.
    static void CheckScoreRange(const SkeletalTree& tree, int L, const score::Scoring& scoring);

    // The base codes of seq, after both refusals of Align (irregular
    // sequence, score range); shared by every aligner.
    static std::vector<int> Encode(const SkeletalTree& tree, const std::string& seq,
                                   const score::Scoring& scoring);

    // Writes a status message to standard error when verbose.
    static void Say(bool verbose, const char* text);
};
