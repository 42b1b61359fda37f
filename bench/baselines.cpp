// Definitions of the benchmark baselines, instantiated for the three element
// types.
#include "baselines.hpp"

namespace ryn_bench {

// The mean moves by (sample - mean) * weight, with no division by a total, so the result is
// generally not the weighted mean: weights 0.5, 0.5 and samples 4, 8 give 2, then 5, not 6.
template <class T>
double latency_floor(const T *w, std::size_t ws, const T *x, std::size_t xs,
                     std::size_t n) noexcept {
  long double mean = 0;
  for (std::size_t i = 0; i != n; ++i) {
    const long double wi = w[i * ws];
    // Negated so that a NaN weight is skipped along with zero and negative ones; wi <= 0 would let
    // NaN through.
    if (!(wi > 0)) continue;
    const long double d = static_cast<long double>(x[i * xs]) - mean;
    const long double step = d * wi;
    mean = mean + step;
  }
  return static_cast<double>(mean);
}

// Weights 1, 3 and samples 4, 8 give q = 1 and mean 4, then q = 0.75 and mean 4 + 4 * 0.75 = 7.
// With no accepted pair the result is 0.
template <class Acc, class T>
double recurrence_in(const T *w, std::size_t ws, const T *x, std::size_t xs,
                     std::size_t n) noexcept {
  Acc total = 0, mean = 0;
  for (std::size_t i = 0; i != n; ++i) {
    const Acc wi = w[i * ws];
    if (!(wi > 0)) continue;
    // Added before the division, so total is positive there and the first finite weight gives q =
    // 1.
    total = total + wi;
    const Acc q = wi / total;
    const Acc d = static_cast<Acc>(x[i * xs]) - mean;
    const Acc step = d * q;
    mean = mean + step;
  }
  return static_cast<double>(mean);
}

template <class Acc, class T>
double ratio_of_sums(const T *w, std::size_t ws, const T *x, std::size_t xs,
                     std::size_t n) noexcept {
  Acc num = 0, den = 0;
  for (std::size_t i = 0; i != n; ++i) {
    const Acc wi = w[i * ws];
    // Tests the weight after conversion to Acc: a double too small for float becomes 0 and is
    // skipped.
    if (!(wi > 0)) continue;
    const Acc product = wi * static_cast<Acc>(x[i * xs]);
    num = num + product;
    den = den + wi;
  }
  // No accepted pair leaves den at 0, where the quotient would be NaN. The division itself rounds
  // in Acc, before widening or narrowing to double.
  return den > 0 ? static_cast<double>(num / den) : 0.0;
}
#if RYN_BENCH_HAVE_BINARY128
#define RYN_BENCH_INSTANTIATE_BINARY128(T)                                                    \
  template double recurrence_in<binary128, T>(const T *, std::size_t, const T *, std::size_t, \
                                              std::size_t) noexcept;
#else
// Expands to nothing, so RYN_BENCH_INSTANTIATE can use it unconditionally.
#define RYN_BENCH_INSTANTIATE_BINARY128(T)
#endif

// The template bodies are visible only here, so a caller using an Acc not listed fails to link.
#define RYN_BENCH_INSTANTIATE(T)                                                                \
  template double latency_floor<T>(const T *, std::size_t, const T *, std::size_t,              \
                                   std::size_t) noexcept;                                       \
  template double recurrence_in<double, T>(const T *, std::size_t, const T *, std::size_t,      \
                                           std::size_t) noexcept;                               \
  RYN_BENCH_INSTANTIATE_BINARY128(T)                                                            \
  template double ratio_of_sums<float, T>(const T *, std::size_t, const T *, std::size_t,       \
                                          std::size_t) noexcept;                                \
  template double ratio_of_sums<double, T>(const T *, std::size_t, const T *, std::size_t,      \
                                           std::size_t) noexcept;                               \
  template double ratio_of_sums<long double, T>(const T *, std::size_t, const T *, std::size_t, \
                                                std::size_t) noexcept;

RYN_BENCH_INSTANTIATE(float)
RYN_BENCH_INSTANTIATE(double)
RYN_BENCH_INSTANTIATE(long double)

}  // namespace ryn_bench
