// The compiler and target, asked in one place: the checks the build must
// pass, the inline and branch-hint macros, and the builtins the core uses,
// each with a portable fallback.  Uses the standard library alone; every
// other header of the core uses these names, never a builtin or a compiler
// test of its own.
//
// Tested compilers: GCC 12 (x86-64, i686, and the Debian cross compilers
// for 32-bit Arm, RISC-V, IBM Z and POWER), Clang 14 (x86-64, aarch64) and
// MinGW-w64 GCC 12 (64- and 32-bit Windows).  The branches for other
// compilers are the plain C++17 fallbacks below, built by no configuration
// of ours.
#ifndef RYN_CORE_PLATFORM_HPP
#define RYN_CORE_PLATFORM_HPP

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__FAST_MATH__)
#error "ryn must not be built with fast-math: every rounding step is part of the result"
#endif

#if defined(__GNUC__) || defined(__clang__)
#define RYN_GNU_COMPATIBLE 1
#else
#define RYN_GNU_COMPATIBLE 0
#endif

// Everything in the core is forced inline: the exported functions call
// no routine, and as calls the soft operations would spend more time
// passing values around than computing.
#if RYN_GNU_COMPATIBLE
#define RYN_INLINE inline __attribute__((always_inline))
#define RYN_LIKELY(c) __builtin_expect(static_cast<bool>(c), 1)
#define RYN_UNLIKELY(c) __builtin_expect(static_cast<bool>(c), 0)
#else
#define RYN_INLINE inline
#define RYN_LIKELY(c) static_cast<bool>(c)
#define RYN_UNLIKELY(c) static_cast<bool>(c)
#endif

// Where double arithmetic is evaluated in the x87's registers (32-bit x86
// without SSE2 code): a double expression may then hold more than a
// double's bits until it is stored, and follows the x87's precision
// control.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1
#define RYN_DOUBLE_ON_X87 1
#else
#define RYN_DOUBLE_ON_X87 0
#endif

// The library calls no routine, so what a target has no instruction for is
// written out in the core rather than left to the compiler's runtime:
// converting between 64-bit integers and double on 32-bit Arm (a call to
// the runtime there), and counting leading zeros on RISC-V without its
// bit-manipulation extension.
#if defined(__arm__)
#define RYN_HAVE_INT64_DOUBLE_CONVERSION 0
#else
#define RYN_HAVE_INT64_DOUBLE_CONVERSION 1
#endif
#if RYN_GNU_COMPATIBLE && !(defined(__riscv) && !defined(__riscv_zbb))
#define RYN_HAVE_CLZ 1
#else
#define RYN_HAVE_CLZ 0
#endif

namespace ryn::detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool kBigEndian = true;
#else
inline constexpr bool kBigEndian = false;
#endif

// The product of two 64-bit integers in one instruction where the compiler
// has a 128-bit type (64-bit targets); core/soft/wide_integer.hpp writes it
// out on 32-bit halves elsewhere.
#if defined(__SIZEOF_INT128__)
#define RYN_HAVE_UINT128 1
__extension__ typedef unsigned __int128 builtin_uint128;
#else
#define RYN_HAVE_UINT128 0
#endif

// The number of zero bits above the highest set bit of x, for x != 0.
RYN_INLINE int leading_zeros(std::uint64_t x) noexcept {
#if RYN_HAVE_CLZ
  return __builtin_clzll(x);
#else
  // Binary search, each step a shift by 0 or by a power of two.
  int n = 0;
  for (int step = 32; step != 0; step >>= 1) {
    const int empty = static_cast<int>((x >> (64 - step)) == 0) * step;
    n += empty;
    x <<= empty;
  }
  return n;
#endif
}

// The bytes of `from` as a To of the same size.
template <class To, class From>
RYN_INLINE To bits_as(const From &from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit cast between different sizes");
#if RYN_GNU_COMPATIBLE
  return __builtin_bit_cast(To, from);
#else
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
#endif
}

// Copies n bytes, as memcpy, but never as a call to the C library: the
// library's objects refer to no routine.
RYN_INLINE void copy_bytes(void *to, const void *from, std::size_t n) noexcept {
#if RYN_GNU_COMPATIBLE
  __builtin_memcpy(to, from, n);
#else
  std::memcpy(to, from, n);
#endif
}

}  // namespace ryn::detail

#endif  // RYN_CORE_PLATFORM_HPP
