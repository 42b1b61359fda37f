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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "../test_support.hpp"

namespace ryn_exact_test {

using ryn_test::splitmix;
using byte_vector = std::vector<unsigned char>;

inline byte_vector encoding(const ryn_exact_state &s) {
  byte_vector out(ryn_exact_serialize(&s, nullptr, 0));
  if (ryn_exact_serialize(&s, out.data(), out.size()) != out.size())
    out.clear();  // shows as a mismatch
  return out;
}

inline std::string hex_bytes(const byte_vector &b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

inline byte_vector from_hex(const std::string &text) {
  byte_vector b(text.size() / 2);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return b;
}

// A double of random sign, significand and an exponent field drawn from
// [lo, hi] (0 gives subnormals); the sign positive when positive is set.
inline double random_double(splitmix &rng, int lo, int hi, bool positive) {
  const std::uint64_t field = static_cast<std::uint64_t>(rng.between(lo, hi));
  const std::uint64_t sign = positive ? 0 : (rng.bits() & 1) << 63;
  return ryn_test::double_from_bits(sign | field << 52 |
                                    (rng.bits() & ((std::uint64_t{1} << 52) - 1)));
}

// A call's pairs (anything with count, weight(i) and value(i)), in order,
// in two arrays of stride 1.
template <class T>
struct pair_set {
  std::vector<T> w, x;
  std::size_t size() const { return w.size(); }
};
template <class recorded_call>
auto pairs_of(const recorded_call &c) {
  pair_set<std::decay_t<decltype(c.weight(0))>> p;
  for (std::size_t i = 0; i < c.count; ++i) {
    p.w.push_back(c.weight(i));
    p.x.push_back(c.value(i));
  }
  return p;
}

template <class T>
void add(ryn_exact_state &s, const pair_set<T> &p, std::size_t from, std::size_t to) {
  if (to > from) ryn::exact::add(s, p.w.data() + from, 1, p.x.data() + from, 1, to - from);
}

// The state file (vectors/exact_states.txt, written by
// vectors/generate_exact_states.cpp): cases of one to three segments of
// pairs, given as element bits, and the accumulator of all of them.
struct segment {
  std::string type;  // float, double, or long_double (double bits, converted)
  std::vector<std::uint64_t> w, x;
};
struct state_case {
  std::string text;  // the case's lines, for failure messages
  std::vector<segment> segments;
  byte_vector state;
  double mean = 0, total = 0;
};

inline std::vector<std::uint64_t> bits_in(const std::string &line, std::size_t count) {
  std::istringstream in(line);
  std::vector<std::uint64_t> out(count);
  std::string token;
  for (std::uint64_t &b : out) {
    in >> token;
    b = std::strtoull(token.c_str(), nullptr, 16);
  }
  return out;
}

// The cases of the file, or none when it cannot be read.
inline std::vector<state_case> read_state_file(const char *path) {
  std::ifstream in(path);
  std::vector<state_case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream h(line);
    std::string kind;
    h >> kind;
    if (kind == "case") {
      cases.emplace_back();
      cases.back().text = line + "\n";
    } else if (kind == "add" && !cases.empty()) {
      segment seg;
      std::size_t count = 0;
      std::string weights, samples;
      h >> seg.type >> count;
      std::getline(in, weights);
      std::getline(in, samples);
      seg.w = bits_in(weights, count);
      seg.x = bits_in(samples, count);
      cases.back().segments.push_back(seg);
      cases.back().text += line + "\n" + weights + "\n" + samples + "\n";
    } else if (kind == "state" && !cases.empty()) {
      std::string bytes, mean, total;
      h >> bytes >> mean >> total;
      state_case &c = cases.back();
      c.state = from_hex(bytes);
      c.mean = ryn_test::double_from_bits(std::strtoull(mean.c_str(), nullptr, 16));
      c.total = ryn_test::double_from_bits(std::strtoull(total.c_str(), nullptr, 16));
      c.text += line + "\n";
    }
  }
  return cases;
}

// f(w, x, n) on a segment's pairs, as arrays of its element type.
template <class F>
void with_pairs(const segment &seg, F f) {
  const std::size_t n = seg.w.size();
  if (seg.type == "float") {
    std::vector<float> w(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto bw = static_cast<std::uint32_t>(seg.w[i]),
                 bx = static_cast<std::uint32_t>(seg.x[i]);
      std::memcpy(&w[i], &bw, 4);
      std::memcpy(&x[i], &bx, 4);
    }
    f(w.data(), x.data(), n);
  } else {
    std::vector<double> w(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = ryn_test::double_from_bits(seg.w[i]);
      x[i] = ryn_test::double_from_bits(seg.x[i]);
    }
    if (seg.type == "double") {
      f(w.data(), x.data(), n);
    } else {
      const std::vector<long double> lw(w.begin(), w.end()), lx(x.begin(), x.end());
      f(lw.data(), lx.data(), n);
    }
  }
}

}  // namespace ryn_exact_test

#endif  // RYN_TESTS_EXACT_SUPPORT_HPP
