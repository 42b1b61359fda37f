// Results of the weighted mean on worked cases, for every element type.
#include <ryn/stats.h>

#include <cfloat>
#include <vector>

#include "test_support.hpp"
#include "worked_cases.hpp"

namespace {

template <class T>
class WeightedMean : public ::testing::Test {};
TYPED_TEST_SUITE(WeightedMean, ryn_test::element_types, ryn_test::type_names);

TYPED_TEST(WeightedMean, WorkedCases) {
  using T = TypeParam;
  for (const ryn_test::worked_case &c : ryn_test::kWorkedCases) {
    SCOPED_TRACE(c.why);
    const std::vector<T> w = c.template weights_as<T>();
    const std::vector<T> x = c.template values_as<T>();
    EXPECT_SAME_BITS(c.expected,
                     ryn::wmean(w.data(), c.weight_stride, x.data(), c.value_stride, c.count));
  }
}

TYPED_TEST(WeightedMean, CountZeroReadsNothing) {
  using T = TypeParam;
  const T *none = nullptr;
  EXPECT_SAME_BITS(0x0p+0, ryn::wmean(none, 0, none, 0, 0));
  EXPECT_SAME_BITS(0x0p+0, ryn::wmean(none, 1, none, 1, 0));
}

// One array as both weights and samples: the mean of x weighted by x.
TYPED_TEST(WeightedMean, SameArrayForWeightsAndSamples) {
  using T = TypeParam;
  const T both[] = {2, 2, 4};
  EXPECT_SAME_BITS(0x1.8p+1, ryn::wmean(both, 1, both, 1, 3));
  // Interleaved {weight, sample} records read from one array.
  const T records[] = {1, 10, 2, 20, 1, 40};
  EXPECT_SAME_BITS(0x1.68p+4, ryn::wmean(records, 2, records + 1, 2, 3));
}

// 0.2 and 1.0 with equal weights: the extended recurrence gives the double
// nearest 0.6, while the same recurrence carried in double lands one ulp
// above.  This fails for an implementation that accumulates in double.
TEST(WeightedMeanDouble, ExtendedSumsBeatDoubleSums) {
  const double w[] = {1.0, 1.0};
  const double x[] = {0.2, 1.0};
  EXPECT_SAME_BITS(0.6, ryn_stats_wmean(w, 1, x, 1, 2));

  // The same steps, each rounded to double.  Every intermediate goes through
  // a volatile double so that x87 evaluation (32-bit x86) cannot keep it in
  // extended precision.
  volatile double total = 0, mean = 0;
  for (int i = 0; i < 2; ++i) {
    total = total + w[i];
    volatile double q = w[i] / total;
    volatile double d = x[i] - mean;
    volatile double step = d * q;
    mean = mean + step;
  }
  EXPECT_SAME_BITS(0x1.3333333333334p-1, mean);
}

// The float member returns a double: the mean of float samples is not
// rounded to float on the way out.
TEST(WeightedMeanFloat, ResultIsNotRoundedToFloat) {
  const float w[] = {1, 1, 1};
  const float x[] = {0, 0, 1};
  const double mean = ryn_stats_float_wmean(w, 1, x, 1, 3);
  EXPECT_SAME_BITS(0x1.5555555555555p-2, mean);
  volatile float float_third = 1.0f / 3.0f;  // stored, so rounded to float
  EXPECT_NE(ryn_test::bits_of(float_third), ryn_test::bits_of(mean));
}

// Extended elements that double cannot hold are used at full precision.
// The samples are 1 + 1.5 ulp and 1 + 0.75 ulp of double at 1; their mean,
// 1 + 1.125 ulp, rounds to 1 + 1 ulp.  Narrowing the samples to double first
// would round 1 + 1.5 ulp to even (1 + 2 ulp) and give 1 + 2 ulp.
TEST(WeightedMeanLongDouble, ElementsKeepTheirExtendedBits) {
  if (LDBL_MANT_DIG <= DBL_MANT_DIG) GTEST_SKIP() << "long double is double here";
  const long double w[] = {1, 1};
  const long double x[] = {1 + 0x1.8p-52L, 1 + 0x1.8p-53L};
  EXPECT_SAME_BITS(1 + 0x1p-52, ryn_stats_long_double_wmean(w, 1, x, 1, 2));
}

}  // namespace
