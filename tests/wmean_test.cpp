// Results of the weighted mean on worked cases, for every element type.
#include <ryn/stats.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_support.hpp"

namespace {

constexpr long double inf = std::numeric_limits<long double>::infinity();
constexpr long double nan = std::numeric_limits<long double>::quiet_NaN();

// Every weight and sample here is exact in float, so the same case runs for
// all three element types and must give the same bits.
struct Case {
  const char *why;
  std::vector<long double> weights;
  std::size_t weight_stride;
  std::vector<long double> values;
  std::size_t value_stride;
  std::size_t count;
  double expected;
};

const Case kCases[] = {
    {"plain mean", {1, 3}, 1, {2, 6}, 1, 2, 0x1.4p+2},
    {"equal weights", {2, 2}, 1, {1, 4}, 1, 2, 0x1.4p+1},
    {"negative weight skipped, not subtracted", {1, -1}, 1, {2, 100}, 1, 2, 0x1p+1},
    {"NaN weight skipped", {1, nan, 1}, 1, {1, 100, 3}, 1, 3, 0x1p+1},
    {"all weights rejected gives +0", {+0.0L, -0.0L, -1, nan}, 1, {7, 7, 7, 7}, 1, 4, 0x0p+0},
    {"first sample -0 becomes +0", {1}, 1, {-0.0L}, 1, 1, 0x0p+0},
    {"single pair returns its sample", {0.5L}, 1, {-3}, 1, 1, -0x1.8p+1},
    {"NaN sample propagates", {3}, 1, {nan}, 1, 1, NAN},
    {"infinite weight gives inf/inf", {inf, 1}, 1, {1, 2}, 1, 2, NAN},
    {"infinite sample", {1, 1}, 1, {2, inf}, 1, 2, INFINITY},
    {"infinite sample then finite: inf - inf", {1, 1}, 1, {inf, 2}, 1, 2, NAN},
    {"opposite infinities", {1, 1}, 1, {inf, -inf}, 1, 2, NAN},
    // 1/3 carried in the extended format and rounded once to double; a float
    // member that rounds to float would give 0x1.555556p-2.
    {"one third", {1, 1, 1}, 1, {0, 0, 1}, 1, 3, 0x1.5555555555555p-2},
    {"weight stride 0", {2}, 0, {1, 3}, 1, 2, 0x1p+1},
    {"weight stride 0, rejected", {-1}, 0, {1, 3}, 1, 2, 0x0p+0},
    {"value stride 0", {5, 1, 7}, 1, {4.25L}, 0, 3, 0x1.1p+2},
    {"strides 2 and 3", {1, 2, 3, 4, 5, 6}, 2, {10, 20, 30, 40, 50, 60}, 3, 2, 0x1.04p+5},
    {"both strides 0", {3}, 0, {-2.5L}, 0, 5, -0x1.4p+1},
    {"large strides", {1, 0, 0, 0, 0, 0, 0, 0, 3}, 8, {2, 9, 9, 9, 9, 9, 9, 6}, 7, 2, 0x1.4p+2},
    {"weights of mixed scale", {0x1p-100L, 0x1p+100L}, 1, {1, 2}, 1, 2, 0x1p+1},
    {"count stops early", {1, 1, 1}, 1, {1, 2, 100}, 1, 2, 0x1.8p+0},
};

template <class T>
class WeightedMean : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(WeightedMean, ElementTypes, ryn_test::TypeNames);

TYPED_TEST(WeightedMean, WorkedCases) {
  using T = TypeParam;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.why);
    const std::vector<T> w(c.weights.begin(), c.weights.end());
    const std::vector<T> x(c.values.begin(), c.values.end());
    EXPECT_SAME_BITS(c.expected,
                     ryn::wmean(w.data(), c.weight_stride, x.data(),
                                c.value_stride, c.count));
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

// The order of the pairs matters for the bits.  The exact mean of these
// pairs, 0x1.b0000000000038p-3, lies halfway between two doubles, so the
// direction of the extended rounding errors decides the result: taken in
// index order it rounds up, reversed it rounds down.  A library that reordered
// the pairs or summed them another way would match one of the two at most.
TYPED_TEST(WeightedMean, PairsAreTakenInIndexOrder) {
  using T = TypeParam;
  const T w[] = {3, 2, 3};
  const T forward[] = {0x1p-1f, 0x1.cp-52f, 0x1p-4f};
  const T backward[] = {0x1p-4f, 0x1.cp-52f, 0x1p-1f};
  EXPECT_SAME_BITS(0x1.b000000000004p-3, ryn::wmean(w, forward, 3));
  EXPECT_SAME_BITS(0x1.b000000000003p-3, ryn::wmean(w, backward, 3));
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
  const long double w[] = {1, 1};
  const long double x[] = {1 + 0x1.8p-52L, 1 + 0x1.8p-53L};
  EXPECT_SAME_BITS(1 + 0x1p-52, ryn_stats_long_double_wmean(w, 1, x, 1, 2));
}

}  // namespace
