// The operations of the software model: + - * / on the extended type and
// the sum of positive values, each with the x87's bits at its default
// settings.  Uses core/soft/extended.hpp and core/soft/wide_integer.hpp.
// The public operations come last; namespace internal above them holds
// their cores, which only these operations and the mean update
// (core/soft/mean.hpp) may use.
//
// The software model as a whole (core/soft/) is for platforms whose long
// double is something else (binary64 on Apple arm64 and 32-bit Arm,
// binary128 on aarch64 Linux, double-double on POWER).  It gives the bits
// the x87 gives at its default settings (64-bit precision, round to
// nearest even), NaN signs and payloads included, so results match across
// platforms.  Only what the recurrence needs is here
// (core/soft/conversions.hpp has the widening and the rounding to double).
//
// Each operation has a fast path for operands and results well inside the
// normal range, which is most of the work in practice, and a general path
// for everything else that gives the same bits.  The fast paths are written
// without data-dependent branches and without turning comparisons into
// integers (compilers make those setcc instructions, which on x86 merge into
// a register's old value and chain otherwise independent iterations):
// selections are masks from shifts and borrows.  Everything is integer
// arithmetic on 64-bit halves, inline, with no calls and no tables, and it
// never reads or changes the floating-point environment: it always rounds to
// nearest even.
#ifndef RYN_CORE_SOFT_OPERATIONS_HPP
#define RYN_CORE_SOFT_OPERATIONS_HPP

#include <cstdint>

#include "core/formats.hpp"
#include "core/platform.hpp"
#include "core/soft/extended.hpp"
#include "core/soft/wide_integer.hpp"

namespace ryn::detail::soft {

// The cores of the operations: exact or nearly exact steps without the
// checks of exponent range and special values, and the general paths.
// For the operations below and the mean update (core/soft/mean.hpp) only,
// which state what their callers must check.
namespace internal {

// ---- Addition
// All ones when |a| < |b| for finite nonzero operands, else 0: the sign of
// (a.e : a.m) - (b.e : b.m), a subtraction with borrow.
RYN_INLINE u64 magnitude_below(const extended &a, const extended &b) noexcept {
  const u128 difference = subtract128({static_cast<u64>(a.e), a.m}, {static_cast<u64>(b.e), b.m});
  return static_cast<u64>(static_cast<i64>(difference.hi) >> 63);
}

// The operands of a sum, the larger magnitude first, chosen with masks, not
// branches: which one is larger is as random as the data.
struct by_magnitude {
  u64 swap;  // all ones when b is the larger
  u64 big_m, small_m;
  i64 big_e, small_e;
};
RYN_INLINE by_magnitude order_by_magnitude(const extended &a, const extended &b) noexcept {
  const u64 swap = magnitude_below(a, b);
  // Selected off one comparison, as conditional moves or a branch as the
  // compiler sees fit (which operand is larger is often predictable in
  // real data, and a branch then saves the selections).
  const bool b_larger = swap != 0;
  return {swap, b_larger ? b.m : a.m, b_larger ? a.m : b.m, b_larger ? b.e : a.e,
          b_larger ? a.e : b.e};
}
// a + b for finite nonzero operands, any exponent gap.  The larger magnitude
// is held as a 128-bit integer shifted down one place, so a carry has room;
// the smaller is aligned below it with its lost bits folded into bit 0, and
// negated for a subtraction.  When the exponents differ by two or more,
// normalising moves at most two places and the folded bit stays far below
// the round bit; when they differ by less, nothing is lost and the
// difference is exact.
RYN_INLINE extended add_finite(const extended &a, const extended &b) noexcept {
  const by_magnitude o = order_by_magnitude(a, b);
  const u64 big_m = o.big_m, m = o.small_m;
  const std::int64_t big_e = o.big_e;
  const bool big_negative = select(o.swap, b.negative, a.negative) != 0;
  const u64 gap = static_cast<u64>(big_e - o.small_e);
  const unsigned n = gap >= 127 ? 128u : static_cast<unsigned>(gap) + 1;  // 1 .. 128
  // (m : 0) >> n, and whether any bit fell off.
  const unsigned low = n & 63;
  const u64 hi_part = n < 64 ? m >> n : 0;
  const u64 lo_part = n < 64 ? m << (64 - n) : n < 128 ? m >> low : 0;
  const bool lost = n < 64 ? false : n < 128 ? low != 0 && (m << (64 - low)) != 0 : true;
  const u128 small = negate_if({hi_part, lo_part | lost}, 0 - (a.negative ^ b.negative));
  u128 r = add128({big_m >> 1, big_m << 63}, small);
  if ((r.hi | r.lo) == 0) return extended::make_zero(false);  // x - x = +0
  const int z = r.hi != 0 ? leading_zeros(r.hi) : 64 + leading_zeros(r.lo);
  if (z >= 64) {
    r = {r.lo << (z - 64), 0};
  } else {
    r = {(r.hi << z) | ((r.lo >> 1) >> (63 - z)), r.lo << z};
  }
  return extended::round(big_negative, big_e + 1 - z, r);
}

RYN_INLINE extended add_special(const extended &a, const extended &b) noexcept {
  const extended::kind_t ka = a.kind(), kb = b.kind();
  if (ka >= extended::nan || kb >= extended::nan) return propagate_nan(a, b);
  if (ka == extended::infinite) {
    if (kb == extended::infinite && a.negative != b.negative) return extended::indefinite();
    return a;
  }
  if (kb == extended::infinite) return b;
  if (ka == extended::zero) {
    if (kb == extended::zero) return extended::make_zero(a.negative && b.negative);
    return b;
  }
  return a;  // b is zero
}

// a + b for finite nonzero operands less than 64 binades apart, when the
// sum is exact in 128 bits: normalised and rounded once.  `exact` is false
// when the operands are further apart, or when the result's top bit is
// clear: both operands zero, an exact zero or a cancellation of more than
// 63 bits (r is then even, so nothing rounds up into the top bit), or
// rounding carried out of all ones.  Callers check the exponents.
struct sum {
  extended value;
  bool exact;
};
RYN_INLINE sum add_core(const extended &a, const extended &b) noexcept {
  const by_magnitude o = order_by_magnitude(a, b);
  const u64 big_m = o.big_m, small_m = o.small_m;
  const u64 opposite = a.negative ^ b.negative;
  const u64 negative = o.swap != 0 ? b.negative : a.negative;
  const u64 gap = static_cast<u64>(o.big_e - o.small_e);
  const unsigned g = static_cast<unsigned>(gap & 63);
  // With a gap below 64 the sum is exact in 128 bits: the larger operand is
  // big_m * 2^63 (one bit of headroom for a carry), the smaller
  // small_m * 2^(63 - gap), negated for a subtraction.
  // The subtraction is big + ~small + 1, the 1 going into big's low word,
  // whose 63 low bits are clear.
  const u64 subtract = 0 - opposite;
  const u128 big{big_m >> 1, (big_m << 63) | opposite};
  const u128 small{((small_m >> 1) >> g) ^ subtract, (small_m << (63 - g)) ^ subtract};
  const u128 r = add128(big, small);
  // Normalise so bit 127 is set, and round.
  const rounded n = normalise_and_round(r);
  const extended value{n.m, o.big_e + 1 - n.shift, negative};
  return {value, RYN_LIKELY(gap < 64) && RYN_LIKELY((n.m >> 63) != 0)};
}

// ---- Multiplication
// a * b for finite nonzero operands: the 128-bit product of the
// significands normalised by at most one place (a shift, not a branch: it
// is as random as the data) and rounded once.  The top bit of the result is
// clear only when rounding carried out of all ones.  Callers check the
// exponents.
RYN_INLINE extended multiply_core(const extended &a, const extended &b) noexcept {
  const rounded n = round_top_two(multiply_wide(a.m, b.m));
  return {n.m, a.e + b.e + 1 - n.shift, a.negative ^ b.negative};
}

RYN_INLINE extended multiply_general(const extended &a, const extended &b) noexcept {
  const bool neg = a.negative != b.negative;
  if (a.is_finite_nonzero() && b.is_finite_nonzero()) {
    const u128 p = multiply_wide(a.m, b.m);  // in [2^126, 2^128)
    const unsigned top = static_cast<unsigned>(p.hi >> 63);
    const u128 n = top ? p : u128{(p.hi << 1) | (p.lo >> 63), p.lo << 1};
    return extended::round(neg, a.e + b.e + top, n);
  }
  const extended::kind_t ka = a.kind(), kb = b.kind();
  if (ka >= extended::nan || kb >= extended::nan) return propagate_nan(a, b);
  if (ka == extended::infinite || kb == extended::infinite) {
    if (ka == extended::zero || kb == extended::zero) return extended::indefinite();
    return extended::make_infinite(neg);
  }
  return extended::make_zero(neg);
}

// ---- Division
// The quotient of two significands, a.m / b.m in (1/2, 2), scaled to 64
// bits: with n = a.m * 2^63 or a.m * 2^64, whichever makes d * 2^63 <= n <
// d * 2^64 for d = b.m, Q = floor(n / d) has its top bit set.
//
// One double division gives V, a reciprocal of d; the rest is integer
// multiplication.  With n1 = floor(n / 2^64) (n1 < d):
//   V: 2^115 / floor(d / 2^11) in double, which lies in 2^126/d * [1 - 2^-52,
//      1 + 2^-51] whichever way the division rounds (the caller's rounding
//      mode is left alone), so within [-2^11, 2^12] of 2^126/d; converted
//      exactly (it is a whole number above 2^62) and lowered by 2^13, so
//      2^126/d - 10240 < V < 2^126/d.
//   Q1 = floor(n1 * V / 2^62): at most n1 * 2^64/d <= n/d, so at most Q,
//      and at least n/d - n0/d - 4 * 10240 - 1, so above Q - 2^16.
//   R = n - Q1 * d, exact: in [0, 2^16 d), below 2^80.
//   C = floor(floor(R / 2^16) * V / 2^64), the rest of the quotient, R/d, in
//      units of 2^-46: at most R/d * 2^46 (V below 2^126/d, both floors
//      down), and less than 10242 units below it (2^16/d * 2^46 < 1/2 from
//      the first floor, R/2^16 * 10240 / 2^64 < 10240 from V, 1 from the
//      second floor).
// So Q = Q1 + floor(R/d) is Q1 + floor(C / 2^46), and which way it rounds
// shows in C's fraction, unless R/d lies within 2^-32 (10242 units, less
// than the 2^14 allowed for) above C: next to a whole number or a half,
// where only the exact remainder decides (exact quotients land there;
// other quotients almost never).
//
// The proof's constants, and the inequalities it relies on:
inline constexpr int kReciprocalScale = 126;  // V approximates 2^126 / d
inline constexpr int kDivisorDrop = 11;  // the divisor's low bits dropped for the double division
// The double quotient's rounding error, at most 2^-52 below and 2^-51 above
// a value below 2^(126 - 63): 2^11 and 2^12.
inline constexpr u64 kDoubleErrorBelow = u64{1}
                                         << (kReciprocalScale - 63 - binary64::kFractionBits);
inline constexpr u64 kDoubleErrorAbove = 2 * kDoubleErrorBelow;
inline constexpr u64 kReciprocalLowering = u64{1} << 13;  // taken from the converted quotient
inline constexpr u64 kReciprocalSlack = 10240;            // 2^126/d - 10240 < V < 2^126/d
inline constexpr int kRemainderShift = 16;                // R's bits dropped before C's product
inline constexpr int kRestFractionBits = 46;              // C counts units of 2^-46
inline constexpr u64 kRestError = kReciprocalSlack + 2;   // C lies less than this far below R/d
inline constexpr u64 kDoubtBand = u64{1} << 14;  // what the fast path leaves to the remainder
static_assert(64 - kDivisorDrop <= binary64::kFractionBits + 1,
              "the shortened divisor is exact in a double");
static_assert(kReciprocalLowering > kDoubleErrorAbove, "V < 2^126/d");
static_assert(kReciprocalLowering + kDoubleErrorBelow <= kReciprocalSlack, "2^126/d - 10240 < V");
static_assert(4 * kReciprocalSlack + 2 <= (u64{1} << kRemainderShift),
              "Q1 lies above Q - 2^16, so R < 2^16 d");
static_assert(kReciprocalScale - kRemainderShift - 64 == kRestFractionBits,
              "floor(R / 2^16) * V / 2^64 counts R/d in units of 2^-46");
static_assert(kRestError < kDoubtBand, "the doubt band covers C's error");
static_assert(kDoubtBand < (u64{1} << (kRestFractionBits - 1)),
              "the doubt band is less than half a unit");

struct quotient_estimate {
  u128 n;
  std::uint64_t d;
  std::uint64_t q1;    // Q - floor(R/d)
  std::uint64_t rest;  // C: R/d in units of 2^-46, up to kRestError units low
  // Q, or Q - 1 when R/d lies within kRestError units above a whole number.
  std::uint64_t q() const noexcept { return q1 + (rest >> kRestFractionBits); }
};

// Where double arithmetic is evaluated on the x87 (RYN_DOUBLE_ON_X87, as on
// 32-bit x86 without SSE2 code), the division follows the x87's precision
// control too, and a caller who set it to 24 bits gets a reciprocal good to
// about 2^-24 only.  There V is checked against its bounds, which takes two
// multiplications, and outside them it is computed by long division (the
// subtraction inverse - 2^62 is exact at any precision: both lie on
// inverse's grid).
inline constexpr bool kDoubleDivisionFollowsX87Precision = RYN_DOUBLE_ON_X87;

// floor(2^126 / d) - 1 for d in [2^63, 2^64), by restoring division: a V
// inside the bounds above, from integers alone.
RYN_INLINE u64 reciprocal_by_long_division(u64 d) noexcept {
  // The remainder of 2^126's top bits so far; from bit 62 down it may carry
  // out of 64 bits before the subtraction, which then wraps back below d.
  u64 r = u64{1} << 63, q = 0;
  if (r >= d) {
    r -= d;
    q = u64{1} << 63;
  }
  for (int bit = 62; bit >= 0; --bit) {
    const u64 carry = r >> 63;
    r <<= 1;
    if ((carry != 0) | (r >= d)) {
      r -= d;
      q |= u64{1} << bit;
    }
  }
  return q - 1;
}

// Whether 2^126/d - kReciprocalSlack < v < 2^126/d, that is 2^126 - v * d
// in (0, kReciprocalSlack * d).
RYN_INLINE bool reciprocal_in_bounds(u64 v, u64 d) noexcept {
  const u128 gap = subtract128({u64{1} << 62, 0}, multiply_wide(v, d));
  const u128 room = subtract128(gap, multiply_wide(d, kReciprocalSlack));
  return (gap.hi >> 63) == 0 && (gap.hi | gap.lo) != 0 && (room.hi >> 63) != 0;
}

RYN_INLINE quotient_estimate estimate_quotient(std::uint64_t a, std::uint64_t d) noexcept {
  // n = a * 2^63 when a >= d, else a * 2^64.  Both have their top bit set,
  // so a - d lies in (-2^63, 2^63): its sign decides.
  const u64 below = static_cast<u64>(static_cast<i64>(a - d) >> 63);  // all ones when a < d
  const u128 n{a >> (below + 1), (a << 63) & ~below};
  static_assert(kReciprocalScale - kDivisorDrop == 115, "the dividend is 2^(126 - 11)");
  const double inverse = 0x1p115 / exact_double(d >> kDivisorDrop);
  u64 v = exact_integer(inverse - 0x1p62) + (u64{1} << 62) - kReciprocalLowering;
  if constexpr (kDoubleDivisionFollowsX87Precision) {
    if (RYN_UNLIKELY(!reciprocal_in_bounds(v, d))) v = reciprocal_by_long_division(d);
  }
  const u128 nv = multiply_wide(n.hi, v);
  static_assert(kReciprocalScale - 64 == 62, "Q1 = floor(n1 * V / 2^62)");
  const u64 q1 = (nv.hi << 2) | (nv.lo >> 62);
  const u128 r = subtract128(n, multiply_wide(q1, d));
  const u64 c = multiply_wide((r.hi << (64 - kRemainderShift)) | (r.lo >> kRemainderShift), v).hi;
  return {n, d, q1, c};
}

// The exact quotient and the rounding from its remainder: q is floor(n / d)
// or one less, so the remainder lies in [0, 2d) and one masked step ends.
RYN_INLINE u128 exact_quotient(const quotient_estimate &x) noexcept {
  const u128 r = subtract128(x.n, multiply_wide(x.q(), x.d));
  const u128 t = subtract128(r, {0, x.d});
  const u64 less = t.hi;  // all ones when r < d, else 0
  const u64 q = x.q() + 1 + less;
  const u64 rest = select(less, r.lo, t.lo);
  const u64 complement = x.d - rest;
  // bit 63: rest >= d/2; bit 0: rest is neither 0 nor d/2.
  return {q, (static_cast<u64>(rest >= complement) << 63) |
                 static_cast<u64>((rest != 0) & (rest != complement))};
}

RYN_INLINE extended divide_general(const extended &a, const extended &b) noexcept {
  const bool neg = a.negative != b.negative;
  if (a.is_finite_nonzero() && b.is_finite_nonzero()) {
    const u128 q = exact_quotient(estimate_quotient(a.m, b.m));
    return extended::round(neg, a.e - b.e - (a.m < b.m), q);
  }
  const extended::kind_t ka = a.kind(), kb = b.kind();
  if (ka >= extended::nan || kb >= extended::nan) return propagate_nan(a, b);
  if (ka == extended::infinite) {
    return kb == extended::infinite ? extended::indefinite() : extended::make_infinite(neg);
  }
  if (kb == extended::infinite) return extended::make_zero(neg);
  if (kb == extended::zero) {
    return ka == extended::zero ? extended::indefinite() : extended::make_infinite(neg);
  }
  return extended::make_zero(neg);  // 0 / finite
}

}  // namespace internal

// ---- The operations

// a + b.  The fast path is add_core's with a result exponent in the result
// window, [-2^13, 2^13); infinities and NaNs are far outside that window.
RYN_INLINE extended add(const extended &a, const extended &b) noexcept {
  using namespace internal;
  const sum s = add_core(a, b);
  if (RYN_UNLIKELY(!s.exact) || RYN_UNLIKELY(outside_result_window(s.value.e) != 0)) {
    if (a.is_finite_nonzero() && b.is_finite_nonzero()) return add_finite(a, b);
    return add_special(a, b);
  }
  return s.value;
}

// a + b for a >= 0 and b > 0, as for a running total of accepted weights:
// no subtraction, so the operands are ordered by exponent alone and the
// sum moves at most one place.  The same window and general path as add.
RYN_INLINE extended add_positive(const extended &a, const extended &b) noexcept {
  // First the running total's common case: b lies 1 to 63 binades below a
  // and the sum stays in a's binade.  The sum is then a's significand plus
  // b's shifted onto a's grid, the bits shifted out rounding it, and a's
  // exponent: no ordering and no normalising.  Past 2^64 the sum has
  // carried into the next binade, which the top bit shows.  (A subnormal
  // a needs no check: b then lies on the subnormals' grid, which is
  // coarser than a's, and the sum is exact, as it is on the x87.)  Zero
  // and infinity have exponents far outside the gap.
  const u64 below = static_cast<u64>(a.e - b.e) - 1;  // 0 .. 62 on this path
  const unsigned s = static_cast<unsigned>(below & 63) + 1;
  const u64 on_grid = round_to_nearest_even(a.m + (b.m >> (s & 63)), b.m << ((64 - s) & 63));
  if (RYN_LIKELY(below < 63) && RYN_LIKELY((on_grid >> 63) != 0)) return {on_grid, a.e, 0};
  const std::int64_t de = a.e - b.e;
  const u64 swap = static_cast<u64>(de >> 63);  // all ones when a.e < b.e
  const u64 big_m = select(swap, b.m, a.m), small_m = select(swap, a.m, b.m);
  const std::int64_t big_e =
      static_cast<std::int64_t>(select(swap, static_cast<u64>(b.e), static_cast<u64>(a.e)));
  const u64 gap = (static_cast<u64>(de) ^ swap) - swap;
  const unsigned g = static_cast<unsigned>(gap & 63);
  const u128 r = add128({big_m >> 1, big_m << 63}, {(small_m >> 1) >> g, small_m << (63 - g)});
  // r has its top bit at 127 (a carry) or 126.
  const rounded n = round_top_two(r);
  const u64 m = n.m;
  const std::int64_t e = big_e + 1 - n.shift;
  if (RYN_UNLIKELY((gap >> 6) | (~m >> 63) | outside_result_window(e))) return add(a, b);
  return {m, e, 0};
}

RYN_INLINE extended operator+(const extended &a, const extended &b) noexcept {
  return add(a, b);
}
// a - b is a + (-b), but for a NaN b, which the x87 passes on with its own
// sign.
RYN_INLINE extended operator-(const extended &a, extended b) noexcept {
  b.negative ^= static_cast<u64>(b.e != extended::kNanExponent);
  return add(a, b);
}

// a * b.  A zero significand (zeros, infinities, unsupported operands) or a
// result exponent outside the result window takes the general path; a NaN keeps
// its significand but its exponent lies far outside that window.
RYN_INLINE extended operator*(const extended &a, const extended &b) noexcept {
  const extended p = internal::multiply_core(a, b);
  if (RYN_UNLIKELY((~p.m >> 63) | outside_result_window(p.e)))
    return internal::multiply_general(a, b);
  return p;
}

// a / b.  The fast path takes finite nonzero operands with exponents in
// the operand window, [-2^12, 2^12), so the quotient is normal, and a fraction the estimate
// rounds without doubt.
RYN_INLINE extended operator/(const extended &a, const extended &b) noexcept {
  using namespace internal;
  if (RYN_UNLIKELY(outside_operand_window(a.e) | outside_operand_window(b.e))) {
    return divide_general(a, b);
  }
  const quotient_estimate x = estimate_quotient(a.m, b.m);
  // Within kDoubtBand units below a whole number or a half (or on one) the
  // estimate cannot tell which way to round, nor, next to a whole number,
  // what Q is.
  constexpr u64 kHalfUnit = u64{1} << (kRestFractionBits - 1);
  const bool doubtful = ((x.rest + kDoubtBand) & (kHalfUnit - 1)) <= kDoubtBand;
  if (RYN_UNLIKELY(doubtful)) return divide_general(a, b);
  // Q1 + floor(C / 2^46), up when C's fraction is more than one half: the
  // quotient rounded to nearest, which never carries out of 64 bits.  The
  // exact quotient is n/d < 2^64 * (d - 1)/d < 2^64 - 1 when a.m < b.m, and
  // a.m * 2^63 / b.m <= 2^64 - 1 otherwise, equal only for a.m all ones and
  // b.m = 2^63, an exact quotient, which the doubt above has sent away.
  const u64 m = x.q1 + ((x.rest + kHalfUnit) >> kRestFractionBits);
  // n.hi has its top bit set when a.m < b.m: the quotient's exponent is one less.
  return {m, a.e - b.e - static_cast<std::int64_t>(x.n.hi >> 63), a.negative ^ b.negative};
}

}  // namespace ryn::detail::soft

#endif  // RYN_CORE_SOFT_OPERATIONS_HPP
