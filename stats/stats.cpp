// The exported functions: the recurrence instantiated for each element type.
#include "ryn/stats.h"

#include "core/backend.hpp"
#include "core/wmean.hpp"

namespace {
using backend = ryn::detail::platform_backend;
}  // namespace

extern "C" {

// Strides count elements, not bytes, so a stride of 2 reads weights[0], weights[2] and so on.
// ryn_stream_resume promises these same bits for input fed in chunks, so changing the order or
// rounding here breaks that promise.
double ryn_stats_wmean(const double *weights, size_t weight_stride, const double *values,
                       size_t value_stride, size_t count) noexcept {
  return ryn::detail::weighted_mean<backend>(weights, weight_stride, values, value_stride, count);
}

double ryn_stats_float_wmean(const float *weights, size_t weight_stride, const float *values,
                             size_t value_stride, size_t count) noexcept {
  // The mean is returned as double, never narrowed to float.
  return ryn::detail::weighted_mean<backend>(weights, weight_stride, values, value_stride, count);
}

double ryn_stats_long_double_wmean(const long double *weights, size_t weight_stride,
                                   const long double *values, size_t value_stride,
                                   size_t count) noexcept {
  // Long double samples still give a double, so any extra precision in the mean is lost on return.
  return ryn::detail::weighted_mean<backend>(weights, weight_stride, values, value_stride, count);
}

}  // extern "C"
