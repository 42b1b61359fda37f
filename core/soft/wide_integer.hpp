// The wide-integer kit of the software model: 64-bit halves of 128-bit
// integers, their sums, products and sticky shifts, their rounding to 64
// bits, and exact conversions between whole numbers and double.  Uses
// core/platform.hpp and core/formats.hpp (a double's fields) alone; knows
// nothing of the extended format.
#ifndef RYN_CORE_SOFT_WIDE_INTEGER_HPP
#define RYN_CORE_SOFT_WIDE_INTEGER_HPP

#include <cstdint>

#include "core/formats.hpp"
#include "core/platform.hpp"

namespace ryn::detail::soft {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// 128-bit integers as two 64-bit halves.  Sums and differences are written
// on the halves, which compilers turn into add/adc and sub/sbb; through a
// 128-bit type some of them spill the halves to memory.
struct u128 {
  u64 hi, lo;
};
RYN_INLINE u128 multiply_wide(u64 a, u64 b) noexcept {
#if RYN_HAVE_UINT128
  const builtin_uint128 p = static_cast<builtin_uint128>(a) * b;
  return {static_cast<u64>(p >> 64), static_cast<u64>(p)};
#else
  // Schoolbook on 32-bit halves.
  const u64 a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u64 mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
#endif
}
RYN_INLINE u128 add128(u128 a, u128 b) noexcept {
  const u64 lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo), lo};
}
RYN_INLINE u128 subtract128(u128 a, u128 b) noexcept {
  return {a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo};
}
// -x when mask is all ones, x when it is 0: ~x + 1 or x.
RYN_INLINE u128 negate_if(u128 x, u64 mask) noexcept {
  return add128({x.hi ^ mask, x.lo ^ mask}, {0, mask & 1});
}
// a when mask is all ones, b when it is 0.
RYN_INLINE u64 select(u64 mask, u64 a, u64 b) noexcept {
  return b ^ ((a ^ b) & mask);
}

// (hi:lo) >> n for 0 <= n, with every bit shifted out ORed into bit 0: the
// rounding only needs to know whether anything nonzero lies below the
// round bit.
RYN_INLINE u128 shift_right_sticky(u128 x, i64 n) noexcept {
  if (n == 0) return x;
  if (n < 64) {
    const u64 lost = x.lo << (64 - n);
    return {x.hi >> n, (x.hi << (64 - n)) | (x.lo >> n) | (lost != 0)};
  }
  if (n < 128) {
    const u64 lost = (n == 64 ? 0 : x.hi << (128 - n)) | x.lo;
    return {0, (n == 64 ? x.hi : x.hi >> (n - 64)) | (lost != 0)};
  }
  return {0, (x.hi | x.lo) != 0};
}

// Rounds hi + lo / 2^64 to an integer, to nearest, ties to even: adding
// just under one half, plus hi's last bit, carries out of lo exactly when
// the result rounds up.  All ones rounding up wraps to 0.
RYN_INLINE u64 round_to_nearest_even(u64 hi, u64 lo) noexcept {
  return static_cast<u64>(add128({hi, lo}, {0, 0x7fffffffffffffffu + (hi & 1)}).hi);
}

// The two ways a 128-bit result becomes a rounded 64-bit significand.
struct rounded {
  u64 m;      // 0 when rounding carried out of all ones
  int shift;  // how far r was shifted up first
};
// r with its top bit at 127 or 126 (the sum of two positive normalised
// operands, or the product of two significands): shifted up one place when
// bit 127 is clear (a shift by 0 or 1, not a branch: it is as random as the
// data), then rounded.
RYN_INLINE rounded round_top_two(u128 r) noexcept {
  const u64 shift = (r.hi >> 63) ^ 1;
  return {round_to_nearest_even((r.hi << shift) | ((r.lo >> 63) & shift), r.lo << shift),
          static_cast<int>(shift)};
}
// r with its top bit anywhere in the high word: shifted up until bit 127 is
// set, then rounded.  With a high word of 0 the result's top bit is clear
// unless r's low word is odd, so callers that cannot have an odd low word
// there can tell from m alone.
RYN_INLINE rounded normalise_and_round(u128 r) noexcept {
  const int z = leading_zeros(r.hi | 1);
  return {round_to_nearest_even((r.hi << z) | ((r.lo >> 1) >> (63 - z)), r.lo << z), z};
}

// A whole number below 2^53 as a double, exactly.  Written out where the
// target converts 64-bit integers by a call (RYN_HAVE_INT64_DOUBLE_CONVERSION).
RYN_INLINE double exact_double(u64 x) noexcept {
#if !RYN_HAVE_INT64_DOUBLE_CONVERSION
  return static_cast<double>(static_cast<std::uint32_t>(x >> 32)) * 0x1p32 +
         static_cast<double>(static_cast<std::uint32_t>(x));
#else
  return static_cast<double>(static_cast<i64>(x));
#endif
}
// A double holding a whole number in [0, 2^63), as an integer.
RYN_INLINE u64 exact_integer(double x) noexcept {
#if !RYN_HAVE_INT64_DOUBLE_CONVERSION
  const std::uint32_t hi = static_cast<std::uint32_t>(x * 0x1p-32);  // exact scaling, truncated
  const std::uint32_t lo = static_cast<std::uint32_t>(x - static_cast<double>(hi) * 0x1p32);
  return (static_cast<u64>(hi) << 32) | lo;
#elif RYN_DOUBLE_ON_X87
  // From the bits: on the x87 the conversion would switch the control word
  // to truncation and back.  x is m * 2^scale, whole, below 2^63.
  const u64 bits = bits_of(x);
  const int scale =
      static_cast<int>(bits >> binary64::kFractionBits) - binary64::kBias - binary64::kFractionBits;
  const u64 m = (bits & binary64::kFractionMask) | (u64{1} << binary64::kFractionBits);
  return bits == 0 ? 0 : scale >= 0 ? m << (scale & 63) : m >> (-scale & 63);
#else
  return static_cast<u64>(static_cast<i64>(x));
#endif
}

}  // namespace ryn::detail::soft

#endif  // RYN_CORE_SOFT_WIDE_INTEGER_HPP
