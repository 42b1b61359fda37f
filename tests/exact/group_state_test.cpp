// The compact group state against the accumulator: every group that does
// not spill has the bits of ryn_exact_add and ryn_exact_finish over its
// rows, and the bytes of ryn_exact_serialize, on data that reaches the
// state's edges (subnormal and zero factors, signs that cancel, the
// windows' ends), and the rows it cannot hold spill their group rather
// than wrap.
#include <ryn/exact.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/exact/group_state.hpp"
#include "exact/exact_support.hpp"

namespace {

namespace ec = ryn::exact_detail::compact;
using ryn_exact_test::random_double;
using ryn_test::splitmix;

struct rows {
  std::vector<std::size_t> code;
  std::vector<double> w, x;
};

// Updates a state per group over the rows (weights not greater than zero
// skipped, as the caller does), then checks every group that did not spill
// against the accumulator over its rows; returns the number that spilled.
std::size_t check_groups(const rows &r, std::size_t groups, int max_shift, const char *what) {
  std::vector<ec::group_state> states(groups, ec::group_state{});
  for (std::size_t i = 0; i < r.w.size(); ++i)
    if (r.w[i] > 0)
      ec::add_row(states[r.code[i]], ec::double_bits(r.w[i]), ec::double_bits(r.x[i]), max_shift);
  std::size_t spilled = 0;
  for (std::size_t k = 0; k < groups; ++k) {
    if (states[k].spilled) {
      ++spilled;
      continue;
    }
    std::vector<double> w, x;
    for (std::size_t i = 0; i < r.w.size(); ++i) {
      if (r.code[i] != k) continue;
      w.push_back(r.w[i]);
      x.push_back(r.x[i]);
    }
    ryn_exact_state s;
    ryn_exact_clear(&s);
    ryn_exact_add(&s, w.data(), 1, x.data(), 1, w.size());
    double expected_total = 0, total = 0;
    const double expected = ryn_exact_finish(&s, &expected_total);
    const double mean = ec::finish(states[k], &total);
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, expected, mean) << what << ", group " << k;
    EXPECT_PRED_FORMAT2(ryn_test::same_bits_result, expected_total, total)
        << what << ", group " << k;
    // The state's own encoding is the accumulator's, byte for byte.
    std::vector<unsigned char> want(RYN_EXACT_SERIALIZED_MAX), got(RYN_EXACT_SERIALIZED_MAX);
    want.resize(ryn_exact_serialize(&s, want.data(), want.size()));
    got.resize(ec::serialize(states[k], got.data(), got.size()));
    EXPECT_EQ(want, got) << what << ", group " << k;
  }
  return spilled;
}

TEST(ExactGroupState, EachGroupIsTheAccumulators) {
  struct kind {
    const char *what;
    int w_lo, w_hi, x_lo, x_hi;  // exponent fields
    double zero_x, subnormal, rejected;
    bool may_spill;
  };
  const kind kinds[] = {
      {"clustered", 1020, 1024, 1027, 1030, 0, 0, 0, false},
      {"signs, zeros and rejected weights", 1015, 1025, 1010, 1030, 0.1, 0, 0.2, false},
      {"subnormal factors", 1, 12, 1, 12, 0, 0.3, 0, false},
      {"weights over 2^+-100: some groups spill", 923, 1123, 1000, 1040, 0, 0, 0, true},
      {"tiny and huge products", 1, 2046, 1, 2046, 0.05, 0.05, 0.1, true},
  };
  splitmix rng(31);
  for (const kind &k : kinds) {
    rows r;
    const std::size_t groups = 40;
    for (int i = 0; i < 4000; ++i) {
      r.code.push_back(rng.below(groups));
      double w = random_double(rng, k.w_lo, k.w_hi, true);
      double x = random_double(rng, k.x_lo, k.x_hi, false);
      if (rng.chance(k.subnormal)) w = random_double(rng, 0, 0, true);
      if (rng.chance(k.subnormal)) x = random_double(rng, 0, 0, false);
      if (rng.chance(k.zero_x)) x = rng.chance(0.5) ? 0.0 : -0.0;
      if (rng.chance(k.rejected)) w = rng.chance(0.5) ? -w : 0.0;
      r.w.push_back(w);
      r.x.push_back(x);
    }
    const std::size_t spilled =
        check_groups(r, groups, ec::product_shift_limit(r.w.size()), k.what);
    if (!k.may_spill) {
      EXPECT_EQ(0u, spilled) << k.what;
    }
  }
}

// Sums whose every carry shows in the result: pairs (w, x) and (w, -x)
// that cancel exactly, beside a few products at the bottom of the window
// (32 binades below the first row, which sets the base), so that the
// mean is theirs and a carry lost in the low words moves it; and small
// integers, whose products end in zero words, with negative means, where
// the magnitude's complement carries across whole words.
TEST(ExactGroupState, CarriesAcrossWords) {
  splitmix rng(5);
  const std::size_t groups = 20;
  rows r;
  for (std::size_t k = 0; k < groups; ++k) {
    auto add = [&](double w, double x) {
      r.code.push_back(k);
      r.w.push_back(w);
      r.x.push_back(x);
    };
    add(1.0, 1.0);  // the base: products from 2^-32 up
    for (int i = 0; i < 50; ++i) {
      const double w = random_double(rng, 1015, 1030, true),
                   x = random_double(rng, 1010, 1030, false);
      add(w, x);
      add(w, -x);
    }
    add(1.0, -1.0);
    // The mean's own products: random ones, or one whose low word is zero
    // and whose sum is negative, so that its magnitude carries from the
    // low word into the next.
    if (k % 2 == 0) {
      for (int i = 0; i < 3; ++i)
        add(random_double(rng, 1010, 1011, true), random_double(rng, 1004, 1005, false));
    } else {
      add(0x1p-13, -0x1.8p-19);
    }
  }
  for (std::size_t k = groups; k < 2 * groups; ++k) {
    for (int i = 0; i < 12; ++i) {
      r.code.push_back(k);
      r.w.push_back(static_cast<double>(1 + rng.below(4)));
      r.x.push_back(-static_cast<double>(1 + rng.below(8)) * (i % 3 ? 1 : 0x1p-20));
    }
  }
  EXPECT_EQ(0u, check_groups(r, 2 * groups, 63, "carries"));
}

// The windows' edges, 32 fields below and 31 above the first row's, for
// weights and for products, subnormal factors, and the special values
// inside the windows: a group of two rows, the first setting the grid.
TEST(ExactGroupState, WindowsAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct edge {
    double w0, x0, w1, x1;
    bool spills;
  };
  const edge edges[] = {
      {1, 1, 0x1p-32, 0x1p32, false},
      {1, 1, 0x1p-33, 0x1p33, true},  // weights below
      {1, 1, 0x1p31, 0x1p-31, false},
      {1, 1, 0x1p32, 0x1p-32, true},  // weights above
      {1, 1, 1, 0x1p-32, false},
      {1, 1, 1, 0x1p-33, true},  // products below
      {1, 1, 1, -0x1p31, false},
      {1, 1, 1, 0x1p32, true},               // products above
      {1, 0x1p-1040, 3, -0x1p-1050, false},  // subnormal samples
      {0x1p-1050, 1, 0x1p-1060, 3, false},   // subnormal weights
      {1, 1, 1, 0.0, false},
      {1, 1, 1, -0.0, false},  // zero samples
      {1, 1, inf, 1, true},
      {1, 1, 1, inf, true},
      {1, 1, 1, -inf, true},
      {1, 1, 1, nan, true},
      // Beside the largest finite values, whose windows reach the fields
      // of infinities and NaNs.
      {0x1p1023, 1, inf, 1, true},
      {1, 0x1p1023, 1, inf, true},
      {1, 0x1p1023, 1, nan, true},
  };
  for (const edge &e : edges) {
    rows r{{0, 0}, {e.w0, e.w1}, {e.x0, e.x1}};
    EXPECT_EQ(e.spills ? 1u : 0u, check_groups(r, 1, 63, "an edge"))
        << ryn_test::hex(e.w1) << ", " << ryn_test::hex(e.x1);
  }
}

// Floats widened by their bits, as a conversion in the default
// environment widens them (denormals-are-zero would flush the subnormals):
// every subnormal, the normals' ends, zeros and infinities.
TEST(ExactGroupState, FloatsWidenExactly) {
  std::vector<std::uint32_t> bits;
  for (std::uint32_t f = 0; f < 0x800000; f += 7) bits.push_back(f);
  for (std::uint32_t f : {0x7fffffu, 0x800000u, 0x3f800000u, 0x7f7fffffu, 0x7f800000u})
    bits.push_back(f);
  for (std::uint32_t b : bits) {
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      const float f = ryn::detail::bits_as<float>(b | sign);
      ASSERT_EQ(ryn::detail::bits_as<std::uint64_t>(static_cast<double>(f)), ec::double_bits(f))
          << std::hex << (b | sign);
    }
  }
}

// The headroom: `rows` products at the largest shift product_shift_limit
// allows, every significand all ones, stay exact; one shift more, which
// for 2^22 + 1 such rows would carry into the sign bit, spills instead.
TEST(ExactGroupState, LargestShiftsHoldTheirRows) {
  const double big = 0x1.fffffffffffffp+0;  // significand 2^53 - 1
  for (std::size_t count : {(std::size_t{1} << 22) + 2, (std::size_t{1} << 22) - 1}) {
    const int limit = ec::product_shift_limit(count);
    for (int shift : {limit, limit + 1}) {
      if (shift > 63) continue;
      // The first row sets the bases 32 fields below its own; the others
      // lie `shift` fields above the product base, and their weights at
      // the weights' largest shift, 63, whose sum then reaches its third
      // word.
      rows r;
      r.code.assign(count, 0);
      r.w.assign(count, std::ldexp(big, 31));
      r.x.assign(count, std::ldexp(big, shift - 32 - 31));
      r.w[0] = 1.0;
      r.x[0] = 1.0;
      const std::size_t spilled = check_groups(r, 1, limit, "the largest shifts");
      EXPECT_EQ(shift > limit ? 1u : 0u, spilled) << count << " rows, shift " << shift;
    }
  }
}

}  // namespace
