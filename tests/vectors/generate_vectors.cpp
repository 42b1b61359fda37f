// Writes the cross-platform test vectors: random calls (the same classes of
// input as the oracle tests, round to nearest, at most 100 pairs) with the
// result bits the library gives on x86 with the native x87 backend.  Every
// platform and backend must reproduce them (vectors_test.cpp).
//
// usage: ryn_generate_vectors OUT_FILE
#include <ryn/stats.h>

#include <cfenv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../oracle/random_calls.hpp"

namespace {

constexpr std::uint64_t kSeed = 20261222;
constexpr int kCallsPerType = 400;
constexpr std::size_t kMaxPairs = 100;

std::string text(float x) { return ryn_oracle::hexfloat(static_cast<long double>(x)); }
std::string text(double x) { return ryn_oracle::hexfloat(static_cast<long double>(x)); }
std::string text(long double x) { return ryn_oracle::hexfloat(x); }

template <class T>
void write_type(std::FILE *out, const char *name) {
  int written = 0;
  for (std::uint64_t i = 0; written < kCallsPerType; ++i) {
    ryn_oracle::Call<T> c = ryn_oracle::random_call<T>(kSeed, i);
    if (c.count > kMaxPairs || c.null_arrays) continue;
    c.fe_mode = FE_TONEAREST;
    const double r = ryn_oracle::library(c);
    std::uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    std::fprintf(out, "%s %zu %zu %zu %zu %zu %zu %016" PRIx64 "\n", name, c.count, c.weight_stride,
                 c.value_stride, c.weight_offset, c.value_offset, c.storage.size(), bits);
    for (std::size_t k = 0; k < c.storage.size(); ++k) {
      std::fprintf(out, k == 0 ? "%s" : " %s", text(c.storage[k]).c_str());
    }
    std::fprintf(out, "\n");
    ++written;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_FILE\n", argv[0]);
    return 2;
  }
  std::FILE *out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "# ryn test vectors, written by tests/vectors/generate_vectors.cpp on x86 with the\n"
               "# native x87 backend, round to nearest.  Each call is two lines:\n"
               "#   type count weight_stride value_stride weight_offset value_offset length result_bits\n"
               "#   the array's elements as hexfloats (weights and samples live in one array)\n");
  write_type<float>(out, "float");
  write_type<double>(out, "double");
  write_type<long double>(out, "long_double");
  return std::fclose(out) == 0 ? 0 : 1;
}
