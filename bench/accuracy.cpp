// The accuracy report: the error, in units in the last place of the double
// result, of the library's three functions and of the routines callers would
// otherwise use, on data sets that are hard for a weighted mean, at counts
// from 10 to 10^7.  The exact mean is computed with MPFR at a precision where
// every sum and product is exact (checked on each operation), so the only
// rounding in the reference is the final quotient, at 1024 bits.
//
// usage: ryn_accuracy [--max-count N] [--out DIR]
// Writes DIR/accuracy.md (a Markdown table) and DIR/accuracy.dat (the data
// for the plot, one block per data set).
#include <ryn/stats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "accuracy_data.hpp"
#include "baselines.hpp"

namespace {

using ryn_bench::data_set;
using ryn_bench::exact_mean;
using ryn_bench::kDatasets;
using ryn_bench::kExactPrecision;
using ryn_bench::ulp_error;

struct routine_entry {
  const char *name;
  bool float_data;  // runs on the data rounded to float
  double (*f)(const std::vector<double> &, const std::vector<double> &, const std::vector<float> &,
              const std::vector<float> &);
};

const routine_entry kRoutines[] = {
    {"ryn_stats_float_wmean", true,
     [](auto &, auto &, auto &w, auto &x) {
       return ryn_stats_float_wmean(w.data(), 1, x.data(), 1, w.size());
     }},
    {"ryn_stats_wmean", false,
     [](auto &w, auto &x, auto &, auto &) {
       return ryn_stats_wmean(w.data(), 1, x.data(), 1, w.size());
     }},
    {"ryn_stats_long_double_wmean", false,
     [](auto &w, auto &x, auto &, auto &) {
       const std::vector<long double> lw(w.begin(), w.end()), lx(x.begin(), x.end());
       return ryn_stats_long_double_wmean(lw.data(), 1, lx.data(), 1, lw.size());
     }},
    {"recurrence in double", false,
     [](auto &w, auto &x, auto &, auto &) {
       return ryn_bench::recurrence_in<double>(w.data(), 1, x.data(), 1, w.size());
     }},
    {"ratio of sums, float", true,
     [](auto &, auto &, auto &w, auto &x) {
       return ryn_bench::ratio_of_sums<float>(w.data(), 1, x.data(), 1, w.size());
     }},
    {"ratio of sums, double", false,
     [](auto &w, auto &x, auto &, auto &) {
       return ryn_bench::ratio_of_sums<double>(w.data(), 1, x.data(), 1, w.size());
     }},
    {"ratio of sums, long double", false,
     [](auto &w, auto &x, auto &, auto &) {
       return ryn_bench::ratio_of_sums<long double>(w.data(), 1, x.data(), 1, w.size());
     }},
};
constexpr std::size_t kRoutineCount = std::size(kRoutines);

}  // namespace

int main(int argc, char **argv) {
  std::size_t max_count = 10000000;
  std::string out = "docs";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--max-count") == 0)
      max_count = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--out") == 0)
      out = argv[i + 1];
  }

  std::vector<std::size_t> counts;
  for (std::size_t n = 10; n <= max_count; n *= 10) counts.push_back(n);

  const std::string dat_path = out + "/accuracy.dat";
  std::FILE *dat = std::fopen(dat_path.c_str(), "w");
  if (dat == nullptr) {
    std::perror(dat_path.c_str());
    return 1;
  }
  // worst[d][r]: the largest error over all counts and trials.
  std::vector<std::vector<double>> worst(std::size(kDatasets),
                                         std::vector<double>(kRoutineCount, 0));
  mpfr_t exact, exact_float;
  mpfr_init2(exact, kExactPrecision);
  mpfr_init2(exact_float, kExactPrecision);

  for (std::size_t d = 0; d < std::size(kDatasets); ++d) {
    std::fprintf(dat, "# %s: %s\ncount", kDatasets[d].name, kDatasets[d].title);
    for (const routine_entry &r : kRoutines) std::fprintf(dat, "\t\"%s\"", r.name);
    std::fprintf(dat, "\n");
    for (std::size_t n : counts) {
      // Small counts vary a lot between draws: take the worst of several.
      const int trials = n <= 10000 ? 20 : n <= 100000 ? 5 : 1;
      std::vector<double> err(kRoutineCount, 0);
      for (int t = 0; t < trials; ++t) {
        // Each data set, count and trial has its own seed, so the data do
        // not depend on which counts are run.
        std::mt19937_64 rng(20261222u + 1000003u * d + 7919u * static_cast<unsigned>(t) + n);
        std::vector<double> w(n), x(n);
        kDatasets[d].fill(rng, n, w, x);
        const std::vector<float> fw(w.begin(), w.end()), fx(x.begin(), x.end());
        exact_mean(exact, w, x);
        exact_mean(exact_float, std::vector<double>(fw.begin(), fw.end()),
                   std::vector<double>(fx.begin(), fx.end()));
        for (std::size_t r = 0; r < kRoutineCount; ++r) {
          const double y = kRoutines[r].f(w, x, fw, fx);
          err[r] = std::max(err[r], ulp_error(y, kRoutines[r].float_data ? exact_float : exact));
        }
      }
      std::fprintf(dat, "%zu", n);
      for (std::size_t r = 0; r < kRoutineCount; ++r) {
        std::fprintf(dat, "\t%.6g", err[r]);
        worst[d][r] = std::max(worst[d][r], err[r]);
      }
      std::fprintf(dat, "\n");
      std::fprintf(stderr, "%s n=%zu done\n", kDatasets[d].name, n);
    }
    std::fprintf(dat, "\n\n");
  }
  std::fclose(dat);
  mpfr_clear(exact);
  mpfr_clear(exact_float);

  const std::string md_path = out + "/accuracy.md";
  std::FILE *md = std::fopen(md_path.c_str(), "w");
  if (md == nullptr) {
    std::perror(md_path.c_str());
    return 1;
  }
  std::fprintf(md,
               "Largest error in ulps of the double result, over counts 10 to %zu:\n\n| routine |",
               max_count);
  for (const data_set &ds : kDatasets) std::fprintf(md, " %s |", ds.name);
  std::fprintf(md, "\n|---|");
  for (std::size_t d = 0; d < std::size(kDatasets); ++d) std::fprintf(md, "---:|");
  std::fprintf(md, "\n");
  for (std::size_t r = 0; r < kRoutineCount; ++r) {
    std::fprintf(md, "| %s%s |", kRoutines[r].name, kRoutines[r].float_data ? " (float data)" : "");
    for (std::size_t d = 0; d < std::size(kDatasets); ++d) std::fprintf(md, " %.3g |", worst[d][r]);
    std::fprintf(md, "\n");
  }
  std::fprintf(md, "\nData sets:");
  for (const data_set &ds : kDatasets) std::fprintf(md, " **%s**: %s;", ds.name, ds.title);
  std::fprintf(md, " one fixed seed.\n");
  std::fclose(md);
  return 0;
}
