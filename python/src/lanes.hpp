// How ryn.average maps an N-dimensional reduction onto the library.
//
// Each output element is one lane: the pairs whose indices agree with it on
// the kept axes, taken in the C order of the reduced axes (the last reduced
// axis varies fastest).  A lane is handed to the library in one call (of
// the core function, or a resume of the lane's ryn_stream state), so its
// result bits depend on the lane's logical order only, never on how the
// arrays lie in memory.
//
// When the reduced axes of an operand merge into one stride (each axis's byte
// stride is the next one's times the next extent, as in any C-ordered block
// or a single axis) the library walks that operand where it lies.  Otherwise
// the lane cannot be described by one stride, and its elements are gathered
// into a scratch buffer, once per lane, in logical order.
//
// Nothing here touches Python: the caller runs it with the GIL released.
#ifndef RYN_PYTHON_LANES_HPP
#define RYN_PYTHON_LANES_HPP

#include <ryn/stats.h>
#include <ryn/stream.h>

#include <cassert>
#include <cstddef>
#include <vector>

namespace ryn_python {

// numpy 1.x allows 32 dimensions and numpy 2 allows 64.
constexpr int kMaxDims = 64;

// Axes walked together by the samples and the weights: the extent of each
// and the byte stride of either operand along it (0 where it is broadcast).
// Axes of extent 1 are never added: they do not change the walk.
struct Axes {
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

// One reduction: where the two operands start, the kept axes (one lane per
// index combination, results written in their C order) and the reduced axes
// (the pairs of each lane).  Strides are non-negative multiples of the element
// size, which the caller has ensured, copying when they were not.
struct Reduction {
  const char *samples;
  const char *weights;
  Axes outer;
  Axes lane;
};

// The element stride that walks the reduced axes of one operand as a single
// run, when there is one.  No reduced axis: a lane is one pair, stride 0.
inline bool one_stride(const Axes &lane, const std::ptrdiff_t *bytes, std::size_t element_size,
                       std::size_t *stride) {
  for (int d = 0; d + 1 < lane.size; ++d) {
    if (bytes[d] != bytes[d + 1] * lane.extent[d + 1]) return false;
  }
  const std::ptrdiff_t last = lane.size > 0 ? bytes[lane.size - 1] : 0;
  assert(last >= 0 && last % static_cast<std::ptrdiff_t>(element_size) == 0);
  *stride = static_cast<std::size_t>(last) / element_size;
  return true;
}

// Copies one lane of one operand, in C order of the reduced axes, to `out`.
// Requires lane.elements() > 0, so that every extent is at least 2.
template <class T>
void gather(const char *base, const Axes &lane, const std::ptrdiff_t *bytes, T *out) {
  assert(lane.size > 0 && lane.elements() > 0);
  std::ptrdiff_t index[kMaxDims] = {};
  const int inner = lane.size - 1;
  const std::ptrdiff_t n = lane.extent[inner], step = bytes[inner];
  for (;;) {
    const char *p = base;
    for (std::ptrdiff_t i = 0; i < n; ++i, p += step) *out++ = *reinterpret_cast<const T *>(p);
    int d = inner - 1;
    for (; d >= 0; --d) {  // the odometer over the outer reduced axes
      base += bytes[d];
      if (++index[d] < lane.extent[d]) break;
      base -= bytes[d] * lane.extent[d];
      index[d] = 0;
    }
    if (d < 0) return;
  }
}

// Calls lane(k, weights, weight_stride, samples, sample_stride, count) for
// each lane k in C order of the kept axes, with the lane's pairs where the
// library can walk them: in place, or gathered into scratch buffers.
template <class T, class Lane>
void for_each_lane(const Reduction &r, Lane lane) {
  const std::size_t lanes = r.outer.elements();
  const std::size_t count = r.lane.elements();
  if (lanes == 0) return;

  std::size_t sample_stride = 0, weight_stride = 0;
  const bool samples_direct = one_stride(r.lane, r.lane.sample_stride, sizeof(T), &sample_stride);
  const bool weights_direct = one_stride(r.lane, r.lane.weight_stride, sizeof(T), &weight_stride);
  // Scratch only for an operand that needs it; a lane of 0 pairs reads nothing.
  std::vector<T> sample_scratch(samples_direct || count == 0 ? 0 : count);
  std::vector<T> weight_scratch(weights_direct || count == 0 ? 0 : count);
  if (!samples_direct) sample_stride = 1;
  if (!weights_direct) weight_stride = 1;

  const Axes &outer = r.outer;
  std::ptrdiff_t index[kMaxDims] = {};
  const char *x = r.samples;
  const char *w = r.weights;
  for (std::size_t k = 0; k < lanes; ++k) {
    const T *xs = reinterpret_cast<const T *>(x);
    const T *ws = reinterpret_cast<const T *>(w);
    if (count > 0 && !samples_direct) {
      gather(x, r.lane, r.lane.sample_stride, sample_scratch.data());
      xs = sample_scratch.data();
    }
    if (count > 0 && !weights_direct) {
      gather(w, r.lane, r.lane.weight_stride, weight_scratch.data());
      ws = weight_scratch.data();
    }
    lane(k, ws, weight_stride, xs, sample_stride, count);

    for (int d = outer.size - 1; d >= 0; --d) {  // next lane, last kept axis fastest
      x += outer.sample_stride[d];
      w += outer.weight_stride[d];
      if (++index[d] < outer.extent[d]) break;
      x -= outer.sample_stride[d] * outer.extent[d];
      w -= outer.weight_stride[d] * outer.extent[d];
      index[d] = 0;
    }
  }
}

// Runs the library once per lane and writes the results, in C order of the
// kept axes, to out[0 .. r.outer.elements()).
template <class T>
void reduce(const Reduction &r, double *out) {
  for_each_lane<T>(r, [out](std::size_t k, const T *ws, std::size_t wstride, const T *xs, std::size_t xstride,
                            std::size_t count) { out[k] = ryn::wmean(ws, wstride, xs, xstride, count); });
}

// Resumes states[k] over lane k's pairs, for every lane, in C order of the
// kept axes: the same pairs in the same order as reduce's calls, so a
// state resumed from empty finishes to reduce's result.
template <class T>
void resume(const Reduction &r, ryn_stream_state *states) {
  for_each_lane<T>(r, [states](std::size_t k, const T *ws, std::size_t wstride, const T *xs, std::size_t xstride,
                               std::size_t count) { ryn::stream::resume(states[k], ws, wstride, xs, xstride, count); });
}

}  // namespace ryn_python

#endif  // RYN_PYTHON_LANES_HPP
