// Every kernel this CPU runs against the portable one: the same encoding
// (the canonical form of the sums and flags) and the same bits on random
// blocks of pairs, for sizes around the kernels' block length, both
// strides, and data that exercise each of their paths: clustered and
// spread exponents, subnormals, products that overflow or fall below the
// subnormals (which the fast kernels hand to the portable path), skipped
// pairs and special values.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/exact/accumulator.hpp"
#include "core/exact/kernels.hpp"
#include "core/exact/portable.hpp"
#include "exact/exact_calls.hpp"
#include "exact/exact_support.hpp"
#include "guard_page.hpp"

namespace {

namespace ed = ryn::exact_detail;
using ryn_exact_test::encoding;
using ryn_exact_test::hex_bytes;
using ryn_exact_test::random_double;
using ryn_test::splitmix;

TEST(ExactKernels, Platform) {
  std::string names;
  for (int k = 0; k < ed::kKernelCount; ++k)
    if (ed::kernel_available(k)) names += std::string(" ") + ed::kernel_name(k);
  std::printf("kernels this CPU runs:%s; chosen: %s\n", names.c_str(),
              ed::kernel_name(ed::chosen_kernel()));
  EXPECT_TRUE(ed::kernel_available(ed::kPortable));
  EXPECT_TRUE(ed::kernel_available(ed::chosen_kernel()));
}

enum class Data {
  kClustered,
  kSpread,
  kExtremes,
  kSpecials,
  kConstantWeight,
  kTinyProducts,
  kSpilling,
  kRuns,
  kLayers,
  kMissing
};
const char *name(Data d) {
  switch (d) {
    case Data::kClustered:
      return "clustered";
    case Data::kSpread:
      return "spread";
    case Data::kExtremes:
      return "extremes";
    case Data::kSpecials:
      return "specials";
    case Data::kConstantWeight:
      return "constant weight";
    case Data::kTinyProducts:
      return "tiny products";
    case Data::kSpilling:
      return "spilling";
    case Data::kRuns:
      return "runs";
    case Data::kLayers:
      return "layers";
    case Data::kMissing:
      return "missing";
  }
  return "";
}

// A weight and sample of the kind; weights may be rejected ones.
// For float, kLayers is drawn about float's range (its deepest layers are
// float subnormals and zeros).
void make(Data d, splitmix &rng, double &w, double &x, std::size_t i, bool for_float) {
  const double inf = std::numeric_limits<double>::infinity();
  switch (d) {
    case Data::kClustered:
      w = random_double(rng, 1020, 1026, true);
      x = random_double(rng, 1030, 1034, false);
      if (rng.chance(0.2)) {
        // (2 - 2^-52)(1 + 2^-52) = 2 - 2^-104 rounds up to 2: p's exponent
        // one above that of the factors' significands' product.
        w = std::ldexp(0x1.fffffffffffffp0, static_cast<int>(rng.between(-3, 3)));
        x = std::ldexp(rng.chance(0.5) ? 0x1.0000000000001p0 : -0x1.0000000000001p0,
                       static_cast<int>(rng.between(7, 11)));
      }
      return;
    case Data::kSpread:
      w = random_double(rng, 1, 2046, true);
      x = random_double(rng, 1, 2046, false);
      return;
    case Data::kExtremes:
      w = random_double(rng, rng.chance(0.5) ? 0 : 1900, rng.chance(0.5) ? 100 : 2046, true);
      x = random_double(rng, rng.chance(0.5) ? 0 : 1900, rng.chance(0.5) ? 100 : 2046, false);
      return;
    case Data::kSpecials: {
      const double ws[] = {1,         -1, 0, -0.0, inf, std::numeric_limits<double>::quiet_NaN(),
                           0x1p-1074, 3};
      const double xs[] = {1, inf,  -inf,     std::numeric_limits<double>::quiet_NaN(),
                           0, -0.0, 0x1p1023, 2};
      w = rng.chance(0.9) ? random_double(rng, 1000, 1040, true) : ws[rng.below(8)];
      x = rng.chance(0.97) ? random_double(rng, 1000, 1040, false) : xs[rng.below(8)];
      return;
    }
    case Data::kConstantWeight:
      w = 1;
      x = rng.chance(0.5) ? static_cast<double>(rng.below(1000))
                          : random_double(rng, 1000, 1030, false);
      return;
    case Data::kTinyProducts: {
      // Exponent fields summing to just above the kernels' bound 1078,
      // where p is near 2^-968 and e can be subnormal.
      const int fw = static_cast<int>(rng.between(30, 1040)),
                sum = static_cast<int>(rng.between(1070, 1140));
      w = random_double(rng, fw, fw, true);
      x = random_double(rng, sum - fw, sum - fw, false);
      return;
    }
    case Data::kSpilling:
      // One huge product every 100 pairs: the others, far below it, go
      // to the kernels' buckets, all to the same one with significands
      // near 2^53, for many blocks.
      w = 0x1.fffffffffffffp0;
      x = i % 100 == 0 ? 0x1p600
                       : 0x1.ffffffffffff0p0 - 0x1p-40 * static_cast<double>(rng.below(16));
      return;
    case Data::kRuns:
      // Runs of 300 pairs, longer than a block: rejected weights, then
      // pairs of one binade, then pairs 2^100 below them.  A block without
      // a pair the vector pass takes gives the next one no tops of its own.
      w = (i / 300) % 3 == 0 ? (rng.chance(0.5) ? 0.0 : -1.0)
                             : random_double(rng, 1023, 1023, true);
      x = random_double(rng, (i / 300) % 3 == 2 ? 923 : 1023, (i / 300) % 3 == 2 ? 923 : 1023,
                        false);
      return;
    case Data::kMissing: {
      // Clustered pairs with missing and special values among them, which
      // the level pass masks: runs of 600 pairs that add rejected NaN
      // weights of both signs only, then +inf samples, then -inf ones,
      // then NaN samples and +inf weights, so that calls of different
      // lengths see different flags.
      const double nan = std::numeric_limits<double>::quiet_NaN();
      w = random_double(rng, 1020, 1026, true);
      x = random_double(rng, 1030, 1034, false);
      if (!rng.chance(0.05)) return;
      switch (i / 600 % 4) {
        case 0:
          w = std::copysign(nan, rng.chance(0.5) ? 1.0 : -1.0);
          return;
        case 1:
          x = inf;
          return;
        case 2:
          x = -inf;
          return;
        default:
          if (rng.chance(0.5))
            w = rng.chance(0.5) ? inf : -inf;
          else
            // A quiet NaN of either sign, or the least signalling one.
            x = rng.chance(0.3)   ? ryn_test::double_from_bits(0x7ff0000000000001)
                : rng.chance(0.5) ? nan
                                  : -nan;
          return;
      }
    }
    case Data::kLayers: {
      // Fields at and beside the edges of the windows stacked below the
      // tops (every 51 fields under AVX2, 53 under AVX-512) and below the
      // last one, for the products and the weights.
      static const int kBelow[] = {0,   1,   49,  50,  51,  52,  53,  54,  100, 101, 102,
                                   103, 104, 105, 106, 107, 151, 152, 153, 154, 157, 158,
                                   159, 160, 161, 200, 300, 0,   0,   0,   0,   0};
      const int jw = kBelow[rng.below(32)], jx = kBelow[rng.below(32)];
      const int top_w = for_float ? 1083 : 1400, top_x = for_float ? 1083 : 800;
      w = random_double(rng, top_w - jw, top_w - jw, true);
      x = random_double(rng, top_x - jx, top_x - jx, false);
      return;
    }
  }
}

// Kernel k's sums of n pairs added into s; long double pairs have the
// portable kernel alone.
template <class T>
void add_by(int k, ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
            std::size_t n, bool skip_nan = false) {
  if constexpr (std::is_same_v<T, double>) {
    ed::add_double(k, s, w, ws, x, xs, n, skip_nan);
  } else if constexpr (std::is_same_v<T, float>) {
    ed::add_float(k, s, w, ws, x, xs, n, skip_nan);
  } else {
    (void)k;
    ed::add_portable(s, w, ws, x, xs, n, skip_nan);
  }
}

// n pairs of the kind at the given stride, the other elements 0.  For
// float, kSpread and kExtremes have their exponents compressed about 0
// into float's range and a little past it (to infinity and zero).  With
// with_nans, 1 sample in 100 is NaN instead, a third of them with an
// infinite weight.
template <class T>
void make_pairs(Data data, splitmix &rng, std::size_t n, std::size_t stride, bool with_nans,
                std::vector<T> &w, std::vector<T> &x) {
  w.assign(n * stride + 1, T(0));
  x.assign(n * stride + 1, T(0));
  for (std::size_t i = 0; i < n; ++i) {
    double a, b;
    make(data, rng, a, b, i, sizeof(T) == sizeof(float));
    if (sizeof(T) == sizeof(float) && (data == Data::kSpread || data == Data::kExtremes)) {
      auto compress = [](double v) {
        int e;
        const double m = std::frexp(v, &e);
        return std::ldexp(m, e * 150 / 1023);
      };
      a = compress(a);
      b = compress(b);
    }
    if (with_nans && rng.chance(0.01)) {
      b = std::numeric_limits<double>::quiet_NaN();
      if (rng.chance(0.3)) a = std::numeric_limits<double>::infinity();
    }
    w[i * stride] = static_cast<T>(a);
    x[i * stride] = static_cast<T>(b);
  }
}

template <class T>
void compare_kernels(int kernel, Data data, std::size_t n, std::size_t stride, std::uint64_t seed) {
  splitmix rng(seed);
  std::vector<T> w, x;
  make_pairs(data, rng, n, stride, false, w, x);
  ryn_exact_state expected = {{0}}, actual = {{0}};
  auto add = [&](int k, ryn_exact_state &s, std::size_t from, std::size_t count) {
    add_by(k, &s, &w[from * stride], stride, &x[from * stride], stride, count);
  };
  add(ed::kPortable, expected, 0, n);
  // In two calls, the second one after the sums are normalised in place.
  const std::size_t half = n / 3;
  add(kernel, actual, 0, half);
  ed::normalize(&actual);
  add(kernel, actual, half, n - half);
  const std::string where = std::string(ed::kernel_name(kernel)) + " " + name(data) + ", " +
                            std::to_string(n) + " pairs, stride " + std::to_string(stride) +
                            ", seed " + std::to_string(seed) +
                            (sizeof(T) == 4 ? ", float" : ", double");
  ASSERT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(actual))) << where;
  double t1 = 0, t2 = 0;
  ASSERT_PRED_FORMAT2(ryn_test::same_bits_result, ryn_exact_finish(&expected, &t1),
                      ryn_exact_finish(&actual, &t2))
      << where;
  ASSERT_PRED_FORMAT2(ryn_test::same_bits_result, t1, t2) << where;
}

TEST(ExactKernels, SameSumsAsPortable) {
  const Data kinds[] = {
      Data::kClustered,    Data::kSpread,   Data::kExtremes, Data::kSpecials, Data::kConstantWeight,
      Data::kTinyProducts, Data::kSpilling, Data::kRuns,     Data::kLayers,   Data::kMissing};
  const std::size_t sizes[] = {0, 1, 5, 255, 256, 257, 1000, 4099};
  std::uint64_t seed = 1;
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (k == ed::kPortable || !ed::kernel_available(k)) continue;
    for (Data d : kinds)
      for (std::size_t n : sizes)
        for (std::size_t stride : {std::size_t{1}, std::size_t{3}}) {
          compare_kernels<double>(k, d, n, stride, seed++);
          compare_kernels<float>(k, d, n, stride, seed++);
        }
  }
}

// Skipping NaN samples, every kernel (the portable one too) leaves the
// sums of the same pairs with weight +0 where the sample is NaN, whatever
// the weight (an infinite one included), added without skipping.
template <class T>
void skip_is_a_zero_weight(int kernel, Data data, std::size_t n, std::size_t stride,
                           std::uint64_t seed) {
  splitmix rng(seed);
  std::vector<T> w, x;
  make_pairs(data, rng, n, stride, true, w, x);
  std::vector<T> zeroed = w;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isnan(x[i * stride])) zeroed[i * stride] = T(0);
  ryn_exact_state expected = {{0}}, actual = {{0}};
  add_by(ed::kPortable, &expected, zeroed.data(), stride, x.data(), stride, n);
  add_by(kernel, &actual, w.data(), stride, x.data(), stride, n, true);
  ASSERT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(actual)))
      << ed::kernel_name(kernel) << " " << name(data) << ", " << n << " pairs, stride " << stride
      << ", seed " << seed << (sizeof(T) == 4 ? ", float" : ", double");
}

TEST(ExactKernels, SkippingNanIsAZeroWeight) {
  std::uint64_t seed = 1;
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (!ed::kernel_available(k)) continue;
    for (Data d : {Data::kMissing, Data::kSpecials, Data::kClustered, Data::kSpread})
      for (std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{257}, std::size_t{4099}})
        for (std::size_t stride : {std::size_t{1}, std::size_t{3}}) {
          skip_is_a_zero_weight<double>(k, d, n, stride, seed++);
          skip_is_a_zero_weight<float>(k, d, n, stride, seed++);
        }
  }
}

// Kernel k's sums of the pairs, against the portable kernel's.
template <class T>
void expect_portable_sums(int k, const std::vector<T> &w, const std::vector<T> &x,
                          const std::string &where) {
  ryn_exact_state expected = {{0}}, actual = {{0}};
  add_by(ed::kPortable, &expected, w.data(), 1, x.data(), 1, w.size());
  add_by(k, &actual, w.data(), 1, x.data(), 1, w.size());
  EXPECT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(actual)))
      << ed::kernel_name(k) << ", " << where << (sizeof(T) == 4 ? ", float" : ", double");
}

// The edges of the kernels' level pass, which adds a block in floating
// point when its terms lie close enough to the blocks' before it.  Two
// blocks set the plan: products near 2^11 and weights near 1, with one
// pair a block whose product (or weight) lies `deep` fields lower, so that
// the plan has more levels.  Then a block holds one probe, d fields below
// the others, for every d about the depth each level count holds; its
// significands are all ones (for products, 1 + 2^-52 for weights), so that
// its lowest bit falls below the last level's grid just past the edge.
// Last, blocks whose products all lie j fields above the plan's.
template <class T>
void level_edges(int k) {
  constexpr bool kDouble = sizeof(T) == sizeof(double);
  constexpr int kBits = kDouble ? 52 : 23;
  const double ones = 2 - std::ldexp(1.0, -kBits), odd = 1 + std::ldexp(1.0, -kBits);
  auto call = [&](int deep, bool weights, int d, int above) {
    std::vector<T> w(1024), x(1024);
    for (std::size_t i = 0; i < w.size(); ++i) {
      w[i] = T(1.5);
      x[i] = T(1.25 * 1024);
      if (i < 512 && i % 256 == 7 && deep > 0) (weights ? w[i] : x[i]) *= std::ldexp(T(1), -deep);
      // With weight probes, a sample 40 fields down gives the plan one
      // product level more than weight levels, so that the weights' bound
      // (not the products') decides at every weight level count.
      if (i < 512 && i % 256 == 9 && weights) x[i] *= std::ldexp(T(1), -40);
      if (i >= 768 && above > 0) {
        // Products above the plan's top, or (weights) weights above theirs.
        w[i] = T(weights ? std::ldexp(ones, above) : ones);
        x[i] = T(std::ldexp(ones, weights ? 10 - above : 10 + above));
      }
    }
    if (weights && d >= 0) {
      w[612] = T(std::ldexp(odd, -d));
      x[612] = T(1);
    } else if (d >= 0) {
      w[612] = T(ones);
      x[612] = T(std::ldexp(ones, 10 - d));
    }
    expect_portable_sums<T>(k, w, x,
                            std::string(weights ? "weights" : "products") + " deep " +
                                std::to_string(deep) + ", probe " + std::to_string(d) + ", above " +
                                std::to_string(above));
  };
  for (bool weights : {false, true})
    for (int deep : kDouble ? std::vector<int>{0, 30, 74, 118} : std::vector<int>{0, 44, 88})
      for (int d = deep > 8 ? deep - 8 : 0; d <= deep + 56; ++d) call(deep, weights, d, 0);
  for (bool weights : {false, true})
    for (int above = 1; above <= 10; ++above) call(0, weights, -1, above);
  // A subnormal sample, whose exponent field understates how far below
  // the others its product's bits reach, under weights near 2^1000.
  if constexpr (kDouble) {
    std::vector<double> w(600, 1.5 * 0x1p1000), x(600, 1.25 * 0x1p-1000);
    w[400] = std::ldexp(ones, 1000);
    x[400] = 3 * 0x1p-1074;
    expect_portable_sums<double>(k, w, x, "a subnormal sample");
  }
  // A subnormal weight, whose exponent field understates how far below
  // 2^-1022 its product's bits reach: weights near 2^-988 (their last
  // level's grid 2^-1074, where a normal weight of 2^-1022 still fits)
  // and samples near 2^1000, with one near 2^960 in the blocks before
  // the probe's (three product levels).
  if constexpr (kDouble) {
    std::vector<double> w(768, 1.5 * 0x1p-988), x(768, 1.25 * 0x1p1000);
    x[7] = x[263] = 1.25 * 0x1p960;
    w[600] = 3 * 0x1p-1074;
    x[600] = std::ldexp(ones, 1000);
    expect_portable_sums<double>(k, w, x, "a subnormal weight");
  }
  // 2^21 pairs of the largest significands: a level's lanes gain about
  // 2^48 a block, so they are deposited long before their sums would
  // overflow.
  {
    std::vector<T> w(std::size_t{1} << 21, T(ones)), x(w.size(), T(std::ldexp(ones, 10)));
    expect_portable_sums<T>(k, w, x, "2^21 pairs");
  }
  // Products of random significands near 2^s and weights near 2^t, beside
  // the least and the greatest tops a plan may have (products and weights
  // near the least normal, products near overflow).
  splitmix rng(static_cast<std::uint64_t>(k));
  auto scaled = [&](int s, int t) {
    std::vector<T> w(600), x(600);
    for (std::size_t i = 0; i < w.size(); ++i) {
      const int a = t + static_cast<int>(rng.between(-2, 0));
      // Every significand bit random, so that e reaches the last level.
      auto significand = [&] { return 1 + static_cast<double>(rng.bits() >> 12) * 0x1p-52; };
      w[i] = T(std::ldexp(significand(), a));
      x[i] = T(std::ldexp(significand(), s - a));
    }
    expect_portable_sums<T>(
        k, w, x, "products near 2^" + std::to_string(s) + ", weights 2^" + std::to_string(t));
  };
  if constexpr (kDouble) {
    for (int s = -1000; s <= -890; ++s) scaled(s, s / 2);
    for (int s = 995; s <= 1030; ++s) scaled(s, s / 2);
    for (int t = -1022; t <= -950; ++t) scaled(t, t);
  } else {
    for (int s = -300; s <= -200; s += 5) scaled(s, s / 2);
  }
}

TEST(ExactKernels, LevelEdges) {
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (k == ed::kPortable || !ed::kernel_available(k)) continue;
    level_edges<double>(k);
    level_edges<float>(k);
  }
}

// One missing or special value alone among clustered pairs, in the first
// block (planned from itself) or a later one: the level pass masks it and
// its flag alone decides, so a flag set wrongly, or a weight lost, shows.
TEST(ExactKernels, LevelPassMasksOneSpecialValue) {
  const std::uint64_t kClean = 0;
  struct special {
    const char *what;
    std::uint64_t w, x;  // bits; kClean keeps the pair's own
  };
  const special cases[] = {
      {"NaN weight", 0x7ff8000000000000, kClean},
      {"negative NaN weight", 0xfff8000000000001, kClean},
      {"+inf weight", 0x7ff0000000000000, kClean},
      {"-inf weight", 0xfff0000000000000, kClean},
      {"+inf sample", kClean, 0x7ff0000000000000},
      {"-inf sample", kClean, 0xfff0000000000000},
      {"quiet NaN sample", kClean, 0x7ff8000000000000},
      {"negative NaN sample", kClean, 0xfff8000000000000},
      {"least signalling NaN sample", kClean, 0x7ff0000000000001},
      {"largest negative NaN sample", kClean, 0xffffffffffffffff},
  };
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (k == ed::kPortable || !ed::kernel_available(k)) continue;
    for (const special &c : cases)
      for (std::size_t at : {std::size_t{3}, std::size_t{700}}) {
        splitmix rng(at);
        std::vector<double> w(1024), x(1024);
        for (std::size_t i = 0; i < w.size(); ++i) {
          w[i] = random_double(rng, 1020, 1026, true);
          x[i] = random_double(rng, 1030, 1034, false);
        }
        if (c.w != kClean) w[at] = ryn_test::double_from_bits(c.w);
        if (c.x != kClean) x[at] = ryn_test::double_from_bits(c.x);
        const std::string where = std::string(c.what) + " at " + std::to_string(at);
        expect_portable_sums<double>(k, w, x, where);
        expect_portable_sums<float>(k, std::vector<float>(w.begin(), w.end()),
                                    std::vector<float>(x.begin(), x.end()), where);
      }
  }
}

// A NaN weight settles the plain level pass by a scan of the weights, which
// must still see a weight above the levels' top beside it: a block after
// clustered ones holds a NaN weight and one weight 2^k larger than the
// rest, for k about the headroom of the tops, and the plain pass then
// either holds it or leaves the block to the general pass.
TEST(ExactKernels, NanWeightBesideALargeWeight) {
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (k == ed::kPortable || !ed::kernel_available(k)) continue;
    for (int big : {1, 2, 3, 4, 8, 40, 200}) {
      splitmix rng(static_cast<std::uint64_t>(big));
      std::vector<double> w(1024), x(1024);
      for (std::size_t i = 0; i < w.size(); ++i) {
        w[i] = random_double(rng, 1020, 1026, true);
        x[i] = random_double(rng, 1030, 1034, false);
      }
      w[700] = std::numeric_limits<double>::quiet_NaN();
      w[701] = std::ldexp(0x1.fffffffffffffp0, 3 + big);
      const std::string where = "a NaN weight beside 2^" + std::to_string(3 + big);
      expect_portable_sums<double>(k, w, x, where);
      expect_portable_sums<float>(k, std::vector<float>(w.begin(), w.end()),
                                  std::vector<float>(x.begin(), x.end()), where);
    }
  }
}

// The random calls of the oracle tests (exact_calls.hpp: every shape, with
// strides, rejected pairs and specials, under random rounding modes), each
// added by every kernel into an empty state or one holding the previous
// calls' pairs: the portable kernel's encoding and bits.
//
// Environment: RYN_EXACT_SEED as for exact_oracle_test.cpp; RYN_EXACT_CASES
// scales the number of calls (a tenth of it per element type here).
template <class T>
void random_calls_match_portable(int kernel) {
  const std::uint64_t seed = ryn_test::env_or("RYN_EXACT_SEED", 20261225);
  const std::uint64_t cases = ryn_test::env_or("RYN_EXACT_CASES", 1000000) / 10;
  auto add = [](int k, ryn_exact_state &s, const ryn_oracle::recorded_call<T> &c) {
    add_by(k, &s, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
  };
  int failures = 0;
  ryn_exact_state before = {{0}};
  for (std::uint64_t i = 0; i < cases && failures < 10; ++i) {
    const ryn_oracle::recorded_call<T> c = ryn_exact_test::exact_call<T>(seed, i);
    splitmix rng(seed ^ i);
    ryn_exact_state expected = rng.chance(0.5) ? before : ryn_exact_state{{0}}, actual = expected;
    {
      ryn_oracle::poison_rejected_samples<T> poison(c);
      ryn_test::rounding_scope scope(c.fe_mode);
      add(ed::kPortable, expected, c);
      add(kernel, actual, c);
    }
    double t1, t2;
    const double m1 = ryn_exact_finish(&expected, &t1), m2 = ryn_exact_finish(&actual, &t2);
    if (encoding(expected) != encoding(actual) || !ryn_test::same_bits(m1, m2) ||
        !ryn_test::same_bits(t1, t2)) {
      ++failures;
      ADD_FAILURE() << ed::kernel_name(kernel) << ", " << ryn_test::type_names::GetName<T>(0)
                    << " call " << i << " of seed " << seed << ": mean " << ryn_test::hex(m2)
                    << " total " << ryn_test::hex(t2) << ", portable " << ryn_test::hex(m1)
                    << " total " << ryn_test::hex(t1) << "\n"
                    << ryn_oracle::describe(c);
    }
    before = i % 16 == 15 ? ryn_exact_state{{0}} : expected;
  }
}

TEST(ExactKernels, RandomCallsGiveThePortableSums) {
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (k == ed::kPortable) continue;
    if (!ed::kernel_available(k)) {
      std::printf("kernel %s: not run by this CPU or build, not compared\n", ed::kernel_name(k));
      continue;
    }
    random_calls_match_portable<double>(k);
    random_calls_match_portable<float>(k);
  }
}

// Every kernel reads no sample of a rejected pair, skipping NaN samples or
// not: the accepted pairs' samples end where a guard page begins, and the
// rejected pairs after them, their samples on the guard, fill the rest of
// the vectors and blocks.
template <class T>
void rejected_samples_unread(const ryn_test::guard_page &guard, int kernel, bool skip_nan) {
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  const T rejected[] = {T(0), T(-0.0), T(-1), -inf, nan};
  // In place, and packed first (stride 2, its samples within the page
  // before the guard: at most 4096 bytes).
  for (std::size_t stride : {std::size_t{1}, std::size_t{2}})
    for (std::size_t accepted :
         {std::size_t{1}, std::size_t{3}, stride == 1 ? 300 : 2000 / sizeof(T)}) {
      const std::size_t n = accepted + 260;
      std::vector<T> w(n);
      for (std::size_t i = 0; i < n; ++i) w[i] = i < accepted ? T(2) : rejected[i % 5];
      T *x = guard.ending_at_guard<T>((accepted - 1) * stride + 1);
      for (std::size_t i = 0; i < accepted; ++i) x[i * stride] = T(i % 2 ? 1.5 : -1.5);
      ryn_exact_state s = {{0}};
      add_by(kernel, &s, w.data(), 1, x, stride, n, skip_nan);
      double total = 0;
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result,
                          accepted % 2 ? -1.5 / static_cast<double>(accepted) : 0.0,
                          ryn_exact_finish(&s, &total))
          << ed::kernel_name(kernel) << ", " << accepted << " accepted, stride " << stride;
      EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, 2.0 * static_cast<double>(accepted), total);
    }
}

TEST(ExactKernels, RejectedSamplesUnread) {
  const ryn_test::guard_page guard;
  ASSERT_TRUE(guard.ok()) << "the guard page could not be made";
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (!ed::kernel_available(k)) continue;
    for (bool skip_nan : {false, true}) {
      rejected_samples_unread<double>(guard, k, skip_nan);
      rejected_samples_unread<float>(guard, k, skip_nan);
    }
  }
}

// Every kernel reads no sample of an infinite weight, and a NaN or
// infinite sample there counts for nothing: accepted pairs, then pairs of
// weight +inf (among rejected ones, through the vectors and blocks) whose
// samples lie on the guard page give the sums, flags included, of the same
// pairs with those samples readable and NaN, +inf or -inf, or 0 added by
// the portable kernel.
template <class T>
void infinite_weights_samples_unread(const ryn_test::guard_page &guard, int kernel) {
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  auto add = [](int k, ryn_exact_state &s, const T *w, const T *x, std::size_t n) {
    add_by(k, &s, w, 1, x, 1, n);
  };
  // Up to 3000 bytes of accepted samples: they fit the page before the
  // guard, and for double and float they fill more than a block.
  for (std::size_t accepted : {std::size_t{1}, 3000 / sizeof(T)}) {
    const std::size_t n = accepted + 260;
    std::vector<T> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = i < accepted ? T(2) : i % 3 ? inf : T(-1);
    T *on_guard = guard.ending_at_guard<T>(accepted);
    for (std::size_t i = 0; i < accepted; ++i) on_guard[i] = T(i % 2 ? 1.5 : -1.5);
    std::vector<T> readable(n, T(0));
    for (std::size_t i = 0; i < accepted; ++i) readable[i] = on_guard[i];
    ryn_exact_state expected = {{0}}, actual = {{0}};
    add(ed::kPortable, expected, w.data(), readable.data(), n);
    add(kernel, actual, w.data(), on_guard, n);
    const std::string where = std::string(ed::kernel_name(kernel)) + ", " +
                              ryn_test::type_names::GetName<T>(0) + ", " +
                              std::to_string(accepted) + " accepted";
    EXPECT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(actual))) << where;
    for (T special : {nan, inf, -inf}) {
      for (std::size_t i = accepted; i < n; ++i) readable[i] = special;
      ryn_exact_state s = {{0}};
      add(kernel, s, w.data(), readable.data(), n);
      EXPECT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(s)))
          << where << ", samples " << static_cast<double>(special);
    }
    double total = 0;
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, ryn_test::double_from_bits(RYN_EXACT_NAN_BITS),
                        ryn_exact_finish(&actual, &total))
        << where;
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, std::numeric_limits<double>::infinity(), total)
        << where;
  }
}

TEST(ExactKernels, InfiniteWeightsSamplesUnread) {
  const ryn_test::guard_page guard;
  ASSERT_TRUE(guard.ok()) << "the guard page could not be made";
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (!ed::kernel_available(k)) continue;
    infinite_weights_samples_unread<double>(guard, k);
    infinite_weights_samples_unread<float>(guard, k);
  }
  infinite_weights_samples_unread<long double>(guard, ed::kPortable);
}

#if RYN_TEST_HAVE_MXCSR
// The kernels run under any SSE control: denormals-are-zero, flush to zero
// and each rounding direction give the sums of the default control, and
// the caller's MXCSR, sticky flags included, is as it was.
TEST(ExactKernels, AnyMxcsr) {
  for (const ryn_test::mxcsr_setting &m : ryn_test::kMxcsrSettings) {
    for (int k = 0; k < ed::kKernelCount; ++k) {
      if (!ed::kernel_available(k)) continue;
      for (Data d : {Data::kTinyProducts, Data::kClustered}) {
        splitmix rng(k * 10 + static_cast<int>(d));
        std::vector<double> w(600), x(600);
        for (std::size_t i = 0; i < w.size(); ++i) make(d, rng, w[i], x[i], i, false);
        ryn_exact_state expected = {{0}}, actual = {{0}};
        ed::add_double(ed::kPortable, &expected, w.data(), 1, x.data(), 1, w.size());
        unsigned before, after;
        {
          ryn_test::mxcsr_scope scope(m.bits);
          before = ryn_test::read_mxcsr();
          ed::add_double(k, &actual, w.data(), 1, x.data(), 1, w.size());
          after = ryn_test::read_mxcsr();
        }
        EXPECT_EQ(hex_bytes(encoding(expected)), hex_bytes(encoding(actual)))
            << ed::kernel_name(k) << " " << m.name;
        EXPECT_EQ(before, after) << ed::kernel_name(k) << " " << m.name;
      }
    }
  }
}
#endif

}  // namespace
