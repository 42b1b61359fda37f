// The bucket kernel built for AVX-512 (F, DQ, BW, VL) (this file's compile options).
#include "core/exact/bucket_kernel.hpp"

namespace ryn::exact_detail {

namespace {
struct isa {};
}  // namespace

void add_double_avx512(ryn_exact_state *s, const double *w, std::size_t ws, const double *x, std::size_t xs,
                     std::size_t n) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n);
}
void add_float_avx512(ryn_exact_state *s, const float *w, std::size_t ws, const float *x, std::size_t xs,
                    std::size_t n) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n);
}

}  // namespace ryn::exact_detail
