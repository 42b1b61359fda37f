// Helpers shared by the tests: bit-exact comparison of doubles and element
// types named for test output.
#ifndef RYN_TESTS_TEST_SUPPORT_HPP
#define RYN_TESTS_TEST_SUPPORT_HPP

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace ryn_test {

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// Equal bit for bit, except that any NaN matches any NaN: the library makes
// no promise about NaN payloads, and x87 and SSE produce different ones.
inline bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b);
}

inline ::testing::AssertionResult SameBits(const char *expected_expr,
                                           const char *actual_expr,
                                           double expected, double actual) {
  if (same_bits(expected, actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_expr << " is " << hex(actual) << ", expected "
         << expected_expr << " = " << hex(expected);
}

using ElementTypes = ::testing::Types<float, double, long double>;

// The software extended backend always rounds to nearest; the native one
// follows the caller's rounding mode.  This is the rounding mode a result of
// the library is computed in when the caller has set `mode`.
#ifndef RYN_TEST_SOFT_BACKEND
#define RYN_TEST_SOFT_BACKEND 0
#endif
inline int effective_rounding(int mode) { return RYN_TEST_SOFT_BACKEND ? FE_TONEAREST : mode; }

// Sets a rounding mode for one scope and restores the previous one, so a
// failing check cannot leak the mode into later tests.
class RoundingScope {
 public:
  explicit RoundingScope(int mode) : saved_(std::fegetround()), ok_(std::fesetround(mode) == 0) {}
  ~RoundingScope() { std::fesetround(saved_); }
  RoundingScope(const RoundingScope &) = delete;
  RoundingScope &operator=(const RoundingScope &) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_;
  bool ok_;
};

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
inline void write_mxcsr(unsigned value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }

constexpr unsigned kMxcsrControl = 0xffc0;  // everything but the sticky flags
constexpr unsigned kMxcsrRounding = 0x6000;
struct MxcsrSetting {
  const char *name;
  unsigned bits;  // set on top of the default, rounding field cleared first
};
inline const MxcsrSetting kMxcsrSettings[] = {
    {"DAZ", 0x0040},           {"FTZ", 0x8000},           {"DAZ+FTZ", 0x8040},
    {"SSE round down", 0x2000}, {"SSE round up", 0x4000}, {"SSE round toward zero", 0x6000},
};

// Sets MXCSR for one scope and restores it.
class MxcsrScope {
 public:
  explicit MxcsrScope(unsigned bits) : saved_(read_mxcsr()) {
    write_mxcsr(((saved_ & ~kMxcsrRounding) | bits) & ~0x3fu);
  }
  ~MxcsrScope() { write_mxcsr(saved_); }
  MxcsrScope(const MxcsrScope &) = delete;
  MxcsrScope &operator=(const MxcsrScope &) = delete;

 private:
  unsigned saved_;
};
#endif

struct TypeNames {
  template <class T>
  static std::string GetName(int) {
    if (std::is_same<T, float>()) return "float";
    if (std::is_same<T, double>()) return "double";
    return "long_double";
  }
};

}  // namespace ryn_test

#define EXPECT_SAME_BITS(expected, actual) \
  EXPECT_PRED_FORMAT2(::ryn_test::SameBits, expected, actual)

#endif  // RYN_TESTS_TEST_SUPPORT_HPP
