/* Built against the installed libraries only; exits 0 when the three
 * functions of ryn, a resume, merge and finish of ryn_stream, and a mean,
 * an add, a merge and a finish of ryn_exact give the expected bits. */
#include <ryn/exact.h>
#include <ryn/stats.h>
#include <ryn/stream.h>

#include <stdio.h>

int main(void) {
  const double dw[] = {1.0, 3.0}, dx[] = {2.0, 6.0};
  const float fw[] = {1.0f, 1.0f, 1.0f}, fx[] = {0.0f, 0.0f, 1.0f};
  const long double lw[] = {1.0L, -1.0L}, lx[] = {2.0L, 100.0L};
  const double d = ryn_stats_wmean(dw, 1, dx, 1, 2);
  const double f = ryn_stats_float_wmean(fw, 1, fx, 1, 3);
  const double l = ryn_stats_long_double_wmean(lw, 1, lx, 1, 2);
  ryn_stream_state first = {{0}}, second = {{0}};
  double total = 0.0, merged;
  ryn_stream_resume(&first, dw, 1, dx, 1, 1);
  ryn_stream_resume(&second, dw + 1, 1, dx + 1, 1, 1);
  ryn_stream_merge(&first, &second);
  merged = ryn_stream_finish(&first, &total);
  static ryn_exact_state a, b; /* zero: empty */
  double exact_total = 0.0, exact_merged;
  const double e = ryn_exact_float_wmean(fw, 1, fx, 1, 3);
  ryn_exact_add(&a, dw, 1, dx, 1, 1);
  ryn_exact_long_double_add(&b, lw, 1, lx, 1, 2);
  ryn_exact_float_add(&b, fw, 1, fx, 1, 3);
  ryn_exact_merge(&a, &b);
  exact_merged = ryn_exact_finish(&a, &exact_total);
  printf("%a %a %a %a %a %a %a %a\n", d, f, l, merged, total, e, exact_merged, exact_total);
  return (d == 5.0 && f == 1.0 / 3.0 && l == 2.0 && merged == 5.0 && total == 4.0 &&
          e == 1.0 / 3.0 && exact_merged == 1.0 && exact_total == 5.0)
             ? 0
             : 1;
}
