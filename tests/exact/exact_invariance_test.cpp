// The sums are exact, so nothing about how the pairs arrive may show: on
// random calls of every shape, a permutation of the pairs, a split into
// accumulators merged in random order, and the pairs spread over several
// threads (each its own accumulator, merged) all give the same mean and
// total bits and the same serialised bytes as one add of all the pairs.
//
// Environment: RYN_EXACT_SEED as for exact_oracle_test.cpp; RYN_EXACT_CASES
// scales the number of calls (a hundredth of it per element type here).
#include <ryn/exact.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.hpp"
#include "exact_calls.hpp"
#include "exact_support.hpp"

namespace {

using ryn_exact_test::byte_vector;
using ryn_exact_test::pair_set;
using ryn_test::splitmix;

std::uint64_t seed() {
  return ryn_test::env_or("RYN_EXACT_SEED", 20261225);
}

struct invariance_result {
  byte_vector bytes;
  double mean, total;
};
invariance_result result_of(const ryn_exact_state &s) {
  invariance_result r;
  r.bytes = ryn_exact_test::encoding(s);
  r.mean = ryn::exact::finish(s, &r.total);
  return r;
}

// What differs between two results, or nothing.
std::string difference(const char *what, const invariance_result &expected,
                       const invariance_result &got) {
  std::string bad;
  if (!ryn_test::same_bits(expected.mean, got.mean) ||
      !ryn_test::same_bits(expected.total, got.total)) {
    bad += std::string(" ") + what + ": mean " + ryn_test::hex(got.mean) + " total " +
           ryn_test::hex(got.total) + ", expected " + ryn_test::hex(expected.mean) + " total " +
           ryn_test::hex(expected.total) + ";";
  }
  if (expected.bytes != got.bytes) bad += std::string(" ") + what + ": other serialised bytes;";
  return bad;
}

template <class T>
class ExactInvariance : public ::testing::Test {};
TYPED_TEST_SUITE(ExactInvariance, ryn_test::element_types, ryn_test::type_names);

TYPED_TEST(ExactInvariance, OrderSplitsAndMergesLeaveNoTrace) {
  using T = TypeParam;
  const std::uint64_t s = seed(), cases = ryn_test::env_or("RYN_EXACT_CASES", 1000000) / 100;
  int failures = 0;
  for (std::uint64_t i = 0; i < cases && failures < 10; ++i) {
    const ryn_oracle::recorded_call<T> call = ryn_exact_test::exact_call<T>(s, i);
    const pair_set<T> p = ryn_exact_test::pairs_of(call);
    const std::size_t n = p.size();
    splitmix rng(s ^ (i * 0x9e3779b97f4a7c15u));

    ryn_exact_state whole = {{0}};
    ryn::exact::add(whole, call.weights(), call.weight_stride, call.values(), call.value_stride,
                    call.count);
    const invariance_result expected = result_of(whole);
    std::string bad;
    bad += ryn_test::same_bits(expected.mean,
                               ryn::exact::wmean(call.weights(), call.weight_stride, call.values(),
                                                 call.value_stride, call.count))
               ? ""
               : " the one-call mean differs;";

    // A permutation.
    pair_set<T> shuffled = p;
    for (std::size_t k = n; k > 1; --k) {
      const std::size_t j = rng.below(k);
      std::swap(shuffled.w[k - 1], shuffled.w[j]);
      std::swap(shuffled.x[k - 1], shuffled.x[j]);
    }
    ryn_exact_state permuted = {{0}};
    ryn_exact_test::add(permuted, shuffled, 0, n);
    bad += difference("permuted", expected, result_of(permuted));

    // Cut into up to 8 chunks at random points, each chunk added to its own
    // accumulator, or a few chunks to one; merged in random order.
    const std::size_t chunks = 1 + rng.below(8);
    std::vector<std::size_t> cuts = {0, n};
    for (std::size_t k = 1; k < chunks; ++k) cuts.push_back(rng.below(n + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<ryn_exact_state> parts(chunks, ryn_exact_state{{0}});
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
      ryn_exact_test::add(parts[rng.below(chunks)], shuffled, cuts[k], cuts[k + 1]);
    for (std::size_t k = chunks; k > 1; --k) std::swap(parts[k - 1], parts[rng.below(k)]);
    ryn_exact_state merged = parts[0];
    for (std::size_t k = 1; k < chunks; ++k) ryn::exact::merge(merged, parts[k]);
    bad += difference("split and merged", expected, result_of(merged));

    // An accumulator merged into itself holds every pair twice.
    ryn_exact_state doubled = whole, twice = whole;
    ryn::exact::merge(doubled, doubled);
    ryn_exact_test::add(twice, p, 0, n);
    bad += difference("merged into itself", result_of(twice), result_of(doubled));

    if (!bad.empty()) {
      ++failures;
      ADD_FAILURE() << ryn_test::type_names::GetName<T>(0) << " call " << i << " of seed " << s
                    << ":" << bad << "\n"
                    << ryn_oracle::describe(call);
    }
  }
}

// An accumulator merged into itself 40 times holds every pair 2^40 times:
// the same mean, the total times 2^40, whatever the accumulator does inside
// to keep its sums from overflowing as they grow (its limbs take many
// doublings, beyond 2^30 of its deposits).
TEST(ExactMerge, RepeatedSelfMergesScaleTheTotalAlone) {
  const std::uint64_t s = seed();
  for (std::uint64_t i = 0; i < 200; ++i) {
    const ryn_oracle::recorded_call<double> c = ryn_exact_test::exact_call<double>(s, i);
    ryn_exact_state state = {{0}};
    ryn::exact::add(state, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
    double total;
    const double mean = ryn::exact::finish(state, &total);
    const double scaled = std::ldexp(total, 40);
    if (!std::isfinite(scaled) || (total != 0 && std::fpclassify(total) != FP_NORMAL)) continue;
    for (int k = 0; k < 40; ++k) ryn::exact::merge(state, state);
    double merged_total;
    EXPECT_SAME_BITS(mean, ryn::exact::finish(state, &merged_total)) << "call " << i << "\n"
                                                                     << ryn_oracle::describe(c);
    EXPECT_SAME_BITS(scaled, merged_total) << "call " << i;
  }
}

// Large calls spread over 1 to 16 threads, each adding its share (a
// contiguous slice, or every k-th pair) to its own accumulator; the main
// thread merges them in random order.
TEST(ExactThreads, AnyNumberOfThreadsGivesTheSameBytes) {
  const std::uint64_t s = seed();
  splitmix rng(s);
  for (int trial = 0; trial < 6; ++trial) {
    ryn_exact_test::pair_set<double> p;
    while (p.size() < 200000) {
      const ryn_oracle::recorded_call<double> c =
          ryn_exact_test::exact_call<double>(s ^ 7, rng.bits() % 100000);
      const pair_set<double> q = ryn_exact_test::pairs_of(c);
      p.w.insert(p.w.end(), q.w.begin(), q.w.end());
      p.x.insert(p.x.end(), q.x.begin(), q.x.end());
    }
    ryn_exact_state whole = {{0}};
    ryn_exact_test::add(whole, p, 0, p.size());
    const invariance_result expected = result_of(whole);
    for (unsigned threads : {1u, 2u, 3u, 4u, 7u, 16u, std::thread::hardware_concurrency()}) {
      if (threads == 0) continue;
      const bool interleaved = rng.chance(0.5);
      std::vector<ryn_exact_state> states(threads, ryn_exact_state{{0}});
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          if (interleaved) {
            for (std::size_t at = t; at < p.size(); at += threads * 1000) {
              ryn::exact::add(states[t], &p.w[at], threads, &p.x[at], threads,
                              std::min<std::size_t>(1000, (p.size() - at + threads - 1) / threads));
            }
          } else {
            ryn_exact_test::add(states[t], p, p.size() * t / threads, p.size() * (t + 1) / threads);
          }
        });
      }
      for (std::thread &t : pool) t.join();
      for (std::size_t k = threads; k > 1; --k) std::swap(states[k - 1], states[rng.below(k)]);
      ryn_exact_state merged = {{0}};
      for (const ryn_exact_state &st : states) ryn::exact::merge(merged, st);
      const std::string bad =
          difference(interleaved ? "interleaved" : "sliced", expected, result_of(merged));
      EXPECT_TRUE(bad.empty()) << "trial " << trial << ", " << threads << " threads:" << bad;
    }
  }
}

}  // namespace
