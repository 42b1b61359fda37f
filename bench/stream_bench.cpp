// The cost of ryn_stream beside the core call it continues: one resume over
// all the pairs, resumes in chunks of 1024 and 65536 pairs (each chunk
// decodes and re-encodes the state), and the core function on the same
// pairs in the same run, per pair; and the cost of one merge and of one
// finish.  Each resume benchmark checks that it finished to the core call's
// bits.  bench/stream_bench.py turns the JSON output into ratios.
//
// Many lanes at once: the columns of a matrix (the lanes of an axis-0
// reduction), resumed by ryn_stream_resume_lanes and by one
// ryn_stream_resume per lane, and the recurrence's interleaved loop itself
// with 1, 2, 4 and 8 lanes in flight on either backend, per pair.
#include <benchmark/benchmark.h>
#include <ryn/stats.h>
#include <ryn/stream.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/backend.hpp"
#include "core/soft/backend.hpp"
#include "core/wmean.hpp"

namespace {

// Fixed-seed pairs, as the core benchmark draws them: weights in
// (2^-20, 1], samples normal around 100 with a spread of 10.
template <class T>
struct pair_arrays {
  std::vector<T> weights, values;
  static const pair_arrays &get(std::size_t n) {
    static pair_arrays p;
    if (p.weights.size() < n) {
      std::mt19937_64 rng(20261222);
      std::uniform_real_distribution<double> weight(0x1p-20, 1.0);
      std::normal_distribution<double> sample(100.0, 10.0);
      p.weights.resize(n);
      p.values.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        p.weights[i] = static_cast<T>(weight(rng));
        p.values[i] = static_cast<T>(sample(rng));
      }
    }
    return p;
  }
};

template <class T>
void core(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const pair_arrays<T> &p = pair_arrays<T>::get(n);
  for (auto _ : state) benchmark::DoNotOptimize(ryn::wmean(p.weights.data(), p.values.data(), n));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// range(1) is the chunk size; 0 for one resume over all the pairs.
template <class T>
void resume(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto chunk = state.range(1) == 0 ? n : static_cast<std::size_t>(state.range(1));
  const pair_arrays<T> &p = pair_arrays<T>::get(n);
  double mean = 0;
  for (auto _ : state) {
    ryn_stream_state s{};
    for (std::size_t at = 0; at < n; at += chunk) {
      ryn::stream::resume(s, p.weights.data() + at, p.values.data() + at,
                          chunk < n - at ? chunk : n - at);
    }
    mean = ryn::stream::finish(s);
    benchmark::DoNotOptimize(mean);
  }
  const double expected = ryn::wmean(p.weights.data(), p.values.data(), n);
  if (std::memcmp(&mean, &expected, sizeof mean) != 0) {
    state.SkipWithError(
        ("resumed mean " + std::to_string(mean) + " is not the core call's").c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Merges of 1024 different state pairs, one after another, per iteration;
// the time per item is the time of one merge.
std::vector<ryn_stream_state> chunk_states(std::size_t k) {
  const pair_arrays<double> &p = pair_arrays<double>::get(64 * k);
  std::vector<ryn_stream_state> states(k);
  for (std::size_t i = 0; i < k; ++i) {
    states[i] = ryn_stream_state{};
    ryn::stream::resume(states[i], p.weights.data() + 64 * i, p.values.data() + 64 * i, 64);
  }
  return states;
}

void merge(benchmark::State &state) {
  const std::vector<ryn_stream_state> states = chunk_states(1024);
  for (auto _ : state) {
    ryn_stream_state into{};
    for (const ryn_stream_state &s : states) ryn::stream::merge(into, s);
    benchmark::DoNotOptimize(into);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}

void finish(benchmark::State &state) {
  const std::vector<ryn_stream_state> states = chunk_states(1024);
  for (auto _ : state) {
    double sum = 0, total = 0;
    for (const ryn_stream_state &s : states) sum += ryn::stream::finish(s, &total);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}

// kLanes columns of kRows pairs: sample (i, j) at values[i * kLanes + j],
// the weights one column shared by every lane.
constexpr std::size_t kLanes = 64;
constexpr std::size_t kRows = 1024;

template <class T>
void check_lanes(benchmark::State &state, const ryn_stream_state *states) {
  const pair_arrays<T> &p = pair_arrays<T>::get(kLanes * kRows);
  for (std::size_t j = 0; j < kLanes; ++j) {
    const double expected = ryn::wmean(p.weights.data(), 1, p.values.data() + j, kLanes, kRows);
    const double got = ryn::stream::finish(states[j]);
    if (std::memcmp(&got, &expected, sizeof got) != 0) {
      state.SkipWithError(("lane " + std::to_string(j) + " is not the core call's").c_str());
      return;
    }
  }
}

// range(0): 1 for ryn_stream_resume_lanes, 0 for one ryn_stream_resume per lane.
template <class T>
void lanes(benchmark::State &state) {
  const pair_arrays<T> &p = pair_arrays<T>::get(kLanes * kRows);
  std::array<ryn_stream_state, kLanes> states{};
  for (auto _ : state) {
    states = {};
    if (state.range(0) == 1) {
      ryn::stream::resume_lanes(states.data(), kLanes, p.weights.data(), 1, 0, p.values.data(),
                                kLanes, 1, kRows);
    } else {
      for (std::size_t j = 0; j < kLanes; ++j) {
        ryn::stream::resume(states[j], p.weights.data(), 1, p.values.data() + j, kLanes, kRows);
      }
    }
    benchmark::DoNotOptimize(states);
  }
  check_lanes<T>(state, states.data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLanes * kRows));
}

// The interleaved loop of the library's recurrence with InFlight lanes, on
// the same columns, states kept in the backend's values.
template <class Backend, std::size_t InFlight, class T>
void in_flight(benchmark::State &state) {
  const pair_arrays<T> &p = pair_arrays<T>::get(kLanes * kRows);
  using values = ryn::detail::running_mean<Backend>;
  std::array<values, kLanes> states{};
  for (auto _ : state) {
    states = {};
    for (std::size_t j = 0; j < kLanes; j += InFlight) {
      const T *w[InFlight];
      const T *x[InFlight];
      for (std::size_t k = 0; k < InFlight; ++k) {
        w[k] = p.weights.data();
        x[k] = p.values.data() + j + k;
      }
      ryn::detail::add_pairs_interleaved<InFlight>(states.data() + j, w, 1, x, kLanes, kRows);
    }
    benchmark::DoNotOptimize(states);
  }
  for (std::size_t j = 0; j < kLanes; ++j) {
    const double expected = ryn::wmean(p.weights.data(), 1, p.values.data() + j, kLanes, kRows);
    const double got = Backend::to_double(states[j].mean);
    if (std::memcmp(&got, &expected, sizeof got) != 0) {
      state.SkipWithError(
          ("in-flight lane " + std::to_string(j) + " is not the core call's").c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLanes * kRows));
}

template <class Backend, class T>
void register_in_flight(const std::string &name) {
  benchmark::RegisterBenchmark((name + "/1").c_str(), in_flight<Backend, 1, T>);
  benchmark::RegisterBenchmark((name + "/2").c_str(), in_flight<Backend, 2, T>);
  benchmark::RegisterBenchmark((name + "/3").c_str(), in_flight<Backend, 3, T>);
  benchmark::RegisterBenchmark((name + "/4").c_str(), in_flight<Backend, 4, T>);
  benchmark::RegisterBenchmark((name + "/8").c_str(), in_flight<Backend, 8, T>);
}

template <class T>
void register_type(const char *name) {
  for (std::int64_t n : {std::int64_t{4096}, std::int64_t{1} << 20}) {
    benchmark::RegisterBenchmark((std::string("core/") + name).c_str(), core<T>)->Args({n, 0});
    for (std::int64_t chunk : {std::int64_t{0}, std::int64_t{65536}, std::int64_t{1024}}) {
      if (chunk >= n) continue;
      benchmark::RegisterBenchmark((std::string("resume/") + name).c_str(), resume<T>)
          ->Args({n, chunk});
    }
  }
  benchmark::RegisterBenchmark((std::string("lanes/") + name).c_str(), lanes<T>)->Arg(0)->Arg(1);
  register_in_flight<ryn::detail::platform_backend, T>(std::string("in_flight/platform/") + name);
  register_in_flight<ryn::detail::soft::backend, T>(std::string("in_flight/soft/") + name);
}

}  // namespace

int main(int argc, char **argv) {
  register_type<float>("float");
  register_type<double>("double");
  register_type<long double>("long_double");
  benchmark::RegisterBenchmark("merge", merge);
  benchmark::RegisterBenchmark("finish", finish);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
