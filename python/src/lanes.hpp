// How ryn.average maps an N-dimensional reduction onto the library.
//
// Each output element is one lane: the pairs whose indices agree with it on
// the kept axes, taken in the C order of the reduced axes (the last reduced
// axis varies fastest).  A lane's result bits depend on its logical order
// only, never on how the arrays lie in memory:
//
//  - When both operands are the member's type T in native byte order,
//    aligned, and the reduced axes of each merge into one non-negative
//    stride (each axis's byte stride is the next one's times the next
//    extent, as in any C-ordered block or a single axis), the library
//    walks the lane where it lies, together with its neighbours along the
//    last kept axis (ryn_stream_resume_lanes, which runs several lanes'
//    recurrences side by side): over all its pairs in one call, or, when
//    its pairs lie far apart (a column of a C-ordered matrix), a block of
//    rows at a time, so that the group's lanes share cache lines and pages.
//  - Otherwise the lane is resumed piece by piece, with up to kPieceLanes
//    neighbours: up to kPiece pairs at a time, shared among them, are read
//    in logical order (converted to T, byte-swapped or unaligned as they
//    lie) into a fixed scratch buffer on the stack, and the lanes' states
//    are resumed over each piece in turn.  Resuming in
//    order is one pass of the recurrence, so the bits are those of one call;
//    no copy of an operand is ever made.
//
// Lanes are independent, so a reduction's lanes are split into contiguous
// ranges run on the pool's threads (pool.hpp); each lane's result is the
// same whichever thread computed it.
//
// Nothing here touches Python: the caller runs it with the GIL released.
#ifndef RYN_PYTHON_LANES_HPP
#define RYN_PYTHON_LANES_HPP

#include <ryn/exact.h>
#include <ryn/stats.h>
#include <ryn/stream.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pool.hpp"

namespace ryn_python {

// numpy 1.x allows 32 dimensions and numpy 2 allows 64.
constexpr int kMaxDims = 64;

// Pairs per piece of a resumed lane: 1024 elements of each operand, at most
// 16 KB each (long double), live on the stack of the thread running it.
constexpr std::size_t kPiece = 1024;

// Lanes in place resumed together, and the pairs of each lane per step
// when its pairs lie at least kFarBytes apart (see run_lanes).  A group's
// states are kGroup * 20 bytes on the stack.
constexpr std::size_t kGroup = 64;
constexpr std::size_t kRows = 256;
constexpr std::size_t kFarBytes = 1024;

// Lanes resumed piece by piece together: each gets kPiece / kPieceLanes
// pairs of the scratch buffers per piece.
constexpr std::size_t kPieceLanes = 4;

// A reduction smaller than this many pairs runs on the calling thread: a
// handful of microseconds, less than waking workers costs.
constexpr std::size_t kParallelPairs = std::size_t(1) << 16;

// axes walked together by the samples and the weights: the extent of each
// and the byte stride of either operand along it (0 where it is broadcast;
// any sign, any multiple of a byte).  axes of extent 1 are never added:
// they do not change the walk.
struct axes {
  int size = 0;
  std::ptrdiff_t extent[kMaxDims];
  std::ptrdiff_t sample_stride[kMaxDims];
  std::ptrdiff_t weight_stride[kMaxDims];

  void add(std::ptrdiff_t n, std::ptrdiff_t sample_bytes, std::ptrdiff_t weight_bytes) {
    assert(size < kMaxDims && n != 1);
    extent[size] = n;
    sample_stride[size] = sample_bytes;
    weight_stride[size] = weight_bytes;
    ++size;
  }

  // Number of index combinations: 1 for no axes, 0 if any extent is 0.
  std::size_t elements() const {
    std::size_t n = 1;
    for (int d = 0; d < size; ++d) n *= static_cast<std::size_t>(extent[d]);
    return n;
  }
};

// Reads n elements, `step` bytes apart from p, into out as T.
template <class T>
using loader = void (*)(const char *p, std::ptrdiff_t step, std::ptrdiff_t n, T *out);

// One operand: where lane 0 starts, how its elements become T, and whether
// they are native, aligned T that the library may read where they lie (on
// lanes whose reduced axes merge into one non-negative stride).
template <class T>
struct operand {
  const char *base;
  loader<T> load;
  bool in_place;
};

// One reduction: the two operands, the kept axes (one lane per index
// combination, results written in their C order) and the reduced axes (the
// pairs of each lane).  The pairs whose sample is NaN are left out, as a
// weight that is not accepted leaves its pair out, with skip_nan by the
// exact library's skipna functions, and with drop_nan (for the recurrence)
// by drop_nan_samples on every piece, which needs both operands read piece
// by piece (in_place false).
template <class T>
struct reduction {
  operand<T> samples;
  operand<T> weights;
  axes outer;
  axes lane;
  bool skip_nan = false;
  bool drop_nan = false;
};

// The weights of a piece's pairs whose sample is NaN set to +0, which the
// library skips without reading the sample: the bits of the pairs left
// out, in every member.
template <class T>
void drop_nan_samples(T *ws, const T *xs, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) ws[i] = xs[i] != xs[i] ? T(0) : ws[i];
}

// The element stride that walks the reduced axes of one operand as a single
// run, when there is a non-negative one.  No reduced axis: a lane is one
// pair, stride 0.
inline bool one_stride(const axes &lane, const std::ptrdiff_t *bytes, std::size_t element_size,
                       std::size_t *stride) {
  for (int d = 0; d + 1 < lane.size; ++d) {
    if (bytes[d] != bytes[d + 1] * lane.extent[d + 1]) return false;
  }
  const std::ptrdiff_t last = lane.size > 0 ? bytes[lane.size - 1] : 0;
  if (last < 0 || last % static_cast<std::ptrdiff_t>(element_size) != 0) return false;
  *stride = static_cast<std::size_t>(last) / element_size;
  return true;
}

// Walks one operand's lane in C order of the reduced axes, a piece at a
// time: the inner axis as runs, the others as an odometer.
template <class T>
class cursor {
 public:
  cursor(const axes &lane, const std::ptrdiff_t *bytes, loader<T> load)
      : lane_(lane),
        bytes_(bytes),
        load_(load),
        inner_(lane.size - 1),
        run_(lane.size > 0 ? lane.extent[lane.size - 1] : 1),
        step_(lane.size > 0 ? bytes[lane.size - 1] : 0) {}

  void start(const char *base) {
    row_ = base;
    at_ = 0;
    std::fill(index_, index_ + kMaxDims, std::ptrdiff_t(0));
  }

  // Starts at pair `position` of the lane at base, as if `position` pairs
  // had been filled since start(base).
  void seek(const char *base, std::size_t position) {
    start(base);
    if (lane_.size == 0) return;
    at_ = static_cast<std::ptrdiff_t>(position % static_cast<std::size_t>(run_));
    std::size_t rest = position / static_cast<std::size_t>(run_);
    for (int d = inner_ - 1; d >= 0; --d) {
      const std::size_t n = static_cast<std::size_t>(lane_.extent[d]);
      index_[d] = static_cast<std::ptrdiff_t>(rest % n);
      rest /= n;
      row_ += index_[d] * bytes_[d];
    }
  }

  // The next n elements of the lane, in order, into out.
  void fill(T *out, std::size_t n) {
    while (n > 0) {
      const std::ptrdiff_t m = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n), run_ - at_);
      load_(row_ + at_ * step_, step_, m, out);
      out += m;
      n -= static_cast<std::size_t>(m);
      at_ += m;
      if (at_ == run_) {
        at_ = 0;
        for (int d = inner_ - 1; d >= 0; --d) {  // the odometer over the outer reduced axes
          row_ += bytes_[d];
          if (++index_[d] < lane_.extent[d]) break;
          row_ -= bytes_[d] * lane_.extent[d];
          index_[d] = 0;
        }
      }
    }
  }

 private:
  const axes &lane_;
  const std::ptrdiff_t *bytes_;
  loader<T> load_;
  const int inner_;
  const std::ptrdiff_t run_, step_;
  const char *row_ = nullptr;
  std::ptrdiff_t at_ = 0;
  std::ptrdiff_t index_[kMaxDims];
};

// Cursors for the lanes of a group, all alike.
template <class T, std::size_t... I>
std::array<cursor<T>, sizeof...(I)> cursors(const axes &lane, const std::ptrdiff_t *bytes,
                                            loader<T> load, std::index_sequence<I...>) {
  return {{((void)I, cursor<T>(lane, bytes, load))...}};
}

// The step in elements from one lane's operand to the next lane's along the
// last kept axis, when it is a whole number of elements (any sign: as
// size_t it wraps, as ryn_stream_resume_lanes reads it).  No kept axis:
// one lane, step 0.
inline bool lane_step(const axes &outer, const std::ptrdiff_t *bytes, std::size_t element_size,
                      std::size_t *step) {
  const std::ptrdiff_t b = outer.size > 0 ? bytes[outer.size - 1] : 0;
  if (b % static_cast<std::ptrdiff_t>(element_size) != 0) return false;
  *step = static_cast<std::size_t>(b / static_cast<std::ptrdiff_t>(element_size));
  return true;
}

// Lane j's operand of a group whose lanes lie `step` elements apart (a
// step that wraps as size_t, as ryn_stream_resume_lanes reads it).
template <class T>
const T *lane_at(const T *first, std::size_t j, std::size_t step) {
  return reinterpret_cast<const T *>(reinterpret_cast<std::uintptr_t>(first) +
                                     j * step * sizeof(T));
}

// Runs lanes [first, last) of r in groups of consecutive lanes: for each
// group of g lanes from lane k,
//  - when its operands lie where the library may read them: direct(k, ws,
//    wstride, xs, xstride, count) for a lone lane, or else
//    resume(k, g, ws, wstride, wstep, xs, xstride, xstep, n) with lane k+j
//    reading from ws + j*wstep and xs + j*xstep (element steps, wrapped as
//    size_t), once over all the pairs or once per block of rows, in order;
//  - otherwise resume(k, g, ...) likewise once per piece of the lanes'
//    pairs, in order, an operand read piece by piece given as the scratch
//    buffer (stride 1, lane step the pairs per lane of a piece);
// and then finished(k, g).  Lanes start in C order of the kept axes; a
// group's lanes are resumed over all their pairs and finished before the
// next group starts, and no group has more than kGroup lanes.
template <class T, class Direct, class Resume, class Finished>
void run_lanes(const reduction<T> &r, std::size_t first, std::size_t last, Direct direct,
               Resume resume, Finished finished) {
  const std::size_t count = r.lane.elements();
  std::size_t sample_stride = 1, weight_stride = 1;
  const bool x_in_place =
      count == 0 ||
      (r.samples.in_place && one_stride(r.lane, r.lane.sample_stride, sizeof(T), &sample_stride));
  const bool w_in_place =
      count == 0 ||
      (r.weights.in_place && one_stride(r.lane, r.lane.weight_stride, sizeof(T), &weight_stride));

  // Where lane `first` starts: its index unravelled over the kept axes.
  const axes &outer = r.outer;
  std::ptrdiff_t index[kMaxDims] = {};
  const char *x = r.samples.base;
  const char *w = r.weights.base;
  for (std::size_t rest = first, d = static_cast<std::size_t>(outer.size); d-- > 0;) {
    const std::size_t n = static_cast<std::size_t>(outer.extent[d]);
    index[d] = static_cast<std::ptrdiff_t>(rest % n);
    rest /= n;
    x += index[d] * outer.sample_stride[d];
    w += index[d] * outer.weight_stride[d];
  }

  // One cursor per lane of a group resumed piece by piece.
  std::array<cursor<T>, kPieceLanes> xcs = cursors(r.lane, r.lane.sample_stride, r.samples.load,
                                                   std::make_index_sequence<kPieceLanes>());
  std::array<cursor<T>, kPieceLanes> wcs = cursors(r.lane, r.lane.weight_stride, r.weights.load,
                                                   std::make_index_sequence<kPieceLanes>());
  T xs_piece[kPiece];
  T ws_piece[kPiece];
  auto next_lane = [&] {  // last kept axis fastest
    for (int d = outer.size - 1; d >= 0; --d) {
      x += outer.sample_stride[d];
      w += outer.weight_stride[d];
      if (++index[d] < outer.extent[d]) break;
      x -= outer.sample_stride[d] * outer.extent[d];
      w -= outer.weight_stride[d] * outer.extent[d];
      index[d] = 0;
    }
  };

  // Lanes are resumed together, so that the library runs several lanes'
  // recurrences side by side.  Lanes in place go up to kGroup at a time
  // along the last kept axis, where one lane's operands lie a fixed step
  // from the previous one's.  When consecutive pairs of a lane lie far
  // apart (a column of a C-ordered matrix) the group is resumed kRows
  // pairs at a time: the rows of a step then share cache lines and pages
  // across the group's lanes, where one lane's whole walk touches a page
  // per pair.  Other lanes go kPieceLanes at a time, piece by piece, each
  // lane's piece read into its own part of the scratch buffers (an operand
  // in place is read where it lies when the group keeps to a fixed step).
  // Each lane is still resumed over its pairs in order, so its bits are
  // one call's.
  const bool in_place = x_in_place && w_in_place;
  std::size_t sample_step = 0, weight_step = 0;
  const bool x_steps = x_in_place && lane_step(outer, outer.sample_stride, sizeof(T), &sample_step);
  const bool w_steps = w_in_place && lane_step(outer, outer.weight_stride, sizeof(T), &weight_step);
  const bool far = sample_stride * sizeof(T) >= kFarBytes || weight_stride * sizeof(T) >= kFarBytes;
  const std::size_t rows = far && count > kRows ? kRows : std::max<std::size_t>(count, 1);
  const std::ptrdiff_t run = outer.size > 0 ? outer.extent[outer.size - 1] : 1;

  for (std::size_t k = first; k < last;) {
    const std::size_t left_in_run =
        static_cast<std::size_t>(run - (outer.size > 0 ? index[outer.size - 1] : 0));
    std::size_t g = 1;
    bool x_direct = x_in_place, w_direct = w_in_place;  // read where they lie
    if (in_place) {
      if (x_steps && w_steps) g = std::min({kGroup, last - k, left_in_run});
    } else {
      // A group keeps to the run where an operand in place can be read
      // where it lies; a group that leaves it reads that operand piece by
      // piece too.
      g = std::min(kPieceLanes, last - k);
      if ((x_steps || w_steps) && left_in_run >= 2) g = std::min(g, left_in_run);
      x_direct = x_in_place && (g == 1 || (x_steps && g <= left_in_run));
      w_direct = w_in_place && (g == 1 || (w_steps && g <= left_in_run));
    }
    const T *xs = reinterpret_cast<const T *>(x);
    const T *ws = reinterpret_cast<const T *>(w);
    std::size_t advanced = 0;
    if (in_place && g == 1) {
      direct(k, ws, weight_stride, xs, sample_stride, count);
    } else if (in_place) {
      for (std::size_t done = 0; done < count; done += rows) {
        resume(k, g, ws + done * weight_stride, weight_stride, weight_step,
               xs + done * sample_stride, sample_stride, sample_step, std::min(rows, count - done));
      }
    } else {
      for (std::size_t j = 0; j < g; ++j) {
        if (!x_direct) xcs[j].start(x);
        if (!w_direct) wcs[j].start(w);
        if (j + 1 < g) next_lane(), ++advanced;
      }
      const std::size_t per = kPiece / g;  // pairs of each lane per piece
      for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(per, count - done);
        const T *xp = xs + done * sample_stride;
        const T *wp = ws + done * weight_stride;
        std::size_t xstride = sample_stride, wstride = weight_stride;
        std::size_t xstep = sample_step, wstep = weight_step;
        if (!x_direct) {
          for (std::size_t j = 0; j < g; ++j) xcs[j].fill(xs_piece + j * per, n);
          xp = xs_piece, xstride = 1, xstep = per;
        }
        if (!w_direct) {
          for (std::size_t j = 0; j < g; ++j) wcs[j].fill(ws_piece + j * per, n);
          wp = ws_piece, wstride = 1, wstep = per;
        }
        if (r.drop_nan) {
          assert(!x_direct && !w_direct);
          for (std::size_t j = 0; j < g; ++j)
            drop_nan_samples(ws_piece + j * per, xs_piece + j * per, n);
        }
        resume(k, g, wp, wstride, wstep, xp, xstride, xstep, n);
        done += n;
      }
    }
    if (!(in_place && g == 1)) finished(k, g);
    for (; advanced < g; ++advanced) next_lane();
    k += g;
  }
}

// Splits the lanes of r into contiguous ranges over up to `threads` threads
// of the pool, and calls body(first, last) for each range.
template <class T, class Body>
void split_lanes(const reduction<T> &r, std::size_t threads, Body body) {
  const std::size_t lanes = r.outer.elements();
  if (lanes == 0) return;
  const std::size_t pairs = lanes * std::max<std::size_t>(r.lane.elements(), 1);
  if (threads <= 1 || lanes == 1 || pairs < kParallelPairs) {
    body(std::size_t(0), lanes);
    return;
  }
  // A few ranges per thread, so that a thread slowed by another process's
  // work does not hold up the end of the reduction.
  threads = std::min(threads, pool::kMaxWorkers + 1);  // and threads * 4 cannot wrap
  const std::size_t ranges = std::min(lanes, threads * 4);
  pool::run(ranges, threads,
            [&](std::size_t i) { body(i * lanes / ranges, (i + 1) * lanes / ranges); });
}

// Runs the library over every lane and writes the results, in C order of
// the kept axes, to out[0 .. r.outer.elements()).
template <class T>
void reduce(const reduction<T> &r, double *out, std::size_t threads) {
  split_lanes(r, threads, [&](std::size_t first, std::size_t last) {
    // The states of the group under way, lane k + j in slot j.
    ryn_stream_state slots[kGroup] = {};
    run_lanes(
        r, first, last,
        [out](std::size_t k, const T *ws, std::size_t wstride, const T *xs, std::size_t xstride,
              std::size_t count) { out[k] = ryn::wmean(ws, wstride, xs, xstride, count); },
        [&slots](std::size_t, std::size_t g, const T *ws, std::size_t wstride, std::size_t wstep,
                 const T *xs, std::size_t xstride, std::size_t xstep, std::size_t n) {
          ryn::stream::resume_lanes(slots, g, ws, wstride, wstep, xs, xstride, xstep, n);
        },
        [&slots, out](std::size_t k, std::size_t g) {
          for (std::size_t j = 0; j < g; ++j) {
            out[k + j] = ryn::stream::finish(slots[j]);
            slots[j] = ryn_stream_state{{0}};
          }
        });
  });
}

// Resumes states[k] over lane k's pairs, for every lane, in C order of the
// kept axes: the same pairs in the same order as reduce's calls, so a
// state resumed from empty finishes to reduce's result.
template <class T>
void resume(const reduction<T> &r, ryn_stream_state *states, std::size_t threads) {
  split_lanes(r, threads, [&](std::size_t first, std::size_t last) {
    run_lanes(
        r, first, last,
        [states](std::size_t k, const T *ws, std::size_t wstride, const T *xs, std::size_t xstride,
                 std::size_t count) {
          ryn::stream::resume(states[k], ws, wstride, xs, xstride, count);
        },
        [states](std::size_t k, std::size_t g, const T *ws, std::size_t wstride, std::size_t wstep,
                 const T *xs, std::size_t xstride, std::size_t xstep, std::size_t n) {
          ryn::stream::resume_lanes(states + k, g, ws, wstride, wstep, xs, xstride, xstep, n);
        },
        [](std::size_t, std::size_t) {});
  });
}

// ---------------------------------------------------------------------------
// The correctly rounded mean (ryn_exact).  A lane's exact sums do not
// depend on how its pairs are split or in which order the parts merge, so
// here a long lane may be cut into contiguous parts, each added into its own
// ryn_exact_state on some thread of the pool, and the parts merged: the
// bits are one call's whatever the thread count.  A state is about 25 KB,
// so lanes are never given a state each at once: a range of lanes run by
// one thread holds kGroup states (the lanes run_lanes interleaves), and a
// lane cut into parts holds one state per part.

// Pairs per part, at least, when a lane is cut into parts, and the fewest
// pairs a reduction cuts its lanes for: a part is then at least 50 µs of
// the kernel's work (0.4 ns a pair on AVX-512), more than waking a worker,
// merging its state into the lane's and allocating that state cost (at
// 2^15 pairs a part, 10^5 pairs on three threads took 1.6 times one
// thread's time; 2^18 pairs took 156 µs on one thread and 112 µs on two).
constexpr std::size_t kExactPart = std::size_t(1) << 17;
constexpr std::size_t kExactParallelPairs = std::size_t(1) << 18;

// Uninitialised states on the heap (cleared where they are taken into use:
// ryn_exact_clear writes the header, not the 25 KB of limbs).
inline std::unique_ptr<ryn_exact_state[]> exact_states(std::size_t n) {
  return std::unique_ptr<ryn_exact_state[]>(new ryn_exact_state[n]);
}

// Where lane k of r starts in each operand: its index unravelled over the
// kept axes.
template <class T>
void lane_start(const reduction<T> &r, std::size_t k, const char **x, const char **w) {
  *x = r.samples.base;
  *w = r.weights.base;
  for (std::size_t rest = k, d = static_cast<std::size_t>(r.outer.size); d-- > 0;) {
    const std::size_t n = static_cast<std::size_t>(r.outer.extent[d]);
    const auto i = static_cast<std::ptrdiff_t>(rest % n);
    rest /= n;
    *x += i * r.outer.sample_stride[d];
    *w += i * r.outer.weight_stride[d];
  }
}

// Calls piece(ws, wstride, xs, xstride, n) over pairs [begin, end) of the
// lane of r that starts at x and w, in order: once with the pairs where
// they lie when the library can read both operands there, else a piece of
// up to kPiece pairs at a time, the operands it cannot read converted into
// buffers on the stack.  Any part of a lane, on any thread.
template <class T, class Piece>
void read_pieces(const reduction<T> &r, const char *x, const char *w, std::size_t begin,
                 std::size_t end, Piece piece) {
  std::size_t xstride = 1, wstride = 1;
  const bool x_in_place =
      r.samples.in_place && one_stride(r.lane, r.lane.sample_stride, sizeof(T), &xstride);
  const bool w_in_place =
      r.weights.in_place && one_stride(r.lane, r.lane.weight_stride, sizeof(T), &wstride);
  if (x_in_place && w_in_place) {
    piece(reinterpret_cast<const T *>(w) + begin * wstride, wstride,
          reinterpret_cast<const T *>(x) + begin * xstride, xstride, end - begin);
    return;
  }
  cursor<T> xc(r.lane, r.lane.sample_stride, r.samples.load);
  cursor<T> wc(r.lane, r.lane.weight_stride, r.weights.load);
  if (!x_in_place) xc.seek(x, begin);
  if (!w_in_place) wc.seek(w, begin);
  T xs_piece[kPiece];
  T ws_piece[kPiece];
  for (std::size_t done = begin; done < end;) {
    const std::size_t n = std::min(kPiece, end - done);
    const T *xs = reinterpret_cast<const T *>(x) + done * xstride;
    const T *ws = reinterpret_cast<const T *>(w) + done * wstride;
    std::size_t xs_step = xstride, ws_step = wstride;
    if (!x_in_place) {
      xc.fill(xs_piece, n);
      xs = xs_piece, xs_step = 1;
    }
    if (!w_in_place) {
      wc.fill(ws_piece, n);
      ws = ws_piece, ws_step = 1;
    }
    if (r.drop_nan) {
      assert(!x_in_place && !w_in_place);
      drop_nan_samples(ws_piece, xs_piece, n);
    }
    piece(ws, ws_step, xs, xs_step, n);
    done += n;
  }
}

// Adds n pairs into s, leaving out those whose sample is NaN when r says so.
template <class T>
void exact_add(const reduction<T> &r, ryn_exact_state &s, const T *ws, std::size_t wstride,
               const T *xs, std::size_t xstride, std::size_t n) {
  if (r.skip_nan)
    ryn::exact::add_skipna(s, ws, wstride, xs, xstride, n);
  else
    ryn::exact::add(s, ws, wstride, xs, xstride, n);
}

// Adds pairs [begin, end) of lane k of r into s.
template <class T>
void exact_add_part(const reduction<T> &r, std::size_t k, std::size_t begin, std::size_t end,
                    ryn_exact_state &s) {
  const char *x, *w;
  lane_start(r, k, &x, &w);
  read_pieces(r, x, w, begin, end,
              [&](const T *ws, std::size_t wstride, const T *xs, std::size_t xstride,
                  std::size_t n) { exact_add(r, s, ws, wstride, xs, xstride, n); });
}

// Computes the exact state of every lane of r and calls done(k, state) once
// for lane k, on whichever thread finished it (done must write only what
// lane k owns).  Few long lanes are cut into parts over the threads; many
// lanes are split into ranges, as reduce splits them.
template <class T, class Done>
void exact_reduce(const reduction<T> &r, std::size_t threads, Done done) {
  const std::size_t lanes = r.outer.elements();
  if (lanes == 0) return;
  const std::size_t count = r.lane.elements();
  threads = std::min(threads, pool::kMaxWorkers + 1);
  const std::size_t parts = threads <= 1 || lanes >= threads || lanes * count < kExactParallelPairs
                                ? 1
                                : std::min((2 * threads + lanes - 1) / lanes,
                                           std::max<std::size_t>(count / kExactPart, 1));
  if (parts == 1) {
    split_lanes(r, threads, [&](std::size_t first, std::size_t last) {
      const std::size_t slots = std::min(kGroup, last - first);
      auto states = exact_states(slots);
      for (std::size_t j = 0; j < slots; ++j) ryn_exact_clear(&states[j]);
      // The states of the group under way, lane k + j in state j.
      run_lanes(
          r, first, last,
          [&](std::size_t k, const T *ws, std::size_t wstride, const T *xs, std::size_t xstride,
              std::size_t n) {
            exact_add(r, states[0], ws, wstride, xs, xstride, n);
            done(k, static_cast<const ryn_exact_state &>(states[0]));
            ryn_exact_clear(&states[0]);
          },
          [&](std::size_t, std::size_t g, const T *ws, std::size_t wstride, std::size_t wstep,
              const T *xs, std::size_t xstride, std::size_t xstep, std::size_t n) {
            for (std::size_t j = 0; j < g; ++j) {
              exact_add(r, states[j], lane_at(ws, j, wstep), wstride, lane_at(xs, j, xstep),
                        xstride, n);
            }
          },
          [&](std::size_t k, std::size_t g) {
            for (std::size_t j = 0; j < g; ++j) {
              done(k + j, static_cast<const ryn_exact_state &>(states[j]));
              ryn_exact_clear(&states[j]);
            }
          });
    });
    return;
  }
  // lanes * parts < 2 * threads + lanes <= 3 * threads states.
  auto states = exact_states(lanes * parts);
  pool::run(lanes * parts, threads, [&](std::size_t i) {
    const std::size_t k = i / parts, j = i % parts;
    ryn_exact_clear(&states[i]);
    exact_add_part(r, k, j * count / parts, (j + 1) * count / parts, states[i]);
  });
  for (std::size_t k = 0; k < lanes; ++k) {
    for (std::size_t j = 1; j < parts; ++j)
      ryn_exact_merge(&states[k * parts], &states[k * parts + j]);
    done(k, static_cast<const ryn_exact_state &>(states[k * parts]));
  }
}

}  // namespace ryn_python

#endif  // RYN_PYTHON_LANES_HPP
