// The cross-platform test vectors: calls and the result bits the library
// gives on x86-64 with the native x87 backend.  Every platform and backend
// (the software one included) must reproduce each of them, bit for bit,
// NaN signs and payloads included.
//
// float and double elements read the same everywhere.  long double elements
// are x87 values; a platform whose long double is another format runs the
// calls whose every element it holds as a value that the library reads back
// as the same x87 value (binary128 holds every x87 value and quiet NaN;
// binary64 and double-double hold the values within their precision and
// range), and counts the others as not applicable.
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

// An x87 value by its fields, from a hexfloat as printf's %La writes one on
// x86 ("0xh.hhhh...p+e", at most 16 hex digits: exact) or from a bits:
// token.  Infinities come as "inf" and "-inf".
struct x87_value {
  bool negative = false;
  std::uint64_t significand = 0;
  int exponent = 0;  // of significand's bit 0; for NaNs and other bits: tokens, unused
  std::uint16_t sign_exponent = 0;
  bool from_bits = false;
  bool infinite = false;
};

x87_value parse_x87(const std::string &token) {
  x87_value v;
  if (token.rfind("bits:", 0) == 0) {
    v.from_bits = true;
    v.sign_exponent = static_cast<std::uint16_t>(std::strtoul(token.c_str() + 5, nullptr, 16));
    v.significand = std::strtoull(token.c_str() + 10, nullptr, 16);
    return v;
  }
  std::size_t i = 0;
  if (token[i] == '-') {
    v.negative = true;
    ++i;
  }
  if (token.compare(i, 3, "inf") == 0) {
    v.infinite = true;
    return v;
  }
  i += 2;  // "0x"
  int fraction_digits = 0;
  bool point = false;
  for (; i < token.size() && token[i] != 'p'; ++i) {
    if (token[i] == '.') {
      point = true;
      continue;
    }
    const char c = token[i];
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v.significand = (v.significand << 4) | digit;
    fraction_digits += point ? 1 : 0;
  }
  v.exponent = std::atoi(token.c_str() + i + 1) - 4 * fraction_digits;
  return v;
}

// Whether the platform's long double holds x87 value v so that the library
// reads it back as v (a NaN with its sign and payload), and if so that value.
bool long_double_from(const x87_value &v, const std::string &token, long double &out) {
#if RYN_LONG_DOUBLE_IS_X87
  if (v.from_bits) {
    out = ryn_test::x87_long_double(v.significand, v.sign_exponent);
  } else {
    out = std::strtold(token.c_str(), nullptr);
  }
  return true;
#else
  if (v.from_bits) {
    // Only quiet NaNs have a counterpart, with the payload left-aligned as
    // the library reads it; signalling NaNs are quieted by a conversion,
    // and the other encodings exist in the x87 format alone.
    const bool nan = (v.sign_exponent & 0x7fff) == 0x7fff && (v.significand >> 62) == 3;
    if (!nan) return false;
    const bool negative = (v.sign_exponent & 0x8000) != 0;
    const std::uint64_t payload =
        v.significand & ((std::uint64_t{1} << 62) - 1);  // below the quiet bit
#if LDBL_MANT_DIG == 113
    ryn_test::store_nan(out, negative, true, 0);
    std::uint64_t words[2];
    std::memcpy(words, &out, sizeof words);
    const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    std::uint64_t &hi = words[big ? 0 : 1], &lo = words[big ? 1 : 0];
    hi |= payload >> 15;  // x87 fraction bits 61..15 under the quiet bit
    lo = payload << 49;
    std::memcpy(&out, words, sizeof words);
    return true;
#else
    if ((payload & 0x7ff) != 0) return false;  // more payload than a double holds
    ryn_test::store_nan(out, negative, true, payload >> 11);
    return true;
#endif
  }
  if (!v.infinite && v.significand != 0) {
#if LDBL_MANT_DIG != 113
    // binary64 or double-double: the value's bits must lie within the
    // double's range and on its subnormal grid, and span at most 53 bits
    // for binary64.
    const int top = v.exponent + 63 - __builtin_clzll(v.significand);
    const int bottom = v.exponent + __builtin_ctzll(v.significand);
    if (top > 1022 || bottom < -1074) return false;
    if (LDBL_MANT_DIG == 53 && top - bottom >= 53) return false;
#endif
  }
  out = std::strtold(token.c_str(), nullptr);  // exact, the value being representable
  return true;
#endif
}

// Reads one element into its place: a float or double through its bits,
// never through a floating-point register that would quiet a signalling NaN.
template <class T>
bool read_element(const std::string &token, T &out) {
  if constexpr (std::is_same_v<T, long double>) {
    return long_double_from(parse_x87(token), token, out);
  } else {
    if (token.rfind("bits:", 0) == 0) {
      const std::uint64_t bits = std::strtoull(token.c_str() + 5, nullptr, 16);
      if constexpr (std::is_same_v<T, float>) {
        const auto b32 = static_cast<std::uint32_t>(bits);
        std::memcpy(&out, &b32, sizeof out);
      } else {
        std::memcpy(&out, &bits, sizeof out);
      }
    } else if constexpr (std::is_same_v<T, float>) {
      out = std::strtof(token.c_str(), nullptr);
    } else {
      out = std::strtod(token.c_str(), nullptr);
    }
    return true;
  }
}

// Runs one call; false when it does not apply to this platform.
template <class T>
bool run_case(std::istringstream &elements, std::size_t length, std::size_t wo, std::size_t ws,
              std::size_t vo, std::size_t vs, std::size_t n, double &result) {
  std::vector<T> a(length);
  std::string token;
  bool applies = true;
  for (T &e : a) {
    elements >> token;
    applies = read_element(token, e) && applies;
  }
  if (applies) result = ryn::wmean(a.data() + wo, ws, a.data() + vo, vs, n);
  return applies;
}

TEST(Vectors, EveryPlatformGivesTheReferenceBits) {
  std::ifstream in(RYN_VECTORS_FILE);
  ASSERT_TRUE(in.good()) << "cannot open " << RYN_VECTORS_FILE;
  std::string header, elements;
  int cases = 0, run = 0, long_double_run = 0, failures = 0;
  while (std::getline(in, header)) {
    if (header.empty() || header[0] == '#') continue;
    ASSERT_TRUE(std::getline(in, elements));
    std::istringstream h(header);
    std::string type, bits_hex;
    std::size_t n, ws, vs, wo, vo, length;
    h >> type >> n >> ws >> vs >> wo >> vo >> length >> bits_hex;
    const double expected =
        ryn_test::double_from_bits(std::strtoull(bits_hex.c_str(), nullptr, 16));
    std::istringstream e(elements);
    double got = 0;
    bool applies;
    if (type == "float")
      applies = run_case<float>(e, length, wo, ws, vo, vs, n, got);
    else if (type == "double")
      applies = run_case<double>(e, length, wo, ws, vo, vs, n, got);
    else
      applies = run_case<long double>(e, length, wo, ws, vo, vs, n, got);
    ++cases;
    if (!applies) continue;
    ++run;
    long_double_run += type == "long_double";
    if (!ryn_test::same_bits(expected, got) && ++failures <= 10) {
      ADD_FAILURE() << "vector " << cases << " (" << header << "): got " << ryn_test::hex(got)
                    << ", expected " << ryn_test::hex(expected) << "\n"
                    << elements;
    }
  }
  EXPECT_EQ(0, failures);
  EXPECT_EQ(1200, cases) << "the vector file is incomplete";
  EXPECT_GE(run, 800) << "every float and double vector applies everywhere";
  EXPECT_GT(long_double_run, 0);
  std::printf("[ vectors  ] %d of %d calls apply here (%d of them long double); %d reproduced\n",
              run, cases, long_double_run, run - failures);
}

}  // namespace
