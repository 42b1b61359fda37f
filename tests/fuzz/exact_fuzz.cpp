// libFuzzer target for ryn_exact.  The first byte picks what the rest is:
//  - bytes to decode, raw, or a valid encoding of pairs the input gives with
//    bytes of it overwritten (so the decoder's checks past the header are
//    reached): decoding must refuse them with the state untouched, or give
//    a state that finishes, serialises, and decodes from those bytes to the
//    same bytes and results;
//  - pairs of raw element bits of any type (x87 encodings without a value
//    among them, which count as NaN), added in pieces to two accumulators
//    that are merged: the mean and total must be the exact model's, and
//    the one-call mean the same.
// A mismatch prints what differed and aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <ryn/exact.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../exact/exact_calls.hpp"
#include "../exact/exact_oracle.hpp"
#include "../exact/exact_support.hpp"
#include "raw_element.hpp"

namespace {

using ryn_exact_test::byte_vector;

[[noreturn]] void fail(const char *what, const byte_vector &input) {
  std::fprintf(stderr, "exact fuzz: %s\ninput bytes: %s\n", what,
               ryn_exact_test::hex_bytes(input).c_str());
  __builtin_trap();
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_decoding(const byte_vector &bytes) {
  ryn_exact_state s = {{0}};
  const double before_w[] = {1.5}, before_x[] = {-3};
  ryn_exact_add(&s, before_w, 1, before_x, 1, 1);
  const ryn_exact_state before = s;
  const int status = ryn_exact_deserialize(&s, bytes.data(), bytes.size());
  if (status != RYN_EXACT_OK) {
    if (status < RYN_EXACT_TRUNCATED || status > RYN_EXACT_INVALID)
      fail("an unknown status", bytes);
    if (std::memcmp(&s, &before, sizeof s) != 0)
      fail("a refused decoding changed the state", bytes);
    return;
  }
  double total;
  const double mean = ryn_exact_finish(&s, &total);
  const byte_vector again = ryn_exact_test::encoding(s);
  if (again.empty() || again.size() > RYN_EXACT_SERIALIZED_MAX)
    fail("a decoded state does not serialise", bytes);
  ryn_exact_state t = {{0}};
  if (ryn_exact_deserialize(&t, again.data(), again.size()) != RYN_EXACT_OK)
    fail("re-serialised bytes refused", bytes);
  double total_again;
  const double mean_again = ryn_exact_finish(&t, &total_again);
  if (ryn_exact_test::encoding(t) != again)
    fail("re-serialised bytes decode to other bytes", bytes);
  if (!same_bits(mean, mean_again) || !same_bits(total, total_again))
    fail("re-serialised bytes finish otherwise", bytes);
}

template <class T>
void add_pairs(FuzzedDataProvider &in, ryn_exact_state &s, ryn_exact_oracle::exact_sums &model,
               std::vector<T> &w, std::vector<T> &x) {
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 24);
  const std::size_t first = w.size();
  for (std::size_t i = 0; i < count; ++i) {
    w.push_back(ryn_fuzz::raw_element<T>(in));
    x.push_back(ryn_fuzz::raw_element<T>(in));
  }
  ryn::exact::add(s, w.data() + first, 1, x.data() + first, 1, count);
  model.add(w.data() + first, 1, x.data() + first, 1, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const byte_vector input(data, data + size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
      check_decoding(byte_vector(rest.begin(), rest.end()));
      break;
    }
    case 1: {
      ryn_exact_state s = {{0}};
      ryn_exact_oracle::exact_sums model;
      std::vector<double> w, x;
      add_pairs(in, s, model, w, x);
      byte_vector bytes = ryn_exact_test::encoding(s);
      for (int k = in.ConsumeIntegralInRange<int>(1, 4); k > 0 && !bytes.empty(); --k) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
        bytes[at] = in.ConsumeIntegral<std::uint8_t>();
      }
      if (in.ConsumeBool())
        bytes.resize(in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() + 2));
      check_decoding(bytes);
      break;
    }
    default: {
      ryn_exact_state a = {{0}}, b = {{0}};
      ryn_exact_oracle::exact_sums model;
      std::vector<float> fw, fx;
      std::vector<double> dw, dx;
      std::vector<long double> lw, lx;
      for (int step = 0; step < 6 && in.remaining_bytes() > 0; ++step) {
        ryn_exact_state &into = in.ConsumeBool() ? a : b;
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
          case 0:
            add_pairs(in, into, model, fw, fx);
            break;
          case 1:
            add_pairs(in, into, model, dw, dx);
            break;
          default:
            add_pairs(in, into, model, lw, lx);
            break;
        }
      }
      ryn::exact::merge(a, b);
      double total;
      const double mean = ryn::exact::finish(a, &total);
      if (!same_bits(mean, model.mean()) || !same_bits(total, model.total())) {
        std::fprintf(stderr, "mean %a total %a, model %a total %a\n", mean, total, model.mean(),
                     model.total());
        fail("added pairs finish otherwise than the model", input);
      }
      // Pairs of one type only: the one-call function on them must agree.
      if (!fw.empty() + !dw.empty() + !lw.empty() == 1) {
        const double one = !fw.empty()   ? ryn::exact::wmean(fw.data(), 1, fx.data(), 1, fw.size())
                           : !dw.empty() ? ryn::exact::wmean(dw.data(), 1, dx.data(), 1, dw.size())
                                         : ryn::exact::wmean(lw.data(), 1, lx.data(), 1, lw.size());
        if (!same_bits(one, mean)) fail("the one-call mean differs from the accumulator's", input);
      }
      check_decoding(ryn_exact_test::encoding(a));
      break;
    }
  }
  return 0;
}
