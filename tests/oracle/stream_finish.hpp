// A state finished by the library and by the model, in one rounding mode:
// the random stream tests and the stream fuzz target both check that the
// mean and the total come out with the same bits.
#ifndef RYN_TESTS_ORACLE_STREAM_FINISH_HPP
#define RYN_TESTS_ORACLE_STREAM_FINISH_HPP

#include <ryn/stream.h>

#include <string>

#include "../stream_support.hpp"
#include "../test_support.hpp"
#include "mpfr_oracle.hpp"

namespace ryn_test {

// Empty when the library finishes `got` as the model finishes `model` under
// `mode`; otherwise both results, mean / total.
inline std::string finish_mismatch(const ryn_stream_state &got,
                                   const ryn_oracle::stream_state &model, int mode) {
  double total, model_total;
  double mean;
  {
    rounding_scope scope(mode);
    mean = ryn::stream::finish(got, &total);
  }
  const double model_mean = ryn_oracle::finish(model, &model_total, ryn_oracle::oracle_mode(mode));
  if (same_bits(model_mean, mean) && same_bits(model_total, total)) return {};
  return "finished as " + hex(mean) + " / " + hex(total) + ", model " + hex(model_mean) + " / " +
         hex(model_total);
}

}  // namespace ryn_test

#endif  // RYN_TESTS_ORACLE_STREAM_FINISH_HPP
