#!/usr/bin/python3
"""ryn.average against numpy.average and against the C library itself, on
the same pairs, in one run, and the correctly rounded mean (exact=True)
against both; writes the report, a summary first, between the
python-bench markers of docs/python.md.

    VENV/bin/python bench/python_bench.py [--docs docs/python.md] [--quick]

VENV is a virtual environment with the package installed, and the module
library_timer (bench/library_timer.cpp, built by the `bench` preset) on
PYTHONPATH; bench/run_python makes both.  The C library is timed through
library_timer.time_library: a loop of plain calls of the library, in C++,
over the very arrays ryn.average is given.  Every measurement is REPEATS
repeats of enough back-to-back calls to take at least MIN_REPEAT_SECONDS;
the three contenders' repeats are interleaved so that a slow spell of a
shared machine hits them alike.  The figures are means over the repeats,
with the standard deviation as the spread; ratios are ratios of means.
Before timing, each case checks that ryn.average gives the C library's
bits.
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
from doc_markers import cpu_name, interleaved_seconds, put_between_markers

try:
    import library_timer
except ImportError:
    sys.exit("python_bench: no module library_timer: build it with the bench preset "
             "(cmake --build --preset bench --target library_timer) and put "
             "build/bench/bench/python on PYTHONPATH, as bench/run_python does")
if library_timer.extended_backend != _ryn.extended_backend:
    sys.exit("python_bench: the library timer has the %s backend, the package the %s one"
             % (library_timer.extended_backend, _ryn.extended_backend))

SEED = 20261222
REPEATS = 7
MIN_REPEAT_SECONDS = 0.05
SIZES = [10**3, 10**4, 10**5, 10**6, 10**7]
TYPES = [np.float64, np.float32, np.longdouble]
AXIS_SHAPE = (4000, 4000)
TARGETS = {"overhead_us": 3.0, "contiguous_1e7": 1.05}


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
        self.best = min(samples)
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
        times, _ = library_timer.time_library(w, x, count, weight_stride, value_stride, lanes,
                                              weight_step, value_step, calls, 1)
        return times[0]
    return run


def library_results(w, x, count, lanes=1, weight_stride=1, value_stride=1, weight_step=0, value_step=0):
    _, results = library_timer.time_library(w, x, count, weight_stride, value_stride, lanes,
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


def thread_counts():
    """1, 2 and every CPU this process may use (and 4 and 8 between)."""
    most = len(os.sched_getaffinity(0))
    return sorted({1, 2, most} | {n for n in (4, 8) if n < most})


def axis_reductions(repeats, shape):
    rows = []
    for t in (np.float64, np.float32):
        x, _ = data(shape[0] * shape[1], t, seed=3)
        x = x.reshape(shape)
        for axis in (0, 1):
            n = shape[axis]
            _, w = data(n, t, seed=4)
            lanes = shape[1 - axis]
            # Along axis 0 a lane is a column: stride shape[1], next lane one
            # element on; along axis 1 a lane is a row.
            geometry = dict(count=n, lanes=lanes, weight_stride=1,
                            value_stride=shape[1] if axis == 0 else 1,
                            weight_step=0, value_step=1 if axis == 0 else shape[1])
            flat = x.reshape(-1)
            expected = library_results(w, flat, **geometry)
            contenders = {"library": library_loop(w, flat, **geometry),
                          "numpy": python_loop(lambda: np.average(x, axis=axis, weights=w))}
            for k in thread_counts():
                # The bits never depend on the thread count.
                check_bits(expected, ryn.average(x, axis=axis, weights=w, threads=k),
                           "%s axis %d, %d threads" % (type_name(t), axis, k))
                contenders["ryn %d" % k] = python_loop(
                    lambda k=k: ryn.average(x, axis=axis, weights=w, threads=k))
            rows.append((type_name(t), axis, measure(contenders, repeats)))
        del x
    return rows


# Peak memory of one call on 10^7 float64 pairs that the library cannot walk
# where they lie, each in a fresh process: what tracemalloc sees (numpy's
# allocations) and how far the peak resident size rises above the inputs.
MEMORY_PROBE = r"""
import resource, sys, tracemalloc
import numpy as np, ryn
n, layout = int(sys.argv[1]), sys.argv[2]
def filled(a, v):
    a[...] = v  # in place: no temporary raises the peak before the call
    return a
if layout == "reversed":
    x, w = filled(np.empty(n)[::-1], 100.0), filled(np.empty(n)[::-1], 0.5)
elif layout == "byte-swapped":
    x, w = filled(np.empty(n, ">f8"), 100.0), filled(np.empty(n, ">f8"), 0.5)
else:  # Fortran order, reduced over both axes
    x, w = filled(np.empty((1000, n // 1000), order="F"), 100.0), filled(np.empty((1000, n // 1000), order="F"), 0.5)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
tracemalloc.start()
assert ryn.average(x, weights=w) == 100.0
traced = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
print(traced, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def memory(n):
    import subprocess
    rows = []
    for layout in ("reversed", "byte-swapped", "Fortran order"):
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(n), layout], check=True,
                             capture_output=True, text=True).stdout.split()
        rows.append((layout, int(out[0]), int(out[1]) * 1024))
    return rows


def dask_sequential(pairs, chunks, repeats):
    """ryn.dask.average on the synchronous scheduler against ryn.average on
    the same pairs in memory: seconds, best of `repeats`."""
    try:
        import dask
        import dask.array as da
        import ryn.dask
    except ImportError:
        return None
    rs = da.random.RandomState(SEED)
    with dask.config.set(scheduler="synchronous"):
        x = rs.normal(100.0, 10.0, size=pairs, chunks=pairs // chunks).persist()
        w = (1.0 - rs.uniform(0.0, 1.0, size=pairs, chunks=pairs // chunks)).persist()
        xn, wn = x.compute(), w.compute()
        expected = ryn.average(xn, weights=wn)
        check_bits(expected, ryn.dask.average(x, weights=w, method="sequential").compute(), "Dask sequential")
        runs = {"in memory": lambda: ryn.average(xn, weights=wn),
                "sequential": lambda: ryn.dask.average(x, weights=w, method="sequential").compute(),
                "tree": lambda: ryn.dask.average(x, weights=w, method="tree").compute()}
        best = interleaved_seconds(runs, repeats)
    return pairs, chunks, {k: min(v) for k, v in best.items()}


# ---------------------------------------------------------------------------
# The correctly rounded mean, ryn.average(..., exact=True).

EXACT_SIZES = [10**3, 10**5, 10**7]


def exact_data(kind, n, dtype, seed):
    """The C benchmark's data sets: normal (as data()), clustered (samples
    10^6 + U(-1, 1), weights U(2^-10, 1]) and wide (weights 2^U(-40, 40),
    samples U(0, 1000))."""
    if kind == "normal":
        return data(n, dtype, seed)
    g = np.random.default_rng([SEED, seed])
    if kind == "clustered":
        x, w = 1e6 + g.uniform(-1, 1, n), 1 - g.uniform(0, 1 - 2.0 ** -10, n)
    else:
        x, w = g.uniform(0, 1000, n), np.exp2(g.uniform(-40, 40, n))
    return x.astype(dtype), w.astype(dtype)


def exact_contiguous(repeats, sizes):
    """numpy.average, the recurrence and the exact mean on one thread and on
    every CPU, on the same contiguous pairs: every data set at the sizes of
    the targets, the normal one alone at 10^3."""
    most = thread_counts()[-1]
    rows = []
    for t in (np.float64, np.float32):
        for kind, n in [(k, n) for n in sizes for k in ("normal", "clustered", "wide")
                        if n >= 10**5 or k == "normal"]:
            x, w = exact_data(kind, n, t, seed=5)
            one_call = _ryn.exact_one_call_of[type_name(t)](w, x)
            for k in (1, most):
                check_bits(one_call, ryn.average(x, weights=w, exact=True, threads=k),
                           "exact %s %s n=%d, %d threads" % (type_name(t), kind, n, k))
            s = measure({
                "numpy": python_loop(lambda: np.average(x, weights=w)),
                "recurrence": python_loop(lambda: ryn.average(x, weights=w)),
                "exact 1": python_loop(lambda: ryn.average(x, weights=w, exact=True, threads=1)),
                "exact all": python_loop(lambda: ryn.average(x, weights=w, exact=True, threads=most)),
            }, repeats)
            rows.append((type_name(t), kind, n, s))
            del x, w
    return rows


def exact_axis(repeats, shape):
    most = thread_counts()[-1]
    rows = []
    for t in (np.float64, np.float32):
        x, _ = data(shape[0] * shape[1], t, seed=3)
        x = x.reshape(shape)
        for axis in (0, 1):
            _, w = data(shape[axis], t, seed=4)
            one = ryn.average(x, axis=axis, weights=w, exact=True, threads=1)
            check_bits(one, ryn.average(x, axis=axis, weights=w, exact=True, threads=most),
                       "exact %s axis %d" % (type_name(t), axis))
            s = measure({
                "numpy": python_loop(lambda: np.average(x, axis=axis, weights=w)),
                "recurrence": python_loop(lambda: ryn.average(x, axis=axis, weights=w, threads=most)),
                "exact 1": python_loop(lambda: ryn.average(x, axis=axis, weights=w, exact=True, threads=1)),
                "exact all": python_loop(lambda: ryn.average(x, axis=axis, weights=w, exact=True, threads=most)),
            }, repeats)
            rows.append((type_name(t), axis, s))
        del x
    return rows


def exact_report(contiguous_rows, axis_rows):
    most = thread_counts()[-1]
    out = ["### The correctly rounded mean\n"]
    out.append("`ryn.average(..., exact=True)` (the ryn_exact library; the bits checked equal to its one "
               "call, on 1 and %d threads) against `numpy.average` and the recurrence (`exact=False`), on "
               "the same contiguous pairs (the data sets of [exact_benchmarks.md](exact_benchmarks.md)). "
               "Nanoseconds per pair; *all* is %d threads (every CPU this "
               "process may use): a long lane is cut into parts summed on separate threads, and the "
               "recurrence, one chain, runs on one.\n" % (most, most))
    out.append("| element | data | pairs | numpy.average | recurrence | exact, 1 thr. | exact, %d thr. | "
               "exact 1 / numpy | exact %d / numpy |" % (most, most))
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for t, kind, n, s in contiguous_rows:
        out.append("| %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f |" % (
            t, kind, count_label(n), s["numpy"].text(1e9 / n), s["recurrence"].text(1e9 / n),
            s["exact 1"].text(1e9 / n), s["exact all"].text(1e9 / n), s["exact 1"] / s["numpy"],
            s["exact all"] / s["numpy"]))
    out.append("\nA %d × %d array, C order, 1-D weights along the reduced axis (as in the axis "
               "reductions above); the recurrence on %d threads. Milliseconds per reduction.\n"
               % (AXIS_SHAPE[0], AXIS_SHAPE[1], most))
    out.append("| element | axis | numpy.average | recurrence, %d thr. | exact, 1 thr. | exact, %d thr. | "
               "exact 1 / numpy | exact %d / numpy |" % (most, most, most))
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for t, axis, s in axis_rows:
        out.append("| %s | %d | %s | %s | %s | %s | %.2f | %.2f |" % (
            t, axis, s["numpy"].text(1e3), s["recurrence"].text(1e3), s["exact 1"].text(1e3),
            s["exact all"].text(1e3), s["exact 1"] / s["numpy"], s["exact all"] / s["numpy"]))
    return "\n".join(out) + "\n"


def machine():
    return "%s, %d CPUs (%d of them for this process); Python %s, numpy %s; ryn %s, %s backend" % (
        cpu_name(), os.cpu_count() or 0, thread_counts()[-1], platform.python_version(), np.__version__,
        ryn.__version__, _ryn.extended_backend)


def count_label(n):
    return "10^%d" % round(np.log10(n)) if n >= 1000 else str(n)


def report(overhead, sizes_rows, axis_rows, memory_rows, memory_n, dask_rows, repeats, quick):
    out = []
    out.append("Written by `bench/python_bench.py` (through `bench/run_python`) in one run on %s, %s%s. "
               "Each figure is the mean of %d repeats, ± the standard deviation as a percentage; ratios "
               "are ratios of means, measured in the same run. *library* is the C library called in a "
               "plain C++ loop on the very arrays given to `ryn.average`; samples N(100, 10), weights "
               "U(0.5, 1.5), every pair accepted, fixed seed.\n"
               % (machine(), datetime.date.today().isoformat(), " (quick run)" if quick else "", repeats))

    worst_overhead = 0.0
    out.append("### Per-call overhead\n")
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

    out.append("### Contiguous arrays\n")
    out.append("Milliseconds per call, and the ratios of `ryn.average`'s time to the library's and to "
               "`numpy.average`'s (below 1: ryn is faster).\n")
    out.append("| element | pairs | ryn.average | library | numpy.average | overhead, µs | ryn / library | ryn / numpy |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    ratio_largest = {}
    for t, n, s in sizes_rows:
        r = s["ryn"] / s["library"]
        if n == max(n for _, n, _ in sizes_rows):
            ratio_largest[t] = r
        out.append("| %s | %s | %s | %s | %s | %.2f | %.3f | %.2f |" % (
            t, count_label(n), s["ryn"].text(1e3, 4), s["library"].text(1e3, 4), s["numpy"].text(1e3, 4),
            (s["ryn"].mean - s["library"].mean) * 1e6, r, s["ryn"] / s["numpy"]))
    largest = max(n for _, n, _ in sizes_rows)
    out.append("\nAt %s pairs `ryn.average` takes **%s** times the library's time (target at 10^7: at most %.2f).\n"
               % (count_label(largest), ", ".join("%.3f (%s)" % (r, t) for t, r in ratio_largest.items()),
                  TARGETS["contiguous_1e7"]))

    out.append("### Axis reductions\n")
    out.append("A %d × %d array, C order, with 1-D weights along the reduced axis: %d lanes of %d "
               "pairs (along axis 0 each lane is a column, stride %d), resumed in groups of neighbouring "
               "lanes by `ryn_stream_resume_lanes`, the groups spread over the pool's threads "
               "(`threads=`; the bits checked the same for every count). *library* is one thread's plain "
               "loop of one call per lane. Milliseconds per reduction; *ryn / numpy* for each thread "
               "count.\n" % (AXIS_SHAPE + (AXIS_SHAPE[1], AXIS_SHAPE[0], AXIS_SHAPE[1])))
    counts = thread_counts()
    out.append("| element | axis | numpy.average | numpy, fastest | library | "
               + " | ".join("ryn, %d thr." % k for k in counts)
               + " | " + " | ".join("ryn / numpy, %d" % k for k in counts) + " |")
    out.append("|---|---:|" + "---:|" * (3 + 2 * len(counts)))
    axis_ratio = {}
    for t, axis, s in axis_rows:
        axis_ratio[(t, axis)] = {k: s["ryn %d" % k] / s["numpy"] for k in counts}
        axis_ratio[(t, axis)]["one"] = s["ryn 1"] / s["library"]
        axis_ratio[(t, axis)]["fastest"] = s["ryn %d" % counts[-1]].mean / s["numpy"].best
        out.append("| %s | %d | %s | %.2f | %s | %s | %s |" % (
            t, axis, s["numpy"].text(1e3), s["numpy"].best * 1e3, s["library"].text(1e3),
            " | ".join(s["ryn %d" % k].text(1e3) for k in counts),
            " | ".join("%.2f" % axis_ratio[(t, axis)][k] for k in counts)))
    most = counts[-1]
    out.append("\nWith %d threads each reduction takes **%s** times `numpy.average`'s mean time, and %s "
               "times its fastest repeat (numpy's time varies with the page faults of its temporaries) "
               "(target: at most 0.5 with all cores); on one thread %s times the library's loop.\n" % (
                   most, ", ".join("%.2f (%s, axis %d)" % (r[most], t, a) for (t, a), r in axis_ratio.items()),
                   ", ".join("%.2f" % r["fastest"] for r in axis_ratio.values()),
                   ", ".join("%.3f" % r["one"] for r in axis_ratio.values())))
    if 2 in counts:
        # The library's loop resumes one lane after another, as ryn.average
        # did on each thread before its lanes went to the library in groups.
        out.append("With 2 threads each reduction takes **%s** times the library's one-thread loop of one "
                   "lane after another (target: at most 1).\n" % ", ".join(
                       "%.2f (%s, axis %d)" % (s["ryn 2"] / s["library"], t, a) for t, a, s in axis_rows))

    if dask_rows is not None:
        pairs, chunks, best = dask_rows
        out.append("### Dask\n")
        out.append("`ryn.dask.average` on %s float64 pairs in %d chunks, persisted, on the synchronous "
                   "scheduler (graph building included), against `ryn.average` on the same pairs in "
                   "memory. Seconds, best of %d.\n" % (count_label(pairs), chunks, repeats))
        out.append("| in memory | sequential | tree | sequential / in memory | tree / in memory |")
        out.append("|---:|---:|---:|---:|---:|")
        out.append("| %.3f | %.3f | %.3f | %.2f | %.2f |" % (
            best["in memory"], best["sequential"], best["tree"], best["sequential"] / best["in memory"],
            best["tree"] / best["in memory"]))
        out.append("\n`method=\"sequential\"` takes **%.2f** times the in-memory call (target: at most "
                   "1.3).\n" % (best["sequential"] / best["in memory"]))

    out.append("### Memory\n")
    out.append("One call on %s float64 pairs the library cannot walk where they lie, in a fresh process: "
               "the peak that `tracemalloc` sees during the call, and how far the process's peak resident "
               "size rose above the inputs (`ru_maxrss`, which includes the pool's thread stacks if the "
               "call starts them; a full reduction does not).\n" % count_label(memory_n))
    out.append("| input | tracemalloc peak | peak RSS above the inputs |")
    out.append("|---|---:|---:|")
    for layout, traced, rss in memory_rows:
        out.append("| %s | %.1f KB | %.1f KB |" % (layout, traced / 1e3, rss / 1e3))
    worst_memory = max(max(t, r) for _, t, r in memory_rows)
    out.append("\nAt most **%.2f MB** above the inputs (target: at most 1 MB).\n" % (worst_memory / 1e6))

    np_ratio = {(t, n): s["ryn"] / s["numpy"] for t, n, s in sizes_rows}
    quoted = [n for n in (10**3, 10**5, 10**7) if ("float64", n) in np_ratio]
    most = thread_counts()[-1]
    headline = (
        "Measured in one run (%s, %s backend): a call costs "
        "at most %.2f µs more than the library's own time for the same pairs. On contiguous pairs "
        "`ryn.average` takes %s times `numpy.average`'s time (float64; float32: %s): the recurrence is one "
        "dependent chain per lane, where numpy forms a ratio of sums with vector instructions. A %d × %d "
        "float64 reduction spreads its lanes over %d threads and takes %.2f (axis 0) and %.2f (axis 1) "
        "times numpy's fastest time; one call on 10^7 reversed, byte-swapped or Fortran-ordered pairs raises the "
        "peak memory by at most %.2f MB."
        % (cpu_name(), _ryn.extended_backend, worst_overhead,
           ", ".join("%.2f at %s" % (np_ratio[("float64", n)], count_label(n)) for n in quoted),
           ", ".join("%.2f" % np_ratio[("float32", n)] for n in quoted if ("float32", n) in np_ratio),
           AXIS_SHAPE[0], AXIS_SHAPE[1], most,
           axis_ratio.get(("float64", 0), {}).get("fastest", float("nan")),
           axis_ratio.get(("float64", 1), {}).get("fastest", float("nan")), worst_memory / 1e6))
    return headline + "\n\n" + "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", help="put the report between the python-bench markers of this file "
                        "(docs/python.md); a --quick run only prints it")
    parser.add_argument("--quick", action="store_true", help="fewer repeats, up to 10^5 pairs, a small axis case")
    args = parser.parse_args()

    global AXIS_SHAPE
    repeats, sizes = REPEATS, SIZES
    if args.quick:
        repeats, sizes, AXIS_SHAPE = 3, SIZES[:3], (400, 400)
    overhead = per_call_overhead(repeats)
    sizes_rows = contiguous(repeats, sizes)
    axis_rows = axis_reductions(repeats, AXIS_SHAPE)
    memory_n = 10**5 if args.quick else 10**7
    memory_rows = memory(memory_n)
    dask_rows = dask_sequential(*((10**6, 10) if args.quick else (10**8, 100)), repeats=min(repeats, 3))
    exact_rows = exact_contiguous(repeats, [n for n in EXACT_SIZES if n <= max(sizes)])
    exact_axis_rows = exact_axis(repeats, AXIS_SHAPE)
    text = report(overhead, sizes_rows, axis_rows, memory_rows, memory_n, dask_rows, repeats, args.quick)
    text += "\n" + exact_report(exact_rows, exact_axis_rows)
    print(text)
    # A quick run's figures are not the report's: the docs keep the last full one.
    if args.docs and not args.quick:
        put_between_markers(args.docs, "python-bench", text)


if __name__ == "__main__":
    main()
