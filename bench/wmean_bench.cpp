// Time per pair of the three library functions beside the latency floor and
// the routines callers would otherwise use, for contiguous and strided
// arrays, cache-resident to memory-bound counts, and 0 %, 50 % and 100 % of
// pairs rejected; and the two backends (and the same recurrence in
// binary128) side by side on data of several shapes.  bench/report.py turns
// the JSON output into tables of ratios measured in the same run.
#include <benchmark/benchmark.h>
#include <ryn/stats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselines.hpp"
#include "soft_library.hpp"

#if RYN_BENCH_HAVE_BOOST
#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/weighted_mean.hpp>
#endif

namespace {

constexpr std::int64_t kCounts[] = {16, 256, 4096, 65536, 1 << 20, 10000000};
// From this count on, the long double arrays at stride 8 (8 MB each)
// outgrow the core's own caches and share the machine's, and the library
// and its floor are also timed side by side (run_paired).
constexpr std::int64_t kFirstUncachedCount = 65536;
constexpr std::int64_t kStrides[] = {1, 2, 8};
constexpr std::int64_t kRejectPercent[] = {0, 50, 100};

// Fixed-seed data per element type, stride and rejection rate, shared by
// every routine and count: generated as far as the largest count asked for
// so far, so a filtered run only builds what it times.  Weights are in
// (0, 1]; rejected ones are their negatives, placed at random so the branch
// is as unpredictable as in real data.
template <class T>
struct pair_data {
  std::int64_t stride = -1, reject = -1;
  std::size_t pairs = 0;
  std::vector<T> weights, values;
  std::mt19937_64 rng{20261222};

  static const pair_data &get(std::int64_t stride, std::int64_t reject, std::size_t n) {
    static pair_data d;
    if (d.stride != stride || d.reject != reject) {
      d = pair_data();
      d.stride = stride;
      d.reject = reject;
    }
    if (n > d.pairs) {
      const std::size_t s = static_cast<std::size_t>(stride);
      d.weights.resize((n - 1) * s + 1, T(0.5));
      d.values.resize((n - 1) * s + 1, T(100));
      std::uniform_real_distribution<double> weight(0x1p-20, 1.0);
      std::normal_distribution<double> sample(100.0, 10.0);
      std::uniform_int_distribution<int> percent(0, 99);
      for (std::size_t i = d.pairs; i < n; ++i) {
        const T w = static_cast<T>(weight(d.rng));
        d.weights[i * s] = percent(d.rng) < reject ? -w : w;
        d.values[i * s] = static_cast<T>(sample(d.rng));
      }
      d.pairs = n;
    }
    return d;
  }
};

#if RYN_BENCH_HAVE_BOOST
template <class T>
double boost_weighted_mean(const T *w, std::size_t ws, const T *x, std::size_t xs,
                           std::size_t n) noexcept {
  namespace acc = boost::accumulators;
  acc::accumulator_set<T, acc::stats<acc::tag::weighted_mean>, T> a;
  for (std::size_t i = 0; i != n; ++i) {
    if (!(w[i * ws] > 0)) continue;
    a(x[i * xs], acc::weight = w[i * ws]);
  }
  return static_cast<double>(acc::weighted_mean(a));
}
#endif

// Every routine timed has the library's signature, so each is the same
// out-of-line call.
template <class T>
using routine_pointer = double (*)(const T *, std::size_t, const T *, std::size_t,
                                   std::size_t) noexcept;

// What was timed must be plausible: near the samples' mean of 100 (the
// floor is a moving average, so only near), 0 when every pair is rejected.
void check_plausible(benchmark::State &state, double result, bool none_accepted) {
  if (none_accepted ? result != 0 : !(std::fabs(result - 100) < 50)) {
    state.SkipWithError(("implausible result " + std::to_string(result)).c_str());
  }
}

template <class T, routine_pointer<T> routine>
void run(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto stride = static_cast<std::size_t>(state.range(1));
  const pair_data<T> &d = pair_data<T>::get(state.range(1), state.range(2), n);
  double result = 0;
  for (auto _ : state) {
    result = routine(d.weights.data(), stride, d.values.data(), stride, n);
    benchmark::DoNotOptimize(result);
  }
  check_plausible(state, result, state.range(2) == 100);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The library and its floor called in turn on the same data, each call
// timed on its own, all pairs accepted; the arguments are count and stride.
// Once the arrays outgrow the core's own caches, the time per pair follows
// how much of the shared cache and memory bandwidth the machine's other
// tenants take, which changes from one tenth of a second to the next: the
// fastest repetitions of two separate benchmarks may then come from
// different states of the machine.  Here every quiet spell falls on both.
// Each iteration runs library, floor, floor, library, so that each routine
// runs once first and once last, and neither always finds the data as the
// other left them.  Reports the fastest call of each, per pair, and the
// median over the iterations of the library's time over the floor's.
// Items processed counts the pairs of both routines.
template <class T>
void run_paired(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto stride = static_cast<std::size_t>(state.range(1));
  const pair_data<T> &d = pair_data<T>::get(state.range(1), 0, n);
  const routine_pointer<T> routines[2] = {ryn::wmean, ryn_bench::latency_floor<T>};
  double fastest[2] = {std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::infinity()};
  double result[2] = {0, 0};
  const auto timed = [&](unsigned r) {
    const auto start = std::chrono::steady_clock::now();
    // A local for DoNotOptimize: given an array element, GCC 12 lost the
    // store of the result.
    double x = routines[r](d.weights.data(), stride, d.values.data(), stride, n);
    benchmark::DoNotOptimize(x);
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    fastest[r] = std::min(fastest[r], ns);
    result[r] = x;
    return ns;
  };
  std::vector<double> ratios;
  ratios.reserve(1024);
  for (auto _ : state) {
    const double ryn_first = timed(0), floor_second = timed(1), floor_third = timed(1),
                 ryn_last = timed(0);
    ratios.push_back((ryn_first + ryn_last) / (floor_second + floor_third));
  }
  check_plausible(state, result[0], false);
  check_plausible(state, result[1], false);
  std::sort(ratios.begin(), ratios.end());
  const std::size_t half = ratios.size() / 2;
  state.counters["ratio"] =
      ratios.size() % 2 ? ratios[half] : (ratios[half - 1] + ratios[half]) / 2;
  state.counters["ryn_ns"] = fastest[0] / static_cast<double>(n);
  state.counters["floor_ns"] = fastest[1] / static_cast<double>(n);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4 * state.range(0));
}

// The shapes of data the backends are timed on, which decide the software
// backend's paths: samples near the mean (on its fast path), around a power
// of two (where the mean's last place changes), around zero and in (0, 1)
// (of either sign or across binades of the mean), over 40 binades, and
// lognormal.  Weights are uniform in (0.05, 1.05].
enum data_shape : std::int64_t {
  near_mean,
  power_of_two,
  around_zero,
  unit_interval,
  binades,
  lognormal,
  shape_count
};
const char *const kShapeNames[] = {"1500 +- 50 (near the mean)",
                                   "1024 +- 50 (around a power of two)",
                                   "uniform in (-0.5, 0.5) (around zero)",
                                   "uniform in (0, 1)",
                                   "(1 + u) * 2^k, k in -20..19 (40 binades)",
                                   "lognormal, sigma 1"};
constexpr std::int64_t kShapeCounts[] = {16, 256, 4096, 100000};

template <class T>
struct shape_data {
  std::int64_t shape = -1;
  std::vector<T> weights, values;

  static const shape_data &get(std::int64_t shape, std::size_t n) {
    static shape_data d;
    if (d.shape != shape || d.weights.size() < n) {
      d.shape = shape;
      std::mt19937_64 rng(20261223 + static_cast<std::uint64_t>(shape));
      std::uniform_real_distribution<double> weight(0.05, 1.05), unit(0.0, 1.0);
      std::uniform_int_distribution<int> binade(-20, 19);
      std::normal_distribution<double> normal(0.0, 1.0);
      d.weights.resize(n);
      d.values.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        d.weights[i] = static_cast<T>(weight(rng));
        double x = 0;
        switch (shape) {
          case near_mean:
            x = 1500 + 100 * (unit(rng) - 0.5);
            break;
          case power_of_two:
            x = 1024 + 100 * (unit(rng) - 0.5);
            break;
          case around_zero:
            x = unit(rng) - 0.5;
            break;
          case unit_interval:
            x = unit(rng);
            break;
          case binades: {
            const double u = unit(rng);
            x = std::ldexp(1 + u, binade(rng));
            break;
          }
          default:
            x = std::exp(normal(rng));
            break;
        }
        d.values[i] = static_cast<T>(x);
      }
    }
    return d;
  }
};

template <class T, routine_pointer<T> routine>
void run_shape(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const shape_data<T> &d = shape_data<T>::get(state.range(1), n);
  double result = 0;
  for (auto _ : state) {
    result = routine(d.weights.data(), 1, d.values.data(), 1, n);
    benchmark::DoNotOptimize(result);
  }
  if (!std::isfinite(result))
    state.SkipWithError(("implausible result " + std::to_string(result)).c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Names are backend/routine/type; the arguments are count and shape.
// Shape-major, so each data set is built once and the routines on it run
// one after another.
template <class T>
void register_shapes(const std::string &t) {
  struct entry {
    const char *name;
    void (*fn)(benchmark::State &);
  };
  const entry entries[] = {
    {"backend/native", run_shape<T, ryn::wmean>},
    {"backend/soft", run_shape<T, ryn_bench::soft_backend>},
#if RYN_BENCH_HAVE_BINARY128
    {"backend/binary128", run_shape<T, ryn_bench::recurrence_in<ryn_bench::binary128, T>>},
#endif
  };
  for (std::int64_t shape = 0; shape < shape_count; ++shape) {
    for (std::int64_t count : kShapeCounts) {
      for (const entry &e : entries) {
        benchmark::RegisterBenchmark((std::string(e.name) + "/" + t).c_str(), e.fn)
            ->Args({count, shape})
            ->ArgNames({"count", "shape"});
      }
    }
  }
}

const char *type_name(float *) {
  return "float";
}
const char *type_name(double *) {
  return "double";
}
const char *type_name(long double *) {
  return "long_double";
}

// Names are routine/type; the arguments are count, stride, reject percent.
template <class T>
void register_type() {
  const std::string t = type_name(static_cast<T *>(nullptr));
  struct entry {
    const char *name;
    void (*fn)(benchmark::State &);
    bool all_reject_rates;
  };
  const entry entries[] = {
    {"floor", run<T, ryn_bench::latency_floor<T>>, true},
    {"ryn", run<T, ryn::wmean>, true},
    {"double_recurrence", run<T, ryn_bench::recurrence_in<double, T>>, false},
    {"ratio_double", run<T, ryn_bench::ratio_of_sums<double, T>>, false},
    {"ratio_long_double", run<T, ryn_bench::ratio_of_sums<long double, T>>, false},
#if RYN_BENCH_HAVE_BOOST
    {"boost_accumulators", run<T, boost_weighted_mean<T>>, false},
#endif
  };
  // Stride and rejection outermost, so each data set is built once.
  for (std::int64_t reject : kRejectPercent) {
    for (std::int64_t stride : kStrides) {
      for (const entry &e : entries) {
        if (reject != 0 && !e.all_reject_rates) continue;
        for (std::int64_t count : kCounts) {
          benchmark::RegisterBenchmark((std::string(e.name) + "/" + t).c_str(), e.fn)
              ->Args({count, stride, reject})
              ->ArgNames({"count", "stride", "reject"});
        }
      }
    }
  }
  for (std::int64_t stride : kStrides) {
    for (std::int64_t count : kCounts) {
      if (count < kFirstUncachedCount) continue;
      benchmark::RegisterBenchmark(("paired/" + t).c_str(), run_paired<T>)
          ->Args({count, stride})
          ->ArgNames({"count", "stride"});
    }
  }
  register_shapes<T>(t);
}

}  // namespace

int main(int argc, char **argv) {
  register_type<float>();
  register_type<double>();
  register_type<long double>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
