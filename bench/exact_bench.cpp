// Time per pair of the correctly rounded mean, ryn_exact_wmean, through
// each of its kernels (forced by number: portable, AVX2,
// AVX-512, those this CPU runs) and through the run-time choice, beside the
// recurrence (ryn_stats_wmean) and a plain double loop (sum w*x / sum w)
// measured in the same run, on clustered and on wide data, float64 and
// float32, from 16 to 10^7 pairs; and the mean of 10^7 pairs split over
// std::thread::hardware_concurrency() threads, each adding its slice to its
// own accumulator, merged and finished.  Fixed seed.  Every exact figure
// must have given the portable kernel's bits, and the others a result near
// it; a benchmark that did not stops with an error.  bench/exact_report.py
// turns the JSON output into docs/exact_benchmarks.md.
#include <benchmark/benchmark.h>
#include <ryn/exact.h>
#include <ryn/stats.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "baselines.hpp"
#include "core/exact/kernels.hpp"

namespace {

namespace ed = ryn::exact_detail;

constexpr std::int64_t kCounts[] = {16, 10000, 100000, 10000000};

// The data sets of the accuracy report: clustered, samples 10^6 + U(-1,1)
// and weights U(2^-10, 1]; wide, weights 2^U(-40,40) and samples U(0,1000);
// and the Python benchmark's: normal, samples N(100, 10) and weights
// U(0.5, 1.5), whose largest exponent moves between blocks.  Then the
// clustered data with missing or special values at random places (a NaN
// weight is the way to leave a pair out), and a spread of binades far
// wider than the others'.
enum Shape : std::int64_t {
  kClustered = 0,
  kWide = 1,
  kNormal = 2,
  kNanWeights40 = 3,     // 1 weight in 40 NaN
  kNanWeights1000 = 4,   // 1 weight in 1000 NaN
  kNanSamples1000 = 5,   // 1 sample in 1000 NaN
  kInfSamples10000 = 6,  // 1 sample in 10^4 +inf
  kRejected = 7,         // 1 weight in 5 zero or negative
  kSpread = 8,           // samples +-2^U(-60,60), weights 2^U(-30,30)
  kShapes = 9
};

template <class T>
struct bench_data {
  std::vector<T> w, x;
  static const bench_data &get(std::int64_t shape, std::size_t n) {
    static bench_data d[kShapes];
    bench_data &out = d[shape];
    if (out.w.size() < n) {
      std::mt19937_64 rng(20261225 + static_cast<unsigned>(shape));
      out.w.resize(n);
      out.x.resize(n);
      std::uniform_real_distribution<double> unit(0, 1);
      std::normal_distribution<double> normal(100, 10);
      const double nan = std::numeric_limits<double>::quiet_NaN();
      const double inf = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < n; ++i) {
        double w, x;
        if (shape == kNormal) {
          w = 0.5 + unit(rng);
          x = normal(rng);
        } else if (shape == kWide) {
          w = std::exp2(80 * unit(rng) - 40);
          x = 1000 * unit(rng);
        } else if (shape == kSpread) {
          w = std::exp2(60 * unit(rng) - 30);
          x = std::exp2(120 * unit(rng) - 60) * (unit(rng) < 0.5 ? -1 : 1);
        } else {
          w = 0x1p-10 + (1 - 0x1p-10) * (1 - unit(rng));
          x = 1e6 + 2 * unit(rng) - 1;
          const double u = unit(rng);
          if (shape == kNanWeights40 && u < 1.0 / 40) w = nan;
          if (shape == kNanWeights1000 && u < 1e-3) w = nan;
          if (shape == kNanSamples1000 && u < 1e-3) x = nan;
          if (shape == kInfSamples10000 && u < 1e-4) x = inf;
          if (shape == kRejected && u < 0.2) w = u < 0.1 ? 0.0 : -w;
        }
        out.w[i] = static_cast<T>(w);
        out.x[i] = static_cast<T>(x);
      }
    }
    return out;
  }
};

// One state for every one-call benchmark, on the heap: the library's
// one-call functions keep theirs on the stack, and only its header words
// are cleared per call.
ryn_exact_state *scratch_state() {
  static std::unique_ptr<ryn_exact_state> s(new ryn_exact_state);
  return s.get();
}

template <class T>
void add_with(int kernel, ryn_exact_state *s, const T *w, const T *x, std::size_t n) {
  if constexpr (std::is_same_v<T, double>) {
    ed::add_double(kernel, s, w, 1, x, 1, n);
  } else {
    ed::add_float(kernel, s, w, 1, x, 1, n);
  }
}

// The portable kernel's mean: what every exact figure must give.
template <class T>
double reference(std::int64_t shape, std::size_t n) {
  const bench_data<T> &d = bench_data<T>::get(shape, n);
  ryn_exact_state *s = scratch_state();
  ryn_exact_clear(s);
  add_with(ed::kPortable, s, d.w.data(), d.x.data(), n);
  return ryn_exact_finish(s, nullptr);
}

void check(benchmark::State &state, double result, double expected, bool exact) {
  // The others: near it, or not finite where it is not (the recurrence's
  // infinite samples give inf or NaN by where they stand).
  const bool good = exact ? std::memcmp(&result, &expected, sizeof result) == 0
                          : std::fabs(result - expected) <= 1e-6 * std::fabs(expected) ||
                                (!std::isfinite(result) && !std::isfinite(expected));
  if (!good) {
    state.SkipWithError(("result " + std::to_string(result) + " is not near the exact mean " +
                         std::to_string(expected) + (exact ? " bit for bit" : ""))
                            .c_str());
  }
}

void per_pair(benchmark::State &state, std::size_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

// ryn_exact_wmean as it would run with kernel number `kernel`: the header
// cleared, the pairs added, the sums finished.
template <class T>
void forced(benchmark::State &state, int kernel) {
  const std::int64_t shape = state.range(0);
  const auto n = static_cast<std::size_t>(state.range(1));
  const bench_data<T> &d = bench_data<T>::get(shape, n);
  ryn_exact_state *s = scratch_state();
  double result = 0;
  for (auto _ : state) {
    ryn_exact_clear(s);
    add_with(kernel, s, d.w.data(), d.x.data(), n);
    result = ryn_exact_finish(s, nullptr);
    benchmark::DoNotOptimize(result);
  }
  check(state, result, reference<T>(shape, n), true);
  per_pair(state, n);
}

template <class T>
using routine_fn = double (*)(const T *, std::size_t, const T *, std::size_t, std::size_t) noexcept;

template <class T, routine_fn<T> routine, bool exact>
void call(benchmark::State &state) {
  const std::int64_t shape = state.range(0);
  const auto n = static_cast<std::size_t>(state.range(1));
  const bench_data<T> &d = bench_data<T>::get(shape, n);
  double result = 0;
  for (auto _ : state) {
    result = routine(d.w.data(), 1, d.x.data(), 1, n);
    benchmark::DoNotOptimize(result);
  }
  check(state, result, reference<T>(shape, n), exact);
  per_pair(state, n);
}

// All cores: the pairs cut into one slice per thread, each slice added to
// the thread's own accumulator, the accumulators merged and finished.
template <class T>
void threads(benchmark::State &state) {
  const std::int64_t shape = state.range(0);
  const auto n = static_cast<std::size_t>(state.range(1));
  const bench_data<T> &d = bench_data<T>::get(shape, n);
  const unsigned t = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::vector<ryn_exact_state> states(t);
  ryn_exact_state *merged = scratch_state();
  double result = 0;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < t; ++i) {
      pool.emplace_back([&, i] {
        const std::size_t lo = n * i / t, hi = n * (i + 1) / t;
        ryn_exact_clear(&states[i]);
        ryn::exact::add(states[i], d.w.data() + lo, 1, d.x.data() + lo, 1, hi - lo);
      });
    }
    for (std::thread &th : pool) th.join();
    ryn_exact_clear(merged);
    for (const ryn_exact_state &s : states) ryn_exact_merge(merged, &s);
    result = ryn_exact_finish(merged, nullptr);
    benchmark::DoNotOptimize(result);
  }
  check(state, result, reference<T>(shape, n), true);
  state.counters["threads"] = t;
  per_pair(state, n);
}

template <class T>
void register_type(const char *type) {
  auto name = [type](const std::string &routine) { return "wmean/" + routine + "/" + type; };
  auto args = [](benchmark::internal::Benchmark *b) {
    for (std::int64_t shape : {kClustered, kWide, kNormal}) {
      for (std::int64_t n : kCounts) b->Args({shape, n});
    }
    b->ArgNames({"shape", "count"});
  };
  for (int k = 0; k < ed::kKernelCount; ++k) {
    if (!ed::kernel_available(k)) continue;
    benchmark::RegisterBenchmark(name(std::string("exact_") + ed::kernel_name(k)).c_str(),
                                 [k](benchmark::State &s) { forced<T>(s, k); })
        ->Apply(args);
  }
  // The chosen kernel and the recurrence also on the data users have: the
  // clustered data with missing or special values, and a wide spread.
  auto with_users = [](benchmark::internal::Benchmark *b) {
    for (std::int64_t shape : {kClustered, kWide, kNormal}) {
      for (std::int64_t n : kCounts) b->Args({shape, n});
    }
    for (std::int64_t shape = kNanWeights40; shape < kShapes; ++shape)
      for (std::int64_t n : {std::int64_t{100000}, std::int64_t{10000000}}) b->Args({shape, n});
    b->ArgNames({"shape", "count"});
  };
  if constexpr (std::is_same_v<T, double>) {
    benchmark::RegisterBenchmark(name("exact").c_str(), call<T, ryn_exact_wmean, true>)
        ->Apply(with_users);
    benchmark::RegisterBenchmark(name("recurrence").c_str(), call<T, ryn_stats_wmean, false>)
        ->Apply(with_users);
  } else {
    benchmark::RegisterBenchmark(name("exact").c_str(), call<T, ryn_exact_float_wmean, true>)
        ->Apply(with_users);
    benchmark::RegisterBenchmark(name("recurrence").c_str(), call<T, ryn_stats_float_wmean, false>)
        ->Apply(with_users);
  }
  benchmark::RegisterBenchmark(name("plain").c_str(),
                               call<T, ryn_bench::ratio_of_sums<double, T>, false>)
      ->Apply(args);
  benchmark::RegisterBenchmark((std::string("threads/exact/") + type).c_str(), threads<T>)
      ->Args({kClustered, 10000000})
      ->Args({kWide, 10000000})
      ->Args({kNormal, 10000000})
      ->ArgNames({"shape", "count"})
      ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
  register_type<double>("double");
  register_type<float>("float");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
