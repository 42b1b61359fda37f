#include "exact_oracle.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#define MPFR_USE_INTMAX_T 1  // declares mpfr_set_uj_2exp
#include <mpfr.h>

#include "../oracle/x87_decode.hpp"

namespace ryn_exact_oracle {
namespace {

// binary64, for the final roundings: MPFR writes a value as m * 2^e with
// 1/2 <= m < 1, so the smallest subnormal is 2^(emin-1).
constexpr mpfr_prec_t kDoublePrecision = 53;
constexpr mpfr_exp_t kDoubleEmin = -1073;
constexpr mpfr_exp_t kDoubleEmax = 1024;

// An IBM double-double's value may spread over the whole binary64 range.
constexpr mpfr_prec_t kWidestElement = 2200;

class mpfr_number {
 public:
  explicit mpfr_number(mpfr_prec_t precision) { mpfr_init2(v_, precision); }
  ~mpfr_number() { mpfr_clear(v_); }
  mpfr_number(const mpfr_number &) = delete;
  mpfr_number &operator=(const mpfr_number &) = delete;
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  mpfr_t v_;
};

[[noreturn]] void inexact(const char *what) {
  std::fprintf(stderr, "exact oracle: %s was not exact\n", what);
  std::abort();
}

// An element's class; finite values are set exactly into the number.
enum class Class { finite, infinite, nan };

// The precision that holds every finite element of a type.
constexpr mpfr_prec_t precision_of(float) {
  return 24;
}
constexpr mpfr_prec_t precision_of(double) {
  return 53;
}
constexpr mpfr_prec_t precision_of(long double) {
  return LDBL_MANT_DIG == 106 ? kWidestElement : LDBL_MANT_DIG;
}

// r has precision_of(v).
Class load(mpfr_number &r, float v) {
  if (std::isnan(v)) return Class::nan;
  if (std::isinf(v)) return Class::infinite;
  mpfr_set_flt(r.get(), v, MPFR_RNDN);
  return Class::finite;
}
Class load(mpfr_number &r, double v) {
  if (std::isnan(v)) return Class::nan;
  if (std::isinf(v)) return Class::infinite;
  mpfr_set_d(r.get(), v, MPFR_RNDN);
  return Class::finite;
}
Class load(mpfr_number &r, long double v) {
#if LDBL_MANT_DIG == 64
  // The x87 format, decoded from its fields (x87_decode.hpp).  The
  // encodings the x87 rejects (unnormals, pseudo-infinities, pseudo-NaNs)
  // have no value, and <ryn/exact.h> counts them as NaN.
  unsigned char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  switch (ryn_oracle::load_x87(r.get(), ryn_oracle::x87_encoding_at(bytes))) {
    case ryn_oracle::x87_kind::finite:
      return Class::finite;
    case ryn_oracle::x87_kind::infinity:
      return Class::infinite;
    case ryn_oracle::x87_kind::nan:
    case ryn_oracle::x87_kind::unsupported:
      break;
  }
  return Class::nan;
#else
  if (std::isnan(v)) return Class::nan;
  if (std::isinf(v)) return Class::infinite;
  if (mpfr_set_ld(r.get(), v, MPFR_RNDN) != 0) inexact("a long double element");
  return Class::finite;
#endif
}

// The exact sum of the numbers, or +0 for none.  The precision spans the
// terms' bits from the highest to the lowest, with room for the carries.
void exact_sum(mpfr_ptr sum, const std::vector<mpfr_ptr> &terms) {
  mpfr_exp_t top = 0, bottom = 0;
  bool any = false;
  for (mpfr_ptr t : terms) {
    if (mpfr_zero_p(t)) continue;
    const mpfr_exp_t hi = mpfr_get_exp(t), lo = hi - mpfr_get_prec(t);
    top = any && top > hi ? top : hi;
    bottom = any && bottom < lo ? bottom : lo;
    any = true;
  }
  if (!any) {
    mpfr_set_zero(sum, 1);
    return;
  }
  mpfr_prec_t carries = 2;
  for (std::size_t n = terms.size(); n > 1; n >>= 1) ++carries;
  mpfr_set_prec(sum, static_cast<mpfr_prec_t>(top - bottom) + carries);
  if (mpfr_sum(sum, terms.data(), terms.size(), MPFR_RNDN) != 0) inexact("a sum");
  if (mpfr_zero_p(sum)) mpfr_set_zero(sum, 1);  // an exact zero has no sign
}

// r, already rounded to 53 bits with ternary value `ternary` in MPFR's wide
// exponent range, placed on binary64's grid: check_range and subnormalize
// use the first rounding's ternary value, so the two steps make one correct
// rounding.
double on_double_grid(mpfr_number &r, int ternary) {
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(kDoubleEmin);
  mpfr_set_emax(kDoubleEmax);
  mpfr_subnormalize(r.get(), mpfr_check_range(r.get(), ternary, MPFR_RNDN), MPFR_RNDN);
  const double out = mpfr_get_d(r.get(), MPFR_RNDN);  // exact now
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return out;
}

double nan_result() {
  double d;
  std::memcpy(&d, &kNanBits, sizeof d);
  return d;
}

}  // namespace

struct exact_sums::term_list {
  // Every accepted weight, and the product of every accepted pair whose
  // weight and sample are finite (a deque: its numbers never move, so
  // the lists of pointers stay valid).
  std::deque<mpfr_number> numbers;
  std::vector<mpfr_ptr> weights, products;
  std::size_t accepted = 0;
  bool nan = false, plus_inf = false, minus_inf = false, infinite_weight = false;

  mpfr_ptr keep(mpfr_prec_t precision) { return numbers.emplace_back(precision).get(); }

  template <class T>
  void add(const T *w, std::size_t ws, const T *x, std::size_t xs, std::size_t n) {
    mpfr_number weight(precision_of(T{})), sample(precision_of(T{}));
    for (std::size_t i = 0; i < n; ++i) {
      const Class wc = load(weight, w[i * ws]);
      if (wc == Class::nan || (wc == Class::finite && mpfr_sgn(weight.get()) <= 0) ||
          (wc == Class::infinite && std::signbit(w[i * ws]))) {
        continue;  // not greater than zero; the sample is not read
      }
      ++accepted;
      if (wc == Class::infinite) {
        infinite_weight = true;
        continue;
      }
      weights.push_back(keep(precision_of(T{})));
      mpfr_set(weights.back(), weight.get(), MPFR_RNDN);
      const Class xc = load(sample, x[i * xs]);
      if (xc == Class::nan) {
        nan = true;
      } else if (xc == Class::infinite) {
        (std::signbit(x[i * xs]) ? minus_inf : plus_inf) = true;
      } else {
        products.push_back(keep(2 * precision_of(T{})));
        if (mpfr_mul(products.back(), weight.get(), sample.get(), MPFR_RNDN) != 0)
          inexact("a product");
      }
    }
  }
};

exact_sums::exact_sums() : terms_(new term_list) {}
exact_sums::~exact_sums() = default;
exact_sums::exact_sums(exact_sums &&) noexcept = default;
exact_sums &exact_sums::operator=(exact_sums &&) noexcept = default;

void exact_sums::add(const float *w, std::size_t ws, const float *x, std::size_t xs,
                     std::size_t n) {
  terms_->add(w, ws, x, xs, n);
}
void exact_sums::add(const double *w, std::size_t ws, const double *x, std::size_t xs,
                     std::size_t n) {
  terms_->add(w, ws, x, xs, n);
}
void exact_sums::add(const long double *w, std::size_t ws, const long double *x, std::size_t xs,
                     std::size_t n) {
  terms_->add(w, ws, x, xs, n);
}

std::size_t exact_sums::accepted() const {
  return terms_->accepted;
}

double exact_sums::mean() const {
  const term_list &t = *terms_;
  if (t.nan || t.infinite_weight || (t.plus_inf && t.minus_inf)) return nan_result();
  if (t.plus_inf) return INFINITY;
  if (t.minus_inf) return -INFINITY;
  if (t.accepted == 0) return 0.0;
  mpfr_number num(2), den(2), quotient(kDoublePrecision);
  exact_sum(num.get(), t.products);
  exact_sum(den.get(), t.weights);
  if (mpfr_zero_p(num.get())) return 0.0;
  return on_double_grid(quotient, mpfr_div(quotient.get(), num.get(), den.get(), MPFR_RNDN));
}

double exact_sums::total() const {
  const term_list &t = *terms_;
  if (t.infinite_weight) return INFINITY;
  mpfr_number den(2), rounded(kDoublePrecision);
  exact_sum(den.get(), t.weights);
  return on_double_grid(rounded, mpfr_set(rounded.get(), den.get(), MPFR_RNDN));
}

}  // namespace ryn_exact_oracle
