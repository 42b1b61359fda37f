// The computation runs under the caller's rounding mode and leaves it as it
// found it.  Every step is rounded in the current direction, and so is the
// final rounding to double.
#include <ryn/stats.h>

#include <cfenv>

#include "test_support.hpp"

namespace {

struct ModeCase {
  int mode;
  const char *name;
  double one_fifth;        // weights 1, 4 and samples  1, 0
  double minus_one_fifth;  // weights 1, 4 and samples -1, 0
};

// 1 - 4/5 is not exact in any binary format, so each direction shows in the
// last bit of the result, and the sign flips which way "toward zero" goes.
const ModeCase kModes[] = {
    {FE_TONEAREST, "to nearest", 0x1.999999999999Ap-3, -0x1.999999999999Ap-3},
    {FE_DOWNWARD, "downward", 0x1.9999999999999p-3, -0x1.999999999999Ap-3},
    {FE_UPWARD, "upward", 0x1.999999999999Ap-3, -0x1.9999999999999p-3},
    {FE_TOWARDZERO, "toward zero", 0x1.9999999999999p-3, -0x1.9999999999999p-3},
};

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

template <class T>
class RoundingMode : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double, long double>;
TYPED_TEST_SUITE(RoundingMode, ElementTypes, ryn_test::TypeNames);

TYPED_TEST(RoundingMode, FollowsTheCallersModeAndKeepsIt) {
  using T = TypeParam;
  const T w[] = {1, 4};
  const T up[] = {1, 0};
  const T down[] = {-1, 0};
  for (const ModeCase &m : kModes) {
    SCOPED_TRACE(m.name);
    RoundingScope scope(m.mode);
    ASSERT_TRUE(scope.ok());
    EXPECT_SAME_BITS(m.one_fifth, ryn::wmean(w, up, 2));
    EXPECT_EQ(m.mode, std::fegetround());
    EXPECT_SAME_BITS(m.minus_one_fifth, ryn::wmean(w, down, 2));
    EXPECT_EQ(m.mode, std::fegetround());
  }
  EXPECT_EQ(FE_TONEAREST, std::fegetround());
}

}  // namespace
