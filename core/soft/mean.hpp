// The mean update of the software model:
//   d = x - mean;  step = d * q;  mean = mean + step;
// each rounded to the 64-bit format, with the x87's bits.  Uses the
// operations (core/soft/operations.hpp), their internal cores included,
// and the wide-integer kit.  update_mean, at the end, is the interface;
// namespace internal holds its shortcuts.
//
// Most of the time the step is small beside the mean and the new mean stays
// in the mean's binade.  The step and the sum are then done on integers in
// units of the mean's last place (add_step): one multiplication by q's
// significand and one shift, the step not rounded on its own, since
// rounding the exact sum instead gives the same bits unless the sum lies
// within the step's rounding error of a rounding boundary, which is tested
// for.  When the sample lies on the mean's grid (in its binade, in the
// binade above and less than 2^64 units above the mean, or below it with
// its low bits clear, as a float's or double's do down to 40 or 11
// binades), d is exact and is the difference of two integers; otherwise the
// difference is one rounded addition first (the general path).  There a
// sum that add_step declines, next to a boundary or leaving the binade, has
// its step rounded on its own and the sum rounded once (add_rounded_step),
// which also covers a sum that moves to the binade above or below.
// Everything else -- a step in the binade below the mean's or higher, or
// some 62 binades below it, a sum further away, anything not finite,
// values near the ends of the range -- is done with the general
// operations.
#ifndef RYN_CORE_SOFT_MEAN_HPP
#define RYN_CORE_SOFT_MEAN_HPP

#include <cstdint>

#include "core/formats.hpp"
#include "core/platform.hpp"
#include "core/soft/extended.hpp"
#include "core/soft/operations.hpp"
#include "core/soft/wide_integer.hpp"

namespace ryn::detail::soft {

namespace internal {

// The exact test behind add_step's screen: F = high * 2^64 + P.lo within
// the band P.hi + 1 (up to 2^64, so a 128-bit number) of 0 or of 2^(64 +
// k), that is (F + band) mod 2^(64 + k) below twice the band.
RYN_INLINE bool near_boundary(u128 product, u64 high, u64 mask) noexcept {
  const u64 band_lo = product.hi + 1;
  const u64 band_hi = static_cast<u64>(band_lo == 0);
  const u128 g = add128({high, product.lo}, {band_hi, band_lo});
  const u128 twice{(band_hi << 1) | (band_lo >> 63), band_lo << 1};
  return (subtract128({g.hi & mask, g.lo}, twice).hi >> 63) != 0;
}

// mean + d * q, the product rounded and then the sum, when the sum stays in
// the mean's binade.  The mean and q are finite, nonzero and normalised,
// well inside the range; d is finite, its significand below 2^64 but not
// necessarily normalised (zero included).  Returns false, leaving the mean
// alone, when the shortcut does not apply.  `may_carry` is false where the
// caller knows the sum cannot carry out of the binade.
//
// The proof.  Let the mean be m * u with u its last place, and write the
// step in units of u: |d * q| = y = P / 2^(64 + k) with P = d.m * q.m <
// 2^128 and k = (mean.e - d.e) - q.e - 1, taken in [1, 63].  The x87 rounds
// P to 64 bits, an error of at most beta = 2^(p - 64) / 2^(64 + k) <= 1/4
// (p <= 127 the top bit of P; none below 2^64), and then rounds the sum to
// a whole number.  With r = floor(y + 1/2): when no whole number lies
// within beta of y + 1/2, the rounded step rounds to r too, so the sum is
// m + r (signs alike) or m - r (opposite), provided it stays in the binade:
// m + r < 2^64, so the sum with the rounded step, less than m + r + 1/2,
// rounds below 2^64; m - r > 2^63, so it rounds above 2^63.  The test for
// a whole number within beta of y + 1/2 screens first: F = (P + 2^(63 +
// k)) mod 2^(64 + k) lies within 2^(p - 64) <= 2^64 of 0 or of 2^(64 + k)
// only if its high word, F / 2^64, is 0 or all the k bits' ones; only then
// does the exact band test run (near_boundary), and a step it finds near,
// ties among them, takes the operations.  r <= 2^63 - 1 since P <= (2^64 -
// 1)^2.

template <bool may_carry = true>
RYN_INLINE bool add_step(extended &mean, const extended &d, const extended &q) noexcept {
  const u64 k = static_cast<u64>(mean.e - d.e - q.e - 1);
  if (RYN_UNLIKELY(k - 1 >= 63)) return false;
  const unsigned shift = static_cast<unsigned>(k);
  const u128 product = multiply_wide(d.m, q.m);
  const u64 p = product.hi;
  const u64 mask = (u64{1} << shift) - 1;
  const u64 high = (p + (u64{1} << (shift - 1))) & mask;  // F / 2^64
  // r = floor(y + 1/2) = ceil(t / 2) with t = floor(P / 2^(63 + k)).
  const u64 t = p >> (shift - 1);
  const u64 r = t - (t >> 1);
  // The sum, and whether it left the binade: as masks and sign bits, since
  // the signs of d and the mean are as random as the data.  With signs
  // alike it carried out when it wrapped below m (r < 2^63); with opposite
  // signs it fell out when m - r <= 2^63 (m - r is at least 1).
  const u64 opposite = 0 - (d.negative ^ mean.negative);
  const u64 result = mean.m + ((r ^ opposite) - opposite);
  const u64 dropped = ~(result - 1) >> 63;
  const u64 left =
      may_carry ? select(opposite, dropped, static_cast<u64>(result < mean.m)) : dropped & opposite;
  if (RYN_UNLIKELY(left != 0)) return false;
  if (RYN_UNLIKELY(((high + 1) & mask) <= 1) && near_boundary(product, high, mask)) return false;
  mean.m = result;
  return true;
}

// mean + d * q with the step rounded on its own, as the x87 rounds it, and
// then the exact sum rounded once, in the mean's binade or in the one next
// to it: for the steps add_step declines, with d normalised (the rounded
// difference of the general path).  The mean and q are as for add_step.
// Returns false, leaving the mean alone, when k lies outside [1, 62], when
// the product rounds up out of all ones, or when the sum leaves for a
// binade further away.
//
// The proof.  With the mean m * u as above, P = d.m * q.m lies in [2^126,
// 2^128) and the step is |d * q| = P / 2^(64 + k) units, k = (mean.e - d.e)
// - q.e - 1, taken in [1, 62].  round_top_two gives the step rounded to 64
// bits as the x87 rounds it, S / 2^j units with j = k + (1 if P < 2^127):
// 1 <= j <= 63 and, once a product rounded up to 2^64 is sent away, S <
// 2^64, so the step is below 2^63 units, below m.
// Let W = floor(S / 2^j) and f = S mod 2^j, written as the fraction F =
// f * 2^(64 - j) of 2^64.  The exact sum is m + W + F / 2^64 for signs
// alike and m - W - F / 2^64 otherwise, whose floor is L = m + W, or L = m
// - W - (F != 0) with the fraction 2^64 - F (0 when F is 0); L is never
// negative (W < 2^63 <= m).  The x87 rounds that sum to 64 bits on the grid
// of its own binade, ties to even, and which binade that is the floor L
// decides, before any rounding:
//   - L in [2^63, 2^64): one unit, so the rounded sum is L rounded on its
//     fraction, which may reach 2^64, the next binade's first value;
//   - L >= 2^64 (a carry, signs alike): two units; the sum halved is L / 2
//     and half its last bit plus the fraction, which rounds up past L / 2
//     when L is odd and the fraction is not 0, or ties to even when it is;
//     L < 2^64 + 2^63, so this cannot carry again;
//   - L < 2^63 (signs opposite): half units, so the sum doubled, 2m - S /
//     2^(j - 1), is taken apart as above with j - 1 (which may be 0, hence
//     the fraction's shift in two steps) in place of j; below 2^63 half
//     units, a binade further down, the operations take it.  The doubled
//     sum lies in (2m - 2^64, 2^64), within [0, 2^64), so computing 2m and
//     the difference modulo 2^64 gives it exactly.
RYN_INLINE bool add_rounded_step(extended &mean, const extended &d, const extended &q) noexcept {
  const u64 k = static_cast<u64>(mean.e - d.e - q.e - 1);
  if (RYN_UNLIKELY(k - 1 >= 62)) return false;
  const rounded step = round_top_two(multiply_wide(d.m, q.m));
  if (RYN_UNLIKELY(step.m == 0)) return false;  // the product rounded up out of all ones
  const unsigned j = static_cast<unsigned>(k) + static_cast<unsigned>(step.shift);
  const u64 opposite = 0 - (d.negative ^ mean.negative);
  const u64 fraction = step.m << (64 - j);
  if (opposite == 0) {
    const u64 floor_sum = mean.m + (step.m >> j);
    if (floor_sum >= mean.m) {
      const u64 result = round_to_nearest_even(floor_sum, fraction);
      // Rounded up to 2^64 units: the next binade's first value.
      mean.m = result != 0 ? result : x87::kIntegerBit;
      mean.e += static_cast<std::int64_t>(result == 0);
      return true;
    }
    // A carry: L = 2^64 + floor_sum, halved.
    const u64 half = x87::kIntegerBit | (floor_sum >> 1);
    mean.m = half + (floor_sum & 1 & (static_cast<u64>(fraction != 0) | (half & 1)));
    mean.e += 1;
    return true;
  }
  const u64 floor_sum = mean.m - (step.m >> j) - static_cast<u64>(fraction != 0);
  if ((floor_sum >> 63) != 0) {
    mean.m = round_to_nearest_even(floor_sum, 0 - fraction);
    return true;
  }
  // Down a binade: the sum doubled, S / 2^(j - 1) taken from 2m.
  const unsigned j2 = j - 1;
  const u64 fraction2 = (step.m << (63 - j2)) << 1;
  const u64 floor2 = (mean.m << 1) - (step.m >> j2) - static_cast<u64>(fraction2 != 0);
  if (RYN_UNLIKELY((floor2 >> 63) == 0)) return false;
  const u64 result2 = round_to_nearest_even(floor2, 0 - fraction2);
  // Rounded up to 2^64 half units: 2^63 units, the mean's binade after all.
  mean.m = result2 != 0 ? result2 : x87::kIntegerBit;
  mean.e -= static_cast<std::int64_t>(result2 != 0);
  return true;
}

// The mean update through the operations, each rounded once, or, when the
// step is small beside the mean, the difference and then add_step or
// add_rounded_step.  When the mean, the sample and q are finite, nonzero
// and in the operand window, [-2^12, 2^12), no result can leave the normal
// range: the difference lies within a binade above the larger operand, or
// at most 63 below the smaller one, else it is not exact; the step adds
// q's exponent and at most one; the sum again a binade up or 63 down; so
// every exponent stays within 2 * 2^12 + 2 * 63 of 0 (kCoreChainLimit).
// The cores of the operations then run without their own exponent checks
// and special cases; the two sums must still be exact in 128 bits, and
// the product must not have rounded up out of all ones.
inline constexpr i64 kCoreChainLimit = 2 * kWindowLimit<kOperandWindowBits> + 2 * 63;
static_assert(-kCoreChainLimit >= x87::kMinExponent && kCoreChainLimit <= x87::kMaxExponent,
              "the cores' results from operands in the operand window are normal and finite");
RYN_INLINE void update_mean_general(extended &mean, const extended &x, const extended &q) noexcept {
  if (RYN_LIKELY((outside_operand_window(mean.e) | outside_operand_window(x.e) |
                  outside_operand_window(q.e)) == 0)) {
    extended neg_mean = mean;
    neg_mean.negative ^= 1;
    const sum d = add_core(x, neg_mean);
    if (RYN_LIKELY(d.exact)) {
      if (RYN_LIKELY(add_step(mean, d.value, q)) || add_rounded_step(mean, d.value, q)) return;
      const extended step = multiply_core(d.value, q);
      const sum next = add_core(mean, step);
      if (RYN_LIKELY((step.m >> 63) != 0) && RYN_LIKELY(next.exact)) {
        mean = next.value;
        return;
      }
    }
  }
  const extended d = x - mean;
  mean = mean + d * q;
}

}  // namespace internal

// The fast path: a mean well inside the range, and x of its sign, in its
// binade or at most 63 below it, and on its grid, |x| = X * u with X an
// integer (no bit shifted out is set) and u the mean's last place.  Then D
// = X - m lies in (-2^64, 2^64), d = D * u is exact (|D| fits the
// significand), and add_step does the rest with d = |D| * u, unnormalised,
// as its proof allows: the step's P = |D| * q.m is below 2^128 all the
// same.  Most samples near the mean, or below it on a double's or a
// float's grid, go this way; the others (the other sign, further above or
// below, off its grid) take the general path.
//
// A sample of the mean's sign in the binade just above it and less than
// 2^64 units above the mean (as samples straddling a power of two are) is
// on the grid too: |x| = X * u with X = 2 * x.m, D = X - m in (0, 2^64), d
// exact again.  The sum may then carry out of the binade: add_step
// declines that, and the general path takes it.
RYN_INLINE void update_mean(extended &mean, const extended &x, const extended &q) noexcept {
  using namespace internal;
  const u64 below = static_cast<u64>(mean.e - x.e);
  if (RYN_UNLIKELY((below >> 6) | (x.negative ^ mean.negative) | outside_result_window(mean.e))) {
    const u64 twice = x.m << 1;  // X - 2^64
    const bool above =
        ((below + 1) | (x.negative ^ mean.negative) | outside_result_window(mean.e)) == 0;
    if (!(above && twice < mean.m && add_step(mean, {twice - mean.m, mean.e, mean.negative}, q))) {
      update_mean_general(mean, x, q);
    }
    return;
  }
  const unsigned s = static_cast<unsigned>(below);
  if (RYN_UNLIKELY((x.m & ((u64{1} << s) - 1)) != 0)) return update_mean_general(mean, x, q);
  const u64 xi = x.m >> s;
  // |D| and, as a mask, whether x lies below the mean (as random as the
  // data, so a borrow, not a branch).
  const u64 lower = subtract128({0, xi}, {0, mean.m}).hi;
  const u64 d = xi - mean.m;
  const extended step_base{(d ^ lower) - lower, mean.e, mean.negative ^ (lower & 1)};
  // The sum cannot carry: mean + (x - mean) q lies between the mean and x.
  if (RYN_UNLIKELY(!add_step<false>(mean, step_base, q))) update_mean_general(mean, x, q);
}

}  // namespace ryn::detail::soft

#endif  // RYN_CORE_SOFT_MEAN_HPP
