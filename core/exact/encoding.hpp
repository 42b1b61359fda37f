// The portable encoding of an accumulator: the same bytes on every
// platform for the same sums, because the sums are written as sign and
// magnitude after their carries are propagated (a unique form), digit by
// digit in little-endian order.
//
//   offset  size  field
//   0       4     magic "rynx"
//   4       1     version (1)
//   5       1     flags: the special values seen (bits 0-3, as in the
//                 state) and the product sum's sign (bit 4)
//   6       4     length of the whole encoding, little-endian
//   10      4     weight sum: index of its lowest digit, digit count (two
//                 little-endian 16-bit numbers), then the digits, 4 bytes each
//   ...           product sum: the same
// A sum of no digits has index 0; otherwise its lowest and highest digits
// are not zero.
#ifndef RYN_CORE_EXACT_ENCODING_HPP
#define RYN_CORE_EXACT_ENCODING_HPP

#include <cstddef>
#include <cstdint>

#include "core/exact/accumulator.hpp"
#include "core/exact/finish.hpp"

namespace ryn::exact_detail {

inline constexpr unsigned char kMagic[4] = {'r', 'y', 'n', 'x'};
inline constexpr unsigned char kVersion = 1;
inline constexpr std::size_t kFixedBytes = 18;
inline constexpr std::uint64_t kNegativeProducts = 16;
// Decoded digits keep the two spare limbs free for carries.
inline constexpr std::size_t kMaxEncoded =
    kFixedBytes + 4 * (kWeights.limbs - 2 + kProducts.limbs - 2);
static_assert(kMaxEncoded == RYN_EXACT_SERIALIZED_MAX, "the header's bound");

RYN_INLINE void put16(unsigned char *p, unsigned v) noexcept {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
RYN_INLINE void put32(unsigned char *p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
RYN_INLINE unsigned get16(const unsigned char *p) noexcept {
  return p[0] | (p[1] << 8u);
}
RYN_INLINE std::uint32_t get32(const unsigned char *p) noexcept {
  return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

RYN_INLINE unsigned char *put_sum(unsigned char *p, const magnitude &m,
                                  const sum_layout &layout) noexcept {
  put16(p, m.n == 0 ? 0 : static_cast<unsigned>((m.origin - layout.origin) / 32));
  put16(p + 2, static_cast<unsigned>(m.n));
  p += 4;
  for (int i = 0; i < m.n; ++i, p += 4) put32(p, m.d[i]);
  return p;
}

// A sum's fields in an encoding, checked: within the layout, no zero digit
// at either end.
struct encoded_sum {
  unsigned lo, n;
  const unsigned char *digits;
};
RYN_INLINE bool get_sum(const unsigned char *p, std::size_t available, const sum_layout &layout,
                        encoded_sum &out) noexcept {
  if (available < 4) return false;
  out.lo = get16(p);
  out.n = get16(p + 2);
  out.digits = p + 4;
  if (out.n > (available - 4) / 4) return false;
  if (out.n == 0) return out.lo == 0;
  return out.lo + out.n <= static_cast<unsigned>(layout.limbs - 2) && get32(out.digits) != 0 &&
         get32(out.digits + 4 * (out.n - 1)) != 0;
}

// The empty accumulator: the header words alone decide it.
RYN_INLINE void clear(ryn_exact_state *s) noexcept {
  for (int i = 0; i < kHeaderWords; ++i) s->words[i] = 0;
}

RYN_INLINE void store_sum(const sum_ref &sum, const encoded_sum &e, bool negative) noexcept {
  for (unsigned i = 0; i < e.n; ++i) {
    const std::int64_t v = get32(e.digits + 4 * i);
    sum.limb[e.lo + i] = negative ? -v : v;
  }
  if (e.n != 0) sum.set_range(static_cast<int>(e.lo), static_cast<int>(e.lo + e.n));
}

// Scratch for serialising: the limbs and digits of one sum at a time.
struct encoding_scratch {
  std::int64_t limbs[kProducts.limbs];
  std::uint32_t weight_digits[kWeights.limbs];
  std::uint32_t product_digits[kProducts.limbs];
};

RYN_INLINE std::size_t serialize(const ryn_exact_state *s, unsigned char *out, std::size_t capacity,
                                 encoding_scratch &scratch) noexcept {
  const magnitude w = read_sum(s, kWeights, kWeightRangeWord, scratch.limbs, scratch.weight_digits);
  const magnitude p =
      read_sum(s, kProducts, kProductRangeWord, scratch.limbs, scratch.product_digits);
  const std::size_t length = kFixedBytes + 4 * static_cast<std::size_t>(w.n + p.n);
  if (length > capacity) return length;
  for (int i = 0; i < 4; ++i) out[i] = kMagic[i];
  out[4] = kVersion;
  out[5] = static_cast<unsigned char>((s->words[kFlagsWord] & kAllFlags) |
                                      (p.negative ? kNegativeProducts : 0));
  put32(out + 6, static_cast<std::uint32_t>(length));
  put_sum(put_sum(out + 10, w, kWeights), p, kProducts);
  return length;
}

RYN_INLINE int deserialize(ryn_exact_state *s, const unsigned char *in, std::size_t size) noexcept {
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == size) return RYN_EXACT_TRUNCATED;
    if (in[i] != kMagic[i]) return RYN_EXACT_BAD_MAGIC;
  }
  if (size < 5) return RYN_EXACT_TRUNCATED;
  if (in[4] != kVersion) return RYN_EXACT_BAD_VERSION;
  if (size < 10) return RYN_EXACT_TRUNCATED;
  const std::size_t length = get32(in + 6);
  if (size < length) return RYN_EXACT_TRUNCATED;
  if (size > length || length < kFixedBytes) return RYN_EXACT_INVALID;
  const unsigned flags = in[5];
  if (flags & ~(kAllFlags | kNegativeProducts)) return RYN_EXACT_INVALID;
  encoded_sum w, p;
  if (!get_sum(in + 10, length - 10, kWeights, w)) return RYN_EXACT_INVALID;
  const std::size_t p_at = 14 + 4 * static_cast<std::size_t>(w.n);
  if (!get_sum(in + p_at, length - p_at, kProducts, p)) return RYN_EXACT_INVALID;
  if (p_at + 4 + 4 * static_cast<std::size_t>(p.n) != length) return RYN_EXACT_INVALID;
  // Products without weights, or a sign on a zero sum, no pairs can make.
  if ((p.n != 0 && w.n == 0) || ((flags & kNegativeProducts) && p.n == 0)) return RYN_EXACT_INVALID;
  clear(s);
  s->words[kFlagsWord] = flags & kAllFlags;
  store_sum(weights_of(s), w, false);
  store_sum(products_of(s), p, (flags & kNegativeProducts) != 0);
  return RYN_EXACT_OK;
}

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_ENCODING_HPP
