// The wide-natural-number kit of the finish: natural numbers as arrays of
// 32-bit digits, least significant first, with 64-bit intermediates only
// (no 128-bit type, no division instruction), so that every platform runs
// the same code.
#ifndef RYN_CORE_EXACT_NATURAL_HPP
#define RYN_CORE_EXACT_NATURAL_HPP

#include <cassert>
#include <cstdint>

#include "core/exact/accumulator.hpp"

namespace ryn::exact_detail {

RYN_INLINE int bit_length(std::uint32_t v) noexcept {
  return v == 0 ? 0 : 64 - ryn::detail::leading_zeros(v);
}
RYN_INLINE int bit_length(std::uint64_t v) noexcept {
  return v == 0 ? 0 : 64 - ryn::detail::leading_zeros(v);
}

// The bit length of the n-digit natural d (n == 0 or d[n-1] != 0).
RYN_INLINE int bit_length(const std::uint32_t *d, int n) noexcept {
  return n == 0 ? 0 : 32 * (n - 1) + bit_length(d[n - 1]);
}

// Digit i of d, 0 beyond its n digits.
RYN_INLINE std::uint32_t digit(const std::uint32_t *d, int n, long i) noexcept {
  return i >= 0 && i < n ? d[i] : 0;
}

// floor(d / 2^pos) mod 2^64, for any pos (negative shifts left).
RYN_INLINE std::uint64_t bits_at(const std::uint32_t *d, int n, long pos) noexcept {
  const long k = pos >= 0 ? pos / 32 : -((-pos + 31) / 32);
  const int s = static_cast<int>(pos - 32 * k);  // 0..31
  const std::uint64_t lo = digit(d, n, k) | static_cast<std::uint64_t>(digit(d, n, k + 1)) << 32;
  const std::uint64_t hi = digit(d, n, k + 2);
  return s == 0 ? lo : (lo >> s) | (hi << (64 - s));
}

// Whether d mod 2^pos is not zero.
RYN_INLINE bool any_below(const std::uint32_t *d, int n, long pos) noexcept {
  if (pos <= 0) return false;
  const long k = pos / 32;
  for (long i = 0; i < k && i < n; ++i)
    if (d[i] != 0) return true;
  const int s = static_cast<int>(pos - 32 * k);
  return s != 0 && (digit(d, n, k) & ((std::uint32_t{1} << s) - 1)) != 0;
}

// out = floor(d * 2^shift), for any shift; returns its digit count.
// out has room for n + shift/32 + 1 digits.
RYN_INLINE int shifted(const std::uint32_t *d, int n, long shift, std::uint32_t *out) noexcept {
  const int length = bit_length(d, n);
  if (length + shift <= 0) return 0;
  const int m = static_cast<int>((length + shift + 31) / 32);
  for (int i = 0; i < m; ++i) out[i] = static_cast<std::uint32_t>(bits_at(d, n, 32L * i - shift));
  return m;
}

// a <=> b for naturals of na and nb digits (no leading zero digits needed).
RYN_INLINE int compare(const std::uint32_t *a, int na, const std::uint32_t *b, int nb) noexcept {
  const int n = na > nb ? na : nb;
  for (int i = n - 1; i >= 0; --i) {
    const std::uint32_t x = digit(a, na, i), y = digit(b, nb, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// a -= b, for a >= b; a has na digits.
RYN_INLINE void subtract(std::uint32_t *a, int na, const std::uint32_t *b, int nb) noexcept {
  std::uint64_t borrow = 0;
  for (int i = 0; i < na; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(a[i]) - digit(b, nb, i) - borrow;
    a[i] = static_cast<std::uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  assert(borrow == 0);
}

// floor(x / y) for x and y in [2^63, 2^64): the quotient's 56 bits by
// restoring division, one bit a step on 64-bit words (the remainder may
// carry out of 64 bits before the subtraction, which then wraps back below
// y).  No division instruction: 32-bit targets have none for 64 bits.
RYN_INLINE std::uint64_t top_quotient(std::uint64_t x, std::uint64_t y) noexcept {
  std::uint64_t q = x >= y ? 1 : 0, r = x >= y ? x - y : x;  // x < 2y
  for (int i = 0; i < 55; ++i) {
    const std::uint64_t carry = r >> 63;
    r <<= 1;
    const std::uint64_t take = carry | static_cast<std::uint64_t>(r >= y);
    r -= y & (0 - take);
    q = (q << 1) | take;
  }
  return q;
}

// r -= m * y * 2^(32 k), or r += it when add, modulo 2^(32 n): r is a
// two's complement number of n digits, m one digit.
RYN_INLINE void add_multiple(std::uint32_t *r, int n, const std::uint32_t *y, int ny,
                             std::uint32_t m, int k, bool add) noexcept {
  std::uint64_t product = 0, carry = add ? 0 : 1;  // subtracting adds the complement, plus one
  for (int i = k; i < n; ++i) {
    product += static_cast<std::uint64_t>(m) * digit(y, ny, i - k);
    const std::uint32_t p = static_cast<std::uint32_t>(product);
    product >>= 32;
    const std::uint64_t t = static_cast<std::uint64_t>(r[i]) + (add ? p : ~p) + carry;
    r[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
}

// floor(x / y) and whether y divides x, for naturals whose bit lengths
// differ by 55 (so the quotient lies in [2^54, 2^56)), x of nx digits and
// y of ny.  The quotient of the top 64 bits of each is within one of it:
// x / y = (a + e) / (b + f) * 2^55 for the top bits a and b, e and f in
// [0, 1), which differs from a / b * 2^55 by less than 2^56 * 2^-62.  Its
// remainder x - q * y, computed exactly in r (ny + 2 digits), then lies in
// [-y, 2y), and one step puts it in [0, y).
struct quotient {
  std::uint64_t q;
  bool exact;
};
RYN_INLINE quotient divide(const std::uint32_t *x, int nx, const std::uint32_t *y, int ny,
                           std::uint32_t *r) noexcept {
  const int lx = bit_length(x, nx), ly = bit_length(y, ny);
  assert(lx == ly + 55 && nx <= ny + 2);
  std::uint64_t q = top_quotient(bits_at(x, nx, lx - 64L), bits_at(y, ny, ly - 64L));
  const int n = ny + 2;
  for (int i = 0; i < n; ++i) r[i] = digit(x, nx, i);
  add_multiple(r, n, y, ny, static_cast<std::uint32_t>(q), 0, false);
  add_multiple(r, n, y, ny, static_cast<std::uint32_t>(q >> 32), 1, false);
  if (r[n - 1] >> 31) {
    add_multiple(r, n, y, ny, 1, 0, true);
    --q;
  } else if (compare(r, n, y, ny) >= 0) {
    add_multiple(r, n, y, ny, 1, 0, false);
    ++q;
  }
  bool exact = true;
  for (int i = 0; i < n && exact; ++i) exact = r[i] == 0;
  return {q, exact};
}

// The double nearest (ties to even) to  (t_floor + f) * 2^(u-1)  where
// t_floor = floor(value / 2^(u-1)) < 2^55, f in [0, 1) is not zero when
// inexact, and u = max(E - 52, -1074) for the value's leading exponent E:
// the last bit of t_floor is the rounding bit.  +-inf beyond the largest
// double.
RYN_INLINE std::uint64_t round_to_double(bool negative, std::uint64_t t_floor, bool inexact,
                                         int u) noexcept {
  std::uint64_t m = t_floor >> 1;
  const bool half = t_floor & 1;
  if (half && (inexact || (m & 1))) ++m;
  if (m == (std::uint64_t{1} << 53)) {
    m >>= 1;
    ++u;
  }
  const std::uint64_t sign = negative ? std::uint64_t{1} << 63 : 0;
  if (m < (std::uint64_t{1} << 52)) return sign | m;  // subnormal (u == -1074) or zero
  const int field = u + 1075;
  if (field >= 2047) return sign | 0x7ff0000000000000u;
  return sign | static_cast<std::uint64_t>(field) << 52 | (m - (std::uint64_t{1} << 52));
}

// The exponent u of the last bit a double keeps of a value whose leading
// bit is 2^e.
RYN_INLINE int ulp_exponent(long e) noexcept {
  if (e > 2000) return 2000;  // overflows anyway
  return e - 52 < -1074 ? -1074 : static_cast<int>(e - 52);
}

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_NATURAL_HPP
