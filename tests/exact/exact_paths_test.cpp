// Every kernel of the library's table that this CPU runs, forced, against
// the portable kernel on the random calls of exact_calls.hpp: the same
// serialised state after adding a call (into an empty accumulator and into
// one that already holds pairs), so the same mean and total.  Kernels this
// CPU cannot run are listed as skipped, so a run on a machine without them
// says what it did not check.
//
// Environment: RYN_EXACT_SEED as for exact_oracle_test.cpp; RYN_EXACT_CASES
// scales the number of calls (a tenth of it per element type here).
#include <ryn/exact.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "../test_support.hpp"
#include "core/exact/kernels.hpp"
#include "exact_calls.hpp"
#include "exact_support.hpp"

namespace {

namespace ed = ryn::exact_detail;

template <class T>
void add_with(const ed::kernel &k, ryn_exact_state &s, const ryn_oracle::Call<T> &c) {
  if constexpr (std::is_same_v<T, double>) {
    k.add_double(&s, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
  } else {
    k.add_float(&s, c.weights(), c.weight_stride, c.values(), c.value_stride, c.count);
  }
}

template <class T>
class ExactPaths : public ::testing::Test {};
using FastTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(ExactPaths, FastTypes, ryn_test::TypeNames);

TYPED_TEST(ExactPaths, EveryKernelGivesThePortableBytes) {
  using T = TypeParam;
  int count;
  const ed::kernel *table = ed::kernel_table(&count);
  ASSERT_GE(count, 1);
  ASSERT_STREQ("portable", table[0].name);
  const std::uint64_t seed = ryn_test::env_or("RYN_EXACT_SEED", 20261225);
  const std::uint64_t cases = ryn_test::env_or("RYN_EXACT_CASES", 1000000) / 10;
  for (int k = 1; k < count; ++k) {
    if (!ed::kernel_available(k)) {
      std::printf("[ skipped  ] kernel %s: this CPU does not run it\n", table[k].name);
      continue;
    }
    int failures = 0;
    ryn_exact_state before = {{0}};  // pairs of the previous call
    for (std::uint64_t i = 0; i < cases && failures < 10; ++i) {
      const ryn_oracle::Call<T> c = ryn_exact_test::exact_call<T>(seed, i);
      ryn_test::Rng rng(seed ^ i);
      ryn_exact_state reference = rng.chance(0.5) ? before : ryn_exact_state{{0}}, fast = reference;
      {
        ryn_oracle::PoisonRejectedSamples<T> poison(c);
        ryn_test::RoundingScope scope(c.fe_mode);
        add_with(table[0], reference, c);
        add_with(table[k], fast, c);
      }
      const ryn_exact_test::Bytes expected = ryn_exact_test::serialized(reference), got = ryn_exact_test::serialized(fast);
      double total, fast_total;
      const double mean = ryn::exact::finish(reference, &total), fast_mean = ryn::exact::finish(fast, &fast_total);
      if (expected != got || !ryn_test::same_bits(mean, fast_mean) || !ryn_test::same_bits(total, fast_total)) {
        ++failures;
        ADD_FAILURE() << "kernel " << table[k].name << ", " << ryn_test::TypeNames::GetName<T>(0) << " call " << i
                      << " of seed " << seed << ": mean " << ryn_test::hex(fast_mean) << " total "
                      << ryn_test::hex(fast_total) << ", portable " << ryn_test::hex(mean) << " total "
                      << ryn_test::hex(total) << (expected != got ? "; other serialised bytes" : "") << "\n"
                      << ryn_oracle::describe(c);
      }
      before = i % 16 == 15 ? ryn_exact_state{{0}} : reference;
    }
    std::printf("[ kernel   ] %s: %llu calls compared with the portable kernel\n", table[k].name,
                static_cast<unsigned long long>(cases));
  }
}

}  // namespace
