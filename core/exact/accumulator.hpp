// The accumulator inside ryn_exact_state: two fixed-point sums held as
// carry-save limbs, and the special values seen.
//
// A sum is  sum(limb[i] * 2^(32 i)) * 2^origin  over signed 64-bit limbs.
// A deposit adds or subtracts one piece of at most 32 bits to each limb it
// touches, so after n deposits since the last normalisation every limb is
// below (n + 2) * 2^32 in magnitude: normalising at least every
// kDepositLimit deposits keeps the limbs far from overflow.  Normalising
// propagates the carries: every limb but the top one then lies in
// [0, 2^32), and the top one holds the sign.
//
// Only the limbs in [lo, hi) are read: a limb enters the range as zero when
// a deposit first reaches it.  So the work of every operation is the range
// in use, not the whole state; an all-zero state is the empty accumulator,
// and so is any state whose header words are zero (no range, no flags).
#ifndef RYN_CORE_EXACT_ACCUMULATOR_HPP
#define RYN_CORE_EXACT_ACCUMULATOR_HPP

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/platform.hpp"
#include "ryn/exact.h"

namespace ryn::exact_detail {

// The fixed-point range of each sum, chosen for the widest element formats
// any platform has (binary128 and the x87 share a 15-bit exponent; the
// smallest binary128 subnormal is 2^-16494):
//  - weights: from 2^-16494 up to 2^16384 times 2^64 pairs;
//  - products: from 2^-32988 up to 2^32768 times 2^64 pairs, and a sign.
// Each has two spare limbs above, where carries and the sign settle.
// The layout is the same everywhere, so an encoding made on one platform
// decodes on every other.
struct sum_layout {
  int origin;  // exponent of limb 0's least significant bit
  int limbs;
  int first_word;  // in ryn_exact_state::words
};
inline constexpr int kHeaderWords = 8;
inline constexpr sum_layout kWeights = {-16494, 1032, kHeaderWords};
inline constexpr sum_layout kProducts = {-32988, 2060, kHeaderWords + 1032};
static_assert((16384 + 64 - kWeights.origin + 31) / 32 + 2 <= kWeights.limbs, "weight range");
static_assert((32768 + 64 + 1 - kProducts.origin + 31) / 32 + 2 <= kProducts.limbs,
              "product range");
static_assert(kProducts.first_word + kProducts.limbs == RYN_EXACT_STATE_WORDS, "state size");

// Header words.
inline constexpr int kFlagsWord = 0;
inline constexpr int kPendingWord = 1;  // deposits since the last normalisation
inline constexpr int kWeightRangeWord = 2;
inline constexpr int kProductRangeWord = 3;  // lo in the low half, hi in the high half

// Special values seen, in the flags word.  Any bit set decides the mean
// whatever else comes; ORing them is order-independent.
inline constexpr std::uint64_t kNanSample = 1;
inline constexpr std::uint64_t kPlusInfSample = 2;
inline constexpr std::uint64_t kMinusInfSample = 4;
inline constexpr std::uint64_t kInfWeight = 8;
inline constexpr std::uint64_t kAllFlags = 15;

// Normalise before the deposits since the last normalisation could exceed
// this: (2^30 + 2) * 2^32 is far below 2^63.
inline constexpr std::uint64_t kDepositLimit = std::uint64_t{1} << 30;

// One sum of a state: its limbs and its range word.
struct sum_ref {
  std::int64_t *limb;
  std::uint64_t *range;
  int size;
  int origin;

  RYN_INLINE int lo() const noexcept { return static_cast<int>(*range & 0xffffffffu); }
  RYN_INLINE int hi() const noexcept { return static_cast<int>(*range >> 32); }
  RYN_INLINE void set_range(int l, int h) const noexcept {
    *range = l < h ? (static_cast<std::uint64_t>(h) << 32) | static_cast<std::uint32_t>(l) : 0;
  }
  // Widens the range to hold limbs [l, h), zeroing the limbs it adds.
  RYN_INLINE void touch(int l, int h) const noexcept {
    assert(0 <= l && l < h && h <= size);
    const std::uint64_t r = *range;
    if (RYN_LIKELY(r != 0)) {
      const int a = static_cast<int>(r & 0xffffffffu), b = static_cast<int>(r >> 32);
      if (RYN_LIKELY(l >= a && h <= b)) return;
      for (int i = l; i < a; ++i) limb[i] = 0;
      for (int i = b; i < h; ++i) limb[i] = 0;
      set_range(l < a ? l : a, h > b ? h : b);
      return;
    }
    for (int i = l; i < h; ++i) limb[i] = 0;
    set_range(l, h);
  }
};
RYN_INLINE sum_ref sum_of(ryn_exact_state *s, const sum_layout &layout, int range_word) noexcept {
  // The words are uint64_t; the limbs are their signed reading (int64_t may
  // alias uint64_t).
  return {reinterpret_cast<std::int64_t *>(s->words + layout.first_word), s->words + range_word,
          layout.limbs, layout.origin};
}
RYN_INLINE sum_ref weights_of(ryn_exact_state *s) noexcept {
  return sum_of(s, kWeights, kWeightRangeWord);
}
RYN_INLINE sum_ref products_of(ryn_exact_state *s) noexcept {
  return sum_of(s, kProducts, kProductRangeWord);
}

// Adds (or, when negative, subtracts) the natural number of n 32-bit words
// (least significant first) times 2^bit to the sum, where bit counts from
// the sum's origin.  Touches limbs bit/32 to bit/32 + n, each by less than
// 2^32: one deposit.
RYN_INLINE void deposit(const sum_ref &sum, const std::uint32_t *words, int n, int bit,
                        bool negative) noexcept {
  assert(bit >= 0 && (bit >> 5) + n < sum.size);
  const int k = bit >> 5, s = bit & 31;
  sum.touch(k, k + n + 1);
  std::int64_t *limb = sum.limb + k;
  std::uint64_t carry = 0;
  if (negative) {
    for (int i = 0; i < n; ++i) {
      const std::uint64_t t = (static_cast<std::uint64_t>(words[i]) << s) | carry;
      limb[i] -= static_cast<std::int64_t>(t & 0xffffffffu);
      carry = t >> 32;
    }
    limb[n] -= static_cast<std::int64_t>(carry);
  } else {
    for (int i = 0; i < n; ++i) {
      const std::uint64_t t = (static_cast<std::uint64_t>(words[i]) << s) | carry;
      limb[i] += static_cast<std::int64_t>(t & 0xffffffffu);
      carry = t >> 32;
    }
    limb[n] += static_cast<std::int64_t>(carry);
  }
}

// A signed 64-bit integer times 2^bit: at most 3 limbs.
RYN_INLINE void deposit_int64(const sum_ref &sum, std::int64_t v, int bit) noexcept {
  const bool negative = v < 0;
  const std::uint64_t m =
      negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const std::uint32_t words[2] = {static_cast<std::uint32_t>(m),
                                  static_cast<std::uint32_t>(m >> 32)};
  deposit(sum, words, 2, bit, negative);
}

// Propagates the carries of the limbs in [lo, hi) of limb[] upwards; the
// last carry goes into the limb above the range.  Returns the new range
// through lo and hi, trimmed of zero limbs at both ends (hi == lo when the
// sum is zero).  Every limb but the top one of the result is in [0, 2^32).
RYN_INLINE void propagate(std::int64_t *limb, int size, int &lo, int &hi) noexcept {
  std::int64_t carry = 0;
  for (int i = lo; i < hi; ++i) {
    const std::int64_t v = limb[i] + carry;
    carry = v >> 32;  // arithmetic: floor division by 2^32
    limb[i] = v & 0xffffffff;
  }
  // The carry settles within the two spare limbs; an adversarial encoding
  // merged with itself many times could push it further, and then the
  // excess is dropped rather than written outside the state.
  while (carry != 0 && carry != -1 && hi < size - 1) {
    limb[hi++] = carry & 0xffffffff;
    carry >>= 32;
  }
  if (carry != 0 && hi < size) limb[hi++] = carry;
  while (hi > lo && limb[hi - 1] == 0) --hi;
  while (lo < hi && limb[lo] == 0) ++lo;
  if (lo == hi) lo = hi = 0;
}

RYN_INLINE void normalize(const sum_ref &sum) noexcept {
  int lo = sum.lo(), hi = sum.hi();
  if (hi == 0) return;
  propagate(sum.limb, sum.size, lo, hi);
  sum.set_range(lo, hi);
}

RYN_INLINE void normalize(ryn_exact_state *s) noexcept {
  normalize(weights_of(s));
  normalize(products_of(s));
  s->words[kPendingWord] = 0;
}

// Makes room for n more deposits.
RYN_INLINE void reserve_deposits(ryn_exact_state *s, std::uint64_t n) noexcept {
  if (s->words[kPendingWord] + n > kDepositLimit) normalize(s);
  s->words[kPendingWord] += n;
}

// Adds other's sums and flags into into, limb by limb (the carry-save
// limbs add without carries).  into and other may be the same state: the
// header is read before anything is written.
RYN_INLINE void merge_sum(const sum_ref &into, const sum_ref &other) noexcept {
  const int lo = other.lo(), hi = other.hi();
  if (hi == 0) return;
  into.touch(lo, hi);
  for (int i = lo; i < hi; ++i) into.limb[i] += other.limb[i];
}
RYN_INLINE void merge(ryn_exact_state *into, const ryn_exact_state *other) noexcept {
  const std::uint64_t flags = other->words[kFlagsWord], pending = other->words[kPendingWord];
  // Both states' limbs are within their pending deposits' bounds, so the
  // sums' limbs are within the sum of the two (plus the 2 of normalised
  // limbs); normalising into first keeps that below the limit.
  reserve_deposits(into, pending + 2);
  ryn_exact_state *source = const_cast<ryn_exact_state *>(other);  // only read
  merge_sum(weights_of(into), weights_of(source));
  merge_sum(products_of(into), products_of(source));
  into->words[kFlagsWord] |= flags;
}

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_ACCUMULATOR_HPP
