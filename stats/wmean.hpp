// The weighted-mean recurrence, written once over the element type.
#ifndef RYN_STATS_WMEAN_HPP
#define RYN_STATS_WMEAN_HPP

#include <cstddef>

#include "extended.hpp"

namespace ryn::detail {

// Returns the weighted mean of the pairs (weights[i*ws], values[i*vs]),
// i = 0 .. count-1, whose weight is greater than zero; +0.0 when count is 0
// or no weight is accepted.
//
// The mean is updated incrementally rather than formed as a ratio of sums, so
// no running sum of products can overflow or lose the small terms, and every
// step is one extended-precision rounding:
//   1. total += w
//   2. q = w / total        (the total already includes w; q = 1 for the
//                             first accepted pair)
//   3. d = x - mean
//   4. mean += d * q        (product rounded before the sum, never a fused
//                             multiply-add)
// Steps 3 and 4 are one operation of the backend, its fold, so that it can
// take a shortcut through both.  The pairs are visited in index order
// because the rounding of each step depends on the state left by the
// previous one.
template <class T>
inline double weighted_mean(const T *weights, std::size_t weight_stride,
                            const T *values, std::size_t value_stride,
                            std::size_t count) noexcept {
  extended total{};
  extended mean{};
  for (std::size_t i = 0; i != count; ++i) {
    const extended w = widen(weights[i * weight_stride]);
    // The sample is read only after its weight is accepted: a skipped pair's
    // sample may be NaN, garbage or lie outside the caller's memory.
    if (!is_positive(w)) continue;
    total = add_positive(total, w);
    const extended q = w / total;
    fold(mean, widen(values[i * value_stride]), q);
  }
  return to_double(mean);
}

}  // namespace ryn::detail

#endif  // RYN_STATS_WMEAN_HPP
