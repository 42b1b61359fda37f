// A compact exact state for one group of double (or float) pairs, updated
// row by row in any order: for grouped means over many groups, where the
// 24 800-byte accumulator would need the rows sorted by group first.
//
// A finite double is m * 2^(f - 1075) for its significand m (with the
// implicit bit; 0 for zero) and f = max(field, 1), subnormals included.
// So a pair's product is exactly mw * mx * 2^(L - 2150), L = fw + fx, a
// natural number below 2^106 times a power of two, and its weight mw *
// 2^(fw - 1075).  The state holds both sums as integers on a grid of its
// own, set by the group's first rows:
//   products: sum of +-mw * mx * 2^(L - pbase), 192-bit two's complement,
//             in units of 2^(pbase - 2150);
//   weights:  sum of mw * 2^(fw - wbase), 192 bits, in units of
//             2^(wbase - 1075);
// with full carries, so nothing needs propagating.  A row whose shift
// L - pbase lies outside [0, max_shift] or fw - wbase outside [0, 63], an
// infinite weight, or an infinite or NaN sample marks the group spilled:
// its sums are then incomplete, and the caller takes the rows another way.
// The bases are put 32 below the first row's fields (the first with a
// nonzero product for pbase), so that a group's weights and products may
// move 32 fields down and 31 (max_shift - 32 for products) up from them.
//
// Headroom: a product term is below 2^(106 + max_shift), so `rows` of them
// stay below 2^191 (the sign bit) when max_shift <= 85 - bits(rows), which
// product_shift_limit gives; a weight term is below 2^116, so the weight
// sum holds 2^44 rows and more.
//
// A group that did not spill encodes (serialize) in the bytes the
// accumulator of its rows would: the encoding is the sums' unique sign and
// magnitude, which the state holds exactly, and such a group saw no
// special value, so its flags are clear.
#ifndef RYN_CORE_EXACT_GROUP_STATE_HPP
#define RYN_CORE_EXACT_GROUP_STATE_HPP

#include <cstddef>
#include <cstdint>

#include "core/exact/encoding.hpp"
#include "core/exact/finish.hpp"
#include "core/platform.hpp"
#include "core/soft/wide_integer.hpp"

namespace ryn::exact_detail::compact {

// The bases are kept as kKeyBias - base in 16 bits, so that an all-zero
// state is an empty one: key 0 means no row yet, and every shift from it
// lies out of range.
inline constexpr int kKeyBias = 8192;
inline constexpr int kWeightShifts = 63;
inline constexpr std::uint64_t kMaxRows = std::uint64_t{1} << 44;

struct alignas(64) group_state {
  std::uint64_t p[3];  // least significant word first
  std::uint64_t w[3];
  std::int16_t pkey, wkey;
  std::uint32_t spilled;
};
static_assert(sizeof(group_state) == 64, "one cache line a group");

// The largest product shift that `rows` pairs (at most kMaxRows) cannot
// overflow: 63 below 2^22 rows.
RYN_INLINE int product_shift_limit(std::uint64_t rows) noexcept {
  int bits = 0;
  while (bits < 64 && (rows >> bits) != 0) ++bits;
  const int limit = 85 - bits;
  return limit < 63 ? limit : 63;
}

// An element's value as a double's bits, by integer operations alone (a
// conversion would follow the caller's denormals-are-zero setting).
RYN_INLINE std::uint64_t double_bits(double v) noexcept {
  return ryn::detail::bits_as<std::uint64_t>(v);
}
RYN_INLINE std::uint64_t double_bits(float v) noexcept {
  const std::uint32_t b = ryn::detail::bits_as<std::uint32_t>(v);
  const std::uint64_t sign = static_cast<std::uint64_t>(b >> 31) << 63, field = (b >> 23) & 0xff,
                      fraction = b & 0x7fffff;
  if (field == 0xff) return sign | std::uint64_t{0x7ff} << 52 | fraction << 29;
  if (field != 0) return sign | (field + 896) << 52 | fraction << 29;
  if (fraction == 0) return sign;
  // A subnormal float, fraction * 2^-149, is a normal double: its leading
  // bit p (0 to 22) gives the field p - 149 + 1023.
  const int p = 63 - ryn::detail::leading_zeros(fraction);
  return sign | static_cast<std::uint64_t>(p + 874) << 52 |
         ((fraction << (52 - p)) & ((std::uint64_t{1} << 52) - 1));
}

inline constexpr std::uint64_t kImplicit = std::uint64_t{1} << 52, kFraction = kImplicit - 1;

// sum += (a2 : a1 : a0) + carry, three words modulo 2^192 (carry 0 or 1).
RYN_INLINE void add_words(std::uint64_t *sum, std::uint64_t a0, std::uint64_t a1, std::uint64_t a2,
                          std::uint64_t carry) noexcept {
  std::uint64_t t = sum[0] + carry;
  carry = t < carry;
  t += a0;
  carry += t < a0;
  sum[0] = t;
  t = sum[1] + carry;
  carry = t < carry;
  t += a1;
  carry += t < a1;
  sum[1] = t;
  sum[2] += a2 + carry;
}

// m << s for s in [0, 63] in three words: the shifts by 64 - s written as
// two, so that s = 0 shifts by 64 nowhere.
RYN_INLINE void shifted_words(ryn::detail::soft::u128 m, unsigned s, std::uint64_t *out) noexcept {
  out[0] = m.lo << s;
  out[1] = (m.hi << s) | ((m.lo >> 1) >> (63 - s));
  out[2] = (m.hi >> 1) >> (63 - s);
}

// The weight mw << sw, and when mx is not zero the product mw * mx << sp
// with the sign of xb; subtracting adds the complement and one.
RYN_INLINE void add_terms(group_state &st, std::uint64_t mw, unsigned sw, std::uint64_t mx,
                          unsigned sp, std::uint64_t xb) noexcept {
  std::uint64_t t[3];
  shifted_words({0, mw}, sw, t);
  add_words(st.w, t[0], t[1], t[2], 0);
  if (mx == 0) return;
  shifted_words(ryn::detail::soft::multiply_wide(mw, mx), sp, t);
  const auto negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(xb) >> 63);
  add_words(st.p, t[0] ^ negative, t[1] ^ negative, t[2] ^ negative, negative & 1);
}

// A row the fast test of add_row does not take: the group's first rows,
// subnormal factors, zero samples, rows outside the windows and the
// special values.  The weight is greater than zero.
__attribute__((noinline)) inline void add_rare(group_state &st, std::uint64_t wb, std::uint64_t xb,
                                               int max_shift) noexcept {
  if (st.spilled) return;
  const std::uint64_t fw = wb >> 52, fx = (xb >> 52) & 0x7ff;
  if (fw == 0x7ff || fx == 0x7ff) {  // an infinite weight, an infinite or NaN sample
    st.spilled = 1;
    return;
  }
  const std::uint64_t mw = (wb & kFraction) | (std::uint64_t{fw != 0} << 52);
  const std::uint64_t mx = (xb & kFraction) | (std::uint64_t{fx != 0} << 52);
  const int ew = static_cast<int>(fw + (fw == 0)), l = ew + static_cast<int>(fx + (fx == 0));
  if (st.wkey == 0) st.wkey = static_cast<std::int16_t>(kKeyBias - (ew - 32));
  if (st.pkey == 0 && mx != 0) st.pkey = static_cast<std::int16_t>(kKeyBias - (l - 32));
  const unsigned sw = static_cast<unsigned>(ew - kKeyBias + st.wkey);
  const unsigned sp = static_cast<unsigned>(l - kKeyBias + st.pkey);
  if (sw > kWeightShifts || (mx != 0 && sp > static_cast<unsigned>(max_shift))) {
    st.spilled = 1;
    return;
  }
  add_terms(st, mw, sw, mx, sp, xb);
}

// Adds the pair of the doubles with bits wb and xb, whose weight is
// greater than zero (the caller tests it).  The common row, both factors
// normal and both terms inside the windows, takes no branch but the test.
RYN_INLINE void add_row(group_state &st, std::uint64_t wb, std::uint64_t xb,
                        int max_shift) noexcept {
  const std::uint64_t fw = wb >> 52, fx = (xb >> 52) & 0x7ff;
  const unsigned sw = static_cast<unsigned>(static_cast<int>(fw) - kKeyBias + st.wkey);
  const unsigned sp = static_cast<unsigned>(static_cast<int>(fw + fx) - kKeyBias + st.pkey);
  if (RYN_UNLIKELY((fw - 1 >= 0x7fe) | (fx - 1 >= 0x7fe) | (sw > kWeightShifts) |
                   (sp > static_cast<unsigned>(max_shift)))) {
    add_rare(st, wb, xb, max_shift);
    return;
  }
  add_terms(st, (wb & kFraction) | kImplicit, sw, (xb & kFraction) | kImplicit, sp, xb);
}

// The products' sum, a three-word two's complement, as its magnitude in p;
// returns whether it is negative.
RYN_INLINE bool product_magnitude(const group_state &st, std::uint64_t *p) noexcept {
  p[0] = st.p[0];
  p[1] = st.p[1];
  p[2] = st.p[2];
  const bool negative = (p[2] >> 63) != 0;
  if (negative) {  // the complement plus one
    p[0] = ~p[0] + 1;
    p[1] = ~p[1] + (p[0] == 0);
    p[2] = ~p[2] + (p[0] == 0 && p[1] == 0);
  }
  return negative;
}

// A sum's three words as six 32-bit digits, least significant first, and
// the magnitude they make with the given origin (its top zero digits
// dropped).
RYN_INLINE magnitude digits_of(const std::uint64_t *words, std::uint32_t *d, long origin,
                               bool negative) noexcept {
  for (int i = 0; i < 3; ++i) {
    d[2 * i] = static_cast<std::uint32_t>(words[i]);
    d[2 * i + 1] = static_cast<std::uint32_t>(words[i] >> 32);
  }
  magnitude m{d, 6, origin, negative};
  while (m.n > 0 && d[m.n - 1] == 0) --m.n;
  return m;
}

// The mean and total of a group that did not spill, correctly rounded: the
// sums' digits read as the finish's magnitudes (no accumulator).
RYN_INLINE double finish(const group_state &st, double *total) noexcept {
  std::uint32_t wd[6], pd[6], y[16], r[16];
  const magnitude wm = digits_of(st.w, wd, static_cast<long>(kKeyBias - st.wkey) - 1075, false);
  *total = ryn::detail::bits_as<double>(round_magnitude(wm));
  if (wm.n == 0) return 0.0;
  std::uint64_t p[3];
  const bool negative = product_magnitude(st, p);
  const magnitude pm = digits_of(p, pd, static_cast<long>(kKeyBias - st.pkey) - 2150, negative);
  return ryn::detail::bits_as<double>(round_quotient(pm, wm, y, r));
}

// A sum's three words times 2^bit, bit counted from its layout's origin
// (not negative), as an encoding's digits: those of the words shifted by
// bit % 32, from digit bit / 32 on, trimmed of zero digits at both ends
// (at most 7 are left).  Returns their count and puts the index of the
// lowest in *lo (0 for none).
RYN_INLINE int encoded_digits(const std::uint64_t *words, long bit, std::uint32_t *d,
                              unsigned *lo) noexcept {
  const unsigned s = static_cast<unsigned>(bit & 31);
  std::uint64_t carry = 0;
  for (int i = 0; i < 6; ++i) {
    const std::uint64_t digit = static_cast<std::uint32_t>(words[i / 2] >> (32 * (i % 2)));
    const std::uint64_t t = (digit << s) | carry;
    d[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  d[6] = static_cast<std::uint32_t>(carry);
  int end = 7;
  while (end > 0 && d[end - 1] == 0) --end;
  *lo = 0;
  if (end == 0) return 0;
  int first = 0;
  while (d[first] == 0) ++first;
  for (int i = first; i < end; ++i) d[i - first] = d[i];
  *lo = static_cast<unsigned>(bit >> 5) + static_cast<unsigned>(first);
  return end - first;
}

// The encoding of a group that did not spill, with the contract of the
// accumulator's serialize: its length (at most kFixedBytes + 56) either
// way, the bytes written only when it fits in capacity.  The grids' bits
// from the layouts' origins are not negative: a base is at least -31 (the
// smallest field, 1, less 32), far above either origin.
RYN_INLINE std::size_t serialize(const group_state &st, unsigned char *out,
                                 std::size_t capacity) noexcept {
  std::uint32_t wd[7], pd[7];
  unsigned wlo, plo;
  const int wn = encoded_digits(
      st.w, static_cast<long>(kKeyBias - st.wkey) - 1075 - kWeights.origin, wd, &wlo);
  std::uint64_t p[3];
  const bool negative = product_magnitude(st, p);
  const int pn =
      encoded_digits(p, static_cast<long>(kKeyBias - st.pkey) - 2150 - kProducts.origin, pd, &plo);
  const std::size_t length = kFixedBytes + 4 * static_cast<std::size_t>(wn + pn);
  if (length > capacity) return length;
  for (int i = 0; i < 4; ++i) out[i] = kMagic[i];
  out[4] = kVersion;
  out[5] = static_cast<unsigned char>(negative ? kNegativeProducts : 0);
  put32(out + 6, static_cast<std::uint32_t>(length));
  unsigned char *at = out + 10;
  put16(at, wlo);
  put16(at + 2, static_cast<unsigned>(wn));
  at += 4;
  for (int i = 0; i < wn; ++i, at += 4) put32(at, wd[i]);
  put16(at, plo);
  put16(at + 2, static_cast<unsigned>(pn));
  at += 4;
  for (int i = 0; i < pn; ++i, at += 4) put32(at, pd[i]);
  return length;
}

}  // namespace ryn::exact_detail::compact

#endif  // RYN_CORE_EXACT_GROUP_STATE_HPP
