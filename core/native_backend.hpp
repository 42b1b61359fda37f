// The native backend, one complete backend type (core/backend.hpp lists
// the interface): the running sums in the platform's long double where it
// is the x87 80-bit format (x86 and x86-64 with GCC or Clang).  Every
// operation is one x87 instruction, under the caller's x87 rounding mode
// and precision setting.  Uses core/formats.hpp alone.
#ifndef RYN_CORE_NATIVE_BACKEND_HPP
#define RYN_CORE_NATIVE_BACKEND_HPP

#include "core/formats.hpp"

namespace ryn::detail::native {

struct backend {
  static_assert(RYN_LONG_DOUBLE_IS_X87,
                "the native backend needs long double to be the x87 80-bit format; "
                "build with RYN_EXTENDED=soft (or auto) on this platform");

  using value = long double;

  // Exact: the x87 loads every float and double as it is, a signalling NaN
  // quieted.  The load is its own instruction: left to itself, a compiler
  // may fold it into the arithmetic that uses the value (fsubr m32), and
  // the x87 then meets the signalling NaN unquieted and lets another NaN
  // operand win over it, so the result's NaN would depend on the compiler.
  static RYN_INLINE value widen(float x) noexcept { return loaded(x); }
  static RYN_INLINE value widen(double x) noexcept { return loaded(x); }
  static RYN_INLINE value widen(long double x) noexcept { return x; }

  // The weight test w > 0, on the element's bits rather than as a
  // floating-point comparison: a comparison signals the invalid operation
  // for a NaN weight (and traps where the caller unmasked it), and an SSE
  // comparison follows MXCSR's denormals-are-zero bit, which would reject
  // positive subnormal weights.  True for positive subnormals, normals and
  // +infinity; false for zeros, negatives and NaN, and for the encodings
  // the x87 rejects as operands (as its own comparison would be).
  static RYN_INLINE bool accepts(const float &w) noexcept {
    return positive_bits<binary32>(bits_of(w));
  }
  static RYN_INLINE bool accepts(const double &w) noexcept {
    return positive_bits<binary64>(bits_of(w));
  }
  static RYN_INLINE bool accepts(const long double &w) noexcept {
    const x87_fields f = x87_fields_of(w);
    // A set sign bit puts sign_exponent above every range below.  A weight
    // with a normal exponent, nearly every one, is decided by its integer
    // bit alone, on a branch of its own: fewer instructions per pair, which
    // lets more pairs' loads be in flight when the arrays come from memory.
    const unsigned sign_exponent = f.sign_exponent;
    const bool integer_bit = (f.significand >> 63) != 0;
    if (RYN_LIKELY(sign_exponent - 1 < x87::kMaxField - 1u)) return integer_bit;
    const bool denormal = (sign_exponent == 0) & (f.significand != 0);  // pseudo-denormals too
    const bool infinity = (sign_exponent == x87::kMaxField) & (f.significand == x87::kIntegerBit);
    return denormal | infinity;
  }

  // The running total of accepted weights.
  static RYN_INLINE value add_weight(value total, value w) noexcept { return total + w; }
  // The share of the new pair, w / total with the total that includes w.
  static RYN_INLINE value quotient(value w, value total) noexcept { return w / total; }

  // mean += (x - mean) * q.  The product is rounded before the sum: two
  // operations, and the library is built without floating-point
  // contraction, so never a fused multiply-add.
  static RYN_INLINE void update_mean(value &mean, value x, value q) noexcept {
    const value d = x - mean;
    const value step = d * q;
    mean = mean + step;
  }

  // The value's own bytes, and a value from them: an x87 long double is its
  // encoding.  The empty asm hands x over in the top x87 register and changes nothing.
  // Without it GCC gives a value whose bytes are read here one memory home
  // for its whole life: resuming a state (stream.cpp) then stored and
  // reloaded its total and mean on every pair, which more than doubled the
  // time per pair.  With it only this copy goes to memory.
  static RYN_INLINE x87_fields to_x87(value x) noexcept {
    __asm__("" : "+t"(x));
    return x87_fields_of(x);
  }
  static RYN_INLINE value from_x87(x87_fields f) noexcept {
    // In 32-bit words: a struct with a 64-bit member is padded to 16 bytes
    // where the ABI aligns that member to 8 (32-bit Windows), longer than a
    // 12-byte long double.
    struct padded {
      std::uint32_t words[sizeof(value) / 4];
    };
    padded p{};
    p.words[0] = static_cast<std::uint32_t>(f.significand);
    p.words[1] = static_cast<std::uint32_t>(f.significand >> 32);
    p.words[2] = f.sign_exponent;
    return bits_as<value>(p);
  }

  static RYN_INLINE double to_double(value x) noexcept {
#if !RYN_DOUBLE_ON_X87
    return static_cast<double>(x);
#else
    // With x87 evaluation (32-bit x86) the compiler may hand back the
    // extended register unrounded in st(0).  Storing through a volatile
    // double forces the one rounding to double that the result must have.
    volatile double rounded = static_cast<double>(x);
    return rounded;
#endif
  }

 private:
  // The value in an x87 register of its own (the "t" constraint: the top
  // of the register stack), so it is loaded by fld before any use.
  static RYN_INLINE value loaded(value x) noexcept {
    __asm__("" : "+t"(x));
    return x;
  }
};

}  // namespace ryn::detail::native

#endif  // RYN_CORE_NATIVE_BACKEND_HPP
