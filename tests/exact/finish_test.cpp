// The finish against MPFR: the sums computed exactly with MPFR (enough
// bits for any double pair), divided and rounded by MPFR to a double,
// subnormals included.  The pairs are drawn to make hard quotients: nearly
// equal samples (ties and near-ties), wide exponent ranges, subnormal
// means, and ties whose sums are far longer than the division's first
// estimate reads (64 bits of each).
#include <mpfr.h>

#include <vector>

#include "core/exact/kernels.hpp"
#include "core/exact/natural.hpp"
#include "exact/exact_support.hpp"

namespace {

namespace ed = ryn::exact_detail;
using ryn_exact_test::random_double;
using ryn_test::splitmix;

// sum(w x) / sum(w) over the pairs with w > 0, all finite, rounded to
// nearest double by MPFR.
double mpfr_mean(const std::vector<double> &w, const std::vector<double> &x, double &total) {
  mpfr_t sw, sp, t, q;
  const mpfr_prec_t prec = 4400;  // 2^-2148 .. 2^2048 times a count
  mpfr_inits2(prec, sw, sp, t, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_zero(sw, 1);
  mpfr_set_zero(sp, 1);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (!(w[i] > 0)) continue;
    mpfr_add_d(sw, sw, w[i], MPFR_RNDN);
    mpfr_set_d(t, w[i], MPFR_RNDN);
    mpfr_mul_d(t, t, x[i], MPFR_RNDN);
    mpfr_add(sp, sp, t, MPFR_RNDN);
  }
  if (mpfr_zero_p(sw)) {
    total = 0;
    mpfr_clears(sw, sp, t, static_cast<mpfr_ptr>(nullptr));
    return 0;
  }
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_init2(q, 53);
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  int inex = mpfr_div(q, sp, sw, MPFR_RNDN);
  mpfr_subnormalize(q, inex, MPFR_RNDN);
  const double mean = mpfr_get_d(q, MPFR_RNDN);
  inex = mpfr_set(q, sw, MPFR_RNDN);
  mpfr_subnormalize(q, inex, MPFR_RNDN);
  total = mpfr_get_d(q, MPFR_RNDN);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  mpfr_clears(sw, sp, t, q, static_cast<mpfr_ptr>(nullptr));
  return mean;
}

TEST(ExactFinish, AgainstMpfr) {
  splitmix rng(99);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = 1 + rng.below(round % 3 == 0 ? 3 : 12);
    std::vector<double> w(n), x(n);
    const int kind = round % 6;
    const double base = random_double(rng, 1, 2046, false);
    const double next = std::nextafter(base, base * 2);
    for (std::size_t i = 0; i < n; ++i) {
      switch (kind) {
        case 0:  // samples within a few units of one value: ties and near ties
          w[i] = static_cast<double>(1 + rng.below(4));
          x[i] = std::nextafter(base, rng.chance(0.5) ? 0.0 : base * 2) +
                 (rng.chance(0.5) ? 0 : base * 0x1p-52);
          break;
        case 1:  // subnormal and tiny means
          w[i] = random_double(rng, 1, 2046, true);
          x[i] = random_double(rng, 0, 3, false);
          break;
        case 2:  // anything
          w[i] = random_double(rng, 0, 2046, rng.chance(0.8));
          x[i] = random_double(rng, 0, 2046, false);
          break;
        case 3:  // cancellation
          w[i] = random_double(rng, 1000, 1046, true);
          x[i] = i % 2 ? -x[i - 1] * (1 + 0x1p-40 * rng.below(3))
                       : random_double(rng, 1000, 1100, false);
          break;
        case 4:  // weights far apart
          w[i] = random_double(rng, rng.chance(0.5) ? 1 : 2000, rng.chance(0.5) ? 40 : 2046, true);
          x[i] = random_double(rng, 900, 1100, false);
          break;
        default:  // a tie: pairs of one weight on two neighbours, with weights
                  // over 2^+-100; an odd last pair with a tiny weight makes it a
                  // near tie
          w[i] = i % 2 ? w[i - 1] : random_double(rng, 923, 1123, true);
          if (i % 2 == 0 && i + 1 == n) w[i] = random_double(rng, 700, 800, true);
          x[i] = i % 2 ? next : base;
          break;
      }
    }
    double expected_total = 0;
    const double expected = mpfr_mean(w, x, expected_total);
    for (int k = 0; k < ed::kKernelCount; ++k) {
      if (!ed::kernel_available(k)) continue;
      ryn_exact_state s = {{0}};
      ed::add_double(k, &s, w.data(), 1, x.data(), 1, n);
      double total = 0;
      const double mean = ryn_exact_finish(&s, &total);
      std::string pairs;
      for (std::size_t i = 0; i < n; ++i)
        pairs += " (" + ryn_test::hex(w[i]) + ", " + ryn_test::hex(x[i]) + ")";
      ASSERT_PRED_FORMAT2(ryn_test::same_bits_result, expected, mean)
          << ed::kernel_name(k) << ", round " << round << ":" << pairs;
      ASSERT_PRED_FORMAT2(ryn_test::same_bits_result, expected_total, total)
          << ed::kernel_name(k) << ", round " << round;
    }
  }
}

// The division alone on operands far longer than sums of double pairs
// reach (up to the products' 2060 digits): x = q * y + r built digit by
// digit for a known q and r < y, so floor(x / y) is q, exact when r is 0.
// The divisors' top 64 bits are random, all ones, or 2^63 followed by
// ones below them, where the first estimate is furthest off.
TEST(ExactFinish, DivisionOfLongOperands) {
  splitmix rng(7);
  using digits = std::vector<std::uint32_t>;
  const int lengths[] = {1, 2, 3, 40, 1000, 2059};
  int checked = 0;
  for (int ny : lengths) {
    for (int shape = 0; shape < 3; ++shape) {
      digits y(ny);
      for (std::uint32_t &d : y) d = static_cast<std::uint32_t>(rng.bits());
      if (shape == 1 || shape == 2) {
        for (int i = ny - 1; i >= 0 && i >= ny - 3; --i) y[i] = 0xffffffffu;
      }
      if (shape == 2) y[ny - 1] = 1;  // 2^(32 ny - 32), then ones
      y[ny - 1] |= 1;                 // a nonzero top digit
      const bool unit = ny == 1 && y[0] == 1;
      for (int remainder = 0; remainder < 3; ++remainder) {
        if (unit && remainder == 1) continue;  // r must lie below y
        // q in [2^54, 2^56): x's bit length is y's plus 55 for about half of them.
        for (int tries = 0; tries < 8; ++tries) {
          const std::uint64_t q = (std::uint64_t{1} << 54) | (rng.bits() >> 8);
          digits x(ny + 2, 0);
          std::uint64_t carry = 0;
          for (int i = 0; i < ny + 2; ++i) {  // q * y, then + r
            const std::uint64_t yi = i < ny ? y[i] : 0, yj = i >= 1 && i - 1 < ny ? y[i - 1] : 0;
            const std::uint64_t lo = (q & 0xffffffffu) * yi, hi = (q >> 32) * yj;
            const std::uint64_t sum =
                (lo & 0xffffffffu) + (hi & 0xffffffffu) + (carry & 0xffffffffu);
            x[i] = static_cast<std::uint32_t>(sum);
            carry = (sum >> 32) + (lo >> 32) + (hi >> 32) + (carry >> 32);
          }
          digits r(ny, 0);  // 0, 1 or y - 1
          if (remainder == 1) r[0] = 1;
          if (remainder == 2) {
            r = y;
            for (int i = 0; i < ny && r[i]-- == 0; ++i) {
            }
          }
          carry = 0;
          for (int i = 0; i < ny + 2; ++i) {
            const std::uint64_t t = std::uint64_t{x[i]} + (i < ny ? r[i] : 0) + carry;
            x[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
          }
          int nx = ny + 2;
          while (nx > 0 && x[nx - 1] == 0) --nx;
          if (ed::bit_length(x.data(), nx) != ed::bit_length(y.data(), ny) + 55) continue;
          const bool exact = remainder == 0 || (remainder == 2 && unit);
          digits scratch(ny + 2);
          const ed::quotient got = ed::divide(x.data(), nx, y.data(), ny, scratch.data());
          EXPECT_EQ(q, got.q) << ny << " digits, shape " << shape << ", remainder " << remainder;
          EXPECT_EQ(exact, got.exact) << ny << " digits, shape " << shape;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
