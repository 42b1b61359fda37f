// libFuzzer target for ryn_stream: arbitrary bytes become a state (its 20
// bytes raw, so every invalid encoding is reached), then a sequence of
// operations on it -- resumes over pairs of any element type with raw
// element bits, merges with other raw states, finishes -- in any rounding
// mode, and after each one the state and its finished mean and total must
// be the oracle model's bits.  A mismatch prints the operation and aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../oracle/differential.hpp"
#include "../oracle/mpfr_oracle.hpp"
#include "../oracle/stream_finish.hpp"
#include "../stream_support.hpp"
#include "raw_element.hpp"

namespace {

ryn_stream_state raw_state(FuzzedDataProvider &in) {
  ryn_stream_state s{};
  const std::vector<std::uint8_t> got = in.ConsumeBytes<std::uint8_t>(sizeof s.bytes);
  if (!got.empty()) std::memcpy(s.bytes, got.data(), got.size());
  return s;
}

ryn_oracle::stream_state model(const ryn_stream_state &s) {
  ryn_oracle::stream_state m;
  std::memcpy(m.bytes, s.bytes, sizeof m.bytes);
  return m;
}

[[noreturn]] void mismatch(const char *what, const ryn_stream_state &before,
                           const ryn_stream_state &got, const ryn_oracle::stream_state &expected,
                           int mode) {
  ryn_stream_state e;
  std::memcpy(e.bytes, expected.bytes, sizeof e.bytes);
  std::fprintf(stderr, "%s from %s in %s: library %s, oracle %s\n", what,
               ryn_test::hex(before).c_str(), ryn_test::rounding_mode_name(mode),
               ryn_test::hex(got).c_str(), ryn_test::hex(e).c_str());
  __builtin_trap();
}

template <class T>
void resume(FuzzedDataProvider &in, ryn_stream_state &s, ryn_oracle::stream_state &m, int mode) {
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 32);
  std::vector<T> w(count), x(count);
  for (std::size_t i = 0; i < count; ++i) {
    w[i] = ryn_fuzz::raw_element<T>(in);
    x[i] = ryn_fuzz::raw_element<T>(in);
  }
  const ryn_stream_state before = s;
  {
    ryn_test::rounding_scope scope(mode);
    ryn::stream::resume(s, w.data(), x.data(), count);
  }
  m = ryn_oracle::resume(m, w.data(), 1, x.data(), 1, count, ryn_oracle::oracle_mode(mode));
  if (std::memcmp(s.bytes, m.bytes, sizeof s.bytes) != 0) mismatch("resume", before, s, m, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ryn_stream_state s = raw_state(in);
  ryn_oracle::stream_state m = model(s);
  for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
    const int mode = ryn_test::kRoundingModes[in.ConsumeIntegralInRange<int>(0, 3)];
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        resume<float>(in, s, m, mode);
        break;
      case 1:
        resume<double>(in, s, m, mode);
        break;
      case 2:
        resume<long double>(in, s, m, mode);
        break;
      default: {
        const ryn_stream_state later = raw_state(in), before = s;
        {
          ryn_test::rounding_scope scope(mode);
          ryn::stream::merge(s, later);
        }
        m = ryn_oracle::merge(m, model(later), ryn_oracle::oracle_mode(mode));
        if (std::memcmp(s.bytes, m.bytes, sizeof s.bytes) != 0)
          mismatch("merge", before, s, m, mode);
      }
    }
    const std::string finished = ryn_test::finish_mismatch(s, m, mode);
    if (!finished.empty()) {
      std::fprintf(stderr, "finish of %s in %s: %s\n", ryn_test::hex(s).c_str(),
                   ryn_test::rounding_mode_name(mode), finished.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
