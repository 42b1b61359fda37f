/* The guest program of bench/run_qemu_counts:
 *   ryn_qemu_counts_driver MODE TYPE COUNT
 * draws COUNT pairs of TYPE (double, float, long_double) with a fixed seed
 * -- samples N(10^6, 0.5), weights U(0,1), all accepted -- then, by MODE,
 * stops (gen), or calls ryn_exact_wmean (exact) or ryn_stats_wmean (stats)
 * once on them and prints the mean.  A run of gen draws exactly what the
 * others draw, so the difference of the two runs' instruction counts is the
 * call's alone; the difference between two COUNTs, divided by the pairs
 * added, is its instructions per pair.  Exits with 1 when the mean is not
 * near 10^6 (a call that read the wrong pairs), 2 on bad arguments. */
#include <ryn/exact.h>
#include <ryn/stats.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = UINT64_C(0x9E3779B97F4A7C15);

/* splitmix64, for a stream that is the same on every platform. */
static uint64_t next_bits(void) {
  uint64_t z = (state += UINT64_C(0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  return z ^ (z >> 31);
}

/* U(0,1), both ends excluded. */
static double uniform(void) {
  return ((double)(next_bits() >> 11) + 0.5) * 0x1p-53;
}

/* N(0,1), by Box-Muller (one of the pair kept). */
static double normal(void) {
  const double u = uniform(), v = uniform();
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

#define RYN_DRAW(T, weights, values, count)  \
  for (size_t i = 0; i < (count); ++i) {     \
    (weights)[i] = (T)uniform();             \
    (values)[i] = (T)(1e6 + 0.5 * normal()); \
  }

int main(int argc, char **argv) {
  char *end;
  if (argc != 4) {
    fprintf(stderr, "usage: %s gen|exact|stats double|float|long_double COUNT\n", argv[0]);
    return 2;
  }
  const char *mode = argv[1], *type = argv[2];
  const unsigned long long count = strtoull(argv[3], &end, 10);
  const int gen = strcmp(mode, "gen") == 0, exact = strcmp(mode, "exact") == 0;
  if ((!gen && !exact && strcmp(mode, "stats") != 0) || *argv[3] == '\0' || *end != '\0' ||
      count == 0) {
    fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
  }
  const size_t n = (size_t)count;
  double mean = 1e6;
  if (strcmp(type, "double") == 0) {
    double *w = malloc(n * sizeof *w), *x = malloc(n * sizeof *x);
    if (!w || !x) return 2;
    RYN_DRAW(double, w, x, n);
    if (!gen) mean = exact ? ryn_exact_wmean(w, 1, x, 1, n) : ryn_stats_wmean(w, 1, x, 1, n);
    free(w);
    free(x);
  } else if (strcmp(type, "float") == 0) {
    float *w = malloc(n * sizeof *w), *x = malloc(n * sizeof *x);
    if (!w || !x) return 2;
    RYN_DRAW(float, w, x, n);
    if (!gen)
      mean = exact ? ryn_exact_float_wmean(w, 1, x, 1, n) : ryn_stats_float_wmean(w, 1, x, 1, n);
    free(w);
    free(x);
  } else if (strcmp(type, "long_double") == 0) {
    long double *w = malloc(n * sizeof *w), *x = malloc(n * sizeof *x);
    if (!w || !x) return 2;
    RYN_DRAW(long double, w, x, n);
    if (!gen)
      mean = exact ? ryn_exact_long_double_wmean(w, 1, x, 1, n)
                   : ryn_stats_long_double_wmean(w, 1, x, 1, n);
    free(w);
    free(x);
  } else {
    fprintf(stderr, "%s: bad type %s\n", argv[0], type);
    return 2;
  }
  if (!(fabs(mean - 1e6) < 1.0)) {
    fprintf(stderr, "%s: mean %a, not near 10^6\n", argv[0], mean);
    return 1;
  }
  printf("%a\n", mean);
  return 0;
}
