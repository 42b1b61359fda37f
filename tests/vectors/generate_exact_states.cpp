// Writes the cross-platform ryn_exact states: random calls of the exact
// tests' shapes (at most 64 pairs each), one to three of them added into
// one accumulator, with its serialised bytes and finished mean and total.
// Elements are float and double bits, and long double segments hold double
// values, so every platform reads the same pairs: each one must serialise
// them to the same bytes, decode the written bytes, and finish them to the
// same bits (exact/exact_serialize_test.cpp).
//
// usage: ryn_generate_exact_states OUT_FILE
#include <ryn/exact.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../exact/exact_calls.hpp"
#include "../exact/exact_support.hpp"
#include "../generator_output.hpp"

namespace {

constexpr std::uint64_t kSeed = 20261225;
constexpr int kCases = 200;
constexpr std::size_t kMaxPairs = 64;

template <class T>
std::string line_of(const std::vector<T> &v) {
  std::string s;
  for (const T &e : v) s += (s.empty() ? "" : " ") + ryn_test::bits_text(e);
  return s;
}

// Adds up to kMaxPairs of the call's pairs to s and writes them, as elements
// of type `name` (long double: the double values, converted on reading).
template <class T>
void segment(std::FILE *out, ryn_exact_state &s, const ryn_oracle::recorded_call<T> &c,
             const char *name, bool as_long_double) {
  ryn_exact_test::pair_set<T> p = ryn_exact_test::pairs_of(c);
  if (p.size() > kMaxPairs) {
    p.w.resize(kMaxPairs);
    p.x.resize(kMaxPairs);
  }
  std::fprintf(out, "add %s %zu\n%s\n%s\n", name, p.size(), line_of(p.w).c_str(),
               line_of(p.x).c_str());
  if (as_long_double) {
    const std::vector<long double> w(p.w.begin(), p.w.end()), x(p.x.begin(), p.x.end());
    ryn::exact::add(s, w.data(), 1, x.data(), 1, w.size());
  } else {
    ryn_exact_test::add(s, p, 0, p.size());
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::FILE *out = ryn_test::open_generator_output(argc, argv);
  if (out == nullptr) return 1;
  std::fprintf(
      out,
      "# ryn_exact states, written by tests/vectors/generate_exact_states.cpp.  Elements and\n"
      "# results are bits in hex; a state is its serialised bytes in hex, byte 0 first.\n"
      "#   case SEGMENTS\n"
      "#   add TYPE COUNT       SEGMENTS times, each followed by\n"
      "#   the COUNT weights    (long_double: double bits, converted)\n"
      "#   the COUNT samples\n"
      "#   state BYTES MEAN TOTAL   the accumulator of all the segments\n");
  ryn_test::splitmix rng(kSeed);
  for (int i = 0; i < kCases; ++i) {
    const long segments = rng.between(1, 3);
    std::fprintf(out, "case %ld\n", segments);
    ryn_exact_state s = {{0}};
    for (long j = 0; j < segments; ++j) {
      const std::uint64_t index = static_cast<std::uint64_t>(i) * 4 + static_cast<std::uint64_t>(j);
      switch (rng.below(3)) {
        case 0:
          segment(out, s, ryn_exact_test::exact_call<float>(kSeed, index), "float", false);
          break;
        case 1:
          segment(out, s, ryn_exact_test::exact_call<double>(kSeed, index), "double", false);
          break;
        default:
          segment(out, s, ryn_exact_test::exact_call<double>(kSeed ^ 1, index), "long_double",
                  true);
          break;
      }
    }
    double total;
    const double mean = ryn::exact::finish(s, &total);
    std::fprintf(out, "state %s %s %s\n",
                 ryn_exact_test::hex_bytes(ryn_exact_test::encoding(s)).c_str(),
                 ryn_test::bits_text(mean).c_str(), ryn_test::bits_text(total).c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
