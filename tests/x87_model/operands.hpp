// The operands that check the software model of the x87 format against
// the x87 itself: for each operation, a deterministic stream of operands
// drawn from the classes that break soft-float code, built with integer
// arithmetic alone, so that every platform draws the same stream.  On x86
// the hardware's results are compared one by one (soft_model_test.cpp) and
// summarised into a digest per block (write_digests.cpp, which writes
// x87_digests.txt); every other platform replays the stream against those
// digests.
#ifndef RYN_TESTS_X87_MODEL_OPERANDS_HPP
#define RYN_TESTS_X87_MODEL_OPERANDS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/formats.hpp"
#include "core/soft/wide_integer.hpp"
#include "../test_support.hpp"

namespace ryn_x87 {

using u64 = std::uint64_t;
using ryn::detail::x87;
using ryn::detail::x87_fields;
using ryn_test::splitmix;

// The operations compared.  Binary ones take two x87 operands; add_positive
// is the running total's sum (a total >= 0 and an accepted weight); the
// conversions take one operand (an x87 value, or a float's or double's bits
// in `a.significand`); mean_update runs whole sequences of pairs through
// the recurrence.
enum class operation {
  add,
  subtract,
  multiply,
  divide,
  add_positive,
  to_double,
  widen_float,
  widen_double,
  mean_update
};
struct operation_info {
  operation op;
  const char *name;
  u64 blocks;  // replayed on every platform
};
// A block is kOperationsPerBlock operations, or kSequencesPerBlock
// sequences for mean_update.
constexpr u64 kOperationsPerBlock = u64{1} << 14;
constexpr u64 kSequencesPerBlock = 64;
inline const operation_info kOperations[] = {
    {operation::add, "add", 256},
    {operation::subtract, "subtract", 256},
    {operation::multiply, "multiply", 256},
    {operation::divide, "divide", 256},
    {operation::add_positive, "add_positive", 256},
    {operation::to_double, "to_double", 128},
    {operation::widen_float, "widen_float", 32},
    {operation::widen_double, "widen_double", 32},
    {operation::mean_update, "mean_update", 64},
};

inline constexpr std::uint16_t sign_of(bool negative) {
  return negative ? x87::kSignBit : 0;
}

// A significand drawn from the shapes that break soft-float code.
inline u64 draw_significand(splitmix &rng) {
  switch (rng.below(8)) {
    case 0:
      return x87::kIntegerBit;  // a power of two
    case 1:
      return ~u64{0};  // all ones
    case 2:
      return x87::kIntegerBit | (u64{1} << rng.below(63));  // two bits
    case 3:
      return ~u64{0} << rng.below(64) | x87::kIntegerBit;  // ones at the top
    case 4:
      return x87::kIntegerBit | (~u64{0} >> (1 + rng.below(63)));  // ones at the bottom
    case 5:
      return x87::kIntegerBit | (rng.bits() & 0xffff);  // low bits only
    default:
      return rng.bits() | x87::kIntegerBit;
  }
}

// A canonical finite value by its biased exponent: at or below 0 a denormal
// (the significand shifted onto the denormals' grid), above the range the
// largest binade.
inline x87_fields make(bool negative, int biased, u64 significand) {
  if (biased <= 0) {
    return {significand >> 1 >> static_cast<unsigned>(-biased < 62 ? -biased : 62),
            sign_of(negative)};
  }
  if (biased >= x87::kMaxField) biased = x87::kMaxField - 1;
  return {significand | x87::kIntegerBit, static_cast<std::uint16_t>(sign_of(negative) | biased)};
}

// The value n * 2^scale, n < 2^64, exactly where the format holds it (its
// low bits cut off on the denormals' grid otherwise).
inline x87_fields from_integer(bool negative, u64 n, int scale) {
  if (n == 0) return {0, sign_of(negative)};
  const int z = ryn::detail::leading_zeros(n);
  return make(negative, scale + 63 - z + x87::kBias, n << z);
}

inline bool is_nan(x87_fields f) {
  return (f.sign_exponent & x87::kMaxField) == x87::kMaxField && (f.significand << 1) != 0;
}

// Every draw below is a statement of its own, or an element of a braced
// list, which C++ evaluates in order: the order in which a call's arguments
// or an operator's operands are evaluated differs between compilers, and
// the streams must not.

// Special operands: zeros, infinities, the ends of the range, NaNs of
// every class (quiet and signalling, both signs, payloads large and small,
// so that two NaNs often have equal significands), and the encodings the
// x87 rejects (unnormals, pseudo-infinities, pseudo-NaNs; zero exponents
// with the integer bit set are pseudo-denormals, which count as values).
inline x87_fields special(splitmix &rng) {
  const std::uint16_t sign = sign_of(rng.below(2) != 0);
  const std::uint16_t top = static_cast<std::uint16_t>(sign | x87::kMaxField);
  const u64 kind = rng.below(18);
  const u64 bits = rng.bits();
  const u64 payload = bits >> (2 + rng.below(62));
  const u64 choice = rng.below(x87::kMaxField + 1);
  switch (kind) {
    case 0:
      return {0, sign};  // zero
    case 1:
      return {x87::kIntegerBit, top};  // infinity
    case 2:
      return {x87::kIndefiniteSignificand, top};  // quiet NaN, no payload
    case 3:
      return {1, sign};  // smallest denormal
    case 4:
      return {~u64{0} >> 1, sign};  // largest denormal
    case 5:
      return {x87::kIntegerBit, static_cast<std::uint16_t>(sign | 1)};  // smallest normal
    case 6:
      return {~u64{0}, static_cast<std::uint16_t>(sign | (x87::kMaxField - 1))};  // largest finite
    case 7:
      return {x87::kIntegerBit, static_cast<std::uint16_t>(sign | x87::kBias)};  // 1
    case 8:
      return {x87::kIntegerBit | 1, static_cast<std::uint16_t>(sign | x87::kBias)};  // 1 + ulp
    case 9:
      return {~u64{0}, static_cast<std::uint16_t>(sign | x87::kBias)};  // 2 - ulp
    case 10:
      return {x87::kIndefiniteSignificand | payload, top};  // quiet, payload
    case 11:
      return {x87::kIntegerBit | payload | 1, top};  // signalling
    case 12:
      return {x87::kIndefiniteSignificand | (bits & 3), top};  // small payloads: ties
    case 13:
      return {x87::kIntegerBit | 1 | (bits & 2), top};
    case 14:
      return {x87::kIndefiniteSignificand | ~(~u64{0} << 62), top};  // largest payload
    case 15:
      return {bits >> 1, static_cast<std::uint16_t>(sign | choice)};  // unnormal
    case 16:
      return {(bits >> 1) | (choice & 1), top};  // pseudo-NaN, pseudo-infinity
    default:
      return {x87::kIntegerBit | (bits >> 1), sign};  // pseudo-denormal
  }
}

// Exponent gaps around the significand's width, where alignment and
// normalisation change behaviour.
inline const int kExponentGaps[] = {0,  1,  2,  3,   31,  32,  33,  62,   63,   64,
                                    65, 66, 67, 127, 128, 129, 200, 1000, 20000};

// A pair of operands for a binary operation, from the classes in turn.
inline int below(splitmix &rng, u64 n) {
  return static_cast<int>(rng.below(n));
}

inline void draw_pair(splitmix &rng, operation op, x87_fields &a, x87_fields &b) {
  const bool na = rng.below(2) != 0;
  const bool nb = rng.below(2) != 0;
  const bool additive =
      op == operation::add || op == operation::subtract || op == operation::add_positive;
  const u64 sa = draw_significand(rng);
  const u64 sb = draw_significand(rng);
  switch (rng.below(9)) {
    case 0: {  // specials against anything
      a = special(rng);
      const int eb = 1 + below(rng, x87::kMaxField - 2);
      b = rng.below(2) ? special(rng) : make(nb, eb, sb);
      if (rng.below(2)) std::swap(a, b);
      return;
    }
    case 1: {  // exponent gaps around the significand width
      const int ea = 40 + below(rng, x87::kMaxField - 80);
      const int gap = kExponentGaps[rng.below(std::size(kExponentGaps))];
      a = make(na, ea, sa);
      b = make(nb, rng.below(2) ? ea + gap : ea - gap, sb);
      return;
    }
    case 2: {  // near the bottom: denormal operands and results
      const int ea = below(rng, 80) - 10;
      const int eb = additive ? below(rng, 80) - 10 : x87::kBias - 60 + below(rng, 120);
      a = make(na, ea, sa);
      b = make(nb, eb, sb);
      return;
    }
    case 3: {  // near the top: overflow
      const int ea = x87::kMaxField - 1 - below(rng, 70);
      const int d = below(rng, 70);
      a = make(na, ea, sa);
      b = make(nb,
               op == operation::divide     ? x87::kBias - d
               : op == operation::multiply ? x87::kBias + d
                                           : x87::kMaxField - 1 - d,
               sb);
      return;
    }
    case 4: {  // ties
      const int ea = 200 + below(rng, 30000);
      if (additive) {
        // b = (2j+1)/2 ulps of a: the exact sum ends in exactly one half.
        const u64 bits = rng.bits();
        const u64 odd = (bits >> (1 + rng.below(62))) | 1;
        const int msb = 63 - ryn::detail::leading_zeros(odd);
        a = make(na, ea, sa);
        b = make(nb, ea - 64 + msb, odd << (63 - msb));
      } else if (op == operation::multiply) {
        // Odd significands whose product has 65 or 66 bits.
        const int la = 20 + below(rng, 26);
        const u64 xb = rng.bits();
        const u64 yb = rng.bits();
        const u64 x = (xb >> (64 - la)) | (u64{1} << (la - 1)) | 1;
        const u64 y = (yb >> (64 - (66 - la))) | (u64{1} << (65 - la)) | 1;
        a = make(na, ea, x << (64 - la));
        b = make(nb, x87::kBias - 100 + below(rng, 200), y << (64 - (66 - la)));
      } else {
        // a = q * b with q next to a midpoint: (2^64 + odd)/2^65 times b.
        const u64 bm = sb;
        const u64 odd = rng.bits() | 1;
        const ryn::detail::soft::u128 p = ryn::detail::soft::multiply_wide(bm, odd);
        // (2^64 + odd) * bm = bm * 2^64 + p: keep the top 64 of its 129 bits.
        const u64 top = bm + p.hi;
        const bool carry = top < bm;
        u64 am = carry ? (top >> 1) | x87::kIntegerBit : top;
        am += static_cast<u64>(below(rng, 3) - 1);
        a = make(na, ea, am | x87::kIntegerBit);
        b = make(nb, x87::kBias - 50 + below(rng, 100), bm);
      }
      return;
    }
    case 5: {  // both near 1, where cancellation is heavy
      const int ea = x87::kBias + below(rng, 3) - 1;
      const int eb = x87::kBias + below(rng, 3) - 1;
      a = make(na, ea, sa);
      b = make(nb, eb, sb);
      return;
    }
    default: {  // random over the whole range, or within a few binades
      const bool anywhere = rng.below(2) != 0;
      const int ea = anywhere ? below(rng, x87::kMaxField) : 100 + below(rng, x87::kMaxField - 200);
      const int eb = anywhere ? below(rng, x87::kMaxField) : ea + below(rng, 130) - 65;
      const u64 ma = rng.bits();
      const u64 mb = rng.bits();
      a = make(na, ea, ma);
      b = make(nb, eb, mb);
      return;
    }
  }
}

// A positive canonical value or zero, as a running total or an accepted
// weight is: the sign cleared, NaNs and rejected encodings turned into 1.
inline x87_fields as_nonnegative(x87_fields f, bool zero_allowed) {
  f.sign_exponent &= x87::kMaxField;
  const unsigned field = f.sign_exponent;
  const bool integer_bit = (f.significand >> 63) != 0;
  const bool zero = field == 0 && f.significand == 0;
  const bool value = field == 0               ? zero_allowed || !zero
                     : field < x87::kMaxField ? integer_bit
                                              : f.significand == x87::kIntegerBit;
  return value ? f : x87_fields{x87::kIntegerBit, static_cast<std::uint16_t>(x87::kBias)};
}

// The operands of operation op number i of its stream: a pure function of
// (op, i), so that a block replays alone.
inline std::pair<x87_fields, x87_fields> operands(operation op, u64 i) {
  splitmix rng(0x5eed0000u + static_cast<u64>(op) * 0x100000000ull + i * 0x9e3779b97f4a7c15ull);
  x87_fields a{}, b{};
  switch (op) {
    case operation::to_double: {
      const bool neg = rng.below(2) != 0;
      u64 sig = draw_significand(rng);
      if (rng.below(4) == 0) sig = (sig & ~u64{0x7ff}) | 0x400;  // a tie at 53 bits
      switch (rng.below(4)) {
        case 0:
          a = make(neg, x87::kBias - 1022 - 60 + static_cast<int>(rng.below(70)), sig);
          break;  // subnormal doubles
        case 1:
          a = make(neg, x87::kBias + 1020 + static_cast<int>(rng.below(8)), sig);
          break;  // overflow
        case 2:
          a = special(rng);
          break;
        default:
          a = make(neg, static_cast<int>(rng.below(x87::kMaxField)), sig);
          break;
      }
      return {a, b};
    }
    case operation::widen_float:  // every encoding, NaNs and subnormals more often
    case operation::widen_double: {
      const bool is_float = op == operation::widen_float;
      u64 bits = rng.bits();
      if (is_float) bits &= 0xffffffffu;
      const u64 exponent_field = is_float ? u64{0xff} << 23 : u64{0x7ff} << 52;
      switch (rng.below(4)) {
        case 0:
          bits |= exponent_field;
          break;  // infinities and NaNs
        case 1:
          bits &= ~exponent_field;
          break;  // zeros and subnormals
        default:
          break;
      }
      return {{bits, 0}, b};
    }
    default:
      break;
  }
  draw_pair(rng, op, a, b);
  if (op == operation::add_positive) {
    a = as_nonnegative(a, true);
    b = as_nonnegative(b, false);
  }
  return {a, b};
}

// A sequence of pairs for the recurrence, as x87 values.  Some sequences
// keep the mean update on its fast path for long stretches (samples close
// to the mean, on its grid or not, and a mean hovering around a power of
// two, where its last place changes); the others push it off in every way:
// cancellation (samples equal or next to the mean), samples and steps far
// above or below it, a mean drifting across many binades or through zero,
// the exponent range's edges, subnormal, zero, infinite and NaN samples,
// rejected weights, and weights that dwarf the total.
struct sequence {
  std::vector<x87_fields> weights, values;
};

// centre * (1 + d / 2^64) in the centre's binade or the next: the
// significand moved by d, renormalised; `off_grid` keeps a bit below the
// centre's last place when the value falls into the binade below.
inline x87_fields near(bool negative, int binade, u64 centre, std::int64_t d, bool off_grid) {
  const u64 m = centre + static_cast<u64>(d);
  if (d > 0 && m < centre)
    return make(negative, binade + x87::kBias + 1, (m >> 1) | x87::kIntegerBit);
  if ((m >> 63) == 0) return make(negative, binade + x87::kBias - 1, (m << 1) | (off_grid ? 1 : 0));
  return make(negative, binade + x87::kBias, m);
}

inline std::int64_t small_offset(splitmix &rng, int max_bits) {
  const u64 bits = rng.bits();
  const u64 magnitude = bits >> (64 - 1 - rng.below(static_cast<unsigned>(max_bits)));
  return rng.below(2) ? -static_cast<std::int64_t>(magnitude)
                      : static_cast<std::int64_t>(magnitude);
}

inline sequence draw_sequence(splitmix &rng) {
  sequence s;
  const bool long_one = rng.below(8) == 0;
  const std::size_t n = 1 + rng.below(long_one ? 20000 : 300);
  const unsigned kind = rng.below(11);
  const bool negative = rng.below(2) != 0;
  int binade = static_cast<int>(rng.below(200)) - 100;
  u64 centre = kind == 10 ? x87::kIntegerBit : draw_significand(rng);
  for (std::size_t i = 0; i < n; ++i) {
    const int weight_spread = kind == 1 ? 60 : 10;
    const u64 weight_bits = rng.bits();
    const int weight_scale = below(rng, 2 * weight_spread + 1) - weight_spread - 52;
    x87_fields w = from_integer(false, (weight_bits >> 11) | (u64{1} << 52), weight_scale);
    // Drawn for every pair, used by some kinds: a sign, bits, a choice.
    const bool sign = rng.below(2) != 0;
    const u64 bits = rng.bits();
    const u64 choice = rng.below(1u << 16);
    const std::int64_t offset = small_offset(rng, 58);
    if (kind == 8 && rng.below(50) == 0)
      w.sign_exponent = static_cast<std::uint16_t>(w.sign_exponent + 4000);
    x87_fields x;
    switch (kind) {
      case 0:  // a mean near zero: small samples of either sign
        x = from_integer(sign, bits >> (choice & 63), static_cast<int>(choice % 81) - 104);
        break;
      case 2:  // repeats
        x = choice % 3 == 0 ? make(negative, binade + x87::kBias, centre)
                            : near(negative, binade, centre, offset >> 2, false);
        break;
      case 3:  // far apart
        x = make(negative, binade + x87::kBias + static_cast<int>(choice % 161) - 80, centre);
        break;
      case 4:  // drifting
        centre += static_cast<u64>(offset) << 2;
        centre |= x87::kIntegerBit;
        if (choice % 16 == 0) binade += sign ? 1 : -1;
        x = make(negative, binade + x87::kBias, centre);
        break;
      case 5:  // through zero
        x = make(sign, binade + x87::kBias + static_cast<int>(choice % 81) - 40, bits);
        break;
      case 6:  // the range's edges, powers of two or not
        x = make(negative,
                 sign ? x87::kMaxField - 1 - static_cast<int>(choice & 3)
                      : 3 - static_cast<int>(choice % 70),
                 (choice & 256) != 0 ? x87::kIntegerBit : bits);
        break;
      case 7:  // specials now and then, and rejected weights
        x = choice % 20 == 0 ? special(rng) : near(negative, binade, centre, offset, false);
        if (choice % 30 == 1) w.sign_exponent |= x87::kSignBit;
        if (choice % 60 == 2) w = special(rng);
        break;
      case 9:  // close to a mean that is not a power of two, on its grid or not
        x = near(negative, binade, centre, offset >> 18, sign);
        if ((choice & 1) != 0) x.significand &= ~u64{0x7ff};  // on a coarser grid, as a double is
        break;
      case 10:  // hovering around a power of two
        switch (choice % 3) {
          case 0:
            x = make(negative, binade + x87::kBias, centre);
            break;
          case 1:
            x = near(negative, binade, centre, offset >> 54, sign);
            break;
          default:
            x = near(negative, binade, centre, offset >> 18, sign);
            break;
        }
        break;
      default:  // ordinary: around the centre, now and then a quarter binade away
        x = near(negative, binade, centre,
                 choice % 8 == 0 ? static_cast<std::int64_t>(bits) >> 1 : offset, sign);
        break;
    }
    s.weights.push_back(w);
    s.values.push_back(x);
  }
  return s;
}

// Steps built to land on the mean update's edges, first in the stream: the
// new mean exactly on a rounding boundary or next to the power of two below
// it, where its last place halves (three equal pairs first, so that the
// fourth has q = 1/4, small enough for the shortcut; a last weight of 3
// makes q = 1/2, which is not); a step whose high word, rounded, would
// overflow (D just below 2^63 with q's significand all but all ones); a
// sample a binade below with D exactly -2^63; and a step whose product
// rounds up out of all ones.
inline std::vector<sequence> edge_sequences() {
  const auto at = [](u64 significand, int binade) {
    return x87_fields{significand, static_cast<std::uint16_t>(x87::kBias + binade)};
  };
  const x87_fields one = at(x87::kIntegerBit, 0), w1 = one;
  const auto plus_ulps = [&](u64 k) { return at(x87::kIntegerBit + k, 0); };
  const x87_fields below_one_ulps_1 = at(~u64{0}, -1);      // 1 - 2^-64: half an ulp below 1
  const x87_fields below_one_ulps_2 = at(~u64{0} - 1, -1);  // 1 - 2^-63
  const x87_fields below_one_ulps_3 = at(~u64{0} - 2, -1);  // 1 - 1.5 * 2^-63
  const x87_fields three = at(x87::kIntegerBit | (x87::kIntegerBit >> 1), 1);
  const x87_fields seven =
      at(x87::kIntegerBit | (x87::kIntegerBit >> 1) | (x87::kIntegerBit >> 2), 2);
  const x87_fields seven_halves = at(seven.significand, 1);
  return {
      {{w1, w1, w1, w1},
       {plus_ulps(1), plus_ulps(1), plus_ulps(1), below_one_ulps_2}},  // a step of -ulp/2: a tie
      {{w1, w1, w1, w1}, {plus_ulps(1), plus_ulps(1), plus_ulps(1), plus_ulps(3)}},  // +ulp/2
      {{w1, w1, w1, w1},
       {plus_ulps(2), plus_ulps(2), plus_ulps(2), plus_ulps(4)}},  // a tie from an even mean
      {{w1, w1, w1, w1},
       {plus_ulps(1), plus_ulps(1), plus_ulps(1), below_one_ulps_3}},  // to just below 1
      {{w1, w1, w1, three}, {plus_ulps(1), plus_ulps(1), plus_ulps(1), below_one_ulps_1}},
      {{w1, w1, w1, w1, w1}, {one, one, one, one, below_one_ulps_1}},
      // A total of 2^20 + 2^-30 before a weight of 1: q = 2^-20 (1 - 2^-50),
      // and x at the top of the mean's binade, D = 2^63 - 1.
      {{from_integer(false, (u64{1} << 50) - (u64{1} << 30) + 1, -30), w1}, {one, at(~u64{0}, 0)}},
      // The mean 2 - 2^-63, then 1 - 2^-63 (a binade below, even): D = -2^63,
      // with q = 1/4, and with a total of 2^20 + 2^-43, one ulp above 2^20,
      // which makes q's significand 2^64 - 2.
      {{three, w1}, {at(~u64{0}, 0), below_one_ulps_2}},
      {{from_integer(false, (u64{1} << 63) - (u64{1} << 43) + 1, -43), w1},
       {at(~u64{0}, 0), below_one_ulps_2}},
      // The same q, and a sample a binade above the mean, 1 + 2^-63, that
      // makes d = 1 + 2^-63: the step's product rounds up out of all ones.
      {{from_integer(false, (u64{1} << 63) - (u64{1} << 43) + 1, -43), w1},
       {plus_ulps(1), at(x87::kIntegerBit + 1, 1)}},
      // Steps from samples far from the mean, q = 1/4: one that carries the
      // mean up out of its binade (2 - 2^-63 and 8), one that takes it
      // through zero (1 + 2^-63 and -8).
      {{three, w1}, {at(~u64{0}, 0), at(x87::kIntegerBit, 3)}},
      {{three, w1},
       {plus_ulps(1),
        {x87::kIntegerBit, static_cast<std::uint16_t>(x87::kSignBit | (x87::kBias + 3))}}},
      // Samples a binade above the mean of 3, q = 1/4: 7, exactly 2^64 of
      // the mean's last places away, one too many for its 64 bits (the step
      // of 1 carries the mean to 4); and 7 - 2^-61, just inside them, whose
      // step takes the mean to a tie between 4 - 2^-62 and 4.
      {{three, w1},
       {three, at(x87::kIntegerBit | (x87::kIntegerBit >> 1) | (x87::kIntegerBit >> 2), 2)}},
      {{three, w1},
       {three, at((x87::kIntegerBit | (x87::kIntegerBit >> 1) | (x87::kIntegerBit >> 2)) - 1, 2)}},
      // Sums that move to the next binade on a tie.  Down: the mean 1 +
      // 2^-63, then 1 - 2^-61 with q = 1/4, a sum of 1 - 2^-65, halfway
      // between 1 - 2^-64 and 1, which rounds up to 1.  Up: the mean 3.5,
      // then 7.5 + 2^-59 with q = 1/8, a sum of 4 + 2^-62, halfway between 4
      // and the next value up, which rounds down to 4; and 7.5 + 3 * 2^-59,
      // a sum of 4 + 3 * 2^-62, which rounds up to 4 + 2^-60.
      {{three, w1}, {plus_ulps(1), at(~u64{0} - 7, -1)}},
      {{seven, w1}, {seven_halves, at(seven_halves.significand | (x87::kIntegerBit >> 3) | 4, 2)}},
      {{seven, w1}, {seven_halves, at(seven_halves.significand | (x87::kIntegerBit >> 3) | 12, 2)}},
  };
}

// Sequence i of the stream: the edges first, then random ones.
inline sequence sequence_number(u64 i) {
  static const std::vector<sequence> edges = edge_sequences();
  if (i < edges.size()) return edges[i];
  splitmix rng(0x5e9e0000u + i * 0xd1b54a32d192ed03ull);
  return draw_sequence(rng);
}

// A running digest of result bits, FNV-1a over their bytes in a fixed order.
class digest {
 public:
  void add(x87_fields f) {
    add_bits(f.significand, 8);
    add_bits(f.sign_exponent, 2);
  }
  void add_bits(u64 bits, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      h_ ^= (bits >> (8 * k)) & 0xff;
      h_ *= 0x100000001b3ull;
    }
  }
  u64 value() const { return h_; }

 private:
  u64 h_ = 0xcbf29ce484222325ull;
};

}  // namespace ryn_x87

#endif  // RYN_TESTS_X87_MODEL_OPERANDS_HPP
