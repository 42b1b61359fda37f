// The accuracy of the correctly rounded mean beside the routines it
// replaces, and how much each one's result moves when the same pairs come in
// another order or in other chunks: a plain double loop (sum w*x / sum w;
// in chunks, each chunk's two sums added up in double), the recurrence
// ryn_stats_wmean (in chunks, one ryn_stream state per chunk, merged in
// order) and ryn_exact_wmean (in chunks, one accumulator per chunk, merged).
// The exact mean comes from MPFR, every product and sum exact
// (accuracy_data.hpp).
//
// usage: ryn_exact_accuracy [--count N] [--out FILE]
// Writes a Markdown table to FILE (default exact_accuracy.md; bench/run_exact
// puts it into docs/exact_benchmarks.md).
#include <ryn/exact.h>
#include <ryn/stats.h>
#include <ryn/stream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accuracy_data.hpp"

namespace {

// The data sets of the library's accuracy report, and one whose sum
// cancels: pairs and their negations shuffled, beside small samples.
void cancelling(std::mt19937_64 &rng, std::size_t n, std::vector<double> &w,
                std::vector<double> &x) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    w[i] = w[i + 1] = 0.5 + unit(rng) / 2;
    x[i] = std::exp2(40 * unit(rng));
    x[i + 1] = -x[i];
    if (unit(rng) < 0.1) x[i] = unit(rng), x[i + 1] = unit(rng);
  }
  if (n % 2) w[n - 1] = 1, x[n - 1] = 0.5;
  for (std::size_t i = n; i > 1; --i) {
    const std::size_t j = std::uniform_int_distribution<std::size_t>(0, i - 1)(rng);
    std::swap(w[i - 1], w[j]);
    std::swap(x[i - 1], x[j]);
  }
}
const ryn_bench::data_set kDatasets[] = {
    ryn_bench::kDatasets[0],
    ryn_bench::kDatasets[1],
    ryn_bench::kDatasets[2],
    {"cancelling",
     "samples +-2^U(0,40) in pairs that cancel, shuffled, beside U(0,1) samples of a tenth of the "
     "pairs",
     cancelling},
};

// The unit in the last place of the double nearest the exact mean.
double ulp_of(mpfr_t exact) {
  int exponent;
  std::frexp(mpfr_get_d(exact, MPFR_RNDN), &exponent);
  return std::ldexp(1.0, exponent - 53);
}

// A routine over chunks [cuts[k], cuts[k+1]) of the pairs, in order.
using chunked_fn = double (*)(const std::vector<double> &, const std::vector<double> &,
                              const std::vector<std::size_t> &);

double plain(const std::vector<double> &w, const std::vector<double> &x,
             const std::vector<std::size_t> &cuts) {
  double num = 0, den = 0;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    double n = 0, d = 0;
    for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) {
      const double p = w[i] * x[i];
      n = n + p;
      d = d + w[i];
    }
    num = num + n;
    den = den + d;
  }
  return num / den;
}
double recurrence(const std::vector<double> &w, const std::vector<double> &x,
                  const std::vector<std::size_t> &cuts) {
  if (cuts.size() == 2) return ryn_stats_wmean(w.data(), 1, x.data(), 1, w.size());
  ryn_stream_state all{};
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    ryn_stream_state part{};
    ryn::stream::resume(part, w.data() + cuts[k], x.data() + cuts[k], cuts[k + 1] - cuts[k]);
    ryn::stream::merge(all, part);
  }
  return ryn::stream::finish(all);
}
double exact(const std::vector<double> &w, const std::vector<double> &x,
             const std::vector<std::size_t> &cuts) {
  if (cuts.size() == 2) return ryn_exact_wmean(w.data(), 1, x.data(), 1, w.size());
  static ryn_exact_state all, part;
  ryn_exact_clear(&all);
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    ryn_exact_clear(&part);
    ryn_exact_add(&part, w.data() + cuts[k], 1, x.data() + cuts[k], 1, cuts[k + 1] - cuts[k]);
    ryn_exact_merge(&all, &part);
  }
  return ryn_exact_finish(&all, nullptr);
}

struct routine_entry {
  const char *name;
  chunked_fn f;
};
const routine_entry kRoutines[] = {{"plain double loop", plain},
                                   {"ryn_stats_wmean (recurrence)", recurrence},
                                   {"ryn_exact_wmean", exact}};

}  // namespace

int main(int argc, char **argv) {
  std::size_t n = 1000000;
  std::string out = "exact_accuracy.md";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0)
      n = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--out") == 0)
      out = argv[i + 1];
  }
  constexpr int kShuffles = 5;
  std::string md =
      "Error in ulps of the double result against the exact weighted mean, on " +
      std::to_string(n) +
      " float64 pairs of each data set (one fixed seed): in the given order; and over " +
      std::to_string(kShuffles) +
      " random orders and 4 chunkings in the given order (10, 100 and 1000 equal chunks, and an "
      "irregular one), the largest error, the spread (largest difference between two results, in "
      "ulps) and how many distinct results there were.\n\n"
      "| data set | routine | error, given order | largest error | spread | results |\n"
      "|---|---|---:|---:|---:|---:|\n";
  mpfr_t e;
  mpfr_init2(e, ryn_bench::kExactPrecision);
  for (const ryn_bench::data_set &ds : kDatasets) {
    std::mt19937_64 rng(20261225);
    std::vector<double> w(n), x(n);
    ds.fill(rng, n, w, x);
    ryn_bench::exact_mean(e, w, x);
    // The variants: orders (with the whole call as one chunk) and chunkings.
    std::vector<std::vector<std::size_t>> chunkings;
    for (std::size_t c : {std::size_t{10}, std::size_t{100}, std::size_t{1000}}) {
      std::vector<std::size_t> cuts;
      for (std::size_t k = 0; k <= c; ++k) cuts.push_back(n * k / c);
      chunkings.push_back(cuts);
    }
    std::vector<std::size_t> irregular = {0};
    while (irregular.back() < n) {
      irregular.push_back(std::min(
          n, irregular.back() + 1 + std::uniform_int_distribution<std::size_t>(0, n / 25)(rng)));
    }
    chunkings.push_back(irregular);
    const std::vector<std::size_t> whole = {0, n};
    for (const routine_entry &r : kRoutines) {
      const double given = r.f(w, x, whole);
      std::vector<double> results = {given};
      std::mt19937_64 order(7);
      std::vector<double> sw = w, sx = x;
      for (int s = 0; s < kShuffles; ++s) {
        for (std::size_t i = n; i > 1; --i) {
          const std::size_t j = std::uniform_int_distribution<std::size_t>(0, i - 1)(order);
          std::swap(sw[i - 1], sw[j]);
          std::swap(sx[i - 1], sx[j]);
        }
        results.push_back(r.f(sw, sx, whole));
      }
      for (const auto &cuts : chunkings) results.push_back(r.f(w, x, cuts));
      double worst = 0, lo = results[0], hi = results[0];
      std::set<double> distinct;
      for (double y : results) {
        worst = std::max(worst, ryn_bench::ulp_error(y, e));
        lo = std::min(lo, y);
        hi = std::max(hi, y);
        distinct.insert(y);
      }
      char line[256];
      std::snprintf(line, sizeof line, "| %s | %s | %.3g | %.3g | %.3g | %zu |\n", ds.name, r.name,
                    ryn_bench::ulp_error(given, e), worst, (hi - lo) / ulp_of(e), distinct.size());
      md += line;
    }
    std::fprintf(stderr, "%s done\n", ds.name);
  }
  mpfr_clear(e);
  md += "\nData sets:";
  for (const ryn_bench::data_set &ds : kDatasets)
    md += std::string(" **") + ds.name + "**: " + ds.title + ";";
  md += " weights and samples drawn once with one fixed seed.\n";
  std::FILE *f = std::fopen(out.c_str(), "w");
  if (f == nullptr) {
    std::perror(out.c_str());
    return 1;
  }
  std::fputs(md.c_str(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}
