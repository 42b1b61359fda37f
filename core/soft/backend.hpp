// The software backend, one complete backend type (core/backend.hpp lists
// the interface): the running sums in the software model of the x87 80-bit
// extended format, for platforms whose long double is something else.  It
// gives the bits the x87 gives at its default settings (64-bit precision,
// round to nearest even), never reads or changes the floating-point
// environment, and is integer arithmetic inlined into the exported
// functions.  Uses the public parts of core/soft/ alone: the operations,
// the conversions and the mean update.
#ifndef RYN_CORE_SOFT_BACKEND_HPP
#define RYN_CORE_SOFT_BACKEND_HPP

#include "core/formats.hpp"
#include "core/platform.hpp"
#include "core/soft/conversions.hpp"
#include "core/soft/extended.hpp"
#include "core/soft/mean.hpp"
#include "core/soft/operations.hpp"

namespace ryn::detail::soft {

struct backend {
  using value = extended;

  // Exact; long double elements of a format wider than the x87's are
  // rounded to it once, to nearest.
  static RYN_INLINE value widen(float x) noexcept { return soft::widen(x); }
  static RYN_INLINE value widen(double x) noexcept { return soft::widen(x); }
  static RYN_INLINE value widen(const long double &x) noexcept { return soft::widen(x); }

  // The weight test w > 0: true for positive subnormals, normals and
  // +infinity; false for zeros, negatives, NaN and the encodings the x87
  // rejects as operands.  On a float's or double's bits; on the widened
  // value for long double, whatever its format.
  static RYN_INLINE bool accepts(const float &w) noexcept {
    return positive_bits<binary32>(bits_of(w));
  }
  static RYN_INLINE bool accepts(const double &w) noexcept {
    return positive_bits<binary64>(bits_of(w));
  }
  static RYN_INLINE bool accepts(const long double &w) noexcept {
    return is_positive(soft::widen(w));
  }

  // The total is a sum of positive weights from +0: never negative, which
  // the sign written out lets the compiler keep in no register.
  static RYN_INLINE value add_weight(const value &total, const value &w) noexcept {
    value sum = add_positive(total, w);
    sum.negative = 0;
    return sum;
  }
  static RYN_INLINE value quotient(const value &w, const value &total) noexcept {
    return w / total;
  }
  static RYN_INLINE void update_mean(value &mean, const value &x, const value &q) noexcept {
    soft::update_mean(mean, x, q);
  }
  static RYN_INLINE double to_double(const value &x) noexcept { return soft::to_double(x); }
  static RYN_INLINE x87_fields to_x87(const value &x) noexcept { return soft::to_x87(x); }
  static RYN_INLINE value from_x87(x87_fields f) noexcept { return soft::from_x87(f); }
};

}  // namespace ryn::detail::soft

#endif  // RYN_CORE_SOFT_BACKEND_HPP
