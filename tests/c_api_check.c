/* The public header used from strict C99: this file is compiled as C, so any
 * C++ that creeps into <ryn/stats.h> breaks the build.  It calls each
 * function the way a C program does and reports the cases that fail, and
 * checks the version macros against the project's version
 * (RYN_EXPECTED_VERSION, from CMake). */
#include <ryn/stats.h>

#include <stdio.h>
#include <string.h>

#if !defined(RYN_VERSION_MAJOR) || !defined(RYN_VERSION_MINOR) || !defined(RYN_VERSION_PATCH) || \
    RYN_VERSION_MAJOR < 0 || RYN_VERSION_MINOR < 0 || RYN_VERSION_PATCH < 0
#error "<ryn/stats.h> gives no numeric RYN_VERSION_MAJOR, _MINOR and _PATCH"
#endif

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
  {
    char numbers[64];
    snprintf(numbers, sizeof numbers, "%d.%d.%d", RYN_VERSION_MAJOR, RYN_VERSION_MINOR,
             RYN_VERSION_PATCH);
    if (strcmp(numbers, RYN_VERSION_STRING) != 0 ||
        strcmp(RYN_VERSION_STRING, RYN_EXPECTED_VERSION) != 0) {
      fprintf(stderr, "version: the numbers say %s, RYN_VERSION_STRING %s, the project %s\n",
              numbers, RYN_VERSION_STRING, RYN_EXPECTED_VERSION);
      failures += 1;
    }
  }
  return failures;
}
