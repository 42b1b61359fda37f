// The bucket kernel's first try at a block (bucket_kernel.hpp): every term
// added exactly in floating point, in a few "levels", when the block's
// terms lie within a known range of binades (most data).  A block that
// does not fit is added by the kernel's general pass instead, as if this
// one had not run.  Missing and special values do not stop a block either:
// the masked form of the pass adds nothing for a rejected pair (a weight
// that is not > 0, NaN included), only its flag for an infinite weight,
// and for an accepted pair with a NaN or infinite sample its weight and
// its sample's flag, as the general pass adds them.  It costs a few vector
// operations more than the plain form, so it runs only after a block that
// had such values (see plan::masked): the plain form fails such a block,
// which is then passed again masked.  NaN weights alone do not: the plain
// form rejects them too, and scan_weights settles what they hide.
//
// A level is a vector of doubles A whose lanes stay in [2^(G + 52),
// 2^(G + 53)), where the doubles are the multiples of 2^G; it starts at
// C = 1.5 * 2^(G + 52).  Adding a term v to it:
//   s = A + v   rounds A + v to a multiple of 2^G in that binade,
//   q = s - A   exact (s and A lie in one binade): v rounded to the grid,
//   r = v - q   exact (|A| > |v|, so r is the addition's rounding error),
//               at most 2^(G - 1) in magnitude: the part of v below the grid,
// and A = s.  So A - C is the exact sum of the q's, and since A and C share
// a binade, the integer bits(A) - bits(C) is that sum in units of 2^G.  The
// last level a term reaches takes what is left of it whole, which is exact
// when the term has no bits below that level's grid.
//
// Level k of the products has grid 2^(T - 45 - 44 k), for a top T above
// every |p| of the block; the weights' levels lie the same way below their
// own top Tw.  A lane of a level takes at most 64 terms between resets (a
// chunk of 32 vectors: p or its remainder, and e or its remainder), each
// below 2^(G + 44) in magnitude on level k > 0 and below 2^T = 2^(G + 45)
// on level 0, so the sum of the q's stays below 2^(G + 51) and A in its
// binade.  p goes into levels 0 to np - 1 and e, at most half an ulp of p,
// into levels 1 to np; w into levels 0 to nw - 1.
//
// For a double pair with normal factors of exponents ew and ex, e is
// exact when ew + ex >= -970 and is a multiple of 2^(ew + ex - 104), p a
// multiple of 2^(ew + ex - 52), and w of 2^(ew - 52).  So a block fits
// when, with ew and ex the exponents of its smallest accepted weight and
// of its smallest nonzero accepted sample (normal):
//   every accepted |p| < 2^T and w < 2^Tw, the pairs with a NaN or
//   infinite sample counting as products 0;
//   ew + ex >= T + 59 - 44 np (which the grids' bound below makes at
//   least -970);
//   ew >= Tw + 51 - 44 nw.
// A float pair's product is exact in double, a multiple of 2^(ew + ex -
// 46), and its weight a multiple of 2^(ew - 23) (subnormal floats widen to
// normal doubles), so a float block needs ew + ex >= T + 45 - 44 np and
// ew >= Tw + 22 - 44 nw.  The tops are at most 1015, so that every level
// is finite, and the last grids at least 2^-1074, so that C is normal;
// for double, that last grid is T - 45 - 44 np, so a block whose ew + ex
// reaches T + 59 - 44 np has ew + ex >= -970 as well.
#ifndef RYN_CORE_EXACT_LEVEL_PASS_HPP
#define RYN_CORE_EXACT_LEVEL_PASS_HPP

#include <cstdint>
#include <type_traits>

#include "core/exact/accumulator.hpp"
#include "core/platform.hpp"

namespace ryn::exact_detail::level {

inline constexpr int kGap = 45, kStep = 44;  // level 0's grid below the top; between levels
inline constexpr int kChunkVectors = 32;     // vectors between a level's resets
inline constexpr int kHeldBlocks = 256;      // blocks held in 64-bit lanes between deposits
inline constexpr int kMaxTop = 1015, kMinGrid = -1074;
// Far enough ahead that the lines arrive from memory in time; a prefetch
// past the arrays' ends does not fault.
inline constexpr int kPrefetchBytes = 1024;

// The levels a block may use: products, weights (the pass is compiled for
// each pair of counts).
template <class T>
struct limits {
  static constexpr bool kDouble = std::is_same_v<T, double>;
  static constexpr int kMinP = 2, kMaxP = kDouble ? 5 : 4;
  static constexpr int kMinW = kDouble ? 2 : 1, kMaxW = kDouble ? 4 : 3;
  // The least ew + ex and ew for np and nw levels below tops t and tw.
  static constexpr int least_sum(int t, int np) { return t + (kDouble ? 59 : 45) - kStep * np; }
  static constexpr int least_weight(int tw, int nw) {
    return tw + (kDouble ? 51 : 22) - kStep * nw;
  }
  // The product levels np of them make: p's, and for double e's one deeper.
  static constexpr int product_levels(int np) { return kDouble ? np + 1 : np; }
  // The last grids of np product levels and of nw weight levels.
  static constexpr int last_grid(int t, int np) {
    return t - kGap - kStep * (product_levels(np) - 1);
  }
  static constexpr int last_weight_grid(int tw, int nw) { return tw - kGap - kStep * (nw - 1); }
};

// What a pass saw in a block, from every lane (rejected pairs included,
// where they cannot decide anything).
struct stats {
  std::int64_t max_p;   // the largest |p| bits of the accepted pairs (0 if none)
  std::uint64_t min_x;  // the smallest nonzero |x| bits of the accepted pairs, less 1
  // The largest weight bits, read as signed (plain pass: +inf and positive
  // NaNs above the finite ones; masked pass: of the accepted weights only).
  std::int64_t max_w;
  // The smallest weight bits less 1, unsigned: accepted ones below the
  // rest (masked pass: of the accepted weights only, all ones if none).
  std::uint64_t min_w;
  std::uint64_t flags;  // the masked pass's flags of special values (accumulator.hpp)
};

// The exponent of a positive finite double's bits (-1023 for subnormals).
RYN_INLINE int exponent(std::uint64_t bits) noexcept {
  return static_cast<int>(bits >> 52) - 1023;
}
inline constexpr std::int64_t kInfBits = 0x7ff0000000000000;
inline constexpr std::uint64_t kMinusInfBits = 0xfff0000000000000;
RYN_INLINE std::int64_t power_bits(int e) noexcept {
  return static_cast<std::int64_t>(e + 1023) << 52;
}

inline constexpr int kUnknown = -(1 << 20);  // a top with nothing seen to set it
// Blocks that take the masked pass after one that had special values:
// data with missing values have them in most blocks, and a block passed
// plain first and then masked costs twice.
inline constexpr int kMaskedBlocks = 16;
struct plan {
  int top_p = kUnknown, top_w = kUnknown;  // T and Tw
  int np = 0, nw = 0;                      // 0: no plan
  int masked = 0;                          // blocks left to take the masked pass
};

// Whether the block seen as s had special values: the masked pass's flags,
// and the plain pass's NaN or infinite products (or finite ones that
// overflowed) and positive NaN or infinite weights.
RYN_INLINE bool special(const stats &s) noexcept {
  return s.flags != 0 || s.max_p >= kInfBits || s.max_w >= kInfBits;
}

// Whether the block seen as s fits plan p.
template <class T>
RYN_INLINE bool fits(const plan &p, const stats &s) noexcept {
  using L = limits<T>;
  if (p.np == 0 || s.max_p >= power_bits(p.top_p) || s.max_w >= power_bits(p.top_w)) return false;
  if (s.min_w == ~std::uint64_t{0}) return true;  // no accepted pair
  // A subnormal weight (exponent -1023 here, though its bits reach lower)
  // cannot pass: the last weight grid of a plan is at least 2^-1074, so its
  // least weight is at least -1022.
  const int ew = exponent(s.min_w + 1);
  if (ew < L::least_weight(p.top_w, p.nw)) return false;
  if (s.min_x == ~std::uint64_t{0}) return true;                      // no nonzero product
  if (L::kDouble && s.min_x + 1 < 0x0010000000000000u) return false;  // a subnormal sample
  return ew + exponent(s.min_x + 1) >= L::least_sum(p.top_p, p.np);
}

// The plan for blocks like the one seen as s, after plan p: a top is kept
// while the block's largest term stays below it by at most kSlack fields
// and otherwise set kHeadroom above it (so that data whose largest
// exponent moves by a field or two from block to block keep their tops and
// the levels held under them); the level counts are the fewest that hold
// the block's smallest terms kMargin fields lower still.  The result may
// not fit s (special values, or a spread the levels cannot hold).
template <class T>
inline plan next_plan(const plan &p, const stats &s) noexcept {
  using L = limits<T>;
  constexpr int kSlack = 4, kHeadroom = 2, kMargin = 6;
  auto top = [&](int current, std::int64_t max) {
    if (max <= 0 || max >= kInfBits) return current;  // nothing to go by
    const int need = exponent(static_cast<std::uint64_t>(max)) + 1;
    if (current >= need && current <= need + kSlack) return current;
    return need + kHeadroom > kMaxTop ? kMaxTop : need + kHeadroom;
  };
  plan q;
  q.top_p = top(p.top_p, s.max_p);
  q.top_w = top(p.top_w, s.max_w);
  q.np = L::kMaxP;
  q.nw = L::kMaxW;
  q.masked = special(s) ? kMaskedBlocks : p.masked > 0 ? p.masked - 1 : 0;
  if (s.min_w != ~std::uint64_t{0}) {
    const int ew = exponent(s.min_w + 1) - kMargin;
    while (q.nw > L::kMinW && ew >= L::least_weight(q.top_w, q.nw - 1)) --q.nw;
    if (s.min_x != ~std::uint64_t{0}) {
      const int sum = ew + exponent(s.min_x + 1);
      while (q.np > L::kMinP && sum >= L::least_sum(q.top_p, q.np - 1)) --q.np;
    }
  }
  // No level below the smallest normal's grid.
  while (q.np > L::kMinP && L::last_grid(q.top_p, q.np) < kMinGrid) --q.np;
  while (q.nw > L::kMinW && L::last_weight_grid(q.top_w, q.nw) < kMinGrid) --q.nw;
  if (q.top_p == kUnknown || q.top_w == kUnknown || L::last_grid(q.top_p, q.np) < kMinGrid ||
      L::last_weight_grid(q.top_w, q.nw) < kMinGrid)
    q.np = q.nw = 0;
  return q;
}

// The levels' sums held over blocks under tops top_p and top_w, in 64-bit
// lanes in units of each level's grid: a chunk adds below 2^51 to a lane,
// so a block below 2^54 to a vector's lanes together (8 lanes and one
// chunk under AVX-512, 4 lanes and two chunks under AVX2), and kHeldBlocks
// of them below 2^62.
static_assert(kHeldBlocks * 2 * 4 <= 1 << 11 && kHeldBlocks * 8 <= 1 << 11,
              "a vector's lanes hold kHeldBlocks blocks below 2^62: 2^51 a chunk and lane, "
              "two chunks of four lanes (AVX2) or one of eight (AVX-512) a block");
template <class vi>
struct held {
  vi p[limits<double>::kMaxP + 1], w[limits<double>::kMaxW];
  int top_p = 0, top_w = 0, blocks = 0;
};

template <class vi>
inline void deposit(ryn_exact_state *s, held<vi> &h) noexcept {
  if (h.blocks == 0) return;
  const sum_ref weights = weights_of(s), products = products_of(s);
  constexpr int kP = limits<double>::kMaxP + 1, kW = limits<double>::kMaxW;
  constexpr int lanes = sizeof(vi) / sizeof(std::int64_t);
  reserve_deposits(s, kP + kW);
  for (int k = 0; k < kP + kW; ++k) {
    const vi v = k < kP ? h.p[k] : h.w[k - kP];
    std::int64_t sum = 0;
    for (int j = 0; j < lanes; ++j) sum += v[j];
    if (sum == 0) continue;
    if (k < kP)
      deposit_int64(products, sum, h.top_p - kGap - kStep * k - products.origin);
    else
      deposit_int64(weights, sum, h.top_w - kGap - kStep * (k - kP) - weights.origin);
  }
  h.blocks = 0;
}

// A pass's lanes' maxima and minima, returned as vectors (reading a
// vector's lanes inside the pass would keep it in memory in its loop), and
// the stats they give.
template <class vi>
struct lane_stats {
  vi max_p, min_x, max_w, min_w;
  std::uint64_t flags;
};
template <class vi>
inline stats reduce(const lane_stats<vi> &v) noexcept {
  constexpr int L = sizeof(vi) / sizeof(std::int64_t);
  stats s{v.max_p[0], static_cast<std::uint64_t>(v.min_x[0]), v.max_w[0],
          static_cast<std::uint64_t>(v.min_w[0]), v.flags};
  for (int j = 1; j < L; ++j) {
    const auto x = static_cast<std::uint64_t>(v.min_x[j]),
               w = static_cast<std::uint64_t>(v.min_w[j]);
    s.max_p = v.max_p[j] > s.max_p ? v.max_p[j] : s.max_p;
    s.min_x = x < s.min_x ? x : s.min_x;
    s.max_w = v.max_w[j] > s.max_w ? v.max_w[j] : s.max_w;
    s.min_w = w < s.min_w ? w : s.min_w;
  }
  return s;
}

// The rare vectors with a special lane, out of the pass's loop: special
// (accepted pairs whose sample, bits xb, is NaN or infinite) and infinite
// (weights +inf).  Returns their flags; with skip_nan a NaN sample's pair
// is left out instead, its accepted weight in wa set to 0, and an
// infinite weight's sample is read (at x) so that a NaN there leaves its
// pair out too.
template <class Isa, class T>
__attribute__((noinline)) std::uint64_t special_lanes(const T *x, typename Isa::vi xb,
                                                      typename Isa::mk special,
                                                      typename Isa::mk infinite,
                                                      typename Isa::vi &wa,
                                                      bool skip_nan) noexcept {
  using vi = typename Isa::vi;
  using mk = typename Isa::mk;
  const vi inf = vi{} + kInfBits, minus_inf = vi{} + static_cast<std::int64_t>(kMinusInfBits);
  const vi magnitude = vi{} + 0x7fffffffffffffff;
  const mk nan = special & Isa::greater(xb & magnitude, inf);
  mk flagged = special;
  if (skip_nan) {
    wa = Isa::zero_unless(~nan, wa);
    flagged = flagged & ~nan;
    const vi xi = ryn::detail::bits_as<vi>(Isa::load_if(x, infinite));
    infinite = infinite & ~Isa::greater(xi & magnitude, inf);
  }
  const vi f = Isa::zero_unless(flagged & nan, vi{} + kNanSample) |
               Isa::zero_unless(flagged & Isa::equal(xb, inf), vi{} + kPlusInfSample) |
               Isa::zero_unless(flagged & Isa::equal(xb, minus_inf), vi{} + kMinusInfSample) |
               Isa::zero_unless(infinite, vi{} + kInfWeight);
  std::uint64_t flags = 0;
  for (int j = 0; j < Isa::kLanes; ++j) flags |= static_cast<std::uint64_t>(f[j]);
  return flags;
}

// One vector of pairs from index i, m of them: the accepted weights (the
// others 0), their samples (read only for accepted weights; when Masked,
// NaN and infinite ones 0, with their flags) and products, and the lanes'
// stats updated.  With skip_nan (Masked only), a NaN sample leaves its
// pair out: its weight 0 too, and no flag; the sample of an infinite
// weight is then read, since a NaN one leaves that pair out as well.
template <class Isa>
struct observed {
  typename Isa::vd w, x, p;
};
template <class Isa, bool Masked, class T>
RYN_INLINE observed<Isa> observe(const T *w, const T *x, int i, int m,
                                 lane_stats<typename Isa::vi> &v, bool skip_nan) noexcept {
  using vd = typename Isa::vd;
  using vi = typename Isa::vi;
  using mk = typename Isa::mk;
  const vi one = vi{} + 1, magnitude = vi{} + 0x7fffffffffffffff, inf = vi{} + kInfBits;
  const vd wd = Isa::load(w + i, m);
  const vi wb = ryn::detail::bits_as<vi>(wd);
  const mk acc = Isa::accepted(wb);
  vi xb = ryn::detail::bits_as<vi>(Isa::load_if(x + i, acc));
  vi wa = Isa::zero_unless(acc, wb);
  if constexpr (Masked) {
    const mk special = Isa::greater(xb & magnitude, inf - one), infinite = Isa::equal(wb, inf);
    if (RYN_UNLIKELY(Isa::any(special | infinite)))
      v.flags |= special_lanes<Isa>(x + i, xb, special, infinite, wa, skip_nan);
    xb = Isa::zero_unless(~special, xb);
  } else {
    (void)skip_nan;
  }
  observed<Isa> o;
  o.x = ryn::detail::bits_as<vd>(xb);
  o.w = ryn::detail::bits_as<vd>(wa);
  o.p = o.w * o.x;
  v.max_p = Isa::max_signed(v.max_p, ryn::detail::bits_as<vi>(o.p) & magnitude);
  v.min_x = Isa::min_unsigned(v.min_x, (xb & magnitude) - one);
  v.max_w = Isa::max_signed(v.max_w, Masked ? wa : wb);
  v.min_w = Isa::min_unsigned(v.min_w, (Masked ? wa : wb) - one);
  return o;
}
// The stats' starting values: nothing seen.
template <class vi>
RYN_INLINE lane_stats<vi> nothing_seen() noexcept {
  return {vi{}, vi{} - 1, vi{}, vi{} - 1, 0};
}

// The pass over a block of n pairs: np product levels and nw weight
// levels under plan p's tops, the chunks' sums in units of each level's
// grid added to sums_p and sums_w; returns what it saw (also where the
// block does not fit, and then the sums are to be thrown away).  Lanes
// past n load weight 0.
template <class Isa, bool Masked, class T, int NP, int NW>
__attribute__((noinline)) lane_stats<typename Isa::vi> pass(const T *w, const T *x, int n,
                                                            const plan &p, typename Isa::vi *sums_p,
                                                            typename Isa::vi *sums_w,
                                                            bool skip_nan) noexcept {
  using vd = typename Isa::vd;
  using vi = typename Isa::vi;
  constexpr int L = Isa::kLanes;
  constexpr bool kDouble = std::is_same_v<T, double>;
  constexpr int kP = limits<T>::product_levels(NP);
  auto start = [](int grid) {
    return ryn::detail::bits_as<vd>(vi{} + power_bits(grid + 52) + (std::int64_t{1} << 51));
  };
  vd start_p[kP], start_w[NW];
  for (int k = 0; k < kP; ++k) start_p[k] = start(p.top_p - kGap - kStep * k);
  for (int k = 0; k < NW; ++k) start_w[k] = start(p.top_w - kGap - kStep * k);
  lane_stats<vi> seen = nothing_seen<vi>();
  for (int k = 0; k < kP; ++k) sums_p[k] = vi{};
  for (int k = 0; k < NW; ++k) sums_w[k] = vi{};
  // Adds v to levels [from, to]: split on each but the last, which takes
  // the rest whole.
  auto add = [](vd *a, int from, int to, vd v) {
#pragma GCC unroll 8
    for (int k = from; k < to; ++k) {
      const vd s = a[k] + v;
      v = v - (s - a[k]);
      a[k] = s;
    }
    a[to] = a[to] + v;
  };
  for (int chunk = 0; chunk < n; chunk += kChunkVectors * L) {
    vd a_p[kP], a_w[NW];
#pragma GCC unroll 8
    for (int k = 0; k < kP; ++k) a_p[k] = start_p[k];
#pragma GCC unroll 8
    for (int k = 0; k < NW; ++k) a_w[k] = start_w[k];
    const int end = n - chunk < kChunkVectors * L ? n : chunk + kChunkVectors * L;
    for (int i = chunk; i < end; i += L) {
      __builtin_prefetch(reinterpret_cast<const char *>(w + i) + kPrefetchBytes);
      __builtin_prefetch(reinterpret_cast<const char *>(x + i) + kPrefetchBytes);
      const observed<Isa> o =
          observe<Isa, Masked>(w, x, i, end - i < L ? end - i : L, seen, skip_nan);
      add(a_p, 0, NP - 1, o.p);
      if constexpr (kDouble) add(a_p, 1, NP, Isa::fms_error(o.w, o.x, o.p));
      add(a_w, 0, NW - 1, o.w);
    }
#pragma GCC unroll 8
    for (int k = 0; k < kP; ++k)
      sums_p[k] += ryn::detail::bits_as<vi>(a_p[k]) - ryn::detail::bits_as<vi>(start_p[k]);
#pragma GCC unroll 8
    for (int k = 0; k < NW; ++k)
      sums_w[k] += ryn::detail::bits_as<vi>(a_w[k]) - ryn::detail::bits_as<vi>(start_w[k]);
  }
  return seen;
}

// The largest accepted weight's bits of n weights (0 if none), and whether
// one of them is +inf: what a plain pass's stats leave open when they show
// a weight above every finite one, which a NaN weight (a pair left out)
// gives as well as an infinite one.  The weights alone, a few operations a
// vector: far less than passing the block again masked.
struct weight_scan {
  std::int64_t max_w;
  bool infinite;
};
template <class Isa, class T>
__attribute__((noinline)) weight_scan scan_weights(const T *w, int n) noexcept {
  using vi = typename Isa::vi;
  constexpr int L = Isa::kLanes;
  vi max_w = vi{}, infinite = vi{};
  for (int i = 0; i < n; i += L) {
    const vi wb = ryn::detail::bits_as<vi>(Isa::load(w + i, n - i < L ? n - i : L));
    max_w = Isa::max_signed(max_w, Isa::zero_unless(Isa::accepted(wb), wb));
    infinite = infinite | Isa::zero_unless(Isa::equal(wb, vi{} + kInfBits), vi{} + 1);
  }
  weight_scan s{max_w[0], false};
  for (int j = 0; j < L; ++j) {
    s.max_w = max_w[j] > s.max_w ? max_w[j] : s.max_w;
    s.infinite |= infinite[j] != 0;
  }
  return s;
}

// The lanes' stats alone (for a call's first block, which has no plan
// yet), masked: a block's special values still give it tops.
template <class Isa, class T>
__attribute__((noinline)) lane_stats<typename Isa::vi> survey(const T *w, const T *x,
                                                              int n) noexcept {
  constexpr int L = Isa::kLanes;
  lane_stats<typename Isa::vi> seen = nothing_seen<typename Isa::vi>();
  for (int i = 0; i < n; i += L) observe<Isa, true>(w, x, i, n - i < L ? n - i : L, seen, false);
  return seen;
}

template <class Isa, bool Masked, class T>
inline stats pass_as(const T *w, const T *x, int n, const plan &p, typename Isa::vi *sums_p,
                     typename Isa::vi *sums_w, bool skip_nan) noexcept {
  using L = limits<T>;
  static_assert(L::kMaxP - L::kMinP <= 3 && L::kMaxW - L::kMinW <= 2, "the cases below");
  auto with_w = [&](auto np) -> stats {
    constexpr int NP = decltype(np)::value;
    switch (p.nw - L::kMinW) {
      case 0:
        return reduce(pass<Isa, Masked, T, NP, L::kMinW>(w, x, n, p, sums_p, sums_w, skip_nan));
      case 1:
        return reduce(pass<Isa, Masked, T, NP, L::kMinW + 1>(w, x, n, p, sums_p, sums_w, skip_nan));
      default:
        return reduce(pass<Isa, Masked, T, NP, L::kMinW + 2>(w, x, n, p, sums_p, sums_w, skip_nan));
    }
  };
  switch (p.np - L::kMinP) {
    case 0:
      return with_w(std::integral_constant<int, L::kMinP>{});
    case 1:
      return with_w(std::integral_constant<int, L::kMinP + 1>{});
    case 2:
      return with_w(std::integral_constant<int, L::kMinP + 2>{});
    default:
      return with_w(std::integral_constant<int, L::kMaxP>{});
  }
}

// The pass compiled for plan p's level counts, masked or plain; with
// skip_nan, the masked pass leaves out the pairs whose sample is NaN.
template <class Isa, class T>
inline stats pass_for(const T *w, const T *x, int n, const plan &p, typename Isa::vi *sums_p,
                      typename Isa::vi *sums_w, bool skip_nan) noexcept {
  if (p.masked > 0) return pass_as<Isa, true>(w, x, n, p, sums_p, sums_w, skip_nan);
  stats s = pass_as<Isa, false>(w, x, n, p, sums_p, sums_w, skip_nan);
  // A weight above every finite one, with every product finite: NaN
  // weights leave their pairs out in the plain pass as in the masked one
  // (not accepted, their samples unread), so only an infinite weight needs
  // the masked pass; the scan tells, and gives the largest accepted weight.
  if (s.max_w >= kInfBits && s.max_p < kInfBits) {
    const weight_scan scan = scan_weights<Isa>(w, n);
    if (!scan.infinite) s.max_w = scan.max_w;
  }
  return s;
}

}  // namespace ryn::exact_detail::level

#endif  // RYN_CORE_EXACT_LEVEL_PASS_HPP
