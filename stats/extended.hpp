// The extended type that carries the running sums, chosen once at compile
// time.  The recurrence in wmean.hpp sees only the names defined here:
//
//   extended           the value type, value-initialised to +0
//   widen(x)           exact conversion from an element (float, double,
//                      long double)
//   is_positive(x)     the ordered test x > 0 (false for zeros and NaN)
//   to_double(x)       one rounding to double, under the current rounding mode
//   + - * /            each rounded once to the extended format
#ifndef RYN_STATS_EXTENDED_HPP
#define RYN_STATS_EXTENDED_HPP

#include <cfloat>

#if defined(__FAST_MATH__)
#error "ryn must not be built with fast-math: every rounding step is part of the result"
#endif

// The native backend needs long double to be the x87 80-bit format: a 64-bit
// significand with explicit integer bit and a 15-bit exponent.
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 &&
                  LDBL_MIN_EXP == -16381,
              "long double is not the 64-bit-significand extended format "
              "on this platform");

namespace ryn::detail {

using extended = long double;

inline extended widen(float x) noexcept { return x; }
inline extended widen(double x) noexcept { return x; }
inline extended widen(long double x) noexcept { return x; }

inline bool is_positive(extended x) noexcept { return x > 0; }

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

#endif  // RYN_STATS_EXTENDED_HPP
