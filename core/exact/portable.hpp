// The portable kernel: every pair's weight and exact product deposited
// straight into the sums, with integer arithmetic only.  It serves every
// element type and platform, and it is the reference the fast kernels are
// tested against.
#ifndef RYN_CORE_EXACT_PORTABLE_HPP
#define RYN_CORE_EXACT_PORTABLE_HPP

#include <cstddef>
#include <cstdint>

#include "core/exact/accumulator.hpp"
#include "core/exact/elements.hpp"

namespace ryn::exact_detail {

// Pairs per call to reserve_deposits.
inline constexpr std::size_t kBlockPairs = 4096;

// The deposits of one accepted pair with weight we and sample xe, or the
// flags it sets.  Every weight counts in the total, also one whose sample
// is NaN or infinite: the total is the sum of the accepted weights.
RYN_INLINE void add_pair(const sum_ref &weights, const sum_ref &products, std::uint64_t &flags,
                         const element &we, const element &xe) noexcept {
  for (int i = 0; i < we.n; ++i) {
    const part &w = we.parts[i];
    deposit(weights, w.m, words_in_use(w), w.q - weights.origin, w.negative);
  }
  switch (xe.k) {
    case kind::nan:
      flags |= kNanSample;
      return;
    case kind::infinity:
      flags |= xe.negative ? kMinusInfSample : kPlusInfSample;
      return;
    case kind::zero:
      return;
    case kind::finite:
      break;
  }
  for (int i = 0; i < we.n; ++i) {
    const part &w = we.parts[i];
    const int nw = words_in_use(w);
    for (int j = 0; j < xe.n; ++j) {
      const part &x = xe.parts[j];
      std::uint32_t m[8];
      const int n = multiply(w, nw, x, words_in_use(x), m);
      deposit(products, m, n, w.q + x.q - products.origin, w.negative != x.negative);
    }
  }
}

// Adds count pairs.  The weight is decoded first, and the sample is read
// only when the weight is accepted: greater than zero and finite.  An
// infinite weight makes the mean NaN whatever its sample, which is not
// read either.  With skip_nan a pair whose sample is NaN is left out, as
// one whose weight is not accepted; the sample of an infinite weight is
// then read too.
template <class T>
inline void add_portable(ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
                         std::size_t count, bool skip_nan = false) noexcept {
  const sum_ref weights = weights_of(s), products = products_of(s);
  std::uint64_t flags = s->words[kFlagsWord];
  // A double-double pair deposits up to four products.
  constexpr std::uint64_t kPartsPerPair =
      kPlatformLongDouble == long_double_format::double_double ? 4 : 1;
  for (std::size_t done = 0; done < count;) {
    const std::size_t end = count - done < kBlockPairs ? count : done + kBlockPairs;
    reserve_deposits(s, (end - done) * kPartsPerPair);
    for (std::size_t i = done; i < end; ++i) {
      const element we = element_of(w[i * ws]);
      if (we.negative || we.k == kind::zero || we.k == kind::nan) continue;
      if (we.k == kind::infinity) {
        if (!(skip_nan && element_of(x[i * xs]).k == kind::nan)) flags |= kInfWeight;
        continue;
      }
      const element xe = element_of(x[i * xs]);
      if (skip_nan && xe.k == kind::nan) continue;
      add_pair(weights, products, flags, we, xe);
    }
    done = end;
  }
  s->words[kFlagsWord] = flags;
}

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_PORTABLE_HPP
