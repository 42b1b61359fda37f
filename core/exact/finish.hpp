// The finish: the two sums read back as sign and magnitude, the mean as
// one correctly rounded division, the total weight correctly rounded.
#ifndef RYN_CORE_EXACT_FINISH_HPP
#define RYN_CORE_EXACT_FINISH_HPP

#include <cstdint>

#include "core/exact/accumulator.hpp"
#include "core/exact/natural.hpp"

namespace ryn::exact_detail {

// A sum read back exactly: |sum| = d * 2^origin, d of n digits, its top
// digit nonzero (n == 0 for zero).
struct magnitude {
  std::uint32_t *d;
  int n;
  long origin;
  bool negative;
};

// Reads a sum of a (possibly unnormalised) state into d, with scratch for
// its limbs: both hold kProducts.limbs entries.  Only the limbs of [lo, hi)
// are copied and read; GCC for some targets cannot see that and warns that
// the others may be read uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
RYN_INLINE magnitude read_sum(const ryn_exact_state *s, const sum_layout &layout, int range_word,
                              std::int64_t *scratch, std::uint32_t *d) noexcept {
  const std::uint64_t range = s->words[range_word];
  int lo = static_cast<int>(range & 0xffffffffu), hi = static_cast<int>(range >> 32);
  const std::int64_t *limb = reinterpret_cast<const std::int64_t *>(s->words + layout.first_word);
  for (int i = lo; i < hi; ++i) scratch[i] = limb[i];
  magnitude m{d, 0, 0, false};
  if (hi == 0) return m;
  propagate(scratch, layout.limbs, lo, hi);
  if (hi == 0) return m;
  if (scratch[hi - 1] < 0) {
    m.negative = true;
    for (int i = lo; i < hi; ++i) scratch[i] = -scratch[i];
    propagate(scratch, layout.limbs, lo, hi);
  }
  m.n = hi - lo;
  m.origin = layout.origin + 32L * lo;
  for (int i = 0; i < m.n; ++i) d[i] = static_cast<std::uint32_t>(scratch[lo + i]);
  return m;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The nearest double to a magnitude (with its sign).
RYN_INLINE std::uint64_t round_magnitude(const magnitude &m) noexcept {
  if (m.n == 0) return 0;
  const long e = bit_length(m.d, m.n) - 1 + m.origin;
  if (e > 1023) return (m.negative ? std::uint64_t{1} << 63 : 0) | 0x7ff0000000000000u;
  const int u = ulp_exponent(e);
  const long at = u - 1 - m.origin;
  return round_to_double(m.negative, bits_at(m.d, m.n, at), any_below(m.d, m.n, at), u);
}

// The nearest double to a / b for magnitudes a (signed) and b > 0.
// Scratch y and r hold kProducts.limbs + 3 digits.
RYN_INLINE std::uint64_t round_quotient(const magnitude &a, const magnitude &b, std::uint32_t *y,
                                        std::uint32_t *r) noexcept {
  if (a.n == 0) return 0;
  const long la = bit_length(a.d, a.n), lb = bit_length(b.d, b.n);
  // q = floor(a * 2^s / b) lies in [2^54, 2^56): the dividend a * 2^s
  // (when s > 0) or the divisor b * 2^-s (when s < 0) goes into y.
  const long s = 55 - (la - lb);
  const std::uint32_t *dividend = a.d, *divisor = b.d;
  int nx = a.n, ny = b.n;
  if (s > 0) {
    nx = shifted(a.d, a.n, s, y);
    dividend = y;
  } else if (s < 0) {
    ny = shifted(b.d, b.n, -s, y);
    divisor = y;
  }
  const quotient q = divide(dividend, nx, divisor, ny, r);
  // a / b = q' * 2^(d - s) with q' = a * 2^s / b, so the leading exponent is
  const long d = a.origin - b.origin;
  const long e = bit_length(q.q) - 1 - s + d;
  if (e > 1023) return (a.negative ? std::uint64_t{1} << 63 : 0) | 0x7ff0000000000000u;
  const int u = ulp_exponent(e);
  const long j = (u - 1) - d + s;  // q' / 2^j = a / b / 2^(u-1)
  assert(j >= 1);
  const std::uint64_t t = j >= 64 ? 0 : q.q >> j;
  const bool inexact =
      !q.exact || (j >= 64 ? q.q != 0 : (q.q & ((std::uint64_t{1} << j) - 1)) != 0);
  return round_to_double(a.negative, t, inexact, u);
}

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_FINISH_HPP
