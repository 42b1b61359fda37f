// What the tests of ryn_stream share: states built from the x87 fields of
// their two values, in the documented byte layout, printed as hex, and
// compared byte for byte.
#ifndef RYN_TESTS_STREAM_SUPPORT_HPP
#define RYN_TESTS_STREAM_SUPPORT_HPP

#include <ryn/stream.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "test_support.hpp"

namespace ryn_test {

// An x87 value by its fields: the significand (integer bit explicit) and
// the word of sign and biased exponent.
struct x87_encoding {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};
inline constexpr x87_encoding kPlusZero{0, 0};
inline constexpr x87_encoding kMinusZero{0, kX87SignBit};
inline constexpr x87_encoding kOne{kX87IntegerBit, kX87Bias};
inline constexpr x87_encoding kPlusInfinity{kX87IntegerBit, kX87MaxField};
inline constexpr x87_encoding kMinusInfinity{kX87IntegerBit, kX87SignBit | kX87MaxField};
inline constexpr x87_encoding kIndefiniteX87{
    std::uint64_t{3} << 62, kX87SignBit | kX87MaxField};  // what an invalid state becomes

// The value 2^k * (1 + fraction / 2^63), k in the normal range.
inline constexpr x87_encoding x87_normal(int k, std::uint64_t fraction = 0, bool negative = false) {
  return {kX87IntegerBit | fraction,
          static_cast<std::uint16_t>((negative ? kX87SignBit : 0) | (k + kX87Bias))};
}

inline void put_x87(unsigned char *p, x87_encoding v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v.significand >> (8 * i));
  p[8] = static_cast<unsigned char>(v.sign_exponent & 0xff);
  p[9] = static_cast<unsigned char>(v.sign_exponent >> 8);
}
inline x87_encoding get_x87(const unsigned char *p) {
  x87_encoding v{0, 0};
  for (int i = 0; i < 8; ++i) v.significand |= std::uint64_t{p[i]} << (8 * i);
  v.sign_exponent = static_cast<std::uint16_t>(p[8] | (p[9] << 8));
  return v;
}

inline ryn_stream_state state_of(x87_encoding total, x87_encoding mean) {
  ryn_stream_state s;
  put_x87(s.bytes, total);
  put_x87(s.bytes + 10, mean);
  return s;
}
inline const ryn_stream_state kPoisonState = state_of(kIndefiniteX87, kIndefiniteX87);

inline std::string hex(const unsigned char *bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}
inline std::string hex(const ryn_stream_state &s) {
  return hex(s.bytes, sizeof s.bytes);
}

inline bool same_state(const ryn_stream_state &a, const ryn_stream_state &b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

inline ::testing::AssertionResult same_state_result(const char *expected_expr,
                                                    const char *actual_expr,
                                                    const ryn_stream_state &expected,
                                                    const ryn_stream_state &actual) {
  if (same_state(expected, actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual_expr << " is " << hex(actual) << ", expected "
                                       << expected_expr << " = " << hex(expected);
}

// A state drawn from the classes that matter: the empty state; totals that
// are subnormal, of any exponent, near 1, the largest, or infinite; means of
// either sign that are zero, subnormal, of any exponent, near the total's
// binade, infinite or quiet NaNs with payloads; and, with probability
// `invalid`, bytes at random or one of the encodings the functions never
// write.
inline x87_encoding random_x87(splitmix &rng, bool positive) {
  const std::uint16_t sign = positive || rng.chance(0.5) ? 0 : kX87SignBit;
  const std::uint64_t top = std::uint64_t{1} << 63;
  switch (rng.below(7)) {
    case 0:
      return {0, sign};
    case 1:
      return {(rng.bits() >> 1) | 1, sign};  // subnormal
    case 2:
      return {rng.bits() | top,
              static_cast<std::uint16_t>(sign | rng.between(1, kX87MaxField - 1))};
    case 3:
      return {~std::uint64_t{0},
              static_cast<std::uint16_t>(sign | (kX87MaxField - 1))};  // the largest
    case 4:
      return {top, static_cast<std::uint16_t>(sign | kX87MaxField)};
    case 5:
      if (!positive)
        return {(rng.bits() | (std::uint64_t{3} << 62)),
                static_cast<std::uint16_t>(sign | kX87MaxField)};
      [[fallthrough]];
    default:
      return {rng.bits() | top,
              static_cast<std::uint16_t>(sign | rng.between(kX87Bias - 64, kX87Bias + 64))};
  }
}
inline ryn_stream_state random_state(splitmix &rng, double invalid = 0) {
  if (rng.chance(invalid)) {
    ryn_stream_state s;
    if (rng.chance(0.5)) {
      for (unsigned char &b : s.bytes) b = static_cast<unsigned char>(rng.bits());
      return s;
    }
    switch (rng.below(4)) {
      case 0:
        return state_of({rng.bits() >> 1, static_cast<std::uint16_t>(rng.between(1, 0xffff))},
                        kOne);  // no integer bit
      case 1: {  // a negative total (one draw per statement: argument order is the compiler's)
        const x87_encoding total{(rng.bits() >> 1) | 1, kX87SignBit};
        return state_of(total, random_x87(rng, false));
      }
      case 2:
        return state_of(kPlusZero, random_x87(rng, false).significand != 0 ? kMinusZero : kOne);
      default:
        return state_of(
            kOne, {(rng.bits() >> 2) | kX87IntegerBit | 1, kX87MaxField});  // a signalling NaN mean
    }
  }
  const x87_encoding total = random_x87(rng, true);
  if (total.significand == 0) return ryn_stream_state{};
  return state_of(total, random_x87(rng, false));
}

}  // namespace ryn_test

#define EXPECT_SAME_STATE(expected, actual) \
  EXPECT_PRED_FORMAT2(::ryn_test::same_state_result, expected, actual)

#endif  // RYN_TESTS_STREAM_SUPPORT_HPP
