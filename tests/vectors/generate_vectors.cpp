// Writes the cross-platform test vectors: random calls (the same classes of
// input as the oracle tests, round to nearest, at most 100 pairs) with the
// result bits the library gives on x86-64 with the native x87 backend.
// Every platform and backend must reproduce them (vectors_test.cpp), NaN
// signs and payloads included.
//
// usage: ryn_generate_vectors OUT_FILE
#include <ryn/stats.h>

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../generator_output.hpp"
#include "../oracle/random_calls.hpp"

namespace {

constexpr std::uint64_t kSeed = 20261222;
constexpr int kCallsPerType = 400;
constexpr std::size_t kMaxPairs = 100;

// An element as text that reads back to the same bits: a hexfloat for
// every value, the bits themselves for NaNs (whose sign and payload a
// hexfloat would drop) and for the x87 encodings that are not canonical.
template <class T>
std::string ieee_text(const T &x) {
  char buf[32];
  if (std::isnan(x)) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof x);
    std::snprintf(buf, sizeof buf, "bits:%0*" PRIx64, static_cast<int>(2 * sizeof x), bits);
  } else {
    std::snprintf(buf, sizeof buf, "%a", static_cast<double>(x));
  }
  return buf;
}
std::string text(const float &x) {
  return ieee_text(x);
}
std::string text(const double &x) {
  return ieee_text(x);
}
std::string text(const long double &x) {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  ryn_test::x87_fields_of(x, significand, sign_exponent);
  const unsigned field = sign_exponent & 0x7fffu;
  const bool integer_bit = (significand >> 63) != 0;
  const bool canonical = field == 0       ? !integer_bit
                         : field < 0x7fff ? integer_bit
                                          : significand == (std::uint64_t{1} << 63);
  char buf[48];
  if (!canonical) {
    std::snprintf(buf, sizeof buf, "bits:%04x:%016" PRIx64, sign_exponent, significand);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%La", x);
  return buf;
}

template <class T>
void write_type(std::FILE *out, const char *name) {
  int written = 0;
  for (std::uint64_t i = 0; written < kCallsPerType; ++i) {
    ryn_oracle::recorded_call<T> c = ryn_oracle::random_call<T>(kSeed, i);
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
  std::FILE *out = ryn_test::open_generator_output(argc, argv);
  if (out == nullptr) return 2;
  std::fprintf(
      out,
      "# ryn test vectors, written by tests/vectors/generate_vectors.cpp on x86-64 with the\n"
      "# native x87 backend, round to nearest.  Each call is two lines:\n"
      "#   type count weight_stride value_stride weight_offset value_offset length result_bits\n"
      "#   the array's elements (weights and samples live in one array): hexfloats, and for\n"
      "#   NaNs and non-canonical x87 encodings their bits, bits:HEX (float, double) or\n"
      "#   bits:SIGN_EXPONENT:SIGNIFICAND (long double, x87 fields)\n");
  write_type<float>(out, "float");
  write_type<double>(out, "double");
  write_type<long double>(out, "long_double");
  return std::fclose(out) == 0 ? 0 : 1;
}
