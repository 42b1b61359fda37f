// Which of the x86-64 kernels this CPU and its operating system can run:
// the instruction sets from CPUID, and from XGETBV whether the system saves
// the vector registers they use.  Self-contained (no runtime library's
// feature tables), so the library refers to nothing outside itself.
#ifndef RYN_CORE_EXACT_CPU_HPP
#define RYN_CORE_EXACT_CPU_HPP

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RYN_EXACT_X86_64 1
#include <cpuid.h>
#else
#define RYN_EXACT_X86_64 0
#endif

namespace ryn::exact_detail {

struct cpu_features {
  bool avx2;    // AVX2, FMA and BMI2, with the YMM state saved
  bool avx512;  // AVX-512 F, DQ, BW and VL as well, with the ZMM state saved
};

#if RYN_EXACT_X86_64
inline cpu_features detect_cpu() noexcept {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return {false, false};
  const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1, fma = (c >> 12) & 1;
  if (!osxsave || !avx) return {false, false};
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  const bool ymm_state = (xcr0_lo & 0x6) == 0x6;    // SSE and AVX state
  const bool zmm_state = (xcr0_lo & 0xe6) == 0xe6;  // and opmask, ZMM_Hi256, Hi16_ZMM
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return {false, false};
  const bool avx2 = (b >> 5) & 1, bmi2 = (b >> 8) & 1;
  const bool f = (b >> 16) & 1, dq = (b >> 17) & 1, bw = (b >> 30) & 1, vl = (b >> 31) & 1;
  const bool has_avx2 = ymm_state && avx2 && fma && bmi2;
  return {has_avx2, has_avx2 && zmm_state && f && dq && bw && vl};
}
#else
inline cpu_features detect_cpu() noexcept {
  return {false, false};
}
#endif

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_CPU_HPP
