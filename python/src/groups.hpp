// The grouped passes spread over the pool's threads by group.
//
// The recurrence: a group's result depends on its own rows in row order
// only, so the groups are cut into ranges of consecutive codes, one a
// thread, and each thread runs the library's grouped function on the rows
// of its range, in row order: the bits are those of one call, whatever the
// number of threads.  The rows reach their range's thread through staging
// areas (deal_rows), so that each row is read once where it lies, in
// bounded memory.  The correctly rounded mean, whose bits depend on no
// order: a compact exact state a group updated in row order in the same
// way (compact_groups), or the rows copied in group order and ranges of
// groups summed (exact_groups).  Small calls stay on the calling thread.
#ifndef RYN_PYTHON_GROUPS_HPP
#define RYN_PYTHON_GROUPS_HPP

#include <ryn/exact.h>
#include <ryn/stream.h>

#include "core/backend.hpp"
#include "core/exact/group_state.hpp"
#include "core/group_index.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "lanes.hpp"
#include "pool.hpp"

#if defined(__linux__)
#include <sys/mman.h>

#include <cstdlib>
#endif

namespace ryn_python {

// n uninitialised elements on the heap.  From 4 MB on, where the system
// gives transparent huge pages on request (Linux), they are asked for: a
// fresh array's pages fault in one 2 MB page at a time instead of one
// 4 KB page, which in the large grouped calls had cost a fifth of their time.
template <class T>
class scratch_array {
 public:
  explicit scratch_array(std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= 2 * kHuge) {
      void *p = nullptr;
      const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
      if (posix_memalign(&p, kHuge, rounded) != 0) throw std::bad_alloc();
      madvise(p, rounded, MADV_HUGEPAGE);  // advice only: its failure changes nothing
      data_ = static_cast<T *>(p);
      aligned_ = true;
      return;
    }
#endif
    data_ = new T[n];
  }
  scratch_array(const scratch_array &) = delete;
  scratch_array &operator=(const scratch_array &) = delete;
  ~scratch_array() {
#if defined(__linux__)
    if (aligned_) {
      std::free(data_);
      return;
    }
#endif
    delete[] data_;
  }
  T *get() const {
    return data_;
  }
  T &operator[](std::size_t i) const {
    return data_[i];
  }

 private:
  T *data_ = nullptr;
  bool aligned_ = false;
};

// Fewer rows than this run on the calling thread: below it the counting
// sort and the threads' start cost more than they save.
inline constexpr std::size_t kThreadedGroupRows = std::size_t{1} << 16;
// The most threads a grouped pass uses (a part's number fits a byte).
inline constexpr std::size_t kMaxGroupThreads = 255;

// The libraries' weight test w > 0, on the element's bits: the rows it
// rejects change no group.  A floating-point comparison would follow the
// calling thread's MXCSR (denormals-are-zero rejects subnormal weights),
// which the pool's workers do not share, and would signal for NaN.
template <class T>
inline bool accepted(const T &w) noexcept {
  return ryn::detail::platform_backend::accepts(w);
}

// The groups cut into `parts` ranges of consecutive codes, about equally
// many rows each (judged from a sample of up to 64 codes a part, taken
// evenly through the rows): part t is [bounds[t], bounds[t + 1]), and
// part_of[k] is the part of code k.
struct group_ranges {
  std::vector<std::int64_t> bounds;
  std::vector<std::uint8_t> part_of;
};

inline group_ranges cut_groups(const std::int64_t *g, std::size_t gs, std::size_t n,
                               std::size_t groups, std::size_t parts) {
  std::vector<std::int64_t> sample;
  const std::size_t m = std::min(n, parts * 64);
  for (std::size_t k = 0; k < m; ++k) sample.push_back(g[(k * (n / m)) * gs]);
  std::sort(sample.begin(), sample.end());
  group_ranges r;
  r.bounds.assign(parts + 1, 0);
  for (std::size_t t = 1; t < parts; ++t) r.bounds[t] = sample[t * m / parts];
  r.bounds[parts] = static_cast<std::int64_t>(groups);
  r.part_of.resize(groups);
  for (std::size_t t = 0; t < parts; ++t)
    std::fill(r.part_of.begin() + r.bounds[t], r.part_of.begin() + r.bounds[t + 1],
              static_cast<std::uint8_t>(t));
  return r;
}

// The first row whose code lies outside 0 .. groups-1, or n, the rows
// checked in parallel.
inline std::size_t first_bad_code(const std::int64_t *g, std::size_t gs, std::size_t n,
                                  std::size_t groups, std::size_t threads) {
  const std::size_t chunks = threads;
  std::vector<std::size_t> bad(chunks, n);
  pool::run(chunks, threads, [&](std::size_t c) {
    const std::size_t end = (c + 1) * n / chunks;
    const std::size_t first = ryn::detail::first_bad_group(groups, g, gs, c * n / chunks, end);
    if (first != end) bad[c] = first;
  });
  return *std::min_element(bad.begin(), bad.end());
}

// Hands the accepted rows (weight greater than zero: the rows that change
// a group) of valid codes to their parts: consume(t, codes, w, x, m) gets m
// rows of part t, codes relative to the part's first group, and all of
// part t's rows come to it in row order, on one thread at a time.  The
// rows go in rounds of kDealRows a thread: each thread deals its share of
// the round, a run of consecutive rows, into a staging area of its own by
// part (a counting sort), then each part's thread takes its rows from the
// staging areas in order.  So every row is read once where it lies, and
// the staging areas take (8 + 2 sizeof(T)) * kDealRows bytes a thread.
// Rounds are few and long because each costs two of the pool's wake-ups.
// The areas are allocated before the tasks run (a task must not throw),
// not zeroed, so that their pages fault in on every thread at once.
inline constexpr std::size_t kDealRows = std::size_t{1} << 16;

template <class T, class Consume>
void deal_rows(const group_ranges &r, const std::int64_t *g, std::size_t gs, const T *w,
               std::size_t ws, const T *x, std::size_t xs, std::size_t n, std::size_t threads,
               Consume consume) {
  const std::size_t parts = r.bounds.size() - 1;
  struct staging {
    std::unique_ptr<std::int64_t[]> codes;
    std::unique_ptr<T[]> w, x;
    std::vector<std::size_t> at, next;  // parts + 1: where each part's rows start
  };
  // The first round's share is the largest a thread gets.
  const std::size_t share = (std::min(n, threads * kDealRows) + threads - 1) / threads;
  std::vector<staging> areas(threads);
  for (staging &a : areas) {
    a.codes.reset(new std::int64_t[share]);
    a.w.reset(new T[share]);
    a.x.reset(new T[share]);
    a.at.resize(parts + 1);
    a.next.resize(parts);
  }
  for (std::size_t round = 0; round < n; round += threads * kDealRows) {
    const std::size_t rows = std::min(n - round, threads * kDealRows);
    pool::run(threads, threads, [&](std::size_t c) {
      staging &a = areas[c];
      const std::size_t from = round + c * rows / threads, to = round + (c + 1) * rows / threads;
      std::fill(a.at.begin(), a.at.end(), 0);
      for (std::size_t i = from; i < to; ++i)
        if (accepted(w[i * ws])) ++a.at[r.part_of[static_cast<std::size_t>(g[i * gs])] + 1];
      for (std::size_t t = 0; t < parts; ++t) a.at[t + 1] += a.at[t];
      std::copy(a.at.begin(), a.at.end() - 1, a.next.begin());
      for (std::size_t i = from; i < to; ++i) {
        if (!accepted(w[i * ws])) continue;
        const std::int64_t code = g[i * gs];
        const std::size_t t = r.part_of[static_cast<std::size_t>(code)], k = a.next[t]++;
        a.codes[k] = code - r.bounds[t];
        a.w[k] = w[i * ws];
        a.x[k] = x[i * xs];
      }
    });
    pool::run(parts, threads, [&](std::size_t t) {
      for (const staging &a : areas) {
        const std::size_t k = a.at[t], m = a.at[t + 1] - k;
        if (m != 0) consume(t, a.codes.get() + k, a.w.get() + k, a.x.get() + k, m);
      }
    });
  }
}

// ryn::stream::resume_groups over the states, on up to `threads` threads:
// each part's rows gathered in blocks into buffers of its own, with codes
// relative to the part's first group, and resumed into its range of the
// states.  The same return as the library's.
template <class T>
std::size_t resume_groups(ryn_stream_state *states, std::size_t groups, const std::int64_t *g,
                          std::size_t gs, const T *w, std::size_t ws, const T *x, std::size_t xs,
                          std::size_t n, std::size_t threads) {
  threads = std::min(threads, kMaxGroupThreads);
  if (threads <= 1 || n < kThreadedGroupRows || groups < 2)
    return ryn::stream::resume_groups(states, groups, g, gs, w, ws, x, xs, n);
  const std::size_t bad = first_bad_code(g, gs, n, groups, threads);
  if (bad != n) return bad;
  const group_ranges r = cut_groups(g, gs, n, groups, threads);
  deal_rows(r, g, gs, w, ws, x, xs, n, threads,
            [&](std::size_t t, const std::int64_t *codes, const T *pw, const T *px, std::size_t m) {
              const std::int64_t lo = r.bounds[t];
              ryn::stream::resume_groups(states + lo,
                                         static_cast<std::size_t>(r.bounds[t + 1] - lo), codes, 1,
                                         pw, 1, px, 1, m);
            });
  return n;
}

// The correctly rounded means of double or float pairs with one compact
// state a group (core/exact/group_state.hpp, 64 bytes), updated in row
// order as the recurrence's states are: no sort and no copy of the rows.
// Each part's rows reach its thread as in resume_groups.  Returns false,
// having written nothing, when a group spilled (a special value, or sums
// wider than a state holds): the caller then sums the groups another way.
inline constexpr int kStatePrefetch = 24;  // rows ahead whose state is fetched
inline constexpr std::size_t kSortedGroups = std::size_t{1} << 13;

template <class T>
void compact_rows(ryn::exact_detail::compact::group_state *states, const std::int64_t *codes,
                  std::size_t cs, const T *w, std::size_t ws, const T *x, std::size_t xs,
                  std::size_t m, int max_shift) {
  namespace ec = ryn::exact_detail::compact;
  for (std::size_t i = 0; i < m; ++i) {
    if (i + kStatePrefetch < m) __builtin_prefetch(states + codes[(i + kStatePrefetch) * cs], 1);
    if (!accepted(w[i * ws])) continue;
    ec::add_row(states[static_cast<std::size_t>(codes[i * cs])], ec::double_bits(w[i * ws]),
                ec::double_bits(x[i * xs]), max_shift);
  }
}

template <class T>
bool compact_groups(double *means, double *totals, std::size_t groups, const std::int64_t *g,
                    std::size_t gs, const T *w, std::size_t ws, const T *x, std::size_t xs,
                    std::size_t n, std::size_t threads) {
  namespace ec = ryn::exact_detail::compact;
  if (n >= ec::kMaxRows) return false;
  const int max_shift = ec::product_shift_limit(n);
  // Zeroed: an all-zero state is an empty group.
  std::vector<ec::group_state> states(groups, ec::group_state{});
  if (threads <= 1 || groups < 2) {
    compact_rows(states.data(), g, gs, w, ws, x, xs, n, max_shift);
  } else {
    const group_ranges r = cut_groups(g, gs, n, groups, threads);
    deal_rows(
        r, g, gs, w, ws, x, xs, n, threads,
        [&](std::size_t t, const std::int64_t *codes, const T *pw, const T *px, std::size_t m) {
          compact_rows(states.data() + r.bounds[t], codes, 1, pw, 1, px, 1, m, max_shift);
        });
  }
  for (const ec::group_state &st : states)
    if (st.spilled) return false;
  const std::size_t parts = std::min(threads, groups);
  pool::run(parts, threads, [&](std::size_t t) {
    for (std::size_t k = t * groups / parts, end = (t + 1) * groups / parts; k < end; ++k)
      means[k] = ec::finish(states[k], &totals[k]);
  });
  return true;
}

// ryn::exact::wmean_groups into means and totals, on up to `threads`
// threads.  From kThreadedGroupRows rows the library's workspace is not
// used: double and float pairs go into compact states (compact_groups)
// where those are the faster and hold every group; otherwise the accepted
// rows' weights and samples are copied in group order
// by a parallel stable counting sort (each chunk of consecutive rows counts
// its rows by group, then writes them at its place in each group's run),
// and each group's run is summed by clear, add and finish, which is what
// the library's function gives by definition.  So the kernel reads each
// group's pairs one after another, where gathering them through sorted
// indices had taken most of the time; the groups are summed by ranges of
// about equal numbers of rows, one a thread.  The same return as the
// library's.
template <class T>
std::size_t exact_groups(double *means, double *totals, std::size_t groups, const std::int64_t *g,
                         std::size_t gs, const T *w, std::size_t ws, const T *x, std::size_t xs,
                         std::size_t n, std::size_t threads) {
  threads = std::min(std::max<std::size_t>(threads, 1), kMaxGroupThreads);
  if (n < kThreadedGroupRows || groups < 1) {
    // Left uninitialised (not a vector): the library writes every element
    // it reads, and zeroing 8 bytes a row first would cost a pass of its own.
    const std::unique_ptr<std::size_t[]> workspace(
        new std::size_t[RYN_EXACT_GROUPS_WORKSPACE(n, groups)]);
    auto scratch = exact_states(1);
    return ryn::exact::wmean_groups(means, totals, groups, g, gs, w, ws, x, xs, n, workspace.get(),
                                    scratch[0]);
  }
  const std::size_t bad = first_bad_code(g, gs, n, groups, threads);
  if (bad != n) return bad;
  // The compact states on one thread, and for many groups on several;
  // few groups sort faster on several threads (the chunks' counts and the
  // runs they write to stay in cache: 10^6 rows in 10^3 groups took 2.7 ms
  // sorted on 15 threads and 4.5 ms in compact states; 10^7 rows in 10^5
  // groups 43 and 38 ms).
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    if ((threads <= 1 || groups > kSortedGroups) &&
        compact_groups(means, totals, groups, g, gs, w, ws, x, xs, n, threads))
      return n;
  }
  // The chunks' counts take a size_t a group each: at most half one a row.
  const std::size_t chunks = std::max<std::size_t>(1, std::min(threads, n / (2 * groups)));
  auto chunk_begin = [&](std::size_t c) { return c * n / chunks; };
  std::vector<std::size_t> at(chunks * groups, 0);  // chunk c's counts, then where it writes
  pool::run(chunks, threads, [&](std::size_t c) {
    std::size_t *count = &at[c * groups];
    for (std::size_t i = chunk_begin(c), end = chunk_begin(c + 1); i < end; ++i)
      if (accepted(w[i * ws])) ++count[static_cast<std::size_t>(g[i * gs])];
  });
  std::vector<std::size_t> run(groups + 1);  // group k's run: [run[k], run[k + 1])
  std::size_t total = 0;
  for (std::size_t k = 0; k < groups; ++k) {
    run[k] = total;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t m = at[c * groups + k];
      at[c * groups + k] = total;
      total += m;
    }
  }
  run[groups] = total;
  const scratch_array<T> sw(total), sx(total);
  pool::run(chunks, threads, [&](std::size_t c) {
    std::size_t *next = &at[c * groups];
    for (std::size_t i = chunk_begin(c), end = chunk_begin(c + 1); i < end; ++i) {
      if (!accepted(w[i * ws])) continue;
      const std::size_t to = next[static_cast<std::size_t>(g[i * gs])]++;
      sw[to] = w[i * ws];
      sx[to] = x[i * xs];
    }
  });
  // Part t sums the groups whose runs start in [t * total / parts,
  // (t + 1) * total / parts): consecutive groups, about equal rows.
  const std::size_t parts = std::min(threads, groups);
  std::vector<std::size_t> first(parts + 1, groups);
  for (std::size_t t = 0; t < parts; ++t)
    first[t] = static_cast<std::size_t>(
        std::lower_bound(run.begin(), run.end() - 1, t * total / parts) - run.begin());
  first[0] = 0;
  auto accs = exact_states(parts);
  pool::run(parts, threads, [&](std::size_t t) {
    ryn_exact_state &acc = accs[t];
    for (std::size_t k = first[t]; k < first[t + 1]; ++k) {
      ryn_exact_clear(&acc);
      ryn::exact::add(acc, sw.get() + run[k], 1, sx.get() + run[k], 1, run[k + 1] - run[k]);
      means[k] = ryn::exact::finish(acc, &totals[k]);
    }
  });
  return n;
}

}  // namespace ryn_python

#endif  // RYN_PYTHON_GROUPS_HPP
