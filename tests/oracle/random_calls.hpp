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
#include <limits>
#include <type_traits>

#include "differential.hpp"

namespace ryn_oracle {

// splitmix64: tiny, fast, and good enough to spread test inputs.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t bits() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(bits() % n); }
  bool chance(double p) { return unit() < p; }
  double unit() { return static_cast<double>(bits() >> 11) * 0x1p-53; }  // [0, 1)
  long between(long lo, long hi) { return lo + static_cast<long>(below(static_cast<std::size_t>(hi - lo + 1))); }

 private:
  std::uint64_t state_;
};

// The bit layout of each element type, for drawing values by their fields.
template <class T>
struct Format;
template <>
struct Format<float> {
  static constexpr int mant_bits = 23, exp_max = 0xff;
};
template <>
struct Format<double> {
  static constexpr int mant_bits = 52, exp_max = 0x7ff;
};
template <>
struct Format<long double> {
  static constexpr int mant_bits = 64, exp_max = 0x7fff;
};

// A finite value with the given biased exponent (0 for subnormals) and a
// random significand.
template <class T>
T from_fields(Rng &rng, bool negative, int biased_exponent) {
  T out{};
  if constexpr (std::is_same_v<T, long double>) {
    std::uint64_t significand = rng.bits();
    if (biased_exponent == 0) {
      significand &= ~(std::uint64_t{1} << 63);  // denormal, not pseudo-denormal
    } else {
      significand |= std::uint64_t{1} << 63;  // explicit integer bit
    }
    const std::uint16_t se = static_cast<std::uint16_t>((negative ? 0x8000 : 0) | biased_exponent);
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand, 8);
    std::memcpy(bytes + 8, &se, 2);
    std::memcpy(&out, bytes, sizeof out);
  } else {
    using U = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, std::uint64_t>;
    constexpr int m = Format<T>::mant_bits;
    const U mantissa = static_cast<U>(rng.bits()) & ((U{1} << m) - 1);
    const U b = (negative ? U{1} << (sizeof(U) * 8 - 1) : 0) | (static_cast<U>(biased_exponent) << m) | mantissa;
    std::memcpy(&out, &b, sizeof out);
  }
  return out;
}

enum class Kind {
  zero,          // +0 or -0
  small_integer, // -16 .. 16
  uniform,       // uniform in (-scale, scale)
  clustered,     // within a few ulps of the call's offset
  any_finite,    // random exponent over the whole range
  subnormal,     // subnormal of T
  narrow_subnormal,  // subnormal of float or double, held in a wider T
  near_max,      // within a few ulps of the largest finite value
  extended_only, // long double with all 64 significand bits set at random
  infinity,
  nan,
  count_
};

template <class T>
struct Profile {
  // How often each kind is drawn, as weights; the call's scale and offset.
  double kind_weight[static_cast<int>(Kind::count_)] = {};
  T scale = 1;
  T offset = 0;
};

template <class T>
Kind draw_kind(Rng &rng, const Profile<T> &p) {
  double total = 0;
  for (double w : p.kind_weight) total += w;
  double r = rng.unit() * total;
  for (int k = 0; k < static_cast<int>(Kind::count_); ++k) {
    r -= p.kind_weight[k];
    if (r < 0) return static_cast<Kind>(k);
  }
  return Kind::small_integer;
}

template <class T>
T draw(Rng &rng, const Profile<T> &p, Kind kind) {
  using L = std::numeric_limits<T>;
  const bool negative = rng.chance(0.5);
  const T sign = negative ? T(-1) : T(1);
  switch (kind) {
    case Kind::zero: return negative ? T(-0.0) : T(0.0);
    case Kind::small_integer: return static_cast<T>(rng.between(-16, 16));
    case Kind::uniform: return static_cast<T>(2 * rng.unit() - 1) * p.scale;
    case Kind::clustered: {
      T x = p.offset;
      const long steps = rng.between(-6, 6);
      for (long i = 0; i < (steps < 0 ? -steps : steps); ++i) x = std::nextafter(x, steps < 0 ? -L::infinity() : L::infinity());
      return x;
    }
    case Kind::any_finite:
      return from_fields<T>(rng, negative, static_cast<int>(rng.between(1, Format<T>::exp_max - 1)));
    case Kind::subnormal: return from_fields<T>(rng, negative, 0);
    case Kind::narrow_subnormal:
      if constexpr (std::is_same_v<T, float>) {
        return from_fields<T>(rng, negative, 0);
      } else if constexpr (std::is_same_v<T, double>) {
        return from_fields<float>(rng, negative, 0);
      } else {
        return rng.chance(0.5) ? T(from_fields<double>(rng, negative, 0)) : T(from_fields<float>(rng, negative, 0));
      }
    case Kind::near_max: {
      T x = L::max();
      for (long i = rng.between(0, 3); i > 0; --i) x = std::nextafter(x, T(0));
      if (rng.chance(0.25)) x = x / 2;
      return sign * x;
    }
    case Kind::extended_only:
      if constexpr (std::is_same_v<T, long double>) {
        return from_fields<T>(rng, negative, static_cast<int>(rng.between(16383 - 8, 16383 + 8)));
      } else {
        return from_fields<T>(rng, negative, static_cast<int>(rng.between(Format<T>::exp_max / 2 - 8, Format<T>::exp_max / 2 + 8)));
      }
    case Kind::infinity: return sign * L::infinity();
    case Kind::nan: return L::quiet_NaN();
    case Kind::count_: break;
  }
  return 0;
}

// A weight: accepted (positive) with probability 1 - reject, otherwise one of
// +0, -0, a negative value, NaN or -inf.
template <class T>
T draw_weight(Rng &rng, const Profile<T> &p, double reject) {
  using L = std::numeric_limits<T>;
  if (rng.chance(reject)) {
    switch (rng.below(5)) {
      case 0: return T(0.0);
      case 1: return T(-0.0);
      case 2: return L::quiet_NaN();
      case 3: return -L::infinity();
      default: {
        const T x = std::fabs(draw(rng, p, draw_kind(rng, p)));
        return std::isnan(x) || x == 0 ? T(-1) : -x;
      }
    }
  }
  const Kind kind = draw_kind(rng, p);
  T x = std::fabs(draw(rng, p, kind == Kind::nan || kind == Kind::zero ? Kind::small_integer : kind));
  if (std::isinf(x) && !rng.chance(0.1)) x = 1;  // infinite weights end a call's interest: keep them rare
  return x > 0 ? x : T(1);
}

template <class T>
Profile<T> draw_profile(Rng &rng, bool for_weights) {
  Profile<T> p;
  auto set = [&p](Kind k, double w) { p.kind_weight[static_cast<int>(k)] = w; };
  switch (rng.below(6)) {
    case 0:  // ordinary data
      set(Kind::small_integer, 1);
      set(Kind::uniform, 4);
      break;
    case 1:  // long runs of nearly equal samples around a large offset
      set(Kind::clustered, 20);
      set(Kind::uniform, 1);
      break;
    case 2:  // huge and tiny magnitudes mixed in one call
      set(Kind::any_finite, 4);
      set(Kind::uniform, 1);
      set(Kind::subnormal, 1);
      set(Kind::narrow_subnormal, 1);
      break;
    case 3:  // near overflow
      set(Kind::near_max, 3);
      set(Kind::uniform, 1);
      set(Kind::any_finite, 1);
      break;
    case 4:  // everything, specials included
      for (double &w : p.kind_weight) w = 1;
      break;
    default:  // ordinary data with a sprinkle of specials and extended-only values
      set(Kind::uniform, 30);
      set(Kind::extended_only, 10);
      set(Kind::zero, 1);
      set(Kind::subnormal, 1);
      set(Kind::infinity, for_weights ? 0.2 : 0.5);
      set(Kind::nan, 0.5);
      set(Kind::near_max, 0.5);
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

inline std::size_t draw_count(Rng &rng) {
  const double r = rng.unit();
  if (r < 0.0001) return static_cast<std::size_t>(rng.between(1000, 100000));
  if (r < 0.02) return static_cast<std::size_t>(rng.between(49, 1000));
  if (r < 0.30) return static_cast<std::size_t>(rng.between(9, 48));
  return static_cast<std::size_t>(rng.between(0, 8));
}

inline std::uint64_t call_seed(std::uint64_t seed, std::uint64_t index, int type_tag) {
  Rng mix(seed ^ (std::uint64_t(type_tag) << 56));
  for (std::uint64_t i = 0; i < 2; ++i) mix.bits();
  return mix.bits() ^ (index * 0xd1b54a32d192ed03u);
}

template <class T>
Call<T> random_call(std::uint64_t seed, std::uint64_t index) {
  constexpr int tag = std::is_same_v<T, float> ? 1 : std::is_same_v<T, double> ? 2 : 3;
  Rng rng(call_seed(seed, index, tag));
  Call<T> c;
  static const int kModes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  c.fe_mode = kModes[rng.below(4)];
  c.count = draw_count(rng);
  c.weight_stride = rng.below(5);
  c.value_stride = rng.below(5);
  static const double kRejectRates[] = {0, 0, 0.05, 0.3, 0.7, 1};
  const double reject = kRejectRates[rng.below(6)];
  const Profile<T> wp = draw_profile<T>(rng, true);
  const Profile<T> xp = draw_profile<T>(rng, false);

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
      for (T &e : c.storage) e = rng.chance(0.5) ? draw_weight(rng, wp, reject) : draw(rng, xp, draw_kind(rng, xp));
      return c;
    }
    case 3: {  // interleaved {weight, sample} records
      c.weight_stride = c.value_stride = 2 + rng.below(2);
      c.weight_offset = 0;
      c.value_offset = 1;
      c.storage.resize(c.value_offset + (c.count - 1) * c.value_stride + 1);
      for (std::size_t i = 0; i < c.storage.size(); ++i) {
        c.storage[i] = i % c.weight_stride == 0 ? draw_weight(rng, wp, reject) : draw(rng, xp, draw_kind(rng, xp));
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
      for (std::size_t i = 0; i < xlen; ++i) c.storage[c.value_offset + i] = draw(rng, xp, draw_kind(rng, xp));
      return c;
    }
  }
}

}  // namespace ryn_oracle

#endif  // RYN_TESTS_ORACLE_RANDOM_CALLS_HPP
