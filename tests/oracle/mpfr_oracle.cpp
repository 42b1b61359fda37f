#include "mpfr_oracle.hpp"

#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cstring>

#define MPFR_USE_INTMAX_T 1  // declares mpfr_set_uj_2exp
#include <mpfr.h>

#include "../test_support.hpp"
#include "x87_decode.hpp"

namespace ryn_oracle {
namespace {

using ryn_test::kX87Bias;
using ryn_test::kX87MaxField;
using ryn_test::kX87SignBit;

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
    case FE_DOWNWARD:
      return MPFR_RNDD;
    case FE_UPWARD:
      return MPFR_RNDU;
    case FE_TOWARDZERO:
      return MPFR_RNDZ;
    default:
      return MPFR_RNDN;
  }
}

// Sets MPFR's exponent range for one scope.
class exponent_range {
 public:
  exponent_range(mpfr_exp_t emin, mpfr_exp_t emax)
      : saved_emin_(mpfr_get_emin()), saved_emax_(mpfr_get_emax()) {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  ~exponent_range() {
    mpfr_set_emin(saved_emin_);
    mpfr_set_emax(saved_emax_);
  }
  exponent_range(const exponent_range &) = delete;
  exponent_range &operator=(const exponent_range &) = delete;

 private:
  mpfr_exp_t saved_emin_, saved_emax_;
};

class mpfr_number {
 public:
  explicit mpfr_number(mpfr_prec_t precision = kExtendedPrecision) { mpfr_init2(v_, precision); }
  ~mpfr_number() { mpfr_clear(v_); }
  mpfr_number(const mpfr_number &) = delete;
  mpfr_number &operator=(const mpfr_number &) = delete;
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

// MPFR has no NaN payloads, so the oracle carries a NaN's x87 bits beside
// the number.  The x87's rules: an operation with a NaN operand returns it,
// quieted (the quiet bit, bit 62 of the significand, set); with two, the
// one with the larger significand, or the positive one if they are equal;
// an invalid operation on ordinary operands, or any operation on an
// operand the x87 rejects (an unnormal, pseudo-infinity or pseudo-NaN),
// gives the "indefinite": negative, significand 0xC000000000000000.
struct nan_bits {
  bool is_nan = false;
  bool unsupported = false;
  bool negative = false;
  std::uint64_t significand = 0;
};
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
constexpr nan_bits kIndefinite{true, false, true, std::uint64_t{3} << 62};

// The result's NaN bits for operands a and b, or none (is_nan false) when
// neither is a NaN nor unsupported.
nan_bits nan_result(const nan_bits &a, const nan_bits &b) {
  if (a.unsupported || b.unsupported) return kIndefinite;
  if (!a.is_nan && !b.is_nan) return {};
  nan_bits r = !b.is_nan                        ? a
               : !a.is_nan                      ? b
               : a.significand != b.significand ? (a.significand > b.significand ? a : b)
                                                : (a.negative ? b : a);
  r.significand |= kQuietBit;
  return r;
}

// A NaN of an IEEE format, given its sign and fraction: its payload goes
// to the top of the x87 significand, quieted.
nan_bits ieee_nan(bool negative, std::uint64_t fraction, int fraction_bits) {
  return {true, false, negative, (std::uint64_t{3} << 62) | (fraction << (63 - fraction_bits))};
}

// An element: its value in `r` (64 bits, the x87's range) and its NaN bits.
void load(mpfr_ptr r, nan_bits &nan, float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  nan = {};
  if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffff) != 0) {
    nan = ieee_nan(bits >> 31, bits & 0x7fffff, 23);
    mpfr_set_nan(r);
    return;
  }
  mpfr_set_flt(r, x, MPFR_RNDN);  // exact
}
void load(mpfr_ptr r, nan_bits &nan, double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  nan = {};
  if ((bits & 0x7ff0000000000000u) == 0x7ff0000000000000u && (bits & 0xfffffffffffffu) != 0) {
    nan = ieee_nan(bits >> 63, bits & 0xfffffffffffffu, 52);
    mpfr_set_nan(r);
    return;
  }
  mpfr_set_d(r, x, MPFR_RNDN);  // exact
}

// An x87 value by its fields, decoded as the x87 loads it (x87_decode.hpp):
// NaNs keep their bits (a signalling one too), and the encodings the x87
// rejects are unsupported operands.
void load_x87(mpfr_ptr r, nan_bits &nan, const x87_encoding &e) {
  nan = {};
  switch (ryn_oracle::load_x87(r, e)) {
    case x87_kind::unsupported:
      nan.unsupported = true;
      break;
    case x87_kind::nan:
      nan = {true, false, x87_negative(e), e.significand};
      break;
    case x87_kind::finite:
    case x87_kind::infinity:
      break;
  }
}

#if LDBL_MANT_DIG == 64
// The x87 format, from the element's bytes.
void load(mpfr_ptr r, nan_bits &nan, long double x) {
  unsigned char bytes[sizeof x];
  std::memcpy(bytes, &x, sizeof x);
  load_x87(r, nan, x87_encoding_at(bytes));
}
#else
// Any other long double: its value read exactly through MPFR's own
// conversion, then rounded once, to nearest, into the x87's precision and
// range, as the library reads it.  A NaN keeps its sign and the top of its
// payload, quieted: binary128's 112 fraction bits, or the high double of a
// double-double, or a binary64.
void load(mpfr_ptr r, nan_bits &nan, long double x) {
  nan = {};
  if (x != x) {
    unsigned char bytes[sizeof x];
    std::memcpy(bytes, &x, sizeof x);
#if LDBL_MANT_DIG == 113
    std::uint64_t first, second;
    std::memcpy(&first, bytes, 8);
    std::memcpy(&second, bytes + 8, 8);
    const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    const std::uint64_t hi = big ? first : second, lo = big ? second : first;
    const std::uint64_t top63 = ((hi & 0xffffffffffffu) << 15) | (lo >> 49);
    nan = {true, false, (hi >> 63) != 0, (std::uint64_t{1} << 63) | kQuietBit | top63};
#else
    double hi;
    std::memcpy(&hi, bytes, sizeof hi);
    load(r, nan, hi);
#endif
    mpfr_set_nan(r);
    return;
  }
  // Exact, and rounded to 64 bits, in MPFR's widest range (binary128's
  // subnormals lie below the x87's); then onto the x87's subnormal grid,
  // which the first rounding's ternary value keeps a single rounding.
  mpfr_number exact(2200);  // enough for any long double, double-double's widest included
  int ternary;
  {
    exponent_range widest(mpfr_get_emin_min(), mpfr_get_emax_max());
    mpfr_set_ld(exact.get(), x, MPFR_RNDN);
    ternary = mpfr_set(r, exact.get(), MPFR_RNDN);
  }
  finish(r, ternary, MPFR_RNDN);
}
#endif

// A value of the recurrence: the number, and its NaN bits when it is one.
struct mpfr_value {
  mpfr_number number;
  nan_bits nan;
};

// r = op(a, b), rounded once, with the x87's NaN rules.
template <class Op>
void apply(mpfr_value &r, mpfr_value &a, mpfr_value &b, mpfr_rnd_t rnd, Op op) {
  const nan_bits from_operands = nan_result(a.nan, b.nan);
  if (from_operands.is_nan) {
    r.nan = from_operands;
    mpfr_set_nan(r.number.get());
    return;
  }
  finish(r.number.get(), op(r.number.get(), a.number.get(), b.number.get(), rnd), rnd);
  r.nan = mpfr_nan_p(r.number.get()) ? kIndefinite : nan_bits{};
}

// The recurrence's state and its scratch values, in the current exponent
// range (the caller sets the extended one).
struct mpfr_recurrence {
  mpfr_value total, mean, w, x, q, d, step;
  mpfr_rnd_t rnd;

  explicit mpfr_recurrence(mpfr_rnd_t r) : rnd(r) {
    mpfr_set_zero(total.number.get(), 1);
    mpfr_set_zero(mean.number.get(), 1);
  }

  // One accepted pair, weight w and sample x, each step rounded once.
  void accept() {
    auto add = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
      return mpfr_add(r, a, b, m);
    };
    auto subtract = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
      return mpfr_sub(r, a, b, m);
    };
    auto multiply = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
      return mpfr_mul(r, a, b, m);
    };
    auto divide = [](mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b, mpfr_rnd_t m) {
      return mpfr_div(r, a, b, m);
    };
    apply(total, total, w, rnd, add);
    apply(q, w, total, rnd, divide);
    apply(d, x, mean, rnd, subtract);
    apply(step, d, q, rnd, multiply);
    apply(mean, mean, step, rnd, add);
  }

  template <class T>
  void pairs(const T *weights, std::size_t weight_stride, const T *values, std::size_t value_stride,
             std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      load(w.number.get(), w.nan, weights[i * weight_stride]);
      if (w.nan.is_nan || w.nan.unsupported || mpfr_sgn(w.number.get()) <= 0) continue;
      load(x.number.get(), x.nan, values[i * value_stride]);
      accept();
    }
  }
};

// v rounded to double in direction rnd.  A NaN is stored as a double
// stores it: the sign, and the top of the payload, quieted.
double to_double(mpfr_value &v, mpfr_rnd_t rnd) {
  if (v.nan.is_nan) {
    const std::uint64_t bits = (v.nan.negative ? std::uint64_t{1} << 63 : 0) | 0x7ff8000000000000u |
                               ((v.nan.significand >> 11) & 0xfffffffffffffu);
    double out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
  // To 53 bits while the value is still in range, then into the binary64
  // exponent range: check_range and subnormalize use the first rounding's
  // ternary value, so the two steps make one correct rounding.
  mpfr_number result(kDoublePrecision);
  const int ternary = mpfr_set(result.get(), v.number.get(), rnd);
  exponent_range binary64_range(kDoubleEmin, kDoubleEmax);
  finish(result.get(), ternary, rnd);
  return mpfr_get_d(result.get(), MPFR_RNDN);  // exact now
}

template <class T>
double weighted_mean(const T *weights, std::size_t weight_stride, const T *values,
                     std::size_t value_stride, std::size_t count, int fe_mode) {
  exponent_range extended_range(kExtendedEmin, kExtendedEmax);
  mpfr_recurrence r(to_mpfr(fe_mode));
  r.pairs(weights, weight_stride, values, value_stride, count);
  return to_double(r.mean, r.rnd);
}

// The stream state, from its documented layout: two 10-byte x87 encodings,
// least significant byte first, the total at byte 0 and the mean at byte 10.
x87_encoding fields_at(const stream_state &s, int at) {
  return x87_encoding_at(s.bytes + at);
}
void put_fields(stream_state &s, int at, x87_encoding f) {
  for (int i = 0; i < 8; ++i)
    s.bytes[at + i] = static_cast<unsigned char>(f.significand >> (8 * i));
  s.bytes[at + 8] = static_cast<unsigned char>(f.sign_exponent & 0xff);
  s.bytes[at + 9] = static_cast<unsigned char>(f.sign_exponent >> 8);
}

// The documented line between valid and invalid states, worked out on the
// fields: a total that is +0, positive or +inf; a mean that is not a
// signalling NaN; no encoding whose integer bit disagrees with its
// exponent; the mean +0 when the total is +0.
bool valid_state(const stream_state &s) {
  const x87_encoding t = fields_at(s, 0), m = fields_at(s, 10);
  auto canonical = [](x87_encoding f) {
    const bool exponent_zero = (f.sign_exponent & kX87MaxField) == 0;
    const bool integer_bit = (f.significand >> 63) != 0;
    return exponent_zero ? !integer_bit : integer_bit;
  };
  auto nan = [](x87_encoding f) {
    return (f.sign_exponent & kX87MaxField) == kX87MaxField && (f.significand << 1) != 0;
  };
  if (!canonical(t) || !canonical(m)) return false;
  if ((t.sign_exponent & kX87SignBit) != 0 || nan(t)) return false;
  if (nan(m) && ((m.significand >> 62) & 1) == 0) return false;  // signalling
  if (t.significand == 0 && (m.significand != 0 || m.sign_exponent != 0)) return false;
  return true;
}

stream_state poisoned() {
  stream_state s;
  put_fields(s, 0, {std::uint64_t{3} << 62, kX87SignBit | kX87MaxField});
  put_fields(s, 10, {std::uint64_t{3} << 62, kX87SignBit | kX87MaxField});
  return s;
}

void load_state(mpfr_recurrence &r, const stream_state &s) {
  load_x87(r.total.number.get(), r.total.nan, fields_at(s, 0));
  load_x87(r.mean.number.get(), r.mean.nan, fields_at(s, 10));
}

// v's x87 encoding.  v is a value of the recurrence: a NaN, an infinity, a
// zero, or a number of 64-bit precision in the extended range (on the
// subnormal grid below 2^-16382).
x87_encoding store_x87(mpfr_value &v) {
  mpfr_ptr x = v.number.get();
  const std::uint16_t sign = mpfr_signbit(x) ? kX87SignBit : 0;
  if (v.nan.is_nan)
    return {v.nan.significand,
            static_cast<std::uint16_t>((v.nan.negative ? kX87SignBit : 0) | kX87MaxField)};
  if (mpfr_inf_p(x))
    return {std::uint64_t{1} << 63, static_cast<std::uint16_t>(sign | kX87MaxField)};
  if (mpfr_zero_p(x)) return {0, sign};
  // |x| = 0.1f * 2^e, so its biased exponent is e - 1 + 16383.
  const long biased = static_cast<long>(mpfr_get_exp(x)) - 1 + kX87Bias;
  mpfr_number scaled(kExtendedPrecision);
  mpfr_abs(scaled.get(), x, MPFR_RNDN);
  // In units of the last place: 2^(biased - 16383 - 63), or the subnormal
  // grid's 2^-16445.  Both are exact.
  const long unit = (biased > 0 ? biased : 1) - kX87Bias - 63;
  exponent_range any(mpfr_get_emin_min(), mpfr_get_emax_max());
  mpfr_mul_2si(scaled.get(), scaled.get(), -unit, MPFR_RNDN);
  const std::uint64_t significand =
      static_cast<std::uint64_t>(mpfr_get_uj(scaled.get(), MPFR_RNDN));
  return {significand, static_cast<std::uint16_t>(sign | (biased > 0 ? biased : 0))};
}

stream_state store_state(mpfr_recurrence &r) {
  stream_state s;
  put_fields(s, 0, store_x87(r.total));
  put_fields(s, 10, store_x87(r.mean));
  return s;
}

template <class T>
stream_state resume_state(const stream_state &state, const T *weights, std::size_t weight_stride,
                          const T *values, std::size_t value_stride, std::size_t count,
                          int fe_mode) {
  if (count == 0 || !valid_state(state)) return state;
  exponent_range extended_range(kExtendedEmin, kExtendedEmax);
  mpfr_recurrence r(to_mpfr(fe_mode));
  load_state(r, state);
  r.pairs(weights, weight_stride, values, value_stride, count);
  return store_state(r);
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
double wmean(const long double *weights, std::size_t weight_stride, const long double *values,
             std::size_t value_stride, std::size_t count, int fe_mode) {
  return weighted_mean(weights, weight_stride, values, value_stride, count, fe_mode);
}

stream_state resume(const stream_state &state, const float *weights, std::size_t weight_stride,
                    const float *values, std::size_t value_stride, std::size_t count, int fe_mode) {
  return resume_state(state, weights, weight_stride, values, value_stride, count, fe_mode);
}
stream_state resume(const stream_state &state, const double *weights, std::size_t weight_stride,
                    const double *values, std::size_t value_stride, std::size_t count,
                    int fe_mode) {
  return resume_state(state, weights, weight_stride, values, value_stride, count, fe_mode);
}
stream_state resume(const stream_state &state, const long double *weights,
                    std::size_t weight_stride, const long double *values, std::size_t value_stride,
                    std::size_t count, int fe_mode) {
  return resume_state(state, weights, weight_stride, values, value_stride, count, fe_mode);
}

stream_state merge(const stream_state &earlier, const stream_state &later, int fe_mode) {
  if (!valid_state(earlier)) return earlier;
  if (!valid_state(later)) return poisoned();
  if (fields_at(later, 0).significand == 0) return earlier;  // an empty later state: a weight of +0
  exponent_range extended_range(kExtendedEmin, kExtendedEmax);
  mpfr_recurrence r(to_mpfr(fe_mode));
  load_state(r, earlier);
  load_x87(r.w.number.get(), r.w.nan, fields_at(later, 0));
  load_x87(r.x.number.get(), r.x.nan, fields_at(later, 10));
  r.accept();
  return store_state(r);
}

double finish(const stream_state &state, double *total, int fe_mode) {
  if (!valid_state(state)) {
    const std::uint64_t bits = 0xfff8000000000000u;
    double indefinite;
    std::memcpy(&indefinite, &bits, sizeof indefinite);
    *total = indefinite;
    return indefinite;
  }
  exponent_range extended_range(kExtendedEmin, kExtendedEmax);
  mpfr_recurrence r(to_mpfr(fe_mode));
  load_state(r, state);
  *total = to_double(r.total, r.rnd);
  return to_double(r.mean, r.rnd);
}

}  // namespace ryn_oracle
