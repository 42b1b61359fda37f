// What this platform is, printed first so that a failure on an unusual
// machine explains itself; and the properties of the returned double that
// hold on every platform.
#include <ryn/stats.h>

#include <cfenv>
#include <cfloat>
#include <cstdio>

#include "test_support.hpp"

namespace {

TEST(Platform, Describe) {
  std::printf(
      "[ platform ] backend=%s FLT_EVAL_METHOD=%d LDBL_MANT_DIG=%d "
      "sizeof(long double)=%u sizeof(void*)=%u rounding=%s\n",
      RYN_TEST_SOFT_BACKEND ? "soft" : "native", static_cast<int>(FLT_EVAL_METHOD), LDBL_MANT_DIG,
      static_cast<unsigned>(sizeof(long double)), static_cast<unsigned>(sizeof(void *)),
      ryn_test::rounding_mode_name(std::fegetround()));
  RecordProperty("FLT_EVAL_METHOD", static_cast<int>(FLT_EVAL_METHOD));
  RecordProperty("LDBL_MANT_DIG", LDBL_MANT_DIG);
  // The expected values in these tests assume the default environment.
  EXPECT_EQ(FE_TONEAREST, std::fegetround());
}

// On 32-bit x86 a double comes back in an x87 register that can hold more
// bits than a double.  The mean of 0, 0, 1 (one third) is not a double, so an
// implementation that skips the final rounding hands the caller the extended
// one third; widening the returned value to long double exposes it.
TEST(Platform, ResultIsATrueDouble) {
  const long double w[] = {1, 1, 1};
  const long double x[] = {0, 0, 1};
  volatile long double returned = ryn_stats_long_double_wmean(w, 1, x, 1, 3);
  volatile double narrowed = returned;
  EXPECT_EQ(static_cast<long double>(narrowed), returned);
  EXPECT_SAME_BITS(0x1.5555555555555p-2, narrowed);
}

}  // namespace
