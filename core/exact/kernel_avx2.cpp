// The bucket kernel built for AVX2 with FMA (this file's compile options):
// four pairs per 256-bit vector.
#include "core/exact/bucket_kernel.hpp"

namespace ryn::exact_detail {

namespace {

struct isa {
  static constexpr int kLanes = 4;
  typedef double vd __attribute__((vector_size(32)));
  typedef std::int64_t vi __attribute__((vector_size(32)));

  // The lanes [0, n): the sign bit of each 64-bit lane below n.
  static __m256i first(int n) noexcept {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
  }
  static vd load(const double *p, int n) noexcept {
    return n == kLanes ? vd(_mm256_loadu_pd(p)) : vd(_mm256_maskload_pd(p, first(n)));
  }
  static vd load(const float *p, int n) noexcept {
    const __m128i m = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(first(n), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
    return vd(_mm256_cvtps_pd(n == kLanes ? _mm_loadu_ps(p) : _mm_maskload_ps(p, m)));
  }
  static vd load_if(const double *p, vi mask) noexcept { return vd(_mm256_maskload_pd(p, __m256i(mask))); }
  static vd load_if(const float *p, vi mask) noexcept {
    const __m128i m =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(__m256i(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
    return vd(_mm256_cvtps_pd(_mm_maskload_ps(p, m)));
  }
  static vi shift_left(vi v, vi by) noexcept { return vi(_mm256_sllv_epi64(__m256i(v), __m256i(by))); }
  static vi shift_right(vi v, vi by) noexcept { return vi(_mm256_srlv_epi64(__m256i(v), __m256i(by))); }
  // AVX2 has no arithmetic right shift of 64-bit lanes: the logical one
  // with the sign's ones put back (counts 0 to 63).
  static vi shift_right_arithmetic(vi v, vi by) noexcept {
    const vi sign = vi(_mm256_cmpgt_epi64(_mm256_setzero_si256(), __m256i(v)));
    return shift_right(v, by) | shift_left(sign, vi{} + 64 - by);
  }
  // w * x - p, rounded once: exact on the lanes the kernel takes.
  static vd fms_error(vd w, vd x, vd p) noexcept { return vd(_mm256_fmsub_pd(__m256d(w), __m256d(x), __m256d(p))); }
};

}  // namespace

void add_double_avx2(ryn_exact_state *s, const double *w, std::size_t ws, const double *x, std::size_t xs,
                     std::size_t n) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n);
}
void add_float_avx2(ryn_exact_state *s, const float *w, std::size_t ws, const float *x, std::size_t xs,
                    std::size_t n) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n);
}

}  // namespace ryn::exact_detail
