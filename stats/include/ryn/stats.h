/* ryn: weighted arithmetic mean of strided arrays.
 *
 * Every function computes the weighted mean of `count` pairs
 * (weights[i * weight_stride], values[i * value_stride]), i = 0 .. count-1,
 * taken strictly in index order.  The running total weight and running mean
 * are carried in the 64-bit-significand extended format, whatever the element
 * type, and the mean is rounded once to double on return.
 *
 * Contract shared by all three functions:
 *  - A pair counts only when its weight is greater than zero.  Weights of +0,
 *    -0, any negative value and NaN are skipped (never subtracted), and the
 *    sample of a skipped pair is not read.
 *  - Strides count elements of the array's own type, not bytes; 0 means every
 *    pair uses element 0.  The two arrays may overlap or be the same array.
 *  - count == 0 returns +0.0 without reading either array, so both pointers
 *    may then be null.  When no weight is accepted the result is also +0.0:
 *    check the weights to tell an empty mean from a true zero.
 *  - An accepted infinite weight gives NaN; NaN and infinite samples propagate
 *    as IEEE 754 arithmetic gives them.  NaN results carry the x87's bits on
 *    every platform: an invalid operation (inf/inf, inf - inf) gives the
 *    negative quiet NaN 0xfff8000000000000; a NaN sample is passed on with
 *    its sign and the top 51 bits of its payload, quieted; of two NaN
 *    operands the one with the larger significand wins.
 *  - Nothing is checked: when count > 0 the caller guarantees that weights has
 *    (count-1)*weight_stride + 1 readable elements and values has
 *    (count-1)*value_stride + 1.  The arrays are only read, and no reference
 *    to them is kept.
 *  - No state, no allocation, no errors; safe to call from any number of
 *    threads at once.  On x86 the sums are carried in the hardware's
 *    extended type, under the caller's x87 rounding mode and precision;
 *    elsewhere a software model of that format gives the same bits as x86
 *    in the default environment and always rounds to nearest.  Nothing else
 *    in the floating-point environment (SSE's MXCSR included) changes a
 *    result, and the environment is left as it was, but for the exception
 *    flags of the arithmetic on accepted pairs: a skipped weight, NaN
 *    included, raises no flag.
 */
#ifndef RYN_STATS_H
#define RYN_STATS_H

#include <stddef.h>

#include <ryn/version.h>

/* On Windows the DLL exports the functions, and a program that links the
 * DLL declares them imported: the installed CMake package and pkg-config
 * file of a DLL build define RYN_DLL for it (define it yourself otherwise).
 * A static library's users define nothing.  Elsewhere the library is built
 * with hidden symbols but these. */
#if defined(_WIN32)
#if defined(RYN_SHARED_BUILD)
#define RYN_API __declspec(dllexport)
#elif defined(RYN_DLL)
#define RYN_API __declspec(dllimport)
#else
#define RYN_API
#endif
#elif defined(__GNUC__)
#define RYN_API __attribute__((visibility("default")))
#else
#define RYN_API
#endif

#ifdef __cplusplus
#define RYN_NOEXCEPT noexcept
extern "C" {
#else
#define RYN_NOEXCEPT
#endif

/* Weighted mean of double weights and samples. */
RYN_API double ryn_stats_wmean(const double *weights, size_t weight_stride, const double *values,
                               size_t value_stride, size_t count) RYN_NOEXCEPT;

/* Weighted mean of float weights and samples.  The result is a double and is
 * not rounded to float on the way. */
RYN_API double ryn_stats_float_wmean(const float *weights, size_t weight_stride,
                                     const float *values, size_t value_stride,
                                     size_t count) RYN_NOEXCEPT;

/* Weighted mean of long double weights and samples, rounded to double. */
RYN_API double ryn_stats_long_double_wmean(const long double *weights, size_t weight_stride,
                                           const long double *values, size_t value_stride,
                                           size_t count) RYN_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */

/* C++ callers: one name for all three element types, for generic code.
 * Inline forwarders only; they add no exported symbol. */
namespace ryn {
inline double wmean(const double *weights, size_t weight_stride, const double *values,
                    size_t value_stride, size_t count) noexcept {
  return ryn_stats_wmean(weights, weight_stride, values, value_stride, count);
}
inline double wmean(const float *weights, size_t weight_stride, const float *values,
                    size_t value_stride, size_t count) noexcept {
  return ryn_stats_float_wmean(weights, weight_stride, values, value_stride, count);
}
inline double wmean(const long double *weights, size_t weight_stride, const long double *values,
                    size_t value_stride, size_t count) noexcept {
  return ryn_stats_long_double_wmean(weights, weight_stride, values, value_stride, count);
}
/* Contiguous arrays of `count` weights and `count` samples. */
template <class T>
inline double wmean(const T *weights, const T *values, size_t count) noexcept {
  return wmean(weights, 1, values, 1, count);
}
} /* namespace ryn */
#endif /* __cplusplus */

#undef RYN_NOEXCEPT

#endif /* RYN_STATS_H */
