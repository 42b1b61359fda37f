// ryn_stream against the oracle's model of it (oracle/mpfr_oracle.hpp),
// bit for bit: the states that resume writes, totals included; merges of
// the states of a call's two parts and of states drawn at random, invalid
// ones among them; and their finished means and totals, in every rounding
// mode.
//
// Environment: RYN_ORACLE_SEED and RYN_ORACLE_CASES as for oracle_test.cpp
// (a tenth of the cases here).
#include <ryn/stream.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle/differential.hpp"
#include "oracle/mpfr_oracle.hpp"
#include "oracle/random_calls.hpp"
#include "oracle/stream_finish.hpp"
#include "stream_support.hpp"
#include "test_support.hpp"

namespace {

using ryn_test::state_of;
using ryn_test::x87_normal;

ryn_oracle::stream_state model(const ryn_stream_state &s) {
  ryn_oracle::stream_state m;
  std::memcpy(m.bytes, s.bytes, sizeof m.bytes);
  return m;
}
ryn_stream_state library_state(const ryn_oracle::stream_state &m) {
  ryn_stream_state s;
  std::memcpy(s.bytes, m.bytes, sizeof s.bytes);
  return s;
}

// What differs between the library's state and finish and the model's.
std::string compare(const char *what, const ryn_stream_state &got,
                    const ryn_oracle::stream_state &expected, int mode) {
  std::string bad;
  if (!ryn_test::same_state(library_state(expected), got)) {
    bad += std::string(" ") + what + " " + ryn_test::hex(got) + ", model " +
           ryn_test::hex(library_state(expected)) + ";";
  }
  const std::string finished = ryn_test::finish_mismatch(got, expected, mode);
  if (!finished.empty()) bad += std::string(" ") + what + " " + finished + ";";
  return bad;
}

TEST(StreamOracle, AgreesWithWorkedMerges) {
  // (1, 2) then (3, 6): total 4, mean 5; an empty later state changes nothing.
  const ryn_oracle::stream_state a = model(state_of(ryn_test::kOne, x87_normal(1)));
  const ryn_oracle::stream_state b =
      model(state_of(x87_normal(1, std::uint64_t{1} << 62), x87_normal(2, std::uint64_t{1} << 62)));
  EXPECT_SAME_STATE(state_of(x87_normal(2), x87_normal(2, std::uint64_t{1} << 61)),
                    library_state(ryn_oracle::merge(a, b, FE_TONEAREST)));
  EXPECT_SAME_STATE(library_state(a),
                    library_state(ryn_oracle::merge(a, ryn_oracle::stream_state{}, FE_TONEAREST)));
  EXPECT_SAME_STATE(
      ryn_test::kPoisonState,
      library_state(ryn_oracle::merge(a, model(state_of(ryn_test::kMinusZero, ryn_test::kPlusZero)),
                                      FE_TONEAREST)));
}

template <class T>
class StreamOracle : public ::testing::Test {};
TYPED_TEST_SUITE(StreamOracle, ryn_test::element_types, ryn_test::type_names);

// A random call cut in two: the first part resumed from the empty state or
// from a random one, the second from the empty state, and the two merged.
TYPED_TEST(StreamOracle, RandomCallsResumeAndMergeAsTheModel) {
  using T = TypeParam;
  const std::uint64_t seed = ryn_test::env_or("RYN_ORACLE_SEED", 20261222);
  const std::uint64_t cases = ryn_test::env_or("RYN_ORACLE_CASES", 350000) / 10;
  int failures = 0;
  for (std::uint64_t i = 0; i < cases && failures < 10; ++i) {
    const ryn_oracle::recorded_call<T> c = ryn_oracle::random_call<T>(seed, i);
    ryn_test::splitmix rng(seed ^ (i * 0x2545f4914f6cdd1du));
    const ryn_stream_state start =
        rng.chance(0.75) ? ryn_stream_state{} : ryn_test::random_state(rng, 0.05);
    const std::size_t split = rng.below(c.count + 1);
    const T *w = c.weights(), *x = c.values();
    const T *w2 = c.count == 0 ? w : w + split * c.weight_stride;
    const T *x2 = c.count == 0 ? x : x + split * c.value_stride;
    ryn_stream_state first = start, second{};
    {
      ryn_test::rounding_scope scope(c.fe_mode);
      ryn::stream::resume(first, w, c.weight_stride, x, c.value_stride, split);
      ryn::stream::resume(second, w2, c.weight_stride, x2, c.value_stride, c.count - split);
    }
    ryn_stream_state merged = first;
    {
      ryn_test::rounding_scope scope(c.fe_mode);
      ryn::stream::merge(merged, second);
    }
    const int mode = ryn_oracle::oracle_mode(c.fe_mode);
    const ryn_oracle::stream_state m_first =
        ryn_oracle::resume(model(start), w, c.weight_stride, x, c.value_stride, split, mode);
    const ryn_oracle::stream_state m_second = ryn_oracle::resume(
        ryn_oracle::stream_state{}, w2, c.weight_stride, x2, c.value_stride, c.count - split, mode);
    const ryn_oracle::stream_state m_merged = ryn_oracle::merge(m_first, m_second, mode);
    const std::string bad = compare("first part", first, m_first, c.fe_mode) +
                            compare("second part", second, m_second, c.fe_mode) +
                            compare("merged", merged, m_merged, c.fe_mode);
    if (!bad.empty()) {
      ++failures;
      ADD_FAILURE() << "call " << i << " of seed " << seed << ", from " << ryn_test::hex(start)
                    << ", split at " << split << ":" << bad << "\n"
                    << ryn_oracle::describe(c);
    }
  }
}

// States of every class, valid and invalid, merged in every rounding mode.
TEST(StreamOracle, RandomStatesMergeAsTheModel) {
  const std::uint64_t seed = ryn_test::env_or("RYN_ORACLE_SEED", 20261222);
  const std::uint64_t cases = ryn_test::env_or("RYN_ORACLE_CASES", 350000) / 10;
  ryn_test::splitmix rng(seed);
  int failures = 0;
  for (std::uint64_t i = 0; i < cases && failures < 10; ++i) {
    const int mode = ryn_test::kRoundingModes[rng.below(4)];
    const ryn_stream_state a = ryn_test::random_state(rng, 0.1);
    const ryn_stream_state b = ryn_test::random_state(rng, 0.1);
    ryn_stream_state merged = a;
    {
      ryn_test::rounding_scope scope(mode);
      ryn::stream::merge(merged, b);
    }
    const ryn_oracle::stream_state expected =
        ryn_oracle::merge(model(a), model(b), ryn_oracle::oracle_mode(mode));
    const std::string bad =
        compare("merged", merged, expected, mode) + compare("earlier", a, model(a), mode);
    if (!bad.empty()) {
      ++failures;
      ADD_FAILURE() << ryn_test::hex(a) << " then " << ryn_test::hex(b) << " in "
                    << ryn_test::rounding_mode_name(mode) << ":" << bad;
    }
  }
}

}  // namespace
