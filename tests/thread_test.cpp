// Concurrent calls on the same arrays give the same bits as a lone call: the
// library has no shared state to race on.  On Windows, the x87 precision
// of the threads the system starts.
#include <ryn/stats.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <float.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "test_support.hpp"

namespace {

template <class T>
class Concurrency : public ::testing::Test {};
TYPED_TEST_SUITE(Concurrency, ryn_test::element_types, ryn_test::type_names);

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

  ryn_test::expect_no_mismatch_on_threads(kThreads, [&](int) {
    int mismatches = 0;
    for (int k = 0; k < kCallsPerThread; ++k) {
      if (!ryn_test::same_bits(expected, ryn::wmean(w, 2, x, 2, kPairs))) ++mismatches;
    }
    return mismatches;
  });
}

#if defined(_WIN32) && defined(RYN_TEST_HAVE_MXCSR)
// Windows starts its threads with the x87 at 53-bit precision; MinGW's
// runtime sets 64 bits for the main thread and std::thread (the test above),
// but a thread of _beginthreadex or CreateThread keeps the 53.  The native
// backend computes at the caller's precision, so there it gives other bits,
// until MinGW's _fpreset() sets the default environment, the remedy the
// README gives; the software backend ignores the setting.  0.2 and 1.0 with
// equal weights: 0.6 at 64 bits, one ulp above at 53.
struct windows_thread_call {
  bool reset;
  unsigned precision;
  double mean;
};
unsigned __stdcall call_in_windows_thread(void *argument) {
  windows_thread_call &call = *static_cast<windows_thread_call *>(argument);
  if (call.reset) _fpreset();
  call.precision = ryn_test::read_x87_control() & ryn_test::kX87Precision;
  const double w[] = {1.0, 1.0};
  const double x[] = {0.2, 1.0};
  call.mean = ryn_stats_wmean(w, 1, x, 1, 2);
  return 0;
}
windows_thread_call run_in_windows_thread(bool reset) {
  windows_thread_call call{reset, 0, 0.0};
  const std::uintptr_t thread =
      _beginthreadex(nullptr, 0, call_in_windows_thread, &call, 0, nullptr);
  EXPECT_NE(0u, thread);
  if (thread != 0) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
  }
  return call;
}

TEST(WindowsThreads, StartAt53BitsUntilFpreset) {
  const windows_thread_call plain = run_in_windows_thread(false);
  EXPECT_EQ(0x0200u, plain.precision)
      << "Windows started the thread at another precision than the README says";
  EXPECT_SAME_BITS(RYN_TEST_SOFT_BACKEND ? 0x1.3333333333333p-1 : 0x1.3333333333334p-1, plain.mean);
  const windows_thread_call reset = run_in_windows_thread(true);
  EXPECT_EQ(0x0300u, reset.precision);
  EXPECT_SAME_BITS(0x1.3333333333333p-1, reset.mean);
}
#endif

}  // namespace
