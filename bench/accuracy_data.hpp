// What the accuracy reports share: the data sets that are hard for a
// weighted mean, and the exact mean from MPFR at a precision where every
// product and sum is exact (checked on each operation), so the only
// rounding in the reference is the final quotient, at kExactPrecision bits.
#ifndef RYN_BENCH_ACCURACY_DATA_HPP
#define RYN_BENCH_ACCURACY_DATA_HPP

#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace ryn_bench {

inline constexpr mpfr_prec_t kExactPrecision = 1024;

struct data_set {
  const char *name;
  const char *title;
  // Fills weights and samples (as doubles) for n pairs.
  void (*fill)(std::mt19937_64 &, std::size_t, std::vector<double> &, std::vector<double> &);
};

inline void clustered(std::mt19937_64 &rng, std::size_t n, std::vector<double> &w,
                      std::vector<double> &x) {
  std::uniform_real_distribution<double> weight(0x1p-10, 1.0), noise(-1.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = weight(rng);
    x[i] = 1e6 + noise(rng);
  }
}
inline void wide_weights(std::mt19937_64 &rng, std::size_t n, std::vector<double> &w,
                         std::vector<double> &x) {
  std::uniform_real_distribution<double> exponent(-40.0, 40.0), sample(0.0, 1000.0);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = std::exp2(exponent(rng));
    x[i] = sample(rng);
  }
}
inline void alternating(std::mt19937_64 &rng, std::size_t n, std::vector<double> &w,
                        std::vector<double> &x) {
  std::uniform_real_distribution<double> weight(0.5, 1.0), noise(0.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = weight(rng);
    x[i] = (i % 2 == 0 ? 1e6 : -1e6) + noise(rng);
  }
}

inline const data_set kDatasets[] = {
    {"clustered", "samples 10^6 + U(-1,1), weights U(0,1]", clustered},
    {"wide_weights", "weights 2^U(-40,40), samples U(0,1000)", wide_weights},
    {"alternating", "samples +-10^6 + U(0,1), weights U(0.5,1]", alternating},
};

inline void require_exact(int ternary, const char *what) {
  if (ternary != 0) {
    std::fprintf(stderr, "accuracy: %s was not exact at %ld bits\n", what,
                 static_cast<long>(kExactPrecision));
    std::exit(1);
  }
}

// The exact weighted mean of the data, to 1024 bits.
template <class T>
inline void exact_mean(mpfr_t mean, const std::vector<T> &w, const std::vector<T> &x) {
  mpfr_t num, den, product, wi, xi;
  mpfr_inits2(kExactPrecision, num, den, product, wi, xi, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_zero(num, 1);
  mpfr_set_zero(den, 1);
  for (std::size_t i = 0; i < w.size(); ++i) {
    mpfr_set_d(wi, w[i], MPFR_RNDN);
    mpfr_set_d(xi, x[i], MPFR_RNDN);
    require_exact(mpfr_mul(product, wi, xi, MPFR_RNDN), "a product");
    require_exact(mpfr_add(num, num, product, MPFR_RNDN), "the weighted sum");
    require_exact(mpfr_add(den, den, wi, MPFR_RNDN), "the total weight");
  }
  mpfr_div(mean, num, den, MPFR_RNDN);
  mpfr_clears(num, den, product, wi, xi, static_cast<mpfr_ptr>(nullptr));
}

// |y - exact| in units of the last place of the double nearest the exact mean.
inline double ulp_error(double y, mpfr_t exact) {
  if (!std::isfinite(y)) return INFINITY;
  mpfr_t diff;
  mpfr_init2(diff, kExactPrecision);
  mpfr_sub_d(diff, exact, y, MPFR_RNDN);
  mpfr_abs(diff, diff, MPFR_RNDN);
  const double e = mpfr_get_d(exact, MPFR_RNDN);
  int exponent;
  std::frexp(e, &exponent);  // e = m * 2^exponent, 1/2 <= |m| < 1
  mpfr_mul_2si(diff, diff, 53 - exponent, MPFR_RNDN);
  const double ulps = mpfr_get_d(diff, MPFR_RNDN);
  mpfr_clear(diff);
  return ulps;
}

}  // namespace ryn_bench

#endif  // RYN_BENCH_ACCURACY_DATA_HPP
