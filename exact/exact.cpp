// The exported functions of ryn_exact: each one a call into core/exact.
// The double and float pairs go to the kernel chosen for this CPU; long
// double pairs to the portable kernel, which knows every platform's format.
#include "ryn/exact.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "core/exact/accumulator.hpp"
#include "core/exact/encoding.hpp"
#include "core/exact/finish.hpp"
#include "core/exact/group_state.hpp"
#include "core/exact/kernels.hpp"
#include "core/exact/portable.hpp"
#include "core/group_index.hpp"

namespace {

namespace ed = ryn::exact_detail;

// The mean and total weight of a state.
double finish(const ryn_exact_state *s, double *total_weight) noexcept {
  struct {
    std::int64_t limbs[ed::kProducts.limbs];
    std::uint32_t weights[ed::kWeights.limbs];
    std::uint32_t products[ed::kProducts.limbs];
    std::uint32_t y[ed::kProducts.limbs + 3];
    std::uint32_t r[ed::kProducts.limbs + 3];
  } scratch;
  const std::uint64_t flags = s->words[ed::kFlagsWord];
  const ed::magnitude w =
      ed::read_sum(s, ed::kWeights, ed::kWeightRangeWord, scratch.limbs, scratch.weights);
  if (total_weight != nullptr) {
    const std::uint64_t t = (flags & ed::kInfWeight) ? 0x7ff0000000000000u : ed::round_magnitude(w);
    *total_weight = ryn::detail::bits_as<double>(t);
  }
  std::uint64_t mean;
  if ((flags & (ed::kNanSample | ed::kInfWeight)) ||
      (flags & (ed::kPlusInfSample | ed::kMinusInfSample)) ==
          (ed::kPlusInfSample | ed::kMinusInfSample)) {
    mean = RYN_EXACT_NAN_BITS;
  } else if (flags & ed::kPlusInfSample) {
    mean = 0x7ff0000000000000u;
  } else if (flags & ed::kMinusInfSample) {
    mean = 0xfff0000000000000u;
  } else if (w.n == 0) {
    mean = 0;
  } else {
    const ed::magnitude p =
        ed::read_sum(s, ed::kProducts, ed::kProductRangeWord, scratch.limbs, scratch.products);
    mean = ed::round_quotient(p, w, scratch.y, scratch.r);
  }
  return ryn::detail::bits_as<double>(mean);
}

// A one-call mean: a state on the stack whose limbs are never zeroed (only
// the range a deposit reaches is read, see accumulator.hpp).
template <class T, class Add>
double one_call(const T *w, std::size_t ws, const T *x, std::size_t xs, std::size_t n,
                Add add) noexcept {
  ryn_exact_state s;
  ed::clear(&s);
  add(&s, w, ws, x, xs, n);
  return finish(&s, nullptr);
}

// The sums of pairs of any element type: double and float pairs by the
// chosen kernel, long double pairs by add_portable, which knows every
// platform's format.  SkipNan leaves out the pairs whose sample is NaN.
template <class T, bool SkipNan = false>
void add_pairs(ryn_exact_state *s, const T *w, std::size_t ws, const T *x, std::size_t xs,
               std::size_t n) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    ed::add_double(ed::chosen_kernel(), s, w, ws, x, xs, n, SkipNan);
  } else if constexpr (std::is_same_v<T, float>) {
    ed::add_float(ed::chosen_kernel(), s, w, ws, x, xs, n, SkipNan);
  } else {
    static_assert(std::is_same_v<T, long double>, "double, float and long double pairs only");
    ed::add_portable(s, w, ws, x, xs, n, SkipNan);
  }
}

// Whether the library reads the sample of a pair with this weight: a
// finite weight greater than zero (an infinite one makes the mean NaN
// without it).  Decided on the element's bits, so no flag is raised.
template <class T>
RYN_INLINE bool reads_sample(const T &w) noexcept {
  const ed::element e = ed::element_of(w);
  return e.k == ed::kind::finite && !e.negative;
}

// The grouped means: the indices checked, the rows sorted by group (stable
// counting sort into the caller's workspace), then each group's rows
// gathered kGatherPairs at a time into one accumulator, from empty, and
// finished.  A sample whose weight is not accepted is not read: 0 stands
// in for it, and the library skips the pair by its weight alone.
constexpr std::size_t kGatherPairs = 512;

// Sums the rows order[from] .. order[to - 1] into *scratch from empty,
// gathered kGatherPairs at a time through the caller's gw and gx.
template <class T, class Add>
RYN_INLINE void sum_rows(ryn_exact_state *scratch, const std::size_t *order, std::size_t from,
                         std::size_t to, const T *w, std::size_t ws, const T *x, std::size_t xs,
                         T *gw, T *gx, Add add) noexcept {
  ed::clear(scratch);
  for (std::size_t at = from; at < to;) {
    const std::size_t n = to - at < kGatherPairs ? to - at : kGatherPairs;
    for (std::size_t j = 0; j != n; ++j) {
      const std::size_t i = order[at + j];
      gw[j] = w[i * ws];
      gx[j] = reads_sample(gw[j]) ? x[i * xs] : T(0);
    }
    add(scratch, gw, 1, gx, 1, n);
    at += n;
  }
}

template <class T, class Add>
std::size_t wmean_groups(double *means, double *totals, std::size_t group_count,
                         const std::int64_t *groups, std::size_t group_stride, const T *w,
                         std::size_t ws, const T *x, std::size_t xs, std::size_t count,
                         std::size_t *workspace, ryn_exact_state *scratch, Add add) noexcept {
  const std::size_t bad = ryn::detail::first_bad_group(group_count, groups, group_stride, 0, count);
  if (bad != count) return bad;
  std::size_t *end = workspace;  // end[k]: one past group k's rows in order[]
  std::size_t *order = workspace + group_count + 1;
  for (std::size_t k = 0; k <= group_count; ++k) end[k] = 0;
  for (std::size_t i = 0; i != count; ++i)
    ++end[static_cast<std::size_t>(groups[i * group_stride]) + 1];
  for (std::size_t k = 1; k <= group_count; ++k) end[k] += end[k - 1];
  // end[k] is now group k's first place; filling moves it to group k's end.
  for (std::size_t i = 0; i != count; ++i)
    order[end[static_cast<std::size_t>(groups[i * group_stride])]++] = i;
  T gw[kGatherPairs], gx[kGatherPairs];
  std::size_t first = 0;
  for (std::size_t k = 0; k != group_count; ++k) {
    sum_rows(scratch, order, first, end[k], w, ws, x, xs, gw, gx, add);
    means[k] = finish(scratch, totals == nullptr ? nullptr : totals + k);
    first = end[k];
  }
  return count;
}

// The groups' encodings.  Double and float rows go, in row order, into the
// compact states (core/exact/group_state.hpp) at the front of the
// workspace, aligned there to their 64 bytes; a group whose state spilled,
// and every group of long double rows, is summed as wmean_groups sums its
// groups, its rows alone sorted into the rest of the workspace.  Each
// encoding is written where the previous one ends, when it fits.
namespace ec = ed::compact;

// Rows ahead whose state is fetched.
constexpr std::size_t kStatePrefetch = 24;

// Whether a weight is accepted (greater than zero, +inf included), on the
// bits of its value as a double.
constexpr std::uint64_t kInfiniteBits = 0x7ff0000000000000u;
RYN_INLINE bool accepted_bits(std::uint64_t b) noexcept {
  return b - 1 < kInfiniteBits;
}

template <class T, class Add>
std::size_t serialize_groups(unsigned char *out, std::size_t capacity, std::size_t *ends,
                             std::size_t group_count, const std::int64_t *groups,
                             std::size_t group_stride, const T *w, std::size_t ws, const T *x,
                             std::size_t xs, std::size_t count, std::size_t *workspace,
                             ryn_exact_state *scratch, Add add) noexcept {
  const std::size_t bad = ryn::detail::first_bad_group(group_count, groups, group_stride, 0, count);
  if (bad != count) return bad;
  constexpr std::size_t kStateWords = sizeof(ec::group_state) / sizeof(std::size_t);
  std::size_t *const sorted = workspace + kStateWords * (group_count + 1);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(workspace);
  void *const aligned = workspace + ((alignof(ec::group_state) - at % alignof(ec::group_state)) %
                                     alignof(ec::group_state)) /
                                        sizeof(std::size_t);
  ec::group_state *states = nullptr;
  bool spilled = true;  // whether some group is summed from its rows
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    if (count < ec::kMaxRows) {
      states = static_cast<ec::group_state *>(aligned);
      for (std::size_t k = 0; k != group_count; ++k) {
        ec::group_state *st = ::new (static_cast<void *>(states + k)) ec::group_state;
        for (int j = 0; j < 3; ++j) st->p[j] = st->w[j] = 0;
        st->pkey = st->wkey = 0;
        st->spilled = 0;
      }
      const int max_shift = ec::product_shift_limit(count);
      for (std::size_t i = 0; i != count; ++i) {
#if RYN_GNU_COMPATIBLE
        if (i + kStatePrefetch < count)
          __builtin_prefetch(states + groups[(i + kStatePrefetch) * group_stride], 1);
#endif
        const std::uint64_t wb = ec::double_bits(w[i * ws]);
        if (!accepted_bits(wb)) continue;
        // An infinite weight spills its group whatever its sample, unread.
        const std::uint64_t xb = wb < kInfiniteBits ? ec::double_bits(x[i * xs]) : 0;
        ec::add_row(states[static_cast<std::size_t>(groups[i * group_stride])], wb, xb, max_shift);
      }
      spilled = false;
      for (std::size_t k = 0; k != group_count; ++k) spilled |= states[k].spilled != 0;
    }
  }
  auto sums_rows = [states](std::size_t k) { return states == nullptr || states[k].spilled; };
  // The rows of the groups summed from their rows, by a stable counting
  // sort: end[k] one past group k's rows in order[] (none for the others).
  std::size_t *end = sorted, *order = sorted + group_count + 1;
  if (spilled) {
    for (std::size_t k = 0; k <= group_count; ++k) end[k] = 0;
    for (std::size_t i = 0; i != count; ++i) {
      const std::size_t k = static_cast<std::size_t>(groups[i * group_stride]);
      if (sums_rows(k)) ++end[k + 1];
    }
    for (std::size_t k = 1; k <= group_count; ++k) end[k] += end[k - 1];
    for (std::size_t i = 0; i != count; ++i) {
      const std::size_t k = static_cast<std::size_t>(groups[i * group_stride]);
      if (sums_rows(k)) order[end[k]++] = i;
    }
  }
  ed::encoding_scratch encoding;
  T gw[kGatherPairs], gx[kGatherPairs];
  std::size_t written = 0, first = 0;
  for (std::size_t k = 0; k != group_count; ++k) {
    unsigned char *const to = written <= capacity ? out + written : nullptr;
    const std::size_t room = written <= capacity ? capacity - written : 0;
    if (!sums_rows(k)) {
      written += ec::serialize(states[k], to, room);
    } else {
      sum_rows(scratch, order, first, end[k], w, ws, x, xs, gw, gx, add);
      written += ed::serialize(scratch, to, room, encoding);
      first = end[k];
    }
    ends[k] = written;
  }
  return count;
}
}  // namespace

extern "C" {

double ryn_exact_wmean(const double *weights, size_t weight_stride, const double *values,
                       size_t value_stride, size_t count) noexcept {
  return one_call(weights, weight_stride, values, value_stride, count, add_pairs<double>);
}
double ryn_exact_float_wmean(const float *weights, size_t weight_stride, const float *values,
                             size_t value_stride, size_t count) noexcept {
  return one_call(weights, weight_stride, values, value_stride, count, add_pairs<float>);
}
double ryn_exact_long_double_wmean(const long double *weights, size_t weight_stride,
                                   const long double *values, size_t value_stride,
                                   size_t count) noexcept {
  return one_call(weights, weight_stride, values, value_stride, count, add_pairs<long double>);
}

void ryn_exact_clear(ryn_exact_state *state) noexcept {
  ed::clear(state);
}

void ryn_exact_add(ryn_exact_state *state, const double *weights, size_t weight_stride,
                   const double *values, size_t value_stride, size_t count) noexcept {
  add_pairs(state, weights, weight_stride, values, value_stride, count);
}
void ryn_exact_float_add(ryn_exact_state *state, const float *weights, size_t weight_stride,
                         const float *values, size_t value_stride, size_t count) noexcept {
  add_pairs(state, weights, weight_stride, values, value_stride, count);
}
void ryn_exact_long_double_add(ryn_exact_state *state, const long double *weights,
                               size_t weight_stride, const long double *values, size_t value_stride,
                               size_t count) noexcept {
  add_pairs(state, weights, weight_stride, values, value_stride, count);
}

double ryn_exact_wmean_skipna(const double *weights, size_t weight_stride, const double *values,
                              size_t value_stride, size_t count) noexcept {
  return one_call(weights, weight_stride, values, value_stride, count, add_pairs<double, true>);
}
double ryn_exact_float_wmean_skipna(const float *weights, size_t weight_stride, const float *values,
                                    size_t value_stride, size_t count) noexcept {
  return one_call(weights, weight_stride, values, value_stride, count, add_pairs<float, true>);
}
double ryn_exact_long_double_wmean_skipna(const long double *weights, size_t weight_stride,
                                          const long double *values, size_t value_stride,
                                          size_t count) noexcept {
  return one_call(weights, weight_stride, values, value_stride, count,
                  add_pairs<long double, true>);
}
void ryn_exact_add_skipna(ryn_exact_state *state, const double *weights, size_t weight_stride,
                          const double *values, size_t value_stride, size_t count) noexcept {
  add_pairs<double, true>(state, weights, weight_stride, values, value_stride, count);
}
void ryn_exact_float_add_skipna(ryn_exact_state *state, const float *weights, size_t weight_stride,
                                const float *values, size_t value_stride, size_t count) noexcept {
  add_pairs<float, true>(state, weights, weight_stride, values, value_stride, count);
}
void ryn_exact_long_double_add_skipna(ryn_exact_state *state, const long double *weights,
                                      size_t weight_stride, const long double *values,
                                      size_t value_stride, size_t count) noexcept {
  add_pairs<long double, true>(state, weights, weight_stride, values, value_stride, count);
}

void ryn_exact_merge(ryn_exact_state *into, const ryn_exact_state *other) noexcept {
  ed::merge(into, other);
}

double ryn_exact_finish(const ryn_exact_state *state, double *total_weight) noexcept {
  return finish(state, total_weight);
}

size_t ryn_exact_serialize(const ryn_exact_state *state, unsigned char *out,
                           size_t capacity) noexcept {
  ed::encoding_scratch scratch;
  return ed::serialize(state, out, capacity, scratch);
}
int ryn_exact_deserialize(ryn_exact_state *state, const unsigned char *in, size_t size) noexcept {
  return ed::deserialize(state, in, size);
}

size_t ryn_exact_wmean_groups(double *means, double *total_weights, size_t group_count,
                              const int64_t *groups, size_t group_stride, const double *weights,
                              size_t weight_stride, const double *values, size_t value_stride,
                              size_t count, size_t *workspace, ryn_exact_state *scratch) noexcept {
  return wmean_groups(means, total_weights, group_count, groups, group_stride, weights,
                      weight_stride, values, value_stride, count, workspace, scratch,
                      add_pairs<double>);
}
size_t ryn_exact_float_wmean_groups(double *means, double *total_weights, size_t group_count,
                                    const int64_t *groups, size_t group_stride,
                                    const float *weights, size_t weight_stride, const float *values,
                                    size_t value_stride, size_t count, size_t *workspace,
                                    ryn_exact_state *scratch) noexcept {
  return wmean_groups(means, total_weights, group_count, groups, group_stride, weights,
                      weight_stride, values, value_stride, count, workspace, scratch,
                      add_pairs<float>);
}
size_t ryn_exact_long_double_wmean_groups(double *means, double *total_weights, size_t group_count,
                                          const int64_t *groups, size_t group_stride,
                                          const long double *weights, size_t weight_stride,
                                          const long double *values, size_t value_stride,
                                          size_t count, size_t *workspace,
                                          ryn_exact_state *scratch) noexcept {
  return wmean_groups(means, total_weights, group_count, groups, group_stride, weights,
                      weight_stride, values, value_stride, count, workspace, scratch,
                      add_pairs<long double>);
}

size_t ryn_exact_serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                                  size_t group_count, const int64_t *groups, size_t group_stride,
                                  const double *weights, size_t weight_stride, const double *values,
                                  size_t value_stride, size_t count, size_t *workspace,
                                  ryn_exact_state *scratch) noexcept {
  return serialize_groups(out, capacity, ends, group_count, groups, group_stride, weights,
                          weight_stride, values, value_stride, count, workspace, scratch,
                          add_pairs<double>);
}
size_t ryn_exact_float_serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                                        size_t group_count, const int64_t *groups,
                                        size_t group_stride, const float *weights,
                                        size_t weight_stride, const float *values,
                                        size_t value_stride, size_t count, size_t *workspace,
                                        ryn_exact_state *scratch) noexcept {
  return serialize_groups(out, capacity, ends, group_count, groups, group_stride, weights,
                          weight_stride, values, value_stride, count, workspace, scratch,
                          add_pairs<float>);
}
size_t ryn_exact_long_double_serialize_groups(unsigned char *out, size_t capacity, size_t *ends,
                                              size_t group_count, const int64_t *groups,
                                              size_t group_stride, const long double *weights,
                                              size_t weight_stride, const long double *values,
                                              size_t value_stride, size_t count, size_t *workspace,
                                              ryn_exact_state *scratch) noexcept {
  return serialize_groups(out, capacity, ends, group_count, groups, group_stride, weights,
                          weight_stride, values, value_stride, count, workspace, scratch,
                          add_pairs<long double>);
}

}  // extern "C"
