// The floating-point environment.  The native backend computes under the
// caller's rounding mode (and x87 precision) and leaves it as it found it;
// the software backend rounds to nearest in every mode and must leave the
// mode alone just the same.  Nothing else in the environment changes a
// result: not SSE's MXCSR (denormals-are-zero, flush-to-zero, its rounding
// field), on any backend.  A skipped weight raises no exception flag and
// never traps, NaN included; only the arithmetic on accepted pairs may
// raise flags.
#include <ryn/stats.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "worked_cases.hpp"

namespace {

template <class T>
class Environment : public ::testing::Test {};
TYPED_TEST_SUITE(Environment, ryn_test::element_types, ryn_test::type_names);

TYPED_TEST(Environment, FollowsTheCallersRoundingModeAndKeepsIt) {
  using T = TypeParam;
  const T w[] = {1, 4};
  const T up[] = {1, 0};
  const T down[] = {-1, 0};
  for (const ryn_test::mode_case &m : ryn_test::kModeCases) {
    SCOPED_TRACE(m.name);
    const ryn_test::mode_case &expected =
        ryn_test::effective_rounding(m.mode) == m.mode ? m : ryn_test::kModeCases[0];
    ryn_test::rounding_scope scope(m.mode);
    ASSERT_TRUE(scope.ok());
    EXPECT_SAME_BITS(expected.one_fifth, ryn::wmean(w, up, 2));
    EXPECT_EQ(m.mode, std::fegetround());
    EXPECT_SAME_BITS(expected.minus_one_fifth, ryn::wmean(w, down, 2));
    EXPECT_EQ(m.mode, std::fegetround());
  }
  EXPECT_EQ(FE_TONEAREST, std::fegetround());
}

// One call, with its expected result.
template <class T>
struct recorded_call {
  std::string why;
  std::vector<T> weights;
  std::size_t weight_stride;
  std::vector<T> values;
  std::size_t value_stride;
  std::size_t count;
  double expected;
  double run() const {
    return ryn::wmean(weights.data(), weight_stride, values.data(), value_stride, count);
  }
};

// The worked cases, the subnormal ones, and weights that are signalling
// NaNs, skipped like any other NaN weight.
template <class T>
std::vector<recorded_call<T>> all_cases() {
  std::vector<recorded_call<T>> calls;
  for (const ryn_test::worked_case &c : ryn_test::kWorkedCases) {
    calls.push_back({c.why, c.template weights_as<T>(), c.weight_stride, c.template values_as<T>(),
                     c.value_stride, c.count, c.expected});
  }
  for (const ryn_test::typed_case<T> &c : ryn_test::subnormal_cases<T>()) {
    calls.push_back({c.why, c.weights, 1, c.values, 1, c.weights.size(), c.expected});
  }
  recorded_call<T> snan{
      "signalling NaN weights skipped", {1, 0, 3, 0}, 1, {1, 100, 5, 100}, 1, 4, 0x1p+2};
  ryn_test::store_signalling_nan(snan.weights[1]);
  ryn_test::store_signalling_nan(snan.weights[3]);
  calls.push_back(snan);
  recorded_call<T> snan_stride0{"signalling NaN weight, stride 0", {0}, 0, {1, 2, 3}, 1, 3, 0x0p+0};
  ryn_test::store_signalling_nan(snan_stride0.weights[0]);
  calls.push_back(snan_stride0);
  return calls;
}

// Cases without an invalid operation on accepted pairs: their only NaNs,
// if any, are skipped weights.
template <class T>
std::vector<recorded_call<T>> cases_without_invalid_operations() {
  std::vector<recorded_call<T>> calls;
  for (const recorded_call<T> &c : all_cases<T>()) {
    if (!std::isnan(c.expected)) calls.push_back(c);
  }
  return calls;
}

TYPED_TEST(Environment, SkippedNaNWeightsRaiseNoFlag) {
  using T = TypeParam;
  for (const recorded_call<T> &c : cases_without_invalid_operations<T>()) {
    SCOPED_TRACE(c.why);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_SAME_BITS(c.expected, c.run());
    EXPECT_EQ(0, std::fetestexcept(FE_INVALID)) << "the call raised the invalid-operation flag";
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

// The software backend's arithmetic is on integers (and a few double
// estimates well inside the range): it raises no flag but inexact, NaN,
// infinite and subnormal operands included.
TYPED_TEST(Environment, SoftBackendRaisesAtMostInexact) {
  using T = TypeParam;
  if (!RYN_TEST_SOFT_BACKEND) GTEST_SKIP() << "the native backend raises the x87's flags";
  for (const recorded_call<T> &c : all_cases<T>()) {
    SCOPED_TRACE(c.why);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_SAME_BITS(c.expected, c.run());
    EXPECT_EQ(0, std::fetestexcept(FE_ALL_EXCEPT & ~FE_INEXACT));
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

// A program that traps invalid operations, as numerical programs do to
// catch the first NaN they make: the calls run in a child process with
// FE_INVALID unmasked, so a trap kills the child (SIGFPE, or Windows'
// invalid-operation exception), not the suite, and shows up as a failure.
// RISC-V has no floating-point traps: glibc's feenableexcept there always
// fails, and the linker says so.  Windows' C runtime has no
// feenableexcept: the mask bits of the x87 control word and of MXCSR are
// cleared directly.
#if (defined(__GLIBC__) && !defined(__riscv)) || (defined(_WIN32) && defined(RYN_TEST_HAVE_MXCSR))
inline void trap_invalid_operations() {
#if defined(__GLIBC__)
  feenableexcept(FE_INVALID);
#else
  constexpr unsigned kX87InvalidMask = 0x0001, kMxcsrInvalidMask = 0x0080;
  ryn_test::write_x87_control(ryn_test::read_x87_control() & ~kX87InvalidMask);
  ryn_test::write_mxcsr(ryn_test::read_mxcsr() & ~kMxcsrInvalidMask);
#endif
}

TYPED_TEST(Environment, SkippedNaNWeightsDoNotTrap) {
  using T = TypeParam;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<recorded_call<T>> calls = cases_without_invalid_operations<T>();
  auto run_trapping = [&calls] {
    trap_invalid_operations();
    int wrong = 0;
    for (const recorded_call<T> &c : calls) wrong += !ryn_test::same_bits(c.expected, c.run());
    std::_Exit(wrong == 0 ? 0 : 1);
  };
  EXPECT_EXIT(run_trapping(), ::testing::ExitedWithCode(0), "")
      << "with invalid operations trapping, a call trapped (SIGFPE) or gave another result";
}
#endif

#ifdef RYN_TEST_HAVE_MXCSR
// The cases, and a mean that is not a double, whose rounding shows the
// rounding mode.
template <class T>
std::vector<recorded_call<T>> cases_with_one_fifth() {
  std::vector<recorded_call<T>> calls = all_cases<T>();
  calls.push_back({"one fifth", {1, 4}, 1, {1, 0}, 1, 2, ryn_test::kModeCases[0].one_fifth});
  return calls;
}

// Every call under every setting (made by Scope from the setting's bits)
// gives the default environment's bits, and leaves the control bits that
// `control` reads as they were.
template <class Scope, class T, class Settings, class Control>
void expect_default_bits_under(const Settings &settings, Control control) {
  const std::vector<recorded_call<T>> calls = cases_with_one_fifth<T>();
  for (const recorded_call<T> &c : calls) {
    SCOPED_TRACE(c.why);
    EXPECT_SAME_BITS(c.expected, c.run());
  }
  for (const auto &setting : settings) {
    SCOPED_TRACE(setting.name);
    for (const recorded_call<T> &c : calls) {
      SCOPED_TRACE(c.why);
      double got;
      unsigned control_before, control_after;
      {
        Scope scope(setting.bits);
        control_before = control();
        got = c.run();
        control_after = control();
      }
      EXPECT_SAME_BITS(c.expected, got);
      EXPECT_EQ(control_before, control_after) << "the call changed the control bits";
    }
  }
}

// Every MXCSR setting gives the default environment's bits, and the call
// leaves MXCSR's control bits as they were.  The x87 control word stays at
// its default, as does fesetround's view of the rounding mode.
TYPED_TEST(Environment, MxcsrChangesNothing) {
  expect_default_bits_under<ryn_test::mxcsr_scope, TypeParam>(
      ryn_test::kMxcsrSettings, [] { return ryn_test::read_mxcsr() & ryn_test::kMxcsrControl; });
}

// The x87's precision setting changes nothing on the software backend,
// which reads no part of the environment.
TYPED_TEST(Environment, SoftBackendIgnoresX87Precision) {
  if (!RYN_TEST_SOFT_BACKEND) GTEST_SKIP() << "the native backend computes at the x87's precision";
  expect_default_bits_under<ryn_test::x87_precision_scope, TypeParam>(
      ryn_test::kX87PrecisionSettings, ryn_test::read_x87_control);
}
#endif

}  // namespace
