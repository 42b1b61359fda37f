/* The public header used from strict C99: this file is compiled as C, so any
 * C++ that creeps into <ryn/stats.h> breaks the build.  It calls each
 * function the way a C program does and reports the cases that fail. */
#include <ryn/stats.h>

#include <stdio.h>
#include <string.h>

int ryn_c_api_failures(void);

static int check(const char *what, double expected, double actual) {
  if (memcmp(&expected, &actual, sizeof expected) == 0) return 0;
  fprintf(stderr, "%s: got %a, expected %a\n", what, actual, expected);
  return 1;
}

int ryn_c_api_failures(void) {
  const double dw[] = {1.0, 3.0};
  const double dx[] = {2.0, 6.0};
  const float fw[] = {2.0f, 2.0f};
  const float fx[] = {1.0f, 4.0f};
  const long double lw[] = {1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L};
  const long double lx[] = {10.0L, 20.0L, 30.0L, 40.0L, 50.0L, 60.0L};
  int failures = 0;
  failures += check("ryn_stats_wmean", 0x1.4p+2, ryn_stats_wmean(dw, 1, dx, 1, 2));
  failures += check("ryn_stats_float_wmean", 0x1.4p+1, ryn_stats_float_wmean(fw, 1, fx, 1, 2));
  failures += check("ryn_stats_long_double_wmean, strides 2 and 3", 0x1.04p+5,
                    ryn_stats_long_double_wmean(lw, 2, lx, 3, 2));
  failures += check("count 0 with null pointers", 0.0, ryn_stats_wmean(NULL, 0, NULL, 0, 0));
  return failures;
}
