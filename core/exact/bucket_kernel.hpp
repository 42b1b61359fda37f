// The bucket kernel for double and float pairs, compiled once per x86-64
// instruction set (kernel_avx2.cpp, kernel_avx512.cpp).
//
// Each double product is split exactly into p = w * x and e = fma(w, x, -p)
// (round to nearest).  For normal factors with exponent fields fw, fx and
// 1078 <= fw + fx <= 3067, the product is m * 2^(fw + fx - 2150) with m in
// [2^104, 2^106), so p is finite and normal with field fp in
// [fw + fx - 1023, fw + fx - 1021], and e, at most half an ulp of p, is an
// integer multiple of 2^(fp - 1129) below 2^53 of them in magnitude.  So
// every deposit is a signed integer below 2^53 in magnitude:
//   - p's significand, into bucket fp of P (unit 2^(fp - 1075)),
//   - e in units of 2^(fp - 1129), into bucket fp of E,
//   - w's significand, into bucket fw of W (unit 2^(fw - 1075)).
// A float pair is exact in double (48-bit product, no rounding), so it has
// no e.  The other pairs (subnormal factors, products near the ends of the
// range, NaN and infinite samples) go to the portable path: rare in data.
//
// Per block of kPairs pairs each bucket takes at most kPairs additions, so
// after kBlocksPerFlush blocks a bucket is below 768 * 2^53 < 2^63: then
// the buckets in use are deposited into the sums and zeroed.
//
// 1. The vector pass over a block: decode, test the weights, read the
//    accepted samples (masked: a rejected pair's sample is not read),
//    split the products, and write each deposit's bucket index and value;
//    bucket 0 is a sink for the lanes that deposit nothing.  Strided
//    elements are first copied to contiguous ones (the samples only for
//    accepted weights).
// 2. The scalar pass: the bucket additions.
// 3. The portable path for the pairs the vector pass left out; every
//    kBlocksPerFlush blocks, and at the end, the flush.
#ifndef RYN_CORE_EXACT_BUCKET_KERNEL_HPP
#define RYN_CORE_EXACT_BUCKET_KERNEL_HPP

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/exact/accumulator.hpp"
#include "core/exact/elements.hpp"
#include "core/exact/portable.hpp"

namespace ryn::exact_detail::bucket {

inline constexpr int kPairs = 256;
inline constexpr int kBlocksPerFlush = 3;
inline constexpr int kBuckets = 2048 + 1;  // exponent field + 1; 0 is the sink
inline constexpr std::int64_t kMinFieldSum = 1078, kMaxFieldSum = 3067;
static_assert(std::int64_t{kPairs} * kBlocksPerFlush * (std::int64_t{1} << 53) < INT64_MAX, "bucket capacity");

struct scratch {
  std::int64_t p[kBuckets], e[kBuckets], w[kBuckets];
  std::int64_t index_p[kPairs], index_w[kPairs];
  std::int64_t value_p[kPairs], value_e[kPairs], value_w[kPairs];
};

RYN_EXACT_INLINE std::uint64_t bits(double d) noexcept { return __builtin_bit_cast(std::uint64_t, d); }
RYN_EXACT_INLINE bool accepted(std::uint64_t wb) noexcept { return wb - 1 < 0x7fefffffffffffffu; }

// Whether the vector pass takes an accepted pair (the bits as doubles).
template <class T>
RYN_EXACT_INLINE bool fast_lane(std::uint64_t wb, std::uint64_t xb) noexcept {
  const std::int64_t fw = (wb >> 52) & 0x7ff, fx = (xb >> 52) & 0x7ff;
  if constexpr (std::is_same_v<T, float>) {
    return fx != 0x7ff;
  } else {
    return fw != 0 && fx != 0 && fx != 0x7ff && fw + fx >= kMinFieldSum && fw + fx <= kMaxFieldSum;
  }
}

struct block_summary {
  int lo_p, hi_p, lo_w, hi_w;
  bool infinite_weight, left_out;
  std::uint64_t spilled;  // bit j: lanes [j * lanes, (j + 1) * lanes) deposit into the buckets
};

// A fixed-point sum in three parts: sum(v * 2^-d) for signed v below 2^53
// and 0 <= d < 64 is  a + b * 2^-32 + c * 2^-64  with a = sum(v >> d) and
// b, c the sums of the high and low halves of the 64-bit fractions
// (v << (64 - d)) mod 2^64.  256 terms keep a below 2^61 and b, c below
// 2^40.
template <class vi>
struct window {
  vi a, b, c;
};

// Pass 1 over n contiguous pairs, Isa::lanes at a time.  Isa gives the
// vector types (GCC vector extensions, whose operators the code uses), the
// loads, the variable shifts and the fused multiply-subtract of its
// instruction set.  The lanes past n load weight 0 and deposit nothing.
//
// The block is summed in registers: first the largest fw + fx and fw over
// the block's fast lanes, which bound every p's field from above by
// r = max(fw + fx) - 1021 and every w's by max(fw); then p, e and w as
// windows below those (p and e in units of 2^(r - 1075) and 2^(r - 1129),
// w in units of 2^(max fw - 1075)).  A lane 64 or more fields below its
// bound spills into the buckets instead.
template <class Isa, class T>
RYN_EXACT_INLINE block_summary vector_pass(const T *w, const T *x, int n, scratch &sc,
                                           std::int64_t (&sums)[9], int &r_p, int &r_w) noexcept {
  using vd = typename Isa::vd;
  using vi = typename Isa::vi;  // signed 64-bit lanes; comparisons give -1 or 0
  constexpr int L = Isa::lanes;
  constexpr bool kDouble = std::is_same_v<T, double>;
  static_assert(kPairs / L <= 64, "one bit of block_summary::spilled per vector");
  const vi zero = vi{}, one = zero + 1, field_mask = zero + 0x7ff, sixty_four = zero + 64;
  const vi fraction = zero + 0xfffffffffffff, implicit = zero + (std::int64_t{1} << 52);
  auto select = [](vi m, vi a, vi b) { return (m & a) | (~m & b); };
  auto store = [](std::int64_t *to, vi v) { __builtin_memcpy(to, &v, sizeof v); };
  auto max_lane = [](vi v) {
    std::int64_t m = v[0];
    for (int j = 1; j < L; ++j) m = v[j] > m ? v[j] : m;
    return m;
  };
  auto sum_lanes = [](vi v) {
    std::int64_t m = 0;
    for (int j = 0; j < L; ++j) m += v[j];
    return m;
  };
  // The lanes' decoding, shared by both loops.
  struct lanes {
    vd wd, xd;
    vi wb, xb, acc, fast, fw, fx;
  };
  auto decode = [&](int i) {
    lanes d;
    const int m = n - i < L ? n - i : L;
    d.wd = Isa::load(w + i, m);
    d.wb = __builtin_bit_cast(vi, d.wd);
    // wb - 1 < 0x7fefffffffffffff as unsigned: positive, finite, not zero.
    d.acc = (d.wb - 1 >= zero) & (d.wb - 1 < zero + 0x7fefffffffffffff);
    d.xd = Isa::load_if(x + i, d.acc);
    d.xb = __builtin_bit_cast(vi, d.xd);
    d.fw = (d.wb >> 52) & field_mask;
    d.fx = (d.xb >> 52) & field_mask;
    d.fast = d.acc & (d.fx != field_mask);
    if constexpr (kDouble) {
      const vi q = d.fw + d.fx;
      d.fast &= (d.fw != zero) & (d.fx != zero) & (q >= zero + kMinFieldSum) & (q <= zero + kMaxFieldSum);
    }
    return d;
  };
  vi inf_w = zero, left = zero, top_q = zero, top_w = zero;
  for (int i = 0; i < n; i += L) {
    const lanes d = decode(i);
    inf_w |= d.wb == zero + 0x7ff0000000000000;
    left |= d.acc & ~d.fast;
    top_q = select(d.fast & (d.fw + d.fx > top_q), d.fw + d.fx, top_q);
    top_w = select(d.fast & (d.fw > top_w), d.fw, top_w);
  }
  r_p = static_cast<int>(max_lane(top_q)) - 1021;
  r_w = static_cast<int>(max_lane(top_w));
  const vi rp = zero + r_p, rw = zero + r_w;

  window<vi> wp{zero, zero, zero}, we{zero, zero, zero}, ww{zero, zero, zero};
  auto add = [&](window<vi> &to, vi v, vi d, vi use) {
    const vi frac = Isa::shift_left(v, sixty_four - d);
    to.a += use & Isa::shift_right_arithmetic(v, d);
    to.b += use & Isa::shift_right(frac, zero + 32);
    to.c += use & (frac & (zero + 0xffffffff));
  };
  vi lo_p = zero + kBuckets, hi_p = zero, lo_w = zero + kBuckets, hi_w = zero;
  std::uint64_t spilled = 0;  // bit j: the lanes from j * L spilled (and wrote their deposits)
  auto any_lane = [](vi v) {
    std::int64_t any = 0;
    for (int j = 0; j < L; ++j) any |= v[j];
    return any != 0;
  };
  for (int i = 0; i < n; i += L) {
    const lanes d = decode(i);
    const vd p = d.wd * d.xd;
    const vi pb = __builtin_bit_cast(vi, p);
    const vi fp = (pb >> 52) & field_mask;
    const vi on_p = d.fast & ((pb & (zero + 0x7fffffffffffffff)) != zero);
    const vi negative = pb >> 63;
    const vi vp = on_p & ((((pb & fraction) | implicit) ^ negative) - negative);  // p is normal
    const vi dp = rp - fp, dw = rw - d.fw;
    const vi spill_p = on_p & (dp >= sixty_four), spill_w = d.fast & (dw >= sixty_four);
    const vi keep_p = on_p & ~spill_p, keep_w = d.fast & ~spill_w;
    const vi vw = d.fast & ((d.wb & fraction) | implicit);  // w is normal on fast lanes
    add(wp, vp, dp, keep_p);
    add(ww, vw, dw, keep_w);
    vi ve = zero;
    if constexpr (kDouble) {
      // e in units of 2^(fp - 1129): its significand shifted by
      // max(fe, 1) - fp + 54 (at most 1); e may be subnormal.
      const vd e = Isa::fms_error(d.wd, d.xd, p);
      const vi eb = __builtin_bit_cast(vi, e);
      const vi fe = (eb >> 52) & field_mask;
      const vi me = (eb & fraction) | (implicit & (fe != zero));
      const vi shift = select(fe == zero, one, fe) - fp + 54;
      const vi mag = select(shift >= zero, Isa::shift_left(me, shift), Isa::shift_right(me, zero - shift));
      const vi sign = eb >> 63;
      ve = on_p & ((mag ^ sign) - sign);
      add(we, ve, dp, keep_p);
    }
    const vi spill_any = spill_p | spill_w;
    if (RYN_EXACT_UNLIKELY(any_lane(spill_any))) {
      spilled |= std::uint64_t{1} << (i / L);
      const vi ip = spill_p & (fp + one), iw = spill_w & (d.fw + one);
      store(sc.index_p + i, ip);
      store(sc.value_p + i, spill_p & vp);
      store(sc.value_e + i, spill_p & ve);
      store(sc.index_w + i, iw);
      store(sc.value_w + i, spill_w & vw);
      hi_p = select(ip > hi_p, ip, hi_p);
      lo_p = select((ip != zero) & (ip < lo_p), ip, lo_p);
      hi_w = select(iw > hi_w, iw, hi_w);
      lo_w = select((iw != zero) & (iw < lo_w), iw, lo_w);
    }
  }
  const window<vi> *all[3] = {&wp, &we, &ww};
  for (int k = 0; k < 3; ++k) {
    sums[3 * k] = sum_lanes(all[k]->a);
    sums[3 * k + 1] = sum_lanes(all[k]->b);
    sums[3 * k + 2] = sum_lanes(all[k]->c);
  }
  block_summary b{kBuckets, 0, kBuckets, 0, false, false, spilled};
  for (int j = 0; j < L; ++j) {
    b.lo_p = lo_p[j] < b.lo_p ? static_cast<int>(lo_p[j]) : b.lo_p;
    b.hi_p = hi_p[j] > b.hi_p ? static_cast<int>(hi_p[j]) : b.hi_p;
    b.lo_w = lo_w[j] < b.lo_w ? static_cast<int>(lo_w[j]) : b.lo_w;
    b.hi_w = hi_w[j] > b.hi_w ? static_cast<int>(hi_w[j]) : b.hi_w;
    b.infinite_weight |= inf_w[j] != 0;
    b.left_out |= left[j] != 0;
  }
  return b;
}

// Zeroes the buckets of [lo, hi] not yet in use, widening the range in use
// [used_lo, used_hi] (empty when used_lo > used_hi) to hold them.
RYN_EXACT_INLINE void widen(std::int64_t *const *arrays, int count, int lo, int hi, int &used_lo,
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
RYN_EXACT_INLINE void flush(const sum_ref &sum, const std::int64_t *b, int lo, int hi, int offset) noexcept {
  for (int k = lo; k <= hi; ++k)
    if (b[k] != 0) deposit_int64(sum, b[k], k - 1 - 1075 + offset - sum.origin);
}

// Isa is a type of the including file's own (internal linkage), so that
// each instruction set's instantiation stays in its own object file.
template <class Isa, class T>
inline void add(ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
                std::size_t count) noexcept {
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
  int blocks = 0;
  for (std::size_t done = 0; done < count;) {
    const int n = count - done < static_cast<std::size_t>(kPairs) ? static_cast<int>(count - done) : kPairs;
    const T *bw = w + done * ws, *bx = x + done * xs;
    if (ws != 1 || xs != 1) {
      for (int i = 0; i < n; ++i) {
        packed_w[i] = bw[i * ws];
        packed_x[i] = accepted(bits(static_cast<double>(packed_w[i]))) ? bx[i * xs] : T(0);
      }
    }
    const bool unit = ws == 1 && xs == 1;
    std::int64_t sums[9];
    int r_p, r_w;
    const block_summary b = vector_pass<Isa, T>(unit ? bw : packed_w, unit ? bx : packed_x, n, sc, sums, r_p, r_w);
    if (b.infinite_weight) flags |= kInfWeight;
    // The windows: a at the unit, b 32 bits and c 64 bits below it.
    reserve_deposits(s, 9);
    const int units[3] = {r_p - 1075 - products.origin, r_p - 1129 - products.origin, r_w - 1075 - weights.origin};
    for (int k = 0; k < 3; ++k) {
      const sum_ref &sum = k == 2 ? weights : products;
      for (int j = 0; j < 3; ++j)
        if (sums[3 * k + j] != 0) deposit_int64(sum, sums[3 * k + j], units[k] - 32 * j);
    }
    if (b.spilled) {
      widen(pe, std::is_same_v<T, double> ? 2 : 1, b.lo_p, b.hi_p, p_lo, p_hi);
      widen(ww, 1, b.lo_w, b.hi_w, w_lo, w_hi);
      for (int j = 0; j < 64; ++j) {
        if (!((b.spilled >> j) & 1)) continue;
        for (int i = j * Isa::lanes; i < (j + 1) * Isa::lanes; ++i) {
          sc.p[sc.index_p[i]] += sc.value_p[i];
          if constexpr (std::is_same_v<T, double>) sc.e[sc.index_p[i]] += sc.value_e[i];
          sc.w[sc.index_w[i]] += sc.value_w[i];
        }
      }
    }
    if (b.left_out) {
      reserve_deposits(s, kPairs);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t wb = bits(static_cast<double>(bw[i * ws]));
        if (!accepted(wb) || fast_lane<T>(wb, bits(static_cast<double>(bx[i * xs])))) continue;
        add_pair(weights, products, flags, element_of(bw[i * ws]), element_of(bx[i * xs]));
      }
    }
    done += static_cast<std::size_t>(n);
    if (++blocks == kBlocksPerFlush) {
      flush_all();
      blocks = 0;
    }
  }
  flush_all();
  s->words[kFlagsWord] = flags;
  _mm_setcsr(caller_csr);
}

}  // namespace ryn::exact_detail::bucket

#endif  // RYN_CORE_EXACT_BUCKET_KERNEL_HPP
