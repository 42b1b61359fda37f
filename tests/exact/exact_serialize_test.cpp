// Serialisation: every accumulator decodes from its bytes to one that
// finishes, serialises and keeps adding exactly as the original; the states
// written on x86-64 (vectors/exact_states.txt) come out of the same pairs
// as the same bytes on every platform and decode to the same results; and
// malformed bytes are refused with their error code, the state untouched.
#include <ryn/exact.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "exact_calls.hpp"
#include "exact_support.hpp"

namespace {

using ryn_exact_test::Bytes;
using ryn_exact_test::encoding;

bool same_state(const ryn_exact_state &a, const ryn_exact_state &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An accumulator with pairs of every type in it, specials included now and
// then: call i of the exact tests' shapes for each type.
ryn_exact_state random_state(std::uint64_t i) {
  ryn_exact_state s = {{0}};
  const auto f = ryn_exact_test::exact_call<float>(77, i);
  const auto d = ryn_exact_test::exact_call<double>(77, i);
  const auto l = ryn_exact_test::exact_call<long double>(77, i);
  ryn::exact::add(s, f.weights(), f.weight_stride, f.values(), f.value_stride, f.count);
  ryn::exact::add(s, d.weights(), d.weight_stride, d.values(), d.value_stride, d.count);
  ryn::exact::add(s, l.weights(), l.weight_stride, l.values(), l.value_stride, l.count);
  return s;
}

TEST(ExactSerialize, RoundTripsKeepEverything) {
  const double more_w[] = {0.25, 3, 0x1p-40}, more_x[] = {-7, 0x1.8p+60, 1};
  const std::uint64_t cases = ryn_test::env_or("RYN_EXACT_CASES", 1000000) / 1000;
  ryn_exact_state dirty = random_state(12345);
  for (std::uint64_t i = 0; i < cases; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    ryn_exact_state original = random_state(i);
    const Bytes bytes = encoding(original);
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), std::size_t{RYN_EXACT_SERIALIZED_MAX});

    // Too small a buffer: the length is returned, nothing is written.
    Bytes small(bytes.size() - 1, 0xa5);
    EXPECT_EQ(bytes.size(), ryn_exact_serialize(&original, small.data(), small.size()));
    EXPECT_EQ(Bytes(bytes.size() - 1, 0xa5), small);

    ryn_exact_state decoded = dirty;
    ASSERT_EQ(RYN_EXACT_OK, ryn_exact_deserialize(&decoded, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, encoding(decoded));
    double total, decoded_total;
    EXPECT_SAME_BITS(ryn::exact::finish(original, &total), ryn::exact::finish(decoded, &decoded_total));
    EXPECT_SAME_BITS(total, decoded_total);
    // The decoded state goes on as the original.
    ryn::exact::add(original, more_w, 1, more_x, 1, 3);
    ryn::exact::add(decoded, more_w, 1, more_x, 1, 3);
    EXPECT_EQ(encoding(original), encoding(decoded));
    ryn::exact::merge(decoded, original);
    ryn::exact::merge(original, original);
    EXPECT_EQ(encoding(original), encoding(decoded));
    dirty = original;
  }
}

TEST(ExactSerialize, ClearedAndZeroStatesAreTheEmptyAccumulator) {
  ryn_exact_state zero = {{0}};
  ryn_exact_state cleared = random_state(3);
  ryn_exact_clear(&cleared);
  EXPECT_EQ(encoding(zero), encoding(cleared));
  double total = -1;
  EXPECT_SAME_BITS(0.0, ryn::exact::finish(cleared, &total));
  EXPECT_SAME_BITS(0.0, total);
  ryn_exact_state decoded = random_state(4);
  const Bytes bytes = encoding(zero);
  ASSERT_EQ(RYN_EXACT_OK, ryn_exact_deserialize(&decoded, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, encoding(decoded));
}

// Malformed bytes, each refused with its code, the state untouched.
TEST(ExactSerialize, MalformedBytesAreRefused) {
  const ryn_exact_state source = random_state(5);
  const Bytes good = encoding(source);
  const ryn_exact_state before = random_state(6);
  auto refused = [&](const Bytes &b, int expected, const std::string &why) {
    ryn_exact_state s = before;
    EXPECT_EQ(expected, ryn_exact_deserialize(&s, b.data(), b.size())) << why;
    EXPECT_TRUE(same_state(before, s)) << why << ": the state was changed";
  };
  for (std::size_t n = 0; n < good.size(); ++n) {
    refused(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), RYN_EXACT_TRUNCATED,
            "the first " + std::to_string(n) + " of " + std::to_string(good.size()) + " bytes");
  }
  for (unsigned char extra : {0x00, 0x01, 0xff}) {
    Bytes b = good;
    b.push_back(extra);
    refused(b, RYN_EXACT_INVALID, "a trailing byte " + std::to_string(extra));
  }
  // Fields of the encoding (its layout is documented in
  // core/exact/encoding.hpp): magic bytes 0-3, version byte 4, flags byte
  // 5, the length in bytes 6-9, then the weight sum's lowest digit index
  // and digit count (16 bits each) and its digits, then the product sum's.
  struct Change {
    const char *why;
    long at;  // from the end when negative
    int value;  // the byte's new value; -1 adds one to the length field
    int expected;
  };
  const Change changes[] = {
      {"magic byte 0", 0, 'R', RYN_EXACT_BAD_MAGIC},
      {"magic byte 3", 3, 0, RYN_EXACT_BAD_MAGIC},
      {"version 0", 4, 0, RYN_EXACT_BAD_VERSION},
      {"version 2", 4, 2, RYN_EXACT_BAD_VERSION},
      {"an unknown flag", 5, 0x80, RYN_EXACT_INVALID},
      {"a length one more than the bytes", 6, -1, RYN_EXACT_TRUNCATED},
      {"a weight digit index past the sum's range", 11, 0xff, RYN_EXACT_INVALID},
      {"a zero top digit", -1, 0, RYN_EXACT_INVALID},
  };
  for (const Change &c : changes) {
    Bytes b = good;
    const std::size_t at = c.at < 0 ? b.size() + static_cast<std::size_t>(c.at) : static_cast<std::size_t>(c.at);
    if (c.value == -1) {
      ++b[at];
    } else if (c.at < 0) {
      for (std::size_t i = 0; i < 4; ++i) b[b.size() - 1 - i] = 0;  // the whole top digit
    } else {
      b[at] = static_cast<unsigned char>(c.value);
    }
    refused(b, c.expected, c.why);
  }
}

// ---------------------------------------------------------------------------
// The states written on x86-64.

template <class T>
std::vector<T> parse_elements(const std::string &line, std::size_t count) {
  std::istringstream in(line);
  std::vector<T> out(count);
  std::string token;
  for (T &e : out) {
    in >> token;
    const std::uint64_t bits = std::strtoull(token.c_str(), nullptr, 16);
    if constexpr (sizeof(T) == 4) {
      const auto b32 = static_cast<std::uint32_t>(bits);
      std::memcpy(&e, &b32, sizeof e);
    } else {
      std::memcpy(&e, &bits, sizeof e);
    }
  }
  return out;
}

template <class T>
void add_line(ryn_exact_state &s, const std::string &weights, const std::string &samples, std::size_t count) {
  const std::vector<T> w = parse_elements<T>(weights, count), x = parse_elements<T>(samples, count);
  ryn::exact::add(s, w.data(), 1, x.data(), 1, count);
}

TEST(ExactVectors, StatesWrittenOnX86ReplayEverywhere) {
  std::ifstream in(RYN_EXACT_STATES_FILE);
  ASSERT_TRUE(in.good()) << "cannot open " << RYN_EXACT_STATES_FILE;
  std::string line, case_text;
  int cases = 0, failures = 0;
  ryn_exact_state built = {{0}};
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream h(line);
    std::string kind;
    h >> kind;
    if (kind == "case") {
      built = ryn_exact_state{{0}};
      case_text = line + "\n";
    } else if (kind == "add") {
      std::string type, weights, samples;
      std::size_t count;
      h >> type >> count;
      ASSERT_TRUE(std::getline(in, weights) && std::getline(in, samples));
      case_text += line + "\n" + weights + "\n" + samples + "\n";
      if (type == "float") {
        add_line<float>(built, weights, samples, count);
      } else if (type == "double") {
        add_line<double>(built, weights, samples, count);
      } else {
        ASSERT_EQ("long_double", type);
        const std::vector<double> w = parse_elements<double>(weights, count), x = parse_elements<double>(samples, count);
        const std::vector<long double> lw(w.begin(), w.end()), lx(x.begin(), x.end());
        ryn::exact::add(built, lw.data(), 1, lx.data(), 1, count);
      }
    } else {
      ASSERT_EQ("state", kind);
      std::string bytes_text, mean_text, total_text;
      h >> bytes_text >> mean_text >> total_text;
      const Bytes bytes = ryn_exact_test::from_hex(bytes_text);
      const double mean = ryn_test::double_from_bits(std::strtoull(mean_text.c_str(), nullptr, 16));
      const double total = ryn_test::double_from_bits(std::strtoull(total_text.c_str(), nullptr, 16));
      std::string bad;
      if (encoding(built) != bytes) bad += " the pairs serialise to " + ryn_exact_test::hex_bytes(encoding(built)) + ";";
      ryn_exact_state decoded = {{0}};
      double got_total = 0;
      if (ryn_exact_deserialize(&decoded, bytes.data(), bytes.size()) != RYN_EXACT_OK) {
        bad += " the written bytes do not decode;";
      } else {
        const double got = ryn::exact::finish(decoded, &got_total);
        if (!ryn_test::same_bits(mean, got) || !ryn_test::same_bits(total, got_total)) {
          bad += " decoded, finished as " + ryn_test::hex(got) + " total " + ryn_test::hex(got_total) + ";";
        }
        if (encoding(decoded) != bytes) bad += " decoded, serialises to other bytes;";
      }
      const double got = ryn::exact::finish(built, &got_total);
      if (!ryn_test::same_bits(mean, got) || !ryn_test::same_bits(total, got_total)) {
        bad += " the pairs finish as " + ryn_test::hex(got) + " total " + ryn_test::hex(got_total) + ";";
      }
      if (!bad.empty() && ++failures <= 5) ADD_FAILURE() << case_text << line << "\n ->" << bad;
      ++cases;
    }
  }
  EXPECT_EQ(0, failures);
  EXPECT_EQ(200, cases) << "the state file is incomplete";
}

}  // namespace
