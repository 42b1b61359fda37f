// The kernels by number, and the run-time choice among them.
#include "core/exact/kernels.hpp"

#include <atomic>

#include "core/exact/cpu.hpp"
#include "core/exact/portable.hpp"

#if !defined(RYN_EXACT_HAVE_X86_KERNELS)
#define RYN_EXACT_HAVE_X86_KERNELS 0
#endif

namespace ryn::exact_detail {

const char *kernel_name(int id) noexcept {
  switch (id) {
    case kPortable:
      return "portable";
    case kAvx2:
      return "avx2";
    case kAvx512:
      return "avx512";
    default:
      return "";
  }
}

bool kernel_available(int id) noexcept {
  if (id == kPortable) return true;
  if (!RYN_EXACT_HAVE_X86_KERNELS || (id != kAvx2 && id != kAvx512)) return false;
  const cpu_features cpu = detect_cpu();
  return id == kAvx2 ? cpu.avx2 : cpu.avx512;
}

namespace {

// Kernel id's sums of the pairs, for double and float elements alike.
template <class T>
void add_with(int id, ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
              std::size_t n, bool skip_nan) noexcept {
#if RYN_EXACT_HAVE_X86_KERNELS
  if (id == kAvx512) return add_avx512(s, w, ws, x, xs, n, skip_nan);
  if (id == kAvx2) return add_avx2(s, w, ws, x, xs, n, skip_nan);
#endif
  (void)id;
  add_portable(s, w, ws, x, xs, n, skip_nan);
}

}  // namespace

void add_double(int id, ryn_exact_state *s, const double *w, std::size_t ws, const double *x,
                std::size_t xs, std::size_t n, bool skip_nan) noexcept {
  add_with(id, s, w, ws, x, xs, n, skip_nan);
}
void add_float(int id, ryn_exact_state *s, const float *w, std::size_t ws, const float *x,
               std::size_t xs, std::size_t n, bool skip_nan) noexcept {
  add_with(id, s, w, ws, x, xs, n, skip_nan);
}

namespace {

int choose() noexcept {
#if defined(RYN_EXACT_PINNED_KERNEL)
  const int pinned = RYN_EXACT_PINNED_KERNEL;
  return kernel_available(pinned) ? pinned : kPortable;
#else
  if (kernel_available(kAvx512)) return kAvx512;
  if (kernel_available(kAvx2)) return kAvx2;
  return kPortable;
#endif
}

// The library's one piece of writable data: the chosen kernel's number
// plus one (0 until the first call chooses).  Racing first calls compute
// the same number and store it; relaxed order suffices, since nothing
// else is published through it.
std::atomic<int> g_chosen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the cache takes no lock");

}  // namespace

int chosen_kernel() noexcept {
  int k = g_chosen.load(std::memory_order_relaxed);
  if (RYN_UNLIKELY(k == 0)) {
    k = choose() + 1;
    g_chosen.store(k, std::memory_order_relaxed);
  }
  return k - 1;
}

}  // namespace ryn::exact_detail
