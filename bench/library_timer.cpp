// library_timer: the C library alone, timed on the very arrays that
// bench/python_bench.py gives ryn.average.  A Python module built with the
// benchmarks only (bench/CMakeLists.txt; bench/run_python builds it): the
// package users install holds no timing code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <ryn/stats.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace py = pybind11;

namespace {

// time_library(weights, values, count, weight_stride, value_stride, lanes,
// weight_lane_step, value_lane_step, calls, repeats): runs `lanes` calls of
// `count` pairs, lane k starting at element k * lane_step of each
// contiguous 1-D array, `calls` times over per repeat.  Returns the seconds
// per pass for each repeat and the results of the last pass.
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
  if (!fits(weights, weight_stride, weight_lane_step) ||
      !fits(values, value_stride, value_lane_step)) {
    throw py::value_error("time_library: the lanes do not fit in the arrays");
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
void define_timer(py::module_ &m) {
  m.def("time_library", &time_library<T>, py::arg("weights").noconvert(),
        py::arg("values").noconvert(), py::arg("count"), py::arg("weight_stride"),
        py::arg("value_stride"), py::arg("lanes"), py::arg("weight_lane_step"),
        py::arg("value_lane_step"), py::arg("calls"), py::arg("repeats"));
}

}  // namespace

PYBIND11_MODULE(library_timer, m) {
  m.doc() = "The C library's own time on given arrays, for bench/python_bench.py.";
  m.attr("extended_backend") = RYN_EXTENDED_BACKEND_NAME;
  define_timer<float>(m);
  define_timer<double>(m);
  define_timer<long double>(m);
}
