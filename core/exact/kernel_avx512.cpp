// The bucket kernel built for AVX-512 F, DQ, BW and VL (this file's compile
// options): eight pairs per 512-bit vector, lane masks in opmask registers.
#include "core/exact/bucket_kernel.hpp"

namespace ryn::exact_detail {

namespace {

struct isa {
  static constexpr int kLanes = 8;
  typedef double vd __attribute__((vector_size(64)));
  typedef std::int64_t vi __attribute__((vector_size(64)));
  typedef __mmask8 mk;

  static mk none() noexcept { return 0; }
  static mk all() noexcept { return 0xff; }
  static mk first(int n) noexcept { return static_cast<mk>((1u << n) - 1); }
  static vd load(const double *p, int n) noexcept {
    return n == kLanes ? vd(_mm512_loadu_pd(p)) : vd(_mm512_maskz_loadu_pd(first(n), p));
  }
  // The zero-masked forms: the unmasked ones trip GCC 12's
  // may-be-uninitialised warning inside its own header.
  static vd widen(__m256 f) noexcept { return vd(_mm512_maskz_cvtps_pd(0xff, f)); }
  static vd load(const float *p, int n) noexcept {
    return widen(n == kLanes ? _mm256_loadu_ps(p) : _mm256_maskz_loadu_ps(first(n), p));
  }
  static vd load_if(const double *p, mk m) noexcept { return vd(_mm512_maskz_loadu_pd(m, p)); }
  static vd load_if(const float *p, mk m) noexcept { return widen(_mm256_maskz_loadu_ps(m, p)); }

  static mk greater(vi a, vi b) noexcept { return _mm512_cmpgt_epi64_mask(__m512i(a), __m512i(b)); }
  // Weight bits of a positive finite nonzero weight: bits - 1 below those
  // of the largest finite one, unsigned.
  static mk accepted(vi wb) noexcept {
    return _mm512_cmplt_epu64_mask(__m512i(wb - 1), _mm512_set1_epi64(0x7fefffffffffffff));
  }
  static vi max_signed(vi a, vi b) noexcept {
    return vi(_mm512_maskz_max_epi64(0xff, __m512i(a), __m512i(b)));
  }
  static vi min_unsigned(vi a, vi b) noexcept {
    return vi(_mm512_maskz_min_epu64(0xff, __m512i(a), __m512i(b)));
  }
  static mk equal(vi a, vi b) noexcept { return _mm512_cmpeq_epi64_mask(__m512i(a), __m512i(b)); }
  static bool any(mk m) noexcept { return m != 0; }
  static vi zero_unless(mk m, vi v) noexcept { return vi(_mm512_maskz_mov_epi64(m, __m512i(v))); }
  static vi add_if(mk m, vi a, vi b) noexcept {
    return vi(_mm512_mask_add_epi64(__m512i(a), m, __m512i(a), __m512i(b)));
  }
  // max(a, b) on the lanes of m, a on the others.
  static vi max_if(mk m, vi a, vi b) noexcept {
    return vi(_mm512_mask_max_epi64(__m512i(a), m, __m512i(a), __m512i(b)));
  }
  static vi sign(vi v) noexcept { return vi(_mm512_maskz_srai_epi64(0xff, __m512i(v), 63)); }
  static vi shift_right(vi v, unsigned by) noexcept {
    return vi(_mm512_maskz_srli_epi64(0xff, __m512i(v), by));
  }
  static vi shift_left(vi v, vi by) noexcept {
    return vi(_mm512_maskz_sllv_epi64(0xff, __m512i(v), __m512i(by)));
  }
  static vi shift_right(vi v, vi by) noexcept {
    return vi(_mm512_maskz_srlv_epi64(0xff, __m512i(v), __m512i(by)));
  }
  // Once a block: GCC 12's reductions in its header trip the same warning.
  static std::int64_t max_lane(vi v) noexcept {
    std::int64_t m = v[0];
    for (int j = 1; j < kLanes; ++j) m = v[j] > m ? v[j] : m;
    return m;
  }
  static std::int64_t sum_lanes(vi v) noexcept {
    std::int64_t m = 0;
    for (int j = 0; j < kLanes; ++j) m += v[j];
    return m;
  }
  // A window's term v, a multiple of 2^-52 at most 2^53 in magnitude, as
  // v = a + b * 2^-52: its truncation and its fraction times 2^52, which
  // convert exactly.
  static constexpr int kWindowShift = 52;
  static void split(vd v, vi &a, vi &b) noexcept {
    a = vi(_mm512_maskz_cvttpd_epi64(0xff, __m512d(v)));
    const __m512d f = _mm512_maskz_reduce_pd(0xff, __m512d(v), 0x0b);  // v - a, exact
    b = vi(_mm512_maskz_cvttpd_epi64(0xff, _mm512_mul_pd(f, _mm512_set1_pd(0x1p52))));
  }
  // 1 <= |v| < 2^53 (false for NaN).
  static mk in_window(vd v) noexcept {
    const __m512d a = _mm512_abs_pd(__m512d(v));
    return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(a, _mm512_set1_pd(0x1p53), _CMP_LT_OQ), a,
                                   _mm512_set1_pd(1.0), _CMP_GE_OQ);
  }
  // w * x - p, rounded once: exact on the lanes the kernel takes.
  static vd fms_error(vd w, vd x, vd p) noexcept {
    return vd(_mm512_fmsub_pd(__m512d(w), __m512d(x), __m512d(p)));
  }
};

}  // namespace

void add_avx512(ryn_exact_state *s, const double *w, std::size_t ws, const double *x,
                std::size_t xs, std::size_t n, bool skip_nan) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n, skip_nan);
}
void add_avx512(ryn_exact_state *s, const float *w, std::size_t ws, const float *x, std::size_t xs,
                std::size_t n, bool skip_nan) noexcept {
  bucket::add<isa>(s, w, ws, x, xs, n, skip_nan);
}

}  // namespace ryn::exact_detail
