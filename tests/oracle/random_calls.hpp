// Random calls drawn from the classes of input that break implementations of
// the weighted mean: signed zeros, rejected weights of every kind, NaN and
// infinities, subnormals of each format, values near overflow, magnitudes
// mixed across the whole range, long runs of nearly equal samples, and
// long double elements that a double cannot hold.  Each call is a pure
// function of (seed, index), so any one can be replayed alone.
#ifndef RYN_TESTS_ORACLE_RANDOM_CALLS_HPP
#define RYN_TESTS_ORACLE_RANDOM_CALLS_HPP

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "../test_support.hpp"
#include "differential.hpp"

namespace ryn_oracle {

using ryn_test::splitmix;

// The bit layout of each element type, for drawing values by their fields:
// the significand bits below the leading one (all 64 for the x87 format,
// whose integer bit is explicit) and the largest exponent field.
template <class T>
struct element_format;
template <>
struct element_format<float> {
  static constexpr int kMantBits = 23, kExpMax = 0xff;
};
template <>
struct element_format<double> {
  static constexpr int kMantBits = 52, kExpMax = 0x7ff;
};
template <>
struct element_format<long double> {
  static constexpr int kMantBits = RYN_LONG_DOUBLE_IS_X87 ? 64 : LDBL_MANT_DIG - 1;
  static constexpr int kExpMax = 2 * LDBL_MAX_EXP - 1;
};

// A finite value with the given biased exponent (0 for subnormals) and a
// random significand, all of whose bits the format holds.
template <class T>
T from_fields(splitmix &rng, bool negative, int biased_exponent) {
  T out{};
  if constexpr (std::is_same_v<T, long double> && RYN_LONG_DOUBLE_IS_X87) {
    // (Preprocessed away elsewhere: x87_long_double exists only where long
    // double is the x87 format, and a discarded branch must still name it.)
#if RYN_LONG_DOUBLE_IS_X87
    std::uint64_t significand = rng.bits();
    if (biased_exponent == 0) {
      significand &= ~(std::uint64_t{1} << 63);  // denormal, not pseudo-denormal
    } else {
      significand |= std::uint64_t{1} << 63;  // explicit integer bit
    }
    out = ryn_test::x87_long_double(
        significand,
        static_cast<std::uint16_t>((negative ? ryn_test::kX87SignBit : 0) | biased_exponent));
#endif
  } else if constexpr (std::is_same_v<T, long double> && LDBL_MANT_DIG == 53) {
    out = from_fields<double>(rng, negative, biased_exponent);
  } else if constexpr (std::is_same_v<T, long double> && LDBL_MANT_DIG == 106) {
    // A double-double: a random high double, and a low one of either sign
    // at least 54 binades below it (none for a subnormal high part).
    const double hi = from_fields<double>(rng, negative, biased_exponent);
    const int gap = 54 + static_cast<int>(rng.below(20));
    const double lo = biased_exponent > gap
                          ? from_fields<double>(rng, rng.chance(0.5), biased_exponent - gap)
                          : 0.0;
    out = static_cast<long double>(hi) + lo;
  } else if constexpr (std::is_same_v<T, long double>) {
    // binary128: 112 fraction bits at random, built exactly by arithmetic
    // (48 high bits, then 64 low ones).
    const long double fraction = std::ldexp(static_cast<long double>(rng.bits() >> 16), 64) +
                                 static_cast<long double>(rng.bits());
    const long double significand =
        biased_exponent == 0 ? fraction : std::ldexp(1.0L, 112) + fraction;
    out = std::ldexp(significand,
                     (biased_exponent == 0 ? 1 : biased_exponent) - ryn_test::kX87Bias - 112);
    if (negative) out = -out;
  } else {
    using U = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, std::uint64_t>;
    constexpr int kBits = element_format<T>::kMantBits;
    const U mantissa = static_cast<U>(rng.bits()) & ((U{1} << kBits) - 1);
    const U b = (negative ? U{1} << (sizeof(U) * 8 - 1) : 0) |
                (static_cast<U>(biased_exponent) << kBits) | mantissa;
    std::memcpy(&out, &b, sizeof out);
  }
  return out;
}

enum class value_kind {
  zero,              // +0 or -0
  small_integer,     // -16 .. 16
  uniform,           // uniform in (-scale, scale)
  clustered,         // within a few ulps of the call's offset
  any_finite,        // random exponent over the whole range
  subnormal,         // subnormal of T
  narrow_subnormal,  // subnormal of float or double, held in a wider T
  near_max,          // within a few ulps of the largest finite value
  extended_only,     // long double with all 64 significand bits set at random
  infinity,
  nan,          // the default quiet NaN
  nan_payload,  // a NaN of either sign, quiet or signalling, with a random payload
  x87_invalid,  // an x87 encoding the x87 rejects (elsewhere a NaN with a payload)
  count_
};

template <class T>
struct profile {
  // How often each kind is drawn, as weights; the call's scale and offset.
  double kind_weight[static_cast<int>(value_kind::count_)] = {};
  T scale = 1;
  T offset = 0;
};

template <class T>
value_kind draw_kind(splitmix &rng, const profile<T> &p) {
  double total = 0;
  for (double w : p.kind_weight) total += w;
  double r = rng.unit() * total;
  for (int k = 0; k < static_cast<int>(value_kind::count_); ++k) {
    r -= p.kind_weight[k];
    if (r < 0) return static_cast<value_kind>(k);
  }
  return value_kind::small_integer;
}

template <class T>
T draw(splitmix &rng, const profile<T> &p, value_kind kind) {
  using L = std::numeric_limits<T>;
  const bool negative = rng.chance(0.5);
  const T sign = negative ? T(-1) : T(1);
  switch (kind) {
    case value_kind::zero:
      return negative ? T(-0.0) : T(0.0);
    case value_kind::small_integer:
      return static_cast<T>(rng.between(-16, 16));
    case value_kind::uniform:
      return static_cast<T>(2 * rng.unit() - 1) * p.scale;
    case value_kind::clustered: {
      T x = p.offset;
      const long steps = rng.between(-6, 6);
      for (long i = 0; i < (steps < 0 ? -steps : steps); ++i)
        x = std::nextafter(x, steps < 0 ? -L::infinity() : L::infinity());
      return x;
    }
    case value_kind::any_finite:
      return from_fields<T>(rng, negative,
                            static_cast<int>(rng.between(1, element_format<T>::kExpMax - 1)));
    case value_kind::subnormal:
      return from_fields<T>(rng, negative, 0);
    case value_kind::narrow_subnormal:
      if constexpr (std::is_same_v<T, float>) {
        return from_fields<T>(rng, negative, 0);
      } else if constexpr (std::is_same_v<T, double>) {
        return from_fields<float>(rng, negative, 0);
      } else {
        return rng.chance(0.5) ? T(from_fields<double>(rng, negative, 0))
                               : T(from_fields<float>(rng, negative, 0));
      }
    case value_kind::near_max: {
      T x = L::max();
      for (long i = rng.between(0, 3); i > 0; --i) x = std::nextafter(x, T(0));
      if (rng.chance(0.25)) x = x / 2;
      return sign * x;
    }
    case value_kind::extended_only:  // near 1, every significand bit of T set at random
      return from_fields<T>(rng, negative,
                            static_cast<int>(rng.between(element_format<T>::kExpMax / 2 - 8,
                                                         element_format<T>::kExpMax / 2 + 8)));
    case value_kind::infinity:
      return sign * L::infinity();
    case value_kind::nan:
      return L::quiet_NaN();
    case value_kind::nan_payload: {
      T x;
      const bool quiet = rng.chance(0.5);
      const std::uint64_t payload = rng.bits() >> rng.below(64);
      ryn_test::store_nan(x, negative, quiet, quiet || payload != 0 ? payload : 1);
      return x;
    }
    case value_kind::x87_invalid:
      if constexpr (std::is_same_v<T, long double> && RYN_LONG_DOUBLE_IS_X87) {
        // An unnormal (no integer bit), a pseudo-infinity or a pseudo-NaN.
#if RYN_LONG_DOUBLE_IS_X87
        const std::uint16_t field = static_cast<std::uint16_t>(
            rng.chance(0.5) ? ryn_test::kX87MaxField : rng.between(1, ryn_test::kX87MaxField - 1));
        return ryn_test::x87_long_double(
            rng.bits() >> 1,
            static_cast<std::uint16_t>((negative ? ryn_test::kX87SignBit : 0) | field));
#endif
      } else {
        return draw(rng, p, value_kind::nan_payload);
      }
    case value_kind::count_:
      break;
  }
  return 0;
}

// A weight: accepted (positive) with probability 1 - reject, otherwise one of
// +0, -0, a negative value, NaN or -inf.
template <class T>
T draw_weight(splitmix &rng, const profile<T> &p, double reject) {
  using L = std::numeric_limits<T>;
  if (rng.chance(reject)) {
    switch (rng.below(5)) {
      case 0:
        return T(0.0);
      case 1:
        return T(-0.0);
      case 2:
        return rng.chance(0.5) ? L::quiet_NaN() : draw(rng, p, value_kind::nan_payload);
      case 3:
        return -L::infinity();
      default: {
        const T x = std::fabs(draw(rng, p, draw_kind(rng, p)));
        return std::isnan(x) || x == 0 ? T(-1) : -x;
      }
    }
  }
  const value_kind kind = draw_kind(rng, p);
  T x = std::fabs(
      draw(rng, p,
           kind == value_kind::nan || kind == value_kind::zero ? value_kind::small_integer : kind));
  if (std::isinf(x) && !rng.chance(0.1))
    x = 1;  // infinite weights end a call's interest: keep them rare
  return x > 0 ? x : T(1);
}

template <class T>
profile<T> draw_profile(splitmix &rng, bool for_weights) {
  profile<T> p;
  auto set = [&p](value_kind k, double w) { p.kind_weight[static_cast<int>(k)] = w; };
  switch (rng.below(6)) {
    case 0:  // ordinary data
      set(value_kind::small_integer, 1);
      set(value_kind::uniform, 4);
      break;
    case 1:  // long runs of nearly equal samples around a large offset
      set(value_kind::clustered, 20);
      set(value_kind::uniform, 1);
      break;
    case 2:  // huge and tiny magnitudes mixed in one call
      set(value_kind::any_finite, 4);
      set(value_kind::uniform, 1);
      set(value_kind::subnormal, 1);
      set(value_kind::narrow_subnormal, 1);
      break;
    case 3:  // near overflow
      set(value_kind::near_max, 3);
      set(value_kind::uniform, 1);
      set(value_kind::any_finite, 1);
      break;
    case 4:  // everything, specials included
      for (double &w : p.kind_weight) w = 1;
      break;
    default:  // ordinary data with a sprinkle of specials and extended-only values
      set(value_kind::uniform, 30);
      set(value_kind::extended_only, 10);
      set(value_kind::zero, 1);
      set(value_kind::subnormal, 1);
      set(value_kind::infinity, for_weights ? 0.2 : 0.5);
      set(value_kind::nan, 0.5);
      set(value_kind::nan_payload, 0.5);
      set(value_kind::x87_invalid, 0.2);
      set(value_kind::near_max, 0.5);
      break;
  }
  const int max_exp = std::numeric_limits<T>::max_exponent - 2;
  p.scale = std::ldexp(T(1), static_cast<int>(rng.between(-40, 40)));
  if (rng.chance(0.2)) p.scale = std::ldexp(T(1), static_cast<int>(rng.between(-max_exp, max_exp)));
  // One draw per statement: the order in which a call's arguments are
  // evaluated differs between compilers, and the calls must not.
  const T mantissa = static_cast<T>(1 + rng.unit());
  p.offset = std::ldexp(mantissa, static_cast<int>(rng.between(-20, 60)));
  if (rng.chance(0.3)) p.offset = -p.offset;
  return p;
}

inline std::size_t draw_count(splitmix &rng) {
  const double r = rng.unit();
  if (r < 0.0001) return static_cast<std::size_t>(rng.between(1000, 100000));
  if (r < 0.02) return static_cast<std::size_t>(rng.between(49, 1000));
  if (r < 0.30) return static_cast<std::size_t>(rng.between(9, 48));
  return static_cast<std::size_t>(rng.between(0, 8));
}

inline std::uint64_t call_seed(std::uint64_t seed, std::uint64_t index, int type_tag) {
  splitmix mix(seed ^ (std::uint64_t(type_tag) << 56));
  for (std::uint64_t i = 0; i < 2; ++i) mix.bits();
  return mix.bits() ^ (index * 0xd1b54a32d192ed03u);
}

template <class T>
recorded_call<T> random_call(std::uint64_t seed, std::uint64_t index) {
  constexpr int kTag = std::is_same_v<T, float> ? 1 : std::is_same_v<T, double> ? 2 : 3;
  splitmix rng(call_seed(seed, index, kTag));
  recorded_call<T> c;
  c.fe_mode = ryn_test::kRoundingModes[rng.below(4)];
  c.count = draw_count(rng);
  c.weight_stride = rng.below(5);
  c.value_stride = rng.below(5);
  static const double kRejectRates[] = {0, 0, 0.05, 0.3, 0.7, 1};
  const double reject = kRejectRates[rng.below(6)];
  const profile<T> wp = draw_profile<T>(rng, true);
  const profile<T> xp = draw_profile<T>(rng, false);

  if (c.count == 0) {
    c.null_arrays = rng.chance(0.5);
    c.storage.assign(1, T(7));
    return c;
  }
  const std::size_t wlen = (c.count - 1) * c.weight_stride + 1;
  const std::size_t xlen = (c.count - 1) * c.value_stride + 1;
  switch (rng.below(10)) {
    case 0:
    case 1:
    case 2: {  // one array holds both: offsets close, strides as drawn
      c.weight_offset = rng.below(4);
      c.value_offset = rng.below(4);
      const std::size_t len = std::max(c.weight_offset + wlen, c.value_offset + xlen);
      c.storage.resize(len);
      for (T &e : c.storage)
        e = rng.chance(0.5) ? draw_weight(rng, wp, reject) : draw(rng, xp, draw_kind(rng, xp));
      return c;
    }
    case 3: {  // interleaved {weight, sample} records
      c.weight_stride = c.value_stride = 2 + rng.below(2);
      c.weight_offset = 0;
      c.value_offset = 1;
      c.storage.resize(c.value_offset + (c.count - 1) * c.value_stride + 1);
      for (std::size_t i = 0; i < c.storage.size(); ++i) {
        c.storage[i] = i % c.weight_stride == 0 ? draw_weight(rng, wp, reject)
                                                : draw(rng, xp, draw_kind(rng, xp));
      }
      return c;
    }
    default: {  // separate arrays; samples start on a 16-byte boundary
      const std::size_t per16 = 16 / sizeof(T) ? 16 / sizeof(T) : 1;
      c.weight_offset = 0;
      c.value_offset = (wlen + per16 - 1) / per16 * per16;
      c.storage.resize(c.value_offset + xlen);
      for (std::size_t i = 0; i < wlen; ++i) c.storage[i] = draw_weight(rng, wp, reject);
      for (std::size_t i = wlen; i < c.value_offset; ++i) c.storage[i] = T(3);
      for (std::size_t i = 0; i < xlen; ++i)
        c.storage[c.value_offset + i] = draw(rng, xp, draw_kind(rng, xp));
      return c;
    }
  }
}

}  // namespace ryn_oracle

#endif  // RYN_TESTS_ORACLE_RANDOM_CALLS_HPP
