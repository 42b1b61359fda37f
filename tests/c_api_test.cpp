// Runs the checks of the C translation unit c_api_check.c.
#include <gtest/gtest.h>

extern "C" int ryn_c_api_failures(void);

TEST(CApi, CallsFromStrictC99) {
  EXPECT_EQ(0, ryn_c_api_failures());
}
