// What the ryn_exact tests share: a state that serialises itself, and
// random elements spread over a format's whole exponent range.
#ifndef RYN_TESTS_EXACT_SUPPORT_HPP
#define RYN_TESTS_EXACT_SUPPORT_HPP

#include <ryn/exact.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ryn_exact_test {

using ryn_test::splitmix;

// The state's encoding: equal bytes are equal sums and flags.
inline std::vector<unsigned char> encoding(const ryn_exact_state &s) {
  std::vector<unsigned char> out(ryn_exact_serialize(&s, nullptr, 0));
  ryn_exact_serialize(&s, out.data(), out.size());
  return out;
}

inline std::string hex_bytes(const std::vector<unsigned char> &b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// A double of random sign, significand and an exponent field drawn from
// [lo, hi] (0 gives subnormals); the sign positive when positive is set.
inline double random_double(splitmix &rng, int lo, int hi, bool positive) {
  const std::uint64_t field = static_cast<std::uint64_t>(rng.between(lo, hi));
  const std::uint64_t sign = positive ? 0 : (rng.bits() & 1) << 63;
  return ryn_test::double_from_bits(sign | field << 52 | (rng.bits() & ((std::uint64_t{1} << 52) - 1)));
}

}  // namespace ryn_exact_test

#endif  // RYN_TESTS_EXACT_SUPPORT_HPP
