// What the tests share: one random generator, one bit comparison of
// results (NaN signs and payloads included), one list of rounding modes,
// the x87 format's constants and the layout of long double where it is
// that format, element types named for test output, and the MXCSR
// controls.
#ifndef RYN_TESTS_TEST_SUPPORT_HPP
#define RYN_TESTS_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/formats.hpp"  // RYN_LONG_DOUBLE_IS_X87 alone

namespace ryn_test {

// The x87 80-bit format's fields, written out by the tests themselves on
// purpose: the states, encodings and oracle results the tests build are
// checked against these, not against core/formats.hpp, so that a wrong
// constant in the library cannot make its tests agree with it.  What the
// tests do take from the core is the test of which format long double is
// (RYN_LONG_DOUBLE_IS_X87), the build's choice of backend, not a value to
// check.
inline constexpr std::uint16_t kX87SignBit = 0x8000;
inline constexpr std::uint16_t kX87MaxField = 0x7fff;  // infinities and NaNs
inline constexpr int kX87Bias = 16383;                 // the biased exponent of [1, 2)
inline constexpr std::uint64_t kX87IntegerBit = std::uint64_t{1} << 63;

// splitmix64: tiny, fast, good enough to spread test inputs, and the same
// on every platform (integer arithmetic only; unit() is exact too).
class splitmix {
 public:
  explicit splitmix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t bits() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return bits() % n; }
  bool chance(double p) { return unit() < p; }
  double unit() { return static_cast<double>(bits() >> 11) * 0x1p-53; }  // [0, 1)
  long between(long lo, long hi) {
    return lo + static_cast<long>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }

 private:
  std::uint64_t state_;
};

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double double_from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

inline std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a [%016llx]", x, static_cast<unsigned long long>(bits_of(x)));
  return buf;
}

// Equal bit for bit: the sign of zero, and a NaN's sign and payload, count.
inline bool same_bits(double a, double b) {
  return bits_of(a) == bits_of(b);
}

// A count or seed from the environment (decimal, or hex with 0x), or the
// fallback when the variable is unset or empty.
inline std::uint64_t env_or(const char *name, std::uint64_t fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 0) : fallback;
}

inline ::testing::AssertionResult same_bits_result(const char *expected_expr,
                                                   const char *actual_expr, double expected,
                                                   double actual) {
  if (same_bits(expected, actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual_expr << " is " << hex(actual) << ", expected "
                                       << expected_expr << " = " << hex(expected);
}

// The NaNs of double results: the x87's indefinite (the result of an
// invalid operation such as inf / inf, negative), and a NaN operand's
// passed on (the library's own NaN elements in these tests are positive
// quiet NaNs without payload).
inline const double kIndefinite = double_from_bits(0xfff8000000000000u);
inline const double kQuietNaN = double_from_bits(0x7ff8000000000000u);

// Runs count(t) on `threads` threads at once, t = 0 .. threads - 1, each
// returning how many of its results differed from the expected ones, and
// expects 0 from every thread.
template <class CountMismatches>
void expect_no_mismatch_on_threads(int threads, CountMismatches count) {
  std::vector<int> mismatches(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] { mismatches[static_cast<std::size_t>(t)] = count(t); });
  for (std::thread &thread : running) thread.join();
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(0, mismatches[static_cast<std::size_t>(t)]) << "thread " << t;
}

using element_types = ::testing::Types<float, double, long double>;

struct type_names {
  template <class T>
  static std::string GetName(int) {
    if (std::is_same<T, float>()) return "float";
    if (std::is_same<T, double>()) return "double";
    return "long_double";
  }
};

inline const int kRoundingModes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
inline const char *rounding_mode_name(int mode) {
  switch (mode) {
    case FE_TONEAREST:
      return "FE_TONEAREST";
    case FE_DOWNWARD:
      return "FE_DOWNWARD";
    case FE_UPWARD:
      return "FE_UPWARD";
    case FE_TOWARDZERO:
      return "FE_TOWARDZERO";
    default:
      return "unknown";
  }
}

// The software extended backend always rounds to nearest; the native one
// follows the caller's rounding mode.  This is the rounding mode a result of
// the library is computed in when the caller has set `mode`.
#ifndef RYN_TEST_SOFT_BACKEND
#define RYN_TEST_SOFT_BACKEND 0
#endif
inline int effective_rounding(int mode) {
  return RYN_TEST_SOFT_BACKEND ? FE_TONEAREST : mode;
}

// Sets a rounding mode for one scope and restores the previous one, so a
// failing check cannot leak the mode into later tests.
class rounding_scope {
 public:
  explicit rounding_scope(int mode) : saved_(std::fegetround()), ok_(std::fesetround(mode) == 0) {}
  ~rounding_scope() { std::fesetround(saved_); }
  rounding_scope(const rounding_scope &) = delete;
  rounding_scope &operator=(const rounding_scope &) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_;
  bool ok_;
};

// The x87 layout of a long double (x86: the significand in the first eight
// bytes, then the sign and exponent, then padding), for tests that build
// or inspect encodings on the platforms whose long double is that format.
#if RYN_LONG_DOUBLE_IS_X87
inline long double x87_long_double(std::uint64_t significand, std::uint16_t sign_exponent) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &sign_exponent, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}
inline void x87_fields_of(const long double &x, std::uint64_t &significand,
                          std::uint16_t &sign_exponent) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&sign_exponent, bytes + 8, 2);
}
#endif

// Stores into `x` a NaN of T with the given sign, quiet bit and payload
// (the fraction bits below the quiet bit, as many as fit; nonzero for a
// signalling NaN), as bits in the platform's format: arithmetic cannot make
// one, and passing one through a floating-point register (a return value on
// 32-bit x86) may quiet it, or trap.  A double-double NaN is its high part,
// the low one zero.
template <class T>
void store_nan(T &x, bool negative, bool quiet, std::uint64_t payload) {
  unsigned char bytes[sizeof(T)] = {};
  if constexpr (std::is_same_v<T, float>) {
    const std::uint32_t bits = (negative ? 0x80000000u : 0) | 0x7f800000u |
                               (quiet ? 0x400000u : 0) |
                               static_cast<std::uint32_t>(payload & 0x3fffff);
    std::memcpy(bytes, &bits, sizeof bits);
  } else if constexpr (std::is_same_v<T, double> || LDBL_MANT_DIG == 53 || LDBL_MANT_DIG == 106) {
    const std::uint64_t bits = (negative ? std::uint64_t{1} << 63 : 0) | 0x7ff0000000000000u |
                               (quiet ? std::uint64_t{1} << 51 : 0) |
                               (payload & ((std::uint64_t{1} << 51) - 1));
    std::memcpy(bytes, &bits, sizeof bits);
  } else if constexpr (RYN_LONG_DOUBLE_IS_X87) {
    const std::uint64_t significand = kX87IntegerBit | (quiet ? std::uint64_t{1} << 62 : 0) |
                                      (payload & ((std::uint64_t{1} << 62) - 1));
    const std::uint16_t sign_exponent = (negative ? kX87SignBit : 0) | kX87MaxField;
    std::memcpy(bytes, &significand, 8);
    std::memcpy(bytes + 8, &sign_exponent, 2);
  } else {  // binary128, in the platform's byte order; the payload in the low word
    const std::uint64_t hi = (negative ? std::uint64_t{1} << 63 : 0) | 0x7fff000000000000u |
                             (quiet ? std::uint64_t{1} << 47 : 0);
    const std::uint64_t lo = payload;
    const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    std::memcpy(bytes, big ? &hi : &lo, 8);
    std::memcpy(bytes + 8, big ? &lo : &hi, 8);
  }
  std::memcpy(&x, bytes, sizeof x);
}
template <class T>
void store_signalling_nan(T &x) {
  store_nan(x, false, false, 1);
}

#if defined(__x86_64__) || defined(__i386__)
// SSE's control and status register, which the library must not depend on:
// its denormals-are-zero and flush-to-zero bits and its rounding field
// (bits 13-14) change SSE arithmetic, comparisons and conversions, never
// the x87's.  Read and written with the instructions themselves, so that
// 32-bit builds without SSE code generation can set it too.
#define RYN_TEST_HAVE_MXCSR 1
inline unsigned read_mxcsr() {
  unsigned value;
  __asm__ __volatile__("stmxcsr %0" : "=m"(value));
  return value;
}
inline void write_mxcsr(unsigned value) {
  __asm__ __volatile__("ldmxcsr %0" : : "m"(value));
}

constexpr unsigned kMxcsrControl = 0xffc0;  // everything but the sticky flags
constexpr unsigned kMxcsrRounding = 0x6000;
struct mxcsr_setting {
  const char *name;
  unsigned bits;  // set on top of the default, rounding field cleared first
};
inline const mxcsr_setting kMxcsrSettings[] = {
    {"DAZ", 0x0040},          {"FTZ", 0x8000},
    {"DAZ+FTZ", 0x8040},      {"SSE round down", 0x2000},
    {"SSE round up", 0x4000}, {"SSE round toward zero", 0x6000},
};

// Sets MXCSR for one scope and restores it.
class mxcsr_scope {
 public:
  explicit mxcsr_scope(unsigned bits) : saved_(read_mxcsr()) {
    write_mxcsr(((saved_ & ~kMxcsrRounding) | bits) & ~0x3fu);
  }
  ~mxcsr_scope() { write_mxcsr(saved_); }
  mxcsr_scope(const mxcsr_scope &) = delete;
  mxcsr_scope &operator=(const mxcsr_scope &) = delete;

 private:
  unsigned saved_;
};

// The x87 control word's precision field (bits 8-9), which the native
// backend follows by design and the software backend must not: where
// double arithmetic is evaluated on the x87 (32-bit x86), the software
// backend's double estimates are x87 instructions.
inline unsigned read_x87_control() {
  unsigned short value;
  __asm__ __volatile__("fnstcw %0" : "=m"(value));
  return value;
}
inline void write_x87_control(unsigned value) {
  const unsigned short word = static_cast<unsigned short>(value);
  __asm__ __volatile__("fldcw %0" : : "m"(word));
}
constexpr unsigned kX87Precision = 0x0300;
struct x87_precision_setting {
  const char *name;
  unsigned bits;
};
inline const x87_precision_setting kX87PrecisionSettings[] = {{"x87 precision 24 bits", 0x0000},
                                                              {"x87 precision 53 bits", 0x0200}};

// Sets the x87 precision for one scope and restores the control word.
class x87_precision_scope {
 public:
  explicit x87_precision_scope(unsigned bits) : saved_(read_x87_control()) {
    write_x87_control((saved_ & ~kX87Precision) | bits);
  }
  ~x87_precision_scope() { write_x87_control(saved_); }
  x87_precision_scope(const x87_precision_scope &) = delete;
  x87_precision_scope &operator=(const x87_precision_scope &) = delete;

 private:
  unsigned saved_;
};
#endif

}  // namespace ryn_test

#define EXPECT_SAME_BITS(expected, actual) \
  EXPECT_PRED_FORMAT2(::ryn_test::same_bits_result, expected, actual)

#endif  // RYN_TESTS_TEST_SUPPORT_HPP
