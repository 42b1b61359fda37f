// The library against the MPFR oracle, bit for bit.  The oracle is first
// checked on the hand-worked cases; only then is it trusted on random calls.
//
// Environment:
//   RYN_ORACLE_SEED=n    seed of the random calls (default 20261222)
//   RYN_ORACLE_CASES=n   random calls per element type (default 350000)
//   RYN_ORACLE_CASE=i    run only call i of the seed (replays a failure)
#include <ryn/stats.h>

#include <cfenv>
#include <cfloat>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "oracle/differential.hpp"
#include "oracle/mpfr_oracle.hpp"
#include "oracle/random_calls.hpp"
#include "test_support.hpp"
#include "worked_cases.hpp"

namespace {

template <class T>
class Oracle : public ::testing::Test {};
TYPED_TEST_SUITE(Oracle, ryn_test::element_types, ryn_test::type_names);

TYPED_TEST(Oracle, AgreesWithTheWorkedCases) {
  using T = TypeParam;
  for (const ryn_test::worked_case &c : ryn_test::kWorkedCases) {
    SCOPED_TRACE(c.why);
    const std::vector<T> w = c.template weights_as<T>();
    const std::vector<T> x = c.template values_as<T>();
    EXPECT_SAME_BITS(c.expected, ryn_oracle::wmean(w.data(), c.weight_stride, x.data(),
                                                   c.value_stride, c.count, FE_TONEAREST));
  }
  const T *none = nullptr;
  EXPECT_SAME_BITS(0x0p+0, ryn_oracle::wmean(none, 0, none, 0, 0, FE_TONEAREST));
  const T w[] = {1, 4};
  const T up[] = {1, 0};
  const T down[] = {-1, 0};
  for (const ryn_test::mode_case &m : ryn_test::kModeCases) {
    SCOPED_TRACE(m.name);
    EXPECT_SAME_BITS(m.one_fifth, ryn_oracle::wmean(w, 1, up, 1, 2, m.mode));
    EXPECT_SAME_BITS(m.minus_one_fifth, ryn_oracle::wmean(w, 1, down, 1, 2, m.mode));
  }
}

// Overflow, underflow and the final rounding into the subnormal doubles, in
// every direction; each result worked out by hand.
struct extreme_case {
  const char *why;
  long double x0, x1;  // samples of two pairs of weight 1
  std::size_t count;
  double nearest, downward, upward, toward_zero;
};

// The extended format's largest and smallest positive values, which the
// x87's long double and binary128 hold exactly.
constexpr bool kHoldsExtendedRange = LDBL_MAX_EXP == 16384 && LDBL_MANT_DIG >= 64;
const long double kExtendedMax = std::ldexp(0x1.fffffffffffffffep0L, 16383);
const long double kExtendedTrueMin = std::ldexp(1.0L, -16445);

const extreme_case kExtremes[] = {
    // The difference -2*max overflows: to -inf, or to -max where the
    // direction points back toward zero, which leaves max/2 and then a
    // double overflow that again depends on the direction.
    {"opposite largest samples", kExtendedMax, -kExtendedMax, 2, -INFINITY, -INFINITY, INFINITY,
     0x1.fffffffffffffp+1023},
    // d*q = -min/2 is a tie: to even (-0), except that rounding down gives
    // -min, and then the mean cancels to an exact zero, which is -0 when
    // rounding down.  Otherwise the mean stays min, far below every double
    // but zero...
    {"extended subnormal", kExtendedTrueMin, 0, 2, 0x0p+0, -0x0p+0, 0x1p-1074, 0x0p+0},
    // ...and a single sample 1.5 * 2^-1074 is a tie between two subnormal
    // doubles.
    {"tie in the subnormal doubles", 0x1.8p-1074L, 0, 1, 0x1p-1073, 0x1p-1074, 0x1p-1073,
     0x1p-1074},
};

TEST(OracleLongDouble, AgreesWithHandWorkedExtremes) {
  if (!kHoldsExtendedRange)
    GTEST_SKIP() << "long double cannot hold the extended format's extremes";
  const int *modes = ryn_test::kRoundingModes;
  for (const extreme_case &c : kExtremes) {
    SCOPED_TRACE(c.why);
    const long double w[] = {1, 1};
    const long double x[] = {c.x0, c.x1};
    const double expected[] = {c.nearest, c.downward, c.upward, c.toward_zero};
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(ryn_test::rounding_mode_name(modes[m]));
      EXPECT_SAME_BITS(expected[m], ryn_oracle::wmean(w, 1, x, 1, c.count, modes[m]));
      const int used = ryn_test::effective_rounding(modes[m]);
      ryn_test::rounding_scope scope(modes[m]);
      EXPECT_SAME_BITS(used == modes[m] ? expected[m] : c.nearest,
                       ryn_stats_long_double_wmean(w, 1, x, 1, c.count));
    }
  }
}

template <class T>
class Differential : public ::testing::Test {};
TYPED_TEST_SUITE(Differential, ryn_test::element_types, ryn_test::type_names);

TYPED_TEST(Differential, RandomCallsMatchTheOracle) {
  using T = TypeParam;
  const std::uint64_t seed = ryn_test::env_or("RYN_ORACLE_SEED", 20261222);
  const std::uint64_t cases = ryn_test::env_or("RYN_ORACLE_CASES", 350000);
  const char *one = std::getenv("RYN_ORACLE_CASE");
  const std::uint64_t first = one != nullptr ? std::strtoull(one, nullptr, 0) : 0;
  const std::uint64_t last = one != nullptr ? first + 1 : cases;
  const std::string type = ryn_test::type_names::GetName<T>(0);

  std::uint64_t kNan = 0, kInf = 0, zero = 0, finite = 0, pairs = 0, failures = 0;
  for (std::uint64_t i = first; i < last && failures < 10; ++i) {
    const ryn_oracle::recorded_call<T> call = ryn_oracle::random_call<T>(seed, i);
    const ryn_oracle::outcome out = ryn_oracle::run(call);
    pairs += call.count;
    if (std::isnan(out.expected))
      ++kNan;
    else if (std::isinf(out.expected))
      ++kInf;
    else if (out.expected == 0)
      ++zero;
    else
      ++finite;
    if (!out.agree()) {
      ++failures;
      ADD_FAILURE() << type << " call " << i << " of seed " << seed << ": library "
                    << ryn_oracle::hexfloat(out.actual) << ", oracle "
                    << ryn_oracle::hexfloat(out.expected)
                    << (out.mode_kept ? "" : ", and the rounding mode was changed") << "\n"
                    << ryn_oracle::describe(call) << "replay: RYN_ORACLE_SEED=" << seed
                    << " RYN_ORACLE_CASE=" << i << " ryn_oracle_tests --gtest_filter='Differential/"
                    << type << ".*'";
    }
  }
  std::printf("[ oracle   ] %s: seed %" PRIu64 ", calls %" PRIu64 "..%" PRIu64 ", %" PRIu64
              " pairs; results: %" PRIu64 " finite nonzero, %" PRIu64 " zero, %" PRIu64
              " infinite, %" PRIu64 " NaN\n",
              type.c_str(), seed, first, last, pairs, finite, zero, kInf, kNan);
}

#ifdef RYN_TEST_HAVE_MXCSR
// A slice of the random calls under each setting (made by Scope from the
// setting's bits), the rest of the environment at its default: the same
// bits as the oracle's (so as the default environment's).  The oracle runs
// outside the setting, which is the library's alone to ignore.
template <class Scope, class T, class Settings>
void expect_oracle_bits_under(const Settings &settings) {
  const std::uint64_t seed = ryn_test::env_or("RYN_ORACLE_SEED", 20261222);
  const std::uint64_t cases = ryn_test::env_or("RYN_ORACLE_CASES", 350000) / 100;
  for (const auto &setting : settings) {
    int failures = 0;
    for (std::uint64_t i = 0; i < cases && failures < 5; ++i) {
      ryn_oracle::recorded_call<T> call = ryn_oracle::random_call<T>(seed, i);
      call.fe_mode = FE_TONEAREST;
      double actual;
      {
        Scope scope(setting.bits);
        actual = ryn_oracle::library(call);
      }
      const double expected = ryn_oracle::wmean(call.weights(), call.weight_stride, call.values(),
                                                call.value_stride, call.count, FE_TONEAREST);
      if (!ryn_test::same_bits(expected, actual)) {
        ++failures;
        ADD_FAILURE() << setting.name << ": call " << i << " of seed " << seed << ": library "
                      << ryn_oracle::hexfloat(actual) << ", oracle "
                      << ryn_oracle::hexfloat(expected) << "\n"
                      << ryn_oracle::describe(call);
      }
    }
  }
}

TYPED_TEST(Differential, RandomCallsIgnoreMxcsr) {
  expect_oracle_bits_under<ryn_test::mxcsr_scope, TypeParam>(ryn_test::kMxcsrSettings);
}

// The software backend under the x87's other precision settings.
TYPED_TEST(Differential, SoftBackendRandomCallsIgnoreX87Precision) {
  if (!RYN_TEST_SOFT_BACKEND) GTEST_SKIP() << "the native backend computes at the x87's precision";
  expect_oracle_bits_under<ryn_test::x87_precision_scope, TypeParam>(
      ryn_test::kX87PrecisionSettings);
}
#endif

}  // namespace
