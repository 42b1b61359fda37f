// What the ryn_exact tests share beside test_support.hpp: an accumulator's
// serialised bytes (the one way to compare two accumulators, whose layout is
// private), and a call's pairs gathered into plain arrays.
#ifndef RYN_TESTS_EXACT_EXACT_SUPPORT_HPP
#define RYN_TESTS_EXACT_EXACT_SUPPORT_HPP

#include <ryn/exact.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../oracle/differential.hpp"

namespace ryn_exact_test {

using Bytes = std::vector<unsigned char>;

inline Bytes serialized(const ryn_exact_state &s) {
  Bytes out(ryn_exact_serialize(&s, nullptr, 0));
  const std::size_t written = ryn_exact_serialize(&s, out.data(), out.size());
  if (written != out.size()) out.clear();  // shows as a mismatch
  return out;
}

inline std::string hex(const Bytes &b) {
  std::string s;
  char buf[3];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

inline Bytes from_hex(const std::string &text) {
  Bytes b(text.size() / 2);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return b;
}

// A call's pairs, in order, in two arrays of stride 1.
template <class T>
struct Pairs {
  std::vector<T> w, x;
  std::size_t size() const { return w.size(); }
};
template <class T>
Pairs<T> pairs_of(const ryn_oracle::Call<T> &c) {
  Pairs<T> p;
  for (std::size_t i = 0; i < c.count; ++i) {
    p.w.push_back(c.weight(i));
    p.x.push_back(c.value(i));
  }
  return p;
}

template <class T>
void add(ryn_exact_state &s, const Pairs<T> &p, std::size_t from, std::size_t to) {
  ryn::exact::add(s, p.w.data() + from, 1, p.x.data() + from, 1, to - from);
}

}  // namespace ryn_exact_test

#endif  // RYN_TESTS_EXACT_EXACT_SUPPORT_HPP
