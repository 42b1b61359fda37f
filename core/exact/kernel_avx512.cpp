// The bucket kernel built for AVX-512 F, DQ, BW and VL (this file's compile
// options): eight pairs per 512-bit vector, masked loads by opmask.
#include "core/exact/bucket_kernel.hpp"

namespace ryn::exact_detail {

namespace {

struct isa {
  static constexpr int kLanes = 8;
  typedef double vd __attribute__((vector_size(64)));
  typedef std::int64_t vi __attribute__((vector_size(64)));

  static __mmask8 first(int n) noexcept { return static_cast<__mmask8>((1u << n) - 1); }
  static __mmask8 mask_of(vi m) noexcept { return _mm512_test_epi64_mask(__m512i(m), __m512i(m)); }
  static vd load(const double *p, int n) noexcept {
    return n == kLanes ? vd(_mm512_loadu_pd(p)) : vd(_mm512_maskz_loadu_pd(first(n), p));
  }
  // The zero-masked conversion: the unmasked one trips GCC 12's
  // may-be-uninitialised warning inside its own header.
  static vd widen(__m256 f) noexcept { return vd(_mm512_maskz_cvtps_pd(0xff, f)); }
  static vd load(const float *p, int n) noexcept {
    return widen(n == kLanes ? _mm256_loadu_ps(p) : _mm256_maskz_loadu_ps(first(n), p));
  }
  static vd load_if(const double *p, vi mask) noexcept { return vd(_mm512_maskz_loadu_pd(mask_of(mask), p)); }
  static vd load_if(const float *p, vi mask) noexcept {
    return widen(_mm256_maskz_loadu_ps(mask_of(mask), p));
  }
  static vi shift_left(vi v, vi by) noexcept { return vi(_mm512_maskz_sllv_epi64(0xff, __m512i(v), __m512i(by))); }
  static vi shift_right(vi v, vi by) noexcept { return vi(_mm512_maskz_srlv_epi64(0xff, __m512i(v), __m512i(by))); }
  static vi shift_right_arithmetic(vi v, vi by) noexcept {
    return vi(_mm512_maskz_srav_epi64(0xff, __m512i(v), __m512i(by)));
  }
  // w * x - p, rounded once: exact on the lanes the kernel takes.
  static vd fms_error(vd w, vd x, vd p) noexcept { return vd(_mm512_fmsub_pd(__m512d(w), __m512d(x), __m512d(p))); }
};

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
