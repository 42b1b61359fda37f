/* ryn_stream: weighted means in parts, resumed and merged exactly.
 *
 * The state of the weighted-mean recurrence of <ryn/stats.h> -- the total of
 * the accepted weights and the running mean, both in the 64-bit-significand
 * extended format -- held by the caller, so that one mean can be fed in
 * chunks, saved, sent to another machine and resumed there, or computed in
 * parts and merged.
 *
 * The state is 20 bytes, the same on every platform and backend:
 *   bytes  0..7   the total's significand, least significant byte first
 *   bytes  8..9   the total's sign and biased exponent, low byte first
 *   bytes 10..17  the mean's significand, least significant byte first
 *   bytes 18..19  the mean's sign and biased exponent, low byte first
 * each the x87's own 10-byte encoding of the value (explicit integer bit,
 * exponent bias 16383).  All-zero bytes are the empty state: total +0 and
 * mean +0.  A state is trivially copyable; nothing else is kept anywhere.
 *
 * A state is valid when its bytes are ones the functions below can write:
 *  - the total is +0, a positive finite number or +infinity;
 *  - the mean is any value, but not a signalling NaN;
 *  - both encodings are canonical (the integer bit set exactly when the
 *    exponent field is not 0): no unnormal, pseudo-denormal,
 *    pseudo-infinity or pseudo-NaN;
 *  - when the total is +0, the mean is +0 (the empty state).
 * Every other state is invalid, and stays so: resume and merge never turn
 * it back into a number, and finish gives NaN for its mean and total.
 *
 * Arithmetic and environment are those of <ryn/stats.h>: on x86 the
 * caller's x87 rounding mode and precision, elsewhere a software model that
 * rounds to nearest; the same bits everywhere in the default environment.
 * No allocation, no errors; calls on separate states may run at once on any
 * threads, and a state may be shared by threads that only finish it.
 */
#ifndef RYN_STREAM_H
#define RYN_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <ryn/version.h>

/* On Windows the DLL exports the functions, and a program that links the
 * DLL declares them imported: the installed CMake package and pkg-config
 * file of a DLL build define RYN_STREAM_DLL for it (define it yourself
 * otherwise).  A static library's users define nothing.  Elsewhere the
 * library is built with hidden symbols but these. */
#if defined(_WIN32)
#if defined(RYN_STREAM_SHARED_BUILD)
#define RYN_STREAM_API __declspec(dllexport)
#elif defined(RYN_STREAM_DLL)
#define RYN_STREAM_API __declspec(dllimport)
#else
#define RYN_STREAM_API
#endif
#elif defined(__GNUC__)
#define RYN_STREAM_API __attribute__((visibility("default")))
#else
#define RYN_STREAM_API
#endif

#ifdef __cplusplus
#define RYN_STREAM_NOEXCEPT noexcept
extern "C" {
#else
#define RYN_STREAM_NOEXCEPT
#endif

/* A partial weighted mean, as the bytes described above.  Zero it to start:
 * ryn_stream_state s = {{0}}; */
typedef struct ryn_stream_state {
  unsigned char bytes[20];
} ryn_stream_state;

/* Continues the recurrence from *state over count more pairs of double
 * weights and samples, with the arguments and rules of ryn_stats_wmean
 * (pairs in index order, weights not greater than zero skipped and their
 * samples not read, strides in elements).  Feeding an array in chunks, in
 * order, from the empty state gives the state, and so the finished mean,
 * of one pass over the whole array: bit for bit ryn_stats_wmean's result.
 * count 0, or an invalid state, leaves *state as it was and reads neither
 * array. */
RYN_STREAM_API void ryn_stream_resume(ryn_stream_state *state, const double *weights,
                                      size_t weight_stride, const double *values,
                                      size_t value_stride, size_t count) RYN_STREAM_NOEXCEPT;

/* The same for float elements, as ryn_stats_float_wmean. */
RYN_STREAM_API void ryn_stream_float_resume(ryn_stream_state *state, const float *weights,
                                            size_t weight_stride, const float *values,
                                            size_t value_stride, size_t count) RYN_STREAM_NOEXCEPT;

/* The same for long double elements, as ryn_stats_long_double_wmean. */
RYN_STREAM_API void ryn_stream_long_double_resume(ryn_stream_state *state,
                                                  const long double *weights, size_t weight_stride,
                                                  const long double *values, size_t value_stride,
                                                  size_t count) RYN_STREAM_NOEXCEPT;

/* ryn_stream_resume on each of `lanes` states at once: states[j] is
 * resumed over the count pairs (weights[j * weight_lane_stride +
 * i * weight_stride], values[j * value_lane_stride + i * value_stride]),
 * i = 0 .. count-1, and ends with the bytes ryn_stream_resume gives it
 * alone; invalid states are left as they were and their arrays not read.
 * The lanes' recurrences run side by side, which takes less time per pair
 * than one lane after another.  The lane strides count elements like the
 * others and may be 0 (lanes sharing their weights); a lane's offset
 * j * lane_stride is computed in size_t, so (size_t)-k steps k elements
 * back.  The states must not overlap the arrays or each other.  count 0
 * or lanes 0 changes nothing and reads neither array. */
RYN_STREAM_API void ryn_stream_resume_lanes(ryn_stream_state *states, size_t lanes,
                                            const double *weights, size_t weight_stride,
                                            size_t weight_lane_stride, const double *values,
                                            size_t value_stride, size_t value_lane_stride,
                                            size_t count) RYN_STREAM_NOEXCEPT;

/* The same for float elements. */
RYN_STREAM_API void ryn_stream_float_resume_lanes(ryn_stream_state *states, size_t lanes,
                                                  const float *weights, size_t weight_stride,
                                                  size_t weight_lane_stride, const float *values,
                                                  size_t value_stride, size_t value_lane_stride,
                                                  size_t count) RYN_STREAM_NOEXCEPT;

/* The same for long double elements. */
RYN_STREAM_API void ryn_stream_long_double_resume_lanes(
    ryn_stream_state *states, size_t lanes, const long double *weights, size_t weight_stride,
    size_t weight_lane_stride, const long double *values, size_t value_stride,
    size_t value_lane_stride, size_t count) RYN_STREAM_NOEXCEPT;

/* ryn_stream_resume over rows that belong to groups: row i, the pair
 * (weights[i * weight_stride], values[i * value_stride]), continues the
 * state states[groups[i * group_stride]], rows in index order.  Each
 * group's state ends with the bytes ryn_stream_resume gives it over that
 * group's rows alone, in row order (so, from empty states, the bits of one
 * ryn_stats_wmean call on each group's rows); a rejected weight skips its
 * row and its sample is not read; an invalid state is left as it was.
 *
 * Returns count when every group index lies in 0 .. group_count-1.
 * Otherwise returns the first row whose index does not (a negative one
 * included) and changes no state: every index is checked, in one pass over
 * `groups`, before any state is touched, so no index value is undefined
 * behaviour and there is nothing to roll back.  The cost is that pass:
 * the indices are read twice.  Strides count elements; the states must not
 * overlap the arrays.  count 0 returns 0 and reads nothing. */
RYN_STREAM_API size_t ryn_stream_resume_groups(ryn_stream_state *states, size_t group_count,
                                               const int64_t *groups, size_t group_stride,
                                               const double *weights, size_t weight_stride,
                                               const double *values, size_t value_stride,
                                               size_t count) RYN_STREAM_NOEXCEPT;

/* The same for float elements. */
RYN_STREAM_API size_t ryn_stream_float_resume_groups(ryn_stream_state *states, size_t group_count,
                                                     const int64_t *groups, size_t group_stride,
                                                     const float *weights, size_t weight_stride,
                                                     const float *values, size_t value_stride,
                                                     size_t count) RYN_STREAM_NOEXCEPT;

/* The same for long double elements. */
RYN_STREAM_API size_t ryn_stream_long_double_resume_groups(
    ryn_stream_state *states, size_t group_count, const int64_t *groups, size_t group_stride,
    const long double *weights, size_t weight_stride, const long double *values,
    size_t value_stride, size_t count) RYN_STREAM_NOEXCEPT;

/* Merges *later, a state of pairs that come after those of *into, into
 * *into: one step of the recurrence with later's total as the weight and
 * later's mean as the sample, each operation rounded once in the extended
 * format.  An empty *later leaves *into as it was.  An empty *into becomes
 * *later, but that a mean of -0 becomes +0 (in round-to-nearest) and an
 * infinite later total makes the mean NaN, as an infinite weight does in
 * the recurrence.  The result is not in general the
 * state of one pass over both parts' pairs, but the same two states merged
 * in the same order give the same bytes on every platform.  An invalid
 * *into stays as it was; a valid *into merged with an invalid *later
 * becomes invalid (both values the x87's default NaN).  into and later may
 * point to the same state. */
RYN_STREAM_API void ryn_stream_merge(ryn_stream_state *into,
                                     const ryn_stream_state *later) RYN_STREAM_NOEXCEPT;

/* The mean of *state rounded once to double, as ryn_stats_wmean returns it,
 * and, when total_weight is not null, the total of the accepted weights
 * rounded once to double there.  The empty state gives +0.0 and +0.0; a
 * nonempty one gives a positive total, unless it lies below the smallest
 * double (only long double weights are that small).  An invalid state gives
 * NaN for both (negative, quiet, no payload); a valid one never gives a NaN
 * total, which tells the two apart. */
RYN_STREAM_API double ryn_stream_finish(const ryn_stream_state *state,
                                        double *total_weight) RYN_STREAM_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */

/* C++ callers: one name for all three element types.  Inline forwarders
 * only; they add no exported symbol. */
namespace ryn {
namespace stream {
inline void resume(ryn_stream_state &state, const double *weights, size_t weight_stride,
                   const double *values, size_t value_stride, size_t count) noexcept {
  ryn_stream_resume(&state, weights, weight_stride, values, value_stride, count);
}
inline void resume(ryn_stream_state &state, const float *weights, size_t weight_stride,
                   const float *values, size_t value_stride, size_t count) noexcept {
  ryn_stream_float_resume(&state, weights, weight_stride, values, value_stride, count);
}
inline void resume(ryn_stream_state &state, const long double *weights, size_t weight_stride,
                   const long double *values, size_t value_stride, size_t count) noexcept {
  ryn_stream_long_double_resume(&state, weights, weight_stride, values, value_stride, count);
}
/* Contiguous arrays of `count` weights and `count` samples. */
template <class T>
inline void resume(ryn_stream_state &state, const T *weights, const T *values,
                   size_t count) noexcept {
  resume(state, weights, 1, values, 1, count);
}
inline void resume_lanes(ryn_stream_state *states, size_t lanes, const double *weights,
                         size_t weight_stride, size_t weight_lane_stride, const double *values,
                         size_t value_stride, size_t value_lane_stride, size_t count) noexcept {
  ryn_stream_resume_lanes(states, lanes, weights, weight_stride, weight_lane_stride, values,
                          value_stride, value_lane_stride, count);
}
inline void resume_lanes(ryn_stream_state *states, size_t lanes, const float *weights,
                         size_t weight_stride, size_t weight_lane_stride, const float *values,
                         size_t value_stride, size_t value_lane_stride, size_t count) noexcept {
  ryn_stream_float_resume_lanes(states, lanes, weights, weight_stride, weight_lane_stride, values,
                                value_stride, value_lane_stride, count);
}
inline void resume_lanes(ryn_stream_state *states, size_t lanes, const long double *weights,
                         size_t weight_stride, size_t weight_lane_stride, const long double *values,
                         size_t value_stride, size_t value_lane_stride, size_t count) noexcept {
  ryn_stream_long_double_resume_lanes(states, lanes, weights, weight_stride, weight_lane_stride,
                                      values, value_stride, value_lane_stride, count);
}
inline size_t resume_groups(ryn_stream_state *states, size_t group_count, const int64_t *groups,
                            size_t group_stride, const double *weights, size_t weight_stride,
                            const double *values, size_t value_stride, size_t count) noexcept {
  return ryn_stream_resume_groups(states, group_count, groups, group_stride, weights, weight_stride,
                                  values, value_stride, count);
}
inline size_t resume_groups(ryn_stream_state *states, size_t group_count, const int64_t *groups,
                            size_t group_stride, const float *weights, size_t weight_stride,
                            const float *values, size_t value_stride, size_t count) noexcept {
  return ryn_stream_float_resume_groups(states, group_count, groups, group_stride, weights,
                                        weight_stride, values, value_stride, count);
}
inline size_t resume_groups(ryn_stream_state *states, size_t group_count, const int64_t *groups,
                            size_t group_stride, const long double *weights, size_t weight_stride,
                            const long double *values, size_t value_stride, size_t count) noexcept {
  return ryn_stream_long_double_resume_groups(states, group_count, groups, group_stride, weights,
                                              weight_stride, values, value_stride, count);
}
inline void merge(ryn_stream_state &into, const ryn_stream_state &later) noexcept {
  ryn_stream_merge(&into, &later);
}
inline double finish(const ryn_stream_state &state, double *total_weight = nullptr) noexcept {
  return ryn_stream_finish(&state, total_weight);
}
} /* namespace stream */
} /* namespace ryn */
#endif /* __cplusplus */

#undef RYN_STREAM_NOEXCEPT

#endif /* RYN_STREAM_H */
