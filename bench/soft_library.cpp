// The library's recurrence instantiated with the software extended backend
// (the one platforms without an x87 get), for timing against the native
// library in one run on x86.
#include "soft_library.hpp"

#include "core/soft/backend.hpp"
#include "core/wmean.hpp"

namespace ryn_bench {

double soft_backend(const float *w, std::size_t ws, const float *x, std::size_t xs,
                    std::size_t n) noexcept {
  return ryn::detail::weighted_mean<ryn::detail::soft::backend>(w, ws, x, xs, n);
}
double soft_backend(const double *w, std::size_t ws, const double *x, std::size_t xs,
                    std::size_t n) noexcept {
  return ryn::detail::weighted_mean<ryn::detail::soft::backend>(w, ws, x, xs, n);
}
double soft_backend(const long double *w, std::size_t ws, const long double *x, std::size_t xs,
                    std::size_t n) noexcept {
  return ryn::detail::weighted_mean<ryn::detail::soft::backend>(w, ws, x, xs, n);
}

}  // namespace ryn_bench
