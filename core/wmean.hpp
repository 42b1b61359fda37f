// The weighted-mean recurrence, written once over the backend (a type with
// the interface of core/backend.hpp) and the element type.  Uses
// core/platform.hpp alone: the backend is a template parameter, so a test
// or a benchmark can run this very loop with either backend.
#ifndef RYN_CORE_WMEAN_HPP
#define RYN_CORE_WMEAN_HPP

#include <cstddef>

#include "core/platform.hpp"

namespace ryn::detail {

// The state of the recurrence: the total of the accepted weights and the
// weighted mean of their samples, both +0 before the first accepted pair.
template <class Backend>
struct running_mean {
  typename Backend::value total{};
  typename Backend::value mean{};
};

// Continues the recurrence over the pairs (weights[i*ws], values[i*vs]),
// i = 0 .. count-1, whose weight is greater than zero.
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
// Steps 3 and 4 are one operation of the backend, its mean update, so that
// it can take a shortcut through both.  The pairs are visited in index
// order because the rounding of each step depends on the state left by the
// previous one.
template <class Backend, class T>
RYN_INLINE void add_pairs(running_mean<Backend> &state, const T *weights, std::size_t weight_stride,
                          const T *values, std::size_t value_stride, std::size_t count) noexcept {
  typename Backend::value total = state.total;
  typename Backend::value mean = state.mean;
  for (std::size_t i = 0; i != count; ++i) {
    const T &weight = weights[i * weight_stride];
    // The sample is read only after its weight is accepted: a skipped pair's
    // sample may be NaN, garbage or lie outside the caller's memory.
    if (!Backend::accepts(weight)) continue;
    const typename Backend::value w = Backend::widen(weight);
    total = Backend::add_weight(total, w);
    const typename Backend::value q = Backend::quotient(w, total);
    Backend::update_mean(mean, Backend::widen(values[i * value_stride]), q);
  }
  state.total = total;
  state.mean = mean;
}

// Folds a later partial result (the total and mean of pairs that come after
// those of `state`) into `state`: one accepted step of the recurrence above,
// with the later total as the weight and the later mean as the sample, each
// step rounded once.  The later total must be greater than zero; an empty
// later result changes nothing, and skipping it is the caller's test, as
// the weight test is add_pairs's.  The result is deterministic but not the
// single pass's bits: the later pairs arrive as one rounded mean, not one
// by one.
template <class Backend>
RYN_INLINE void merge_partial(running_mean<Backend> &state, const typename Backend::value &later_total,
                              const typename Backend::value &later_mean) noexcept {
  state.total = Backend::add_weight(state.total, later_total);
  const typename Backend::value q = Backend::quotient(later_total, state.total);
  Backend::update_mean(state.mean, later_mean, q);
}

// Returns the weighted mean of the pairs whose weight is greater than zero,
// rounded once to double; +0.0 when count is 0 or no weight is accepted.
template <class Backend, class T>
RYN_INLINE double weighted_mean(const T *weights, std::size_t weight_stride, const T *values,
                                std::size_t value_stride, std::size_t count) noexcept {
  running_mean<Backend> state;
  add_pairs(state, weights, weight_stride, values, value_stride, count);
  return Backend::to_double(state.mean);
}

}  // namespace ryn::detail

#endif  // RYN_CORE_WMEAN_HPP
