// The vectors the row kernels of the exact and the banded engines compute
// with, and the attributes of those kernels.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// One portable build whose kernels still use the wide vector units (not
// under ThreadSanitizer: the clones' resolvers run before its runtime is up).
#define VARNOLT_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VARNOLT_KERNEL
#endif
#define VARNOLT_INLINE inline __attribute__((always_inline))
// The same for a lambda a kernel hands to an inlined helper, so that its
// body is compiled with the kernel's instruction set too.
#define VARNOLT_LAMBDA_INLINE __attribute__((always_inline))
// A shuffle of two vectors by lanes known only at run time.
#if defined(__GNUC__) && !defined(__clang__)
#define VARNOLT_SHUFFLE 1
#else
#define VARNOLT_SHUFFLE 0
#endif

// The vector helpers are always inlined, so no vector crosses a call and
// the ABI note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace simd {

using lane_t = std::int32_t;

// Vectors of W consecutive cells of a row.
constexpr int W = 8;
typedef lane_t V __attribute__((vector_size(W * sizeof(lane_t))));

}  // namespace simd
