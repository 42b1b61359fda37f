// A software model of the x87 80-bit extended format, for platforms whose
// long double is something else (binary64 on MSVC and Apple arm64, binary128
// on aarch64 Linux).  It gives the bits the x87 gives at its default settings
// (64-bit precision, round to nearest even), NaN signs and payloads
// included, so results match across platforms.  Only what the recurrence
// needs is here: + - * /, the sum of positive values and the test x > 0
// (soft_conversions.hpp has the widening and the rounding to double).
//
// Values are kept unpacked: a finite nonzero value is m * 2^(e - 63) with the
// top bit of m set, whatever its size, so subnormal inputs need no special
// paths; the rounding step alone knows the exponent range (normal numbers
// down to 2^-16382, then gradual underflow on the grid of 2^-16445, overflow
// above 2^16384 - ulp).  Zeros, infinities, NaNs and the encodings the x87
// rejects as operands have exponents far outside that range; a NaN keeps
// its x87 significand (integer bit, quiet bit and payload) and its sign.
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
#ifndef RYN_STATS_SOFT_ARITHMETIC_HPP
#define RYN_STATS_SOFT_ARITHMETIC_HPP

#include <cfloat>
#include <cstdint>
#include <type_traits>

#include "core/formats.hpp"

#if defined(__GNUC__) || defined(__clang__)
#define RYN_SOFT_UNLIKELY(c) __builtin_expect(static_cast<bool>(c), 0)
#define RYN_SOFT_LIKELY(c) __builtin_expect(static_cast<bool>(c), 1)
#else
#define RYN_SOFT_UNLIKELY(c) (c)
#define RYN_SOFT_LIKELY(c) (c)
#endif

namespace ryn::detail::soft {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// The library calls no routine, so what a target has no instruction for is
// written out here rather than left to the compiler's runtime: counting
// leading zeros on RISC-V without its bit-manipulation extension, and
// converting between 64-bit integers and double on 32-bit Arm.
#if (defined(__GNUC__) || defined(__clang__)) && !(defined(__riscv) && !defined(__riscv_zbb))
#define RYN_SOFT_HAVE_CLZ 1
#endif
RYN_INLINE int leading_zeros(u64 x) noexcept {  // x != 0
#ifdef RYN_SOFT_HAVE_CLZ
  return __builtin_clzll(x);
#else
  // Binary search, each step a shift by 0 or by a power of two.
  int n = 0;
  for (int step = 32; step != 0; step >>= 1) {
    const int empty = static_cast<int>((x >> (64 - step)) == 0) * step;
    n += empty;
    x <<= empty;
  }
  return n;
#endif
}

// A whole number below 2^53 as a double, exactly.
RYN_INLINE double exact_double(u64 x) noexcept {
#if defined(__arm__)
  return static_cast<double>(static_cast<std::uint32_t>(x >> 32)) * 0x1p32 +
         static_cast<double>(static_cast<std::uint32_t>(x));
#else
  return static_cast<double>(static_cast<i64>(x));
#endif
}
// A double holding a whole number in [0, 2^63), as an integer.
RYN_INLINE u64 exact_integer(double x) noexcept {
#if defined(__arm__)
  const std::uint32_t hi = static_cast<std::uint32_t>(x * 0x1p-32);  // exact scaling, truncated
  const std::uint32_t lo = static_cast<std::uint32_t>(x - static_cast<double>(hi) * 0x1p32);
  return (static_cast<u64>(hi) << 32) | lo;
#elif defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1
  // From the bits: on the x87 the conversion would switch the control word
  // to truncation and back.  x is m * 2^scale, whole, below 2^63.
  const u64 bits = bits_of(x);
  const int scale = static_cast<int>(bits >> binary64::fraction_bits) - binary64::bias - binary64::fraction_bits;
  const u64 m = (bits & binary64::fraction_mask) | (u64{1} << binary64::fraction_bits);
  return bits == 0 ? 0 : scale >= 0 ? m << (scale & 63) : m >> (-scale & 63);
#else
  return static_cast<u64>(static_cast<i64>(x));
#endif
}

// 128-bit integers as two 64-bit halves.  Sums and differences are written
// on the halves, which compilers turn into add/adc and sub/sbb; through a
// 128-bit type some of them spill the halves to memory.
struct u128 {
  u64 hi, lo;
};
RYN_INLINE u128 multiply_wide(u64 a, u64 b) noexcept {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 wide;
  const wide p = static_cast<wide>(a) * b;
  return {static_cast<u64>(p >> 64), static_cast<u64>(p)};
#else
  // Schoolbook on 32-bit halves.
  const u64 a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u64 mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
#endif
}
RYN_INLINE u128 add128(u128 a, u128 b) noexcept {
  const u64 lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo), lo};
}
RYN_INLINE u128 subtract128(u128 a, u128 b) noexcept {
  return {a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo};
}
// -x when mask is all ones, x when it is 0: ~x + 1 or x.
RYN_INLINE u128 negate_if(u128 x, u64 mask) noexcept {
  return add128({x.hi ^ mask, x.lo ^ mask}, {0, mask & 1});
}
// a when mask is all ones, b when it is 0.
RYN_INLINE u64 select(u64 mask, u64 a, u64 b) noexcept { return b ^ ((a ^ b) & mask); }

// (hi:lo) >> n for 0 <= n, with every bit shifted out ORed into bit 0: the
// rounding only needs to know whether anything nonzero lies below the
// round bit.
RYN_INLINE u128 shift_right_sticky(u128 x, i64 n) noexcept {
  if (n == 0) return x;
  if (n < 64) {
    const u64 lost = x.lo << (64 - n);
    return {x.hi >> n, (x.hi << (64 - n)) | (x.lo >> n) | (lost != 0)};
  }
  if (n < 128) {
    const u64 lost = (n == 64 ? 0 : x.hi << (128 - n)) | x.lo;
    return {0, (n == 64 ? x.hi : x.hi >> (n - 64)) | (lost != 0)};
  }
  return {0, (x.hi | x.lo) != 0};
}

// Rounds hi + lo / 2^64 to an integer, to nearest, ties to even: adding
// just under one half, plus hi's last bit, carries out of lo exactly when
// the result rounds up.  All ones rounding up wraps to 0.
RYN_INLINE u64 round_to_nearest_even(u64 hi, u64 lo) noexcept {
  return static_cast<u64>(add128({hi, lo}, {0, 0x7fffffffffffffffu + (hi & 1)}).hi);
}

// The two ways a 128-bit result becomes a rounded 64-bit significand.
struct rounded {
  u64 m;      // 0 when rounding carried out of all ones
  int shift;  // how far r was shifted up first
};
// r with its top bit at 127 or 126 (the sum of two positive normalised
// operands, or the product of two significands): shifted up one place when
// bit 127 is clear (a shift by 0 or 1, not a branch: it is as random as the
// data), then rounded.
RYN_INLINE rounded round_top_two(u128 r) noexcept {
  const u64 shift = (r.hi >> 63) ^ 1;
  return {round_to_nearest_even((r.hi << shift) | ((r.lo >> 63) & shift), r.lo << shift), static_cast<int>(shift)};
}
// r with its top bit anywhere in the high word: shifted up until bit 127 is
// set, then rounded.  With a high word of 0 the result's top bit is clear
// unless r's low word is odd, so callers that cannot have an odd low word
// there can tell from m alone.
RYN_INLINE rounded normalise_and_round(u128 r) noexcept {
  const int z = leading_zeros(r.hi | 1);
  return {round_to_nearest_even((r.hi << z) | ((r.lo >> 1) >> (63 - z)), r.lo << z), z};
}

// Nonzero unless -2^(bits-1) <= e < 2^(bits-1): the fast paths' window,
// well inside the normal range, tested with a shift.
template <int bits>
RYN_INLINE u64 outside_window(i64 e) noexcept {
  return static_cast<u64>(e + (i64{1} << (bits - 1))) >> bits;
}

struct extended {
  // The exponents of the special values: far enough outside every finite
  // exponent (-16445 .. 16383) that no sum, difference or gap of them lands
  // in a fast path's window.
  static constexpr std::int64_t kZeroExponent = -(std::int64_t{1} << 28);
  static constexpr std::int64_t kInfiniteExponent = std::int64_t{1} << 28;
  static constexpr std::int64_t kNanExponent = kInfiniteExponent + 1;
  static constexpr std::int64_t kUnsupportedExponent = kInfiniteExponent + 2;

  // significand: top bit set when finite and nonzero; a NaN's x87
  // significand; 0 for zeros, infinities and unsupported operands
  std::uint64_t m = 0;
  std::int64_t e = kZeroExponent;  // exponent of the top bit of m, or of a special value
  std::uint64_t negative = 0;      // the sign bit, 0 or 1

  // unsupported: an x87 encoding the x87 rejects as an operand (an
  // unnormal, a pseudo-infinity or a pseudo-NaN); only widening an x87
  // long double makes one, and any operation on it gives the indefinite.
  enum kind_t { finite, zero, infinite, nan, unsupported };
  RYN_INLINE kind_t kind() const noexcept {
    return e == kZeroExponent ? zero
           : e == kInfiniteExponent ? infinite
           : e == kNanExponent ? nan
           : e == kUnsupportedExponent ? unsupported
                                       : finite;
  }
  RYN_INLINE bool is_finite_nonzero() const noexcept {
    return static_cast<std::uint64_t>(e - (kZeroExponent + 1)) <
           static_cast<std::uint64_t>(kInfiniteExponent - (kZeroExponent + 1));
  }

  static extended make_zero(bool neg) noexcept { return {0, kZeroExponent, neg}; }
  static extended make_infinite(bool neg) noexcept { return {0, kInfiniteExponent, neg}; }
  static extended make_nan(bool neg, std::uint64_t significand) noexcept { return {significand, kNanExponent, neg}; }
  // The x87's NaN for an invalid operation without a NaN operand.
  static extended indefinite() noexcept { return make_nan(true, x87::indefinite_significand); }
  static extended make_unsupported() noexcept { return {0, kUnsupportedExponent, 0}; }

  // Rounds (hi + lo / 2^64) * 2^(e - 63), hi with its top bit set and lo's
  // bit 0 standing for anything below it, to the extended format: to nearest,
  // ties to even, with gradual underflow and overflow to infinity.
  RYN_INLINE static extended round(bool neg, std::int64_t e, u128 x) noexcept {
    if (e < x87::min_exponent) {
      // Below the normal range the significand keeps fewer bits: shift it
      // onto the fixed grid of the subnormals first, then round once.
      const std::int64_t shift = x87::min_exponent - e;
      x = shift_right_sticky(x, shift > 128 ? 128 : shift);
      const std::uint64_t m = round_to_nearest_even(x.hi, x.lo);  // hi < 2^63: no wrap
      if (m == 0) return make_zero(neg);
      const int z = leading_zeros(m);
      return {m << z, x87::min_exponent - z, neg};
    }
    std::uint64_t m = round_to_nearest_even(x.hi, x.lo);
    const bool carried = m == 0;  // rounded up from all ones to 2^64
    m |= static_cast<std::uint64_t>(carried) << 63;
    e += carried;
    if (e > x87::max_exponent) return make_infinite(neg);
    return {m, e, neg};
  }
};

// The x87's result for an operation with a NaN or an unsupported operand
// (at least one of a, b): an unsupported operand gives the indefinite; one
// NaN is passed on with its sign and payload, quieted; of two NaNs the one
// with the larger significand (so a quiet one over a signalling one, whose
// quiet bit is clear), or for equal significands the positive one.  Which
// operand is which does not matter.
RYN_INLINE extended propagate_nan(const extended &a, const extended &b) noexcept {
  if (a.kind() == extended::unsupported || b.kind() == extended::unsupported) return extended::indefinite();
  extended r = b;
  if (a.kind() == extended::nan) {
    if (b.kind() != extended::nan) {
      r = a;
    } else {
      if (a.m != b.m ? a.m > b.m : b.negative != 0) r = a;
    }
  }
  r.m |= x87::quiet_bit;
  return r;
}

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
  return {swap, b_larger ? b.m : a.m, b_larger ? a.m : b.m, b_larger ? b.e : a.e, b_larger ? a.e : b.e};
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
  return {value, RYN_SOFT_LIKELY(gap < 64) && RYN_SOFT_LIKELY((n.m >> 63) != 0)};
}

// a + b.  The fast path is add_core's with a result exponent in [-2^13,
// 2^13); infinities and NaNs are far outside that window.
RYN_INLINE extended add(const extended &a, const extended &b) noexcept {
  const sum s = add_core(a, b);
  if (RYN_SOFT_UNLIKELY(!s.exact) || RYN_SOFT_UNLIKELY(outside_window<14>(s.value.e) != 0)) {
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
  if (RYN_SOFT_LIKELY(below < 63) && RYN_SOFT_LIKELY((on_grid >> 63) != 0)) return {on_grid, a.e, 0};
  const std::int64_t de = a.e - b.e;
  const u64 swap = static_cast<u64>(de >> 63);  // all ones when a.e < b.e
  const u64 big_m = select(swap, b.m, a.m), small_m = select(swap, a.m, b.m);
  const std::int64_t big_e = static_cast<std::int64_t>(select(swap, static_cast<u64>(b.e), static_cast<u64>(a.e)));
  const u64 gap = (static_cast<u64>(de) ^ swap) - swap;
  const unsigned g = static_cast<unsigned>(gap & 63);
  const u128 r =
      add128({big_m >> 1, big_m << 63}, {(small_m >> 1) >> g, small_m << (63 - g)});
  // r has its top bit at 127 (a carry) or 126.
  const rounded n = round_top_two(r);
  const u64 m = n.m;
  const std::int64_t e = big_e + 1 - n.shift;
  if (RYN_SOFT_UNLIKELY((gap >> 6) | (~m >> 63) | outside_window<14>(e))) return add(a, b);
  return {m, e, 0};
}

// The test x > 0: finite nonzero or infinite, and not negative, the
// exponents from the smallest finite one up to that of infinity (NaN's lies
// just above).
RYN_INLINE bool is_positive(const extended &x) noexcept {
  return !x.negative && static_cast<u64>(x.e - (extended::kZeroExponent + 1)) <=
                            static_cast<u64>(extended::kInfiniteExponent - (extended::kZeroExponent + 1));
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

// a * b for finite nonzero operands: the 128-bit product of the
// significands normalised by at most one place (a shift, not a branch: it
// is as random as the data) and rounded once.  The top bit of the result is
// clear only when rounding carried out of all ones.  Callers check the
// exponents.
RYN_INLINE extended multiply_core(const extended &a, const extended &b) noexcept {
  const rounded n = round_top_two(multiply_wide(a.m, b.m));
  return {n.m, a.e + b.e + 1 - n.shift, a.negative ^ b.negative};
}

// a * b.  A zero significand (zeros, infinities, unsupported operands) or a
// result exponent outside [-2^13, 2^13) takes the general path; a NaN keeps
// its significand but its exponent lies far outside that window.
RYN_INLINE extended operator*(const extended &a, const extended &b) noexcept {
  const extended p = multiply_core(a, b);
  if (RYN_SOFT_UNLIKELY((~p.m >> 63) | outside_window<14>(p.e))) return multiply_general(a, b);
  return p;
}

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
struct quotient_estimate {
  u128 n;
  std::uint64_t d;
  std::uint64_t q1;    // Q - floor(R/d)
  std::uint64_t rest;  // C: R/d in units of 2^-46, up to 10242 units low
  // Q, or Q - 1 when R/d lies within 10242 units above a whole number.
  std::uint64_t q() const noexcept { return q1 + (rest >> 46); }
};

// Where double arithmetic is evaluated on the x87 (FLT_EVAL_METHOD 2, as on
// 32-bit x86 without SSE2 code), the division follows the x87's precision
// control too, and a caller who set it to 24 bits gets a reciprocal good to
// about 2^-24 only.  There V is checked against its bounds, which takes two
// multiplications, and outside them it is computed by long division (the
// subtraction inverse - 2^62 is exact at any precision: both lie on
// inverse's grid).
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1
constexpr bool kDoubleDivisionFollowsX87Precision = true;
#else
constexpr bool kDoubleDivisionFollowsX87Precision = false;
#endif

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

// Whether 2^126/d - 10240 < v < 2^126/d, that is 2^126 - v * d in (0,
// 10240 d).
RYN_INLINE bool reciprocal_in_bounds(u64 v, u64 d) noexcept {
  const u128 gap = subtract128({u64{1} << 62, 0}, multiply_wide(v, d));
  const u128 room = subtract128(gap, multiply_wide(d, 10240));
  return (gap.hi >> 63) == 0 && (gap.hi | gap.lo) != 0 && (room.hi >> 63) != 0;
}

RYN_INLINE quotient_estimate estimate_quotient(std::uint64_t a, std::uint64_t d) noexcept {
  // n = a * 2^63 when a >= d, else a * 2^64.  Both have their top bit set,
  // so a - d lies in (-2^63, 2^63): its sign decides.
  const u64 below = static_cast<u64>(static_cast<i64>(a - d) >> 63);  // all ones when a < d
  const u128 n{a >> (below + 1), (a << 63) & ~below};
  const double inverse = 0x1p115 / exact_double(d >> 11);
  u64 v = exact_integer(inverse - 0x1p62) + (u64{1} << 62) - (u64{1} << 13);
  if constexpr (kDoubleDivisionFollowsX87Precision) {
    if (RYN_SOFT_UNLIKELY(!reciprocal_in_bounds(v, d))) v = reciprocal_by_long_division(d);
  }
  const u128 nv = multiply_wide(n.hi, v);
  const u64 q1 = (nv.hi << 2) | (nv.lo >> 62);
  const u128 r = subtract128(n, multiply_wide(q1, d));
  const u64 c = multiply_wide((r.hi << 48) | (r.lo >> 16), v).hi;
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
  return {q, (static_cast<u64>(rest >= complement) << 63) | static_cast<u64>((rest != 0) & (rest != complement))};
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

// a / b.  The fast path takes finite nonzero operands with exponents in
// [-2^12, 2^12), so the quotient is normal, and a fraction the estimate
// rounds without doubt.
RYN_INLINE extended operator/(const extended &a, const extended &b) noexcept {
  if (RYN_SOFT_UNLIKELY(outside_window<13>(a.e) | outside_window<13>(b.e))) {
    return divide_general(a, b);
  }
  const quotient_estimate x = estimate_quotient(a.m, b.m);
  // Within 2^14 units below a whole number or a half (or on one) the
  // estimate cannot tell which way to round, nor, next to a whole number,
  // what Q is.
  const bool doubtful = ((x.rest + (u64{1} << 14)) & ((u64{1} << 45) - 1)) <= (u64{1} << 14);
  if (RYN_SOFT_UNLIKELY(doubtful)) return divide_general(a, b);
  // Q1 + floor(C / 2^46), up when C's fraction is more than one half: the
  // quotient rounded to nearest, which never carries out of 64 bits.  The
  // exact quotient is n/d < 2^64 * (d - 1)/d < 2^64 - 1 when a.m < b.m, and
  // a.m * 2^63 / b.m <= 2^64 - 1 otherwise, equal only for a.m all ones and
  // b.m = 2^63, an exact quotient, which the doubt above has sent away.
  const u64 m = x.q1 + ((x.rest + (u64{1} << 45)) >> 46);
  // n.hi has its top bit set when a.m < b.m: the quotient's exponent is one less.
  return {m, a.e - b.e - static_cast<std::int64_t>(x.n.hi >> 63), a.negative ^ b.negative};
}

}  // namespace ryn::detail::soft

#endif  // RYN_STATS_SOFT_ARITHMETIC_HPP
