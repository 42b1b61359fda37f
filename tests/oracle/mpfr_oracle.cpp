#include "mpfr_oracle.hpp"

#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cstring>

#define MPFR_USE_INTMAX_T 1  // declares mpfr_set_uj_2exp
#include <mpfr.h>

namespace ryn_oracle {
namespace {

// The x87 extended format: 64-bit significand, normal exponents 2^-16382 ..
// 2^16383, subnormals down to 2^-16445.  MPFR writes a value as m * 2^e with
// 1/2 <= m < 1, so the smallest subnormal is 2^(emin-1) and the largest
// finite value is just below 2^emax.
constexpr mpfr_prec_t kExtendedPrecision = 64;
constexpr mpfr_exp_t kExtendedEmin = -16444;
constexpr mpfr_exp_t kExtendedEmax = 16384;
// binary64, for the final rounding.
constexpr mpfr_prec_t kDoublePrecision = 53;
constexpr mpfr_exp_t kDoubleEmin = -1073;
constexpr mpfr_exp_t kDoubleEmax = 1024;

mpfr_rnd_t to_mpfr(int fe_mode) {
  switch (fe_mode) {
    case FE_DOWNWARD: return MPFR_RNDD;
    case FE_UPWARD: return MPFR_RNDU;
    case FE_TOWARDZERO: return MPFR_RNDZ;
    default: return MPFR_RNDN;
  }
}

// Sets MPFR's exponent range for one scope.
class ExponentRange {
 public:
  ExponentRange(mpfr_exp_t emin, mpfr_exp_t emax)
      : saved_emin_(mpfr_get_emin()), saved_emax_(mpfr_get_emax()) {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  ~ExponentRange() {
    mpfr_set_emin(saved_emin_);
    mpfr_set_emax(saved_emax_);
  }
  ExponentRange(const ExponentRange &) = delete;
  ExponentRange &operator=(const ExponentRange &) = delete;

 private:
  mpfr_exp_t saved_emin_, saved_emax_;
};

class Number {
 public:
  explicit Number(mpfr_prec_t precision = kExtendedPrecision) { mpfr_init2(v_, precision); }
  ~Number() { mpfr_clear(v_); }
  Number(const Number &) = delete;
  Number &operator=(const Number &) = delete;
  mpfr_ptr get() { return v_; }

 private:
  mpfr_t v_;
};

// Rounds the exact result of an MPFR operation into the current format with
// gradual underflow: MPFR rounds to the precision first, subnormalize then
// rounds again to the subnormal grid using the first rounding's direction,
// so the pair is one correct rounding.
void finish(mpfr_ptr r, int ternary, mpfr_rnd_t rnd) {
  ternary = mpfr_check_range(r, ternary, rnd);
  mpfr_subnormalize(r, ternary, rnd);
}

void load(mpfr_ptr r, float x) { mpfr_set_flt(r, x, MPFR_RNDN); }  // exact
void load(mpfr_ptr r, double x) { mpfr_set_d(r, x, MPFR_RNDN); }   // exact

void load(mpfr_ptr r, long double x) {
  static_assert(LDBL_MANT_DIG == 64, "the oracle decodes the x87 extended format");
  unsigned char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&sign_exponent, bytes + 8, 2);
  const bool negative = (sign_exponent & 0x8000) != 0;
  const int exponent = sign_exponent & 0x7fff;
  const bool integer_bit = (significand >> 63) != 0;
  if (exponent == 0x7fff) {
    if (integer_bit && (significand << 1) == 0) {
      mpfr_set_inf(r, negative ? -1 : 1);
    } else {
      mpfr_set_nan(r);  // NaNs, and pseudo-infinities and pseudo-NaNs
    }
    return;
  }
  if (exponent != 0 && !integer_bit) {
    mpfr_set_nan(r);  // unnormal: an invalid operand
    return;
  }
  // Denormals and pseudo-denormals both have the value m * 2^(1-16383-63).
  const long scale = (exponent == 0 ? 1 : exponent) - 16383 - 63;
  mpfr_set_uj_2exp(r, significand, scale, MPFR_RNDN);  // exact: 64 bits
  if (negative) mpfr_neg(r, r, MPFR_RNDN);
}

template <class T>
double weighted_mean(const T *weights, std::size_t weight_stride, const T *values,
                     std::size_t value_stride, std::size_t count, int fe_mode) {
  const mpfr_rnd_t rnd = to_mpfr(fe_mode);
  ExponentRange extended_range(kExtendedEmin, kExtendedEmax);
  Number total, mean, w, x, q, d, step;
  mpfr_set_zero(total.get(), 1);
  mpfr_set_zero(mean.get(), 1);
  for (std::size_t i = 0; i < count; ++i) {
    load(w.get(), weights[i * weight_stride]);
    if (mpfr_nan_p(w.get()) || mpfr_sgn(w.get()) <= 0) continue;
    load(x.get(), values[i * value_stride]);
    finish(total.get(), mpfr_add(total.get(), total.get(), w.get(), rnd), rnd);
    finish(q.get(), mpfr_div(q.get(), w.get(), total.get(), rnd), rnd);
    finish(d.get(), mpfr_sub(d.get(), x.get(), mean.get(), rnd), rnd);
    finish(step.get(), mpfr_mul(step.get(), d.get(), q.get(), rnd), rnd);
    finish(mean.get(), mpfr_add(mean.get(), mean.get(), step.get(), rnd), rnd);
  }
  // To 53 bits while the value is still in range, then into the binary64
  // exponent range: check_range and subnormalize use the first rounding's
  // ternary value, so the two steps make one correct rounding.
  Number result(kDoublePrecision);
  const int ternary = mpfr_set(result.get(), mean.get(), rnd);
  ExponentRange binary64_range(kDoubleEmin, kDoubleEmax);
  finish(result.get(), ternary, rnd);
  return mpfr_get_d(result.get(), MPFR_RNDN);  // exact now
}

}  // namespace

double wmean(const float *weights, std::size_t weight_stride, const float *values,
             std::size_t value_stride, std::size_t count, int fe_mode) {
  return weighted_mean(weights, weight_stride, values, value_stride, count, fe_mode);
}
double wmean(const double *weights, std::size_t weight_stride, const double *values,
             std::size_t value_stride, std::size_t count, int fe_mode) {
  return weighted_mean(weights, weight_stride, values, value_stride, count, fe_mode);
}
double wmean(const long double *weights, std::size_t weight_stride,
             const long double *values, std::size_t value_stride, std::size_t count,
             int fe_mode) {
  return weighted_mean(weights, weight_stride, values, value_stride, count, fe_mode);
}

}  // namespace ryn_oracle
