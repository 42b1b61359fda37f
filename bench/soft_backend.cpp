// The library's recurrence compiled a second time with the software extended
// backend, so the benchmark can time both backends in one run on x86.  The
// namespace is renamed so that this copy's inline functions cannot be merged
// with the native ones of the library at link time.
#include <cfloat>
#include <cstddef>
#include <cstdint>

#define RYN_EXTENDED_SOFT 1
#define ryn ryn_soft_copy
#include "wmean.hpp"
#undef ryn

#include "soft_backend.hpp"

namespace ryn_bench {

double soft_backend(const float *w, std::size_t ws, const float *x, std::size_t xs, std::size_t n) noexcept {
  return ryn_soft_copy::detail::weighted_mean(w, ws, x, xs, n);
}
double soft_backend(const double *w, std::size_t ws, const double *x, std::size_t xs, std::size_t n) noexcept {
  return ryn_soft_copy::detail::weighted_mean(w, ws, x, xs, n);
}
double soft_backend(const long double *w, std::size_t ws, const long double *x, std::size_t xs,
                    std::size_t n) noexcept {
  return ryn_soft_copy::detail::weighted_mean(w, ws, x, xs, n);
}

}  // namespace ryn_bench
