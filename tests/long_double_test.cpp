// What a long double element means on this platform: the x87 value the
// software backend reads it as.  x87 elements are read as the x87 loads
// them; binary128 ones (either byte order) are rounded once to nearest to
// the 64-bit significand; a double-double hi + lo is rounded once to
// nearest as a whole (lo of either sign, the sum needing more than 64 bits,
// or hi alone when lo is zero); binary64 ones are doubles.  Each case gives
// the element and the x87 fields it must read as.
#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/soft/conversions.hpp"
#include "test_support.hpp"

namespace {

namespace soft = ryn::detail::soft;

struct test_case {
  const char *why;
  long double element;
  std::uint16_t sign_exponent;
  std::uint64_t significand;
};

constexpr std::uint16_t kOne = 0x3fff;  // the biased exponent of [1, 2)
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// An element from raw parts, for encodings arithmetic cannot make.
[[maybe_unused]] long double from_words(std::uint64_t first, std::uint64_t second) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &first, 8);
  if (sizeof(long double) >= 16) std::memcpy(bytes + 8, &second, 8);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}
[[maybe_unused]] long double double_double(double hi, double lo) {
  return from_words(ryn_test::bits_of(hi), ryn_test::bits_of(lo));
}

std::vector<test_case> cases() {
  std::vector<test_case> c = {
      {"one", 1.0L, kOne, kTop},
      {"minus three", -3.0L, 0x8000 | (kOne + 1), kTop | (kTop >> 1)},
      {"negative zero", -0.0L, 0x8000, 0},
      {"infinity", static_cast<long double>(INFINITY), 0x7fff, kTop},
  };
#if LDBL_MANT_DIG == 64
  c.push_back(
      {"pseudo-denormal: its value", ryn_test::x87_long_double(kTop | 5, 0), 0x0001, kTop | 5});
  c.push_back(
      {"signalling NaN kept", ryn_test::x87_long_double(kTop | 9, 0xffff), 0xffff, kTop | 9});
#elif LDBL_MANT_DIG == 113
  c.push_back({"64 bits exactly", 1.0L + 0x1p-63L, kOne, kTop | 1});
  c.push_back({"a tie rounds to even, down", 1.0L + 0x1p-64L, kOne, kTop});
  c.push_back({"a tie rounds to even, up", 1.0L + 0x3p-64L, kOne, kTop | 2});
  c.push_back({"just above a tie", 1.0L + 0x1p-64L + 0x1p-112L, kOne, kTop | 1});
  c.push_back({"just below a tie", 1.0L + 0x1p-64L - 0x1p-112L, kOne, kTop});
  c.push_back({"rounding carries into the exponent", 2.0L - 0x1p-65L, kOne + 1, kTop});
  c.push_back({"below the x87's subnormals: half of the smallest, to even", 0x1p-16446L, 0, 0});
  c.push_back({"one and a half of the smallest x87 subnormal", 0x3p-16446L, 0, 2});
  {
    long double nan;
    ryn_test::store_nan(nan, true, true,
                        0x1234);  // payload in the low word: below the 63 bits kept
    c.push_back({"quiet NaN: the top 63 fraction bits", nan, 0xffff, kTop | (kTop >> 1)});
  }
  {
    long double nan;
    ryn_test::store_nan(nan, false, false, std::uint64_t{1} << 63);  // fraction bit 63: x87 bit 14
    c.push_back({"signalling NaN: quieted, its payload kept", nan, 0x7fff,
                 kTop | (kTop >> 1) | (1u << 14)});
  }
#elif LDBL_MANT_DIG == 106
  c.push_back({"hi + lo, 64 bits", double_double(1.0, 0x1p-60), kOne, kTop | 8});
  c.push_back({"lo negative, into the binade below", double_double(1.0, -0x1p-64), kOne - 1,
               ~std::uint64_t{0}});
  c.push_back({"lo negative, rounded back up", double_double(1.0, -0x1p-70), kOne, kTop});
  c.push_back({"a tie rounds to even", double_double(1.0, 0x1p-64), kOne, kTop});
  c.push_back({"just above a tie: more than 64 bits", double_double(1.0, 0x1p-64 + 0x1p-110), kOne,
               kTop | 1});
  c.push_back({"lo zero: hi alone, sign of zero kept", double_double(-0.0, 0.0), 0x8000, 0});
  c.push_back({"lo far below hi", double_double(0x1p+1000, 0x1p-1000), 0x3fff + 1000, kTop});
  c.push_back({"hi zero: the value is lo", double_double(-0.0, 0x1p-1000), kOne - 1000, kTop});
  c.push_back({"NaN: the high part's", double_double(-static_cast<double>(NAN), 1.0), 0xffff,
               kTop | (kTop >> 1)});
#elif LDBL_MANT_DIG == 53
  c.push_back({"a double", 0.1L, kOne - 4, 0xccccccccccccd000u});
#endif
  return c;
}

std::string fields(std::uint16_t se, std::uint64_t sig) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%04x %016" PRIx64 "]", se, sig);
  return buf;
}

TEST(LongDoubleElements, ReadAsTheirX87Value) {
  std::printf("[ platform ] long double: LDBL_MANT_DIG=%d, sizeof %u, %s-endian\n", LDBL_MANT_DIG,
              static_cast<unsigned>(sizeof(long double)),
              ryn::detail::kBigEndian ? "big" : "little");
  for (const test_case &c : cases()) {
    SCOPED_TRACE(c.why);
    const ryn::detail::x87_fields got = soft::to_x87(soft::widen(c.element));
    EXPECT_EQ(fields(c.sign_exponent, c.significand), fields(got.sign_exponent, got.significand));
  }
}

}  // namespace
