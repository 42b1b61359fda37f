// Serialisation: every accumulator decodes from its bytes to one that
// finishes, serialises and keeps adding exactly as the original; the states
// written on x86-64 (vectors/exact_states.txt) come out of the same pairs
// as the same bytes on every platform and decode to the same results; and
// malformed bytes are refused with their error code, the state untouched.
#include <ryn/exact.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "exact_calls.hpp"
#include "exact_support.hpp"

namespace {

using ryn_exact_test::byte_vector;
using ryn_exact_test::encoding;

bool same_state(const ryn_exact_state &a, const ryn_exact_state &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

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
    const byte_vector bytes = encoding(original);
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), std::size_t{RYN_EXACT_SERIALIZED_MAX});

    // Too small a buffer: the length is returned, nothing is written.
    byte_vector small(bytes.size() - 1, 0xa5);
    EXPECT_EQ(bytes.size(), ryn_exact_serialize(&original, small.data(), small.size()));
    EXPECT_EQ(byte_vector(bytes.size() - 1, 0xa5), small);

    ryn_exact_state decoded = dirty;
    ASSERT_EQ(RYN_EXACT_OK, ryn_exact_deserialize(&decoded, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, encoding(decoded));
    double total, decoded_total;
    EXPECT_SAME_BITS(ryn::exact::finish(original, &total),
                     ryn::exact::finish(decoded, &decoded_total));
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
  const byte_vector bytes = encoding(zero);
  ASSERT_EQ(RYN_EXACT_OK, ryn_exact_deserialize(&decoded, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, encoding(decoded));
}

// Malformed bytes, each refused with its code, the state untouched.
TEST(ExactSerialize, MalformedBytesAreRefused) {
  const ryn_exact_state source = random_state(5);
  const byte_vector good = encoding(source);
  const ryn_exact_state before = random_state(6);
  auto refused = [&](const byte_vector &b, int expected, const std::string &why) {
    ryn_exact_state s = before;
    EXPECT_EQ(expected, ryn_exact_deserialize(&s, b.data(), b.size())) << why;
    EXPECT_TRUE(same_state(before, s)) << why << ": the state was changed";
  };
  for (std::size_t n = 0; n < good.size(); ++n) {
    refused(byte_vector(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)),
            RYN_EXACT_TRUNCATED,
            "the first " + std::to_string(n) + " of " + std::to_string(good.size()) + " bytes");
  }
  for (unsigned char extra : {0x00, 0x01, 0xff}) {
    byte_vector b = good;
    b.push_back(extra);
    refused(b, RYN_EXACT_INVALID, "a trailing byte " + std::to_string(extra));
  }
  // Fields of the encoding (its layout is documented in
  // core/exact/encoding.hpp): magic bytes 0-3, version byte 4, flags byte
  // 5, the length in bytes 6-9, then the weight sum's lowest digit index
  // and digit count (16 bits each) and its digits, then the product sum's.
  struct change_case {
    const char *why;
    long at;    // from the end when negative
    int value;  // the byte's new value; -1 adds one to the length field
    int expected;
  };
  const change_case changes[] = {
      {"magic byte 0", 0, 'R', RYN_EXACT_BAD_MAGIC},
      {"magic byte 3", 3, 0, RYN_EXACT_BAD_MAGIC},
      {"version 0", 4, 0, RYN_EXACT_BAD_VERSION},
      {"version 2", 4, 2, RYN_EXACT_BAD_VERSION},
      {"an unknown flag", 5, 0x80, RYN_EXACT_INVALID},
      {"a length one more than the bytes", 6, -1, RYN_EXACT_TRUNCATED},
      {"a weight digit index past the sum's range", 11, 0xff, RYN_EXACT_INVALID},
      {"a zero top digit", -1, 0, RYN_EXACT_INVALID},
  };
  for (const change_case &c : changes) {
    byte_vector b = good;
    const std::size_t at =
        c.at < 0 ? b.size() + static_cast<std::size_t>(c.at) : static_cast<std::size_t>(c.at);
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

TEST(ExactVectors, StatesWrittenOnX86ReplayEverywhere) {
  const std::vector<ryn_exact_test::state_case> cases =
      ryn_exact_test::read_state_file(RYN_EXACT_STATES_FILE);
  ASSERT_EQ(200u, cases.size()) << "cannot read all of " << RYN_EXACT_STATES_FILE;
  int failures = 0;
  for (const ryn_exact_test::state_case &c : cases) {
    ryn_exact_state built = {{0}};
    for (const ryn_exact_test::segment &seg : c.segments) {
      ryn_exact_test::with_pairs(seg, [&](const auto *w, const auto *x, std::size_t n) {
        ryn::exact::add(built, w, 1, x, 1, n);
      });
    }
    std::string bad;
    if (encoding(built) != c.state)
      bad += " the pairs serialise to " + ryn_exact_test::hex_bytes(encoding(built)) + ";";
    ryn_exact_state decoded = {{0}};
    double total = 0;
    if (ryn_exact_deserialize(&decoded, c.state.data(), c.state.size()) != RYN_EXACT_OK) {
      bad += " the written bytes do not decode;";
    } else {
      const double mean = ryn::exact::finish(decoded, &total);
      if (!ryn_test::same_bits(c.mean, mean) || !ryn_test::same_bits(c.total, total)) {
        bad +=
            " decoded, finished as " + ryn_test::hex(mean) + " total " + ryn_test::hex(total) + ";";
      }
      if (encoding(decoded) != c.state) bad += " decoded, serialises to other bytes;";
    }
    const double mean = ryn::exact::finish(built, &total);
    if (!ryn_test::same_bits(c.mean, mean) || !ryn_test::same_bits(c.total, total)) {
      bad += " the pairs finish as " + ryn_test::hex(mean) + " total " + ryn_test::hex(total) + ";";
    }
    if (!bad.empty() && ++failures <= 5) ADD_FAILURE() << c.text << " ->" << bad;
  }
  EXPECT_EQ(0, failures);
}

}  // namespace
