// The aligner's dynamic programme filled in memory order with compact
// traceback tables.
//
// Every cell gets the value and the first-best choice it gets in the literal
// tables, so the traceback builds the same aligned tree; but scores are kept
// only while a parent still reads them, and per cell the traceback keeps one
// byte of decisions (two for the split of a branch) from which the state and
// the elementary tree follow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "aligned/alignedtree.h"
#include "aligner/common/eval.h"
#include "aligner/common/job.h"
#include "aligner/common/workers.h"
#include "skeletal/skeletal.h"

class FastAligner {
public:
    // Over all cells of job's record, with its threads and spare ones. The
    // scores of every cell must lie within dpcell::MIN_SCORE..dpcell::MAX_SCORE
    // (the caller checks the bound first).
    explicit FastAligner(const EngineJob& job);
    ~FastAligner();
    FastAligner(const FastAligner&) = delete;
    FastAligner& operator=(const FastAligner&) = delete;

    // The threads worth using for a sequence of L bases, at most threads.
    static int UsefulThreads(int L, int threads);

    // Bytes the fill holds at its peak for this tree, length and thread count,
    // the threads' stacks and scratch rows included.
    static std::uint64_t Bytes(const SkeletalTree& tree, int L, int threads);

    // The most threads, up to the useful ones of threads, whose fill fits in
    // left bytes (fits_allocatable); 0 when not even one thread fits. Fewer
    // threads change nothing but the time, so a record that fits alone is
    // never refused for the threads asked for.
    static int ThreadsThatFit(const SkeletalTree& tree, int L, int threads, std::uint64_t left);

    // Fills every node in index order; beforeNode(w) runs before node w and
    // afterNode(w) after it. Throws std::bad_alloc when memory runs out.
    void Fill(const std::function<void(int)>& beforeNode, const std::function<void(int)>& afterNode);

    // The best derivation, after Fill. Throws AlignError if the tables
    // hold no consistent derivation (never for a completed fill).
    std::unique_ptr<AlignedTree> Traceback();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
