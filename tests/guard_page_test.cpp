// The sample of a rejected pair is never read.  The samples of the rejected
// pairs are placed on a page mapped without any access, so a read of one of
// them kills the test (SIGSEGV, or on Windows an access violation) instead
// of passing unnoticed.
#include <ryn/stats.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "guard_page.hpp"
#include "test_support.hpp"

namespace {

using ryn_test::guard_page;

template <class T>
class RejectedSamples : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(guard_.ok()) << "the guard page could not be made"; }
  guard_page guard_;
};
TYPED_TEST_SUITE(RejectedSamples, ryn_test::element_types, ryn_test::type_names);

// Pair 0 is accepted and its sample is the last readable element; the samples
// of pairs 1..5 lie on the guard page and their weights are all rejected.
TYPED_TEST(RejectedSamples, AreNotRead) {
  using T = TypeParam;
  const T weights[] = {2,
                       T(+0.0),
                       T(-0.0),
                       -1,
                       -std::numeric_limits<T>::infinity(),
                       std::numeric_limits<T>::quiet_NaN()};
  T *values = this->guard_.template ending_at_guard<T>(1);
  values[0] = T(-1.5);
  EXPECT_SAME_BITS(-0x1.8p+0, ryn::wmean(weights, 1, values, 1, 6));
  // The same with a larger stride, so the rejected samples are far apart.
  EXPECT_SAME_BITS(-0x1.8p+0, ryn::wmean(weights, 1, values, 7, 6));
}

// With no accepted weight no sample is read at all: the samples may start on
// the guard page.
TYPED_TEST(RejectedSamples, NoAcceptedWeightReadsNoSample) {
  using T = TypeParam;
  const T *values = this->guard_.template on_guard<T>();
  const T rejected[] = {T(+0.0), T(-0.0), -1, std::numeric_limits<T>::quiet_NaN()};
  EXPECT_SAME_BITS(0x0p+0, ryn::wmean(rejected, 1, values, 1, 4));
  const T negative[] = {-1};
  EXPECT_SAME_BITS(0x0p+0, ryn::wmean(negative, 0, values, 1, 1000));
}

// The fixture itself: an accepted weight whose sample lies on the guard page
// must crash, or the tests above prove nothing.
using RejectedSamplesDeathTest = RejectedSamples<double>;
TEST_F(RejectedSamplesDeathTest, GuardPageCatchesARead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const double weights[] = {1};
  const double *values = guard_.on_guard<double>();
  EXPECT_DEATH((void)ryn_stats_wmean(weights, 1, values, 1, 1), "");
}

}  // namespace
