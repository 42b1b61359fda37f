// Elements at their exact value: each finite element is one or two parts
// m * 2^q with m a natural number of at most 113 bits, or it is an
// infinity or a NaN.  The formats' fields come from core/formats.hpp, which
// also decides what the platform's long double is.
#ifndef RYN_CORE_EXACT_ELEMENTS_HPP
#define RYN_CORE_EXACT_ELEMENTS_HPP

#include <cstdint>

#include "core/exact/accumulator.hpp"
#include "core/formats.hpp"

namespace ryn::exact_detail {

using detail::binary128;
using detail::binary32;
using detail::binary64;
using detail::kPlatformLongDouble;
using detail::long_double_format;
using detail::x87;

// m * 2^q, negative or not; m in four 32-bit words, least significant first.
struct part {
  std::uint32_t m[4];
  int q;
  bool negative;
};

enum class kind { zero, finite, infinity, nan };

// An element's value: for finite ones, the sum of parts[0 .. n).
struct element {
  kind k;
  bool negative;  // of an infinity, or of a finite nonzero value
  int n;
  part parts[2];
};

// An element of kind k with every field written one by one: a zero-
// initialised aggregate (element{}) can become a call to memset on some
// targets, and the library calls nothing.
RYN_INLINE element make_element(kind k, bool negative) noexcept {
  element e;
  e.k = k;
  e.negative = negative;
  e.n = 0;
  for (part &p : e.parts) {
    p.m[0] = p.m[1] = p.m[2] = p.m[3] = 0;
    p.q = 0;
    p.negative = false;
  }
  return e;
}

// The natural significand and exponent of an IEEE binary format of at most
// 64 bits, by its fields.
template <class Format>
RYN_INLINE element ieee_element(std::uint64_t bits) noexcept {
  constexpr int kWidth = Format::kFractionBits + Format::kExponentBits + 1;
  const bool negative = (bits >> (kWidth - 1)) & 1;
  const int field =
      static_cast<int>((bits >> Format::kFractionBits) & static_cast<unsigned>(Format::kMaxField));
  std::uint64_t m = bits & static_cast<std::uint64_t>(Format::kFractionMask);
  element e = make_element(kind::zero, negative);
  if (field == Format::kMaxField) {
    e.k = m == 0 ? kind::infinity : kind::nan;
    return e;
  }
  if (field == 0 && m == 0) {
    e.k = kind::zero;
    return e;
  }
  int q = Format::kMinExponent - Format::kFractionBits;  // subnormals
  if (field != 0) {
    m |= std::uint64_t{1} << Format::kFractionBits;
    q = field - Format::kBias - Format::kFractionBits;
  }
  e.k = kind::finite;
  e.n = 1;
  e.parts[0].m[0] = static_cast<std::uint32_t>(m);
  e.parts[0].m[1] = static_cast<std::uint32_t>(m >> 32);
  e.parts[0].q = q;
  e.parts[0].negative = negative;
  return e;
}

RYN_INLINE element element_of(const double &x) noexcept {
  return ieee_element<binary64>(detail::bits_of(x));
}
RYN_INLINE element element_of(const float &x) noexcept {
  return ieee_element<binary32>(detail::bits_of(x));
}

// An x87 value.  Encodings the x87 rejects as operands (unnormals,
// pseudo-infinities, pseudo-NaNs: an integer bit that disagrees with a
// nonzero exponent) are NaN, as its comparisons and arithmetic treat them;
// a pseudo-denormal (zero exponent, integer bit set) counts as its value.
RYN_INLINE element x87_element(std::uint64_t significand, std::uint16_t sign_exponent) noexcept {
  element e = make_element(kind::zero, (sign_exponent & x87::kSignBit) != 0);
  const int field = sign_exponent & x87::kMaxField;
  const bool integer_bit = (significand & x87::kIntegerBit) != 0;
  if (field == x87::kMaxField) {
    e.k = integer_bit && (significand << 1) == 0 ? kind::infinity : kind::nan;
    return e;
  }
  if (field != 0 && !integer_bit) {
    e.k = kind::nan;
    return e;
  }
  if (significand == 0) {
    e.k = kind::zero;
    return e;
  }
  const int q = (field == 0 ? x87::kMinExponent : field - x87::kBias) - (x87::kSignificandBits - 1);
  e.k = kind::finite;
  e.n = 1;
  e.parts[0].m[0] = static_cast<std::uint32_t>(significand);
  e.parts[0].m[1] = static_cast<std::uint32_t>(significand >> 32);
  e.parts[0].q = q;
  e.parts[0].negative = e.negative;
  return e;
}

// A binary128 value by its two 64-bit words.
RYN_INLINE element binary128_element(std::uint64_t hi, std::uint64_t lo) noexcept {
  element e = make_element(kind::zero, (hi >> 63) != 0);
  const int field = static_cast<int>((hi >> binary128::kHighFractionBits) & binary128::kMaxField);
  std::uint64_t top = hi & ((std::uint64_t{1} << binary128::kHighFractionBits) - 1);
  if (field == binary128::kMaxField) {
    e.k = (top | lo) == 0 ? kind::infinity : kind::nan;
    return e;
  }
  if (field == 0 && (top | lo) == 0) {
    e.k = kind::zero;
    return e;
  }
  int q = 1 - binary128::kBias - binary128::kFractionBits;
  if (field != 0) {
    top |= std::uint64_t{1} << binary128::kHighFractionBits;
    q = field - binary128::kBias - binary128::kFractionBits;
  }
  e.k = kind::finite;
  e.n = 1;
  e.parts[0].m[0] = static_cast<std::uint32_t>(lo);
  e.parts[0].m[1] = static_cast<std::uint32_t>(lo >> 32);
  e.parts[0].m[2] = static_cast<std::uint32_t>(top);
  e.parts[0].m[3] = static_cast<std::uint32_t>(top >> 32);
  e.parts[0].q = q;
  e.parts[0].negative = e.negative;
  return e;
}

// An IBM double-double is hi + lo, exactly: NaN if either is, the infinity
// if either is infinite (NaN for both signs), else the exact sum, whose
// sign is that of the larger part (zero when they cancel): the magnitudes
// of two binary64 values order like their bits without the sign.
RYN_INLINE element double_double_element(double hi, double lo) noexcept {
  const element h = element_of(hi), l = element_of(lo);
  if (h.k == kind::nan || l.k == kind::nan) return make_element(kind::nan, false);
  if (h.k == kind::infinity || l.k == kind::infinity) {
    if (h.k == kind::infinity && l.k == kind::infinity && h.negative != l.negative)
      return make_element(kind::nan, false);
    return make_element(kind::infinity, h.k == kind::infinity ? h.negative : l.negative);
  }
  if (l.k == kind::zero) return h;
  if (h.k == kind::zero) return l;
  element e = h;
  e.n = 2;
  e.parts[1] = l.parts[0];
  if (h.negative != l.negative) {
    const std::uint64_t mh = detail::bits_of(hi) << 1, ml = detail::bits_of(lo) << 1;
    if (mh == ml) return make_element(kind::zero, false);
    e.negative = mh > ml ? h.negative : l.negative;
  }
  return e;
}

RYN_INLINE element element_of(const long double &x) noexcept {
  if constexpr (kPlatformLongDouble == long_double_format::x87) {
    const detail::x87_fields f = detail::x87_fields_of(x);
    return x87_element(f.significand, f.sign_exponent);
  } else if constexpr (kPlatformLongDouble == long_double_format::binary128) {
    const detail::binary128_words w = detail::binary128_words_of(x);
    return binary128_element(w.hi, w.lo);
  } else if constexpr (kPlatformLongDouble == long_double_format::double_double) {
    const detail::double_double_parts p = detail::double_double_parts_of(x);
    return double_double_element(p.hi, p.lo);
  } else {
    double d;
    ryn::detail::copy_bytes(&d, &x, sizeof d);
    return element_of(d);
  }
}

// The number of 32-bit words of a part's significand in use.
RYN_INLINE int words_in_use(const part &p) noexcept {
  int n = 4;
  while (n > 1 && p.m[n - 1] == 0) --n;
  return n;
}

// The product of two parts' significands: at most eight words.
RYN_INLINE int multiply(const part &a, int na, const part &b, int nb, std::uint32_t *out) noexcept {
  for (int i = 0; i < na + nb; ++i) out[i] = 0;
  for (int i = 0; i < na; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < nb; ++j) {
      const std::uint64_t t = static_cast<std::uint64_t>(a.m[i]) * b.m[j] + out[i + j] + carry;
      out[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    out[i + nb] = static_cast<std::uint32_t>(carry);
  }
  return na + nb;
}

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_ELEMENTS_HPP
