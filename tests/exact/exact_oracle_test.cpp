// ryn_exact against the exact MPFR model (exact_oracle.hpp), bit for bit:
// the one-call functions and the accumulator, means and totals, on random
// calls of every shape (exact_calls.hpp) under random rounding modes and,
// on x86, random MXCSR settings, which the results must not depend on.  The
// model is first checked on hand-worked cases.
//
// The random calls are split into shards, one CTest test each, so that
// ctest -j runs them in parallel.  Environment:
//   RYN_EXACT_SEED=n    seed of the random calls (default 20261225)
//   RYN_EXACT_CASES=n   random calls per element type (default 1000000;
//                       the emulated and sanitizer presets set fewer)
//   RYN_EXACT_CASE=i    run only call i of the seed (replays a failure)
#include <ryn/exact.h>

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../test_support.hpp"
#include "exact_calls.hpp"
#include "exact_oracle.hpp"
#include "exact_support.hpp"

namespace {

using ryn_exact_test::recorded_call;
using ryn_test::splitmix;

const double kNan = ryn_test::double_from_bits(ryn_exact_oracle::kNanBits);

TEST(ExactOracle, NanBitsAreTheHeaders) {
  EXPECT_EQ(RYN_EXACT_NAN_BITS, ryn_exact_oracle::kNanBits);
}

// The model on cases worked by hand.
struct worked_case {
  const char *why;
  std::vector<double> w, x;
  double mean, total;
};

const double kMax = 0x1.fffffffffffffp+1023;
const std::vector<worked_case> kWorked = {
    {"one third, rounded once", {1, 1, 1}, {0, 0, 1}, 0x1.5555555555555p-2, 3},
    {"a tie rounds to the even neighbour below", {1, 1}, {1, 0x1.0000000000001p+0}, 0x1p+0, 2},
    {"a tie rounds to the even neighbour above",
     {1, 1},
     {0x1.0000000000001p+0, 0x1.0000000000002p+0},
     0x1.0000000000002p+0,
     2},
    {"just above a tie, by a weight of 2^-80",
     {1, 1, 0x1p-80},
     {1, 0x1.0000000000001p+0, 2},
     0x1.0000000000001p+0,
     2},
    {"products past the largest double",
     {kMax, kMax},
     {kMax, 1},
     0x1.fffffffffffffp+1022,
     INFINITY},
    {"exact cancellation gives +0", {3, 3}, {0x1p+1000, -0x1p+1000}, 0, 6},
    {"a subnormal tie rounds to even", {1, 1}, {0x1p-1074, 0x1p-1073}, 0x1p-1073, 2},
    {"half the smallest subnormal, negative, is -0", {1, 1}, {-0x1p-1074, 0}, -0.0, 2},
    {"rejected weights skip NaN samples",
     {0, -0.0, -1, NAN, -INFINITY, 2},
     {NAN, NAN, NAN, NAN, NAN, 5},
     5,
     2},
    {"a NaN sample", {1, 1}, {1, NAN}, kNan, 2},
    {"an infinite weight", {1, INFINITY}, {1, 1}, kNan, INFINITY},
    {"infinite samples of one sign", {1, 1, 1}, {INFINITY, -5, INFINITY}, INFINITY, 3},
    {"infinite samples of both signs", {1, 1}, {INFINITY, -INFINITY}, kNan, 2},
    {"no accepted pair", {0, -1}, {1, 1}, 0, 0},
};

TEST(ExactOracle, AgreesWithTheWorkedCases) {
  for (const worked_case &c : kWorked) {
    SCOPED_TRACE(c.why);
    ryn_exact_oracle::exact_sums s;
    s.add(c.w.data(), 1, c.x.data(), 1, c.w.size());
    EXPECT_SAME_BITS(c.mean, s.mean());
    EXPECT_SAME_BITS(c.total, s.total());
  }
}

// The library on the same cases, one call and accumulator.
TEST(Exact, WorkedCases) {
  for (const worked_case &c : kWorked) {
    SCOPED_TRACE(c.why);
    EXPECT_SAME_BITS(c.mean, ryn_exact_wmean(c.w.data(), 1, c.x.data(), 1, c.w.size()));
    ryn_exact_state s = {{0}};
    ryn_exact_add(&s, c.w.data(), 1, c.x.data(), 1, c.w.size());
    double total;
    EXPECT_SAME_BITS(c.mean, ryn_exact_finish(&s, &total));
    EXPECT_SAME_BITS(c.total, total);
  }
}

// The results the state file records are the model's: the file is written
// by the library, and only checked here against an independent model.
TEST(ExactOracle, AgreesWithTheStateFile) {
  const std::vector<ryn_exact_test::state_case> cases =
      ryn_exact_test::read_state_file(RYN_EXACT_STATES_FILE);
  ASSERT_EQ(200u, cases.size()) << "cannot read all of " << RYN_EXACT_STATES_FILE;
  for (const ryn_exact_test::state_case &c : cases) {
    ryn_exact_oracle::exact_sums model;
    for (const ryn_exact_test::segment &seg : c.segments) {
      ryn_exact_test::with_pairs(
          seg, [&](const auto *w, const auto *x, std::size_t n) { model.add(w, 1, x, 1, n); });
    }
    EXPECT_SAME_BITS(c.mean, model.mean()) << c.text;
    EXPECT_SAME_BITS(c.total, model.total()) << c.text;
  }
}

std::uint64_t seed() {
  return ryn_test::env_or("RYN_EXACT_SEED", 20261225);
}
std::uint64_t cases() {
  return ryn_test::env_or("RYN_EXACT_CASES", 1000000);
}

constexpr int kShards = 16;

// The calls [first, last) of shard `shard`, or the one call to replay.
struct call_range {
  std::uint64_t first, last;
};
call_range shard_range(int shard, int shards, std::uint64_t total) {
  const call_range r{total * shard / shards, total * (shard + 1) / shards};
  if (const char *one = std::getenv("RYN_EXACT_CASE")) {
    const std::uint64_t i = std::strtoull(one, nullptr, 0);
    return i >= r.first && i < r.last ? call_range{i, i + 1} : call_range{0, 0};
  }
  return r;
}

// Runs f under the call's rounding mode and, on x86 now and then, an MXCSR
// setting (its name left in *setting, else "default MXCSR"); false if f
// changed either.
template <class F>
bool under_environment(int fe_mode, splitmix &rng, const char **setting, F f) {
  ryn_test::rounding_scope scope(fe_mode);
  *setting = "default MXCSR";
#ifdef RYN_TEST_HAVE_MXCSR
  if (rng.chance(0.125)) {
    const auto &chosen = ryn_test::kMxcsrSettings[rng.below(std::size(ryn_test::kMxcsrSettings))];
    *setting = chosen.name;
    ryn_test::mxcsr_scope mxcsr(chosen.bits);
    const unsigned set = ryn_test::read_mxcsr() & ryn_test::kMxcsrControl;
    f();
    return (ryn_test::read_mxcsr() & ryn_test::kMxcsrControl) == set &&
           std::fegetround() == fe_mode;
  }
#else
  (void)rng;
#endif
  f();
  return std::fegetround() == fe_mode;
}

template <class T>
class ExactOracleShard : public ::testing::TestWithParam<int> {};

// Each call through the one-call function and through an accumulator.
template <class T>
void random_calls_match(int shard) {
  const std::uint64_t s = seed(), total = cases();
  const call_range r = shard_range(shard, kShards, total);
  const std::string type = ryn_test::type_names::GetName<T>(0);
  std::uint64_t pairs = 0, failures = 0, nan = 0, inf = 0, zero = 0, subnormal = 0;
  for (std::uint64_t i = r.first; i < r.last && failures < 10; ++i) {
    ryn_exact_test::Shape shape;
    const recorded_call<T> c = ryn_exact_test::exact_call<T>(s, i, &shape);
    splitmix env(s ^ i);
    double one_call = 0, finished = 0, total_weight = 0;
    bool kept;
    const char *setting;
    {
      ryn_oracle::poison_rejected_samples<T> poison(c);
      kept = under_environment(c.fe_mode, env, &setting, [&] {
        one_call =
            ryn::exact::wmean(c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
        ryn_exact_state state = {{0}};
        ryn::exact::add(state, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
        finished = ryn::exact::finish(state, &total_weight);
      });
    }
    ryn_exact_oracle::exact_sums model;
    model.add(c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
    const double mean = model.mean(), weight = model.total();
    pairs += c.count;
    nan += std::isnan(mean);
    inf += std::isinf(mean);
    zero += mean == 0;
    subnormal += std::fpclassify(mean) == FP_SUBNORMAL;
    if (!kept || !ryn_test::same_bits(mean, one_call) || !ryn_test::same_bits(mean, finished) ||
        !ryn_test::same_bits(weight, total_weight)) {
      ++failures;
      ADD_FAILURE() << type << " call " << i << " of seed " << s << " ("
                    << ryn_exact_test::shape_name(shape) << ", "
                    << ryn_test::rounding_mode_name(c.fe_mode) << ", " << setting << "): one call "
                    << ryn_test::hex(one_call) << ", add+finish " << ryn_test::hex(finished)
                    << " total " << ryn_test::hex(total_weight) << "; oracle "
                    << ryn_test::hex(mean) << " total " << ryn_test::hex(weight)
                    << (kept ? "" : "; the floating-point environment was changed") << "\n"
                    << ryn_oracle::describe(c) << "replay: RYN_EXACT_SEED=" << s
                    << " RYN_EXACT_CASES=" << total << " RYN_EXACT_CASE=" << i
                    << " ryn_exact_oracle_tests --gtest_filter='" << type << "/*'";
    }
  }
  std::printf("[ exact    ] %s: seed %" PRIu64 ", calls %" PRIu64 "..%" PRIu64 ", %" PRIu64
              " pairs; means: %" PRIu64 " NaN, %" PRIu64 " infinite, %" PRIu64 " zero, %" PRIu64
              " subnormal\n",
              type.c_str(), s, r.first, r.last, pairs, nan, inf, zero, subnormal);
}

struct shard_name {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P> &info) const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", info.param);
    return buf;
  }
};

using ExactOracleFloat = ExactOracleShard<float>;
using ExactOracleDouble = ExactOracleShard<double>;
using ExactOracleLongDouble = ExactOracleShard<long double>;
TEST_P(ExactOracleFloat, RandomCallsAreCorrectlyRounded) {
  random_calls_match<float>(GetParam());
}
TEST_P(ExactOracleDouble, RandomCallsAreCorrectlyRounded) {
  random_calls_match<double>(GetParam());
}
TEST_P(ExactOracleLongDouble, RandomCallsAreCorrectlyRounded) {
  random_calls_match<long double>(GetParam());
}
INSTANTIATE_TEST_SUITE_P(float, ExactOracleFloat, ::testing::Range(0, kShards), shard_name());
INSTANTIATE_TEST_SUITE_P(double, ExactOracleDouble, ::testing::Range(0, kShards), shard_name());
INSTANTIATE_TEST_SUITE_P(long_double, ExactOracleLongDouble, ::testing::Range(0, kShards),
                         shard_name());

// One accumulator fed calls of mixed element types, some of them into a
// second accumulator that is merged in: the mean and total of all their
// pairs.  A tenth as many cases as calls per type, in four shards.
struct segment_list {
  std::vector<recorded_call<float>> f;
  std::vector<recorded_call<double>> d;
  std::vector<recorded_call<long double>> l;
  std::string describe() const {
    std::string s;
    for (const auto &c : f) s += "float segment: " + ryn_oracle::describe(c);
    for (const auto &c : d) s += "double segment: " + ryn_oracle::describe(c);
    for (const auto &c : l) s += "long double segment: " + ryn_oracle::describe(c);
    return s;
  }
};

class ExactAccumulatorOracle : public ::testing::TestWithParam<int> {};

TEST_P(ExactAccumulatorOracle, MixedTypesAndMergesAreCorrectlyRounded) {
  const std::uint64_t s = seed(), total = cases() / 10;
  const call_range r = shard_range(GetParam(), kShards / 4, total);
  int failures = 0;
  for (std::uint64_t i = r.first; i < r.last && failures < 10; ++i) {
    splitmix rng(ryn_exact_test::exact_call_seed(s, i, 4));
    segment_list seg;
    ryn_exact_state state = {{0}}, other = {{0}};
    ryn_exact_oracle::exact_sums model;
    const int mode = ryn_test::kRoundingModes[rng.below(4)];
    for (long j = rng.between(1, 4); j > 0; --j) {
      const std::uint64_t index = i * 4 + static_cast<std::uint64_t>(j);
      ryn_exact_state &into = rng.chance(0.3) ? other : state;
      auto feed = [&](const auto &c) {
        ryn_test::rounding_scope scope(mode);
        ryn::exact::add(into, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
        model.add(c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
      };
      switch (rng.below(3)) {
        case 0:
          feed(seg.f.emplace_back(ryn_exact_test::exact_call<float>(s ^ 1, index)));
          break;
        case 1:
          feed(seg.d.emplace_back(ryn_exact_test::exact_call<double>(s ^ 1, index)));
          break;
        default:
          feed(seg.l.emplace_back(ryn_exact_test::exact_call<long double>(s ^ 1, index)));
          break;
      }
    }
    double weight;
    double mean;
    {
      ryn_test::rounding_scope scope(mode);
      ryn::exact::merge(state, other);
      mean = ryn::exact::finish(state, &weight);
    }
    if (!ryn_test::same_bits(model.mean(), mean) || !ryn_test::same_bits(model.total(), weight)) {
      ++failures;
      ADD_FAILURE() << "case " << i << " of seed " << s << " in "
                    << ryn_test::rounding_mode_name(mode) << ": mean " << ryn_test::hex(mean)
                    << " total " << ryn_test::hex(weight) << "; oracle "
                    << ryn_test::hex(model.mean()) << " total " << ryn_test::hex(model.total())
                    << "\n"
                    << seg.describe() << "replay: RYN_EXACT_SEED=" << s
                    << " RYN_EXACT_CASES=" << cases() << " RYN_EXACT_CASE=" << i
                    << " ryn_exact_oracle_tests --gtest_filter='*Accumulator*'";
    }
  }
}
INSTANTIATE_TEST_SUITE_P(mixed, ExactAccumulatorOracle, ::testing::Range(0, kShards / 4),
                         shard_name());

}  // namespace
