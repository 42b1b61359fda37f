// The bucket kernel for double and float pairs, compiled once per x86-64
// instruction set (kernel_avx2.cpp, kernel_avx512.cpp).
//
// Each product is split exactly into p = w * x and e = fma(w, x, -p): p + e
// is w * x exactly when the product neither overflows nor has bits below
// 2^-1074 (checked on the exponents: the lanes that fail go to the portable
// path, as do NaN and infinite samples).  A float product is exact in
// double, so e is 0.  Then every p, e and w is m * 2^k for its exponent
// field k and signed significand m of at most 53 bits, and is added to
// bucket k of 64-bit integers.  A block of kPairs pairs adds at most
// 2 * kPairs significands below 2^53 to a bucket, so with kPairs = 256 a
// bucket stays below 2^62; after each block the buckets in use are
// deposited into the sums and the next block starts from zeroed buckets.
//
// 1. The vector pass: decode a block, test the weights, read the accepted
//    samples (masked: a rejected pair's sample is not read), split the
//    products, and write each deposit's bucket index and significand;
//    bucket 0 is a sink for the lanes that deposit nothing.
// 2. The scalar pass: the bucket additions.
// 3. The flush of the buckets in use, and the portable path for the
//    pairs the vector pass left out.
#ifndef RYN_CORE_EXACT_BUCKET_KERNEL_HPP
#define RYN_CORE_EXACT_BUCKET_KERNEL_HPP

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/exact/accumulator.hpp"
#include "core/exact/elements.hpp"
#include "core/exact/portable.hpp"

namespace ryn::exact_detail::bucket {

inline constexpr int kPairs = 256;
inline constexpr int kBuckets = 2048 + 1;  // exponent field + 1; 0 is the sink
inline constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
inline constexpr std::uint64_t kImplicit = std::uint64_t{1} << 52;

struct scratch {
  std::int64_t products[kBuckets];
  std::int64_t weights[kBuckets];
  std::uint16_t index[3][kPairs];
  std::int64_t value[3][kPairs];
};

RYN_EXACT_INLINE std::uint64_t bits(double d) noexcept { return __builtin_bit_cast(std::uint64_t, d); }

// The bucket and signed significand of a double d: bucket field + 1 when
// use is true and d is not zero, else the sink with 0.
RYN_EXACT_INLINE void split(double d, bool use, std::uint16_t &index, std::int64_t &value) noexcept {
  const std::uint64_t b = bits(d);
  const std::uint64_t field = (b >> 52) & 0x7ff;
  const std::int64_t m = static_cast<std::int64_t>((b & kFraction) | (field != 0 ? kImplicit : 0));
  const bool on = use && (b << 1) != 0;
  index = static_cast<std::uint16_t>(on ? field + 1 : 0);
  value = on ? ((b >> 63) ? -m : m) : 0;
}

// Whether the vector pass takes an accepted pair: a finite sample and,
// for double, p + e equal to the product (the exponents of the two
// significands sum to at least -1074, and p is finite).
template <class T>
RYN_EXACT_INLINE bool fast_lane(std::uint64_t wb, std::uint64_t xb, double p) noexcept {
  const std::uint64_t fw = (wb >> 52) & 0x7ff, fx = (xb >> 52) & 0x7ff;
  if constexpr (std::is_same_v<T, float>) {
    return fx != 0x7ff;
  } else {
    const std::uint64_t qw = fw == 0 ? 1 : fw, qx = fx == 0 ? 1 : fx;
    return fx != 0x7ff && qw + qx >= 1076 && ((bits(p) >> 52) & 0x7ff) != 0x7ff;
  }
}

RYN_EXACT_INLINE bool accepted(std::uint64_t wb) noexcept { return wb - 1 < 0x7fefffffffffffffu; }

// Pass 1 over pairs [0, n) of the block: returns the bucket range in use,
// and whether an infinite weight or a lane left out was seen.
struct block_summary {
  int lo_p, hi_p, lo_w, hi_w;
  bool infinite_weight, left_out;
};

template <class T, bool Unit>
RYN_EXACT_INLINE block_summary vector_pass(const T *w, std::size_t ws, const T *x, std::size_t xs, int n,
                                           scratch &sc) noexcept {
  int lo_p = kBuckets, hi_p = 0, lo_w = kBuckets, hi_w = 0;
  bool inf_w = false, left = false;
  for (int i = 0; i < n; ++i) {
    const double wd = static_cast<double>(w[Unit ? i : i * ws]);
    const std::uint64_t wb = bits(wd);
    const bool acc = accepted(wb);
    inf_w |= wb == 0x7ff0000000000000u;
    const double xd = acc ? static_cast<double>(x[Unit ? i : i * xs]) : 0.0;
    const double p = wd * xd;
    double e = 0.0;
    if constexpr (std::is_same_v<T, double>) e = __builtin_fma(wd, xd, -p);
    const bool fast = acc && fast_lane<T>(wb, bits(xd), p);
    left |= acc && !fast;
    split(p, fast, sc.index[0][i], sc.value[0][i]);
    split(e, fast, sc.index[1][i], sc.value[1][i]);
    split(wd, fast, sc.index[2][i], sc.value[2][i]);
    const int ip = sc.index[0][i], ie = sc.index[1][i], iw = sc.index[2][i];
    hi_p = ip > hi_p ? ip : hi_p;
    lo_p = ip != 0 && ip < lo_p ? ip : lo_p;
    lo_p = ie != 0 && ie < lo_p ? ie : lo_p;
    hi_w = iw > hi_w ? iw : hi_w;
    lo_w = iw != 0 && iw < lo_w ? iw : lo_w;
  }
  return {lo_p, hi_p, lo_w, hi_w, inf_w, left};
}

// Deposits buckets [lo, hi] into a sum; bucket k + 1 holds multiples of
// the unit of exponent field k, 2^(max(k, 1) - 1075).
RYN_EXACT_INLINE void flush(const sum_ref &sum, const std::int64_t *b, int lo, int hi) noexcept {
  for (int k = lo; k <= hi; ++k) {
    if (b[k] == 0) continue;
    const int field = k - 1 == 0 ? 1 : k - 1;
    deposit_int64(sum, b[k], field - 1075 - sum.origin);
  }
}

// Isa is a type of the including file's own (internal linkage), so that
// each instruction set's instantiation stays in its own object file.
template <class Isa, class T>
inline void add(ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
                std::size_t count) noexcept {
  scratch sc;
  const sum_ref weights = weights_of(s), products = products_of(s);
  std::uint64_t flags = s->words[kFlagsWord];
  sc.products[0] = 0;
  sc.weights[0] = 0;
  for (std::size_t done = 0; done < count;) {
    const int n = count - done < static_cast<std::size_t>(kPairs) ? static_cast<int>(count - done) : kPairs;
    const T *bw = w + done * ws, *bx = x + done * xs;
    const block_summary b = ws == 1 && xs == 1 ? vector_pass<T, true>(bw, 1, bx, 1, n, sc)
                                               : vector_pass<T, false>(bw, ws, bx, xs, n, sc);
    if (b.infinite_weight) flags |= kInfWeight;
    for (int k = b.lo_p; k <= b.hi_p; ++k) sc.products[k] = 0;
    for (int k = b.lo_w; k <= b.hi_w; ++k) sc.weights[k] = 0;
    for (int i = 0; i < n; ++i) {
      sc.products[sc.index[0][i]] += sc.value[0][i];
      sc.products[sc.index[1][i]] += sc.value[1][i];
      sc.weights[sc.index[2][i]] += sc.value[2][i];
    }
    reserve_deposits(s, static_cast<std::uint64_t>(2 * kBuckets + kPairs));
    flush(products, sc.products, b.lo_p, b.hi_p);
    flush(weights, sc.weights, b.lo_w, b.hi_w);
    if (b.left_out) {
      for (int i = 0; i < n; ++i) {
        const double wd = static_cast<double>(bw[i * ws]);
        const std::uint64_t wb = bits(wd);
        if (!accepted(wb)) continue;
        const double xd = static_cast<double>(bx[i * xs]);
        const double p = wd * xd;
        if (fast_lane<T>(wb, bits(xd), p)) continue;
        add_pair(weights, products, flags, element_of(bw[i * ws]), element_of(bx[i * xs]));
      }
    }
    done += static_cast<std::size_t>(n);
  }
  s->words[kFlagsWord] = flags;
}

}  // namespace ryn::exact_detail::bucket

#endif  // RYN_CORE_EXACT_BUCKET_KERNEL_HPP
