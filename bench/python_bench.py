#!/usr/bin/python3
"""ryn.average against numpy.average and against the C library itself, on
the same pairs, in one run; writes docs/python.md and the README's summary.

    VENV/bin/python bench/python_bench.py [--docs docs/python.md] [--readme README.md] [--quick]

VENV is a virtual environment with the package installed (bench/run_python
makes one).  The C library is timed through ryn._ryn._time_library: a loop
of plain calls of the library, in C++, over the very arrays ryn.average is
given.  Every measurement is REPEATS repeats of enough back-to-back calls to
take at least MIN_REPEAT_SECONDS; the three contenders' repeats are
interleaved so that a slow spell of a shared machine hits them alike.  The
figures are means over the repeats, with the standard deviation as the
spread; ratios are ratios of means.  Before timing, each case checks that
ryn.average gives the C library's bits.
"""
import argparse
import datetime
import os
import platform
import statistics
import sys
import time

import numpy as np

import ryn
from ryn import _ryn
from readme_markers import cpu_name, put_between_markers

SEED = 20261222
REPEATS = 7
MIN_REPEAT_SECONDS = 0.05
SIZES = [10**3, 10**4, 10**5, 10**6, 10**7]
TYPES = [np.float64, np.float32, np.longdouble]
AXIS_SHAPE = (4000, 4000)
TARGETS = {"overhead_us": 3.0, "contiguous_1e7": 1.05, "axis": 1.5}


def data(n, dtype, seed=0):
    """Samples near 100 with a spread of 10, weights in [0.5, 1.5): every
    pair is accepted, as in the C benchmarks."""
    g = np.random.default_rng([SEED, seed])
    return g.normal(100, 10, n).astype(dtype), g.uniform(0.5, 1.5, n).astype(dtype)


def calls_for(f):
    """Back-to-back calls that take about MIN_REPEAT_SECONDS."""
    start = time.perf_counter()
    f(1)
    once = max(time.perf_counter() - start, 1e-7)
    return max(1, int(MIN_REPEAT_SECONDS / once))


class Stat:
    def __init__(self, samples):
        self.mean = statistics.fmean(samples)
        self.sd = statistics.stdev(samples) if len(samples) > 1 else 0.0

    def __truediv__(self, other):
        return self.mean / other.mean

    def text(self, scale, digits=2):
        return "%.*f ±%.0f%%" % (digits, self.mean * scale, 100 * self.sd / self.mean)


def measure(contenders, repeats):
    """contenders: name -> f(calls) that runs `calls` calls and returns the
    seconds per call it measured (or None to be timed here).  Returns
    name -> Stat of seconds per call."""
    plans = {name: (f, calls_for(lambda c, f=f: f(c))) for name, f in contenders.items()}
    seconds = {name: [] for name in contenders}
    for _ in range(repeats):
        for name, (f, calls) in plans.items():
            start = time.perf_counter()
            per_call = f(calls)
            elapsed = (time.perf_counter() - start) / calls
            seconds[name].append(per_call if per_call is not None else elapsed)
    return {name: Stat(s) for name, s in seconds.items()}


def python_loop(call):
    def run(calls):
        for _ in range(calls):
            call()
    return run


def library_loop(w, x, count, lanes=1, weight_stride=1, value_stride=1, weight_step=0, value_step=0):
    """The C library alone: `lanes` calls of `count` pairs per pass."""
    def run(calls):
        times, _ = _ryn._time_library(w, x, count, weight_stride, value_stride, lanes,
                                      weight_step, value_step, calls, 1)
        return times[0]
    return run


def library_results(w, x, count, lanes=1, weight_stride=1, value_stride=1, weight_step=0, value_step=0):
    _, results = _ryn._time_library(w, x, count, weight_stride, value_stride, lanes,
                                    weight_step, value_step, 1, 1)
    return results


def check_bits(expected, got, what):
    e = np.asarray(expected, dtype=np.float64).view(np.uint64)
    g = np.asarray(got, dtype=np.float64).reshape(e.shape).view(np.uint64)
    if not np.array_equal(e, g):
        sys.exit("python_bench: %s: ryn.average does not give the C library's bits" % what)


def type_name(t):
    return {np.float64: "float64", np.float32: "float32", np.longdouble: "longdouble"}[t]


def per_call_overhead(repeats):
    """ryn.average's time minus the library's for the same pairs, small calls."""
    rows = []
    for t in TYPES:
        for n in (1, 1000):
            x, w = data(n, t, seed=1)
            check_bits(library_results(w, x, n), ryn.average(x, weights=w), "%s n=%d" % (type_name(t), n))
            unit = np.ones(1, dtype=t)  # what an unweighted call reads: one weight, stride 0
            s = measure({
                "weighted": python_loop(lambda: ryn.average(x, weights=w)),
                "library": library_loop(w, x, n),
                "unweighted": python_loop(lambda: ryn.average(x)),
                "library, unweighted": library_loop(unit, x, n, weight_stride=0),
            }, repeats)
            rows.append((type_name(t), n, s))
    return rows


def contiguous(repeats, sizes):
    rows = []
    for t in TYPES:
        for n in sizes:
            x, w = data(n, t, seed=2)
            check_bits(library_results(w, x, n), ryn.average(x, weights=w), "%s n=%d" % (type_name(t), n))
            s = measure({
                "ryn": python_loop(lambda: ryn.average(x, weights=w)),
                "library": library_loop(w, x, n),
                "numpy": python_loop(lambda: np.average(x, weights=w)),
            }, repeats)
            rows.append((type_name(t), n, s))
            del x, w
    return rows


def axis_reductions(repeats, shape):
    x, _ = data(shape[0] * shape[1], np.float64, seed=3)
    x = x.reshape(shape)
    rows = []
    for axis in (0, 1):
        n = shape[axis]
        _, w = data(n, np.float64, seed=4)
        lanes = shape[1 - axis]
        # Along axis 0 a lane is a column: stride shape[1], next lane one
        # element on; along axis 1 a lane is a row.
        geometry = dict(count=n, lanes=lanes, weight_stride=1,
                        value_stride=shape[1] if axis == 0 else 1,
                        weight_step=0, value_step=1 if axis == 0 else shape[1])
        flat = x.reshape(-1)
        check_bits(library_results(w, flat, **geometry), ryn.average(x, axis=axis, weights=w),
                   "axis %d" % axis)
        s = measure({
            "ryn": python_loop(lambda: ryn.average(x, axis=axis, weights=w)),
            "library": library_loop(w, flat, **geometry),
            "numpy": python_loop(lambda: np.average(x, axis=axis, weights=w)),
        }, repeats)
        rows.append((axis, s))
    return rows


def machine():
    return "%s, %d CPUs; Python %s, numpy %s; ryn %s, %s backend" % (
        cpu_name(), os.cpu_count() or 0, platform.python_version(), np.__version__, ryn.__version__,
        _ryn.extended_backend)


def count_label(n):
    return "10^%d" % round(np.log10(n)) if n >= 1000 else str(n)


def report(overhead, sizes_rows, axis_rows, repeats, quick):
    out = ["# The Python package: speed\n"]
    out.append("Written by `bench/python_bench.py` (through `bench/run_python`) in one run on %s, %s%s. "
               "Each figure is the mean of %d repeats, ± the standard deviation as a percentage; ratios "
               "are ratios of means, measured in the same run. *library* is the C library called in a "
               "plain C++ loop on the very arrays given to `ryn.average`; samples N(100, 10), weights "
               "U(0.5, 1.5), every pair accepted, fixed seed.\n"
               % (machine(), datetime.date.today().isoformat(), " (quick run)" if quick else "", repeats))

    worst_overhead = 0.0
    out.append("## Per-call overhead\n")
    out.append("Microseconds per call of `ryn.average` and of the library on the same pairs, with weights "
               "and without (the library then reads one unit weight with stride 0, as `ryn.average` "
               "does), and the overhead: `ryn.average`'s time minus the library's.\n")
    out.append("| element | pairs | ryn.average | library | overhead | unweighted | library | overhead |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for t, n, s in overhead:
        o = (s["weighted"].mean - s["library"].mean) * 1e6
        ou = (s["unweighted"].mean - s["library, unweighted"].mean) * 1e6
        worst_overhead = max(worst_overhead, o, ou)
        out.append("| %s | %d | %s | %s | %.2f | %s | %s | %.2f |" % (
            t, n, s["weighted"].text(1e6), s["library"].text(1e6, 3), o,
            s["unweighted"].text(1e6), s["library, unweighted"].text(1e6, 3), ou))
    out.append("\nLargest overhead: **%.2f µs** (target: at most %.0f µs).\n" % (worst_overhead, TARGETS["overhead_us"]))

    out.append("## Contiguous arrays\n")
    out.append("Milliseconds per call, and the ratios of `ryn.average`'s time to the library's and to "
               "`numpy.average`'s (below 1: ryn is faster).\n")
    out.append("| element | pairs | ryn.average | library | numpy.average | ryn / library | ryn / numpy |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    ratio_largest = {}
    for t, n, s in sizes_rows:
        r = s["ryn"] / s["library"]
        if n == max(n for _, n, _ in sizes_rows):
            ratio_largest[t] = r
        out.append("| %s | %s | %s | %s | %s | %.3f | %.2f |" % (
            t, count_label(n), s["ryn"].text(1e3, 4), s["library"].text(1e3, 4), s["numpy"].text(1e3, 4),
            r, s["ryn"] / s["numpy"]))
    largest = max(n for _, n, _ in sizes_rows)
    out.append("\nAt %s pairs `ryn.average` takes **%s** times the library's time (target at 10^7: at most %.2f).\n"
               % (count_label(largest), ", ".join("%.3f (%s)" % (r, t) for t, r in ratio_largest.items()),
                  TARGETS["contiguous_1e7"]))

    out.append("## Axis reductions\n")
    out.append("A %d × %d float64 array, C order, with 1-D weights along the reduced axis: %d library calls "
               "of %d pairs (along axis 0 each lane is a column, stride %d). Milliseconds per reduction.\n"
               % (AXIS_SHAPE + (AXIS_SHAPE[1], AXIS_SHAPE[0], AXIS_SHAPE[1])))
    out.append("| axis | ryn.average | library | numpy.average | ryn / library | ryn / numpy |")
    out.append("|---:|---:|---:|---:|---:|---:|")
    axis_ratio = {}
    for axis, s in axis_rows:
        axis_ratio[axis] = s["ryn"] / s["library"]
        out.append("| %d | %s | %s | %s | %.3f | %.2f |" % (
            axis, s["ryn"].text(1e3), s["library"].text(1e3), s["numpy"].text(1e3), axis_ratio[axis],
            s["ryn"] / s["numpy"]))
    out.append("\nEach axis reduction takes **%s** times the library's time for the same pairs (target: at "
               "most %.1f).\n" % (" and ".join("%.3f (axis %d)" % (r, a) for a, r in axis_ratio.items()),
                                  TARGETS["axis"]))

    smallest = min(n for _, n, _ in sizes_rows)
    np_ratio = {(t, n): s["ryn"] / s["numpy"] for t, n, s in sizes_rows}
    big, small = np_ratio[("float64", largest)], np_ratio[("float64", smallest)]
    headline = (
        "Measured in one run (%s, %s backend; tables in [docs/python.md](docs/python.md)): a call costs "
        "at most %.2f µs more than the library's own time for the same pairs; %s contiguous float64 pairs "
        "take %.3f times the library's time, and a %d × %d reduction %.3f (axis 0) and %.3f (axis 1) "
        "times. `ryn.average` takes %.2f times `numpy.average`'s time at %s float64 pairs and %.2f times "
        "at %s: the recurrence is one dependent chain per lane, where numpy forms a ratio of sums with "
        "vector instructions."
        % (cpu_name(), _ryn.extended_backend, worst_overhead, count_label(largest),
           ratio_largest.get("float64", float("nan")), AXIS_SHAPE[0], AXIS_SHAPE[1],
           axis_ratio.get(0, float("nan")), axis_ratio.get(1, float("nan")), small, count_label(smallest),
           big, count_label(largest)))
    return "\n".join(out) + "\n", headline


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", help="write the full report here (e.g. docs/python.md)")
    parser.add_argument("--readme", help="put the summary between the python-bench markers of this file")
    parser.add_argument("--quick", action="store_true", help="fewer repeats, up to 10^5 pairs, a small axis case")
    args = parser.parse_args()

    global AXIS_SHAPE
    repeats, sizes = REPEATS, SIZES
    if args.quick:
        repeats, sizes, AXIS_SHAPE = 3, SIZES[:3], (400, 400)
    overhead = per_call_overhead(repeats)
    sizes_rows = contiguous(repeats, sizes)
    axis_rows = axis_reductions(repeats, AXIS_SHAPE)
    text, headline = report(overhead, sizes_rows, axis_rows, repeats, args.quick)
    print(text)
    if args.docs:
        with open(args.docs, "w") as f:
            f.write(text)
    # A quick run's figures are not the report's: the README keeps the last full one.
    if args.readme and not args.quick:
        put_between_markers(args.readme, "python-bench", headline)


if __name__ == "__main__":
    main()
