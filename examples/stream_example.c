/* Partial results with ryn_stream: one weighted mean fed in chunks, a part
 * computed separately and merged, and the total that tells an empty mean
 * from a zero one. */
#include <stdio.h>
#include <string.h>

#include <ryn/stats.h>
#include <ryn/stream.h>

int main(void) {
  enum { n = 1000, half = 400 };
  static double w[n], x[n];
  for (int i = 0; i < n; ++i) {
    w[i] = 1.0 + (i % 7);      /* weights 1..7 */
    x[i] = 1000.0 + 0.001 * i; /* samples close together */
  }

  /* The first part, then the rest: exactly the bits of one call. */
  ryn_stream_state s = {{0}}; /* all-zero bytes: the empty state */
  ryn_stream_resume(&s, w, 1, x, 1, half);
  ryn_stream_resume(&s, w + half, 1, x + half, 1, n - half);
  double total;
  double mean = ryn_stream_finish(&s, &total);
  double whole = ryn_stats_wmean(w, 1, x, 1, n);
  int same = memcmp(&mean, &whole, sizeof mean) == 0;
  printf("in two chunks:  mean %.17g (%a), total %g\n", mean, mean, total);
  printf("in one call:    mean %.17g (%a), %s\n", whole, whole,
         same ? "the same bits" : "DIFFERENT");

  /* The state is 20 bytes, the same on every platform: save it, send it,
   * resume it elsewhere.  Here a copy goes on with more pairs. */
  ryn_stream_state saved;
  memcpy(&saved, &s, sizeof saved);
  const double more_w[] = {2.0, 2.0};
  const double more_x[] = {1001.0, 1002.0};
  ryn_stream_resume(&saved, more_w, 1, more_x, 1, 2);
  printf("saved, resumed: mean %.17g\n", ryn_stream_finish(&saved, NULL));

  /* Pairs computed on their own (say on another core), then merged after
   * s's: deterministic, but one rounded step rather than a single pass. */
  ryn_stream_state later = {{0}};
  ryn_stream_resume(&later, more_w, 1, more_x, 1, 2);
  ryn_stream_merge(&s, &later);
  printf("merged:         mean %.17g\n", ryn_stream_finish(&s, NULL));

  /* No accepted weight: mean +0 and total +0, where a true zero mean has a
   * positive total. */
  const double rejected[] = {0.0, -1.0};
  ryn_stream_state empty = {{0}};
  ryn_stream_resume(&empty, rejected, 1, more_x, 1, 2);
  double empty_mean = ryn_stream_finish(&empty, &total);
  printf("no weight > 0:  mean %g, total %g\n", empty_mean, total);
  return same ? 0 : 1;
}
