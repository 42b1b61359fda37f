// The extended type that carries the running sums, chosen once at compile
// time.  The recurrence in wmean.hpp sees only the names defined here:
//
//   extended           the value type, value-initialised to +0
//   widen(x)           exact conversion from an element (float, double,
//                      long double)
//   is_positive(x)     the ordered test x > 0 (false for zeros and NaN)
//   add_positive(a, b) a + b where a >= 0 and b > 0 are known (a sum of
//                      accepted weights), which the soft backend does
//                      with less work
//   to_double(x)       one rounding to double
//   fold(mean, x, q)   d = x - mean, step = d * q, mean = mean + step, each
//                      rounded once, as the recurrence's last two steps
//   + - * /            each rounded once to the extended format
//
// Two backends give the same bits at default settings:
//   native  the platform's long double where it is the x87 80-bit format;
//           it follows the caller's rounding mode and x87 precision setting.
//   soft    a software model of that format, everywhere else; it always
//           rounds to nearest even.
// Define RYN_EXTENDED_SOFT or RYN_EXTENDED_NATIVE to force one (the build
// option RYN_EXTENDED does this).
#ifndef RYN_STATS_EXTENDED_HPP
#define RYN_STATS_EXTENDED_HPP

#include <cfloat>

#if defined(__FAST_MATH__)
#error "ryn must not be built with fast-math: every rounding step is part of the result"
#endif

#define RYN_LONG_DOUBLE_IS_X87 \
  (LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381)

#if defined(RYN_EXTENDED_SOFT) && defined(RYN_EXTENDED_NATIVE)
#error "define at most one of RYN_EXTENDED_SOFT and RYN_EXTENDED_NATIVE"
#elif defined(RYN_EXTENDED_SOFT) || (!defined(RYN_EXTENDED_NATIVE) && !RYN_LONG_DOUBLE_IS_X87)
#define RYN_EXTENDED_BACKEND_SOFT 1
#endif

#ifdef RYN_EXTENDED_BACKEND_SOFT

#include "soft_mean.hpp"

namespace ryn::detail {

using extended = soft_extended;

RYN_SOFT_INLINE extended widen(float x) noexcept { return widen_soft(x); }
RYN_SOFT_INLINE extended widen(double x) noexcept { return widen_soft(x); }
// By reference, so the bits are read as integers rather than through an
// x87 load and store.
RYN_SOFT_INLINE extended widen(const long double &x) noexcept { return widen_soft(x); }
RYN_SOFT_INLINE bool is_positive(const extended &x) noexcept {
  // Finite nonzero or infinite, and not negative: the exponents from the
  // smallest finite one up to that of infinity (NaN's lies just above).
  return !x.negative && static_cast<std::uint64_t>(x.e - (extended::kZeroExponent + 1)) <=
                            static_cast<std::uint64_t>(extended::kInfiniteExponent - (extended::kZeroExponent + 1));
}
RYN_SOFT_INLINE extended add_positive(const extended &a, const extended &b) noexcept {
  return soft_add_positive(a, b);
}
RYN_SOFT_INLINE double to_double(const extended &x) noexcept { return to_double_soft(x); }

}  // namespace ryn::detail

#else

static_assert(RYN_LONG_DOUBLE_IS_X87,
              "the native backend needs long double to be the x87 80-bit format; "
              "build with RYN_EXTENDED=soft (or auto) on this platform");

namespace ryn::detail {

using extended = long double;

inline extended widen(float x) noexcept { return x; }
inline extended widen(double x) noexcept { return x; }
inline extended widen(long double x) noexcept { return x; }

inline bool is_positive(extended x) noexcept { return x > 0; }
inline extended add_positive(extended a, extended b) noexcept { return a + b; }

inline void fold(extended &mean, extended x, extended q) noexcept {
  const extended d = x - mean;
  // The product is rounded before the sum: two operations, and the library
  // is built without floating-point contraction, so never a fused
  // multiply-add.
  const extended step = d * q;
  mean = mean + step;
}

inline double to_double(extended x) noexcept {
#if FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1
  return static_cast<double>(x);
#else
  // With x87 evaluation (32-bit x86) the compiler may hand back the extended
  // register unrounded in st(0).  Storing through a volatile double forces
  // the one rounding to double that the result must have.
  volatile double rounded = static_cast<double>(x);
  return rounded;
#endif
}

}  // namespace ryn::detail

#endif

#endif  // RYN_STATS_EXTENDED_HPP
