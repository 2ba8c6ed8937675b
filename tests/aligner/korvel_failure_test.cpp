// The aligner's face under failure: an allocation that fails at any point
// of any engine, a failure thrown from inside any engine's fill, and a
// cancellation at any point, leave KORVEL::Align as one of the library's
// own exceptions, and the process aligns as before afterwards. A binary of its own, since it replaces the
// global allocator.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "aligner/korvel.h"
#include "base/error.h"
#include "skeletal/skeletal.h"

namespace {

// Allocations on this thread until one fails: negative for never. Only the
// thread that aligns counts, so that neither the test framework nor a
// worker thread's stack is failed.
thread_local std::int64_t t_failAfter = -1;
thread_local std::int64_t t_allocations = 0;

void* allocate(std::size_t size, std::size_t alignment)
{
    ++t_allocations;
    if (t_failAfter == 0) return nullptr;
    if (t_failAfter > 0) --t_failAfter;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment)
{
    void* p = allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

const score::Scoring SCORING = score::make_scoring();

// Each engine the planner chooses from, and the passes after it.
struct Setting {
    const char* m_name;
    int m_band;
    bool m_literal, m_freeEnds, m_posteriors, m_mea;
};
const Setting SETTINGS[] = {
    {"exact", AlignOptions::BAND_NONE, false, false, false, false},
    {"literal", AlignOptions::BAND_NONE, true, false, false, false},
    {"banded", 2, false, false, false, false},
    {"literal banded", 2, true, false, false, false},
    {"band auto", AlignOptions::BAND_AUTO, false, false, false, false},
    {"free ends", AlignOptions::BAND_NONE, false, true, false, false},
    {"free ends banded", 2, false, true, false, false},
    {"posteriors", AlignOptions::BAND_AUTO, false, false, true, false},
    {"mea", 2, false, false, false, true},
};

AlignOptions options_of(const Setting& s, bool verbose)
{
    AlignOptions options;
    options.m_scoring = &SCORING;
    options.m_band = s.m_band;
    options.m_engines = s.m_literal ? AlignOptions::Engines::LITERAL : AlignOptions::Engines::FAST;
    options.m_freeEnds = s.m_freeEnds;
    options.m_posteriors = s.m_posteriors;
    options.m_decoding = s.m_mea ? AlignOptions::Decoding::MEA : AlignOptions::Decoding::SCORE;
    options.m_verbose = verbose;
    return options;
}

// A pseudoknotted folded sequence and a homologue with a gap and an insert.
const char* const BASES = "agcggauaaccugagaauccgcaacaaucagga";
const char* const STRUCTURE = ".((((((..[[[[[..)))))).....]]]]].";
const char* const RECORD = "agcagauaaccucagaaaucugcaacaaugga";

// What an alignment gave, to compare a run after the failures with.
std::string outcome_of(const SkeletalTree& tree, const AlignOptions& options)
{
    const AlignResult result = KORVEL::Align(tree, RECORD, options);
    std::string unfolded, folded, structure;
    result.m_aligned->ToAlignedSeq(unfolded, folded, structure);
    std::string posteriors;
    for (const double p : result.m_posteriors) posteriors += std::to_string(p) + " ";
    return std::to_string(result.m_aligned->m_score) + " " + unfolded + " " + folded + " " + posteriors;
}

// How Align left: "" when it returned, else the kind of exception.
std::string leaving(const SkeletalTree& tree, const AlignOptions& options)
{
    try {
        KORVEL::Align(tree, RECORD, options);
        return "";
    } catch (const KORVEL::Error&) {
        return "AlignError";
    } catch (const Cancelled&) {
        return "Cancelled";
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const Unexpected&) {
        return "Unexpected";
    } catch (...) {
        return "another type";
    }
}

TEST(KorvelFailure, AnAllocationFailingAnywhereLeavesAsOutOfMemory)
{
    const SkeletalTree tree(BASES, STRUCTURE);
    for (const Setting& s : SETTINGS) {
        const AlignOptions options = options_of(s, false);
        const std::string expected = outcome_of(tree, options);
        t_allocations = 0;
        outcome_of(tree, options);
        const std::int64_t total = t_allocations;
        ASSERT_GT(total, 0) << s.m_name;
        // Every allocation of a short run, 150 evenly spaced ones of a long one.
        const std::int64_t step = std::max<std::int64_t>(1, total / 150);
        for (std::int64_t k = 0; k < total; k += step) {
            t_failAfter = k;
            const std::string how = leaving(tree, options);
            t_failAfter = -1;
            EXPECT_TRUE(how == "bad_alloc" || how.empty())
                << s.m_name << ": allocation " << k << " of " << total << " failed, and Align left by " << how;
        }
        EXPECT_EQ(outcome_of(tree, options), expected) << s.m_name;
    }
}

// Takes what is written and keeps nothing.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// A stream, tied to standard error, that fails at one of its flushes: the
// status messages and the meter that every engine's fill shows flush it, so
// the failure is thrown from inside that engine.
class FailingAt : public std::streambuf {
public:
    explicit FailingAt(int at) : m_left(at) {}
    int m_flushes = 0;

protected:
    int sync() override
    {
        ++m_flushes;
        return m_left-- == 0 ? -1 : 0;
    }

private:
    int m_left;
};

TEST(KorvelFailure, AFailureInsideAnyEngineLeavesAsUnexpected)
{
    const SkeletalTree tree(BASES, STRUCTURE);
    for (const Setting& s : SETTINGS) {
        const AlignOptions verbose = options_of(s, true);
        const std::string expected = outcome_of(tree, options_of(s, false));
        // The flushes of one verbose run, none failing.
        std::streambuf* const errBuffer = std::cerr.rdbuf();
        NullBuffer devNull;
        std::cerr.rdbuf(&devNull);
        FailingAt counting(-1);
        std::ostream tiedCount(&counting);
        std::cerr.tie(&tiedCount);
        KORVEL::Align(tree, RECORD, verbose);
        const int flushes = counting.m_flushes;
        ASSERT_GT(flushes, 2) << s.m_name;
        for (int at = 0; at < flushes; ++at) {
            FailingAt failing(at);
            std::ostream tied(&failing);
            tied.exceptions(std::ios::badbit);
            std::cerr.tie(&tied);
            EXPECT_EQ(leaving(tree, verbose), "Unexpected") << s.m_name << ": flush " << at << " of " << flushes;
        }
        std::cerr.tie(nullptr);
        std::cerr.rdbuf(errBuffer);
        std::cerr.clear();
        EXPECT_EQ(outcome_of(tree, options_of(s, false)), expected) << s.m_name;
    }
}

// A stream, tied to standard error, that sets a cancellation flag at one
// of its flushes: from inside the engine that shows its meter then.
class CancellingAt : public std::streambuf {
public:
    CancellingAt(int at, std::atomic<bool>& cancel) : m_left(at), m_cancel(cancel) {}

protected:
    int sync() override
    {
        if (m_left-- == 0) m_cancel.store(true);
        return 0;
    }

private:
    int m_left;
    std::atomic<bool>& m_cancel;
};

TEST(KorvelFailure, ACancellationAtAnyPointLeavesAsCancelled)
{
    const SkeletalTree tree(BASES, STRUCTURE);
    std::streambuf* const errBuffer = std::cerr.rdbuf();
    NullBuffer devNull;
    std::cerr.rdbuf(&devNull);
    for (const Setting& s : SETTINGS) {
        const std::string expected = outcome_of(tree, options_of(s, false));
        std::atomic<bool> cancel{true};
        AlignOptions options = options_of(s, false);
        options.m_cancel = &cancel;
        EXPECT_EQ(leaving(tree, options), "Cancelled") << s.m_name << ": set before";
        cancel.store(false);
        EXPECT_EQ(outcome_of(tree, options), expected) << s.m_name << ": never set";
        // At every flush of a verbose run but the last few, which come after
        // the last node of the last pass, where there is nothing to stop.
        AlignOptions verbose = options_of(s, true);
        verbose.m_cancel = &cancel;
        FailingAt counting(-1);
        std::ostream tiedCount(&counting);
        std::cerr.tie(&tiedCount);
        KORVEL::Align(tree, RECORD, verbose);
        const int flushes = counting.m_flushes;
        int cancelled = 0;
        for (int at = 0; at < flushes; ++at) {
            cancel.store(false);
            CancellingAt setting(at, cancel);
            std::ostream tied(&setting);
            std::cerr.tie(&tied);
            const std::string how = leaving(tree, verbose);
            EXPECT_TRUE(how == "Cancelled" || how.empty()) << s.m_name << ": flush " << at << ": " << how;
            cancelled += how == "Cancelled";
        }
        EXPECT_GT(cancelled, flushes / 2) << s.m_name;
        std::cerr.tie(nullptr);
        EXPECT_EQ(outcome_of(tree, options_of(s, false)), expected) << s.m_name << ": afterwards";
    }
    std::cerr.rdbuf(errBuffer);
    std::cerr.clear();
}

}  // namespace
