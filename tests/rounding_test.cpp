// The computation runs under the caller's rounding mode and leaves it as it
// found it.  Every step is rounded in the current direction, and so is the
// final rounding to double.  (The software backend rounds to nearest in every
// mode, and must leave the mode alone just the same.)
#include <ryn/stats.h>

#include <cfenv>

#include "test_support.hpp"
#include "worked_cases.hpp"

namespace {

template <class T>
class RoundingMode : public ::testing::Test {};
TYPED_TEST_SUITE(RoundingMode, ryn_test::ElementTypes, ryn_test::TypeNames);

TYPED_TEST(RoundingMode, FollowsTheCallersModeAndKeepsIt) {
  using T = TypeParam;
  const T w[] = {1, 4};
  const T up[] = {1, 0};
  const T down[] = {-1, 0};
  for (const ryn_test::ModeCase &m : ryn_test::kModeCases) {
    SCOPED_TRACE(m.name);
    const ryn_test::ModeCase &expected =
        ryn_test::effective_rounding(m.mode) == m.mode ? m : ryn_test::kModeCases[0];
    ryn_test::RoundingScope scope(m.mode);
    ASSERT_TRUE(scope.ok());
    EXPECT_SAME_BITS(expected.one_fifth, ryn::wmean(w, up, 2));
    EXPECT_EQ(m.mode, std::fegetround());
    EXPECT_SAME_BITS(expected.minus_one_fifth, ryn::wmean(w, down, 2));
    EXPECT_EQ(m.mode, std::fegetround());
  }
  EXPECT_EQ(FE_TONEAREST, std::fegetround());
}

}  // namespace
