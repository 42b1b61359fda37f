// The kernels that add double and float pairs, one per instruction set,
// and the choice among them.  Every kernel leaves the same sums (the
// arithmetic is exact), so the choice changes the speed alone.  The tests
// run each available kernel by its number.
//
// Kernels are numbered, not held in a table of function pointers: a
// pointer table in position-independent code needs relocating, which puts
// it in writable data.
#ifndef RYN_CORE_EXACT_KERNELS_HPP
#define RYN_CORE_EXACT_KERNELS_HPP

#include <cstddef>

#include "ryn/exact.h"

namespace ryn::exact_detail {

enum kernel_id : int { kPortable = 0, kAvx2 = 1, kAvx512 = 2, kKernelCount = 3 };

// "portable", "avx2", "avx512".
const char *kernel_name(int id) noexcept;
// Whether this build has kernel id and this CPU (and its operating system)
// can run it.
bool kernel_available(int id) noexcept;

// With skip_nan, a pair whose sample is NaN is left out, as one whose
// weight is not accepted.
void add_double(int id, ryn_exact_state *s, const double *w, std::size_t ws, const double *x,
                std::size_t xs, std::size_t n, bool skip_nan = false) noexcept;
void add_float(int id, ryn_exact_state *s, const float *w, std::size_t ws, const float *x,
               std::size_t xs, std::size_t n, bool skip_nan = false) noexcept;

// The kernel the exported functions use: the best available one, or the
// one the build pins (RYN_EXACT_PINNED_KERNEL, from the CMake option
// RYN_EXACT_KERNEL), the portable one if this CPU cannot run that.
int chosen_kernel() noexcept;

// The x86-64 kernels, in their own files.
void add_avx2(ryn_exact_state *, const double *, std::size_t, const double *, std::size_t,
              std::size_t, bool) noexcept;
void add_avx2(ryn_exact_state *, const float *, std::size_t, const float *, std::size_t,
              std::size_t, bool) noexcept;
void add_avx512(ryn_exact_state *, const double *, std::size_t, const double *, std::size_t,
                std::size_t, bool) noexcept;
void add_avx512(ryn_exact_state *, const float *, std::size_t, const float *, std::size_t,
                std::size_t, bool) noexcept;

}  // namespace ryn::exact_detail

#endif  // RYN_CORE_EXACT_KERNELS_HPP
