// A slow, independent model of the weighted mean, for testing only.  It
// redoes the recurrence with MPFR in place of the hardware: every value is an
// MPFR number of 64-bit precision in the exponent range of the x87 extended
// format with gradual underflow, every step is rounded once in the requested
// direction, and the final rounding to double is MPFR's too.  NaNs follow
// the x87's own rules, sign and payload included (MPFR has no payloads, so
// the oracle carries them beside the numbers).  It shares no code with the
// library, and runs on any platform.
#ifndef RYN_TESTS_ORACLE_MPFR_ORACLE_HPP
#define RYN_TESTS_ORACLE_MPFR_ORACLE_HPP

#include <cstddef>

namespace ryn_oracle {

// `fe_mode` is one of FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO.
double wmean(const float *weights, std::size_t weight_stride, const float *values,
             std::size_t value_stride, std::size_t count, int fe_mode);
double wmean(const double *weights, std::size_t weight_stride, const double *values,
             std::size_t value_stride, std::size_t count, int fe_mode);
// long double elements in the x87 format are decoded from their bits as the
// x87 loads them: pseudo-denormals count as their value, unnormals and the
// other encodings the x87 rejects are invalid operands.  Other formats are
// read exactly and rounded once to nearest into the x87's precision.
double wmean(const long double *weights, std::size_t weight_stride, const long double *values,
             std::size_t value_stride, std::size_t count, int fe_mode);

// The partial means of ryn_stream, modelled from the state's documented
// bytes (two x87 10-byte encodings, least significant byte first: the
// total at byte 0, the mean at byte 10) and rules, with the same steps and
// roundings as above.  A type of the oracle's own: nothing here uses the
// library's.
struct stream_state {
  unsigned char bytes[20] = {};
};
stream_state resume(const stream_state &state, const float *weights, std::size_t weight_stride,
                    const float *values, std::size_t value_stride, std::size_t count, int fe_mode);
stream_state resume(const stream_state &state, const double *weights, std::size_t weight_stride,
                    const double *values, std::size_t value_stride, std::size_t count, int fe_mode);
stream_state resume(const stream_state &state, const long double *weights,
                    std::size_t weight_stride, const long double *values, std::size_t value_stride,
                    std::size_t count, int fe_mode);
// `later` holds pairs after those of `earlier`.
stream_state merge(const stream_state &earlier, const stream_state &later, int fe_mode);
// The mean rounded to double; the total rounded to double in *total.
double finish(const stream_state &state, double *total, int fe_mode);

}  // namespace ryn_oracle

#endif  // RYN_TESTS_ORACLE_MPFR_ORACLE_HPP
