// What the ryn_exact tests share beside test_support.hpp: a state's
// encoding (equal bytes are equal sums and flags: the one way to compare
// two accumulators, whose layout is private), hex text of bytes, random
// elements spread over a format's whole exponent range, and a call's pairs
// gathered into plain arrays.
#ifndef RYN_TESTS_EXACT_SUPPORT_HPP
#define RYN_TESTS_EXACT_SUPPORT_HPP

#include <ryn/exact.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "../test_support.hpp"

namespace ryn_exact_test {

using ryn_test::Rng;
using Bytes = std::vector<unsigned char>;

inline Bytes encoding(const ryn_exact_state &s) {
  Bytes out(ryn_exact_serialize(&s, nullptr, 0));
  if (ryn_exact_serialize(&s, out.data(), out.size()) != out.size()) out.clear();  // shows as a mismatch
  return out;
}

inline std::string hex_bytes(const Bytes &b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

inline Bytes from_hex(const std::string &text) {
  Bytes b(text.size() / 2);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return b;
}

// A double of random sign, significand and an exponent field drawn from
// [lo, hi] (0 gives subnormals); the sign positive when positive is set.
inline double random_double(Rng &rng, int lo, int hi, bool positive) {
  const std::uint64_t field = static_cast<std::uint64_t>(rng.between(lo, hi));
  const std::uint64_t sign = positive ? 0 : (rng.bits() & 1) << 63;
  return ryn_test::double_from_bits(sign | field << 52 | (rng.bits() & ((std::uint64_t{1} << 52) - 1)));
}

// A call's pairs (anything with count, weight(i) and value(i)), in order,
// in two arrays of stride 1.
template <class T>
struct Pairs {
  std::vector<T> w, x;
  std::size_t size() const { return w.size(); }
};
template <class Call>
auto pairs_of(const Call &c) {
  Pairs<std::decay_t<decltype(c.weight(0))>> p;
  for (std::size_t i = 0; i < c.count; ++i) {
    p.w.push_back(c.weight(i));
    p.x.push_back(c.value(i));
  }
  return p;
}

template <class T>
void add(ryn_exact_state &s, const Pairs<T> &p, std::size_t from, std::size_t to) {
  if (to > from) ryn::exact::add(s, p.w.data() + from, 1, p.x.data() + from, 1, to - from);
}

}  // namespace ryn_exact_test

#endif  // RYN_TESTS_EXACT_SUPPORT_HPP
