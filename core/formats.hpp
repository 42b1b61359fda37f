// The floating-point formats the library reads and carries, named once:
// the IEEE interchange formats of the elements, the x87 80-bit extended
// format of the running sums, and which format the platform's long double
// is.  Both backends, the tests and the benchmarks take their field widths,
// biases and special encodings from here.
#ifndef RYN_STATS_FORMATS_HPP
#define RYN_STATS_FORMATS_HPP

#include <cfloat>
#include <cstdint>
#include <type_traits>

#if defined(__FAST_MATH__)
#error "ryn must not be built with fast-math: every rounding step is part of the result"
#endif

// Everything in the backends is forced inline: the exported functions call
// no routine, and as calls the soft operations would spend more time
// passing values around than computing.
#if defined(__GNUC__) || defined(__clang__)
#define RYN_INLINE inline __attribute__((always_inline))
#else
#define RYN_INLINE inline
#endif

namespace ryn::detail {

// An IEEE 754 binary interchange format, by its field widths: a sign bit,
// an exponent field of `exponent_bits` biased by `bias`, and a fraction of
// `fraction_bits` below an implicit integer bit.  The top fraction bit of a
// NaN is its quiet bit.
template <class Bits, int FractionBits, int ExponentBits>
struct ieee_format {
  using bits_type = Bits;
  static constexpr int fraction_bits = FractionBits;
  static constexpr int exponent_bits = ExponentBits;
  static constexpr int bias = (1 << (ExponentBits - 1)) - 1;
  static constexpr int max_field = (1 << ExponentBits) - 1;  // infinities and NaNs
  static constexpr int min_exponent = 1 - bias;              // of the smallest normal number
  static constexpr int max_exponent = bias;                  // of the largest finite number
  static constexpr Bits fraction_mask = (Bits{1} << FractionBits) - 1;
  static constexpr Bits quiet_bit = Bits{1} << (FractionBits - 1);
  static constexpr Bits infinity = static_cast<Bits>(max_field) << FractionBits;
  static constexpr Bits sign_bit = Bits{1} << (FractionBits + ExponentBits);
};
using binary32 = ieee_format<std::uint32_t, 23, 8>;
using binary64 = ieee_format<std::uint64_t, 52, 11>;

// binary128 (quadruple precision): the same exponent field as the x87
// format, 112 fraction bits, 48 of them in the high 64-bit word.
struct binary128 {
  static constexpr int fraction_bits = 112;
  static constexpr int high_fraction_bits = 48;
  static constexpr int bias = 16383;
  static constexpr int max_field = 0x7fff;
};

// The x87 80-bit extended format: a 64-bit significand whose top bit is an
// explicit integer bit, under a 16-bit word of sign and biased exponent.
// Encodings whose integer bit disagrees with the exponent (unnormals,
// pseudo-infinities, pseudo-NaNs) are operands the x87 rejects; a zero
// exponent with the integer bit set (a pseudo-denormal) counts as its value.
struct x87 {
  static constexpr int significand_bits = 64;
  static constexpr int bias = 16383;
  static constexpr int max_field = 0x7fff;
  static constexpr int min_exponent = 1 - bias;                              // -16382
  static constexpr int max_exponent = bias;                                  // 16383
  static constexpr int min_subnormal_exponent = min_exponent - (significand_bits - 1);  // -16445
  static constexpr std::uint16_t sign_bit = 0x8000;
  static constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t quiet_bit = std::uint64_t{1} << 62;
  // The NaN the x87 makes for an invalid operation with no NaN operand
  // (inf - inf, 0 * inf, 0 / 0, inf / inf, an unsupported operand): the
  // "indefinite", negative, with the quiet bit alone.
  static constexpr std::uint16_t indefinite_sign_exponent = sign_bit | max_field;
  static constexpr std::uint64_t indefinite_significand = integer_bit | quiet_bit;
};

// An x87 value by its fields, the layout of the format in memory (the
// significand in the first eight bytes, little-endian, then the sign and
// exponent), whatever the platform.
struct x87_fields {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

// What the platform's long double is.  The one place that decides it (the
// macro serves the preprocessor's choice of backend).
enum class long_double_format { binary64, x87, binary128, double_double };

#define RYN_LONG_DOUBLE_IS_X87 (LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381)
#if LDBL_MANT_DIG == 53
inline constexpr long_double_format platform_long_double = long_double_format::binary64;
#elif RYN_LONG_DOUBLE_IS_X87
inline constexpr long_double_format platform_long_double = long_double_format::x87;
#elif LDBL_MANT_DIG == 113
inline constexpr long_double_format platform_long_double = long_double_format::binary128;
#elif LDBL_MANT_DIG == 106
inline constexpr long_double_format platform_long_double = long_double_format::double_double;
#else
#error "unsupported long double format"
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool big_endian = true;
#else
inline constexpr bool big_endian = false;
#endif

template <class To, class From>
RYN_INLINE To bits_as(const From &from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit cast between different sizes");
  return __builtin_bit_cast(To, from);
}

// By reference, so that an element's bits are read from memory as an
// integer rather than through a floating-point register.
RYN_INLINE std::uint32_t bits_of(const float &x) noexcept {
  std::uint32_t bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  return bits;
}
RYN_INLINE std::uint64_t bits_of(const double &x) noexcept {
  std::uint64_t bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The weight test w > 0 on an IEEE element's bits: true for positive
// subnormals, normals and +infinity, false for zeros, negatives and NaN.
// Quiet (no comparison to signal the invalid operation for a NaN) and
// blind to any denormals-are-zero mode.
template <class Format>
RYN_INLINE bool positive_bits(typename Format::bits_type bits) noexcept {
  return static_cast<typename Format::bits_type>(bits - 1) < Format::infinity;
}

// The fields of an x87-format long double: the significand's 8 bytes and
// the sign and exponent's 2, copied by themselves.  The bytes after them
// are padding, whose bits are indeterminate, so they are never read.
template <class LongDouble>
RYN_INLINE x87_fields x87_fields_of(const LongDouble &x) noexcept {
  static_assert(std::is_same_v<LongDouble, long double> && platform_long_double == long_double_format::x87 &&
                    !big_endian,
                "x87 fields are read from an x87 long double");
  static_assert(sizeof(LongDouble) == 16 || sizeof(LongDouble) == 12, "unexpected x87 long double size");
  x87_fields f;
  __builtin_memcpy(&f.significand, &x, sizeof f.significand);
  __builtin_memcpy(&f.sign_exponent, reinterpret_cast<const unsigned char *>(&x) + sizeof f.significand,
                   sizeof f.sign_exponent);
  return f;
}

// The two 64-bit words of a binary128 long double, the sign and exponent in
// the high one, in the platform's byte order.
struct binary128_words {
  std::uint64_t hi, lo;
};
template <class LongDouble>
RYN_INLINE binary128_words binary128_words_of(const LongDouble &x) noexcept {
  static_assert(std::is_same_v<LongDouble, long double> && platform_long_double == long_double_format::binary128,
                "binary128 words are read from a binary128 long double");
  struct in_memory {
    std::uint64_t first, second;
  };
  const in_memory w = bits_as<in_memory>(x);
  return big_endian ? binary128_words{w.first, w.second} : binary128_words{w.second, w.first};
}

// The two doubles of an IBM double-double long double, whose value is
// hi + lo; the high part comes first in memory in either byte order.
struct double_double_parts {
  double hi, lo;
};
template <class LongDouble>
RYN_INLINE double_double_parts double_double_parts_of(const LongDouble &x) noexcept {
  static_assert(std::is_same_v<LongDouble, long double> &&
                    platform_long_double == long_double_format::double_double,
                "double-double parts are read from a double-double long double");
  return bits_as<double_double_parts>(x);
}

}  // namespace ryn::detail

#endif  // RYN_STATS_FORMATS_HPP
