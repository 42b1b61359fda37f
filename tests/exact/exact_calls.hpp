// Random calls for the correctly rounded mean, on the shapes that break an
// exact accumulator: the core oracle's broad classes of input
// (oracle/random_calls.hpp), and data made to be hard for one -- clustered
// samples, weights spread over 2^+-40 and beyond, alternating signs, sums
// that cancel to near zero or exactly, means on or next to a tie between two
// doubles, subnormal means, products beyond binary64's range both ways,
// special values among ordinary ones, and long calls that cross the
// accumulator's internal flushes.  Each call is a pure function of (seed,
// index), so any one can be replayed alone.
#ifndef RYN_TESTS_EXACT_EXACT_CALLS_HPP
#define RYN_TESTS_EXACT_EXACT_CALLS_HPP

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "../oracle/differential.hpp"
#include "../oracle/random_calls.hpp"
#include "../test_support.hpp"

namespace ryn_exact_test {

using ryn_oracle::recorded_call;
using ryn_test::splitmix;

enum class Shape {
  broad,
  clustered,
  wide_weights,
  alternating,
  cancellation,
  tie,
  subnormal,
  extreme_products,
  specials,
  long_run,
  count_
};

inline const char *shape_name(Shape s) {
  static const char *const names[] = {
      "broad", "clustered", "wide_weights",     "alternating", "cancellation",
      "tie",   "subnormal", "extreme_products", "specials",    "long_run"};
  return names[static_cast<int>(s)];
}

template <class T>
T ldexp_t(double m, int e) {
  return static_cast<T>(std::ldexp(static_cast<T>(m), e));
}

// A weight that is not greater than zero: +0, -0, negative, NaN (with a
// payload sometimes) or -inf.
// One draw from the generator per statement throughout: the order in which
// a call's arguments are evaluated differs between compilers, and the calls
// must not.

// (1 + u) 2^e, u uniform in [0, 1) times `spread`, e in [lo, hi] clipped as
// exponent_in does; negative when `negative`.
template <class T>
T binade_value(splitmix &rng, int lo, int hi, bool negative = false, double spread = 1);

// A weight that is not greater than zero: +0, -0, negative, NaN (with a
// payload sometimes) or -inf.
template <class T>
T rejected_weight(splitmix &rng) {
  switch (rng.below(5)) {
    case 0:
      return T(0.0);
    case 1:
      return T(-0.0);
    case 2: {
      const bool negative = rng.chance(0.5);
      const int shift = static_cast<int>(rng.below(64));
      T x;
      ryn_test::store_nan(x, negative, true, rng.bits() >> shift);
      return x;
    }
    case 3:
      return -std::numeric_limits<T>::infinity();
    default:
      return binade_value<T>(rng, -60, 60, true);
  }
}

// Samples of rejected pairs are never read: they are NaNs, so that a read
// shows in the result.
template <class T>
T unread_sample(splitmix &rng) {
  const bool negative = rng.chance(0.5), quiet = rng.chance(0.5);
  T x;
  ryn_test::store_nan(x, negative, quiet, 1 + (rng.bits() >> 20));
  return x;
}

inline std::size_t draw_length(splitmix &rng) {
  const double r = rng.unit();
  if (r < 0.0005) return static_cast<std::size_t>(rng.between(10000, 100000));
  if (r < 0.05) return static_cast<std::size_t>(rng.between(65, 5000));
  if (r < 0.40) return static_cast<std::size_t>(rng.between(9, 64));
  return static_cast<std::size_t>(rng.between(1, 8));
}

// An exponent in [lo, hi], clipped to where T's normal values have room
// for a few binades of spread.
template <class T>
int exponent_in(splitmix &rng, int lo, int hi) {
  const int top = std::numeric_limits<T>::max_exponent - 4,
            bottom = std::numeric_limits<T>::min_exponent + 4;
  return static_cast<int>(rng.between(std::max(lo, bottom), std::min(hi, top)));
}

template <class T>
T binade_value(splitmix &rng, int lo, int hi, bool negative, double spread) {
  const double m = 1 + spread * rng.unit();
  const int e = exponent_in<T>(rng, lo, hi);
  return ldexp_t<T>(negative ? -m : m, e);
}

// A sign drawn at random, as a factor.
inline double random_sign(splitmix &rng) {
  return rng.chance(0.5) ? -1.0 : 1.0;
}

// The pairs of one shape, in order, before they are laid out in memory.
template <class T>
void fill_shape(splitmix &rng, Shape shape, std::vector<T> &w, std::vector<T> &x) {
  using L = std::numeric_limits<T>;
  auto push = [&](T wi, T xi) {
    w.push_back(wi);
    x.push_back(xi);
  };
  const int prec = std::min(L::digits, 64);
  switch (shape) {
    case Shape::clustered: {
      const std::size_t n = draw_length(rng);
      const int e = exponent_in<T>(rng, -30, 60);
      const double sign = random_sign(rng);
      const double offset = sign * (1 + rng.unit());
      const int spread = static_cast<int>(rng.between(1, prec));
      const bool equal_weights = rng.chance(0.3);
      for (std::size_t i = 0; i < n; ++i) {
        const T noise = ldexp_t<T>(rng.unit() - 0.5, e - spread);
        const T wi = equal_weights ? T(1) : binade_value<T>(rng, -10, 10, false, 0.5) / 2;
        push(wi, ldexp_t<T>(offset, e) + noise);
      }
      break;
    }
    case Shape::wide_weights: {
      const std::size_t n = draw_length(rng);
      const int range = rng.chance(0.8) ? 40 : std::numeric_limits<T>::max_exponent - 2;
      for (std::size_t i = 0; i < n; ++i) {
        const T wi = binade_value<T>(rng, -range, range);
        const double u = rng.unit();
        const double shift = rng.chance(0.3) ? 500 : 0;
        push(wi, static_cast<T>(u * 1000 - shift));
      }
      break;
    }
    case Shape::alternating: {
      const std::size_t n = draw_length(rng);
      const T big = ldexp_t<T>(1, exponent_in<T>(rng, 0, 60));
      for (std::size_t i = 0; i < n; ++i) {
        const T wi = static_cast<T>(0.5 + rng.unit() / 2);
        const T small = static_cast<T>(rng.unit());
        push(wi, (i % 2 == 0 ? big : -big) + small);
      }
      break;
    }
    case Shape::cancellation: {
      // Pairs and their negations, in random order, plus a residue that is
      // tiny beside them, or none: the sum is exactly zero then.
      const std::size_t n = (draw_length(rng) + 1) / 2;
      for (std::size_t i = 0; i < n; ++i) {
        const T wi = binade_value<T>(rng, -20, 20);
        const T xi = binade_value<T>(rng, -20, 60);
        push(wi, xi);
        push(wi, -xi);
      }
      for (long r = rng.between(0, 2); r > 0; --r) {
        const T wi = binade_value<T>(rng, -60, 20);
        const bool negative = rng.chance(0.5);
        push(wi, binade_value<T>(rng, -300, -30, negative));
      }
      break;
    }
    case Shape::tie: {
      // Samples whose sum is a double plus or minus half its ulp: a random
      // double cut into pieces that T holds (one for wider types, up to
      // three floats), the half-ulp bit, zeros to make four pairs, and
      // equal weights, so the mean is a tie (unless a binade boundary or
      // underflow intervenes; the oracle decides).  Sometimes one more pair
      // of tiny weight moves it just off the tie.
      const int e = std::is_same_v<T, float> ? exponent_in<T>(rng, -90, 100)
                                             : exponent_in<T>(rng, -1050, 1000);
      const double d = std::ldexp(1 + rng.unit(), e);
      const double half = std::ldexp(random_sign(rng), e - 53);
      const T weight = ldexp_t<T>(1, exponent_in<T>(rng, -30, 30));
      double rest = d;
      int pushed = 0;
      while (rest != 0 && pushed < 3) {
        const T piece = static_cast<T>(rest);
        push(weight, piece);
        rest -= static_cast<double>(piece);  // exact
        ++pushed;
      }
      push(weight, static_cast<T>(half));
      for (++pushed; pushed < 4; ++pushed) push(weight, T(0));
      if (rng.chance(0.4)) {
        const T tiny = weight * ldexp_t<T>(1, -static_cast<int>(rng.between(30, 100)));
        push(tiny, static_cast<T>(rng.chance(0.5) ? -d : d));
      }
      break;
    }
    case Shape::subnormal: {
      // Means among binary64's subnormals (or as close to them as T's
      // range lets them come).
      const std::size_t n = std::min<std::size_t>(draw_length(rng), 64);
      const int e = exponent_in<T>(rng, -1080, -1020);
      const bool one_sign = rng.chance(0.5);
      for (std::size_t i = 0; i < n; ++i) {
        const bool negative = !one_sign && rng.chance(0.5);
        const double m = 1 + rng.unit();
        const int shift = static_cast<int>(rng.between(-4, 4));
        const T xi = ldexp_t<T>(negative ? -m : m, e + shift);
        push(binade_value<T>(rng, -8, 8), xi);
      }
      if constexpr (!std::is_same_v<T, float>) {
        if (rng.chance(0.5)) {
          const bool negative = rng.chance(0.5);
          push(T(1), static_cast<T>(ryn_oracle::from_fields<double>(rng, negative, 0)));
        }
      }
      break;
    }
    case Shape::extreme_products: {
      // Products past binary64's largest value, or below its smallest
      // subnormal, beside ordinary pairs.
      const std::size_t n = std::min<std::size_t>(draw_length(rng), 64);
      const int top = L::max_exponent - 1, bottom = L::min_exponent - L::digits + 1;
      for (std::size_t i = 0; i < n; ++i) {
        const bool negative = rng.chance(0.5);
        switch (rng.below(4)) {
          case 0: {
            const double mw = 1 + rng.unit() / 2;
            const T wi = ldexp_t<T>(mw, top - static_cast<int>(rng.below(4)));
            const double m = 1 + rng.unit() / 2;
            push(wi, ldexp_t<T>(negative ? -m : m, top - static_cast<int>(rng.below(4))));
            break;
          }
          case 1: {
            const double mw = 1 + rng.unit();
            const T wi = ldexp_t<T>(mw, bottom + static_cast<int>(rng.below(30)));
            const double m = 1 + rng.unit();
            push(wi, ldexp_t<T>(negative ? -m : m, bottom + static_cast<int>(rng.below(30))));
            break;
          }
          case 2:
            push(L::max(), negative ? -L::max() : L::max());
            break;
          default: {
            const T wi = static_cast<T>(rng.unit() + 0.5);
            const double m = rng.unit() * 100;
            push(wi, static_cast<T>(negative ? -m : m));
            break;
          }
        }
      }
      break;
    }
    case Shape::specials: {
      const std::size_t n = std::min<std::size_t>(draw_length(rng), 256);
      const double p = rng.unit() * 0.3;
      for (std::size_t i = 0; i < n; ++i) {
        T wi = binade_value<T>(rng, -10, 10);
        T xi = static_cast<T>(rng.unit() * 200 - 100);
        if (rng.chance(p)) {
          switch (rng.below(5)) {
            case 0: {
              const bool quiet = rng.chance(0.7), negative = rng.chance(0.5);
              const int shift = static_cast<int>(rng.below(64));
              const std::uint64_t payload = rng.bits();
              ryn_test::store_nan(xi, negative, quiet,
                                  quiet ? payload >> shift : 1 + (payload >> 20));
              break;
            }
            case 1:
              xi = L::infinity();
              break;
            case 2:
              xi = -L::infinity();
              break;
            case 3:
              wi = L::infinity();
              break;
            default:
              xi = rng.chance(0.5) ? T(0.0) : T(-0.0);
              break;
          }
        }
        push(wi, xi);
      }
      break;
    }
    case Shape::long_run:
    default: {
      // Counts that cross the accumulator's flushes: powers of two and
      // their neighbours, a few thousand, and now and then many more.
      std::size_t n;
      const double r = rng.unit();
      if (r < 0.5) {
        const std::size_t power = std::size_t{1} << rng.between(8, 13);
        n = power + static_cast<std::size_t>(rng.between(-2, 2));
      } else if (r < 0.995) {
        n = static_cast<std::size_t>(rng.between(1000, 4000));
      } else {
        n = static_cast<std::size_t>(rng.between(50000, 200000));
      }
      const int e = exponent_in<T>(rng, -20, 40);
      const bool wide = rng.chance(0.5);
      for (std::size_t i = 0; i < n; ++i) {
        const T wi = wide ? binade_value<T>(rng, -40, 40) : static_cast<T>(1 - rng.unit());
        push(wi > 0 ? wi : T(1), ldexp_t<T>(rng.unit() * 2 - 0.5, e));
      }
      break;
    }
  }
}

inline std::uint64_t exact_call_seed(std::uint64_t seed, std::uint64_t index, int type_tag) {
  return ryn_oracle::call_seed(seed ^ 0x6578616374u, index, type_tag);  // "exact"
}

// The call's pairs laid out in storage with random strides; the gaps hold
// NaNs, which no call may read.
template <class T>
void lay_out(splitmix &rng, recorded_call<T> &c, std::vector<T> &w, std::vector<T> &x) {
  c.count = w.size();
  c.weight_stride = rng.chance(0.6) ? 1 : rng.below(4);
  c.value_stride = rng.chance(0.6) ? 1 : rng.below(4);
  // A stride of 0 reads one element again and again: the last of the
  // shape's elements written there is the one that counts.
  const std::size_t wlen = c.count == 0 ? 0 : (c.count - 1) * c.weight_stride + 1;
  const std::size_t xlen = c.count == 0 ? 0 : (c.count - 1) * c.value_stride + 1;
  c.weight_offset = rng.below(3);
  c.value_offset = c.weight_offset + wlen + rng.below(3);
  T gap;
  ryn_test::store_nan(gap, true, true, 0x5eed);
  c.storage.assign(c.value_offset + xlen + rng.below(3), gap);
  for (std::size_t i = 0; i < c.count; ++i) {
    c.storage[c.weight_offset + i * c.weight_stride] = w[i];
    c.storage[c.value_offset + i * c.value_stride] = x[i];
  }
}

template <class T>
constexpr int type_tag() {
  return std::is_same_v<T, float> ? 1 : std::is_same_v<T, double> ? 2 : 3;
}

template <class T>
recorded_call<T> exact_call(std::uint64_t seed, std::uint64_t index, Shape *shape_out = nullptr) {
  splitmix rng(exact_call_seed(seed, index, type_tag<T>()));
  const auto shape = static_cast<Shape>(rng.below(static_cast<std::uint64_t>(Shape::count_)));
  if (shape_out != nullptr) *shape_out = shape;
  recorded_call<T> c;
  if (shape == Shape::broad) {
    c = ryn_oracle::random_call<T>(seed, index);
  } else {
    std::vector<T> w, x;
    fill_shape(rng, shape, w, x);
    // Shuffled, and with rejected pairs among the accepted ones now and then.
    const double reject = rng.chance(0.7) ? 0 : rng.unit() * 0.5;
    std::vector<T> rw, rx;
    for (std::size_t i = 0; i < w.size(); ++i) {
      while (reject > 0 && rng.chance(reject)) {
        rw.push_back(rejected_weight<T>(rng));
        rx.push_back(unread_sample<T>(rng));
      }
      rw.push_back(w[i]);
      rx.push_back(x[i]);
    }
    for (std::size_t i = rw.size(); i > 1; --i) {
      const std::size_t j = rng.below(i);
      std::swap(rw[i - 1], rw[j]);
      std::swap(rx[i - 1], rx[j]);
    }
    lay_out(rng, c, rw, rx);
  }
  // Rounding modes: the result must not depend on them.
  c.fe_mode = ryn_test::kRoundingModes[rng.below(4)];
  return c;
}

}  // namespace ryn_exact_test

#endif  // RYN_TESTS_EXACT_EXACT_CALLS_HPP
