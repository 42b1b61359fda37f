/* <ryn/stream.h> used from strict C99: this file is compiled as C, so any
 * C++ that creeps into the header breaks the build.  It feeds each element
 * type in two chunks, merges and finishes the way a C program does, and
 * reports the cases that fail. */
#include <ryn/stream.h>

#include <stdio.h>
#include <string.h>

#if !defined(RYN_VERSION_MAJOR) || !defined(RYN_VERSION_STRING)
#error "<ryn/stream.h> gives no version macros"
#endif

/* Counts mismatches instead of stopping at the first, so the C++ test that calls this through C
   linkage expects 0. States start as all-zero bytes, which is the empty state, take pairs through
   the resume functions, and are finished and compared with means worked by hand. Order matters:
   the closing merge and count 0 checks reuse the state that the first double chunks left in d. */
int ryn_stream_c_api_failures(void);

/* Compares bits, not values, so +0 and -0 differ and a NaN matches only its own encoding; %a
   prints both exactly. The 0 or 1 returned is added to the caller's count. */
static int check(const char *what, double expected, double actual) {
  if (memcmp(&expected, &actual, sizeof expected) == 0) return 0;
  fprintf(stderr, "%s: got %a, expected %a\n", what, actual, expected);
  return 1;
}

int ryn_stream_c_api_failures(void) {
  const double dw[] = {1.0, 3.0}, dx[] = {2.0, 6.0};
  const float fw[] = {1.0f, 1.0f, 1.0f}, fx[] = {0.0f, 0.0f, 1.0f};
  const long double lw[] = {1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L};
  const long double lx[] = {10.0L, 20.0L, 30.0L, 40.0L, 50.0L, 60.0L};
  ryn_stream_state d = {{0}}, f = {{0}}, l = {{0}}, empty = {{0}};
  /* No total of weights can be negative, so a finish that failed to write it would show. */
  double total = -1.0;
  int failures = 0;

  ryn_stream_resume(&d, dw, 1, dx, 1, 1);
  ryn_stream_resume(&d, dw + 1, 1, dx + 1, 1, 1);
  /* The mean is (1*2 + 3*6) / 4 = 5. Finish also writes total, so the check of total must be a
     later statement. */
  failures += check("double in two chunks", 0x1.4p+2, ryn_stream_finish(&d, &total));
  failures += check("its total", 0x1p+2, total);

  ryn_stream_float_resume(&f, fw, 1, fx, 1, 2);
  ryn_stream_float_resume(&f, fw + 2, 1, fx + 2, 1, 1);
  failures += check("float, one third", 1.0 / 3.0, ryn_stream_finish(&f, NULL));

  /* The strides pick the pairs (1, 10) and (3, 40): 130 / 4 = 32.5. */
  ryn_stream_long_double_resume(&l, lw, 2, lx, 3, 1);
  ryn_stream_long_double_resume(&l, lw + 2, 2, lx + 3, 3, 1);
  failures += check("long double, strides 2 and 3", 0x1.04p+5, ryn_stream_finish(&l, NULL));

  {
    /* Two lanes of two pairs: the columns of a 2 x 2 matrix, weights shared. */
    const double m[] = {2.0, 10.0, 6.0, 20.0};
    const float mf[] = {2.0f, 10.0f, 6.0f, 20.0f};
    const long double ml[] = {2.0L, 10.0L, 6.0L, 20.0L};
    const float fw2[] = {1.0f, 3.0f};
    const long double lw2[] = {1.0L, 3.0L};
    ryn_stream_state lanes[2] = {{{0}}, {{0}}};
    /* Weight lane stride 0 gives both lanes weights 1 and 3; value stride 2 walks down a column.
       Lane 1 is (10 + 3*20) / 4 = 17.5. */
    ryn_stream_resume_lanes(lanes, 2, dw, 1, 0, m, 2, 1, 2);
    failures += check("double lanes, first", 0x1.4p+2, ryn_stream_finish(&lanes[0], NULL));
    failures += check("double lanes, second", 0x1.18p+4, ryn_stream_finish(&lanes[1], NULL));
    /* Leftover states would already finish with the expected means, hiding a call that did
       nothing. */
    memset(lanes, 0, sizeof lanes);
    ryn_stream_float_resume_lanes(lanes, 2, fw2, 1, 0, mf, 2, 1, 2);
    failures += check("float lanes", 0x1.18p+4, ryn_stream_finish(&lanes[1], NULL));
    memset(lanes, 0, sizeof lanes);
    ryn_stream_long_double_resume_lanes(lanes, 2, lw2, 1, 0, ml, 2, 1, 2);
    failures += check("long double lanes", 0x1.4p+2, ryn_stream_finish(&lanes[0], NULL));
  }

  {
    /* Rows of two groups, 1 0 1; an index of 2 is refused at row 1. */
    const int64_t rows[] = {1, 0, 1}, bad[] = {0, 2, 0};
    const double gw[] = {1.0, 1.0, 3.0}, gx[] = {2.0, 7.0, 6.0};
    const float gwf[] = {1.0f, 1.0f, 3.0f}, gxf[] = {2.0f, 7.0f, 6.0f};
    const long double gwl[] = {1.0L, 1.0L, 3.0L}, gxl[] = {2.0L, 7.0L, 6.0L};
    ryn_stream_state groups[2] = {{{0}}, {{0}}};
    /* Group 1 gets (1, 2) and (3, 6), mean 5; group 0 gets (1, 7). */
    failures += check("groups, every row taken", 3.0,
                      (double)ryn_stream_resume_groups(groups, 2, rows, 1, gw, 1, gx, 1, 3));
    failures += check("group 1", 0x1.4p+2, ryn_stream_finish(&groups[1], NULL));
    failures += check("group 0", 7.0, ryn_stream_finish(&groups[0], NULL));
    failures += check("index 2 refused at row 1", 1.0,
                      (double)ryn_stream_resume_groups(groups, 2, bad, 1, gw, 1, gx, 1, 3));
    /* Had row 0 been applied before the refusal, this mean would be (7 + 2) / 2 = 4.5. */
    failures += check("group 0 untouched", 7.0, ryn_stream_finish(&groups[0], NULL));
    memset(groups, 0, sizeof groups);
    ryn_stream_float_resume_groups(groups, 2, rows, 1, gwf, 1, gxf, 1, 3);
    failures += check("float groups", 0x1.4p+2, ryn_stream_finish(&groups[1], NULL));
    memset(groups, 0, sizeof groups);
    ryn_stream_long_double_resume_groups(groups, 2, rows, 1, gwl, 1, gxl, 1, 3);
    failures += check("long double groups", 0x1.4p+2, ryn_stream_finish(&groups[1], NULL));
  }

  ryn_stream_merge(&empty, &d);
  failures += check("merged into the empty state", 0x1.4p+2, ryn_stream_finish(&empty, NULL));
  /* The comma operator makes the resume complete before the finish reads d. */
  failures += check("count 0 with null pointers", 0x1.4p+2,
                    (ryn_stream_resume(&d, NULL, 0, NULL, 0, 0), ryn_stream_finish(&d, NULL)));
  return failures;
}
