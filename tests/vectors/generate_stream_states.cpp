// Writes the cross-platform stream states: random calls of float and double
// pairs (the oracle tests' classes of input, round to nearest, at most 64
// pairs) cut at a random point, with the state ryn_stream leaves after the
// first part and after all of it, and merges of states, all as written on
// x86-64 by the native x87 backend.  Every platform and backend must
// resume those states to the same bytes and merge them to the same bytes
// (stream_vectors_test.cpp): a state saved on one machine resumes on any
// other.  Elements are written as their bits, so every platform reads them
// alike; long double elements, which each platform holds in its own
// format, are left to the core vectors.
//
// usage: ryn_generate_stream_states OUT_FILE
#include <ryn/stream.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../generator_output.hpp"
#include "../oracle/random_calls.hpp"
#include "../stream_support.hpp"

namespace {

constexpr std::uint64_t kSeed = 20261224;
constexpr int kCallsPerType = 150;
constexpr int kStateMerges = 200;
constexpr std::size_t kMaxPairs = 64;

std::string result_text(const ryn_stream_state &s) {
  double total;
  const double mean = ryn::stream::finish(s, &total);
  return ryn_test::bits_text(mean) + " " + ryn_test::bits_text(total);
}

void write_merge(std::FILE *out, const ryn_stream_state &a, const ryn_stream_state &b) {
  ryn_stream_state merged = a;
  ryn::stream::merge(merged, b);
  std::fprintf(out, "merge %s %s %s %s\n", ryn_test::hex(a).c_str(), ryn_test::hex(b).c_str(),
               ryn_test::hex(merged).c_str(), result_text(merged).c_str());
}

template <class T>
void write_type(std::FILE *out, const char *name) {
  int written = 0;
  for (std::uint64_t i = 0; written < kCallsPerType; ++i) {
    const ryn_oracle::recorded_call<T> c = ryn_oracle::random_call<T>(kSeed, i);
    if (c.count == 0 || c.count > kMaxPairs) continue;
    ryn_test::splitmix rng(kSeed ^ i);
    const std::size_t split = rng.below(c.count + 1);
    std::vector<T> w(c.count), x(c.count);
    for (std::size_t k = 0; k < c.count; ++k) {
      w[k] = c.weight(k);
      x[k] = c.value(k);
    }
    ryn_stream_state first{}, rest{};
    ryn::stream::resume(first, w.data(), x.data(), split);
    ryn_stream_state all = first;
    ryn::stream::resume(all, w.data() + split, x.data() + split, c.count - split);
    ryn::stream::resume(rest, w.data() + split, x.data() + split, c.count - split);
    std::fprintf(out, "resume %s %zu %zu %s %s %s\n", name, c.count, split,
                 ryn_test::hex(first).c_str(), ryn_test::hex(all).c_str(),
                 result_text(all).c_str());
    std::string line;
    for (const T &e : w) line += (line.empty() ? "" : " ") + ryn_test::bits_text(e);
    std::fprintf(out, "%s\n", line.c_str());
    line.clear();
    for (const T &e : x) line += (line.empty() ? "" : " ") + ryn_test::bits_text(e);
    std::fprintf(out, "%s\n", line.c_str());
    write_merge(out, first, rest);
    ++written;
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::FILE *out = ryn_test::open_generator_output(argc, argv);
  if (out == nullptr) return 2;
  std::fprintf(
      out,
      "# ryn_stream states, written by tests/vectors/generate_stream_states.cpp on x86-64\n"
      "# with the native x87 backend, round to nearest.  States are the 20 bytes of\n"
      "# ryn_stream_state in hex, byte 0 first; elements and results are bits in hex.\n"
      "#   resume TYPE COUNT SPLIT STATE_AFTER_SPLIT STATE_AFTER_ALL MEAN TOTAL\n"
      "#   the COUNT weights\n"
      "#   the COUNT samples\n"
      "#   merge EARLIER LATER MERGED MEAN TOTAL\n"
      "# Each resume is followed by the merge of its two parts' states; then come\n"
      "# merges of states drawn at random, invalid ones among them.\n");
  write_type<float>(out, "float");
  write_type<double>(out, "double");
  ryn_test::splitmix rng(kSeed);
  for (int i = 0; i < kStateMerges; ++i) {
    const ryn_stream_state a = ryn_test::random_state(rng, 0.1);
    const ryn_stream_state b = ryn_test::random_state(rng, 0.1);
    write_merge(out, a, b);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
