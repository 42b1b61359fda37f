// The floating-point formats the library reads and carries, each named
// once as a trait: the IEEE interchange formats of the elements, the x87
// 80-bit extended format of the running sums, and which format the
// platform's long double is.  Uses core/platform.hpp.  Both backends and
// the benchmarks take their field widths, biases and special encodings
// from here; the tests spell the x87 layout out themselves
// (tests/test_support.hpp says why) and share only the test of what long
// double is.
#ifndef RYN_CORE_FORMATS_HPP
#define RYN_CORE_FORMATS_HPP

#include <cfloat>
#include <cstdint>
#include <type_traits>

#include "core/platform.hpp"

// Whether the platform's long double is the x87 80-bit format: the one
// test, which the preprocessor's choices here, CMake's probe
// (cmake/RynExtended.cmake compiles this header) and the tests all use.
#define RYN_LONG_DOUBLE_IS_X87 \
  (LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381)

namespace ryn::detail {

// An IEEE 754 binary interchange format, by its field widths: a sign bit,
// an exponent field of kExponentBits biased by kBias, and a fraction of
// kFractionBits below an implicit integer bit.  The top fraction bit of a
// NaN is its quiet bit.
template <class Bits, int FractionBits, int ExponentBits>
struct ieee_format {
  using bits_type = Bits;
  static constexpr int kFractionBits = FractionBits;
  static constexpr int kExponentBits = ExponentBits;
  static constexpr int kBias = (1 << (ExponentBits - 1)) - 1;
  static constexpr int kMaxField = (1 << ExponentBits) - 1;  // infinities and NaNs
  static constexpr int kMinExponent = 1 - kBias;             // of the smallest normal number
  static constexpr int kMaxExponent = kBias;                 // of the largest finite number
  static constexpr Bits kFractionMask = (Bits{1} << FractionBits) - 1;
  static constexpr Bits kQuietBit = Bits{1} << (FractionBits - 1);
  static constexpr Bits kInfinity = static_cast<Bits>(kMaxField) << FractionBits;
  static constexpr Bits kSignBit = Bits{1} << (FractionBits + ExponentBits);
  // The x87's indefinite (see x87 below) stored in this format: negative,
  // quiet, no payload.  Also SSE's default NaN.
  static constexpr Bits kIndefinite = kSignBit | kInfinity | kQuietBit;
};
using binary32 = ieee_format<std::uint32_t, 23, 8>;
using binary64 = ieee_format<std::uint64_t, 52, 11>;

// The x87 80-bit extended format: a 64-bit significand whose top bit is an
// explicit integer bit, under a 16-bit word of sign and biased exponent.
// Encodings whose integer bit disagrees with the exponent (unnormals,
// pseudo-infinities, pseudo-NaNs) are operands the x87 rejects; a zero
// exponent with the integer bit set (a pseudo-denormal) counts as its value.
struct x87 {
  static constexpr int kSignificandBits = 64;
  static constexpr int kExponentBits = 15;
  static constexpr int kBias = (1 << (kExponentBits - 1)) - 1;                         // 16383
  static constexpr int kMaxField = (1 << kExponentBits) - 1;                           // 0x7fff
  static constexpr int kMinExponent = 1 - kBias;                                       // -16382
  static constexpr int kMaxExponent = kBias;                                           // 16383
  static constexpr int kMinSubnormalExponent = kMinExponent - (kSignificandBits - 1);  // -16445
  static constexpr std::uint16_t kSignBit = 1u << kExponentBits;                       // 0x8000
  static constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
  // The NaN the x87 makes for an invalid operation with no NaN operand
  // (inf - inf, 0 * inf, 0 / 0, inf / inf, an unsupported operand): the
  // "indefinite", negative, with the quiet bit alone.
  static constexpr std::uint16_t kIndefiniteSignExponent = kSignBit | kMaxField;
  static constexpr std::uint64_t kIndefiniteSignificand = kIntegerBit | kQuietBit;
};

// binary128 (quadruple precision): the x87's exponent field, 112 fraction
// bits, 48 of them in the high 64-bit word.
struct binary128 {
  static constexpr int kFractionBits = 112;
  static constexpr int kHighFractionBits = 48;
  static constexpr int kBias = x87::kBias;
  static constexpr int kMaxField = x87::kMaxField;
};

// An x87 value by its fields, the layout of the format in memory (the
// significand in the first eight bytes, little-endian, then the sign and
// exponent), whatever the platform.
struct x87_fields {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

// What the platform's long double is, decided here alone.
enum class long_double_format { binary64, x87, binary128, double_double };

#if LDBL_MANT_DIG == 53
inline constexpr long_double_format kPlatformLongDouble = long_double_format::binary64;
#elif RYN_LONG_DOUBLE_IS_X87
inline constexpr long_double_format kPlatformLongDouble = long_double_format::x87;
#elif LDBL_MANT_DIG == 113
inline constexpr long_double_format kPlatformLongDouble = long_double_format::binary128;
#elif LDBL_MANT_DIG == 106
inline constexpr long_double_format kPlatformLongDouble = long_double_format::double_double;
#else
#error "unsupported long double format"
#endif

// By reference, so that an element's bits are read from memory as an
// integer rather than through a floating-point register.
RYN_INLINE std::uint32_t bits_of(const float &x) noexcept {
  std::uint32_t bits;
  copy_bytes(&bits, &x, sizeof bits);
  return bits;
}
RYN_INLINE std::uint64_t bits_of(const double &x) noexcept {
  std::uint64_t bits;
  copy_bytes(&bits, &x, sizeof bits);
  return bits;
}

// The weight test w > 0 on an IEEE element's bits: true for positive
// subnormals, normals and +infinity, false for zeros, negatives and NaN.
// Quiet (no comparison to signal the invalid operation for a NaN) and
// blind to any denormals-are-zero mode.
template <class Format>
RYN_INLINE bool positive_bits(typename Format::bits_type bits) noexcept {
  return static_cast<typename Format::bits_type>(bits - 1) < Format::kInfinity;
}

// The fields of an x87-format long double: the significand's 8 bytes and
// the sign and exponent's 2, copied by themselves.  The bytes after them
// are padding, whose bits are indeterminate, so they are never read.
template <class LongDouble>
RYN_INLINE x87_fields x87_fields_of(const LongDouble &x) noexcept {
  static_assert(std::is_same_v<LongDouble, long double> &&
                    kPlatformLongDouble == long_double_format::x87 && !kBigEndian,
                "x87 fields are read from an x87 long double");
  static_assert(sizeof(LongDouble) == 16 || sizeof(LongDouble) == 12,
                "unexpected x87 long double size");
  x87_fields f;
  copy_bytes(&f.significand, &x, sizeof f.significand);
  copy_bytes(&f.sign_exponent, reinterpret_cast<const unsigned char *>(&x) + sizeof f.significand,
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
  static_assert(std::is_same_v<LongDouble, long double> &&
                    kPlatformLongDouble == long_double_format::binary128,
                "binary128 words are read from a binary128 long double");
  struct in_memory {
    std::uint64_t first, second;
  };
  const in_memory w = bits_as<in_memory>(x);
  return kBigEndian ? binary128_words{w.first, w.second} : binary128_words{w.second, w.first};
}

// The two doubles of an IBM double-double long double, whose value is
// hi + lo; the high part comes first in memory in either byte order.
struct double_double_parts {
  double hi, lo;
};
template <class LongDouble>
RYN_INLINE double_double_parts double_double_parts_of(const LongDouble &x) noexcept {
  static_assert(std::is_same_v<LongDouble, long double> &&
                    kPlatformLongDouble == long_double_format::double_double,
                "double-double parts are read from a double-double long double");
  return bits_as<double_double_parts>(x);
}

}  // namespace ryn::detail

#endif  // RYN_CORE_FORMATS_HPP
