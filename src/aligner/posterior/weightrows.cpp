// The row kernel of the weighted pass. Each cell's choice is a compare and
// a select in integer lanes: the same choice, in the same order of
// candidates, as the cell-by-cell offer. A run's last cells, fewer than a
// vector, go one at a time, so that nothing beyond the run is read or
// written.
#include "aligner/posterior/weightrows.h"

#include <cstring>

#include "aligner/common/vectors.h"

namespace {

using simd::V;
constexpr int W = simd::W;
// One byte per lane of V, so that the state and tree bytes of W cells sit beside their W weights.
typedef std::int8_t B __attribute__((vector_size(W)));

// The W lanes of an array from p, and their store.
template <class T, class E>
VARNOLT_INLINE T load(const E* p)
{
    // Copied through memcpy because a run may start at any index: p need not be aligned to the
    // vector's size.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T, class E>
VARNOLT_INLINE void store(E* p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
}

// The cells x..x+W-1.
template <bool WEIGHTS, bool SCHEMES, bool TREES>
VARNOLT_INLINE void offer_lanes(const WeightRun& target, const WeightSource (&sources)[3], const WeightStep& step,
                                std::int64_t x)
{
    V score = load<V>(target.m_score + x), scheme = load<V>(target.m_scheme + x);
    B state = load<B>(target.m_state + x), tree = load<B>(target.m_tree + x);
    V weights{}, schemes{};
    if constexpr (WEIGHTS) weights = load<V>(step.m_weight + x);
    if constexpr (SCHEMES) schemes = load<V>(step.m_scheme + x);
    // The tree depends on the cell and the step, not on the source, so it is worked out once for
    // all three.
    B u = B{} + static_cast<std::int8_t>(step.m_treeShift);
    if constexpr (TREES) u += load<B>(step.m_tree + x);
    for (int s = 0; s < 3; ++s) {
        const WeightSource& from = sources[s];
        // A missing source still uses up its number s, which is what the target's state records.
        if (from.m_score == nullptr) continue;
        const V src = load<V>(from.m_score + x);
        const V v = src + weights + from.m_weightShift;
        // Stored weights can be negative, so an unset target needs its own test: against score 0,
        // a v of -50 would fail v > score, yet it must be taken. Against a score of -50 the same v
        // is refused, which leaves a tie with the earlier candidate.
        const V take = (src != 0) & ((score == 0) | (v > score));
        const V sch = load<V>(from.m_scheme + x) + schemes + from.m_schemeShift;
        score = (v & take) | (score & ~take);
        scheme = (sch & take) | (scheme & ~take);
        // A lane of take is all ones (-1) or 0, and narrowing keeps both, so the mask selects
        // whole bytes too.
        const B taken = __builtin_convertvector(take, B);
        state = ((B{} + static_cast<std::int8_t>(s)) & taken) | (state & ~taken);
        tree = (u & taken) | (tree & ~taken);
    }
    // Stored only after all three sources were read, so the source runs must not overlap the
    // target's: the one-at-a-time loop would see its own updates there, these lanes would not.
    store(target.m_score + x, score);
    store(target.m_scheme + x, scheme);
    store(target.m_state + x, state);
    store(target.m_tree + x, tree);
}

template <bool WEIGHTS, bool SCHEMES, bool TREES>
VARNOLT_INLINE void offer_run(const WeightRun& target, const WeightSource (&sources)[3], const WeightStep& step,
                              std::int64_t n)
{
    std::int64_t x = 0;
    // With W = 8 and n = 19, blocks start at 0 and 8, and cells 16 to 18 are left over.
    for (; x + W <= n; x += W) offer_lanes<WEIGHTS, SCHEMES, TREES>(target, sources, step, x);
    // The last cells one at a time.
    for (; x < n; ++x) {
        // The template flags keep a null array from being indexed.
        const std::int32_t weight = WEIGHTS ? step.m_weight[x] : 0, scheme = SCHEMES ? step.m_scheme[x] : 0;
        const auto tree = static_cast<std::int8_t>((TREES ? step.m_tree[x] : 0) + step.m_treeShift);
        std::int32_t& score = target.m_score[x];
        for (int s = 0; s < 3; ++s) {
            const WeightSource& from = sources[s];
            if (from.m_score == nullptr || from.m_score[x] == 0) continue;
            const std::int32_t v = from.m_score[x] + weight + from.m_weightShift;
            if (score != 0 && v <= score) continue;
            score = v;
            target.m_scheme[x] = from.m_scheme[x] + scheme + from.m_schemeShift;
            target.m_state[x] = static_cast<std::int8_t>(s);
            target.m_tree[x] = tree;
        }
    }
}

template <bool WEIGHTS, bool SCHEMES>
VARNOLT_INLINE void offer_trees(const WeightRun& target, const WeightSource (&sources)[3], const WeightStep& step,
                                std::int64_t n)
{
    // Null arrays are told apart here and in weight_offer, once per run, so that the loops carry
    // no such test.
    if (step.m_tree != nullptr) offer_run<WEIGHTS, SCHEMES, true>(target, sources, step, n);
    else offer_run<WEIGHTS, SCHEMES, false>(target, sources, step, n);
}

}  // namespace

VARNOLT_KERNEL void weight_offer(const WeightRun& target, const WeightSource (&sources)[3], const WeightStep& step,
                                 std::int64_t n)
{
    if (n <= 0) return;
    if (step.m_weight != nullptr) {
        if (step.m_scheme != nullptr) offer_trees<true, true>(target, sources, step, n);
        else offer_trees<true, false>(target, sources, step, n);
    } else {
        if (step.m_scheme != nullptr) offer_trees<false, true>(target, sources, step, n);
        else offer_trees<false, false>(target, sources, step, n);
    }
}
