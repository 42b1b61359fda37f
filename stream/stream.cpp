// The exported functions of ryn_stream: the recurrence of core/wmean.hpp
// continued from, and stored back into, a state the caller holds.  Resuming
// runs the very loop of the core functions, add_pairs, from the decoded
// state, so a mean fed in chunks has the bits of one pass by construction;
// resuming many lanes runs that loop's step, add_pair, on each lane in
// turn (add_pairs_interleaved), so each lane has the bits of its own resume.
#include "ryn/stream.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/backend.hpp"
#include "core/formats.hpp"
#include "core/group_index.hpp"
#include "core/wmean.hpp"

namespace {

using ryn::detail::x87;
using ryn::detail::x87_fields;
using backend = ryn::detail::platform_backend;
using state_values = ryn::detail::running_mean<backend>;

// Where each value's 10 bytes lie in the state.
constexpr std::size_t kTotalAt = 0;
constexpr std::size_t kMeanAt = 10;
static_assert(sizeof(ryn_stream_state) == 20, "the state is two 10-byte x87 encodings");

// The x87 encoding from its bytes, least significant first, one byte at a
// time: the layout is fixed, not the platform's.
RYN_INLINE x87_fields read_fields(const unsigned char *p) noexcept {
  std::uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | p[i];
  return {significand, static_cast<std::uint16_t>(p[8] | (p[9] << 8))};
}
RYN_INLINE void write_fields(unsigned char *p, x87_fields f) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(f.significand >> (8 * i));
  p[8] = static_cast<unsigned char>(f.sign_exponent);
  p[9] = static_cast<unsigned char>(f.sign_exponent >> 8);
}

// The integer bit is set exactly when the exponent field is not 0: the
// encodings the x87 arithmetic writes.  Unnormals, pseudo-infinities and
// pseudo-NaNs (which the x87 rejects) and pseudo-denormals (which it reads
// but never writes) are not.
RYN_INLINE bool canonical(x87_fields f) noexcept {
  const bool integer_bit = (f.significand >> 63) != 0;
  return integer_bit == ((f.sign_exponent & x87::kMaxField) != 0);
}
RYN_INLINE bool is_nan(x87_fields f) noexcept {
  return (f.sign_exponent & x87::kMaxField) == x87::kMaxField && (f.significand << 1) != 0;
}

// Whether the bytes are a state the functions can write (see <ryn/stream.h>):
// a total of +0, a positive number or +infinity; a mean that is not a
// signalling NaN; canonical encodings; and the empty state whenever the
// total is +0.  The test is on the bytes alone, so every backend on every
// platform draws the same line.
RYN_INLINE bool valid(x87_fields total, x87_fields mean) noexcept {
  const bool total_ok =
      canonical(total) && (total.sign_exponent & x87::kSignBit) == 0 && !is_nan(total);
  const bool mean_ok =
      canonical(mean) && !(is_nan(mean) && (mean.significand & x87::kQuietBit) == 0);
  const bool total_zero = total.significand == 0 && total.sign_exponent == 0;
  const bool mean_zero = mean.significand == 0 && mean.sign_exponent == 0;
  return total_ok && mean_ok && (!total_zero || mean_zero);
}

// What an invalid state's operations leave: both values the x87's default
// NaN, the indefinite.  Its NaN total marks it invalid.
constexpr x87_fields kPoison{x87::kIndefiniteSignificand, x87::kIndefiniteSignExponent};

// A valid state's values, decoded; false for an invalid one.
RYN_INLINE bool load(const ryn_stream_state *state, state_values *s) noexcept {
  const x87_fields total = read_fields(state->bytes + kTotalAt);
  const x87_fields mean = read_fields(state->bytes + kMeanAt);
  if (!valid(total, mean)) return false;
  *s = state_values{backend::from_x87(total), backend::from_x87(mean)};
  return true;
}
RYN_INLINE void store(ryn_stream_state *state, const state_values &s) noexcept {
  write_fields(state->bytes + kTotalAt, backend::to_x87(s.total));
  write_fields(state->bytes + kMeanAt, backend::to_x87(s.mean));
}

template <class T>
RYN_INLINE void resume(ryn_stream_state *state, const T *weights, std::size_t weight_stride,
                       const T *values, std::size_t value_stride, std::size_t count) noexcept {
  if (count == 0) return;
  state_values s;
  if (!load(state, &s)) return;
  ryn::detail::add_pairs(s, weights, weight_stride, values, value_stride, count);
  store(state, s);
}

// The lanes whose recurrences resume_lanes runs side by side.  On the x87
// (the native backend, whose value is the register type) a pair's chain of
// dependent roundings takes about twice the time the x87 needs to issue
// its operations, and two lanes' totals and means and a pair's temporaries
// fit in its eight registers: two lanes take half the time per pair of
// one.  A third lane spills values to memory, whose 80-bit stores and
// loads cost more than the overlap gains.  The software backend is
// bound by its integer work, not by latency, and gains nothing from a
// second lane.  bench/stream_bench.cpp measures both (in_flight/...).
constexpr std::size_t kInFlight = std::is_same_v<backend::value, long double> ? 2 : 1;

// Lane `lane`'s first element: `lane * lane_stride` elements on from
// `first`, the offset computed in size_t, so that it wraps modulo
// SIZE_MAX + 1 as the documentation says, and added to the address as an
// integer, so that the wrapped offset is a step back.
template <class T>
RYN_INLINE const T *lane_start(const T *first, std::size_t lane, std::size_t lane_stride) noexcept {
  return reinterpret_cast<const T *>(reinterpret_cast<std::uintptr_t>(first) +
                                     static_cast<std::uintptr_t>(lane * lane_stride * sizeof(T)));
}

// resume on each of `lanes` states, kInFlight valid ones at a time through
// add_pairs_interleaved, the rest one by one; an invalid state is passed
// over, its arrays unread.
template <class T>
RYN_INLINE void resume_lanes(ryn_stream_state *states, std::size_t lanes, const T *weights,
                             std::size_t weight_stride, std::size_t weight_lane_stride,
                             const T *values, std::size_t value_stride,
                             std::size_t value_lane_stride, std::size_t count) noexcept {
  if (count == 0) return;
  for (std::size_t lane = 0; lane < lanes;) {
    // Initialised, though only the first n are read: GCC cannot always
    // see that, and would warn.
    ryn_stream_state *group[kInFlight] = {};
    state_values s[kInFlight];
    const T *w[kInFlight] = {};
    const T *x[kInFlight] = {};
    std::size_t n = 0;
    for (; lane < lanes && n < kInFlight; ++lane) {
      if (!load(states + lane, s + n)) continue;
      group[n] = states + lane;
      w[n] = lane_start(weights, lane, weight_lane_stride);
      x[n] = lane_start(values, lane, value_lane_stride);
      ++n;
    }
    if (n == kInFlight) {
      ryn::detail::add_pairs_interleaved<kInFlight>(s, w, weight_stride, x, value_stride, count);
    } else {
      for (std::size_t k = 0; k < n; ++k)
        ryn::detail::add_pairs(s[k], w[k], weight_stride, x[k], value_stride, count);
    }
    for (std::size_t k = 0; k < n; ++k) store(group[k], s[k]);
  }
}

// A state's two values, read and written where they lie.  On the native
// backend the state's bytes are the x87's own 10-byte encodings, which
// fldt and fstpt move in one instruction each; going through x87_fields
// instead stores the value, reloads it as integers and writes it back byte
// by byte, and the x87's 10-byte store cannot be forwarded to those loads:
// that stall took most of a row's time in resume_groups.
#if defined(RYN_EXTENDED_NATIVE)
struct x87_bytes {
  unsigned char b[10];
};
RYN_INLINE backend::value load_value(const unsigned char *p) noexcept {
  backend::value v;
  __asm__("fldt %1" : "=t"(v) : "m"(*reinterpret_cast<const x87_bytes *>(p)));
  return v;
}
RYN_INLINE void store_value(unsigned char *p, backend::value v) noexcept {
  __asm__("fstpt %0" : "=m"(*reinterpret_cast<x87_bytes *>(p)) : "t"(v) : "st");
}
#else
RYN_INLINE backend::value load_value(const unsigned char *p) noexcept {
  return backend::from_x87(read_fields(p));
}
RYN_INLINE void store_value(unsigned char *p, backend::value v) noexcept {
  write_fields(p, backend::to_x87(v));
}
#endif

// Whether every one of n states is valid: then resume_groups need not test
// the state of each row (a valid state stays valid).
RYN_INLINE bool all_valid(const ryn_stream_state *states, std::size_t n) noexcept {
  bool ok = true;
  for (std::size_t k = 0; k != n; ++k) {
    ok &= valid(read_fields(states[k].bytes + kTotalAt), read_fields(states[k].bytes + kMeanAt));
  }
  return ok;
}

// Every index checked first; then each accepted row one step of add_pair
// on its group's values.  The values of the group of the last accepted row
// stay in registers until a row of another group comes, so that rows of
// one group in a row (sorted rows, few groups) run as add_pairs does,
// without a store and a reload between them.  A row whose weight is
// rejected touches no state.  An invalid state is tested for when its
// group is loaded, and only when some state may be invalid: the test takes
// about a third of a row's time.
template <class T>
RYN_INLINE std::size_t resume_groups(ryn_stream_state *states, std::size_t group_count,
                                     const std::int64_t *groups, std::size_t group_stride,
                                     const T *weights, std::size_t weight_stride, const T *values,
                                     std::size_t value_stride, std::size_t count) noexcept {
  const std::size_t bad = ryn::detail::first_bad_group(group_count, groups, group_stride, 0, count);
  if (bad != count) return bad;
  // Testing every state up front costs a pass over the states, worth it
  // only when there are no more states than rows.
  const bool test_states = group_count > count || !all_valid(states, group_count);
  unsigned char *current = nullptr;  // the loaded group's state, or null
  backend::value total{}, mean{};
  for (std::size_t i = 0; i != count; ++i) {
    const T &w = weights[i * weight_stride];
    if (!backend::accepts(w)) continue;
    unsigned char *state = states[static_cast<std::size_t>(groups[i * group_stride])].bytes;
    if (state != current) {
      if (current != nullptr) {
        store_value(current + kTotalAt, total);
        store_value(current + kMeanAt, mean);
        current = nullptr;
      }
      if (test_states && !valid(read_fields(state + kTotalAt), read_fields(state + kMeanAt)))
        continue;
      total = load_value(state + kTotalAt);
      mean = load_value(state + kMeanAt);
      current = state;
    }
    ryn::detail::add_pair<backend>(total, mean, w, values + i * value_stride);
  }
  if (current != nullptr) {
    store_value(current + kTotalAt, total);
    store_value(current + kMeanAt, mean);
  }
  return count;
}

}  // namespace

extern "C" {

void ryn_stream_resume(ryn_stream_state *state, const double *weights, size_t weight_stride,
                       const double *values, size_t value_stride, size_t count) noexcept {
  resume(state, weights, weight_stride, values, value_stride, count);
}

void ryn_stream_float_resume(ryn_stream_state *state, const float *weights, size_t weight_stride,
                             const float *values, size_t value_stride, size_t count) noexcept {
  resume(state, weights, weight_stride, values, value_stride, count);
}

void ryn_stream_long_double_resume(ryn_stream_state *state, const long double *weights,
                                   size_t weight_stride, const long double *values,
                                   size_t value_stride, size_t count) noexcept {
  resume(state, weights, weight_stride, values, value_stride, count);
}

void ryn_stream_resume_lanes(ryn_stream_state *states, size_t lanes, const double *weights,
                             size_t weight_stride, size_t weight_lane_stride, const double *values,
                             size_t value_stride, size_t value_lane_stride, size_t count) noexcept {
  resume_lanes(states, lanes, weights, weight_stride, weight_lane_stride, values, value_stride,
               value_lane_stride, count);
}

void ryn_stream_float_resume_lanes(ryn_stream_state *states, size_t lanes, const float *weights,
                                   size_t weight_stride, size_t weight_lane_stride,
                                   const float *values, size_t value_stride,
                                   size_t value_lane_stride, size_t count) noexcept {
  resume_lanes(states, lanes, weights, weight_stride, weight_lane_stride, values, value_stride,
               value_lane_stride, count);
}

void ryn_stream_long_double_resume_lanes(ryn_stream_state *states, size_t lanes,
                                         const long double *weights, size_t weight_stride,
                                         size_t weight_lane_stride, const long double *values,
                                         size_t value_stride, size_t value_lane_stride,
                                         size_t count) noexcept {
  resume_lanes(states, lanes, weights, weight_stride, weight_lane_stride, values, value_stride,
               value_lane_stride, count);
}

size_t ryn_stream_resume_groups(ryn_stream_state *states, size_t group_count, const int64_t *groups,
                                size_t group_stride, const double *weights, size_t weight_stride,
                                const double *values, size_t value_stride, size_t count) noexcept {
  return resume_groups(states, group_count, groups, group_stride, weights, weight_stride, values,
                       value_stride, count);
}

size_t ryn_stream_float_resume_groups(ryn_stream_state *states, size_t group_count,
                                      const int64_t *groups, size_t group_stride,
                                      const float *weights, size_t weight_stride,
                                      const float *values, size_t value_stride,
                                      size_t count) noexcept {
  return resume_groups(states, group_count, groups, group_stride, weights, weight_stride, values,
                       value_stride, count);
}

size_t ryn_stream_long_double_resume_groups(ryn_stream_state *states, size_t group_count,
                                            const int64_t *groups, size_t group_stride,
                                            const long double *weights, size_t weight_stride,
                                            const long double *values, size_t value_stride,
                                            size_t count) noexcept {
  return resume_groups(states, group_count, groups, group_stride, weights, weight_stride, values,
                       value_stride, count);
}

void ryn_stream_merge(ryn_stream_state *into, const ryn_stream_state *later) noexcept {
  // Both states are read before anything is written: they may be one.
  const x87_fields total = read_fields(into->bytes + kTotalAt);
  const x87_fields mean = read_fields(into->bytes + kMeanAt);
  const x87_fields later_total = read_fields(later->bytes + kTotalAt);
  const x87_fields later_mean = read_fields(later->bytes + kMeanAt);
  if (!valid(total, mean)) return;
  if (!valid(later_total, later_mean)) {
    write_fields(into->bytes + kTotalAt, kPoison);
    write_fields(into->bytes + kMeanAt, kPoison);
    return;
  }
  // An empty later state is a weight that is not accepted.
  if (later_total.significand == 0) return;
  state_values s{backend::from_x87(total), backend::from_x87(mean)};
  ryn::detail::merge_partial(s, backend::from_x87(later_total), backend::from_x87(later_mean));
  store(into, s);
}

double ryn_stream_finish(const ryn_stream_state *state, double *total_weight) noexcept {
  const x87_fields total = read_fields(state->bytes + kTotalAt);
  const x87_fields mean = read_fields(state->bytes + kMeanAt);
  if (!valid(total, mean)) {
    const double indefinite = ryn::detail::bits_as<double>(ryn::detail::binary64::kIndefinite);
    if (total_weight != nullptr) *total_weight = indefinite;
    return indefinite;
  }
  if (total_weight != nullptr) *total_weight = backend::to_double(backend::from_x87(total));
  return backend::to_double(backend::from_x87(mean));
}

}  // extern "C"
