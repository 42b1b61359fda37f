// ryn._ryn: the extension behind ryn.average, ryn.WeightedMean and ryn.dask.
//
// The package's rules (ryn/_rules.py) choose the element type (the member)
// and the number of threads.  The axis rule is here, where a wrong axis
// would read out of bounds: each member checks the axis it is given, and
// normalize_axis gives ryn.dask the same check for building its graph.  The
// members take numpy arrays of any real dtype, byte order and strides,
// build the lanes of the reduction (lanes.hpp) and run them with the GIL
// released, as one call per lane, or as one ryn_stream state resumed per
// lane piece by piece from a small buffer where the library cannot read the
// lane where it lies; the correctly rounded mean (ryn_exact) runs over the
// same lanes, its states encoded as bytes where Python holds them.  No
// operand is ever copied.  Every message begins with
// `where`, the public function that was called.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/group_index.hpp"
#include "groups.hpp"
#include "lanes.hpp"

using namespace pybind11::literals;

namespace py = pybind11;

namespace {

using ryn_python::kMaxDims;
using ryn_python::reduction;

// Every weight is 1 when no weights are given: one element, stride 0.
template <class T>
const T kUnitWeight = T(1);

// numpy's float16, as its bits.
struct half {
  std::uint16_t bits;
};

// float16 widened exactly to float: every half is a float.
inline float widen(half h) {
  const std::uint32_t sign = (h.bits & 0x8000u) << 16;
  std::uint32_t exponent = (h.bits >> 10) & 0x1fu, fraction = h.bits & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1fu) {
    bits = sign | 0x7f800000u | (fraction << 13);  // infinity, or NaN with its payload
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (fraction << 13);
  } else if (fraction == 0) {
    bits = sign;
  } else {  // subnormal: normalise it
    exponent = 113;
    while ((fraction & 0x400u) == 0) {
      fraction <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((fraction & 0x3ffu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <class T, class S>
T to_member(S s) {
  return static_cast<T>(s);
}

// A numpy bool, read as its byte: numpy takes any nonzero byte as True (a
// view of other bytes as bool can hold 2 or 255), where reading such a
// byte as a C++ bool would be undefined.
struct numpy_bool {
  unsigned char byte;
};
template <class T>
T to_member(numpy_bool b) {
  return b.byte != 0 ? T(1) : T(0);
}
template <>
float to_member<float, half>(half h) {
  return widen(h);
}
template <>
double to_member<double, half>(half h) {
  return widen(h);
}
template <>
long double to_member<long double, half>(half h) {
  return widen(h);
}

// Loads n elements of type S, `step` bytes apart, each converted exactly as
// numpy's astype(T) would (the Python layer chooses T so that it holds
// them); byte-swapped first when Swap.  memcpy reads misaligned elements.
template <class T, class S, bool Swap>
void load(const char *p, std::ptrdiff_t step, std::ptrdiff_t n, T *out) {
  for (std::ptrdiff_t i = 0; i < n; ++i, p += step) {
    unsigned char b[sizeof(S)];
    std::memcpy(b, p, sizeof b);
    if (Swap) std::reverse(b, b + sizeof b);
    S s;
    std::memcpy(&s, b, sizeof s);
    out[i] = to_member<T>(s);
  }
}

template <class T, class S>
ryn_python::loader<T> loader_of(bool swap) {
  return swap ? &load<T, S, true> : &load<T, S, false>;
}

// The loader of integers of `size` bytes, of the types I1 .. I8 of one
// signedness; null for another size.
template <class T, class I1, class I2, class I4, class I8, class Size>
ryn_python::loader<T> integer_loader(Size size, bool swap) {
  switch (size) {
    case 1:
      return loader_of<T, I1>(swap);
    case 2:
      return loader_of<T, I2>(swap);
    case 4:
      return loader_of<T, I4>(swap);
    case 8:
      return loader_of<T, I8>(swap);
    default:
      return nullptr;
  }
}

bool little_endian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// The operand `a` as lanes.hpp reads it for the member T: a loader for its
// dtype, and whether the library may read it in place (native T, aligned,
// every walked axis's stride a multiple of the alignment).
template <class T>
ryn_python::operand<T> operand_of(const py::array &a, const std::string &where, const char *what) {
  const py::dtype dt = a.dtype();
  const char order = dt.byteorder();
  const bool swap = order == (little_endian() ? '>' : '<');
  const auto size = static_cast<std::size_t>(dt.itemsize());
  ryn_python::loader<T> load = nullptr;
  bool same = false;
  switch (dt.kind()) {
    case 'f':
      if (size == 2) load = loader_of<T, half>(swap);
      if (size == sizeof(float))
        load = loader_of<T, float>(swap), same = sizeof(T) == size && dt.char_() == 'f';
      if (size == sizeof(double))
        load = loader_of<T, double>(swap), same = std::is_same<T, double>::value;
      if (size == sizeof(long double) && dt.char_() == 'g')
        load = loader_of<T, long double>(swap), same = std::is_same<T, long double>::value;
      break;
    case 'i':
      load = integer_loader<T, std::int8_t, std::int16_t, std::int32_t, std::int64_t>(size, swap);
      break;
    case 'u':
      load =
          integer_loader<T, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>(size, swap);
      break;
    case 'b':
      if (size == 1) load = loader_of<T, numpy_bool>(false);
      break;
    default:
      break;
  }
  if (load == nullptr) {
    throw py::type_error(where + ": " + what + " of type " +
                         py::str(static_cast<py::object>(dt)).cast<std::string>() +
                         " are not supported");
  }
  bool in_place = same && !swap && reinterpret_cast<std::uintptr_t>(a.data()) % alignof(T) == 0;
  for (py::ssize_t d = 0; in_place && d < a.ndim(); ++d) {
    if (a.shape(d) > 1 && a.strides(d) % static_cast<py::ssize_t>(alignof(T)) != 0)
      in_place = false;
  }
  return {static_cast<const char *>(a.data()), load, in_place};
}

// A shape as Python writes it: (), (3,), (3, 4).
std::string shape_text(const py::array &a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    if (d > 0) s += ", ";
    s += std::to_string(a.shape(d));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

bool same_shape(const py::array &a, const py::array &b) {
  if (a.ndim() != b.ndim()) return false;
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    if (a.shape(d) != b.shape(d)) return false;
  }
  return true;
}

// numpy objects, looked up when the module is imported and kept for the
// life of the process (never destroyed: interpreter shutdown must not run a
// destructor that needs the GIL).
py::object *float64_type = nullptr;
py::object *bool_type = nullptr;   // numpy.bool_
py::object *axis_error = nullptr;  // numpy's AxisError

// The axes that `axis` names in an array of `ndim` dimensions, by numpy's
// rule: None (all of them), an integer, or a tuple of integers, none
// repeated, each in [-ndim, ndim) and counted from the end when negative.
// Integers are anything with __index__ but booleans, which numpy refuses.
// Raises TypeError, numpy's AxisError, ValueError (a repeated axis), and
// OverflowError beyond a C int, as numpy does; every element of a tuple is
// checked before a repeat is.
struct axis_choice {
  bool all = false;             // None
  bool single = false;          // one integer: given[0]
  int count = 0;                // the axes given, counted from the front
  py::ssize_t given[kMaxDims];  // in the order given
  bool reduced[kMaxDims];
};

py::ssize_t one_axis(py::handle d, py::ssize_t ndim, const std::string &where) {
  if (PyBool_Check(d.ptr()) || py::isinstance(d, *bool_type) || !PyIndex_Check(d.ptr())) {
    throw py::type_error(where + ": axis must be None, an integer or a tuple of integers, not " +
                         py::type::handle_of(d).attr("__name__").cast<std::string>());
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(d.ptr()));
  if (!index) throw py::error_already_set();
  const long value = PyLong_AsLong(index.ptr());
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (value < INT_MIN || value > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    throw py::error_already_set();
  }
  if (value < -ndim || value >= ndim) {
    PyErr_SetObject(axis_error->ptr(), (*axis_error)(index, ndim, where).ptr());
    throw py::error_already_set();
  }
  return value < 0 ? value + ndim : value;
}

axis_choice choose_axes(const py::object &axis, py::ssize_t ndim, const std::string &where) {
  if (ndim > kMaxDims) throw py::value_error(where + ": too many dimensions");
  axis_choice c;
  c.all = axis.is_none();
  std::fill(c.reduced, c.reduced + ndim, c.all);
  if (c.all) return c;
  bool repeated = false;
  auto mark = [&](py::handle h) {
    const py::ssize_t d = one_axis(h, ndim, where);
    if (c.reduced[d]) {
      repeated = true;
    } else {
      c.reduced[d] = true;
      c.given[c.count++] = d;
    }
  };
  if (!PyTuple_Check(axis.ptr())) {
    mark(axis);
    c.single = true;
    return c;
  }
  for (py::handle h : py::reinterpret_borrow<py::tuple>(axis)) mark(h);
  if (repeated)
    throw py::value_error(where + ": repeated axis in " + py::repr(axis).cast<std::string>());
  return c;
}

// normalize_axis(axis, ndim, where): the axes as choose_axes reads them,
// counted from the front: None, an int, or a tuple of ints in the order
// given.
py::object normalize_axis(const py::object &axis, py::ssize_t ndim, const std::string &where) {
  const axis_choice c = choose_axes(axis, ndim, where);
  if (c.all) return py::none();
  if (c.single) return py::int_(c.given[0]);
  py::tuple axes(c.count);
  for (int i = 0; i < c.count; ++i) axes[static_cast<std::size_t>(i)] = py::int_(c.given[i]);
  return std::move(axes);
}

// A reduction ready to run: the operands (kept alive here), the lanes, and
// the shape of the result.
template <class T>
struct prepared {
  py::array a;
  std::optional<py::array> w;
  reduction<T> r;
  std::vector<py::ssize_t> out_shape;
};

template <class T>
prepared<T> prepare(const py::array &a, const py::object &weights, const py::object &axis,
                    bool keepdims, const std::string &where, bool skipna = false,
                    bool exact = false) {
  const py::ssize_t ndim = a.ndim();
  const axis_choice axes = choose_axes(axis, ndim, where);
  const py::ssize_t single = axes.single ? axes.given[0] : -1;

  // Weights: none (every weight 1), a's shape, or 1-D along a single axis.
  const bool weighted = !weights.is_none();
  bool along_axis = false;
  prepared<T> p;
  p.a = a;
  reduction<T> &r = p.r;
  r.samples = operand_of<T>(a, where, "samples");
  if (weighted) {
    if (!py::isinstance<py::array>(weights)) {
      throw py::type_error(where + ": weights must be an ndarray or None");
    }
    p.w = py::reinterpret_borrow<py::array>(weights);
    if (!same_shape(*p.w, a)) {
      along_axis = single >= 0 && p.w->ndim() == 1 && p.w->shape(0) == a.shape(single);
      if (!along_axis) {
        throw py::value_error(where + ": weights of shape " + shape_text(*p.w) +
                              " do not fit a of shape " + shape_text(a) +
                              ": give weights of a's shape, or 1-D weights as long as "
                              "the reduced axis with an integer axis");
      }
    }
    r.weights = operand_of<T>(*p.w, where, "weights");
  } else {
    r.weights = {reinterpret_cast<const char *>(&kUnitWeight<T>), &load<T, T, false>, true};
  }

  // The exact library skips NaN samples itself; the recurrence's lanes are
  // read piece by piece to skip them (lanes.hpp).
  r.skip_nan = skipna && exact;
  r.drop_nan = skipna && !exact;
  if (r.drop_nan) r.samples.in_place = r.weights.in_place = false;
  for (py::ssize_t d = 0; d < ndim; ++d) {
    py::ssize_t ws = 0;
    if (weighted) ws = along_axis ? (d == single ? p.w->strides(0) : 0) : p.w->strides(d);
    const py::ssize_t n = a.shape(d);
    if (axes.reduced[d]) {
      if (n != 1) r.lane.add(n, a.strides(d), ws);
      if (keepdims) p.out_shape.push_back(1);
    } else {
      if (n != 1) r.outer.add(n, a.strides(d), ws);
      p.out_shape.push_back(n);
    }
  }
  return p;
}

// average_of[dtype](a, weights, axis, keepdims, threads, where): the means
// of the lanes, a float64 array, or a numpy.float64 for a full reduction.
template <class T>
py::object average(const py::array &a, const py::object &weights, const py::object &axis,
                   bool keepdims, std::size_t threads, const std::string &where, bool skipna) {
  const prepared<T> p = prepare<T>(a, weights, axis, keepdims, where, skipna);
  if (p.out_shape.empty()) {
    double result;
    {
      py::gil_scoped_release unlocked;
      ryn_python::reduce<T>(p.r, &result, 1);
    }
    return (*float64_type)(result);
  }
  py::array_t<double> out(p.out_shape);
  double *results = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    ryn_python::reduce<T>(p.r, results, threads);
  }
  return std::move(out);
}

// States as numpy sees them: uint8 arrays whose last axis holds the bytes
// of one ryn_stream_state (20, exported as state_bytes), one state per
// element of the other axes.
constexpr py::ssize_t kStateBytes = sizeof(ryn_stream_state);
using state_array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

std::vector<py::ssize_t> lanes_shape(const py::array &states, const char *what) {
  if (states.ndim() < 1 || states.shape(states.ndim() - 1) != kStateBytes) {
    throw py::value_error(std::string("ryn: ") + what +
                          " must be a uint8 array whose last axis has " +
                          std::to_string(kStateBytes) + " bytes");
  }
  return {states.shape(), states.shape() + states.ndim() - 1};
}

state_array copy_states(const py::array &states, const char *what) {
  lanes_shape(states, what);
  state_array in = state_array::ensure(states);
  if (!in) throw py::error_already_set();
  state_array out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
  std::memcpy(out.mutable_data(), in.data(), static_cast<std::size_t>(in.size()));
  return out;
}

ryn_stream_state *state_data(state_array &a) {
  return reinterpret_cast<ryn_stream_state *>(a.mutable_data());
}

// resume_of[dtype](states, a, weights, axis, keepdims, threads, where): the
// states of ryn.average's lanes, each resumed from the given state (or from
// the empty state when states is None) over its lane's pairs.  Returns new
// states of shape (result shape) + (state_bytes,).
template <class T>
state_array resume(const py::object &states, const py::array &a, const py::object &weights,
                   const py::object &axis, bool keepdims, std::size_t threads,
                   const std::string &where, bool skipna) {
  const prepared<T> p = prepare<T>(a, weights, axis, keepdims, where, skipna);
  std::vector<py::ssize_t> shape = p.out_shape;
  shape.push_back(kStateBytes);
  state_array out(shape);
  if (states.is_none()) {
    std::memset(out.mutable_data(), 0, static_cast<std::size_t>(out.size()));
  } else {
    state_array given = copy_states(py::reinterpret_borrow<py::array>(states), "states");
    if (lanes_shape(given, "states") != p.out_shape) {
      throw py::value_error("ryn: the states' shape does not fit the reduction's result");
    }
    out = given;
  }
  ryn_stream_state *s = state_data(out);
  {
    py::gil_scoped_release unlocked;
    ryn_python::resume<T>(p.r, s, threads);
  }
  return out;
}

// merge(earlier, later): each earlier state merged with the later state of
// the same lane, into new states.
state_array merge(const py::array &earlier, const py::array &later) {
  if (lanes_shape(earlier, "earlier") != lanes_shape(later, "later")) {
    throw py::value_error("ryn: merged states must have the same shape");
  }
  state_array out = copy_states(earlier, "earlier");
  state_array from = state_array::ensure(later);
  if (!from) throw py::error_already_set();
  ryn_stream_state *into = state_data(out);
  const auto *later_states = reinterpret_cast<const ryn_stream_state *>(from.data());
  const std::size_t n = static_cast<std::size_t>(out.size() / kStateBytes);
  {
    py::gil_scoped_release unlocked;
    for (std::size_t k = 0; k < n; ++k) ryn_stream_merge(&into[k], &later_states[k]);
  }
  return out;
}

// finish(states) -> (means, totals), float64 arrays of the lanes' shape.
py::tuple finish(const py::array &states) {
  const std::vector<py::ssize_t> shape = lanes_shape(states, "states");
  state_array in = state_array::ensure(states);
  if (!in) throw py::error_already_set();
  py::array_t<double> means(shape), totals(shape);
  const auto *s = reinterpret_cast<const ryn_stream_state *>(in.data());
  double *m = means.mutable_data(), *t = totals.mutable_data();
  const std::size_t n = static_cast<std::size_t>(in.size() / kStateBytes);
  for (std::size_t k = 0; k < n; ++k) m[k] = ryn_stream_finish(&s[k], &t[k]);
  return py::make_tuple(means, totals);
}

// The element stride of a 1-D array of T, or -1 when the library cannot
// walk it in place (a negative stride, or one of no whole number of
// elements).
template <class T>
std::ptrdiff_t element_stride(const py::array &a) {
  const py::ssize_t step = a.ndim() == 0 ? 0 : a.strides(0);
  if (step < 0 || step % static_cast<py::ssize_t>(sizeof(T)) != 0) return -1;
  return static_cast<std::ptrdiff_t>(step / static_cast<py::ssize_t>(sizeof(T)));
}

// A 1-D array of T that the library reads in place: `a` itself when its
// dtype is T's, native and aligned, with a stride element_stride takes;
// otherwise a contiguous copy, converted as numpy's astype would.
template <class T>
py::array_t<T> walkable(const py::array &a) {
  using flexible = py::array_t<T, py::array::forcecast>;
  flexible in = flexible::ensure(a);
  if (!in) throw py::error_already_set();
  const bool aligned = reinterpret_cast<std::uintptr_t>(in.data()) % alignof(T) == 0;
  if (aligned && element_stride<T>(in) >= 0) return in;
  using contiguous = py::array_t<T, py::array::c_style | py::array::forcecast>;
  contiguous out = contiguous::ensure(in.attr("copy")());
  if (!out) throw py::error_already_set();
  return out;
}

// The operands of the grouped functions as the libraries read them: int64
// codes, samples and weights (every weight 1, stride 0, for None) of one
// length, the Python layer checks, each in place where it can be.
template <class T>
struct grouped_operands {
  py::array_t<std::int64_t> g;
  py::array_t<T> x;
  std::optional<py::array_t<T>> w;
  std::size_t n, gs, xs, ws;
  const T *wp;

  grouped_operands(const py::array &codes, const py::array &a, const py::object &weights)
      : g(walkable<std::int64_t>(codes)), x(walkable<T>(a)) {
    if (!weights.is_none()) w = walkable<T>(py::reinterpret_borrow<py::array>(weights));
    n = static_cast<std::size_t>(x.size());
    gs = static_cast<std::size_t>(element_stride<std::int64_t>(g));
    xs = static_cast<std::size_t>(element_stride<T>(x));
    ws = w ? static_cast<std::size_t>(element_stride<T>(*w)) : 0;
    wp = w ? w->data() : &kUnitWeight<T>;
  }

  // What a bad code raises: the code, its row and the range.
  py::value_error bad_code(const std::string &where, std::size_t row, std::size_t groups) const {
    return py::value_error(where + ": group code " +
                           std::to_string(g.at(static_cast<py::ssize_t>(row))) + " at row " +
                           std::to_string(row) + " is outside 0 .. " + std::to_string(groups) +
                           " - 1 (codes must be non-negative and below ngroups)");
  }
};

// resume_groups_of[dtype](states, codes, a, weights, threads, where): the
// states (ngroups, state_bytes) resumed row by row, row i into
// states[codes[i]] over the pair (weights[i], a[i]), on up to `threads`
// threads (groups.hpp).  Raises ValueError naming the first code outside
// the states, which are then left as they were.  Returns new states.
template <class T>
state_array resume_groups(const py::array &states, const py::array &codes, const py::array &a,
                          const py::object &weights, std::size_t threads,
                          const std::string &where) {
  state_array out = copy_states(states, "states");
  if (out.ndim() != 2) throw py::value_error("ryn: the groups' states must be a 2-D array");
  const std::size_t groups = static_cast<std::size_t>(out.shape(0));
  const grouped_operands<T> op(codes, a, weights);
  std::size_t bad;
  {
    py::gil_scoped_release unlocked;
    bad = ryn_python::resume_groups(state_data(out), groups, op.g.data(), op.gs, op.wp, op.ws,
                                    op.x.data(), op.xs, op.n, threads);
  }
  if (bad != op.n) throw op.bad_code(where, bad, groups);
  return out;
}

// exact_groups_of[dtype](codes, a, weights, ngroups, threads, where) ->
// (means, totals): ryn_exact_wmean_groups on up to `threads` threads
// (groups.hpp).  ValueError names the first bad code.
template <class T>
py::tuple exact_groups(const py::array &codes, const py::array &a, const py::object &weights,
                       std::size_t ngroups, std::size_t threads, const std::string &where) {
  const grouped_operands<T> op(codes, a, weights);
  py::array_t<double> means(static_cast<py::ssize_t>(ngroups)),
      totals(static_cast<py::ssize_t>(ngroups));
  std::size_t bad;
  {
    py::gil_scoped_release unlocked;
    bad =
        ryn_python::exact_groups(means.mutable_data(), totals.mutable_data(), ngroups, op.g.data(),
                                 op.gs, op.wp, op.ws, op.x.data(), op.xs, op.n, threads);
  }
  if (bad != op.n) throw op.bad_code(where, bad, ngroups);
  return py::make_tuple(means, totals);
}

// merge_groups(states, codes, ngroups): new states (ngroups, state_bytes),
// empty, into which each given state i is merged, in row order, into the
// state of its code: partial states of groups from consecutive parts
// folded together.  The codes must lie in 0 .. ngroups-1.
state_array merge_groups(const py::array &states, const py::array &codes, std::size_t ngroups) {
  const state_array in = copy_states(states, "states");
  const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> g =
      py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(codes);
  if (!g) throw py::error_already_set();
  const std::size_t n = static_cast<std::size_t>(in.size() / kStateBytes);
  if (static_cast<std::size_t>(g.size()) != n) throw py::value_error("ryn: one code per state");
  state_array out(std::vector<py::ssize_t>{static_cast<py::ssize_t>(ngroups), kStateBytes});
  std::memset(out.mutable_data(), 0, static_cast<std::size_t>(out.size()));
  ryn_stream_state *into = state_data(out);
  const auto *from = reinterpret_cast<const ryn_stream_state *>(in.data());
  const std::int64_t *k = g.data();
  if (ryn::detail::first_bad_group(ngroups, k, 1, 0, n) != n)
    throw py::value_error("ryn: a code outside the groups");
  for (std::size_t i = 0; i < n; ++i) ryn_stream_merge(&into[k[i]], &from[i]);
  return out;
}

// The table of exact_groups's members, filled by define_member.
py::dict &exact_groups_of() {
  static py::dict *table = new py::dict();
  return *table;
}

// The member for T in the tables average_of and resume_of, under the name
// of T's numpy type.
template <class T>
void define_member(py::dict &average_of, py::dict &resume_of, py::dict &resume_groups_of,
                   const char *dtype) {
  exact_groups_of()[dtype] = py::cpp_function(
      &exact_groups<T>, py::name("exact_groups"), py::arg("codes"), py::arg("a"),
      py::arg("weights"), py::arg("ngroups"), py::arg("threads"), py::arg("where"));
  resume_groups_of[dtype] = py::cpp_function(
      &resume_groups<T>, py::name("resume_groups"), py::arg("states"), py::arg("codes"),
      py::arg("a"), py::arg("weights"), py::arg("threads"), py::arg("where"));
  average_of[dtype] =
      py::cpp_function(&average<T>, py::name("average"), py::arg("a").noconvert(),
                       py::arg("weights"), py::arg("axis"), py::arg("keepdims"), py::arg("threads"),
                       py::arg("where"), py::arg("skipna") = false);
  resume_of[dtype] =
      py::cpp_function(&resume<T>, py::name("resume"), py::arg("states"), py::arg("a").noconvert(),
                       py::arg("weights"), py::arg("axis"), py::arg("keepdims"), py::arg("threads"),
                       py::arg("where"), py::arg("skipna") = false);
}

// ---------------------------------------------------------------------------
// The correctly rounded mean (ryn_exact), over the same lanes.

// exact_of[dtype](a, weights, axis, keepdims, threads, returned, where): the
// correctly rounded means of the lanes (and, when returned, the totals), as
// average gives its results.
template <class T>
py::object exact_average(const py::array &a, const py::object &weights, const py::object &axis,
                         bool keepdims, std::size_t threads, bool returned,
                         const std::string &where, bool skipna) {
  const prepared<T> p = prepare<T>(a, weights, axis, keepdims, where, skipna, true);
  py::array_t<double> means(p.out_shape),
      totals(returned ? p.out_shape : std::vector<py::ssize_t>{0});
  double *m = means.mutable_data(), *t = returned ? totals.mutable_data() : nullptr;
  {
    py::gil_scoped_release unlocked;
    ryn_python::exact_reduce<T>(p.r, threads, [m, t](std::size_t k, const ryn_exact_state &s) {
      m[k] = ryn_exact_finish(&s, t == nullptr ? nullptr : &t[k]);
    });
  }
  if (p.out_shape.empty()) {
    py::object mean = (*float64_type)(m[0]);
    return returned ? py::object(py::make_tuple(mean, (*float64_type)(t[0]))) : mean;
  }
  return returned ? py::object(py::make_tuple(means, totals)) : py::object(means);
}

// Encoded states (ryn_exact_serialize's bytes) as numpy sees them: an object
// array of bytes, one per lane.
py::array object_array(const std::vector<py::ssize_t> &shape) {
  static py::object *empty = new py::object(py::module_::import("numpy").attr("empty"));
  py::tuple dims(shape.size());
  for (std::size_t d = 0; d < shape.size(); ++d) dims[d] = py::int_(shape[d]);
  return (*empty)(dims, "dtype"_a = "O");
}

// Puts the encodings into `out` (an object array fresh from object_array, C
// order), element by element.
void put_encodings(py::array &out, std::vector<std::string> &encoded) {
  auto **slot = static_cast<PyObject **>(out.mutable_data());
  for (std::size_t k = 0; k < encoded.size(); ++k) {
    PyObject *b =
        PyBytes_FromStringAndSize(encoded[k].data(), static_cast<py::ssize_t>(encoded[k].size()));
    if (b == nullptr) throw py::error_already_set();
    Py_XDECREF(slot[k]);
    slot[k] = b;
    std::string().swap(encoded[k]);
  }
}

std::string encode(const ryn_exact_state &s) {
  unsigned char buffer[RYN_EXACT_SERIALIZED_MAX];
  const std::size_t n = ryn_exact_serialize(&s, buffer, sizeof buffer);
  return std::string(reinterpret_cast<const char *>(buffer), n);
}

// Decodes `size` bytes into s, or raises ValueError saying why not.
void decode(ryn_exact_state &s, const char *data, std::size_t size, const std::string &where) {
  const int status = ryn_exact_deserialize(&s, reinterpret_cast<const unsigned char *>(data), size);
  const char *why = status == RYN_EXACT_TRUNCATED     ? "fewer bytes than the encoding says"
                    : status == RYN_EXACT_BAD_MAGIC   ? "not an exact accumulator's encoding"
                    : status == RYN_EXACT_BAD_VERSION ? "an encoding version this ryn cannot read"
                    : status == RYN_EXACT_INVALID     ? "bytes left over, or a field out of range"
                                                      : nullptr;
  if (status != RYN_EXACT_OK) {
    throw py::value_error(where + ": not a state: " + (why ? why : "unknown error"));
  }
}

// Objects ahead whose first bytes are fetched: the encodings of a step of
// the grouped reductions lie in the order of their parts' rows, which the
// merge reads in another, and the fetches overlap the cache misses that
// had taken four fifths of a merge of 10^5 groups.
constexpr std::size_t kEncodingPrefetch = 16;

// The bytes objects of an object array, C-ordered; None, the state of no
// pairs, as {nullptr, 0}.  None stands for an empty state where one must be
// made up (a group that a part lacks): the encoding of no pairs ends in zero
// bytes, which numpy drops when it converts bytes to an array of its own.
std::vector<std::pair<const char *, std::size_t>> encodings_of(const py::array &states,
                                                               const std::string &where) {
  if (states.dtype().kind() != 'O' || !(states.flags() & py::array::c_style)) {
    throw py::type_error(where + ": states must be a C-ordered object array of bytes");
  }
  const auto *slot = static_cast<PyObject *const *>(states.data());
  std::vector<std::pair<const char *, std::size_t>> out(static_cast<std::size_t>(states.size()));
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k + kEncodingPrefetch < out.size()) __builtin_prefetch(slot[k + kEncodingPrefetch]);
    if (slot[k] == Py_None) {
      out[k] = {nullptr, 0};
      continue;
    }
    if (slot[k] == nullptr || !PyBytes_Check(slot[k]))
      throw py::type_error(where + ": states must be bytes or None");
    out[k] = {PyBytes_AS_STRING(slot[k]), static_cast<std::size_t>(PyBytes_GET_SIZE(slot[k]))};
  }
  return out;
}

// Packed exact states: the encodings of many lanes back to back in one
// uint8 array, and a uint64 end offset a lane (lane k's bytes run from
// ends[k - 1], or 0, to ends[k]).  No Python object a lane, and the GIL
// free throughout, where an object array of bytes takes the GIL for every
// lane: a Dask reduction over many lanes passes these between tasks.
using packed_bytes = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using packed_ends = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

// The encodings packed, each string released as it is copied.
py::tuple pack(std::vector<std::string> &encoded) {
  std::size_t total = 0;
  for (const std::string &e : encoded) total += e.size();
  packed_bytes bytes(static_cast<py::ssize_t>(total));
  packed_ends ends(static_cast<py::ssize_t>(encoded.size()));
  unsigned char *b = bytes.mutable_data();
  std::uint64_t *e = ends.mutable_data();
  {
    py::gil_scoped_release unlocked;
    std::size_t at = 0;
    for (std::size_t k = 0; k < encoded.size(); ++k) {
      if (!encoded[k].empty()) std::memcpy(b + at, encoded[k].data(), encoded[k].size());
      at += encoded[k].size();
      e[k] = at;
      std::string().swap(encoded[k]);
    }
  }
  return py::make_tuple(bytes, ends);
}

// One packed part, its ends checked (never decreasing, within the bytes).
struct packed_part {
  packed_bytes bytes;
  packed_ends ends;
  std::size_t lanes = 0;

  packed_part(const py::handle &part, const std::string &where) {
    if (!py::isinstance<py::tuple>(part) || py::len(part) < 2)
      throw py::type_error(where + ": a part must be a tuple (bytes, ends, ...)");
    const py::tuple t = py::reinterpret_borrow<py::tuple>(part);
    bytes = packed_bytes::ensure(t[0]);
    ends = packed_ends::ensure(t[1]);
    if (!bytes || !ends) throw py::error_already_set();
    lanes = static_cast<std::size_t>(ends.size());
    const std::uint64_t *e = ends.data();
    std::uint64_t before = 0;
    for (std::size_t k = 0; k < lanes; before = e[k++])
      if (e[k] < before || e[k] > static_cast<std::uint64_t>(bytes.size()))
        throw py::value_error(where + ": the ends do not fit the bytes");
  }
  // Decodes lane k into s; false when its bytes are not an encoding.
  bool decode_lane(std::size_t k, ryn_exact_state &s) const {
    const std::uint64_t from = k == 0 ? 0 : ends.data()[k - 1];
    return ryn_exact_deserialize(&s, bytes.data() + from,
                                 static_cast<std::size_t>(ends.data()[k] - from)) == RYN_EXACT_OK;
  }
};

// Runs lane(k, into, part) for every lane over up to `threads` threads, a
// pair of accumulators a range of lanes; false if any call returned false.
// An encoding's bad_alloc on a pool thread is caught there (it would end
// the process) and raised here as MemoryError.
template <class Lane>
bool over_lanes(std::size_t lanes, std::size_t threads, Lane lane) {
  const std::size_t ranges = std::max<std::size_t>(1, std::min(threads, lanes / 256 + 1));
  auto states = ryn_python::exact_states(2 * ranges);
  std::vector<char> valid(ranges, 1);
  std::atomic<bool> out_of_memory{false};
  ryn_python::pool::run(ranges, threads, [&](std::size_t t) {
    try {
      for (std::size_t k = t * lanes / ranges; k < (t + 1) * lanes / ranges; ++k) {
        if (!lane(k, states[2 * t], states[2 * t + 1])) {
          valid[t] = 0;
          return;
        }
      }
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
    }
  });
  if (out_of_memory) throw std::bad_alloc();
  return std::find(valid.begin(), valid.end(), 0) == valid.end();
}

// exact_packed_of[dtype](a, weights, axis, keepdims, threads, where, skipna):
// the exact states of ryn.average's lanes, packed, in the C order of the
// result.
template <class T>
py::tuple exact_packed(const py::array &a, const py::object &weights, const py::object &axis,
                       bool keepdims, std::size_t threads, const std::string &where, bool skipna) {
  const prepared<T> p = prepare<T>(a, weights, axis, keepdims, where, skipna, true);
  std::vector<std::string> encoded(p.r.outer.elements());
  std::atomic<bool> out_of_memory{false};
  {
    py::gil_scoped_release unlocked;
    ryn_python::exact_reduce<T>(p.r, threads, [&](std::size_t k, const ryn_exact_state &s) {
      try {
        encoded[k] = encode(s);
      } catch (const std::bad_alloc &) {
        out_of_memory = true;
      }
    });
  }
  if (out_of_memory) throw std::bad_alloc();
  return pack(encoded);
}

// exact_merge_packed(parts, threads): packed parts of the same lanes (each
// a tuple whose first two items are the bytes and the ends), each lane's
// states merged exactly into one: a packed (bytes, ends).
py::tuple exact_merge_packed(const py::list &parts, std::size_t threads) {
  const std::string where = "ryn: merging packed exact states";
  std::vector<packed_part> in;
  for (const py::handle &part : parts) in.emplace_back(part, where);
  if (in.empty()) throw py::value_error(where + ": no parts");
  const std::size_t lanes = in[0].lanes;
  for (const packed_part &part : in)
    if (part.lanes != lanes) throw py::value_error(where + ": the parts differ in lanes");
  std::vector<std::string> encoded(lanes);
  bool valid;
  {
    py::gil_scoped_release unlocked;
    valid = over_lanes(lanes, threads,
                       [&](std::size_t k, ryn_exact_state &into, ryn_exact_state &part) {
                         ryn_exact_clear(&into);
                         for (const packed_part &from : in) {
                           if (!from.decode_lane(k, part)) return false;
                           ryn_exact_merge(&into, &part);
                         }
                         encoded[k] = encode(into);
                         return true;
                       });
  }
  if (!valid) throw py::value_error(where + ": a lane's bytes are not an encoded state");
  return pack(encoded);
}

// exact_finish_packed(part, threads) -> (means, totals), 1-D float64 arrays
// of the part's lanes.
py::tuple exact_finish_packed(const py::object &part, std::size_t threads) {
  const std::string where = "ryn: finishing packed exact states";
  const packed_part in(part, where);
  py::array_t<double> means(static_cast<py::ssize_t>(in.lanes)),
      totals(static_cast<py::ssize_t>(in.lanes));
  double *m = means.mutable_data(), *t = totals.mutable_data();
  bool valid;
  {
    py::gil_scoped_release unlocked;
    valid =
        over_lanes(in.lanes, threads, [&](std::size_t k, ryn_exact_state &s, ryn_exact_state &) {
          if (!in.decode_lane(k, s)) return false;
          m[k] = ryn_exact_finish(&s, &t[k]);
          return true;
        });
  }
  if (!valid) throw py::value_error(where + ": a lane's bytes are not an encoded state");
  return py::make_tuple(means, totals);
}

// exact_group_states_of[dtype](codes, a, weights, ngroups, where): each
// group's exact sums encoded (ryn_exact_serialize's bytes), an object array
// of ngroups bytes, by one call of the library's ryn_exact_serialize_groups
// on the calling thread (the GIL released): the bytes of an accumulator
// over each group's rows.  The output is guessed at the longest encoding
// of a group the compact states hold, 74 bytes, a group, plus one
// encoding's largest size; when the encodings need more, which only groups
// of special values or wide spreads can, the call is made again with what
// the first one said.  ValueError names the first bad code.
constexpr std::size_t kGroupEncodingGuess = 74;

template <class T>
py::array exact_group_states(const py::array &codes, const py::array &a, const py::object &weights,
                             std::size_t ngroups, const std::string &where) {
  const grouped_operands<T> op(codes, a, weights);
  std::vector<std::size_t> ends(ngroups);
  std::unique_ptr<unsigned char[]> out;
  std::size_t bad;
  {
    py::gil_scoped_release unlocked;
    // Left uninitialised: the library writes what it reads.
    const std::unique_ptr<std::size_t[]> workspace(
        new std::size_t[RYN_EXACT_SERIALIZE_GROUPS_WORKSPACE(op.n, ngroups)]);
    auto scratch = ryn_python::exact_states(1);
    std::size_t capacity = kGroupEncodingGuess * ngroups + RYN_EXACT_SERIALIZED_MAX;
    for (;;) {
      out.reset(new unsigned char[capacity]);
      bad = ryn::exact::serialize_groups(out.get(), capacity, ends.data(), ngroups, op.g.data(),
                                         op.gs, op.wp, op.ws, op.x.data(), op.xs, op.n,
                                         workspace.get(), scratch[0]);
      if (bad != op.n || ngroups == 0 || ends.back() <= capacity) break;
      capacity = ends.back();
    }
  }
  if (bad != op.n) throw op.bad_code(where, bad, ngroups);
  py::array result = object_array({static_cast<py::ssize_t>(ngroups)});
  auto **slot = static_cast<PyObject **>(result.mutable_data());
  for (std::size_t k = 0, at = 0; k < ngroups; at = ends[k++]) {
    PyObject *b = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(out.get() + at),
                                            static_cast<py::ssize_t>(ends[k] - at));
    if (b == nullptr) throw py::error_already_set();
    Py_XDECREF(slot[k]);
    slot[k] = b;
  }
  return result;
}

// The encoded states of a grouped reduction's step merged by their codes:
// state i into group codes[i], a code at or above ngroups (the rows of
// dropped NA keys) left out; a group of no state is the state of no pairs.
// The states are ordered by group with a counting sort of the codes, and
// each group's are merged into one accumulator from empty, which
// done(k, state) then takes: exact sums merge exactly, so their order
// changes nothing.  Ranges of consecutive groups with about equal numbers
// of states go to up to `threads` threads, an accumulator pair each.
// Returns false when a state is not an encoding, or a code is negative
// (the groups then taken are not all).
template <class Done>
bool merge_by_code(const std::vector<std::pair<const char *, std::size_t>> &in,
                   const std::int64_t *codes, std::size_t ngroups, std::size_t threads, Done done) {
  const std::size_t n = in.size();
  std::vector<std::size_t> end(ngroups + 1, 0), order(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (codes[i] < 0) return false;
    if (static_cast<std::uint64_t>(codes[i]) < ngroups)
      ++end[static_cast<std::size_t>(codes[i]) + 1];
  }
  for (std::size_t k = 1; k <= ngroups; ++k) end[k] += end[k - 1];
  const std::size_t total = end[ngroups];
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<std::uint64_t>(codes[i]) < ngroups)
      order[end[static_cast<std::size_t>(codes[i])]++] = i;
  // end[k] is now one past group k's states, and group k's first is end[k - 1].
  const std::size_t parts = std::max<std::size_t>(1, std::min(threads, ngroups));
  std::vector<std::size_t> first(parts + 1, ngroups);
  for (std::size_t t = 0; t < parts; ++t)
    first[t] = static_cast<std::size_t>(
        std::lower_bound(end.begin(), end.end() - 1, t * total / parts) - end.begin());
  first[0] = 0;
  auto states = ryn_python::exact_states(2 * parts);
  std::vector<char> valid(parts, 1);
  ryn_python::pool::run(parts, threads, [&](std::size_t t) {
    ryn_exact_state &into = states[2 * t], &part = states[2 * t + 1];
    for (std::size_t k = first[t]; k < first[t + 1]; ++k) {
      ryn_exact_clear(&into);
      for (std::size_t r = k == 0 ? 0 : end[k - 1]; r < end[k]; ++r) {
        if (r + kEncodingPrefetch < total) {
          const char *ahead = in[order[r + kEncodingPrefetch]].first;
          if (ahead != nullptr) {
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 63);
          }
        }
        const auto &e = in[order[r]];
        if (e.first == nullptr) continue;  // None: no pairs
        if (ryn_exact_deserialize(&part, reinterpret_cast<const unsigned char *>(e.first),
                                  e.second) != RYN_EXACT_OK) {
          valid[t] = 0;
          return;
        }
        ryn_exact_merge(&into, &part);
      }
      done(k, into);
    }
  });
  return std::find(valid.begin(), valid.end(), 0) == valid.end();
}

// The operands of exact_merge_groups and exact_finish_groups: the states
// (a 1-D object array of bytes or None) and one int64 code each.
struct coded_states {
  std::vector<std::pair<const char *, std::size_t>> in;
  py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> codes;

  coded_states(const py::array &states, const py::array &c, const std::string &where)
      : in(encodings_of(states, where)),
        codes(py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(c)) {
    if (!codes) throw py::error_already_set();
    if (states.ndim() != 1 || static_cast<std::size_t>(codes.size()) != in.size())
      throw py::value_error(where + ": give a 1-D array of states and one code each");
  }
};

// exact_merge_groups(states, codes, ngroups, threads): the states merged by
// their codes (merge_by_code), an object array of ngroups encoded states.
py::array exact_merge_groups(const py::array &states, const py::array &codes, std::size_t ngroups,
                             std::size_t threads) {
  const std::string where = "ryn: merging exact states by group";
  const coded_states op(states, codes, where);
  std::vector<std::string> encoded(ngroups);
  bool valid;
  // An encoding allocates on a pool thread, where an exception would end
  // the process: it is caught there and raised here, as MemoryError.
  std::atomic<bool> out_of_memory{false};
  {
    py::gil_scoped_release unlocked;
    valid = merge_by_code(op.in, op.codes.data(), ngroups, threads,
                          [&](std::size_t k, const ryn_exact_state &s) {
                            try {
                              encoded[k] = encode(s);
                            } catch (const std::bad_alloc &) {
                              out_of_memory = true;
                            }
                          });
  }
  if (out_of_memory) throw std::bad_alloc();
  if (!valid)
    throw py::value_error(where + ": an element is not an encoded state, or a code is negative");
  py::array out = object_array({static_cast<py::ssize_t>(ngroups)});
  put_encodings(out, encoded);
  return out;
}

// exact_finish_groups(states, codes, ngroups, threads) -> (means, totals):
// the states merged by their codes and finished, without encoding the
// merged states.
py::tuple exact_finish_groups(const py::array &states, const py::array &codes, std::size_t ngroups,
                              std::size_t threads) {
  const std::string where = "ryn: finishing exact states by group";
  const coded_states op(states, codes, where);
  py::array_t<double> means(static_cast<py::ssize_t>(ngroups)),
      totals(static_cast<py::ssize_t>(ngroups));
  double *m = means.mutable_data(), *t = totals.mutable_data();
  bool valid;
  {
    py::gil_scoped_release unlocked;
    valid = merge_by_code(
        op.in, op.codes.data(), ngroups, threads,
        [&](std::size_t k, const ryn_exact_state &s) { m[k] = ryn_exact_finish(&s, &t[k]); });
  }
  if (!valid)
    throw py::value_error(where + ": an element is not an encoded state, or a code is negative");
  return py::make_tuple(means, totals);
}

// The state behind ryn.ExactMean, on the heap (25 KB).  Its Python owner
// serialises the calls on one state with its own lock.
struct exact_state {
  std::unique_ptr<ryn_exact_state> s{new ryn_exact_state};
  exact_state() { ryn_exact_clear(s.get()); }
  exact_state copy() const {
    exact_state out;
    *out.s = *s;
    return out;
  }
};

// exact_add_of[dtype](state, a, weights, threads, where): adds the pairs of
// a and weights (of one shape, or weights None) into state.
template <class T>
void exact_add(exact_state &state, const py::array &a, const py::object &weights,
               std::size_t threads, const std::string &where, bool skipna) {
  const prepared<T> p = prepare<T>(a, weights, py::none(), false, where, skipna, true);
  ryn_exact_state *into = state.s.get();
  py::gil_scoped_release unlocked;
  ryn_python::exact_reduce<T>(
      p.r, threads, [into](std::size_t, const ryn_exact_state &s) { ryn_exact_merge(into, &s); });
}

// exact_one_call[dtype](weights, samples): the C library's one call on two
// contiguous arrays of the member's type, as the tests compare with.
template <class T>
double exact_one_call(const py::array_t<T, py::array::c_style> &w,
                      const py::array_t<T, py::array::c_style> &x) {
  if (w.size() != x.size()) throw py::value_error("ryn: the weights and samples differ in length");
  return ryn::exact::wmean(w.data(), 1, x.data(), 1, static_cast<std::size_t>(x.size()));
}

template <class T>
void define_exact_member(py::dict &exact_of, py::dict &exact_packed_of, py::dict &exact_add_of,
                         py::dict &exact_one_call_of, py::dict &exact_group_states_of,
                         const char *dtype) {
  exact_of[dtype] =
      py::cpp_function(&exact_average<T>, py::name("exact"), py::arg("a").noconvert(),
                       py::arg("weights"), py::arg("axis"), py::arg("keepdims"), py::arg("threads"),
                       py::arg("returned"), py::arg("where"), py::arg("skipna") = false);
  exact_packed_of[dtype] =
      py::cpp_function(&exact_packed<T>, py::name("exact_packed"), py::arg("a").noconvert(),
                       py::arg("weights"), py::arg("axis"), py::arg("keepdims"), py::arg("threads"),
                       py::arg("where"), py::arg("skipna") = false);
  exact_add_of[dtype] = py::cpp_function(
      &exact_add<T>, py::name("exact_add"), py::arg("state"), py::arg("a").noconvert(),
      py::arg("weights"), py::arg("threads"), py::arg("where"), py::arg("skipna") = false);
  exact_one_call_of[dtype] = py::cpp_function(&exact_one_call<T>, py::name("exact_one_call"),
                                              py::arg("weights"), py::arg("samples"));
  exact_group_states_of[dtype] =
      py::cpp_function(&exact_group_states<T>, py::name("exact_group_states"), py::arg("codes"),
                       py::arg("a"), py::arg("weights"), py::arg("ngroups"), py::arg("where"));
}

}  // namespace

PYBIND11_MODULE(_ryn, m) {
  m.doc() = "The library's three members over numpy arrays; use ryn.average.";
  const py::module_ numpy = py::module_::import("numpy");
  float64_type = new py::object(numpy.attr("float64"));
  bool_type = new py::object(numpy.attr("bool_"));
  // numpy.exceptions.AxisError from numpy 1.25 on, numpy.AxisError before.
  axis_error =
      new py::object(py::hasattr(numpy, "exceptions") ? numpy.attr("exceptions").attr("AxisError")
                                                      : numpy.attr("AxisError"));
  m.attr("__version__") = RYN_VERSION;
  // "native" (x87 long double) or "soft" (the software model), as built.
  m.attr("extended_backend") = RYN_EXTENDED_BACKEND_NAME;
  // The bytes of one state, the last axis of every states array.
  m.attr("state_bytes") = kStateBytes;
  py::dict average_of, resume_of, resume_groups_of;
  define_member<float>(average_of, resume_of, resume_groups_of, "float32");
  define_member<double>(average_of, resume_of, resume_groups_of, "float64");
  define_member<long double>(average_of, resume_of, resume_groups_of, "longdouble");
  m.attr("resume_groups_of") = resume_groups_of;
  m.attr("exact_groups_of") = exact_groups_of();
  m.def("merge_groups", &merge_groups, py::arg("states"), py::arg("codes"), py::arg("ngroups"));
  m.attr("average_of") = average_of;
  m.attr("resume_of") = resume_of;
  m.def("normalize_axis", &normalize_axis, py::arg("axis"), py::arg("ndim"), py::arg("where"));
  m.def("merge", &merge, py::arg("earlier"), py::arg("later"));
  m.def("finish", &finish, py::arg("states"));
  // The correctly rounded mean: the same lanes through ryn_exact.
  py::dict exact_of, exact_packed_of, exact_add_of, exact_one_call_of, exact_group_states_of;
  define_exact_member<float>(exact_of, exact_packed_of, exact_add_of, exact_one_call_of,
                             exact_group_states_of, "float32");
  define_exact_member<double>(exact_of, exact_packed_of, exact_add_of, exact_one_call_of,
                              exact_group_states_of, "float64");
  define_exact_member<long double>(exact_of, exact_packed_of, exact_add_of, exact_one_call_of,
                                   exact_group_states_of, "longdouble");
  m.attr("exact_group_states_of") = exact_group_states_of;
  m.attr("exact_of") = exact_of;
  m.attr("exact_packed_of") = exact_packed_of;
  m.attr("exact_add_of") = exact_add_of;
  m.attr("exact_one_call_of") = exact_one_call_of;
  m.def("exact_merge_packed", &exact_merge_packed, py::arg("parts"), py::arg("threads"));
  m.def("exact_finish_packed", &exact_finish_packed, py::arg("part"), py::arg("threads"));
  m.def("exact_merge_groups", &exact_merge_groups, py::arg("states"), py::arg("codes"),
        py::arg("ngroups"), py::arg("threads"));
  m.def("exact_finish_groups", &exact_finish_groups, py::arg("states"), py::arg("codes"),
        py::arg("ngroups"), py::arg("threads"));
  py::class_<exact_state>(m, "ExactState")
      .def(py::init<>())
      .def("copy", &exact_state::copy)
      .def("merge",
           [](exact_state &self, const exact_state &other) {
             py::gil_scoped_release unlocked;
             ryn_exact_merge(self.s.get(), other.s.get());
           })
      .def("finish",
           [](const exact_state &self) {
             double total;
             const double mean = ryn_exact_finish(self.s.get(), &total);
             return py::make_tuple((*float64_type)(mean), (*float64_type)(total));
           })
      .def("to_bytes", [](const exact_state &self) { return py::bytes(encode(*self.s)); })
      .def_static(
          "from_bytes",
          [](const py::bytes &data, const std::string &where) {
            exact_state out;
            const std::string raw = data;
            decode(*out.s, raw.data(), raw.size(), where);
            return out;
          },
          py::arg("data"), py::arg("where"));
}
