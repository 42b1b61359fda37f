// The running mean of the software backend, held where it can be updated
// with the least work: as a signed 128-bit fixed-point number in a frame
// (a fixed exponent for bit 0) chosen so that the mean, the samples and the
// steps all land on it exactly.
//
// fold(mean, x, q) gives the x87's bits for
//   d = x - mean;  step = d * q;  mean = mean + step;
// each rounded to the 64-bit format.  In the frame the subtraction needs no
// alignment or ordering by size (x is placed in the frame off the critical
// path, and the difference is exact), and the new mean is rounded in place,
// without normalising, by clearing the bits below its 64-bit significand.
// Only d, which the multiplication needs as a significand and an exponent,
// is normalised.  Whenever a value would not fit the frame exactly -- the
// first pair, a mean of zero, a cancellation into the low word, samples or
// steps too far above or below, a mean that has drifted to the frame's
// edge, or anything not finite -- the update is done with the general
// operations on the unpacked mean, which is then framed afresh.
#ifndef RYN_STATS_SOFT_MEAN_HPP
#define RYN_STATS_SOFT_MEAN_HPP

#include <cstdint>

#include "soft_extended.hpp"

namespace ryn::detail {

struct soft_running_mean {
  // Where a freshly framed value's top bit goes: five bits below the
  // frame's top (bit 126, under the sign), room for the mean or the samples
  // to grow 16-fold before the frame must move.
  static constexpr std::int64_t kHome = 121;
  // The frame of a mean held plainly: so far above every exponent that no
  // sample lands in it, which sends the update to the general path without
  // a test of its own.
  static constexpr std::int64_t kUnframed = std::int64_t{1} << 40;

  // Framed: the two's complement value (hi:lo) * 2^frame.  Held plainly
  // (zero at the start, infinities, NaN, values the frame cannot hold): lo
  // is the significand and hi the exponent times two plus the sign, so the
  // loop carries three words either way.
  std::uint64_t hi = static_cast<std::uint64_t>(soft_extended::kZeroExponent * 2), lo = 0;
  std::int64_t frame = kUnframed;

  // The value unpacked (framed, its magnitude has at most 64 significant
  // bits, all at or above bit 0).
  RYN_SOFT_INLINE soft_extended unpacked() const noexcept {
    if (frame == kUnframed) return {lo, static_cast<std::int64_t>(hi) >> 1, hi & 1};
    const std::uint64_t sign = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) >> 63);
    const soft::u128 magnitude = soft::negate_if({hi, lo}, sign);
    if ((magnitude.hi | magnitude.lo) == 0) return soft_extended::make_zero(false);
    const int z = magnitude.hi != 0 ? soft::leading_zeros(magnitude.hi) : 64 + soft::leading_zeros(magnitude.lo);
    const std::uint64_t m = z == 0    ? magnitude.hi
                            : z < 64  ? (magnitude.hi << z) | (magnitude.lo >> (64 - z))
                                      : magnitude.lo << (z - 64);
    return {m, frame + 127 - z, sign & 1};
  }

  // Holds v: framed with its top bit at kHome, or above so that a sample
  // of exponent x_e also fits, when it is finite and nonzero; else plainly.
  // The frame is kept where every value in it is normal: bit 0 at or above
  // 2^-16382, bit 127 at or below 2^16383.
  RYN_SOFT_INLINE void assign(const soft_extended &v, std::int64_t x_e) noexcept {
    const std::int64_t top = v.e > x_e || x_e >= soft_extended::kInfiniteExponent ? v.e : x_e;
    const std::int64_t f = top - kHome;
    const std::int64_t shift = v.e - 63 - f;  // at most 58: v's top bit at kHome or below
    // Held plainly: zeros, infinities, NaN, a frame out of bounds, or x too
    // far above v for both to fit.
    if (!v.is_finite_nonzero() || f < soft::kMinExponent || f > soft::kMaxExponent - 127 || shift < 0) {
      frame = kUnframed;
      lo = v.m;
      hi = static_cast<std::uint64_t>(v.e * 2) + v.negative;
      return;
    }
    frame = f;
    const std::uint64_t sign = 0 - v.negative;
    const std::uint64_t h = shift == 0 ? 0 : v.m >> (64 - shift), l = v.m << shift;
    const soft::u128 signed_value = soft::negate_if({h, l}, sign);
    hi = signed_value.hi;
    lo = signed_value.lo;
  }
};

namespace soft {
// x * 2^(x.e - 63 - frame) as a signed 128-bit integer, for a shift s in
// [0, 62] (the caller checks); its top bit then lies at 63 + s <= 125.
RYN_SOFT_INLINE u128 to_frame(const soft_extended &x, u64 s) noexcept {
  const unsigned k = static_cast<unsigned>(s & 63);
  const u64 sign = 0 - x.negative;
  return negate_if({(x.m >> 1) >> (63 - k), x.m << k}, sign);
}
}  // namespace soft

RYN_SOFT_INLINE void fold_general(soft_running_mean &mean, const soft_extended &x,
                                  const soft_extended &q) noexcept {
  soft_extended m = mean.unpacked();
  const soft_extended d = x - m;
  const soft_extended step = d * q;
  m = m + step;
  mean.assign(m, x.e);
}

RYN_SOFT_INLINE void fold(soft_running_mean &mean, const soft_extended &x, const soft_extended &q) noexcept {
  using soft::u64;
  // d = x - mean, exact in the frame, then rounded to 64 bits.  (A mean
  // held plainly has a frame no x fits: the check below sends it on.)
  const u64 sx = static_cast<u64>(x.e - 63 - mean.frame);
  const soft::u128 xf = soft::to_frame(x, sx);
  const soft::u128 diff = soft::subtract128(xf, {mean.hi, mean.lo});
  const u64 dsign = static_cast<u64>(static_cast<std::int64_t>(diff.hi) >> 63);
  const soft::u128 a = soft::negate_if(diff, dsign);
  const soft::rounded dn = soft::normalise_and_round(a);
  const u64 dm = dn.m;
  const soft_extended d{dm, mean.frame + 127 - dn.shift, dsign & 1};
  // step = d * q: the product of the significands, normalised by at most
  // one place and rounded.  A q that is zero, infinite or NaN, or a step
  // that is not normal, lands outside the frame and is caught below.
  const soft::rounded sn = soft::round_top_two(soft::multiply(dm, q.m));
  const u64 sm = sn.m;
  const soft_extended step{sm, d.e + q.e + 1 - sn.shift, d.negative ^ q.negative};
  // mean + step, exact in the frame, then rounded in place: the bits below
  // the top 64 of the magnitude are rounded off, ties to even, on the two's
  // complement value (rounding is symmetric, so this is the magnitude's
  // rounding too).
  const u64 ss = static_cast<u64>(step.e - 63 - mean.frame);
  const soft::u128 sum = soft::add128({mean.hi, mean.lo}, soft::to_frame(step, ss));
  const u64 msign = static_cast<u64>(static_cast<std::int64_t>(sum.hi) >> 63);
  // The top bit of the magnitude, at 64 + 63 - leading zeros of hi (for a
  // negative sum, of |sum| - 1: one lower only for a power of two, which is
  // exact on either grid).
  const u64 top_word = sum.hi ^ msign;
  const int tz = soft::leading_zeros(top_word | 1);
  const unsigned k = static_cast<unsigned>(64 - tz) & 63;  // bits below the significand: top - 63
  const u64 below = (u64{1} << k) - 1;
  const u64 lsb = (sum.lo >> k) & 1;
  const soft::u128 rounded = soft::add128(sum, {0, (below >> 1) + lsb});
  // The fast path holds when x and the step sat in the frame ([0, 62]), d
  // was nonzero with its top bit in the high word (no deep cancellation)
  // and did not round up out of all ones, and the new mean's top bit is in
  // the high word, at most at bit 125.  The frame's own bounds keep d and
  // the mean normal.
  // All as sign bits, not comparisons: s in [0, 62] when neither s nor
  // 62 - s is negative; a.hi and top_word nonzero when less one is not
  // negative; the top bits of dm and sm set; top_word below 2^62.
  const u64 sxr = sx | (62 - sx), ssr = ss | (62 - ss);
  const u64 outside = ((sxr | ssr | (a.hi - 1) | (top_word - 1)) >> 63) | (~(dm & sm) >> 63) | (top_word >> 62);
  if (RYN_SOFT_UNLIKELY(outside)) return fold_general(mean, x, q);
  mean.hi = rounded.hi;
  mean.lo = rounded.lo & ~below;
}

}  // namespace ryn::detail

#endif  // RYN_STATS_SOFT_MEAN_HPP
