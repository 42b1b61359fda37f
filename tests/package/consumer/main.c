/* Built against the installed library only; exits 0 when all three
 * functions give the expected bits. */
#include <ryn/stats.h>

#include <stdio.h>

int main(void) {
  const double dw[] = {1.0, 3.0}, dx[] = {2.0, 6.0};
  const float fw[] = {1.0f, 1.0f, 1.0f}, fx[] = {0.0f, 0.0f, 1.0f};
  const long double lw[] = {1.0L, -1.0L}, lx[] = {2.0L, 100.0L};
  const double d = ryn_stats_wmean(dw, 1, dx, 1, 2);
  const double f = ryn_stats_float_wmean(fw, 1, fx, 1, 3);
  const double l = ryn_stats_long_double_wmean(lw, 1, lx, 1, 2);
  printf("%a %a %a\n", d, f, l);
  return (d == 5.0 && f == 1.0 / 3.0 && l == 2.0) ? 0 : 1;
}
