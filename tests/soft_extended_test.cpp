// The software extended type against the x87 itself: every operation the
// recurrence uses, on the operands that break soft-float code and on many
// random ones, must give the x87's bits (at its default settings: 64-bit
// precision, round to nearest even).  NaN results compare as NaN; every
// other result bit for bit, sign of zero included.
//
// RYN_SOFT_OPS=n sets the number of random operations per operation kind
// (default 25000000: 10^8 for + - * /, and as many again, less the pairs
// that are not a total and a weight, for the sum of positive operands).
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soft_backend.hpp"
#include "wmean.hpp"

namespace {

using ryn::detail::soft::extended;
using u64 = std::uint64_t;

// An x87 value by its fields.
struct X87 {
  u64 significand;
  unsigned sign_exponent;  // sign in bit 15, biased exponent in 0..14
};

long double to_native(X87 f) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &f.significand, 8);
  const std::uint16_t se = static_cast<std::uint16_t>(f.sign_exponent);
  std::memcpy(bytes + 8, &se, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

X87 fields_of(long double x) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  X87 f;
  std::uint16_t se;
  std::memcpy(&f.significand, bytes, 8);
  std::memcpy(&se, bytes + 8, 2);
  f.sign_exponent = se;
  return f;
}

// The x87 encoding of a soft value (NaN as the default quiet NaN).
X87 encode(const extended &s) {
  const unsigned sign = s.negative ? 0x8000u : 0u;
  switch (s.kind()) {
    case extended::zero: return {0, sign};
    case extended::infinite: return {u64{1} << 63, sign | 0x7fff};
    case extended::nan: return {u64{3} << 62, 0xffff};
    case extended::finite: break;
  }
  if (s.e >= -16382) return {s.m, sign | static_cast<unsigned>(s.e + 16383)};
  const int shift = -16382 - s.e;
  return {shift >= 64 ? 0 : s.m >> shift, sign};
}

std::string show(X87 f) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%04x %016" PRIx64 "] %La", f.sign_exponent, f.significand,
                to_native(f));
  return buf;
}

bool is_nan(X87 f) {
  return (f.sign_exponent & 0x7fff) == 0x7fff && (f.significand << 1) != 0;
}

bool same(X87 a, X87 b) {
  if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b);
  return a.significand == b.significand && a.sign_exponent == b.sign_exponent;
}

class Rng {
 public:
  explicit Rng(u64 seed) : s_(seed) {}
  u64 bits() {
    u64 z = (s_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(bits() % n); }

 private:
  u64 s_;
};

// A canonical x87 value: sign, biased exponent (0 for denormals and zero),
// and a significand drawn from the shapes that break soft-float code.
u64 draw_significand(Rng &rng) {
  switch (rng.below(8)) {
    case 0: return u64{1} << 63;                                      // a power of two
    case 1: return ~u64{0};                                           // all ones
    case 2: return (u64{1} << 63) | (u64{1} << rng.below(63));        // two bits
    case 3: return ~u64{0} << rng.below(64) | (u64{1} << 63);         // ones at the top
    case 4: return (u64{1} << 63) | (~u64{0} >> (1 + rng.below(63))); // ones at the bottom
    case 5: return (u64{1} << 63) | (rng.bits() & 0xffff);            // low bits only
    default: return rng.bits() | (u64{1} << 63);
  }
}

X87 make(bool negative, int biased, u64 significand) {
  if (biased <= 0) {
    return {significand >> 1 >> static_cast<unsigned>(-biased < 62 ? -biased : 62),
            negative ? 0x8000u : 0u};
  }
  if (biased >= 0x7fff) biased = 0x7ffe;
  return {significand | (u64{1} << 63), (negative ? 0x8000u : 0u) | static_cast<unsigned>(biased)};
}

X87 special(Rng &rng) {
  const bool neg = rng.below(2) != 0;
  const unsigned sign = neg ? 0x8000u : 0u;
  switch (rng.below(10)) {
    case 0: return {0, sign};                                  // zero
    case 1: return {u64{1} << 63, sign | 0x7fff};              // infinity
    case 2: return {u64{3} << 62, 0x7fff};                     // NaN
    case 3: return {1, sign};                                  // smallest denormal
    case 4: return {~u64{0} >> 1, sign};                       // largest denormal
    case 5: return {u64{1} << 63, sign | 1};                   // smallest normal
    case 6: return {~u64{0}, sign | 0x7ffe};                   // largest finite
    case 7: return {u64{1} << 63, sign | 16383};               // 1
    case 8: return {(u64{1} << 63) | 1, sign | 16383};         // 1 + ulp
    default: return {~u64{0}, sign | 16383};                   // 2 - ulp
  }
}

const int kExponentGaps[] = {0, 1, 2, 3, 31, 32, 33, 62, 63, 64, 65, 66, 67, 127, 128, 129, 200, 1000, 20000};

// A pair of operands for a binary operation, from the classes in turn.
void draw_pair(Rng &rng, char op, X87 &a, X87 &b) {
  const bool na = rng.below(2) != 0, nb = rng.below(2) != 0;
  switch (rng.below(9)) {
    case 0:  // specials against anything
      a = special(rng);
      b = rng.below(2) ? special(rng) : make(nb, 1 + static_cast<int>(rng.below(0x7ffd)), draw_significand(rng));
      if (rng.below(2)) std::swap(a, b);
      return;
    case 1: {  // exponent gaps around the significand width
      const int ea = 40 + static_cast<int>(rng.below(0x7fff - 80));
      const int gap = kExponentGaps[rng.below(std::size(kExponentGaps))] * (rng.below(2) ? 1 : -1);
      a = make(na, ea, draw_significand(rng));
      b = make(nb, ea + gap, draw_significand(rng));
      return;
    }
    case 2: {  // near the bottom: denormal operands and results
      a = make(na, static_cast<int>(rng.below(80)) - 10, draw_significand(rng));
      b = op == '*' ? make(nb, 16383 - 60 + static_cast<int>(rng.below(120)), draw_significand(rng))
          : op == '/' ? make(nb, 16383 - 60 + static_cast<int>(rng.below(120)), draw_significand(rng))
                      : make(nb, static_cast<int>(rng.below(80)) - 10, draw_significand(rng));
      return;
    }
    case 3: {  // near the top: overflow
      a = make(na, 0x7ffe - static_cast<int>(rng.below(70)), draw_significand(rng));
      b = op == '/' ? make(nb, 16383 - static_cast<int>(rng.below(70)), draw_significand(rng))
          : op == '*' ? make(nb, 16383 + static_cast<int>(rng.below(70)), draw_significand(rng))
                      : make(nb, 0x7ffe - static_cast<int>(rng.below(70)), draw_significand(rng));
      return;
    }
    case 4: {  // ties
      const int ea = 200 + static_cast<int>(rng.below(30000));
      if (op == '+' || op == '-') {
        // b = (2j+1)/2 ulps of a: the exact sum ends in exactly one half.
        const u64 odd = (rng.bits() >> (1 + rng.below(62))) | 1;
        const int msb = 63 - __builtin_clzll(odd);
        a = make(na, ea, draw_significand(rng));
        b = make(nb, ea - 64 + msb, odd << (63 - msb));
      } else if (op == '*') {
        // Odd significands whose product has 65 or 66 bits.
        const int la = 20 + static_cast<int>(rng.below(26));
        const u64 x = (rng.bits() >> (64 - la)) | (u64{1} << (la - 1)) | 1;
        const u64 y = (rng.bits() >> (64 - (66 - la))) | (u64{1} << (65 - la)) | 1;
        a = make(na, ea, x << (64 - la));
        b = make(nb, 16383 - 100 + static_cast<int>(rng.below(200)), y << (64 - (66 - la)));
      } else {
        // a = q * b with q next to a midpoint: (2^64 + odd)/2^65 times b.
        const u64 bm = draw_significand(rng);
        const u64 odd = rng.bits() | 1;
        const ryn::detail::soft::u128 p = ryn::detail::soft::multiply_wide(bm, odd);
        // (2^64 + odd) * bm = bm * 2^64 + p: keep the top 64 of its 129 bits.
        const u64 top = bm + p.hi;
        const bool carry = top < bm;
        u64 am = carry ? (top >> 1) | (u64{1} << 63) : top;
        am += static_cast<u64>(static_cast<int>(rng.below(3)) - 1);
        a = make(na, ea, am | (u64{1} << 63));
        b = make(nb, 16383 - 50 + static_cast<int>(rng.below(100)), bm);
      }
      return;
    }
    case 5:  // both near 1, where cancellation is heavy
      a = make(na, 16383 + static_cast<int>(rng.below(3)) - 1, draw_significand(rng));
      b = make(nb, 16383 + static_cast<int>(rng.below(3)) - 1, draw_significand(rng));
      return;
    default:  // random over the whole range, or within a few binades
      if (rng.below(2)) {
        a = make(na, static_cast<int>(rng.below(0x7fff)), rng.bits());
        b = make(nb, static_cast<int>(rng.below(0x7fff)), rng.bits());
      } else {
        const int ea = 100 + static_cast<int>(rng.below(0x7fff - 200));
        a = make(na, ea, rng.bits());
        b = make(nb, ea + static_cast<int>(rng.below(130)) - 65, rng.bits());
      }
      return;
  }
}

extended soft_op(char op, const extended &a, const extended &b) {
  switch (op) {
    case '+': return a + b;
    case 'p': return ryn::detail::soft::add_positive(a, b);
    case '-': return a - b;
    case '*': return a * b;
    default: return a / b;
  }
}
long double native_op(char op, long double a, long double b) {
  switch (op) {
    case '+':
    case 'p': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default: return a / b;
  }
}

u64 operations_per_kind() {
  const char *v = std::getenv("RYN_SOFT_OPS");
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 0) : 25000000;
}

class SoftExtended : public ::testing::TestWithParam<char> {};

TEST_P(SoftExtended, MatchesTheX87) {
  ASSERT_EQ(FE_TONEAREST, std::fegetround());
  const char op = GetParam();
  const u64 n = operations_per_kind();
  Rng rng(0x5eed0000u + static_cast<unsigned char>(op));
  int failures = 0;
  for (u64 i = 0; i < n && failures < 10; ++i) {
    X87 a, b;
    draw_pair(rng, op == 'p' ? '+' : op, a, b);
    if (op == 'p') {
      // The sum of a running total (zero included) and an accepted weight.
      a.sign_exponent &= 0x7fff;
      b.sign_exponent &= 0x7fff;
      if (is_nan(a) || is_nan(b) || !(to_native(b) > 0)) continue;
    }
    const long double na = to_native(a), nb = to_native(b);
    const X87 expected = fields_of(native_op(op, na, nb));
    const X87 got = encode(soft_op(op, ryn::detail::soft::widen(na), ryn::detail::soft::widen(nb)));
    if (!same(expected, got)) {
      ++failures;
      ADD_FAILURE() << show(a) << " " << op << " " << show(b) << "\n  x87:  " << show(expected)
                    << "\n  soft: " << show(got);
    }
  }
  std::printf("[ soft     ] %" PRIu64 " operations '%c' compared\n", n, op);
}

INSTANTIATE_TEST_SUITE_P(Operations, SoftExtended, ::testing::Values('+', '-', '*', '/', 'p'),
                         [](const ::testing::TestParamInfo<char> &p) {
                           switch (p.param) {
                             case '+': return std::string("add");
                             case 'p': return std::string("add_positive");
                             case '-': return std::string("subtract");
                             case '*': return std::string("multiply");
                             default: return std::string("divide");
                           }
                         });

double bits_to_double(u64 b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Rounding to double across the whole subnormal range, at the overflow
// threshold, and at ties of the 64-to-53-bit rounding; and exact widening of
// float and double, subnormals included.
TEST(SoftExtendedConversions, ToDoubleAndWidening) {
  Rng rng(20261222);
  const u64 n = operations_per_kind() / 5;
  int failures = 0;
  for (u64 i = 0; i < n && failures < 10; ++i) {
    X87 x;
    const bool neg = rng.below(2) != 0;
    u64 sig = draw_significand(rng);
    if (rng.below(4) == 0) sig = (sig & ~u64{0x7ff}) | 0x400;  // a tie at 53 bits
    switch (rng.below(4)) {
      case 0: x = make(neg, 16383 - 1022 - 60 + static_cast<int>(rng.below(70)), sig); break;  // subnormal doubles
      case 1: x = make(neg, 16383 + 1020 + static_cast<int>(rng.below(8)), sig); break;        // overflow
      case 2: x = special(rng); break;
      default: x = make(neg, static_cast<int>(rng.below(0x7fff)), sig); break;
    }
    const long double native = to_native(x);
    const double expected = static_cast<double>(native);
    const double got = ryn::detail::soft::to_double(ryn::detail::soft::widen(native));
    if (!same_double(expected, got)) {
      ++failures;
      ADD_FAILURE() << "to double: " << show(x) << " gives " << expected << " (" << std::hexfloat
                    << expected << "), soft " << got;
    }
    // Widening: a random double and float, every encoding.
    const double d = bits_to_double(rng.bits());
    if (!same(fields_of(static_cast<long double>(d)), encode(ryn::detail::soft::widen(d)))) {
      ++failures;
      ADD_FAILURE() << "widening " << std::hexfloat << d;
    }
    const std::uint32_t fb = static_cast<std::uint32_t>(rng.bits());
    float f;
    std::memcpy(&f, &fb, sizeof f);
    if (!same(fields_of(static_cast<long double>(f)), encode(ryn::detail::soft::widen(f)))) {
      ++failures;
      ADD_FAILURE() << "widening " << std::hexfloat << f;
    }
  }
  std::printf("[ soft     ] %" PRIu64 " conversions of each kind compared\n", n);
}

// x87 encodings that are not canonical: pseudo-denormals are values,
// unnormals and pseudo-infinities are invalid (NaN) for the x87, and so for
// the soft type.
TEST(SoftExtendedConversions, NonCanonicalLongDoubles) {
  const X87 cases[] = {
      {u64{1} << 63, 0},               // pseudo-denormal: 2^-16382
      {(u64{1} << 63) | 5, 0x8000},    // negative pseudo-denormal
      {u64{1} << 62, 16383},           // unnormal
      {0, 0x7fff},                     // pseudo-infinity
      {u64{1} << 62, 0x7fff},          // pseudo-NaN
  };
  for (const X87 &c : cases) {
    SCOPED_TRACE(show(c));
    volatile long double one = 1;  // volatile: an actual x87 multiply, not folded away
    const long double native = to_native(c) * one;  // what the x87 makes of it
    const long double one_read = one;
    const extended soft = ryn::detail::soft::widen(to_native(c)) * ryn::detail::soft::widen(one_read);
    EXPECT_TRUE(same(fields_of(native), encode(soft))) << show(fields_of(native)) << " vs " << show(encode(soft));
  }
}

// The software backend's mean update: the whole recurrence on both sides,
// the mean compared after every pair.  Some sequences keep the update on
// its fast path for long stretches (samples close to the mean, on its grid
// or not, and a mean hovering around a power of two, where its last place
// changes); the others push it off in every way: cancellation (samples
// equal or next to the mean), samples and steps far above or below it, a
// mean drifting across many binades or through zero, the exponent range's
// edges, subnormal, zero, infinite and NaN samples.
struct Sequence {
  std::vector<long double> weights, values;
};

long double scaled(Rng &rng, int exponent_spread) {
  const double unit = static_cast<double>(rng.bits() >> 11) * 0x1p-53;  // [0, 1)
  return std::ldexp(static_cast<long double>(unit) + 0.5L,
                    static_cast<int>(rng.below(2 * exponent_spread + 1)) - exponent_spread);
}

Sequence draw_sequence(Rng &rng) {
  Sequence s;
  const std::size_t n = 1 + rng.below(rng.below(8) == 0 ? 20000 : 300);
  const int kind = static_cast<int>(rng.below(11));
  const long double centre = kind == 0 ? 0 : std::ldexp(static_cast<long double>(rng.below(2) ? 1 : -1),
                                                         static_cast<int>(rng.below(200)) - 100);
  const long double spread = std::fabs(centre) * scaled(rng, 30) + (centre == 0 ? 1 : 0);
  long double walk = centre;
  for (std::size_t i = 0; i < n; ++i) {
    long double w = scaled(rng, kind == 1 ? 60 : 10);
    long double x;
    switch (kind) {
      case 2: x = rng.below(3) == 0 ? centre : centre + spread * (scaled(rng, 2) - 1); break;  // repeats
      case 3: x = centre * std::ldexp(1.0L, static_cast<int>(rng.below(160)) - 80); break;    // far apart
      case 4: walk *= 1 + (scaled(rng, 1) - 0.75L); x = walk; break;                           // drifting
      case 5: x = (rng.below(2) ? 1 : -1) * scaled(rng, 40) * spread; break;                    // through zero
      case 6:  // the range's edges, powers of two or not
        x = std::ldexp((centre < 0 ? -1.0L : 1.0L) * (rng.below(2) ? 1 : 0.5L + scaled(rng, 0)),
                       rng.below(2) ? 16383 - static_cast<int>(rng.below(4))
                                    : -16380 - static_cast<int>(rng.below(70)));
        break;
      case 7: {
        const long double specials[] = {0.0L, -0.0L, LDBL_MAX, -LDBL_MAX, LDBL_TRUE_MIN, HUGE_VALL, -HUGE_VALL, NAN};
        x = rng.below(20) == 0 ? specials[rng.below(8)] : centre + spread * (scaled(rng, 3) - 1);
        if (rng.below(30) == 0) w = -w;
        break;
      }
      case 9:    // close to a mean that is not a power of two, or
      case 10: {  // hovering around one
        const long double near = centre * (kind == 9 ? 0.5L + scaled(rng, 0) : 1);
        const long double sign = rng.below(2) ? 1 : -1;
        const int within_ulps = kind == 10 ? static_cast<int>(rng.below(3)) : 0;
        if (within_ulps == 1) {  // the power of two itself, or a few last places from it
          x = near;
        } else if (within_ulps == 2) {
          const long double ulps = static_cast<long double>(1 + rng.below(8));
          x = near * (1 + sign * std::ldexp(ulps, -63 - static_cast<int>(rng.below(3))));
        } else {
          x = near * (1 + sign * std::ldexp(scaled(rng, 20), -24));
          if (rng.below(2)) x = static_cast<double>(x);  // on the mean's grid more often
        }
        break;
      }
      default: x = centre + spread * (scaled(rng, 3) - 1); break;
    }
    if (kind == 8 && rng.below(50) == 0) w = std::ldexp(w, 4000);  // a weight that dwarfs the total
    s.weights.push_back(w);
    s.values.push_back(x);
  }
  return s;
}

// Runs the recurrence over s on the x87 and with the software backend's
// own loop, one pair at a time, comparing the means after every pair;
// returns the number of pairs accepted, and adds a failure at the first
// difference.
std::size_t compare_running_means(const Sequence &s) {
  long double total = 0, mean = 0;
  ryn::detail::running_mean<ryn::detail::soft::backend> soft;
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < s.weights.size(); ++i) {
    const long double w = s.weights[i], x = s.values[i];
    ryn::detail::add_pairs(soft, &s.weights[i], 1, &s.values[i], 1, 1);
    if (!(w > 0)) continue;
    total += w;
    const long double q = w / total;
    const long double d = x - mean;
    const long double step = d * q;
    mean += step;
    ++accepted;
    const X87 expected = fields_of(mean), got = encode(soft.mean);
    if (!same(expected, got)) {
      ADD_FAILURE() << "pair " << i << ": w " << std::hexfloat << w << ", x " << x << ", q " << q << "\n  x87:  "
                    << show(expected) << "\n  soft: " << show(got);
      break;
    }
  }
  return accepted;
}

TEST(SoftRunningMean, MatchesTheX87AfterEveryPair) {
  ASSERT_EQ(FE_TONEAREST, std::fegetround());
  Rng rng(20261223);
  const u64 target = operations_per_kind() / 5;
  u64 pairs = 0;
  while (pairs < target && !::testing::Test::HasFailure()) pairs += compare_running_means(draw_sequence(rng));
  std::printf("[ soft     ] %" PRIu64 " pairs of running means compared\n", pairs);
}

// Steps that put the new mean exactly on a rounding boundary, or next to
// the power of two below it, where its last place halves.  Mostly three
// equal pairs first, so that the fourth has q = 1/4, small enough for the
// shortcut; the case with a last weight of 3 has q = 1/2 and takes the
// general path.
TEST(SoftRunningMean, StepsOntoABoundary) {
  const long double odd = 1 + 0x1p-63L, power = 1, ulp = 0x1p-63L;
  const Sequence cases[] = {
      {{1, 1, 1, 1}, {odd, odd, odd, odd - 2 * ulp}},          // a step of -ulp/2: a tie, to even
      {{1, 1, 1, 1}, {odd, odd, odd, odd + 2 * ulp}},          // +ulp/2
      {{1, 1, 1, 1}, {1 + 2 * ulp, 1 + 2 * ulp, 1 + 2 * ulp, 1 + 4 * ulp}},  // a tie from an even mean
      {{1, 1, 1, 1}, {power + ulp, power + ulp, power + ulp, power - 1.5L * ulp}},  // to just below 1
      {{1, 1, 1, 3}, {power + ulp, power + ulp, power + ulp, power - 0.5L * ulp}},
      {{1, 1, 1, 1, 1}, {power, power, power, power, power - 0.5L * ulp}},
  };
  for (const Sequence &s : cases) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << s.values.back());
    EXPECT_EQ(s.weights.size(), compare_running_means(s));
  }
}

}  // namespace
