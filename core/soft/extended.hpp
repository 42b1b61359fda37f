// The extended type of the software model: an x87 80-bit value kept
// unpacked, its rounding from a wide integer to the format (nearest even,
// gradual underflow, overflow to infinity), the x87's rules for NaN
// results, the test x > 0, and the exponent windows of the operations'
// fast paths.  Uses core/soft/wide_integer.hpp and core/formats.hpp.
//
// Values are kept unpacked: a finite nonzero value is m * 2^(e - 63) with the
// top bit of m set, whatever its size, so subnormal inputs need no special
// paths; the rounding step alone knows the exponent range (normal numbers
// down to 2^-16382, then gradual underflow on the grid of 2^-16445, overflow
// above 2^16384 - ulp).  Zeros, infinities, NaNs and the encodings the x87
// rejects as operands have exponents far outside that range; a NaN keeps
// its x87 significand (integer bit, quiet bit and payload) and its sign.
#ifndef RYN_CORE_SOFT_EXTENDED_HPP
#define RYN_CORE_SOFT_EXTENDED_HPP

#include <cstdint>

#include "core/formats.hpp"
#include "core/platform.hpp"
#include "core/soft/wide_integer.hpp"

namespace ryn::detail::soft {

struct extended {
  // The exponents of the special values: far enough outside every finite
  // exponent (-16445 .. 16383) that no sum, difference or gap of them lands
  // in a fast path's window.
  static constexpr std::int64_t kZeroExponent = -(std::int64_t{1} << 28);
  static constexpr std::int64_t kInfiniteExponent = std::int64_t{1} << 28;
  static constexpr std::int64_t kNanExponent = kInfiniteExponent + 1;
  static constexpr std::int64_t kUnsupportedExponent = kInfiniteExponent + 2;

  // significand: top bit set when finite and nonzero; a NaN's x87
  // significand; 0 for zeros, infinities and unsupported operands
  std::uint64_t m = 0;
  std::int64_t e = kZeroExponent;  // exponent of the top bit of m, or of a special value
  std::uint64_t negative = 0;      // the sign bit, 0 or 1

  // unsupported: an x87 encoding the x87 rejects as an operand (an
  // unnormal, a pseudo-infinity or a pseudo-NaN); only widening an x87
  // long double makes one, and any operation on it gives the indefinite.
  enum kind_t { finite, zero, infinite, nan, unsupported };
  RYN_INLINE kind_t kind() const noexcept {
    return e == kZeroExponent          ? zero
           : e == kInfiniteExponent    ? infinite
           : e == kNanExponent         ? nan
           : e == kUnsupportedExponent ? unsupported
                                       : finite;
  }
  RYN_INLINE bool is_finite_nonzero() const noexcept {
    return static_cast<std::uint64_t>(e - (kZeroExponent + 1)) <
           static_cast<std::uint64_t>(kInfiniteExponent - (kZeroExponent + 1));
  }

  static extended make_zero(bool neg) noexcept { return {0, kZeroExponent, neg}; }
  static extended make_infinite(bool neg) noexcept { return {0, kInfiniteExponent, neg}; }
  static extended make_nan(bool neg, std::uint64_t significand) noexcept {
    return {significand, kNanExponent, neg};
  }
  // The x87's NaN for an invalid operation without a NaN operand.
  static extended indefinite() noexcept { return make_nan(true, x87::kIndefiniteSignificand); }
  static extended make_unsupported() noexcept { return {0, kUnsupportedExponent, 0}; }

  // Rounds (hi + lo / 2^64) * 2^(e - 63), hi with its top bit set and lo's
  // bit 0 standing for anything below it, to the extended format: to nearest,
  // ties to even, with gradual underflow and overflow to infinity.
  RYN_INLINE static extended round(bool neg, std::int64_t e, u128 x) noexcept {
    if (e < x87::kMinExponent) {
      // Below the normal range the significand keeps fewer bits: shift it
      // onto the fixed grid of the subnormals first, then round once.
      const std::int64_t shift = x87::kMinExponent - e;
      x = shift_right_sticky(x, shift > 128 ? 128 : shift);
      const std::uint64_t m = round_to_nearest_even(x.hi, x.lo);  // hi < 2^63: no wrap
      if (m == 0) return make_zero(neg);
      const int z = leading_zeros(m);
      return {m << z, x87::kMinExponent - z, neg};
    }
    std::uint64_t m = round_to_nearest_even(x.hi, x.lo);
    const bool carried = m == 0;  // rounded up from all ones to 2^64
    m |= static_cast<std::uint64_t>(carried) << 63;
    e += carried;
    if (e > x87::kMaxExponent) return make_infinite(neg);
    return {m, e, neg};
  }
};

// The x87's result for an operation with a NaN or an unsupported operand
// (at least one of a, b): an unsupported operand gives the indefinite; one
// NaN is passed on with its sign and payload, quieted; of two NaNs the one
// with the larger significand (so a quiet one over a signalling one, whose
// quiet bit is clear), or for equal significands the positive one.  Which
// operand is which does not matter.
RYN_INLINE extended propagate_nan(const extended &a, const extended &b) noexcept {
  if (a.kind() == extended::unsupported || b.kind() == extended::unsupported)
    return extended::indefinite();
  extended r = b;
  if (a.kind() == extended::nan) {
    if (b.kind() != extended::nan) {
      r = a;
    } else {
      if (a.m != b.m ? a.m > b.m : b.negative != 0) r = a;
    }
  }
  r.m |= x87::kQuietBit;
  return r;
}

// The test x > 0: finite nonzero or infinite, and not negative, the
// exponents from the smallest finite one up to that of infinity (NaN's lies
// just above).
RYN_INLINE bool is_positive(const extended &x) noexcept {
  return !x.negative &&
         static_cast<u64>(x.e - (extended::kZeroExponent + 1)) <=
             static_cast<u64>(extended::kInfiniteExponent - (extended::kZeroExponent + 1));
}

// The fast paths' exponent windows.  A window of Bits holds the exponents
// -2^(Bits-1) <= e < 2^(Bits-1), tested with one shift: outside_window is
// nonzero outside it.
//   kOperandWindowBits  the operands of a division and of the mean
//                       update's cores: |e| <= 2^12
//   kResultWindowBits   a result of a fast path (sum, product, the mean's
//                       exponent in the mean update): |e| <= 2^13
// Both lie well inside the normal range, so a fast path's result is normal
// and cannot overflow, even after rounding carries it one binade up, and
// the special values' exponents lie far outside them.
inline constexpr int kOperandWindowBits = 13;
inline constexpr int kResultWindowBits = 14;
template <int Bits>
RYN_INLINE u64 outside_window(i64 e) noexcept {
  return static_cast<u64>(e + (i64{1} << (Bits - 1))) >> Bits;
}
RYN_INLINE u64 outside_operand_window(i64 e) noexcept {
  return outside_window<kOperandWindowBits>(e);
}
RYN_INLINE u64 outside_result_window(i64 e) noexcept {
  return outside_window<kResultWindowBits>(e);
}

// The largest magnitude of an exponent in a window of Bits.
template <int Bits>
inline constexpr i64 kWindowLimit = i64{1} << (Bits - 1);
// A quotient of operands in the operand window, [-2^12, 2^12), has an
// exponent a.e - b.e or one less, in [-2^13, 2^13): the result window; a
// result in the result window, rounded up one binade, is still normal.
static_assert(-2 * kWindowLimit<kOperandWindowBits> >= -kWindowLimit<kResultWindowBits> &&
                  2 * kWindowLimit<kOperandWindowBits> - 1 < kWindowLimit<kResultWindowBits>,
              "a quotient of operands in the operand window lies in the result window");
static_assert(-kWindowLimit<kResultWindowBits> >= x87::kMinExponent &&
                  kWindowLimit<kResultWindowBits> + 1 <= x87::kMaxExponent,
              "results in the result window are normal and finite");
// No sum, difference or gap of a special value's exponent and a finite one
// (in [kMinSubnormalExponent, kMaxExponent]) lands in a window.
static_assert(extended::kInfiniteExponent - (x87::kMaxExponent - x87::kMinSubnormalExponent) - 128 >
                      kWindowLimit<kResultWindowBits> &&
                  -extended::kZeroExponent == extended::kInfiniteExponent,
              "the special values' exponents lie far outside every window");

}  // namespace ryn::detail::soft

#endif  // RYN_CORE_SOFT_EXTENDED_HPP
