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

// add_pairs continues the recurrence over the pairs (weights[i*ws],
// values[i*vs]), i = 0 .. count-1, whose weight is greater than zero;
// add_pair is its step on one pair.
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
RYN_INLINE void add_pair(typename Backend::value &total, typename Backend::value &mean,
                         const T &weight, const T *value) noexcept {
  // The sample is read only after its weight is accepted: a skipped pair's
  // sample may be NaN, garbage or lie outside the caller's memory.
  if (!Backend::accepts(weight)) return;
  const typename Backend::value w = Backend::widen(weight);
  total = Backend::add_weight(total, w);
  const typename Backend::value q = Backend::quotient(w, total);
  Backend::update_mean(mean, Backend::widen(*value), q);
}

template <class Backend, class T>
RYN_INLINE void add_pairs(running_mean<Backend> &state, const T *weights, std::size_t weight_stride,
                          const T *values, std::size_t value_stride, std::size_t count) noexcept {
  typename Backend::value total = state.total;
  typename Backend::value mean = state.mean;
  for (std::size_t i = 0; i != count; ++i) {
    add_pair<Backend>(total, mean, weights[i * weight_stride], values + i * value_stride);
  }
  state.total = total;
  state.mean = mean;
}

// add_pairs on Lanes independent states at once, states[j] over the pairs
// (weights[j][i*ws], values[j][i*vs]): pair i of every lane, then pair i+1.
// Each lane's steps are add_pairs's in add_pairs's order, so its state gets
// add_pairs's bits; the lanes' chains of dependent roundings only run side
// by side, and their latencies overlap.  Lanes is small and fixed, so the
// states can live in registers.
template <std::size_t Lanes, class Backend, class T>
RYN_INLINE void add_pairs_interleaved(running_mean<Backend> *states, const T *const *weights,
                                      std::size_t weight_stride, const T *const *values,
                                      std::size_t value_stride, std::size_t count) noexcept {
  typename Backend::value total[Lanes];
  typename Backend::value mean[Lanes];
  for (std::size_t j = 0; j != Lanes; ++j) {
    total[j] = states[j].total;
    mean[j] = states[j].mean;
  }
  for (std::size_t i = 0; i != count; ++i) {
    for (std::size_t j = 0; j != Lanes; ++j) {
      add_pair<Backend>(total[j], mean[j], weights[j][i * weight_stride],
                        values[j] + i * value_stride);
    }
  }
  for (std::size_t j = 0; j != Lanes; ++j) {
    states[j].total = total[j];
    states[j].mean = mean[j];
  }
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
RYN_INLINE void merge_partial(running_mean<Backend> &state,
                              const typename Backend::value &later_total,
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
