// The conversions of the software model: widening from every element
// format (float, double, and whatever the platform's long double is), the
// x87 format's own fields in and out, and the one rounding to double.
// Uses the extended type and its operations (a double-double's two parts
// are summed) and core/formats.hpp.
#ifndef RYN_CORE_SOFT_CONVERSIONS_HPP
#define RYN_CORE_SOFT_CONVERSIONS_HPP

#include <cstdint>

#include "core/formats.hpp"
#include "core/platform.hpp"
#include "core/soft/extended.hpp"
#include "core/soft/operations.hpp"
#include "core/soft/wide_integer.hpp"

namespace ryn::detail::soft {

// Exact widening of an IEEE interchange format, given its bits.  A NaN
// keeps its sign and its payload, in the top bits of the x87 significand,
// and is quieted, as the x87's own load of a float or a double does.
template <class Format>
RYN_INLINE extended from_ieee(typename Format::bits_type bits) noexcept {
  constexpr int kFraction = Format::kFractionBits;
  const u64 neg = static_cast<u64>(bits >> (kFraction + Format::kExponentBits));
  const int field = static_cast<int>((bits >> kFraction) & Format::kMaxField);
  if (RYN_LIKELY(static_cast<unsigned>(field - 1) < static_cast<unsigned>(Format::kMaxField - 1))) {
    // The fraction shifted up to the significand's top shifts the sign and
    // exponent out but for the exponent's last bit, where the integer bit
    // goes anyway.
    return {(static_cast<u64>(bits) << (63 - kFraction)) | x87::kIntegerBit, field - Format::kBias,
            neg};
  }
  const u64 fraction = bits & Format::kFractionMask;
  if (field != 0) {
    if (fraction == 0) return extended::make_infinite(neg);
    return extended::make_nan(neg,
                              x87::kIntegerBit | x87::kQuietBit | (fraction << (63 - kFraction)));
  }
  if (fraction == 0) return extended::make_zero(neg);
  const int z = leading_zeros(fraction);
  return {fraction << z, 64 - Format::kBias - kFraction - z, neg};
}

RYN_INLINE extended widen(float x) noexcept {
  return from_ieee<binary32>(bits_of(x));
}
RYN_INLINE extended widen(double x) noexcept {
  return from_ieee<binary64>(bits_of(x));
}

// An x87 value from its fields, as the x87 loads it: a NaN as it is (a
// signalling one still signalling), pseudo-denormals as their value, and
// unnormals, pseudo-infinities and pseudo-NaNs as unsupported operands.
RYN_INLINE extended from_x87(x87_fields f) noexcept {
  const u64 neg = (f.sign_exponent >> 15) & 1;
  const int field = f.sign_exponent & x87::kMaxField;
  const u64 m = f.significand;
  const bool integer_bit = (m >> 63) != 0;
  if (RYN_LIKELY(integer_bit & (static_cast<unsigned>(field - 1) < x87::kMaxField - 1u))) {
    return {m, field - x87::kBias, neg};
  }
  if (field == x87::kMaxField) {
    if (!integer_bit) return extended::make_unsupported();
    return (m << 1) == 0 ? extended::make_infinite(neg) : extended::make_nan(neg, m);
  }
  if (field != 0) return extended::make_unsupported();  // an unnormal
  if (m == 0) return extended::make_zero(neg);
  const int z = leading_zeros(m);
  return {m << z, x87::kMinExponent - z, neg};
}

// A binary128 value, rounded once to nearest to the 64-bit significand (it
// has the x87's exponent range, so only the subnormals below the x87's
// lose bits to gradual underflow).  A NaN keeps its sign and the top 63
// bits of its payload, quieted, as a conversion from another format.
RYN_INLINE extended from_binary128(binary128_words w) noexcept {
  const bool neg = (w.hi >> 63) != 0;
  const int field = static_cast<int>((w.hi >> binary128::kHighFractionBits) & binary128::kMaxField);
  const u64 frac_hi = w.hi & ((u64{1} << binary128::kHighFractionBits) - 1);
  if (field == binary128::kMaxField) {
    if ((frac_hi | w.lo) == 0) return extended::make_infinite(neg);
    constexpr int kLostBits = binary128::kFractionBits - 63;  // payload bits that do not fit
    return extended::make_nan(neg, x87::kIntegerBit | x87::kQuietBit |
                                       (frac_hi << (64 - kLostBits)) | (w.lo >> kLostBits));
  }
  u64 hi = frac_hi | (field != 0 ? u64{1} << binary128::kHighFractionBits : 0);
  u64 lo = w.lo;
  // The exponent of bit 63 of hi.
  i64 e = (field == 0 ? 1 : field) - binary128::kBias + (63 - binary128::kHighFractionBits);
  if (hi == 0 && lo == 0) return extended::make_zero(neg);
  if (hi == 0) {
    hi = lo;
    lo = 0;
    e -= 64;
  }
  const int z = leading_zeros(hi);
  if (z != 0) {
    hi = (hi << z) | (lo >> (64 - z));
    lo <<= z;
  }
  return extended::round(neg, e - z, {hi, lo});
}

// An IBM double-double value hi + lo, rounded once to nearest: the exact
// sum may need more than 64 bits (lo lies up to half an ulp of hi away, of
// either sign, and may be far smaller).  A zero lo leaves hi as it is,
// sign of zero included; a NaN or infinite hi is the value.  A zero hi with
// a nonzero lo, which arithmetic does not make, is lo.
RYN_INLINE extended from_double_double(double_double_parts p) noexcept {
  const extended hi = widen(p.hi);
  const extended::kind_t kind = hi.kind();
  if ((bits_of(p.lo) << 1) == 0 || kind == extended::infinite || kind == extended::nan) return hi;
  return hi + widen(p.lo);
}

// The platform's long double, whatever its format.  By reference, so the
// bits are read as integers rather than through a floating-point load.
RYN_INLINE extended widen(const long double &x) noexcept {
  if constexpr (kPlatformLongDouble == long_double_format::binary64) {
    return widen(bits_as<double>(x));
  } else if constexpr (kPlatformLongDouble == long_double_format::x87) {
    return from_x87(x87_fields_of(x));
  } else if constexpr (kPlatformLongDouble == long_double_format::binary128) {
    return from_binary128(binary128_words_of(x));
  } else {
    return from_double_double(double_double_parts_of(x));
  }
}

// The x87 encoding of a value (the indefinite for an unsupported operand,
// which no operation returns).
RYN_INLINE x87_fields to_x87(const extended &x) noexcept {
  const std::uint16_t sign = x.negative ? x87::kSignBit : 0;
  switch (x.kind()) {
    case extended::zero:
      return {0, sign};
    case extended::infinite:
      return {x87::kIntegerBit, static_cast<std::uint16_t>(sign | x87::kMaxField)};
    case extended::nan:
      return {x.m, static_cast<std::uint16_t>(sign | x87::kMaxField)};
    case extended::unsupported:
      return {x87::kIndefiniteSignificand, x87::kIndefiniteSignExponent};
    case extended::finite:
      break;
  }
  if (x.e >= x87::kMinExponent) return {x.m, static_cast<std::uint16_t>(sign | (x.e + x87::kBias))};
  const i64 shift = x87::kMinExponent - x.e;  // a denormal: the fixed grid below the normals
  return {shift >= 64 ? 0 : x.m >> shift, sign};
}

// One rounding to binary64, to nearest even, with subnormal results and
// overflow to infinity.  A NaN keeps its sign and the top bits of its
// payload, quieted, as the x87's store does; an unsupported operand gives
// the indefinite.
RYN_INLINE double to_double(const extended &x) noexcept {
  using f = binary64;
  constexpr int kDropped = 63 - f::kFractionBits;
  const u64 sign = x.negative << 63;
  switch (x.kind()) {
    case extended::zero:
      return bits_as<double>(sign);
    case extended::infinite:
      return bits_as<double>(sign | f::kInfinity);
    case extended::nan:
      return bits_as<double>(sign | f::kInfinity | f::kQuietBit |
                             ((x.m >> kDropped) & f::kFractionMask));
    case extended::unsupported:  // the indefinite
      return bits_as<double>(f::kIndefinite);
    case extended::finite:
      break;
  }
  if (x.e > f::kMaxExponent) return bits_as<double>(sign | f::kInfinity);
  // Keep 53 bits, or fewer below the smallest normal double, where the grid
  // is that of the subnormals.
  const i64 shift = x.e >= f::kMinExponent ? kDropped : kDropped + (f::kMinExponent - x.e);
  if (shift > 64) return bits_as<double>(sign);  // below half the smallest subnormal
  u64 kept = shift == 64 ? 0 : x.m >> shift;
  const u64 rest = shift == 64 ? x.m : x.m << (64 - shift);
  const u64 half = u64{1} << 63;
  kept += rest > half || (rest == half && (kept & 1) != 0);
  if (x.e < f::kMinExponent) {
    // kept is the subnormal's fraction field; a carry into the exponent
    // field makes the smallest normal number, which the same bits encode.
    return bits_as<double>(sign | kept);
  }
  i64 e = x.e;
  if (kept >> (f::kFractionBits + 1)) {  // rounded up to the next power of two
    kept >>= 1;
    ++e;
    if (e > f::kMaxExponent) return bits_as<double>(sign | f::kInfinity);
  }
  return bits_as<double>(sign | (static_cast<u64>(e + f::kBias) << f::kFractionBits) |
                         (kept & f::kFractionMask));
}

}  // namespace ryn::detail::soft

#endif  // RYN_CORE_SOFT_CONVERSIONS_HPP
