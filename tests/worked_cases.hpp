// Hand-worked cases: the weighted mean of small inputs whose exact results
// were derived step by step.  Both the library and the test oracle must
// reproduce them.
#ifndef RYN_TESTS_WORKED_CASES_HPP
#define RYN_TESTS_WORKED_CASES_HPP

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "test_support.hpp"

namespace ryn_test {

inline constexpr long double kInf = std::numeric_limits<long double>::infinity();
inline constexpr long double kNan = std::numeric_limits<long double>::quiet_NaN();

// Every weight and sample here is exact in float, so the same case runs for
// all three element types and must give the same bits.
struct worked_case {
  const char *why;
  std::vector<long double> weights;
  std::size_t weight_stride;
  std::vector<long double> values;
  std::size_t value_stride;
  std::size_t count;
  double expected;

  // The case's arrays in the element type under test (every value is exact
  // in float).
  template <class T>
  std::vector<T> weights_as() const {
    return elements_as<T>(weights);
  }
  template <class T>
  std::vector<T> values_as() const {
    return elements_as<T>(values);
  }

 private:
  // A NaN is set as bits, with its sign: converting it between formats may
  // drop the sign (RISC-V makes every converted NaN the positive one).
  template <class T>
  static std::vector<T> elements_as(const std::vector<long double> &v) {
    std::vector<T> out;
    for (const long double e : v) {
      T x = static_cast<T>(e);
      if (std::isnan(e)) store_nan(x, std::signbit(e), true, 0);
      out.push_back(x);
    }
    return out;
  }
};

inline const worked_case kWorkedCases[] = {
    {"plain mean", {1, 3}, 1, {2, 6}, 1, 2, 0x1.4p+2},
    {"equal weights", {2, 2}, 1, {1, 4}, 1, 2, 0x1.4p+1},
    {"negative weight skipped, not subtracted", {1, -1}, 1, {2, 100}, 1, 2, 0x1p+1},
    {"NaN weight skipped", {1, kNan, 1}, 1, {1, 100, 3}, 1, 3, 0x1p+1},
    {"all weights rejected gives +0", {+0.0L, -0.0L, -1, kNan}, 1, {7, 7, 7, 7}, 1, 4, 0x0p+0},
    {"first sample -0 becomes +0", {1}, 1, {-0.0L}, 1, 1, 0x0p+0},
    {"single pair returns its sample", {0.5L}, 1, {-3}, 1, 1, -0x1.8p+1},
    // A NaN operand is passed on with its sign and payload; an invalid
    // operation (inf / inf, inf - inf) gives the x87's indefinite.
    {"NaN sample propagates", {3}, 1, {kNan}, 1, 1, kQuietNaN},
    {"negative NaN sample keeps its sign", {3}, 1, {-kNan}, 1, 1, -kQuietNaN},  // as the
                                                                                // indefinite's bits
    {"infinite weight gives kInf/inf", {kInf, 1}, 1, {1, 2}, 1, 2, kIndefinite},
    {"infinite sample", {1, 1}, 1, {2, kInf}, 1, 2, INFINITY},
    {"infinite sample then finite: kInf - inf", {1, 1}, 1, {kInf, 2}, 1, 2, kIndefinite},
    {"opposite infinities", {1, 1}, 1, {kInf, -kInf}, 1, 2, kIndefinite},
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
    // The exact mean of these pairs, 0x1.b0000000000038p-3, lies halfway
    // between two doubles, so the direction of the extended rounding errors
    // decides the result: taken in index order it rounds up, reversed it
    // rounds down.  Reordering or summing another way matches one at most.
    {"index order decides a tie",
     {3, 2, 3},
     1,
     {0x1p-1L, 0x1.cp-52L, 0x1p-4L},
     1,
     3,
     0x1.b000000000004p-3},
    {"the same pairs reversed",
     {3, 2, 3},
     1,
     {0x1p-4L, 0x1.cp-52L, 0x1p-1L},
     1,
     3,
     0x1.b000000000003p-3},
};

// Cases with weights or samples subnormal in the element type itself, so
// built per type: a positive subnormal weight counts like any other, and a
// subnormal sample is widened exactly, through to a subnormal double result.
template <class T>
struct typed_case {
  const char *why;
  std::vector<T> weights, values;  // strides 1, every pair
  double expected;
};

template <class T>
std::vector<typed_case<T>> subnormal_cases() {
  // binary128 reaches 49 binades below the extended format's smallest
  // subnormal, 2^-16445: its own smallest ones read as zero, and are
  // skipped like any zero weight.
  // (The smallest subnormals are made with ldexp.  Under -frounding-math,
  // GCC 12's cross compilers lay out a braced list wrongly, elements
  // shifted or lost, when one of its elements is a long double constant
  // converted to a narrower type, as denorm_min() of float and double is.)
  using limits = std::numeric_limits<T>;
  constexpr bool kBeyondExtended = limits::min_exponent == -16381 && limits::digits > 64;
  const T smallest = std::ldexp(T(1), limits::min_exponent - limits::digits);
  const T tiny = kBeyondExtended ? std::ldexp(T(1), -16445) : smallest;
  // The smallest subnormal double is normal in the extended format; as a
  // sample it is still the smallest subnormal result.
  const T sample = sizeof(T) > sizeof(double) ? T(std::ldexp(1.0, -1074)) : tiny;
  std::vector<typed_case<T>> cases = {
      {"smallest subnormal weight", {tiny}, {7}, 0x1.cp+2},
      {"two subnormal weights", {tiny, tiny}, {7, 1}, 0x1p+2},
      {"subnormal weight among rejected ones", {0, tiny, -1}, {9, 7, 9}, 0x1.cp+2},
      {"subnormal sample", {1}, {sample}, static_cast<double>(sample)},
      {"subnormal samples averaged", {1, 1}, {sample, 3 * sample}, static_cast<double>(2 * sample)},
  };
  if (kBeyondExtended) {
    cases.push_back({"weights below the extended range read as zero",
                     {smallest, 1, tiny / 2},
                     {7, 3, 7},
                     0x1.8p+1});
  }
  return cases;
}

// The same two means under each rounding mode.  1 - 4/5 is not exact in any
// binary format, so each direction shows in the last bit of the result, and
// the sign flips which way "toward zero" goes.
struct mode_case {
  int mode;
  const char *name;
  double one_fifth;        // weights 1, 4 and samples  1, 0
  double minus_one_fifth;  // weights 1, 4 and samples -1, 0
};

inline const mode_case kModeCases[] = {
    {FE_TONEAREST, "to nearest", 0x1.999999999999Ap-3, -0x1.999999999999Ap-3},
    {FE_DOWNWARD, "downward", 0x1.9999999999999p-3, -0x1.999999999999Ap-3},
    {FE_UPWARD, "upward", 0x1.999999999999Ap-3, -0x1.9999999999999p-3},
    {FE_TOWARDZERO, "toward zero", 0x1.9999999999999p-3, -0x1.9999999999999p-3},
};

}  // namespace ryn_test

#endif  // RYN_TESTS_WORKED_CASES_HPP
