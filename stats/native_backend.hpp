// The native backend: the running sums in the platform's long double where
// it is the x87 80-bit format (x86 and x86-64 with GCC or Clang).  Every
// operation is one x87 instruction, under the caller's x87 rounding mode
// and precision setting.
#ifndef RYN_STATS_NATIVE_BACKEND_HPP
#define RYN_STATS_NATIVE_BACKEND_HPP

#include "formats.hpp"

namespace ryn::detail::native {

struct backend {
  static_assert(platform_long_double == long_double_format::x87,
                "the native backend needs long double to be the x87 80-bit format; "
                "build with RYN_EXTENDED=soft (or auto) on this platform");

  using value = long double;

  // Exact: the x87 loads every float and double as it is (a signalling NaN
  // quieted, as its load does).
  static RYN_INLINE value widen(float x) noexcept { return x; }
  static RYN_INLINE value widen(double x) noexcept { return x; }
  static RYN_INLINE value widen(long double x) noexcept { return x; }

  // The weight test w > 0: false for zeros, negatives and NaN.
  template <class T>
  static RYN_INLINE bool accepts(const T &w) noexcept {
    return widen(w) > 0;
  }

  // The running total of accepted weights.
  static RYN_INLINE value add_weight(value total, value w) noexcept { return total + w; }
  // The share of the new pair, w / total with the total that includes w.
  static RYN_INLINE value quotient(value w, value total) noexcept { return w / total; }

  // mean += (x - mean) * q.  The product is rounded before the sum: two
  // operations, and the library is built without floating-point
  // contraction, so never a fused multiply-add.
  static RYN_INLINE void update_mean(value &mean, value x, value q) noexcept {
    const value d = x - mean;
    const value step = d * q;
    mean = mean + step;
  }

  static RYN_INLINE double to_double(value x) noexcept {
#if FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1
    return static_cast<double>(x);
#else
    // With x87 evaluation (32-bit x86) the compiler may hand back the
    // extended register unrounded in st(0).  Storing through a volatile
    // double forces the one rounding to double that the result must have.
    volatile double rounded = static_cast<double>(x);
    return rounded;
#endif
  }
};

}  // namespace ryn::detail::native

#endif  // RYN_STATS_NATIVE_BACKEND_HPP
