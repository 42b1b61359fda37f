// The weighted mean computed with the software extended backend (the one
// platforms without an x87 get), for timing against the native library.
#ifndef RYN_BENCH_SOFT_LIBRARY_HPP
#define RYN_BENCH_SOFT_LIBRARY_HPP

#include <cstddef>

namespace ryn_bench {

double soft_backend(const float *w, std::size_t ws, const float *x, std::size_t xs,
                    std::size_t n) noexcept;
double soft_backend(const double *w, std::size_t ws, const double *x, std::size_t xs,
                    std::size_t n) noexcept;
double soft_backend(const long double *w, std::size_t ws, const long double *x, std::size_t xs,
                    std::size_t n) noexcept;

}  // namespace ryn_bench

#endif  // RYN_BENCH_SOFT_LIBRARY_HPP
