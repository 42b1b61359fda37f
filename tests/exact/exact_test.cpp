// ryn_exact through its public functions: worked cases whose correctly
// rounded results were worked out with exact rational arithmetic, the
// special values, the accumulator's independence of order and splitting,
// and the encoding's round trip and rejections.
#include <ryn/exact.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "exact/exact_support.hpp"

extern "C" int ryn_exact_c_check(void);

namespace {

using ryn_exact_test::encoding;
using ryn_exact_test::hex_bytes;
using ryn_exact_test::random_double;
using ryn_test::double_from_bits;
using ryn_test::splitmix;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNaNResult = double_from_bits(RYN_EXACT_NAN_BITS);

struct exact_case {
  const char *why;
  std::vector<double> w, x;
  double mean, total;
};

const exact_case kCases[] = {
    {"7/3: the quotient rounds up", {1, 1, 1}, {1, 2, 4}, 0x1.2aaaaaaaaaaabp+1, 0x1.8p+1},
    {"1e308 - 1e308 cancels exactly",
     {1, 1, 1},
     {1e308, -1e308, 1},
     0x1.5555555555555p-2,
     0x1.8p+1},
    {"a tie rounds to the even 1", {1, 1}, {1, 0x1.0000000000001p0}, 0x1p0, 0x1p1},
    {"a tie rounds up to even",
     {1, 1},
     {0x1.0000000000001p0, 0x1.0000000000002p0},
     0x1.0000000000002p0,
     0x1p1},
    {"half the smallest subnormal: a tie to +0", {1, 1}, {0x1p-1074, 0}, 0.0, 0x1p1},
    {"1.5 subnormal units: a tie to 2", {1, 1}, {0x3p-1074, 0}, 0x2p-1074, 0x1p1},
    {"a tiny negative mean rounds to -0", {1, 1, 1}, {-0x1p-1074, 0, 0}, -0.0, 0x1.8p1},
    {"products that cancel exactly give +0", {2, 1}, {-1, 2}, 0.0, 3},
    {"the total rounds, the quotient is 2^-60 (1 - 2^-60)", {1, 0x1p-60}, {0, 1}, 0x1p-60, 0x1p0},
    {"products beyond DBL_MAX", {0x1p1000, 1}, {0x1p1000, 0}, 0x1p1000, 0x1p1000},
    {"products below the subnormals", {0x1p-1000}, {0x1p-100}, 0x1p-100, 0x1p-1000},
    {"a subnormal weight's huge product decides",
     {3, 0x1p-1074},
     {-1, 0x1p1023},
     -0x1.fffffffffffffp-1,
     0x1.8p+1},
    {"subnormal weights and total",
     {0x1p-1074, 0x1p-1074, 0x1p-1074},
     {0x1p-1074, 0x1p-1074, 0},
     0x1p-1074,
     0x3p-1074},
    {"decimal fractions",
     {0.1, 0.2, 0.3},
     {0.3, -0.2, 0.1},
     0x1.111111111111p-5,
     0x1.3333333333333p-1},
    {"1e300 times 1e-300 and back",
     {1.5, 1e300, 1e-300},
     {1e-300, 1e-300, 1e300},
     0x1.56e1fc2f8f359p-996,
     0x1.7e43c8800759cp+996},
    // The skip rule: the samples of skipped pairs are NaN and infinite, and
    // would decide the mean if they were read.
    {"weights -1, -0, +0, NaN skip their pairs",
     {-1, -0.0, 0, kNaN, 2},
     {kNaN, kInf, -kInf, kNaN, 3},
     3,
     2},
    {"no accepted weight: +0 and a total of +0", {0, -1}, {1, 1}, 0.0, 0.0},
    {"no pairs", {}, {}, 0.0, 0.0},
    {"a total beyond DBL_MAX is +inf", {DBL_MAX, DBL_MAX}, {1, 3}, 2, kInf},
    {"a total of DBL_MAX and half an ulp, a tie, rounds to +inf",
     {DBL_MAX, 0x1p970},
     {0, 0},
     0.0,
     kInf},
    {"a total just below DBL_MAX and half an ulp is DBL_MAX",
     {DBL_MAX, 0x1.fffffffffffffp969},
     {0, 0},
     0.0,
     DBL_MAX},
    // Special values, whichever order they come in.
    {"a NaN sample", {1, 1}, {kNaN, 1}, kNaNResult, 2},
    {"a negative NaN sample gives the one NaN", {1}, {-kNaN}, kNaNResult, 1},
    {"+inf and -inf samples", {1, 1, 1}, {kInf, 1, -kInf}, kNaNResult, 3},
    {"+inf samples", {1, 2}, {kInf, kInf}, kInf, 3},
    {"a -inf sample among finite ones", {1, 2}, {1e308, -kInf}, -kInf, 3},
    {"an infinite weight", {kInf, 1}, {1, 1}, kNaNResult, kInf},
    {"an infinite weight with a zero sample", {1, kInf}, {1, 0}, kNaNResult, kInf},
};

void PrintTo(const exact_case &c, std::ostream *os) {
  *os << c.why;
}

class ExactCases : public ::testing::TestWithParam<exact_case> {};

// The one-call function, and the accumulator fed one pair at a time in
// reverse order, give the case's bits.
TEST_P(ExactCases, OneCallAndAccumulator) {
  const exact_case &c = GetParam();
  const std::size_t n = c.w.size();
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, c.mean,
                      ryn_exact_wmean(c.w.data(), 1, c.x.data(), 1, n))
      << c.why;
  ryn_exact_state s = {{0}};
  for (std::size_t i = n; i-- > 0;) ryn_exact_add(&s, &c.w[i], 1, &c.x[i], 1, 1);
  double total = -1;
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, c.mean, ryn_exact_finish(&s, &total)) << c.why;
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, c.total, total) << c.why;
}

// The same pairs as float and as long double, where every element of the
// case is of that type: the same bits.
TEST_P(ExactCases, FloatAndLongDouble) {
  const exact_case &c = GetParam();
  const std::size_t n = c.w.size();
  std::vector<float> fw(c.w.begin(), c.w.end()), fx(c.x.begin(), c.x.end());
  bool floats = true;
  for (std::size_t i = 0; i < n; ++i)
    floats &= (fw[i] == c.w[i] || std::isnan(c.w[i])) && (fx[i] == c.x[i] || std::isnan(c.x[i]));
  if (floats) {
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, c.mean,
                        ryn_exact_float_wmean(fw.data(), 1, fx.data(), 1, n))
        << c.why;
  }
  std::vector<long double> lw(c.w.begin(), c.w.end()), lx(c.x.begin(), c.x.end());
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, c.mean,
                      ryn_exact_long_double_wmean(lw.data(), 1, lx.data(), 1, n))
      << c.why;
}

INSTANTIATE_TEST_SUITE_P(Worked, ExactCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<exact_case> &info) {
                           return std::to_string(info.index);
                         });

// long double elements count at their full value.
TEST(ExactLongDouble, FullPrecisionAndRange) {
  if (LDBL_MANT_DIG > 53) {
    // 1 - 2^-60 is nearer 1 than 1 - 2^-53.
    const long double w[] = {1, 1}, x[] = {1 - 0x1p-60L, 1 - 0x1p-60L};
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0x1p0,
                        ryn_exact_long_double_wmean(w, 1, x, 1, 2));
    // 1 + 2^-53 + 2^-60 is above the tie between 1 and 1 + 2^-52, which
    // 1 + 2^-53 alone would round to 1.
    const long double y[] = {1 + 0x1p-53L + 0x1p-60L};
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0x1.0000000000001p0,
                        ryn_exact_long_double_wmean(w, 1, y, 1, 1));
  }
#if LDBL_MAX_EXP > 1024
  {
    // A mean beyond DBL_MAX is +inf; one below the subnormals -0.
    const long double w[] = {1}, big[] = {0x1p2000L}, tiny[] = {-0x1p-2000L};
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, kInf,
                        ryn_exact_long_double_wmean(w, 1, big, 1, 1));
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, -0.0,
                        ryn_exact_long_double_wmean(w, 1, tiny, 1, 1));
    // The mean overflows from DBL_MAX plus half an ulp (2^1024 - 2^970),
    // a tie, up; 2^967 below it is DBL_MAX.
    const struct {
      long double x;
      double mean;
    } edges[] = {{0x1.fffffffffffff8p1023L, kInf},
                 {-0x1.fffffffffffff8p1023L, -kInf},
                 {0x1.fffffffffffff7p1023L, DBL_MAX},
                 {-0x1.fffffffffffff7p1023L, -DBL_MAX}};
    for (const auto &e : edges) {
      const long double ws[] = {1, 1}, xs[] = {e.x, e.x};
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, e.mean,
                          ryn_exact_long_double_wmean(ws, 1, xs, 1, 2))
          << "sample " << std::hexfloat << e.x;
    }
    // Weights beyond DBL_MAX whose mean is finite.
    const long double ww[] = {0x1p3000L, 0x1p3000L}, xx[] = {1, 2};
    double total = 0;
    ryn_exact_state s = {{0}};
    ryn_exact_long_double_add(&s, ww, 1, xx, 1, 2);
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0x1.8p0, ryn_exact_finish(&s, &total));
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, kInf, total);
  }
#endif
}

#if RYN_LONG_DOUBLE_IS_X87
// The x87 encodings that the x87 rejects as operands count as NaN: as a
// sample, the pair (1, e) makes the mean NaN and its weight counts; as a
// weight, the pair (e, 5) is skipped.  Each of them, read as a number,
// would give another result.  A pseudo-denormal, which the x87 accepts,
// counts as its value, +-2^-16382.
TEST(ExactLongDouble, X87EncodingsWithoutAValueAreNaN) {
  struct x87_case {
    const char *why;
    std::uint64_t significand;
    std::uint16_t sign_exponent;
    double sample_mean, sample_total, weight_mean, weight_total;
  };
  const x87_case cases[] = {
      {"an unnormal (0.5 without its integer bit)", 0x4000000000000000u, 0x3fff, kNaNResult, 1, 0,
       0},
      {"a pseudo-zero (an unnormal of significand 0)", 0, 0x3fff, kNaNResult, 1, 0, 0},
      {"a pseudo-infinity", 0, 0x7fff, kNaNResult, 1, 0, 0},
      {"a negative pseudo-infinity", 0, 0xffff, kNaNResult, 1, 0, 0},
      {"a pseudo-NaN", 0x4000000000000001u, 0x7fff, kNaNResult, 1, 0, 0},
      {"a pseudo-denormal", 0x8000000000000000u, 0, 0.0, 1, 5, 0},
      {"a negative pseudo-denormal", 0x8000000000000000u, 0x8000, -0.0, 1, 0, 0},
  };
  for (const x87_case &c : cases) {
    const long double e = ryn_test::x87_long_double(c.significand, c.sign_exponent);
    const long double one[] = {1}, five[] = {5};
    struct {
      const char *as;
      const long double *w, *x;
      double mean, total;
    } const uses[] = {{"as a sample", one, &e, c.sample_mean, c.sample_total},
                      {"as a weight", &e, five, c.weight_mean, c.weight_total}};
    for (const auto &u : uses) {
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, u.mean,
                          ryn_exact_long_double_wmean(u.w, 1, u.x, 1, 1))
          << c.why << ", " << u.as;
      ryn_exact_state s = {{0}};
      ryn_exact_long_double_add(&s, u.w, 1, u.x, 1, 1);
      double total = -1;
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, u.mean, ryn_exact_finish(&s, &total))
          << c.why << ", " << u.as;
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, u.total, total) << c.why << ", " << u.as;
    }
  }
}
#endif

// Random pairs over the whole double range: any order, any split into
// calls and states, merged in any order, gives the same encoding and bits;
// double pairs that are floats give what float pairs give.
TEST(ExactAccumulator, OrderSplitAndMerge) {
  splitmix rng(20261225);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 1 + rng.below(round < 20 ? 40 : 3000);
    std::vector<double> w(n), x(n);
    const bool floats = round % 4 == 3;
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = floats ? static_cast<float>(random_double(rng, 1023 - 60, 1023 + 60, true))
                    : random_double(rng, 0, 2046, rng.chance(0.9));
      x[i] = floats ? static_cast<float>(random_double(rng, 1023 - 60, 1023 + 60, false))
                    : random_double(rng, 0, 2046, false);
    }
    ryn_exact_state whole = {{0}};
    ryn_exact_add(&whole, w.data(), 1, x.data(), 1, n);
    const std::vector<unsigned char> expected = encoding(whole);

    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
    std::vector<ryn_exact_state> parts(1 + rng.below(4));
    for (auto &p : parts) ryn_exact_clear(&p);
    for (std::size_t i = 0; i < n; ++i) {
      ryn_exact_state &p = parts[rng.below(parts.size())];
      const std::size_t k = order[i];
      if (floats && rng.chance(0.5)) {
        const float fw = static_cast<float>(w[k]), fx = static_cast<float>(x[k]);
        ryn_exact_float_add(&p, &fw, 1, &fx, 1, 1);
      } else {
        ryn_exact_add(&p, &w[k], 1, &x[k], 1, 1);
      }
    }
    ryn_exact_state merged = {{0}};
    for (std::size_t i = parts.size(); i-- > 0;) ryn_exact_merge(&merged, &parts[i]);
    EXPECT_EQ(hex_bytes(expected), hex_bytes(encoding(merged))) << "round " << round << ", n " << n;
    double t1 = 0, t2 = 0;
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, ryn_exact_finish(&whole, &t1),
                        ryn_exact_finish(&merged, &t2));
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, t1, t2);
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, ryn_exact_finish(&whole, nullptr),
                        ryn_exact_wmean(w.data(), 1, x.data(), 1, n));

    // Merging a state into itself doubles every sum: the mean stays, the
    // encoding is that of adding the pairs twice.
    ryn_exact_state twice = whole;
    ryn_exact_add(&twice, w.data(), 1, x.data(), 1, n);
    ryn_exact_merge(&whole, &whole);
    EXPECT_EQ(hex_bytes(encoding(twice)), hex_bytes(encoding(whole)));
  }
}

// Strides in elements, and a sample that is never read: the weights'
// stride 2 interleaves them with the samples.
TEST(ExactAccumulator, Strides) {
  const double interleaved[] = {1, 10, 0, kNaN, 3, 20};  // (w, x) pairs
  EXPECT_PRED_FORMAT2(
      ryn_test::same_bits_result, 0x1.18p4,
      ryn_exact_wmean(interleaved, 2, interleaved + 1, 2, 3));  // (10 + 60) / 4 = 17.5
  const double one = 2;
  const double xs[] = {1, 5, 9};
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 5.0, ryn_exact_wmean(&one, 0, xs, 1, 3));
}

// skipna: each element type's one call and accumulator give the bits and
// the encoding of the same pairs without those whose sample is NaN (an
// infinite or rejected weight's among them), and an infinite sample keeps
// its rule.
template <class T>
void skipna_is_the_call_without_nan_pairs(std::uint64_t seed) {
  splitmix rng(seed);
  const std::size_t n = 3000;
  std::vector<T> w(n), x(n), kept_w, kept_x;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = static_cast<T>(rng.chance(0.05) ? (rng.chance(0.5) ? -1.0 : kInf)
                                           : random_double(rng, 1015, 1030, true));
    x[i] = static_cast<T>(rng.chance(0.1) ? kNaN : random_double(rng, 1020, 1030, false));
    if (w[i] == T(kInf) && rng.chance(0.9)) x[i] = static_cast<T>(kNaN);  // most infinite weights
    if (!std::isnan(x[i])) {
      kept_w.push_back(w[i]);
      kept_x.push_back(x[i]);
    }
  }
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result,
                      ryn::exact::wmean(kept_w.data(), 1, kept_x.data(), 1, kept_w.size()),
                      ryn::exact::wmean_skipna(w.data(), 1, x.data(), 1, n));
  ryn_exact_state expected = {{0}}, actual = {{0}};
  ryn::exact::add(expected, kept_w.data(), 1, kept_x.data(), 1, kept_w.size());
  ryn::exact::add_skipna(actual, w.data(), 1, x.data(), 1, n / 3);
  ryn::exact::add_skipna(actual, w.data() + n / 3, 1, x.data() + n / 3, 1, n - n / 3);
  EXPECT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(actual)));
  const T inf_sample[] = {T(1), T(kInf), T(kNaN)}, ones[] = {T(1), T(1), T(1)};
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, kInf,
                      ryn::exact::wmean_skipna(ones, 1, inf_sample, 1, 3));
}

TEST(ExactSkipna, IsTheCallWithoutTheNanPairs) {
  skipna_is_the_call_without_nan_pairs<double>(1);
  skipna_is_the_call_without_nan_pairs<float>(2);
  skipna_is_the_call_without_nan_pairs<long double>(3);
}

TEST(ExactAccumulator, EmptyAndCleared) {
  ryn_exact_state s = {{0}};
  double total = -1;
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0.0, ryn_exact_finish(&s, &total));
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0.0, total);
  const std::vector<unsigned char> empty = encoding(s);
  const double w[] = {1, kInf}, x[] = {-kInf, 2};
  ryn_exact_add(&s, w, 1, x, 1, 2);
  ryn_exact_clear(&s);
  EXPECT_EQ(hex_bytes(empty), hex_bytes(encoding(s)));
  EXPECT_EQ(1, ryn_exact_c_check());
}

// The floating-point environment plays no part: the same bits under every
// rounding mode.
TEST(ExactAccumulator, RoundingModes) {
  const double w[] = {1, 1, 1}, x[] = {1, 2, 4};
  for (int mode : ryn_test::kRoundingModes) {
    ryn_test::rounding_scope scope(mode);
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0x1.2aaaaaaaaaaabp+1,
                        ryn_exact_wmean(w, 1, x, 1, 3))
        << ryn_test::rounding_mode_name(mode);
    const float fw[] = {1, 1, 1}, fx[] = {1, 2, 4};
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 0x1.2aaaaaaaaaaabp+1,
                        ryn_exact_float_wmean(fw, 1, fx, 1, 3));
  }
}

// Threads adding into their own states, merged: the one-thread bits.
TEST(ExactAccumulator, Threads) {
  splitmix rng(7);
  std::vector<double> w(40000), x(40000);
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = random_double(rng, 1000, 1040, true);
    x[i] = random_double(rng, 900, 1100, false);
  }
  std::vector<ryn_exact_state> states(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < states.size(); ++t)
    threads.emplace_back([&, t] {
      ryn_exact_clear(&states[t]);
      const std::size_t chunk = w.size() / states.size();
      ryn_exact_add(&states[t], &w[t * chunk], 1, &x[t * chunk], 1, chunk);
    });
  for (auto &t : threads) t.join();
  for (std::size_t t = 1; t < states.size(); ++t) ryn_exact_merge(&states[0], &states[t]);
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result,
                      ryn_exact_wmean(w.data(), 1, x.data(), 1, w.size()),
                      ryn_exact_finish(&states[0], nullptr));
}

// The encoding: a round trip gives the same bytes and bits; too small a
// buffer is left alone; every malformed input is rejected with its code
// and leaves the state as it was.
TEST(ExactEncoding, RoundTripAndRejections) {
  const double w[] = {3, 0x1p-1074, 1, 0x1p1000}, x[] = {-1, 0x1p1023, kInf, 0x1p-1000};
  ryn_exact_state s = {{0}};
  ryn_exact_add(&s, w, 1, x, 1, 4);
  const std::vector<unsigned char> bytes = encoding(s);
  ASSERT_LE(bytes.size(), static_cast<std::size_t>(RYN_EXACT_SERIALIZED_MAX));

  std::vector<unsigned char> small(bytes.size() - 1, 0xab);
  EXPECT_EQ(bytes.size(), ryn_exact_serialize(&s, small.data(), small.size()));
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char c) { return c == 0xab; }));

  ryn_exact_state t = {{0}};
  ASSERT_EQ(RYN_EXACT_OK, ryn_exact_deserialize(&t, bytes.data(), bytes.size()));
  EXPECT_EQ(hex_bytes(bytes), hex_bytes(encoding(t)));
  double a = 0, b = 0;
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, ryn_exact_finish(&s, &a),
                      ryn_exact_finish(&t, &b));
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, a, b);

  // A decoded state keeps accumulating.
  const double w2[] = {1}, x2[] = {-kInf};
  ryn_exact_add(&t, w2, 1, x2, 1, 1);
  EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, kNaNResult, ryn_exact_finish(&t, nullptr));

  struct bad_bytes {
    const char *why;
    std::size_t at;  // byte changed (or size kept when at >= size)
    int value;       // its new value; -1: cut the bytes to `at`; -2: append a byte;
                     // -3: zero the four bytes of the digit ending at `at`
    int status;
  };
  const std::size_t last = bytes.size() - 1;
  const bad_bytes bad[] = {
      {"no bytes", 0, -1, RYN_EXACT_TRUNCATED},
      {"half the magic", 2, -1, RYN_EXACT_TRUNCATED},
      {"the magic and version alone", 5, -1, RYN_EXACT_TRUNCATED},
      {"one digit short", last - 3, -1, RYN_EXACT_TRUNCATED},
      {"one byte short", last, -1, RYN_EXACT_TRUNCATED},
      {"a byte left over", 0, -2, RYN_EXACT_INVALID},
      {"another magic", 0, 'R', RYN_EXACT_BAD_MAGIC},
      {"version 2", 4, 2, RYN_EXACT_BAD_VERSION},
      {"an unknown flag", 5, 0x20, RYN_EXACT_INVALID},
      {"a length below the fixed fields", 6, 4, RYN_EXACT_INVALID},
      {"a weight digit count beyond the length", 12, 0xff, RYN_EXACT_INVALID},
      {"a weight index beyond the layout", 11, 0xff, RYN_EXACT_INVALID},
      {"a zero top digit", last, -3, RYN_EXACT_INVALID},
  };
  for (const bad_bytes &c : bad) {
    std::vector<unsigned char> in = bytes;
    if (c.value == -1)
      in.resize(c.at);
    else if (c.value == -2)
      in.push_back(0);
    else if (c.value == -3)
      std::fill(in.begin() + static_cast<long>(c.at) - 3, in.end(), 0);
    else
      in[c.at] = static_cast<unsigned char>(c.value);
    ryn_exact_state u = s;
    EXPECT_EQ(c.status, ryn_exact_deserialize(&u, in.data(), in.size())) << c.why;
    EXPECT_EQ(0, std::memcmp(&u, &s, sizeof s)) << c.why << ": the state changed";
  }
}

}  // namespace

namespace {

// ryn_exact_wmean_groups against the one-call function and a state's
// total on each group's rows gathered: layouts of one group, a group per
// row, skewed sizes, empty groups, and a group whose weights are all
// rejected (its samples NaN: not read, or the mean would be NaN).
template <class T>
void check_groups(std::uint64_t seed) {
  struct layout {
    const char *why;
    std::size_t rows, groups;
  };
  const layout layouts[] = {{"one group", 300, 1},
                            {"a group per row", 200, 200},
                            {"skewed", 700, 16},
                            {"empty groups", 300, 50}};
  splitmix rng(seed);
  for (const layout &l : layouts) {
    const std::size_t n = l.rows;
    std::vector<std::int64_t> g(2 * n, -5);  // group stride 2
    std::vector<T> w(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t k = l.groups == n ? i : rng.below(l.groups);
      if (l.groups == 16) {
        k = 0;
        while (k + 1 < l.groups && rng.chance(0.5)) ++k;
      }
      if (l.groups == 50) k = 2 * rng.below(20) + 1;
      g[2 * i] = static_cast<std::int64_t>(k);
      w[i] = static_cast<T>(random_double(rng, 1023 - 40, 1023 + 40, rng.chance(0.9)));
      x[i] = static_cast<T>(random_double(rng, 1023 - 40, 1023 + 40, false));
      if (k == 1 && l.groups > 1) {
        w[i] = w[i] > 0 ? -w[i] : w[i];  // group 1: every weight rejected
        x[i] = std::numeric_limits<T>::quiet_NaN();
      }
    }
    std::vector<double> means(l.groups, -1.0), totals(l.groups, -1.0);
    std::vector<std::size_t> workspace(RYN_EXACT_GROUPS_WORKSPACE(n, l.groups));
    static ryn_exact_state scratch;
    ASSERT_EQ(n, ryn::exact::wmean_groups(means.data(), totals.data(), l.groups, g.data(), 2,
                                          w.data(), 1, x.data(), 1, n, workspace.data(), scratch))
        << l.why;
    for (std::size_t k = 0; k < l.groups; ++k) {
      std::vector<T> gw, gx;
      for (std::size_t i = 0; i < n; ++i) {
        if (g[2 * i] != static_cast<std::int64_t>(k)) continue;
        gw.push_back(w[i]);
        gx.push_back(x[i]);
      }
      static ryn_exact_state one;
      ryn_exact_clear(&one);
      ryn::exact::add(one, gw.data(), 1, gx.data(), 1, gw.size());
      double total;
      const double expected = ryn::exact::finish(one, &total);
      EXPECT_EQ(ryn_test::bits_of(expected), ryn_test::bits_of(means[k]))
          << l.why << ", group " << k;
      EXPECT_EQ(ryn_test::bits_of(total), ryn_test::bits_of(totals[k])) << l.why << ", group " << k;
      EXPECT_EQ(ryn_test::bits_of(ryn::exact::wmean(gw.data(), 1, gx.data(), 1, gw.size())),
                ryn_test::bits_of(means[k]))
          << l.why << ", group " << k;
    }
    // A bad index anywhere writes nothing and names its row.
    const std::int64_t bad_values[] = {static_cast<std::int64_t>(l.groups), -1, INT64_MIN};
    for (std::int64_t bad : bad_values) {
      const std::size_t at = rng.below(n);
      const std::int64_t saved = g[2 * at];
      g[2 * at] = bad;
      std::vector<double> untouched(l.groups, -2.0);
      EXPECT_EQ(at,
                ryn::exact::wmean_groups(untouched.data(), nullptr, l.groups, g.data(), 2, w.data(),
                                         1, x.data(), 1, n, workspace.data(), scratch));
      EXPECT_EQ(std::vector<double>(l.groups, -2.0), untouched);
      g[2 * at] = saved;
    }
  }
}

}  // namespace

TEST(ExactGroups, EachGroupIsTheOneCall) {
  check_groups<double>(1);
  check_groups<float>(2);
  check_groups<long double>(3);
}
