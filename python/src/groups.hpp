// The grouped passes spread over the pool's threads by group.
//
// A group's result depends on its own rows in row order only, so the
// groups are cut into ranges of consecutive codes, one a thread, and each
// thread runs the library's grouped function on the rows of its range,
// in row order: the bits are those of one call, whatever the number of
// threads.  The rows reach their range's thread through staging areas
// (deal_rows), so that each row is read once where it lies.  Small calls
// stay on the calling thread.
#ifndef RYN_PYTHON_GROUPS_HPP
#define RYN_PYTHON_GROUPS_HPP

#include <ryn/exact.h>
#include <ryn/stream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pool.hpp"

namespace ryn_python {

// Fewer rows than this run on the calling thread: below it the counting
// sort and the threads' start cost more than they save.
inline constexpr std::size_t kThreadedGroupRows = std::size_t{1} << 16;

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
    for (std::size_t i = c * n / chunks, end = (c + 1) * n / chunks; i < end; ++i) {
      if (static_cast<std::uint64_t>(g[i * gs]) >= groups) {
        bad[c] = i;
        return;
      }
    }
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
// Rounds are few and long because each costs two of the pool's wake-ups;
// each area is allocated, not zeroed, by the thread that first fills it,
// so that its pages fault in on every thread at once.
inline constexpr std::size_t kDealRows = std::size_t{1} << 16;

template <class T, class Consume>
void deal_rows(const group_ranges &r, const std::int64_t *g, std::size_t gs, const T *w,
               std::size_t ws, const T *x, std::size_t xs, std::size_t n, std::size_t threads,
               Consume consume) {
  const std::size_t parts = r.bounds.size() - 1;
  struct staging {
    std::unique_ptr<std::int64_t[]> codes;
    std::unique_ptr<T[]> w, x;
    std::vector<std::size_t> at;  // parts + 1: where each part's rows start
  };
  std::vector<staging> areas(threads);
  for (std::size_t round = 0; round < n; round += threads * kDealRows) {
    const std::size_t rows = std::min(n - round, threads * kDealRows);
    pool::run(threads, threads, [&](std::size_t c) {
      staging &a = areas[c];
      const std::size_t from = round + c * rows / threads, to = round + (c + 1) * rows / threads;
      if (!a.codes) {  // the first round's share is the largest a thread gets
        a.codes.reset(new std::int64_t[to - from]);
        a.w.reset(new T[to - from]);
        a.x.reset(new T[to - from]);
      }
      a.at.assign(parts + 1, 0);
      for (std::size_t i = from; i < to; ++i)
        if (w[i * ws] > 0) ++a.at[r.part_of[static_cast<std::size_t>(g[i * gs])] + 1];
      for (std::size_t t = 0; t < parts; ++t) a.at[t + 1] += a.at[t];
      std::vector<std::size_t> next(a.at.begin(), a.at.end() - 1);
      for (std::size_t i = from; i < to; ++i) {
        if (!(w[i * ws] > 0)) continue;
        const std::int64_t code = g[i * gs];
        const std::size_t t = r.part_of[static_cast<std::size_t>(code)], k = next[t]++;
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
  threads = std::min<std::size_t>(threads, 255);
  if (threads <= 1 || n < kThreadedGroupRows || groups < 2)
    return ryn::stream::resume_groups(states, groups, g, gs, w, ws, x, xs, n);
  const std::size_t bad = first_bad_code(g, gs, n, groups, threads);
  if (bad != n) return bad;
  const group_ranges r = cut_groups(g, gs, n, groups, threads);
  deal_rows(r, g, gs, w, ws, x, xs, n, threads,
            [&](std::size_t t, const std::int64_t *codes, const T *pw, const T *px, std::size_t m) {
              const std::int64_t lo = r.bounds[t];
              ryn::stream::resume_groups(states + lo, static_cast<std::size_t>(r.bounds[t + 1] - lo),
                                         codes, 1, pw, 1, px, 1, m);
            });
  return n;
}

// ryn::exact::wmean_groups into means and totals.  From kThreadedGroupRows
// rows the rows are first put in group order: the library then reads each
// group's rows one after another instead of gathering them from all over
// the arrays, whose scattered reads took most of its time.  On several
// threads each part's rows are gathered (codes relative to the part's first
// group, weights, samples), put in group order and summed by a call of its
// own over the part's range of groups.  The same return as the library's.
template <class T>
std::size_t exact_groups(double *means, double *totals, std::size_t groups, const std::int64_t *g,
                         std::size_t gs, const T *w, std::size_t ws, const T *x, std::size_t xs,
                         std::size_t n, std::size_t threads) {
  auto call = [](double *m, double *t, std::size_t k, const std::int64_t *c, std::size_t cs,
                 const T *wp, std::size_t wps, const T *xp, std::size_t xps, std::size_t rows) {
    // Left uninitialised (not a vector): the library writes every element
    // it reads, and zeroing 8 bytes a row first would cost a pass of its own.
    const std::unique_ptr<std::size_t[]> workspace(
        new std::size_t[RYN_EXACT_GROUPS_WORKSPACE(rows, k)]);
    const std::unique_ptr<ryn_exact_state> scratch(new ryn_exact_state);
    return ryn::exact::wmean_groups(m, t, k, c, cs, wp, wps, xp, xps, rows, workspace.get(),
                                    *scratch);
  };
  // The accepted rows of valid codes 0 .. k-1 in group order (a stable
  // counting sort: reads in row order, writes along each group's run),
  // then the call.
  auto call_sorted = [](double *m, double *t, std::size_t k, const std::int64_t *c,
                             std::size_t cs, const T *wp, std::size_t wps, const T *xp,
                             std::size_t xps, std::size_t rows) {
    std::vector<std::size_t> at(k + 1, 0);
    for (std::size_t i = 0; i < rows; ++i)
      if (wp[i * wps] > 0) ++at[static_cast<std::size_t>(c[i * cs]) + 1];
    for (std::size_t j = 0; j < k; ++j) at[j + 1] += at[j];
    const std::size_t total = at[k];
    const std::unique_ptr<T[]> sw(new T[total]), sx(new T[total]);
    for (std::size_t i = 0; i < rows; ++i) {
      if (!(wp[i * wps] > 0)) continue;
      const std::size_t to = at[static_cast<std::size_t>(c[i * cs])]++;
      sw[to] = wp[i * wps];
      sx[to] = xp[i * xps];
    }
    // at[j] is now where group j + 1 starts.
    const std::unique_ptr<ryn_exact_state> acc(new ryn_exact_state);
    for (std::size_t j = 0, from = 0; j < k; from = at[j++]) {
      ryn_exact_clear(acc.get());
      ryn::exact::add(*acc, sw.get() + from, 1, sx.get() + from, 1, at[j] - from);
      m[j] = ryn::exact::finish(*acc, &t[j]);
    }
  };
  threads = std::min<std::size_t>(threads, 255);
  if (n < kThreadedGroupRows || groups < 2) return call(means, totals, groups, g, gs, w, ws, x, xs, n);
  const std::size_t bad = first_bad_code(g, gs, n, groups, threads);
  if (bad != n) return bad;
  if (threads <= 1) {
    call_sorted(means, totals, groups, g, gs, w, ws, x, xs, n);
    return n;
  }
  const group_ranges r = cut_groups(g, gs, n, groups, threads);
  const std::size_t parts = r.bounds.size() - 1;
  struct gathered {
    std::vector<std::int64_t> codes;
    std::vector<T> w, x;
  };
  std::vector<gathered> rows(parts);
  deal_rows(r, g, gs, w, ws, x, xs, n, threads,
            [&](std::size_t t, const std::int64_t *codes, const T *pw, const T *px, std::size_t m) {
              gathered &to = rows[t];
              to.codes.insert(to.codes.end(), codes, codes + m);
              to.w.insert(to.w.end(), pw, pw + m);
              to.x.insert(to.x.end(), px, px + m);
            });
  pool::run(parts, threads, [&](std::size_t t) {
    const std::int64_t lo = r.bounds[t];
    const std::size_t range = static_cast<std::size_t>(r.bounds[t + 1] - lo);
    if (range == 0) return;
    gathered p = std::move(rows[t]);
    call_sorted(means + lo, totals + lo, range, p.codes.data(), 1, p.w.data(), 1, p.x.data(), 1,
                p.codes.size());
  });
  return n;
}

}  // namespace ryn_python

#endif  // RYN_PYTHON_GROUPS_HPP
