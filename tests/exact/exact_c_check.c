/* <ryn/exact.h> compiled as strict C99: the declarations, the macros and
 * the empty accumulator as C writes it. */
#include <ryn/exact.h>
#include <math.h>
#include <string.h>

int ryn_exact_c_check(void);

/* Returns 1 when every check holds and 0 at the first that fails, the reverse of a failure count. */
int ryn_exact_c_check(void) {
  /* Static storage is initialised once, so a second call would start from whatever the first left
     here. */
  static ryn_exact_state state = {{0}};
  const double w[] = {1.0, 3.0}, x[] = {2.0, 6.0};
  unsigned char bytes[RYN_EXACT_SERIALIZED_MAX];
  double total = 0.0;
  size_t n;
  ryn_exact_add(&state, w, 1, x, 1, 2);
  {
    /* skipna: the NaN sample's pair is left out, as if its weight were 0. */
    const double wn[] = {1.0, 3.0, 5.0}, xn[] = {2.0, 6.0, NAN};
    static ryn_exact_state skipping = {{0}};
    if (ryn_exact_wmean_skipna(wn, 1, xn, 1, 3) != 5.0) return 0;
    ryn_exact_add_skipna(&skipping, wn, 1, xn, 1, 3);
    if (ryn_exact_finish(&skipping, &total) != 5.0 || total != 4.0) return 0;
  }
  n = ryn_exact_serialize(&state, bytes, sizeof bytes);
  /* Reads back into the state it came from; the last check expects total 4, so the bytes must
     replace the old sums, not add to them (8). */
  if (ryn_exact_deserialize(&state, bytes, n) != RYN_EXACT_OK) return 0;
  {
    const int64_t rows[] = {1, 0}, bad[] = {0, -1};
    double means[2] = {-1.0, -1.0}, totals[2];
    size_t workspace[RYN_EXACT_GROUPS_WORKSPACE(2, 2)];
    static ryn_exact_state scratch;
    /* Row -1 is refused: the result is its index, 1, and the means keep their -1.0. */
    if (ryn_exact_wmean_groups(means, totals, 2, bad, 1, w, 1, x, 1, 2, workspace, &scratch) != 1)
      return 0;
    if (means[0] != -1.0) return 0;
    if (ryn_exact_wmean_groups(means, totals, 2, rows, 1, w, 1, x, 1, 2, workspace, &scratch) != 2)
      return 0;
    /* Rows {1, 0} cross over: group 0 gets the pair (3, 6), group 1 gets (1, 2). */
    if (means[0] != 6.0 || means[1] != 2.0 || totals[0] != 3.0) return 0;
  }
  {
    const int64_t rows[] = {1, 1}, bad[] = {0, 3};
    size_t ends[3] = {0, 0, 7};
    size_t workspace[RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(2, 3)];
    unsigned char out[3 * 40];
    static ryn_exact_state scratch;
    if (ryn_exact_serialize_groups(out, sizeof out, ends, 3, bad, 1, w, 1, x, 1, 2, workspace,
                                   &scratch) != 1 ||
        ends[2] != 7)
      return 0;
    /* Null output with capacity 0 still fills ends: n bytes for group 1 plus 36 for the two empty
       groups. */
    if (ryn_exact_serialize_groups(NULL, 0, ends, 3, rows, 1, w, 1, x, 1, 2, workspace, &scratch) !=
            2 ||
        ends[2] != n + 36)
      return 0;
    /* Group 1 starts where group 0 ends, and must match the single accumulator's bytes. */
    if (ryn_exact_serialize_groups(out, sizeof out, ends, 3, rows, 1, w, 1, x, 1, 2, workspace,
                                   &scratch) != 2 ||
        memcmp(out + ends[0], bytes, n) != 0)
      return 0;
  }
  return ryn_exact_finish(&state, &total) == 5.0 && total == 4.0 &&
         ryn_exact_wmean(w, 1, x, 1, 2) == 5.0;
}
