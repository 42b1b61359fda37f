// The x86-64 kernel for double and float pairs, compiled once per
// instruction set (kernel_avx2.cpp, kernel_avx512.cpp).
//
// Each double product is split exactly into p = w * x and e = fma(w, x, -p)
// (round to nearest).  For normal factors with exponent fields fw, fx and
// 1078 <= fw + fx <= 3067, the product is m * 2^(fw + fx - 2150) with m in
// [2^104, 2^106), so p is finite and normal with field fp in
// [fw + fx - 1023, fw + fx - 1022] (m stays below 2^106 - 2^52, so it does
// not round up to 2^106), and e, at most half an ulp of p, is an integer
// multiple of 2^(fp - 1129) below 2^53 of them in magnitude.  So every
// term is a signed integer below 2^53 in magnitude: p's significand in
// units of 2^(fp - 1075), e in units of 2^(fp - 1129), w's significand in
// units of 2^(fw - 1075).  A float pair is exact in double (48-bit
// product, no rounding), so it has no e.  The other pairs (subnormal
// factors, products near the ends of the range, NaN and infinite samples)
// go to the portable path: rare in data.
//
// Per block of kPairs pairs (strided elements first copied to contiguous
// ones, the samples only for accepted weights):
// 0. The level pass (level_pass.hpp): when the block's terms fit the
//    levels planned from the blocks before, every term is added exactly in
//    floating point, and the block is done.  Otherwise, and for a while
//    after a block that no plan fits, the general pass below:
// 1. The vector pass: decode, test the weights, read the accepted samples
//    (masked: a rejected pair's sample is not read), split the products,
//    and add the terms into fixed-point windows in registers: kWindows of
//    them, stacked below the tops of the block before (see vector_pass).
// 2. The windows' sums, six a window, deposited into the accumulator.
// 3. The terms that did not fit a window (spilled) added to buckets by
//    exponent field: p's and e's at bucket fp of P and E, w's at bucket fw
//    of W.  A bucket takes at most kPairs additions a block, so after
//    kBlocksPerFlush blocks it is below 768 * 2^53 < 2^63: then the
//    buckets in use are deposited and zeroed.
// 4. The portable path for the pairs the vector pass left out.
#ifndef RYN_CORE_EXACT_BUCKET_KERNEL_HPP
#define RYN_CORE_EXACT_BUCKET_KERNEL_HPP

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/exact/accumulator.hpp"
#include "core/exact/elements.hpp"
#include "core/exact/level_pass.hpp"
#include "core/exact/portable.hpp"

namespace ryn::exact_detail::bucket {

inline constexpr int kPairs = 256;
// Windows stacked below the tops: three span 159 binades (153 under AVX2),
// enough that data whose weights spread over 2^80 and samples over 2^10
// never reach the buckets; a lane below the first window costs the vector
// work of the others only then.
inline constexpr int kWindows = 3;
inline constexpr int kBlocksPerFlush = 3;
// Blocks that take the general pass without a try at the level pass after
// a block that no plan fits (terms spread too widely, or products that overflow).
inline constexpr int kLevelCooldown = 16;
inline constexpr int kBuckets = 2048 + 1;  // exponent field + 1; 0 is the sink
inline constexpr std::int64_t kMinFieldSum = 1078, kMaxFieldSum = 3067;
static_assert(std::int64_t{kPairs} * kBlocksPerFlush * (std::int64_t{1} << 53) < INT64_MAX,
              "bucket capacity");

struct scratch {
  std::int64_t p[kBuckets], e[kBuckets], w[kBuckets];
  std::int64_t index_p[kPairs], index_w[kPairs];
  std::int64_t value_p[kPairs], value_e[kPairs], value_w[kPairs];
};

RYN_INLINE std::uint64_t bits(double d) noexcept {
  return ryn::detail::bits_as<std::uint64_t>(d);
}
RYN_INLINE bool accepted(std::uint64_t wb) noexcept {
  return wb - 1 < 0x7fefffffffffffffu;
}

// Whether the vector pass takes an accepted pair (the bits as doubles).
template <class T>
RYN_INLINE bool fast_lane(std::uint64_t wb, std::uint64_t xb) noexcept {
  const std::int64_t fw = (wb >> 52) & 0x7ff, fx = (xb >> 52) & 0x7ff;
  if constexpr (std::is_same_v<T, float>) {
    return fx != 0x7ff;
  } else {
    return fw != 0 && fx != 0 && fx != 0x7ff && fw + fx >= kMinFieldSum && fw + fx <= kMaxFieldSum;
  }
}

struct block_summary {
  bool odd;               // a pair left out, or a weight +inf or NaN with the sign clear
  std::uint64_t spilled;  // bit j: lanes [j * lanes, (j + 1) * lanes) deposit into the buckets
  int r_p, r_w;           // the tops the block's windows used (without g)
};

// A fixed-point sum in two parts, a + b * 2^-52: each term, a multiple of
// 2^-52 at most 2^53 in magnitude, adds its integer part to a and its
// fraction times 2^52 to b (Isa::split).  A block's 256 terms keep the sum
// of a window's lanes below 2^61, so the windows are held over
// kHeldBlocks blocks whose tops do not change (the common case) and
// deposited once for them.  A window spans kMaxShift binades, or fewer
// (Isa::kWindowShift).
inline constexpr int kMaxShift = 52;
using level::kPrefetchBytes;
inline constexpr int kHeldBlocks = 3;
inline constexpr int kTopHeadroom = 2, kTopSlack = 4;
static_assert(std::int64_t{kHeldBlocks} * kPairs * (std::int64_t{1} << 53) < INT64_MAX,
              "held windows' lane sums");
template <class vi>
struct window {
  vi a, b;
};
// The windows of p, e and w, stacked kWindows deep.
template <class vi>
struct windows {
  window<vi> p[kWindows], e[kWindows], w[kWindows];
};

// Pass 1 over n contiguous pairs, Isa::kLanes at a time.  Isa gives the
// vector types (GCC vector extensions, whose operators the code uses), the
// loads, the lane masks, the shifts, the windows' split, the lane
// reductions and the fused multiply-subtract of its instruction set.  The
// lanes past n load weight 0 and deposit nothing.
//
// The block is added in registers to the windows held (from blocks with
// the same tops, or zero), below tops r_p and r_w: p
// and e in units of 2^(r_p - 1075 + g) and 2^(r_p - 1129 + g), w in units
// of 2^(r_w - 1075 + g), for g = kMaxShift - Isa::kWindowShift.  The tops
// are those of the block before (for the first block of a call, of the
// block itself): r_p = max(fw + fx) - 1022, which no p's field exceeds,
// since a product of two significands below 2 stays below 4 - 2^-51 and so
// does not round up to 4, and r_w = max(fw).  Window k is the same with
// tops r - k * (Isa::kWindowShift + 1), so that the windows cover
// consecutive fields.  One whose top is below the clamps of tops() is
// disabled (its scale 0, which no lane's term passes), since its scale
// would not be a normal double: no fast lane's product lies below the
// clamp, and the rare weights that do (fields below 52, beside huge
// samples) spill.  A lane above its top, or below the last window, spills
// into the buckets instead; a lane's term is scaled to the windows below the first only
// when it falls below the first.
template <class Isa, class T>
RYN_INLINE block_summary vector_pass(const T *w, const T *x, int n, scratch &sc,
                                     windows<typename Isa::vi> &held, bool fresh, bool first,
                                     int &r_p, int &r_w) noexcept {
  using vd = typename Isa::vd;
  using vi = typename Isa::vi;  // signed 64-bit lanes
  using mk = typename Isa::mk;  // a lane mask: &, | and ~ combine masks
  constexpr int L = Isa::kLanes;
  constexpr bool kDouble = std::is_same_v<T, double>;
  static_assert(kPairs / L <= 64, "one bit of block_summary::spilled per vector");
  const vi zero = vi{}, one = zero + 1, field_mask = zero + 0x7ff;
  const vi fraction = zero + 0xfffffffffffff, implicit = zero + (std::int64_t{1} << 52);
  auto store = [](std::int64_t *to, vi v) { ryn::detail::copy_bytes(to, &v, sizeof v); };
  // The lanes' decoding, shared by both loops.  fw is taken from the bits
  // without masking: the weights of accepted lanes are positive, and every
  // use of fw is under fast.  positive is wb > 0: accepted lanes, +inf and
  // NaNs with the sign clear.  on_p: the fast lanes whose product is not
  // zero (all of them for double; for float, those whose sample is not
  // zero, since float's subnormals are normal doubles).
  struct lanes {
    vd wd, xd;
    vi wb, fw, q;
    mk positive, fast, on_p;
  };
  auto decode = [&](int i) {
    lanes d;
    const int m = n - i < L ? n - i : L;
    d.wd = Isa::load(w + i, m);
    d.wb = ryn::detail::bits_as<vi>(d.wd);
    // Positive, finite, not zero: the sign clear and the bits between
    // those of +0 and +inf (compared as signed, which cannot overflow).
    d.positive = Isa::greater(d.wb, zero);
    const mk acc = d.positive & Isa::greater(zero + 0x7ff0000000000000, d.wb);
    d.xd = Isa::load_if(x + i, acc);
    const vi xb = ryn::detail::bits_as<vi>(d.xd);
    d.fw = Isa::shift_right(d.wb, 52);
    const vi fx = Isa::shift_right(xb, 52) & field_mask;
    d.fast = acc & ~Isa::equal(fx, field_mask);
    d.q = d.fw + fx;
    if constexpr (kDouble) {
      d.fast = d.fast & ~Isa::equal(d.fw, zero) & ~Isa::equal(fx, zero) &
               Isa::greater(d.q, zero + (kMinFieldSum - 1)) &
               Isa::greater(zero + (kMaxFieldSum + 1), d.q);
      d.on_p = d.fast;
    } else {
      d.on_p = d.fast & ~Isa::equal(fx, zero);
    }
    return d;
  };
  // The next tops from the lanes' maxima a and c.  A top is kept while the
  // maximum stays at most kTopSlack fields below it, and is otherwise set
  // kTopHeadroom fields above the maximum: data whose largest exponent
  // moves by a field or two from block to block (samples of one binade
  // and the next) then neither spills above the top nor changes it, which
  // would deposit the held windows.  A block without a fast lane (maxima
  // 0) keeps the tops it has.  The tops are at least 55 and 52: every
  // fast lane's fields are at least those, so the lower bounds spill
  // nothing, and they keep 2^(1075 - top) normal; at most 2045 + 2 and
  // 2046 + 2, whose scales are normal too.
  auto tops = [&](vi max_q, vi max_w) {
    const int c = static_cast<int>(Isa::max_lane(max_w));
    if (c == 0 && !first) return;
    const int a = static_cast<int>(Isa::max_lane(max_q)) - 1022;
    auto next = [](int top, int max, int least) {
      if (max <= top && max >= top - kTopSlack) return top;
      max += kTopHeadroom;
      return max > least ? max : least;
    };
    r_p = next(r_p, a, 55);
    r_w = next(r_w, c, 52);
  };
  auto zero_d = [](std::int64_t bits) { return ryn::detail::bits_as<vd>(vi{} + bits); };
  mk odd = Isa::none();
  vi top_q = zero, top_w = zero;
  if (first) {
    for (int i = 0; i < n; i += L) {
      const lanes d = decode(i);
      top_q = Isa::max_if(d.fast, top_q, d.q);
      top_w = Isa::max_if(d.fast, top_w, d.fw);
    }
    tops(top_q, top_w);
    top_q = top_w = zero;
  }

  // The windows in locals, which the compiler keeps in registers: zero when
  // fresh (nothing held), else the held ones, copied vector by vector (an
  // aggregate copy or zeroing may become a call of memcpy or memset, which
  // the library's objects do not link).
  window<vi> wp[kWindows], we[kWindows], ww[kWindows];
  for (int k = 0; k < kWindows; ++k) {
    wp[k].a = fresh ? zero : held.p[k].a;
    wp[k].b = fresh ? zero : held.p[k].b;
    we[k].a = fresh ? zero : held.e[k].a;
    we[k].b = fresh ? zero : held.e[k].b;
    ww[k].a = fresh ? zero : held.w[k].a;
    ww[k].b = fresh ? zero : held.w[k].b;
  }
  // The terms scaled to the windows' units, 2^(r - 1075 + g): the tops'
  // clamps keep the scales normal.
  constexpr int g = kMaxShift - Isa::kWindowShift, kStep = Isa::kWindowShift + 1;
  const vd two54 = zero_d(0x4350000000000000);
  vd scale_p[kWindows], scale_w[kWindows];
  for (int k = 0; k < kWindows; ++k) {
    const std::int64_t top_p = r_p - k * kStep, top_w = r_w - k * kStep;
    scale_p[k] = zero_d(top_p >= 55 ? (2098 - g - top_p) << 52 : 0);
    scale_w[k] = zero_d(top_w >= 52 ? (2098 - g - top_w) << 52 : 0);
  }
  std::uint64_t spilled = 0;  // bit j: the lanes from j * L spilled (and wrote their deposits)
  for (int i = 0; i < n; i += L) {
    __builtin_prefetch(reinterpret_cast<const char *>(w + i) + kPrefetchBytes);
    __builtin_prefetch(reinterpret_cast<const char *>(x + i) + kPrefetchBytes);
    const lanes d = decode(i);
    odd = odd | (d.positive & ~d.fast);
    top_q = Isa::max_if(d.fast, top_q, d.q);
    top_w = Isa::max_if(d.fast, top_w, d.fw);
    const vd p = d.wd * d.xd;
    const vd e = kDouble ? Isa::fms_error(d.wd, d.xd, p) : vd{};
    const vi pb = ryn::detail::bits_as<vi>(p);
    // The terms as integers: p's and w's significands (p is normal on the
    // lanes of on_p, w on the fast lanes), and e in units of 2^(fp - 1129):
    // its significand shifted by max(fe, 1) - fp + 54 (at most 1); e may be
    // subnormal.
    auto p_field = [&] { return Isa::shift_right(pb, 52) & field_mask; };
    auto p_term = [&] {
      const vi negative = Isa::sign(pb);
      return (((pb & fraction) | implicit) ^ negative) - negative;
    };
    auto w_term = [&] { return (d.wb & fraction) | implicit; };
    auto e_term = [&](vi fp) {
      const vi eb = ryn::detail::bits_as<vi>(e);
      const vi fe = Isa::shift_right(eb, 52) & field_mask;
      const vi me = (eb & fraction) | Isa::zero_unless(~Isa::equal(fe, zero), implicit);
      const vi shift = Isa::max_if(Isa::all(), fe, one) - fp + 54;
      // Shifts by 64 or more give 0, so one of the two is me shifted and
      // the other 0 (both me for shift 0).
      const vi mag = Isa::shift_left(me, shift) | Isa::shift_right(me, zero - shift);
      const vi sign = Isa::sign(eb);
      return (mag ^ sign) - sign;
    };
    // p * 2^(1075 - g - r_p) has a field fp - r_p - g + 1075 and so is in
    // [1, 2^(d + 1)) for d = kWindowShift exactly when 0 <= r_p - fp <= d,
    // then a multiple of 2^-(r_p - fp + g) >= 2^-52; e * 2^54 * 2^(1075 - g -
    // r_p) is then a multiple of the same, at most 2^(d + 1), and w
    // likewise: the terms Isa::split takes.
    auto add = [&](window<vi> &to, mk m, vd v) {
      vi a, b;
      Isa::split(v, a, b);
      to.a = Isa::add_if(m, to.a, a);
      to.b = Isa::add_if(m, to.b, b);
    };
    mk spill_p = d.on_p, spill_w = d.fast;  // the lanes not yet in a window
    auto into_window = [&](int k) {
      const vd sp = p * scale_p[k], sw = d.wd * scale_w[k];
      const mk keep_p = spill_p & Isa::in_window(sp), keep_w = spill_w & Isa::in_window(sw);
      spill_p = spill_p & ~keep_p;
      spill_w = spill_w & ~keep_w;
      add(wp[k], keep_p, sp);
      add(ww[k], keep_w, sw);
      if constexpr (kDouble) add(we[k], keep_p, (e * two54) * scale_p[k]);
    };
    into_window(0);
    for (int k = 1; k < kWindows && RYN_UNLIKELY(Isa::any(spill_p | spill_w)); ++k) into_window(k);
    if (RYN_UNLIKELY(Isa::any(spill_p | spill_w))) {
      spilled |= std::uint64_t{1} << (i / L);
      const vi fp = p_field();
      store(sc.index_p + i, Isa::zero_unless(spill_p, fp + one));
      store(sc.value_p + i, Isa::zero_unless(spill_p, p_term()));
      store(sc.value_e + i, kDouble ? Isa::zero_unless(spill_p, e_term(fp)) : zero);
      store(sc.index_w + i, Isa::zero_unless(spill_w, d.fw + one));
      store(sc.value_w + i, Isa::zero_unless(spill_w, w_term()));
    }
  }
  for (int k = 0; k < kWindows; ++k) {
    held.p[k].a = wp[k].a;
    held.p[k].b = wp[k].b;
    held.e[k].a = we[k].a;
    held.e[k].b = we[k].b;
    held.w[k].a = ww[k].a;
    held.w[k].b = ww[k].b;
  }
  // The next block's windows: below this block's tops.
  const block_summary b{Isa::any(odd), spilled, r_p, r_w};
  tops(top_q, top_w);
  return b;
}

// Zeroes the buckets of [lo, hi] not yet in use, widening the range in use
// [used_lo, used_hi] (empty when used_lo > used_hi) to hold them.
RYN_INLINE void widen(std::int64_t *const *arrays, int count, int lo, int hi, int &used_lo,
                      int &used_hi) noexcept {
  if (lo > hi) return;
  const bool empty = used_lo > used_hi;
  for (int a = 0; a < count; ++a) {
    std::int64_t *b = arrays[a];
    if (empty) {
      for (int k = lo; k <= hi; ++k) b[k] = 0;
    } else {
      for (int k = lo; k < used_lo; ++k) b[k] = 0;
      for (int k = used_hi + 1; k <= hi; ++k) b[k] = 0;
    }
  }
  used_lo = empty || lo < used_lo ? lo : used_lo;
  used_hi = empty || hi > used_hi ? hi : used_hi;
}

// Deposits buckets [lo, hi]: bucket k holds multiples of 2^(k - 1 - 1075 +
// offset).
RYN_INLINE void flush(const sum_ref &sum, const std::int64_t *b, int lo, int hi,
                      int offset) noexcept {
  for (int k = lo; k <= hi; ++k)
    if (b[k] != 0) deposit_int64(sum, b[k], k - 1 - 1075 + offset - sum.origin);
}

// The held windows' sums: a at the unit, b 52 bits below it.  Not inlined:
// as a call it keeps the block loop small, which GCC then allocates
// registers for better.
template <class Isa>
__attribute__((noinline)) void deposit_windows(ryn_exact_state *s, windows<typename Isa::vi> &held,
                                               int r_p, int r_w) noexcept {
  std::int64_t sums[6 * kWindows];
  for (int k = 0; k < kWindows; ++k) {
    const window<typename Isa::vi> *all[3] = {&held.p[k], &held.e[k], &held.w[k]};
    for (int j = 0; j < 3; ++j) {
      sums[6 * k + 2 * j] = Isa::sum_lanes(all[j]->a);
      sums[6 * k + 2 * j + 1] = Isa::sum_lanes(all[j]->b);
    }
  }
  const sum_ref weights = weights_of(s), products = products_of(s);
  reserve_deposits(s, 6 * kWindows);
  for (int k = 0; k < kWindows; ++k) {
    const int step = k * (Isa::kWindowShift + 1);
    const int units[3] = {r_p - step - 1075 - products.origin, r_p - step - 1129 - products.origin,
                          r_w - step - 1075 - weights.origin};
    for (int t = 0; t < 3; ++t) {
      const sum_ref &sum = t == 2 ? weights : products;
      for (int j = 0; j < 2; ++j) {
        const std::int64_t v = sums[6 * k + 2 * t + j];
        if (v != 0) deposit_int64(sum, v, units[t] - 52 * j);
      }
    }
  }
}

// The block's pairs the vector pass left out, by the portable path, and
// its infinite weights; the flags after them.  With skip_nan a pair whose
// sample is NaN is left out whole.  Rare, so kept out of the block loop
// too.
template <class Isa, class T>
__attribute__((noinline)) std::uint64_t add_left_out(ryn_exact_state *s, const T *w, std::size_t ws,
                                                     const T *x, std::size_t xs, int n,
                                                     std::uint64_t flags, bool skip_nan) noexcept {
  const sum_ref weights = weights_of(s), products = products_of(s);
  reserve_deposits(s, kPairs);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t wb = bits(static_cast<double>(w[i * ws]));
    if (wb == 0x7ff0000000000000u && !(skip_nan && element_of(x[i * xs]).k == kind::nan))
      flags |= kInfWeight;
    if (!accepted(wb) || fast_lane<T>(wb, bits(static_cast<double>(x[i * xs])))) continue;
    const element xe = element_of(x[i * xs]);
    if (skip_nan && xe.k == kind::nan) continue;
    add_pair(weights, products, flags, element_of(w[i * ws]), xe);
  }
  return flags;
}

// Isa is a type of the including file's own (internal linkage), so that
// each instruction set's instantiation stays in its own object file.  With
// skip_nan a pair whose sample is NaN is left out, as one whose weight is
// not accepted.
template <class Isa, class T>
inline void add(ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
                std::size_t count, bool skip_nan) noexcept {
  // The vector arithmetic runs under the default control of SSE/AVX
  // (round to nearest, no flush to zero, subnormal inputs as they are,
  // exceptions masked) whatever the caller's, and the caller's control and
  // flags are restored after it: the products' rounding raises flags that
  // are no part of the result.
  const unsigned caller_csr = _mm_getcsr();
  _mm_setcsr(0x1f80);
  scratch sc;
  T packed_w[kPairs], packed_x[kPairs];
  const sum_ref weights = weights_of(s), products = products_of(s);
  std::uint64_t flags = s->words[kFlagsWord];
  sc.p[0] = sc.e[0] = sc.w[0] = 0;
  int p_lo = 1, p_hi = 0, w_lo = 1, w_hi = 0;  // bucket ranges in use
  std::int64_t *const pe[2] = {sc.p, sc.e};
  std::int64_t *const ww[1] = {sc.w};
  auto flush_all = [&] {
    if (p_lo <= p_hi) {
      reserve_deposits(s, 2 * static_cast<std::uint64_t>(p_hi - p_lo + 1));
      flush(products, sc.p, p_lo, p_hi, 0);
      if constexpr (std::is_same_v<T, double>) flush(products, sc.e, p_lo, p_hi, -54);
    }
    if (w_lo <= w_hi) {
      reserve_deposits(s, static_cast<std::uint64_t>(w_hi - w_lo + 1));
      flush(weights, sc.w, w_lo, w_hi, 0);
    }
    p_lo = w_lo = 1;
    p_hi = w_hi = 0;
  };
  int blocks = 0, r_p = 0, r_w = 0;
  // The windows held, the tops they are below (with g) and how many blocks
  // they hold.
  windows<typename Isa::vi> held;  // read only once a block has written it
  int held_p = 0, held_w = 0, held_blocks = 0;
  auto deposit_held = [&] {
    if (held_blocks == 0) return;
    deposit_windows<Isa>(s, held, held_p, held_w);
    held_blocks = 0;
  };
  // The level pass's plan, its sums held over blocks, and the blocks left
  // before it is tried again after a block no plan fitted.
  using vi = typename Isa::vi;
  level::plan plan;
  level::held<vi> levels;
  int cooldown = 0;
  bool general_before = false;  // the block before took the general pass
  // A block's level sums (a pass writes those of its levels; the others
  // are never read, and zeroed once so that no compiler sees them unset).
  vi sums_p[level::limits<double>::kMaxP + 1], sums_w[level::limits<double>::kMaxW];
  for (vi &v : sums_p) v = vi{};
  for (vi &v : sums_w) v = vi{};
  auto level_block = [&](const T *pw, const T *px, int n) {
    if (cooldown > 0) {
      --cooldown;
      return false;
    }
    if (plan.np == 0)
      plan = level::next_plan<T>(plan, level::reduce(level::survey<Isa>(pw, px, n)));
    for (int attempt = 0; attempt < 2 && plan.np != 0; ++attempt) {
      const level::stats seen = level::pass_for<Isa>(pw, px, n, plan, sums_p, sums_w, skip_nan);
      const bool fit = level::fits<T>(plan, seen);
      const level::plan used = plan;
      plan = level::next_plan<T>(plan, seen);
      if (fit) {
        flags |= seen.flags;
        if (levels.blocks == level::kHeldBlocks ||
            (levels.blocks != 0 && (levels.top_p != used.top_p || levels.top_w != used.top_w)))
          level::deposit(s, levels);
        if (levels.blocks == 0) {
          for (vi &v : levels.p) v = vi{};
          for (vi &v : levels.w) v = vi{};
          levels.top_p = used.top_p;
          levels.top_w = used.top_w;
        }
        for (int k = 0; k < level::limits<T>::product_levels(used.np); ++k)
          levels.p[k] += sums_p[k];
        for (int k = 0; k < used.nw; ++k) levels.w[k] += sums_w[k];
        ++levels.blocks;
        return true;
      }
      // Once more with the plan made from this block: masked if the block
      // had special values, or if it fits the block.
      if (!(used.masked == 0 && plan.masked > 0) && !level::fits<T>(plan, seen)) break;
    }
    cooldown = kLevelCooldown;
    return false;
  };
  for (std::size_t done = 0; done < count;) {
    const int n =
        count - done < static_cast<std::size_t>(kPairs) ? static_cast<int>(count - done) : kPairs;
    const T *bw = w + done * ws, *bx = x + done * xs;
    if (ws != 1 || xs != 1) {
      for (int i = 0; i < n; ++i) {
        packed_w[i] = bw[i * ws];
        // A sample is read for an accepted weight, and with skip_nan for an
        // infinite one too.
        const std::uint64_t b = bits(static_cast<double>(packed_w[i]));
        packed_x[i] = accepted(b) || (skip_nan && b == 0x7ff0000000000000u) ? bx[i * xs] : T(0);
      }
    }
    const bool unit = ws == 1 && xs == 1;
    if (level_block(unit ? bw : packed_w, unit ? bx : packed_x, n)) {
      done += static_cast<std::size_t>(n);
      general_before = false;
      continue;
    }
    // A block after level blocks finds its own tops, as the first one
    // does; the others' are r_p and r_w.
    const bool own_tops = done == 0 || !general_before;
    general_before = true;
    constexpr int g = kMaxShift - Isa::kWindowShift;
    if (own_tops || held_blocks == kHeldBlocks ||
        (held_blocks != 0 && (r_p + g != held_p || r_w + g != held_w)))
      deposit_held();
    const block_summary b = vector_pass<Isa, T>(unit ? bw : packed_w, unit ? bx : packed_x, n, sc,
                                                held, held_blocks == 0, own_tops, r_p, r_w);
    held_p = b.r_p + g;
    held_w = b.r_w + g;
    ++held_blocks;
    if (b.spilled) {
      // The buckets the spilled lanes reach (index 0, the sink, takes the
      // lanes of a spilled vector that did not spill).
      int lo_p = kBuckets, hi_p = 0, lo_w = kBuckets, hi_w = 0;
      for (int j = 0; j < 64; ++j) {
        if (!((b.spilled >> j) & 1)) continue;
        for (int i = j * Isa::kLanes; i < (j + 1) * Isa::kLanes; ++i) {
          const int ip = static_cast<int>(sc.index_p[i]), iw = static_cast<int>(sc.index_w[i]);
          if (ip != 0) {
            lo_p = ip < lo_p ? ip : lo_p;
            hi_p = ip > hi_p ? ip : hi_p;
          }
          if (iw != 0) {
            lo_w = iw < lo_w ? iw : lo_w;
            hi_w = iw > hi_w ? iw : hi_w;
          }
        }
      }
      widen(pe, std::is_same_v<T, double> ? 2 : 1, lo_p, hi_p, p_lo, p_hi);
      widen(ww, 1, lo_w, hi_w, w_lo, w_hi);
      for (int j = 0; j < 64; ++j) {
        if (!((b.spilled >> j) & 1)) continue;
        for (int i = j * Isa::kLanes; i < (j + 1) * Isa::kLanes; ++i) {
          sc.p[sc.index_p[i]] += sc.value_p[i];
          if constexpr (std::is_same_v<T, double>) sc.e[sc.index_p[i]] += sc.value_e[i];
          sc.w[sc.index_w[i]] += sc.value_w[i];
        }
      }
    }
    if (b.odd) flags = add_left_out<Isa>(s, bw, ws, bx, xs, n, flags, skip_nan);
    done += static_cast<std::size_t>(n);
    if (++blocks == kBlocksPerFlush) {
      flush_all();
      blocks = 0;
    }
  }
  deposit_held();
  level::deposit(s, levels);
  flush_all();
  s->words[kFlagsWord] = flags;
  _mm_setcsr(caller_csr);
}

}  // namespace ryn::exact_detail::bucket

#endif  // RYN_CORE_EXACT_BUCKET_KERNEL_HPP
