// The x87 80-bit encoding read by the MPFR models (mpfr_oracle.cpp for the
// recurrence and the stream states, exact/exact_oracle.cpp for the
// correctly rounded mean): its fields from ten bytes, and its value as the
// x87 loads it.  Written from the format's definition, with the test
// suite's own constants, not the library's.
#ifndef RYN_TESTS_ORACLE_X87_DECODE_HPP
#define RYN_TESTS_ORACLE_X87_DECODE_HPP

#include <cstdint>

#ifndef MPFR_USE_INTMAX_T
#define MPFR_USE_INTMAX_T 1  // declares mpfr_set_uj_2exp
#endif
#include <mpfr.h>

#include "../test_support.hpp"

namespace ryn_oracle {

// An x87 encoding's fields: the 64-bit significand, its integer bit
// explicit (bit 63), and the sign (bit 15) with the biased exponent.
struct x87_encoding {
  std::uint64_t significand = 0;
  std::uint16_t sign_exponent = 0;
};

// The encoding in ten bytes, least significant first: the significand's
// eight, then the sign and exponent's two.  This is both the stream
// state's documented layout and the memory of an x87 long double (which
// only little-endian x86 has).
inline x87_encoding x87_encoding_at(const unsigned char *bytes) {
  x87_encoding e;
  for (int i = 0; i < 8; ++i) e.significand |= std::uint64_t{bytes[i]} << (8 * i);
  e.sign_exponent = static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8);
  return e;
}

enum class x87_kind {
  finite,       // zeros, denormals and pseudo-denormals included
  infinity,     // exponent all ones, significand exactly the integer bit
  nan,          // exponent all ones, integer bit set, fraction not zero
  unsupported,  // integer bit clear under a nonzero exponent: unnormals,
                // pseudo-infinities, pseudo-NaNs, which the x87 rejects
};

inline bool x87_negative(const x87_encoding &e) {
  return (e.sign_exponent & ryn_test::kX87SignBit) != 0;
}

// The kind of e, and for a finite value or an infinity its value (with its
// sign) in r, exactly when r has at least 64 bits; r is NaN otherwise.
// Denormals and pseudo-denormals (zero exponent, either integer bit) both
// have the value m * 2^(1 - 16383 - 63).
inline x87_kind load_x87(mpfr_ptr r, const x87_encoding &e) {
  const int exponent = e.sign_exponent & ryn_test::kX87MaxField;
  const bool integer_bit = (e.significand & ryn_test::kX87IntegerBit) != 0;
  if (exponent != 0 && !integer_bit) {
    mpfr_set_nan(r);
    return x87_kind::unsupported;
  }
  if (exponent == ryn_test::kX87MaxField) {
    if ((e.significand << 1) == 0) {
      mpfr_set_inf(r, x87_negative(e) ? -1 : 1);
      return x87_kind::infinity;
    }
    mpfr_set_nan(r);
    return x87_kind::nan;
  }
  const long scale = (exponent == 0 ? 1 : exponent) - ryn_test::kX87Bias - 63;
  mpfr_set_uj_2exp(r, e.significand, scale, MPFR_RNDN);  // exact: 64 bits
  if (x87_negative(e)) mpfr_neg(r, r, MPFR_RNDN);
  return x87_kind::finite;
}

}  // namespace ryn_oracle

#endif  // RYN_TESTS_ORACLE_X87_DECODE_HPP
