// Concurrent calls on the same arrays give the same bits as a lone call: the
// library has no shared state to race on.
#include <ryn/stats.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

template <class T>
class Concurrency : public ::testing::Test {};
TYPED_TEST_SUITE(Concurrency, ryn_test::ElementTypes, ryn_test::TypeNames);

TYPED_TEST(Concurrency, SameArraysFromManyThreads) {
  using T = TypeParam;
  constexpr std::size_t kPairs = 4096;
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 200;

  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> weight(-0.25, 1.0);  // some rejected
  std::normal_distribution<double> sample(100.0, 30.0);
  std::vector<T> data(2 * kPairs);  // interleaved {weight, sample}
  for (std::size_t i = 0; i < kPairs; ++i) {
    data[2 * i] = static_cast<T>(weight(rng));
    data[2 * i + 1] = static_cast<T>(sample(rng));
  }
  const T *w = data.data();
  const T *x = data.data() + 1;
  const double expected = ryn::wmean(w, 2, x, 2, kPairs);

  std::vector<std::uint64_t> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kCallsPerThread; ++k) {
        const double got = ryn::wmean(w, 2, x, 2, kPairs);
        if (!ryn_test::same_bits(expected, got)) ++mismatches[t];
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0u, mismatches[t]) << "thread " << t;
}

}  // namespace
