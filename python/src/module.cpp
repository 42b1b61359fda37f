// ryn._ryn: the extension behind ryn.average.
//
// ryn/__init__.py chooses the element type (the member) and normalises the
// axes; the functions here take numpy arrays, make sure the library can read
// them where they lie (copying once, in logical order, when it cannot), build
// the lanes of the reduction (lanes.hpp) and run them with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lanes.hpp"

namespace py = pybind11;

namespace {

using ryn_python::Axes;
using ryn_python::kMaxDims;
using ryn_python::Reduction;

// Every weight is 1 when no weights are given: one element, stride 0.
template <class T>
const T kUnitWeight = T(1);

// True when the library can read `a` in place: native T, aligned, and every
// axis that is walked (extent above 1) has a non-negative stride that is a
// multiple of the element size.  An empty array is never read.
template <class T>
bool readable_in_place(const py::array &a) {
  if (!py::array_t<T>::check_(a)) return false;  // another type or byte order
  if (a.size() == 0) return true;
  if (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(T) != 0) return false;
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    const py::ssize_t s = a.strides(d);
    if (a.shape(d) > 1 && (s < 0 || s % static_cast<py::ssize_t>(sizeof(T)) != 0)) return false;
  }
  return true;
}

// `a` itself, or else one C-ordered copy in native T.  The copy keeps the
// logical order of the elements, so it changes no result bit.
template <class T>
py::array readable(const py::array &a) {
  if (readable_in_place<T>(a)) return a;
  constexpr int flags = py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  py::array copy = py::array_t<T, flags>::ensure(a);
  if (!copy) throw py::error_already_set();
  if (!readable_in_place<T>(copy)) throw std::runtime_error("ryn: numpy returned an unusable copy");
  return copy;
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

// The reduced axes: `axis` is None (all), an int (one) or a tuple of ints,
// already normalised by the Python layer; checked again here since a wrong
// axis would read out of bounds.  Returns the single axis, or -1.
py::ssize_t reduced_axes(const py::object &axis, py::ssize_t ndim, bool *reduced) {
  for (py::ssize_t d = 0; d < ndim; ++d) reduced[d] = axis.is_none();
  if (axis.is_none()) return -1;
  auto mark = [&](py::handle h) {
    const auto d = h.cast<py::ssize_t>();
    if (d < 0 || d >= ndim) throw py::value_error("ryn: axis out of range");
    if (reduced[d]) throw py::value_error("repeated axis");
    reduced[d] = true;
    return d;
  };
  if (PyLong_Check(axis.ptr())) return mark(axis);
  if (!py::isinstance<py::tuple>(axis)) throw py::type_error("ryn: axis must be None, an int or a tuple");
  for (py::handle h : py::reinterpret_borrow<py::tuple>(axis)) mark(h);
  return -1;
}

// numpy.float64, looked up when the module is imported and kept for the life
// of the process (never destroyed: interpreter shutdown must not run a
// destructor that needs the GIL).
py::object *float64_type = nullptr;

// average_float / average_double / average_long_double(a, weights, axis, keepdims)
template <class T>
py::object average(const py::array &a_in, const py::object &weights, const py::object &axis,
                   bool keepdims) {
  const py::ssize_t ndim = a_in.ndim();
  if (ndim > kMaxDims) throw py::value_error("ryn: too many dimensions");
  bool reduced[kMaxDims];
  const py::ssize_t single = reduced_axes(axis, ndim, reduced);

  // Weights: none (every weight 1), a's shape, or 1-D along a single axis.
  // The shapes are checked before anything is copied.
  const bool weighted = !weights.is_none();
  bool along_axis = false;
  std::optional<py::array> w;
  if (weighted) {
    if (!py::isinstance<py::array>(weights)) throw py::type_error("ryn: weights must be an ndarray or None");
    const auto given = py::reinterpret_borrow<py::array>(weights);
    if (!same_shape(given, a_in)) {
      along_axis = single >= 0 && given.ndim() == 1 && given.shape(0) == a_in.shape(single);
      if (!along_axis) {
        throw py::value_error("ryn.average: weights of shape " + shape_text(given) +
                              " do not fit a of shape " + shape_text(a_in) +
                              ": give weights of a's shape, or 1-D weights as long as "
                              "the reduced axis with an integer axis");
      }
    }
    w = readable<T>(given);
  }
  const py::array a = readable<T>(a_in);

  Reduction r;
  r.samples = static_cast<const char *>(a.data());
  r.weights = weighted ? static_cast<const char *>(w->data())
                : reinterpret_cast<const char *>(&kUnitWeight<T>);
  std::vector<py::ssize_t> out_shape;
  for (py::ssize_t d = 0; d < ndim; ++d) {
    py::ssize_t ws = 0;
    if (weighted) ws = along_axis ? (d == single ? w->strides(0) : 0) : w->strides(d);
    const py::ssize_t n = a.shape(d);
    if (reduced[d]) {
      if (n != 1) r.lane.add(n, a.strides(d), ws);
      if (keepdims) out_shape.push_back(1);
    } else {
      if (n != 1) r.outer.add(n, a.strides(d), ws);
      out_shape.push_back(n);
    }
  }

  if (out_shape.empty()) {
    double result;
    {
      py::gil_scoped_release unlocked;
      ryn_python::reduce<T>(r, &result);
    }
    return (*float64_type)(result);
  }
  py::array_t<double> out(out_shape);
  double *results = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    ryn_python::reduce<T>(r, results);
  }
  return std::move(out);
}

// For bench/python_bench.py: the C library alone on the very pairs that
// ryn.average is timed on.  Runs `lanes` calls of `count` pairs, lane k
// starting at element k * lane_step of each contiguous 1-D array, `calls`
// times over per repeat.  Returns the seconds per pass for each repeat and
// the results of the last pass.
template <class T>
py::tuple time_library(const py::array_t<T, py::array::c_style> &weights,
                       const py::array_t<T, py::array::c_style> &values, std::size_t count,
                       std::size_t weight_stride, std::size_t value_stride, std::size_t lanes,
                       std::size_t weight_lane_step, std::size_t value_lane_step, std::size_t calls,
                       std::size_t repeats) {
  auto fits = [&](const py::array &a, std::size_t stride, std::size_t step) {
    if (a.ndim() != 1) return false;
    if (lanes == 0 || count == 0) return true;
    return (lanes - 1) * step + (count - 1) * stride < static_cast<std::size_t>(a.size());
  };
  if (!fits(weights, weight_stride, weight_lane_step) || !fits(values, value_stride, value_lane_step)) {
    throw py::value_error("_time_library: the lanes do not fit in the arrays");
  }
  const T *w = weights.data();
  const T *x = values.data();
  py::array_t<double> results(static_cast<py::ssize_t>(lanes));
  double *out = results.mutable_data();
  std::vector<double> seconds(repeats);
  {
    py::gil_scoped_release unlocked;
    for (std::size_t r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t c = 0; c < calls; ++c) {
        for (std::size_t k = 0; k < lanes; ++k) {
          out[k] = ryn::wmean(w + k * weight_lane_step, weight_stride, x + k * value_lane_step,
                              value_stride, count);
        }
      }
      const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
      seconds[r] = t.count() / static_cast<double>(calls);
    }
  }
  py::list per_repeat;
  for (double t : seconds) per_repeat.append(t);
  return py::make_tuple(per_repeat, results);
}

template <class T>
void define_member(py::module_ &m, const char *name) {
  m.def(name, &average<T>, py::arg("a").noconvert(), py::arg("weights"), py::arg("axis"),
        py::arg("keepdims"));
  m.def("_time_library", &time_library<T>, py::arg("weights").noconvert(),
        py::arg("values").noconvert(), py::arg("count"), py::arg("weight_stride"),
        py::arg("value_stride"), py::arg("lanes"), py::arg("weight_lane_step"),
        py::arg("value_lane_step"), py::arg("calls"), py::arg("repeats"));
}

}  // namespace

PYBIND11_MODULE(_ryn, m) {
  m.doc() = "The library's three members over numpy arrays; use ryn.average.";
  float64_type = new py::object(py::module_::import("numpy").attr("float64"));
  m.attr("__version__") = RYN_VERSION;
  // "native" (x87 long double) or "soft" (the software model), as built.
  m.attr("extended_backend") = RYN_EXTENDED_BACKEND_NAME;
  define_member<float>(m, "average_float");
  define_member<double>(m, "average_double");
  define_member<long double>(m, "average_long_double");
}
