/* A first tour of ryn: weighted means with each of the three functions. */
#include <math.h>
#include <stdio.h>

#include <ryn/stats.h>

static void show(const char *what, double mean) {
  printf("  %-62s %.17g  (%a)\n", what, mean, mean);
}

int main(void) {
  puts("Weighted mean = sum(w * x) / sum(w) over the pairs with w > 0.\n");

  /* Grades weighted by course credits. */
  const double credits[] = {3.0, 4.0, 2.0, 1.0};
  const double grades[] = {3.7, 3.0, 4.0, 2.3};
  puts("double (ryn_stats_wmean):");
  show("credits 3 4 2 1, grades 3.7 3.0 4.0 2.3", ryn_stats_wmean(credits, 1, grades, 1, 4));

  /* Pairs whose weight is not greater than zero are skipped, never
   * subtracted; their samples are not even read. */
  const double weights[] = {1.0, -5.0, 0.0, NAN, 3.0};
  const double samples[] = {2.0, 1e300, NAN, 42.0, 6.0};
  show("weights 1 -5 0 NaN 3 (only 1 and 3 count), samples 2 . . . 6",
       ryn_stats_wmean(weights, 1, samples, 1, 5));
  show("no accepted weight gives +0.0", ryn_stats_wmean(weights + 1, 1, samples, 1, 3));
  show("count 0 gives +0.0 (null pointers are fine)", ryn_stats_wmean(NULL, 0, NULL, 0, 0));

  /* Strides count elements.  Here weights and samples are interleaved in one
   * array of {weight, sample} records. */
  const float records[] = {1.0f, 10.0f, 2.0f, 20.0f, 1.0f, 40.0f};
  puts("\nfloat (ryn_stats_float_wmean), result still a double:");
  show("records {w,x} = {1,10} {2,20} {1,40}, both strides 2",
       ryn_stats_float_wmean(records, 2, records + 1, 2, 3));
  const float ones[] = {1.0f, 1.0f, 1.0f};
  const float thirds[] = {0.0f, 0.0f, 1.0f};
  show("weights 1 1 1, samples 0 0 1: the double nearest 1/3",
       ryn_stats_float_wmean(ones, 1, thirds, 1, 3));

  /* A stride of 0 repeats element 0: one weight for every sample. */
  const long double same_weight[] = {2.0L};
  const long double readings[] = {0.1L, 0.2L, 0.3L, 0.4L};
  puts("\nlong double (ryn_stats_long_double_wmean), rounded once to double:");
  show("weight stride 0 (weight 2 for all), readings .1 .2 .3 .4",
       ryn_stats_long_double_wmean(same_weight, 0, readings, 1, 4));

  /* Sums in the extended format keep bits a double accumulator loses. */
  const double halves[] = {1.0, 1.0};
  const double pair[] = {0.2, 1.0};
  puts("\nextended sums: weights 1 1, samples 0.2 1.0");
  show("ryn_stats_wmean (the double nearest 0.6)", ryn_stats_wmean(halves, 1, pair, 1, 2));
  show("the literal 0.6", 0.6);
  return 0;
}
