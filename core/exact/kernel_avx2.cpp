// The bucket kernel built for AVX2 with FMA (this file's compile options):
// four pairs per 256-bit vector, lane masks as lanes of -1 or 0.
#include "core/exact/bucket_kernel.hpp"

namespace ryn::exact_detail {

namespace {

struct isa {
  static constexpr int kLanes = 4;
  typedef double vd __attribute__((vector_size(32)));
  typedef std::int64_t vi __attribute__((vector_size(32)));
  typedef vi mk;

  static mk none() noexcept { return vi{}; }
  static mk all() noexcept { return vi{} - 1; }
  // The lanes [0, n): the sign bit of each 64-bit lane below n.
  static __m256i first(int n) noexcept {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
  }
  static __m128i halves(__m256i m) noexcept {
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(m, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
  }
  static vd load(const double *p, int n) noexcept {
    return n == kLanes ? vd(_mm256_loadu_pd(p)) : vd(_mm256_maskload_pd(p, first(n)));
  }
  static vd load(const float *p, int n) noexcept {
    return vd(
        _mm256_cvtps_pd(n == kLanes ? _mm_loadu_ps(p) : _mm_maskload_ps(p, halves(first(n)))));
  }
  static vd load_if(const double *p, mk m) noexcept {
    return vd(_mm256_maskload_pd(p, __m256i(m)));
  }
  static vd load_if(const float *p, mk m) noexcept {
    return vd(_mm256_cvtps_pd(_mm_maskload_ps(p, halves(__m256i(m)))));
  }

  static mk greater(vi a, vi b) noexcept { return vi(_mm256_cmpgt_epi64(__m256i(a), __m256i(b))); }
  static mk equal(vi a, vi b) noexcept { return vi(_mm256_cmpeq_epi64(__m256i(a), __m256i(b))); }
  // Weight bits of a positive finite nonzero weight.
  static mk accepted(vi wb) noexcept {
    return greater(wb, vi{}) & greater(vi{} + 0x7ff0000000000000, wb);
  }
  static bool any(mk m) noexcept { return !_mm256_testz_si256(__m256i(m), __m256i(m)); }
  static vi zero_unless(mk m, vi v) noexcept { return m & v; }
  static vi select(mk m, vi a, vi b) noexcept {
    return vi(_mm256_blendv_pd(__m256d(b), __m256d(a), __m256d(m)));
  }
  static vi add_if(mk m, vi a, vi b) noexcept { return a + (m & b); }
  // max(a, b) on the lanes of m, a on the others.
  static vi max_if(mk m, vi a, vi b) noexcept { return select(m & greater(b, a), b, a); }
  static vi max_signed(vi a, vi b) noexcept { return select(greater(b, a), b, a); }
  // Unsigned order is the signed order of the bits with the sign flipped.
  static vi min_unsigned(vi a, vi b) noexcept {
    const vi flip = vi{} + INT64_MIN;
    return select(greater(a ^ flip, b ^ flip), b, a);
  }
  static vi sign(vi v) noexcept { return greater(vi{}, v); }
  static vi shift_right(vi v, int by) noexcept { return vi(_mm256_srli_epi64(__m256i(v), by)); }
  static vi shift_left(vi v, vi by) noexcept {
    return vi(_mm256_sllv_epi64(__m256i(v), __m256i(by)));
  }
  static vi shift_right(vi v, vi by) noexcept {
    return vi(_mm256_srlv_epi64(__m256i(v), __m256i(by)));
  }
  static std::int64_t max_lane(vi v) noexcept {
    const std::int64_t a = v[0] > v[1] ? v[0] : v[1], b = v[2] > v[3] ? v[2] : v[3];
    return a > b ? a : b;
  }
  static std::int64_t sum_lanes(vi v) noexcept { return v[0] + v[1] + v[2] + v[3]; }
  // A window's term v, a multiple of 2^-52 at most 2^51 in magnitude, as
  // v = a + b * 2^-52.  AVX2 does not convert between doubles and 64-bit
  // integers: adding 1.5 * 2^52 rounds v to an integer a whose bits, less
  // those of 1.5 * 2^52, are a's (the sum lies in [2^52, 2^53], where the
  // doubles are the integers); v - a, at most 1/2, is exact, and so is its
  // b the same way.
  static constexpr int kWindowShift = 50;
  static void split(vd v, vi &a, vi &b) noexcept {
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    const __m256d t = _mm256_add_pd(__m256d(v), magic);
    const __m256d f = _mm256_sub_pd(__m256d(v), _mm256_sub_pd(t, magic));
    const vi m = vi(_mm256_castpd_si256(magic));
    a = vi(_mm256_castpd_si256(t)) - m;
    b = vi(_mm256_castpd_si256(_mm256_fmadd_pd(f, _mm256_set1_pd(0x1p52), magic))) - m;
  }
  // 1 <= |v| < 2^51 (false for NaN).
  static mk in_window(vd v) noexcept {
    const __m256d a = _mm256_andnot_pd(_mm256_set1_pd(-0.0), __m256d(v));
    return vi(
        _mm256_castpd_si256(_mm256_and_pd(_mm256_cmp_pd(a, _mm256_set1_pd(0x1p51), _CMP_LT_OQ),
                                          _mm256_cmp_pd(a, _mm256_set1_pd(1.0), _CMP_GE_OQ))));
  }
  // w * x - p, rounded once: exact on the lanes the kernel takes.
  static vd fms_error(vd w, vd x, vd p) noexcept {
    return vd(_mm256_fmsub_pd(__m256d(w), __m256d(x), __m256d(p)));
  }
};

}  // namespace

void add_avx2(ryn_exact_state *s, const double *w, std::size_t ws, const double *x, std::size_t xs,
              std::size_t n, bool skip_nan) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n, skip_nan);
}
void add_avx2(ryn_exact_state *s, const float *w, std::size_t ws, const float *x, std::size_t xs,
              std::size_t n, bool skip_nan) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n, skip_nan);
}

}  // namespace ryn::exact_detail
