// libFuzzer target: arbitrary bytes become one call of one of the three
// functions (element type, rounding mode, strides, count, layout and the raw
// bits of every element, long double encodings the x87 rejects included),
// and the library must give the oracle's bits.  A mismatch prints the whole
// call and aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../oracle/differential.hpp"
#include "raw_element.hpp"

namespace {

template <class T>
void check_one(FuzzedDataProvider &in) {
  ryn_oracle::recorded_call<T> c;
  c.fe_mode = ryn_test::kRoundingModes[in.ConsumeIntegralInRange<int>(0, 3)];
  c.weight_stride = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  c.value_stride = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  const bool shared = in.ConsumeBool();
  c.count = in.ConsumeIntegralInRange<std::size_t>(0, 256);
  if (c.count == 0) {
    c.null_arrays = in.ConsumeBool();
    c.storage.assign(1, T(0));
  } else {
    const std::size_t wlen = (c.count - 1) * c.weight_stride + 1;
    const std::size_t xlen = (c.count - 1) * c.value_stride + 1;
    if (shared) {
      c.weight_offset = in.ConsumeIntegralInRange<std::size_t>(0, 3);
      c.value_offset = in.ConsumeIntegralInRange<std::size_t>(0, 3);
      c.storage.resize(std::max(c.weight_offset + wlen, c.value_offset + xlen));
    } else {
      c.value_offset = wlen;
      c.storage.resize(wlen + xlen);
    }
    // pair_arrays first, so short inputs still fill the elements that are read.
    for (std::size_t i = 0; i < c.count; ++i) {
      c.storage[c.weight_offset + i * c.weight_stride] = ryn_fuzz::raw_element<T>(in);
      c.storage[c.value_offset + i * c.value_stride] = ryn_fuzz::raw_element<T>(in);
    }
  }
  const ryn_oracle::outcome out = ryn_oracle::run(c);
  if (!out.agree()) {
    std::fprintf(stderr, "mismatch: library %s, oracle %s%s\n%s",
                 ryn_oracle::hexfloat(out.actual).c_str(),
                 ryn_oracle::hexfloat(out.expected).c_str(),
                 out.mode_kept ? "" : ", rounding mode changed", ryn_oracle::describe(c).c_str());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      check_one<float>(in);
      break;
    case 1:
      check_one<double>(in);
      break;
    default:
      check_one<long double>(in);
      break;
  }
  return 0;
}
