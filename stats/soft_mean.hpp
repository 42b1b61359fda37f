// The mean update of the software backend:
//   d = x - mean;  step = d * q;  mean = mean + step;
// each rounded to the 64-bit format, with the x87's bits.
//
// Most of the time the samples lie near the mean and the step is small: x
// is then on the mean's grid (a whole number of the mean's last places),
// so d is exact, and the new mean stays in the mean's binade.  The update
// is then done on integers in units of the mean's last place: the
// difference of two significands, one multiplication by q's significand
// and one shift, a short chain from one mean to the next.  The step is not
// rounded on its own: rounding the exact sum instead gives the same bits
// unless the sum lies within half a step's last place of a rounding
// boundary, which is tested for.  Everything else -- samples of the other
// sign or further away, a large q, a sum next to a boundary or leaving the
// binade, anything not finite, values near the ends of the range -- is
// done with the general operations.
#ifndef RYN_STATS_SOFT_MEAN_HPP
#define RYN_STATS_SOFT_MEAN_HPP

#include <cstdint>

#include "soft_arithmetic.hpp"

namespace ryn::detail::soft {

// mean + d * q, the product rounded and then the sum, when the sum stays in
// the mean's binade.  d and q are finite, nonzero and normalised, the mean
// too, all well inside the range; returns false, leaving the mean alone,
// when the shortcut does not apply.
//
// The proof.  Let the mean be m * u with u its last place, and write the
// step in units of u: |d * q| = y = P / 2^(64 + k) with P = d.m * q.m <
// 2^128 and k = (mean.e - d.e) - q.e - 1, taken in [1, 63].  The x87 rounds
// P to 64 bits, an error of at most beta = 2^(p - 64) / 2^(64 + k) <= 1/4
// (p <= 127 the top bit of P), and then the sum to a whole number.  With r
// = floor(y + 1/2): when no whole number lies within beta of y + 1/2 (the
// band test: P.hi + 1 covers 2^(p - 64), and catches the ties), the rounded
// step rounds to r too, so the sum is m + r (signs alike) or m - r
// (opposite), provided it stays in the binade: m + r < 2^64, so the sum
// with the rounded step, less than m + r + 1/2, rounds below 2^64; m - r >
// 2^63, so it rounds above 2^63.  r <= 2^63 - 1 since P <= (2^64 - 1)^2.
RYN_INLINE bool add_step(extended &mean, const extended &d, const extended &q) noexcept {
  const u64 k = static_cast<u64>(mean.e - d.e - q.e - 1);
  if (RYN_SOFT_UNLIKELY(k - 1 >= 63)) return false;
  const unsigned shift = static_cast<unsigned>(k);
  const u128 p = multiply_wide(d.m, q.m);
  // r = floor(y + 1/2) = ceil(t / 2) with t = floor(P / 2^(63 + k)).
  const u64 t = p.hi >> (shift - 1);
  const u64 r = (t >> 1) + (t & 1);
  // Near a boundary when (P + half) mod 2^(64 + k) lies within the band of
  // 0; the band, up to 2^64, and twice it are 128-bit numbers.
  const u64 half = (u64{1} << shift) >> 1;
  const u64 mask = (u64{1} << shift) - 1;
  const u64 band_lo = p.hi + 1;
  const u64 band_hi = static_cast<u64>(band_lo == 0);
  const u128 g = add128({(p.hi + half) & mask, p.lo}, {band_hi, band_lo});
  const u128 twice{(band_hi << 1) | (band_lo >> 63), band_lo << 1};
  const u64 near_boundary = subtract128({g.hi & mask, g.lo}, twice).hi >> 63;
  // The sum, and whether it left the binade: as masks and sign bits, since
  // the signs of d and the mean are as random as the data.
  const u64 opposite = 0 - (d.negative ^ mean.negative);
  const u64 result = mean.m + ((r ^ opposite) - opposite);
  const u64 carried = ((mean.m & r) | ((mean.m | r) & ~result)) >> 63;
  const u64 down = static_cast<u64>(static_cast<i64>(mean.m - ((u64{1} << 63) + 1) - r)) >> 63;
  if (RYN_SOFT_UNLIKELY(near_boundary != 0) || RYN_SOFT_UNLIKELY(((carried & ~opposite) | (down & opposite)) != 0)) {
    return false;
  }
  mean.m = result;
  return true;
}

// The mean update through the operations, each rounded once, or, when the
// mean stays in its binade, the difference and then add_step.  When the
// mean, the sample and q are finite, nonzero and within 2^12 binades of 1,
// no result can leave [-2^14, 2^14) (the difference lies within a binade
// above the larger operand, or at most 63 below the smaller one, else it
// is not exact; the step adds q's exponent; the sum again), so the cores of
// the operations run without their own exponent checks and special cases;
// the two sums must still be exact in 128 bits, and the product must not
// have rounded up out of all ones.
RYN_INLINE void update_mean_general(extended &mean, const extended &x, const extended &q) noexcept {
  if (RYN_SOFT_LIKELY((outside_window<13>(mean.e) | outside_window<13>(x.e) | outside_window<13>(q.e)) == 0)) {
    extended neg_mean = mean;
    neg_mean.negative ^= 1;
    const sum d = add_core(x, neg_mean);
    if (RYN_SOFT_LIKELY(d.exact)) {
      if (RYN_SOFT_LIKELY(add_step(mean, d.value, q))) return;
      const extended step = multiply_core(d.value, q);
      const sum next = add_core(mean, step);
      if (RYN_SOFT_LIKELY((step.m >> 63) != 0) && RYN_SOFT_LIKELY(next.exact)) {
        mean = next.value;
        return;
      }
    }
  }
  const extended d = x - mean;
  mean = mean + d * q;
}

// The proof of the fast path.  Let the mean be m * u (up to its sign) with
// u its last place and m in [2^63, 2^64), and q = q.m * 2^-(64 + k).  The
// path takes:
//   x of the mean's sign with |x| = xi * u, xi an integer (x in the
//     mean's binade, or the one below with an even significand);
//   D = xi - m in (-2^63, 2^63) (in the mean's binade always; below it,
//     D is negative, and a D of -2^63 or less goes to the general path):
//     d = D * u is exact;
//   k in [1, 63], so q < 1/2;
//   an exponent well inside the normal range, so nothing below underflows.
// The exact step is y * u with y = P / 2^(64 + k), P = D * q.m, |P| < 2^127;
// the x87 rounds P to 64 bits, an error of at most half its last place,
// beta <= 2^(p - 64) / 2^(64 + k) with p the top bit of |P|: at most 1/8.
// The computed mean is R = m + floor(y + 1/2).  When no half-integer lies
// within beta of m + y (the test below, with a margin), the sum with the
// rounded step rounds to R as well, if it stays in the binade.  It cannot
// leave upwards: m + y = m (1 - q) + xi q lies between m and xi, both
// below 2^64.  Downwards it needs D < 0 and gives R <= 2^63, where the
// grid below is finer; those go to the general path.
RYN_INLINE void update_mean(extended &mean, const extended &x, const extended &q) noexcept {
  const u64 below = static_cast<u64>(mean.e - x.e);  // 0 or 1 on the fast path
  // Samples of the other sign or in another binade leave at once: data
  // that mostly lie there (a mean near zero, samples over many binades)
  // then skip the work below.
  if (RYN_SOFT_UNLIKELY((below >> 1) | (x.negative ^ mean.negative))) return update_mean_general(mean, x, q);
  const u64 xi = x.m >> (below & 1);
  const u64 d = xi - mean.m;
  const u64 dsign = static_cast<u64>(static_cast<i64>(d) >> 63);
  // P = d * q.m, d taken as signed.
  u128 p = multiply_wide(d, q.m);
  p.hi -= q.m & dsign;
  const u64 k = static_cast<u64>(-1 - q.e);
  const unsigned shift = static_cast<unsigned>(k & 63);
  const u64 half = (u64{1} << shift) >> 1;  // 2^(64 + k - 1) in P's high word
  const u64 rounded_hi = p.hi + half;      // only its low k bits are used
  // floor(y + 1/2), from P's high word halved k - 1 times first, so that
  // adding the half cannot overflow.
  const u64 m = mean.m + static_cast<u64>(((static_cast<i64>(p.hi) >> (shift - 1)) + 1) >> 1);
  // Near a boundary when (P + half) mod 2^(64 + k) lies within a band of 0
  // that covers beta: the high word of |P|, plus one (for a tie).
  const u64 mask = (u64{1} << shift) - 1;
  const u64 band = (p.hi ^ dsign) + 1;
  const u128 g = add128({rounded_hi & mask, p.lo}, {0, band});
  const u64 near_boundary = subtract128({g.hi & mask, g.lo}, {0, band << 1}).hi >> 63;
  // Each condition its own branch, rarely taken: x on the mean's grid;
  // below it, D above -2^63 (d, as an unsigned word, above 2^63); k in
  // [1, 63]; the exponent well inside the range; not down to 2^63 or
  // below; not next to a rounding boundary.  The conditions on sign bits
  // stay bits: below and D's sign are as random as the data.
  if (RYN_SOFT_UNLIKELY((x.m & below) != 0) ||
      RYN_SOFT_UNLIKELY((below & ((d - ((u64{1} << 63) + 1)) >> 63)) != 0) ||
      RYN_SOFT_UNLIKELY(k - 1 >= 63) || RYN_SOFT_UNLIKELY(outside_window<14>(mean.e) != 0) ||
      RYN_SOFT_UNLIKELY(((((m ^ (u64{1} << 63)) - 1) & d) >> 63) != 0) || RYN_SOFT_UNLIKELY(near_boundary != 0)) {
    return update_mean_general(mean, x, q);
  }
  mean.m = m;
}

}  // namespace ryn::detail::soft

#endif  // RYN_STATS_SOFT_MEAN_HPP
