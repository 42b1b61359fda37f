// The cross-platform test vectors: calls and the result bits the library
// gives on x86 with the native x87 backend.  Every platform and backend
// (the software one included) must reproduce each of them.
#include <ryn/stats.h>

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

template <class T>
T parse(const std::string &s);
template <>
float parse<float>(const std::string &s) { return std::strtof(s.c_str(), nullptr); }
template <>
double parse<double>(const std::string &s) { return std::strtod(s.c_str(), nullptr); }
template <>
long double parse<long double>(const std::string &s) { return std::strtold(s.c_str(), nullptr); }

template <class T>
double call(const std::vector<T> &a, std::size_t wo, std::size_t ws, std::size_t vo, std::size_t vs,
            std::size_t n) {
  return ryn::wmean(a.data() + wo, ws, a.data() + vo, vs, n);
}

template <class T>
double run_case(std::istringstream &elements, std::size_t length, std::size_t wo, std::size_t ws,
                std::size_t vo, std::size_t vs, std::size_t n) {
  std::vector<T> a(length);
  std::string tok;
  for (T &e : a) {
    elements >> tok;
    e = parse<T>(tok);
  }
  return call(a, wo, ws, vo, vs, n);
}

TEST(Vectors, EveryPlatformGivesTheReferenceBits) {
  std::ifstream in(RYN_VECTORS_FILE);
  ASSERT_TRUE(in.good()) << "cannot open " << RYN_VECTORS_FILE;
  std::string header, elements;
  int cases = 0, failures = 0;
  while (std::getline(in, header)) {
    if (header.empty() || header[0] == '#') continue;
    ASSERT_TRUE(std::getline(in, elements));
    std::istringstream h(header);
    std::string type, bits_hex;
    std::size_t n, ws, vs, wo, vo, length;
    h >> type >> n >> ws >> vs >> wo >> vo >> length >> bits_hex;
    const std::uint64_t bits = std::strtoull(bits_hex.c_str(), nullptr, 16);
    double expected;
    std::memcpy(&expected, &bits, sizeof expected);
    std::istringstream e(elements);
    double got = 0;
    if (type == "float") got = run_case<float>(e, length, wo, ws, vo, vs, n);
    else if (type == "double") got = run_case<double>(e, length, wo, ws, vo, vs, n);
    else got = run_case<long double>(e, length, wo, ws, vo, vs, n);
    ++cases;
    if (!ryn_test::same_bits(expected, got) && ++failures <= 10) {
      ADD_FAILURE() << "vector " << cases << " (" << header << "): got " << ryn_test::hex(got)
                    << ", expected " << ryn_test::hex(expected) << "\n" << elements;
    }
  }
  EXPECT_EQ(0, failures);
  EXPECT_EQ(1200, cases) << "the vector file is incomplete";
  std::printf("[ vectors  ] %d calls reproduced\n", cases - failures);
}

}  // namespace
