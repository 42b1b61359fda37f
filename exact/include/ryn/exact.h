/* ryn_exact: the correctly rounded weighted mean.
 *
 * The exact value of  sum(w[i] * x[i]) / sum(w[i])  over the pairs whose
 * weight is greater than zero, rounded once to the nearest double (ties to
 * even).  The sums are kept exactly, so the result does not depend on the
 * order of the pairs, on how they are split into calls, or on the platform:
 * partial sums merge exactly.  Rounded once, a mean or total weight is
 * +-inf only from DBL_MAX plus half an ulp (2^1024 - 2^970) up, a tie
 * there rounding to the infinity; a mean that is exactly zero is +0.0
 * (products that cancel included), and a negative mean that rounds to zero
 * is -0.0.
 *
 * Which pairs count, as in <ryn/stats.h>: a weight that is not greater than
 * zero (+0, -0, negative, NaN) skips its pair, and its sample is not read.
 * No accepted weight gives +0.0 (the total, +0.0, tells it apart).
 *
 * Special values, decided without regard to order:
 *  - a NaN sample of an accepted pair, or an infinite weight, makes the
 *    mean NaN; the sample of an infinite weight is never read, so even a
 *    NaN or infinite one there counts for nothing;
 *  - infinite samples of one sign make the mean that infinity; +inf and
 *    -inf samples together make it NaN;
 *  - every NaN result is the same NaN, whatever NaNs came in:
 *    RYN_EXACT_NAN_BITS below.
 * long double elements are taken at their exact value in the platform's
 * format (x87 80-bit, IEEE binary128, IBM double-double or binary64), so
 * equal values give equal bits everywhere.  The x87 encodings that the x87
 * rejects as operands (unnormals, pseudo-infinities, pseudo-NaNs) count as
 * NaN, as a weight and as a sample; a pseudo-denormal counts as its value.
 *
 * No allocation, no global state but what run-time CPU feature detection
 * caches; every function is reentrant, and calls on separate states may run
 * at once on any threads.  The floating-point environment is neither read
 * nor changed: results are the same under any rounding mode.
 */
#ifndef RYN_EXACT_H
#define RYN_EXACT_H

#include <stddef.h>
#include <stdint.h>

/* On Windows the DLL exports the functions, and a program that links the
 * DLL declares them imported: the installed CMake package and pkg-config
 * file of a DLL build define RYN_EXACT_DLL for it (define it yourself
 * otherwise).  A static library's users define nothing.  Elsewhere the
 * library is built with hidden symbols but these. */
#if defined(_WIN32)
#if defined(RYN_EXACT_SHARED_BUILD)
#define RYN_EXACT_API __declspec(dllexport)
#elif defined(RYN_EXACT_DLL)
#define RYN_EXACT_API __declspec(dllimport)
#else
#define RYN_EXACT_API
#endif
#elif defined(__GNUC__)
#define RYN_EXACT_API __attribute__((visibility("default")))
#else
#define RYN_EXACT_API
#endif

#ifdef __cplusplus
#define RYN_EXACT_NOEXCEPT noexcept
extern "C" {
#else
#define RYN_EXACT_NOEXCEPT
#endif

/* The bits of every NaN the functions return. */
#define RYN_EXACT_NAN_BITS UINT64_C(0xFFF8000000000000)

/* The correctly rounded weighted mean of count pairs (weights[i *
 * weight_stride], values[i * value_stride]), strides in elements.  count 0
 * reads neither array and returns +0.0.  Uses at most RYN_EXACT_CALL_STACK
 * bytes of stack, as does every other function here. */
#define RYN_EXACT_CALL_STACK 131072
RYN_EXACT_API double ryn_exact_wmean(const double *weights, size_t weight_stride,
                                     const double *values, size_t value_stride,
                                     size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API double ryn_exact_float_wmean(const float *weights, size_t weight_stride,
                                           const float *values, size_t value_stride,
                                           size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API double ryn_exact_long_double_wmean(const long double *weights, size_t weight_stride,
                                                 const long double *values, size_t value_stride,
                                                 size_t count) RYN_EXACT_NOEXCEPT;

/* An accumulator: the exact sums of the accepted weights and products, and
 * the special values seen, for up to 2^64 pairs.  Caller-owned and
 * trivially copyable (24 800 bytes).  All-zero bytes are the empty
 * accumulator:  ryn_exact_state s = {{0}};  (or ryn_exact_clear).  Its
 * layout is private; use ryn_exact_serialize to store or send it. */
#define RYN_EXACT_STATE_WORDS 3100
typedef struct ryn_exact_state {
  uint64_t words[RYN_EXACT_STATE_WORDS];
} ryn_exact_state;

RYN_EXACT_API void ryn_exact_clear(ryn_exact_state *state) RYN_EXACT_NOEXCEPT;

/* Adds count pairs, with the arguments and rules of the one-call functions.
 * Pairs of any element type may go into one accumulator. */
RYN_EXACT_API void ryn_exact_add(ryn_exact_state *state, const double *weights,
                                 size_t weight_stride, const double *values, size_t value_stride,
                                 size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API void ryn_exact_float_add(ryn_exact_state *state, const float *weights,
                                       size_t weight_stride, const float *values,
                                       size_t value_stride, size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API void ryn_exact_long_double_add(ryn_exact_state *state, const long double *weights,
                                             size_t weight_stride, const long double *values,
                                             size_t value_stride, size_t count) RYN_EXACT_NOEXCEPT;

/* The same, but a pair whose sample is NaN is left out, as a pair whose
 * weight is not accepted is: neither its weight nor its sample counts, and
 * it sets no flag (pandas' and xarray's skipna).  So the sample of an
 * infinite weight is read too; an infinite sample keeps its rule.  A pair
 * left out this way and the same pair with weight 0 give the same bits and
 * the same accumulator. */
RYN_EXACT_API double ryn_exact_wmean_skipna(const double *weights, size_t weight_stride,
                                            const double *values, size_t value_stride,
                                            size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API double ryn_exact_float_wmean_skipna(const float *weights, size_t weight_stride,
                                                  const float *values, size_t value_stride,
                                                  size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API double ryn_exact_long_double_wmean_skipna(const long double *weights,
                                                        size_t weight_stride,
                                                        const long double *values,
                                                        size_t value_stride,
                                                        size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API void ryn_exact_add_skipna(ryn_exact_state *state, const double *weights,
                                        size_t weight_stride, const double *values,
                                        size_t value_stride, size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API void ryn_exact_float_add_skipna(ryn_exact_state *state, const float *weights,
                                              size_t weight_stride, const float *values,
                                              size_t value_stride, size_t count) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API void ryn_exact_long_double_add_skipna(ryn_exact_state *state,
                                                    const long double *weights,
                                                    size_t weight_stride, const long double *values,
                                                    size_t value_stride,
                                                    size_t count) RYN_EXACT_NOEXCEPT;

/* Adds *other's pairs into *into, exactly: the result is the accumulator of
 * both sets of pairs, in any order.  into and other may be the same. */
RYN_EXACT_API void ryn_exact_merge(ryn_exact_state *into,
                                   const ryn_exact_state *other) RYN_EXACT_NOEXCEPT;

/* The correctly rounded mean of the accumulated pairs and, when
 * total_weight is not null, their total weight correctly rounded to double
 * (+inf from DBL_MAX plus half an ulp up, or when a weight was +inf).
 * The weights of pairs whose sample is NaN or infinite count in the total. */
RYN_EXACT_API double ryn_exact_finish(const ryn_exact_state *state,
                                      double *total_weight) RYN_EXACT_NOEXCEPT;

/* Serialisation: the same bytes on every platform for the same pairs.
 * ryn_exact_serialize writes the encoding of *state to out when capacity
 * allows and returns its length in bytes either way (at most
 * RYN_EXACT_SERIALIZED_MAX); nothing is written when the length exceeds
 * capacity.  ryn_exact_deserialize decodes size bytes into *state and
 * returns RYN_EXACT_OK, or an error code and leaves *state as it was. */
#define RYN_EXACT_SERIALIZED_MAX 12370
enum ryn_exact_status {
  RYN_EXACT_OK = 0,
  RYN_EXACT_TRUNCATED = 1,   /* fewer bytes than the encoding says */
  RYN_EXACT_BAD_MAGIC = 2,   /* not an accumulator's encoding */
  RYN_EXACT_BAD_VERSION = 3, /* an encoding version this library cannot read */
  RYN_EXACT_INVALID = 4      /* bytes left over, or a field out of range */
};
RYN_EXACT_API size_t ryn_exact_serialize(const ryn_exact_state *state, unsigned char *out,
                                         size_t capacity) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API int ryn_exact_deserialize(ryn_exact_state *state, const unsigned char *in,
                                        size_t size) RYN_EXACT_NOEXCEPT;

/* Correctly rounded weighted means by group: means[k] (and, when
 * total_weights is not null, total_weights[k]) receives what
 * ryn_exact_finish gives for the rows whose group index
 * groups[i * group_stride] is k, for every k in 0 .. group_count-1 (a group
 * with no row: +0.0 and +0.0).  Returns count when every index lies in
 * 0 .. group_count-1; otherwise the first row whose index does not (a
 * negative one included), having written nothing: the indices are checked
 * before anything else.
 *
 * The caller lends two scratch areas: `workspace`, of
 * RYN_EXACT_GROUPS_WORKSPACE(count, group_count) size_t elements, in which
 * the rows are sorted by group (a stable counting sort), and one
 * accumulator, *scratch, which each group in turn uses from empty.  So the
 * memory is one accumulator whatever the number of groups, plus one size_t
 * per row and per group; the cost per group is one clear and one finish of
 * the accumulator, which touch only the part of it the group's sums reach.
 * The rows of a group are added in blocks gathered on the stack; a sample
 * whose weight is not accepted is not read. */
#define RYN_EXACT_GROUPS_WORKSPACE(count, group_count) ((count) + (group_count) + 1)
RYN_EXACT_API size_t ryn_exact_wmean_groups(double *means, double *total_weights,
                                            size_t group_count, const int64_t *groups,
                                            size_t group_stride, const double *weights,
                                            size_t weight_stride, const double *values,
                                            size_t value_stride, size_t count, size_t *workspace,
                                            ryn_exact_state *scratch) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API size_t ryn_exact_float_wmean_groups(double *means, double *total_weights,
                                                  size_t group_count, const int64_t *groups,
                                                  size_t group_stride, const float *weights,
                                                  size_t weight_stride, const float *values,
                                                  size_t value_stride, size_t count,
                                                  size_t *workspace,
                                                  ryn_exact_state *scratch) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API size_t ryn_exact_long_double_wmean_groups(
    double *means, double *total_weights, size_t group_count, const int64_t *groups,
    size_t group_stride, const long double *weights, size_t weight_stride,
    const long double *values, size_t value_stride, size_t count, size_t *workspace,
    ryn_exact_state *scratch) RYN_EXACT_NOEXCEPT;

/* Each group's exact sums in the encoding ryn_exact_serialize writes, in
 * one call over the rows: group k's encoding is the bytes of an accumulator
 * cleared, given the rows whose group index groups[i * group_stride] is k
 * by one ryn_exact_add (the same pairs in any order or split: the same
 * bytes), and serialised; a group with no row gets the empty accumulator's
 * 18 bytes.  The encodings lie back to back: group k's are out[ends[k - 1]]
 * up to out[ends[k]], with 0 for ends[-1].  ends (group_count elements) is
 * filled whenever the indices are valid; an encoding is written to out
 * only when it fits, when ends[k] <= capacity, so all of them are when
 * ends[group_count - 1] is at most capacity, and otherwise a second call
 * with that capacity writes them all (the same work again).  out may be
 * null with capacity 0: the lengths alone.  An encoding takes 18 bytes
 * plus 4 for each 32-bit digit of its two sums, at most
 * RYN_EXACT_SERIALIZED_MAX.  Returns count when every index lies in
 * 0 .. group_count-1; otherwise the first row whose index does not (a
 * negative one included), having written nothing: the indices are checked
 * before anything else.
 *
 * The caller lends `workspace`, of RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(count,
 * group_count) size_t elements (the same for the three element types), and
 * one accumulator, *scratch.  Double and float rows are added, in one pass
 * in row order, into a compact state of 64 bytes a group in the workspace.
 * The groups those cannot hold (a special value, or terms too far apart in
 * magnitude) and every group of long double rows are summed as
 * ryn_exact_wmean_groups sums its groups: their rows sorted by group in the
 * rest of the workspace, each group in turn in *scratch from empty.  The
 * sample of a weight that is not accepted, or is infinite, is not read. */
#define RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(count, group_count) \
  ((count) + (group_count) + 1 + (64 / sizeof(size_t)) * ((group_count) + 1))
RYN_EXACT_API size_t ryn_exact_serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                                                size_t group_count, const int64_t *groups,
                                                size_t group_stride, const double *weights,
                                                size_t weight_stride, const double *values,
                                                size_t value_stride, size_t count,
                                                size_t *workspace,
                                                ryn_exact_state *scratch) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API size_t ryn_exact_float_serialize_groups(unsigned char *out, size_t capacity,
                                                      size_t *ends, size_t group_count,
                                                      const int64_t *groups, size_t group_stride,
                                                      const float *weights, size_t weight_stride,
                                                      const float *values, size_t value_stride,
                                                      size_t count, size_t *workspace,
                                                      ryn_exact_state *scratch) RYN_EXACT_NOEXCEPT;
RYN_EXACT_API size_t ryn_exact_long_double_serialize_groups(
    unsigned char *out, size_t capacity, size_t *ends, size_t group_count, const int64_t *groups,
    size_t group_stride, const long double *weights, size_t weight_stride,
    const long double *values, size_t value_stride, size_t count, size_t *workspace,
    ryn_exact_state *scratch) RYN_EXACT_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */

/* C++ callers: one name for all three element types.  Inline forwarders
 * only; they add no exported symbol. */
namespace ryn::exact {
inline double wmean(const double *w, size_t ws, const double *x, size_t xs, size_t n) noexcept {
  return ryn_exact_wmean(w, ws, x, xs, n);
}
inline double wmean(const float *w, size_t ws, const float *x, size_t xs, size_t n) noexcept {
  return ryn_exact_float_wmean(w, ws, x, xs, n);
}
inline double wmean(const long double *w, size_t ws, const long double *x, size_t xs,
                    size_t n) noexcept {
  return ryn_exact_long_double_wmean(w, ws, x, xs, n);
}
inline void add(ryn_exact_state &s, const double *w, size_t ws, const double *x, size_t xs,
                size_t n) noexcept {
  ryn_exact_add(&s, w, ws, x, xs, n);
}
inline void add(ryn_exact_state &s, const float *w, size_t ws, const float *x, size_t xs,
                size_t n) noexcept {
  ryn_exact_float_add(&s, w, ws, x, xs, n);
}
inline void add(ryn_exact_state &s, const long double *w, size_t ws, const long double *x,
                size_t xs, size_t n) noexcept {
  ryn_exact_long_double_add(&s, w, ws, x, xs, n);
}
inline double wmean_skipna(const double *w, size_t ws, const double *x, size_t xs,
                           size_t n) noexcept {
  return ryn_exact_wmean_skipna(w, ws, x, xs, n);
}
inline double wmean_skipna(const float *w, size_t ws, const float *x, size_t xs,
                           size_t n) noexcept {
  return ryn_exact_float_wmean_skipna(w, ws, x, xs, n);
}
inline double wmean_skipna(const long double *w, size_t ws, const long double *x, size_t xs,
                           size_t n) noexcept {
  return ryn_exact_long_double_wmean_skipna(w, ws, x, xs, n);
}
inline void add_skipna(ryn_exact_state &s, const double *w, size_t ws, const double *x, size_t xs,
                       size_t n) noexcept {
  ryn_exact_add_skipna(&s, w, ws, x, xs, n);
}
inline void add_skipna(ryn_exact_state &s, const float *w, size_t ws, const float *x, size_t xs,
                       size_t n) noexcept {
  ryn_exact_float_add_skipna(&s, w, ws, x, xs, n);
}
inline void add_skipna(ryn_exact_state &s, const long double *w, size_t ws, const long double *x,
                       size_t xs, size_t n) noexcept {
  ryn_exact_long_double_add_skipna(&s, w, ws, x, xs, n);
}
inline void merge(ryn_exact_state &into, const ryn_exact_state &other) noexcept {
  ryn_exact_merge(&into, &other);
}
inline double finish(const ryn_exact_state &s, double *total_weight = nullptr) noexcept {
  return ryn_exact_finish(&s, total_weight);
}
inline size_t wmean_groups(double *means, double *totals, size_t group_count, const int64_t *groups,
                           size_t group_stride, const double *w, size_t ws, const double *x,
                           size_t xs, size_t n, size_t *workspace,
                           ryn_exact_state &scratch) noexcept {
  return ryn_exact_wmean_groups(means, totals, group_count, groups, group_stride, w, ws, x, xs, n,
                                workspace, &scratch);
}
inline size_t wmean_groups(double *means, double *totals, size_t group_count, const int64_t *groups,
                           size_t group_stride, const float *w, size_t ws, const float *x,
                           size_t xs, size_t n, size_t *workspace,
                           ryn_exact_state &scratch) noexcept {
  return ryn_exact_float_wmean_groups(means, totals, group_count, groups, group_stride, w, ws, x,
                                      xs, n, workspace, &scratch);
}
inline size_t wmean_groups(double *means, double *totals, size_t group_count, const int64_t *groups,
                           size_t group_stride, const long double *w, size_t ws,
                           const long double *x, size_t xs, size_t n, size_t *workspace,
                           ryn_exact_state &scratch) noexcept {
  return ryn_exact_long_double_wmean_groups(means, totals, group_count, groups, group_stride, w, ws,
                                            x, xs, n, workspace, &scratch);
}
inline size_t serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                               size_t group_count, const int64_t *groups, size_t group_stride,
                               const double *w, size_t ws, const double *x, size_t xs, size_t n,
                               size_t *workspace, ryn_exact_state &scratch) noexcept {
  return ryn_exact_serialize_groups(out, capacity, ends, group_count, groups, group_stride, w, ws,
                                    x, xs, n, workspace, &scratch);
}
inline size_t serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                               size_t group_count, const int64_t *groups, size_t group_stride,
                               const float *w, size_t ws, const float *x, size_t xs, size_t n,
                               size_t *workspace, ryn_exact_state &scratch) noexcept {
  return ryn_exact_float_serialize_groups(out, capacity, ends, group_count, groups, group_stride, w,
                                          ws, x, xs, n, workspace, &scratch);
}
inline size_t serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                               size_t group_count, const int64_t *groups, size_t group_stride,
                               const long double *w, size_t ws, const long double *x, size_t xs,
                               size_t n, size_t *workspace, ryn_exact_state &scratch) noexcept {
  return ryn_exact_long_double_serialize_groups(out, capacity, ends, group_count, groups,
                                                group_stride, w, ws, x, xs, n, workspace, &scratch);
}
}  // namespace ryn::exact
#endif

#endif /* RYN_EXACT_H */
