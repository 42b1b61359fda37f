// A software model of the x87 80-bit extended format, for platforms whose
// long double is something else (binary64 on MSVC and Apple arm64, binary128
// on aarch64 Linux).  It gives the bits the x87 gives at its default settings
// (64-bit precision, round to nearest even), so results match across
// platforms.  Only what the recurrence needs is here: exact widening,
// + - * /, the test x > 0 and one rounding to double.
//
// Values are kept unpacked: a finite nonzero value is m * 2^(e - 63) with the
// top bit of m set, whatever its size, so subnormal inputs need no special
// paths; the rounding step alone knows the exponent range (normal numbers
// down to 2^-16382, then gradual underflow on the grid of 2^-16445, overflow
// above 2^16384 - ulp).  Everything is integer arithmetic on 64-bit halves,
// inline, with no calls and no tables, and it never reads or changes the
// floating-point environment: it always rounds to nearest even.
#ifndef RYN_STATS_SOFT_EXTENDED_HPP
#define RYN_STATS_SOFT_EXTENDED_HPP

#include <cfloat>
#include <cstdint>

// Everything is forced inline: as calls, the operations spend more time
// passing 16-byte values around than computing.
#if defined(__GNUC__) || defined(__clang__)
#define RYN_SOFT_INLINE inline __attribute__((always_inline))
#else
#define RYN_SOFT_INLINE inline
#endif

namespace ryn::detail {

namespace soft {

using u64 = std::uint64_t;

template <class To, class From>
RYN_SOFT_INLINE To bits_as(const From &from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit cast between different sizes");
  return __builtin_bit_cast(To, from);
}

RYN_SOFT_INLINE int leading_zeros(u64 x) noexcept {  // x != 0
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clzll(x);
#else
  int n = 0;
  for (u64 bit = u64{1} << 63; (x & bit) == 0; bit >>= 1) ++n;
  return n;
#endif
}

// The 128-bit product of two 64-bit integers.
struct u128 {
  u64 hi, lo;
};
RYN_SOFT_INLINE u128 multiply(u64 a, u64 b) noexcept {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 wide;
  const wide p = static_cast<wide>(a) * b;
  return {static_cast<u64>(p >> 64), static_cast<u64>(p)};
#else
  // Schoolbook on 32-bit halves, for compilers without a 128-bit type.
  const u64 a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const u64 mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
#endif
}

// (hi:lo) >> n for 0 <= n, with every bit shifted out ORed into bit 0: the
// rounding only needs to know whether anything nonzero lies below the
// round bit.
RYN_SOFT_INLINE u128 shift_right_sticky(u128 x, int n) noexcept {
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

constexpr int kMinExponent = -16382;  // of the smallest normal number
constexpr int kMaxExponent = 16383;   // of the largest finite number

}  // namespace soft

struct soft_extended {
  enum kind_t : std::uint8_t { zero = 0, finite, infinite, nan };
  std::uint64_t m = 0;  // significand with its top bit set (finite only)
  std::int32_t e = 0;   // exponent of the top bit of m (finite only)
  kind_t kind = zero;
  bool negative = false;

  static soft_extended make_zero(bool neg) noexcept { return {0, 0, zero, neg}; }
  static soft_extended make_infinite(bool neg) noexcept { return {0, 0, infinite, neg}; }
  static soft_extended make_nan() noexcept { return {0, 0, nan, false}; }

  // Rounds (hi + lo / 2^64) * 2^(e - 63), hi with its top bit set and lo's
  // bit 0 standing for anything below it, to the extended format: to nearest,
  // ties to even, with gradual underflow and overflow to infinity.
  RYN_SOFT_INLINE static soft_extended round(bool neg, int e, soft::u128 x) noexcept {
    if (e < soft::kMinExponent) {
      // Below the normal range the significand keeps fewer bits: shift it
      // onto the fixed grid of the subnormals first, then round once.
      const int shift = soft::kMinExponent - e;
      x = soft::shift_right_sticky(x, shift > 128 ? 128 : shift);
      e = soft::kMinExponent;
      const std::uint64_t up = (x.lo >> 63) & (static_cast<std::uint64_t>((x.lo << 1) != 0) | (x.hi & 1));
      x.hi += up;  // cannot wrap: hi < 2^63 after the shift
      if (x.hi == 0) return make_zero(neg);
      const int z = soft::leading_zeros(x.hi);
      return {x.hi << z, e - z, finite, neg};
    }
    const std::uint64_t up = (x.lo >> 63) & (static_cast<std::uint64_t>((x.lo << 1) != 0) | (x.hi & 1));
    x.hi += up;
    const bool carried = x.hi == 0;  // rounded up from all ones to 2^64
    x.hi |= static_cast<std::uint64_t>(carried) << 63;
    e += carried;
    if (e > soft::kMaxExponent) return make_infinite(neg);
    return {x.hi, e, finite, neg};
  }
};

// a + b or a - b for finite nonzero operands, without data-dependent
// branches (the signs of the differences in a running mean are random, so
// branches on them would mispredict half the time).  The larger magnitude is
// held as a 128-bit integer shifted down one place, so a carry has room; the
// smaller is aligned below it with its lost bits folded into bit 0, and
// negated for a subtraction.  When the exponents differ by two or more,
// normalising moves at most two places and the folded bit stays far below
// the round bit; when they differ by less, nothing is lost and the
// difference is exact.
RYN_SOFT_INLINE soft_extended add_finite(soft_extended a, soft_extended b) noexcept {
  // Order by magnitude with masks, not branches: which operand is larger is
  // as random as the signs.
  const bool swap = (a.e < b.e) | ((a.e == b.e) & (a.m < b.m));
  const std::uint64_t pick = 0 - static_cast<std::uint64_t>(swap);
  const std::uint64_t big_m = a.m ^ ((a.m ^ b.m) & pick);
  const std::uint64_t m = a.m ^ b.m ^ big_m;  // the smaller significand
  const std::int32_t pick32 = -static_cast<std::int32_t>(swap);
  const std::int32_t big_e = a.e ^ ((a.e ^ b.e) & pick32);
  const std::int32_t small_e = a.e ^ b.e ^ big_e;
  const bool big_negative = a.negative ^ ((a.negative ^ b.negative) & swap);
  const std::uint64_t gap = static_cast<std::uint64_t>(static_cast<std::int64_t>(big_e) - small_e);
  const unsigned n = gap >= 127 ? 128u : static_cast<unsigned>(gap) + 1;  // 1 .. 128
  // (m : 0) >> n, and whether any bit fell off.
  const unsigned low = n & 63;
  const std::uint64_t hi_part = n < 64 ? m >> n : 0;
  const std::uint64_t lo_part = n < 64 ? m << (64 - n) : n < 128 ? m >> low : 0;
  const bool lost = n < 64 ? false : n < 128 ? low != 0 && (m << (64 - low)) != 0 : true;
  std::uint64_t s_hi = hi_part, s_lo = lo_part | lost;
  const std::uint64_t negate = 0 - static_cast<std::uint64_t>(a.negative != b.negative);
  s_hi ^= negate;
  s_lo ^= negate;
  const std::uint64_t b_hi = big_m >> 1, b_lo = big_m << 63;
  // r = big + small (+1 to complete the two's complement when negating).
  std::uint64_t r_lo = b_lo + s_lo;
  std::uint64_t carry = r_lo < b_lo;
  const std::uint64_t r_lo2 = r_lo + (negate & 1);
  carry += r_lo2 < r_lo;
  r_lo = r_lo2;
  std::uint64_t r_hi = b_hi + s_hi + carry;
  if ((r_hi | r_lo) == 0) return soft_extended::make_zero(false);  // x - x = +0
  const int z = r_hi != 0 ? soft::leading_zeros(r_hi) : 64 + soft::leading_zeros(r_lo);
  if (z >= 64) {
    r_hi = r_lo << (z - 64);
    r_lo = 0;
  } else {
    r_hi = (r_hi << z) | ((r_lo >> 1) >> (63 - z));
    r_lo <<= z;
  }
  return soft_extended::round(big_negative, big_e + 1 - z, {r_hi, r_lo});
}

RYN_SOFT_INLINE soft_extended add_special(const soft_extended &a, const soft_extended &b) noexcept {
  if (a.kind == soft_extended::nan || b.kind == soft_extended::nan) return soft_extended::make_nan();
  if (a.kind == soft_extended::infinite) {
    if (b.kind == soft_extended::infinite && a.negative != b.negative) return soft_extended::make_nan();
    return a;
  }
  if (b.kind == soft_extended::infinite) return b;
  if (a.kind == soft_extended::zero) {
    if (b.kind == soft_extended::zero) return soft_extended::make_zero(a.negative && b.negative);
    return b;
  }
  return a;  // b is zero
}

RYN_SOFT_INLINE soft_extended add(soft_extended a, soft_extended b) noexcept {
  if (a.kind == soft_extended::finite && b.kind == soft_extended::finite) return add_finite(a, b);
  return add_special(a, b);
}

RYN_SOFT_INLINE soft_extended operator+(soft_extended a, soft_extended b) noexcept { return add(a, b); }
RYN_SOFT_INLINE soft_extended operator-(soft_extended a, soft_extended b) noexcept {
  b.negative = !b.negative;
  return add(a, b);
}

RYN_SOFT_INLINE soft_extended operator*(soft_extended a, soft_extended b) noexcept {
  const bool neg = a.negative != b.negative;
  if (a.kind == soft_extended::finite && b.kind == soft_extended::finite) {
    const soft::u128 p = soft::multiply(a.m, b.m);  // in [2^126, 2^128)
    const unsigned top = static_cast<unsigned>(p.hi >> 63);
    const unsigned shift = 1 - top;  // shifts, not a branch: the rounding is as random as the data
    const soft::u128 n{(p.hi << shift) | ((p.lo >> 63) & shift), p.lo << shift};
    return soft_extended::round(neg, a.e + b.e + static_cast<int>(top), n);
  }
  if (a.kind == soft_extended::nan || b.kind == soft_extended::nan) return soft_extended::make_nan();
  if (a.kind == soft_extended::infinite || b.kind == soft_extended::infinite) {
    if (a.kind == soft_extended::zero || b.kind == soft_extended::zero) return soft_extended::make_nan();
    return soft_extended::make_infinite(neg);
  }
  return soft_extended::make_zero(neg);
}

// floor(n / d) and whether the remainder is zero, below or at or above half
// of d, for d with its top bit set and n < d * 2^64.  A double estimate of
// the quotient, made too small on purpose, is corrected with exact integer
// remainders: two estimates and one unit step, instead of a bit-at-a-time
// loop.  The estimates may be off by a few ulps under any
// rounding mode; the margins absorb that, and the result is exact.
struct quotient {
  std::uint64_t q;
  std::uint64_t fraction;  // bit 63: remainder >= d/2; bit 0: remainder not 0 and not d/2
};
RYN_SOFT_INLINE quotient divide(soft::u128 n, std::uint64_t d) noexcept {
  // Every conversion goes through a signed integer below 2^63, which every
  // target converts in one instruction (unsigned 64-bit conversions are
  // multi-instruction sequences with branches on x86-64).
  const double dd = static_cast<double>(static_cast<std::int64_t>(d >> 11));  // d / 2^11, truncated
  const double inverse = 1.0 / dd;
  const double nd = static_cast<double>(static_cast<std::int64_t>(n.hi >> 11));  // n / 2^75, truncated
  // q - 2^63 - 2^16: the truncations and roundings leave q's estimate within
  // 2^15 of the quotient, so this is at most q - 2^63, and at least 0 after
  // the clamp since q >= 2^63.
  double estimate = nd * inverse * 0x1p64 - 0x1p63 - 0x1p16;
  estimate = estimate < 0 ? 0 : estimate;
  estimate = estimate > 0x1p63 - 0x1p12 ? 0x1p63 - 0x1p12 : estimate;  // keeps the conversion defined
  std::uint64_t q = static_cast<std::uint64_t>(static_cast<std::int64_t>(estimate)) + (std::uint64_t{1} << 63);
  // r = n - q*d, nonnegative and below 2^17 * d < 2^81.
  soft::u128 p = soft::multiply(q, d);
  soft::u128 r{n.hi - p.hi - (n.lo < p.lo), n.lo - p.lo};
  // r/d is below 2^17 and estimated to within far less than one: its floor
  // is off by at most one either way, so one signed correction finishes.
  const double rd = static_cast<double>(static_cast<std::int64_t>((r.hi << 32) | (r.lo >> 32)));  // r / 2^32
  const std::uint64_t step = static_cast<std::uint64_t>(static_cast<std::int64_t>(rd * inverse * 0x1p21));
  q += step;
  p = soft::multiply(step, d);
  r = {r.hi - p.hi - (r.lo < p.lo), r.lo - p.lo};
  const bool below = (r.hi >> 63) != 0;             // r < 0: one too many
  const bool above = !below && (r.hi != 0 || r.lo >= d);  // r >= d: one too few
  q = q - below + above;
  r.lo = below ? r.lo + d : above ? r.lo - d : r.lo;
  const std::uint64_t rest = d - r.lo;  // compare r with d - r, without overflow
  const bool half_or_more = r.lo >= rest;
  const bool inexact_beyond_half = r.lo != 0 && r.lo != rest;
  return {q, (static_cast<std::uint64_t>(half_or_more) << 63) | static_cast<std::uint64_t>(inexact_beyond_half)};
}

RYN_SOFT_INLINE soft_extended operator/(soft_extended a, soft_extended b) noexcept {
  const bool neg = a.negative != b.negative;
  if (a.kind == soft_extended::finite && b.kind == soft_extended::finite) {
    // a.m / b.m lies in (1/2, 2): scale the dividend so the quotient has 64
    // bits, with its top bit set.
    const bool smaller = a.m < b.m;
    const unsigned shift = !smaller;
    const soft::u128 n{a.m >> shift, (a.m << 63) & (0 - static_cast<std::uint64_t>(shift))};
    const quotient q = divide(n, b.m);
    return soft_extended::round(neg, a.e - b.e - (smaller ? 1 : 0), {q.q, q.fraction});
  }
  if (a.kind == soft_extended::nan || b.kind == soft_extended::nan) return soft_extended::make_nan();
  if (a.kind == soft_extended::infinite) {
    return b.kind == soft_extended::infinite ? soft_extended::make_nan() : soft_extended::make_infinite(neg);
  }
  if (b.kind == soft_extended::infinite) return soft_extended::make_zero(neg);
  if (b.kind == soft_extended::zero) {
    return a.kind == soft_extended::zero ? soft_extended::make_nan() : soft_extended::make_infinite(neg);
  }
  return soft_extended::make_zero(neg);  // 0 / finite
}

// Exact widening of an IEEE binary format with `mant` fraction bits and an
// exponent field of `exp_bits`, given its bits.
template <int mant, int exp_bits>
RYN_SOFT_INLINE soft_extended from_ieee(std::uint64_t bits) noexcept {
  const bool neg = (bits >> (mant + exp_bits)) & 1;
  const int bias = (1 << (exp_bits - 1)) - 1;
  const int field = static_cast<int>((bits >> mant) & ((1u << exp_bits) - 1));
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << mant) - 1);
  if (field == (1 << exp_bits) - 1) {
    return fraction == 0 ? soft_extended::make_infinite(neg) : soft_extended::make_nan();
  }
  if (field == 0) {
    if (fraction == 0) return soft_extended::make_zero(neg);
    const int z = soft::leading_zeros(fraction);
    return {fraction << z, 64 - bias - mant - z, soft_extended::finite, neg};
  }
  return {(fraction | (std::uint64_t{1} << mant)) << (63 - mant), field - bias, soft_extended::finite, neg};
}

RYN_SOFT_INLINE soft_extended widen_soft(float x) noexcept {
  return from_ieee<23, 8>(soft::bits_as<std::uint32_t>(x));
}
RYN_SOFT_INLINE soft_extended widen_soft(double x) noexcept {
  return from_ieee<52, 11>(soft::bits_as<std::uint64_t>(x));
}

// The platform's long double: binary64, binary128 (rounded to 64 bits once)
// or the x87 format itself (decoded as the x87 loads it).
RYN_SOFT_INLINE soft_extended widen_soft(long double x) noexcept {
#if LDBL_MANT_DIG == 53
  return widen_soft(static_cast<double>(x));
#elif LDBL_MANT_DIG == 64 || LDBL_MANT_DIG == 113
  // Both formats are little-endian on every platform that has them.
  struct bytes_t {
    unsigned char b[sizeof(long double)];
  };
  const bytes_t bytes = soft::bits_as<bytes_t>(x);
  struct words {
    std::uint64_t lo, hi;
  } w{0, 0};
  for (int i = 0; i < 8; ++i) w.lo |= static_cast<std::uint64_t>(bytes.b[i]) << (8 * i);
  for (int i = 8; i < 16 && i < static_cast<int>(sizeof(long double)); ++i) {
    w.hi |= static_cast<std::uint64_t>(bytes.b[i]) << (8 * (i - 8));
  }
#if LDBL_MANT_DIG == 64
  // x87: 64-bit significand with explicit integer bit, then sign and
  // exponent; pseudo-denormals count as their value, unnormals and
  // pseudo-infinities are invalid operands (NaN).
  const bool neg = (w.hi >> 15) & 1;
  const int field = static_cast<int>(w.hi & 0x7fff);
  const std::uint64_t m = w.lo;
  const bool integer_bit = (m >> 63) != 0;
  if (field == 0x7fff) {
    return integer_bit && (m << 1) == 0 ? soft_extended::make_infinite(neg) : soft_extended::make_nan();
  }
  if (field != 0 && !integer_bit) return soft_extended::make_nan();
  if (m == 0) return soft_extended::make_zero(neg);
  const int z = soft::leading_zeros(m);
  return {m << z, (field == 0 ? 1 : field) - 16383 - z, soft_extended::finite, neg};
#else
  // binary128: 112 fraction bits, the same exponent range as the x87.
  const bool neg = (w.hi >> 63) & 1;
  const int field = static_cast<int>((w.hi >> 48) & 0x7fff);
  const std::uint64_t frac_hi = w.hi & ((std::uint64_t{1} << 48) - 1);
  if (field == 0x7fff) {
    return (frac_hi | w.lo) == 0 ? soft_extended::make_infinite(neg) : soft_extended::make_nan();
  }
  std::uint64_t hi = frac_hi | (field != 0 ? std::uint64_t{1} << 48 : 0);
  std::uint64_t lo = w.lo;
  int e = (field == 0 ? 1 : field) - 16383 + 15;  // exponent of bit 63 of hi
  if (hi == 0 && lo == 0) return soft_extended::make_zero(neg);
  if (hi == 0) {
    hi = lo;
    lo = 0;
    e -= 64;
  }
  const int z = soft::leading_zeros(hi);
  if (z != 0) {
    hi = (hi << z) | (lo >> (64 - z));
    lo <<= z;
  }
  return soft_extended::round(neg, e - z, {hi, lo});
#endif
#else
#error "unsupported long double format"
#endif
}

// One rounding to binary64, to nearest even, with subnormal results and
// overflow to infinity.
RYN_SOFT_INLINE double to_double_soft(const soft_extended &x) noexcept {
  const std::uint64_t sign = static_cast<std::uint64_t>(x.negative) << 63;
  switch (x.kind) {
    case soft_extended::zero: return soft::bits_as<double>(sign);
    case soft_extended::infinite: return soft::bits_as<double>(sign | 0x7ff0000000000000u);
    case soft_extended::nan: return soft::bits_as<double>(0x7ff8000000000000u);
    case soft_extended::finite: break;
  }
  if (x.e > 1023) return soft::bits_as<double>(sign | 0x7ff0000000000000u);
  // Keep 53 bits, or fewer below 2^-1022, where the grid is 2^-1074.
  const int shift = x.e >= -1022 ? 11 : 11 + (-1022 - x.e);
  if (shift > 64) return soft::bits_as<double>(sign);  // below half the smallest subnormal
  std::uint64_t kept = shift == 64 ? 0 : x.m >> shift;
  const std::uint64_t rest = shift == 64 ? x.m : x.m << (64 - shift);
  const std::uint64_t half = std::uint64_t{1} << 63;
  kept += rest > half || (rest == half && (kept & 1) != 0);
  if (x.e < -1022) {
    // kept is the subnormal's fraction field; a carry into bit 52 makes the
    // smallest normal number, which the same bits encode.
    return soft::bits_as<double>(sign | kept);
  }
  int e = x.e;
  if (kept >> 53) {  // rounded up to the next power of two
    kept >>= 1;
    ++e;
    if (e > 1023) return soft::bits_as<double>(sign | 0x7ff0000000000000u);
  }
  return soft::bits_as<double>(sign | (static_cast<std::uint64_t>(e + 1023) << 52) | (kept & ((std::uint64_t{1} << 52) - 1)));
}

}  // namespace ryn::detail

#endif  // RYN_STATS_SOFT_EXTENDED_HPP
