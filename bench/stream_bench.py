"""Figures for partial means (bench/run_stream puts them, a summary first,
between the stream-bench markers of docs/stream.md):

1. resume against the core call and the cost of merge and finish, from the
   JSON of build/bench/bench/ryn_stream_bench runs (the fastest repetition
   of each benchmark over all runs);
2. Dask on 10**8 float64 pairs in chunks: ryn.dask.average, tree and
   sequential, against dask.array.average on the same persisted chunks, on
   the threaded scheduler;
3. accuracy: the error in ulps against the exact weighted mean (integer
   arithmetic, no rounding) of ryn.dask.average's tree and sequential
   results and of dask.array.average, on 10**6 pairs of three data sets
   under several chunkings, and how much each varies with the chunking.

Run with an interpreter that has ryn installed (bench/run_stream makes a
virtual environment), e.g.  python bench/stream_bench.py --json a.json
--docs docs/stream.md [--quick].
"""
import argparse
import json
import math
import os
import statistics
import sys
import time
from fractions import Fraction

import numpy as np

import dask
import dask.array as da
import ryn
import ryn.dask
from doc_markers import cpu_name, put_between_markers

SEED = 20261222


# ---------------------------------------------------------------------------
# 1. The C benchmarks.


def c_section(paths):
    best = {}
    for path in paths:
        for b in json.load(open(path))["benchmarks"]:
            if b.get("run_type") == "aggregate" or "error_occurred" in b:
                continue
            per_item = 1e9 / b["items_per_second"]  # ns per item
            name = b["run_name"] if "run_name" in b else b["name"]
            best[name] = min(best.get(name, math.inf), per_item)
    lines = ["### Resume against the core call", "",
             "Nanoseconds per pair (fastest repetition), and the ratio to the core call on the same "
             "pairs in the same run.  A chunk size of \"all\" is one resume over every pair; smaller "
             "chunks decode and re-encode the state once per chunk.", "",
             "| element | pairs | core | resume, all | resume, chunks of 65536 | resume, chunks of 1024 |",
             "|---|---:|---:|---:|---:|---:|"]
    worst = 0.0
    for t in ("float", "double", "long_double"):
        for n in (4096, 1 << 20):
            core = best.get("core/%s/%d/0" % (t, n))
            if core is None:
                continue
            cells = ["%.3f" % core]
            for chunk in (0, 65536, 1024):
                r = best.get("resume/%s/%d/%d" % (t, n, chunk))
                if r is None:
                    cells.append("")
                    continue
                worst = max(worst, r / core)
                cells.append("%.3f (%.3f)" % (r, r / core))
            lines.append("| %s | %d | %s |" % (t, n, " | ".join(cells)))
    merge, finish = best.get("merge"), best.get("finish")
    lines += ["", "Largest ratio of a resume to the core call: **%.3f**.  One merge takes **%.1f ns** "
              "and one finish (mean and total) **%.1f ns**." % (worst, merge, finish), ""]
    lines += lanes_section(best)
    return lines, {"worst_resume_ratio": worst, "merge_ns": merge, "finish_ns": finish}


def lanes_section(best):
    """ryn_stream_resume_lanes against one ryn_stream_resume per lane, and
    the recurrence's interleaved loop with 1 to 8 lanes in flight."""
    if not any(name.startswith("lanes/") for name in best):
        return []
    lines = ["## Many lanes at once", "",
             "64 columns of a 1024 × 64 matrix (the lanes of an axis-0 reduction), one column of weights "
             "shared: nanoseconds per pair for `ryn_stream_resume_lanes` over all 64 lanes and for one "
             "`ryn_stream_resume` per lane, and for the recurrence's interleaved loop itself "
             "(`add_pairs_interleaved`) with 1, 2, 3, 4 and 8 lanes in flight, on the native backend "
             "and on the software one, fastest repetition.", ""]
    counts = sorted({int(n.rsplit("/", 1)[1]) for n in best if n.startswith("in_flight/")})
    lines += ["| element | one lane at a time | resume_lanes | ratio | "
              + " | ".join("native, %d" % k for k in counts) + " | "
              + " | ".join("soft, %d" % k for k in counts) + " |",
              "|---|---:|---:|---:|" + "---:|" * (2 * len(counts))]
    for t in ("float", "double", "long_double"):
        one, many = best.get("lanes/%s/0" % t), best.get("lanes/%s/1" % t)
        if one is None or many is None:
            continue
        cells = ["%.3f" % one, "%.3f" % many, "%.2f" % (many / one)]
        for backend in ("platform", "soft"):
            for k in counts:
                v = best.get("in_flight/%s/%s/%d" % (backend, t, k))
                cells.append("%.3f" % v if v is not None else "")
        lines.append("| %s | %s |" % (t, " | ".join(cells)))
    lines.append("")
    return lines


# ---------------------------------------------------------------------------
# 2. Dask on 10**8 pairs.


def timed(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def dask_section(pairs, chunk_sizes, repeats, workers):
    lines = ["### Dask: %s float64 pairs" % ("10^%d" % round(math.log10(pairs)) if pairs >= 10 else pairs), "",
             "Seconds for one `compute()` on the threaded scheduler with %d workers, best and median of "
             "%d; the pairs are persisted in memory first, in the same chunks for every routine "
             "(weights U(0,1], samples normal around 100)." % (workers, repeats), "",
             "| chunks | ryn tree | ryn sequential | dask.array.average | tree / dask |",
             "|---|---:|---:|---:|---:|"]
    figures = {}
    with dask.config.set(scheduler="threads", num_workers=workers):
        for chunk in chunk_sizes:
            rs = da.random.RandomState(SEED)
            x = rs.normal(100.0, 10.0, size=pairs, chunks=chunk).persist()
            w = rs.uniform(0.0, 1.0, size=pairs, chunks=chunk)
            w = (1.0 - w).persist()  # (0, 1]
            routines = {
                "tree": ryn.dask.average(x, weights=w, method="tree"),
                "sequential": ryn.dask.average(x, weights=w, method="sequential"),
                "dask": da.average(x, weights=w),
            }
            results = {k: float(v.compute()) for k, v in routines.items()}
            got = {k: timed(v.compute, repeats) for k, v in routines.items()}
            assert abs(results["tree"] - results["dask"]) < 1e-9 * abs(results["dask"]), results
            lines.append("| %d × %d | %.3f / %.3f | %.3f / %.3f | %.3f / %.3f | %.2f |" % (
                pairs // chunk, chunk, *got["tree"], *got["sequential"], *got["dask"],
                got["tree"][0] / got["dask"][0]))
            figures[chunk] = got
            del x, w
    lines.append("")
    return lines, figures


# ---------------------------------------------------------------------------
# 3. Accuracy against the exact mean.


def exact_sum(parts):
    """The exact sum of integers m_i * 2**e_i as (integer, exponent)."""
    m, e = parts
    low = int(e.min())
    total = 0
    for exp in np.unique(e):
        sel = e == exp
        total += int(sum(m[sel].tolist())) << int(exp - low)
    return total, low


def as_parts(v):
    f, e = np.frexp(v)
    return (f * 2.0 ** 53).astype(np.int64), e.astype(np.int64) - 53


def exact_mean(w, x):
    mw, ew = as_parts(w)
    mx, ex = as_parts(x)
    prod = np.array(mw, dtype=object) * np.array(mx, dtype=object)
    num, num_e = exact_sum((prod, ew + ex))
    den, den_e = exact_sum((mw.astype(object), ew))
    return Fraction(num, den) * Fraction(2) ** (num_e - den_e)


def ulps(result, exact):
    return float(abs(Fraction(result) - exact) / Fraction(math.ulp(float(exact))))


def data_set(name, n):
    g = np.random.default_rng([SEED, n, len(name)])
    if name == "clustered":
        return 1.0 - g.uniform(0, 1, n), 1e6 + g.uniform(-1, 1, n)
    if name == "wide_weights":
        return 2.0 ** g.uniform(-40, 40, n), g.uniform(0, 1000, n)
    sign = np.where(g.uniform(0, 1, n) < 0.5, -1.0, 1.0)
    return g.uniform(0.5, 1, n), sign * 1e6 + g.uniform(0, 1, n)


def chunkings(n, seed):
    out = [("one chunk", n)]
    for c in (n // 10, n // 100, n // 1000):
        out.append(("%d × %d" % (n // c, c), c))
    g = np.random.default_rng([seed, n])
    for k in range(3):
        sizes = []
        left = n
        while left:
            s = int(min(left, g.integers(1, 2 * n // 50)))
            sizes.append(s)
            left -= s
        out.append(("irregular %d (%d chunks)" % (k + 1, len(sizes)), tuple(sizes)))
    return out


def accuracy_section(n):
    sets = ("clustered", "wide_weights", "alternating")
    lines = ["### Accuracy and the chunking", "",
             "Error in ulps of the double result against the exact weighted mean (integer arithmetic), "
             "on %s pairs under %d chunkings: one chunk, 10, 100 and 1000 equal chunks, and three "
             "irregular ones.  *Largest* is the largest error over the chunkings; *spread* the "
             "largest difference between two chunkings' results, in ulps; *results* how many distinct "
             "values the chunkings gave." % ("10^%d" % round(math.log10(n)), len(chunkings(n, 0))), "",
             "| data set | routine | largest error | spread | results |",
             "|---|---|---:|---:|---:|"]
    table = {}
    with dask.config.set(scheduler="sync"):
        for name in sets:
            w, x = data_set(name, n)
            exact = exact_mean(w, x)
            unit = Fraction(math.ulp(float(exact)))
            found = {"ryn.dask tree": [], "ryn.dask sequential": [], "dask.array.average": []}
            for label, chunks in chunkings(n, len(name)):
                X, W = da.from_array(x, chunks=chunks), da.from_array(w, chunks=chunks)
                found["ryn.dask tree"].append(float(ryn.dask.average(X, weights=W, method="tree").compute()))
                found["ryn.dask sequential"].append(
                    float(ryn.dask.average(X, weights=W, method="sequential").compute()))
                found["dask.array.average"].append(float(da.average(X, weights=W).compute()))
            for routine, results in found.items():
                worst = max(ulps(r, exact) for r in results)
                spread = float((Fraction(max(results)) - Fraction(min(results))) / unit)
                table[(name, routine)] = (worst, spread, len(set(results)))
                lines.append("| %s | %s | %.3g | %.3g | %d |" % (name, routine, worst, spread, len(set(results))))
    lines += ["", "Data sets as in the library's accuracy report: **clustered**: samples 10^6 + U(-1,1), "
              "weights U(0,1]; **wide_weights**: weights 2^U(-40,40), samples U(0,1000); "
              "**alternating**: samples ±10^6 + U(0,1), weights U(0.5,1]; one fixed seed.", "",
              "The tree's merges are each rounded in the 64-bit format, so its means differ from the "
              "single pass's in the extended format's last bits only, which the one rounding to double "
              "hides unless the mean lies that close to a rounding boundary of the double.  "
              "dask.array.average rounds every partial sum to double.", ""]
    return lines, table


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--json", nargs="*", default=[], help="ryn_stream_bench JSON outputs")
    p.add_argument("--docs", required=True,
                   help="the Markdown file whose stream-bench markers get the report (a --quick run only prints it)")
    p.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    p.add_argument("--workers", type=int, default=2)
    args = p.parse_args()

    pairs, chunks, acc_n, repeats = (10 ** 8, (10 ** 6, 10 ** 7), 10 ** 6, 3)
    if args.quick:
        pairs, chunks, acc_n, repeats = (10 ** 6, (10 ** 5,), 10 ** 4, 1)
    out = ["Written by bench/run_stream (bench/stream_bench.py) on %s, %s backend, %d CPUs available; "
           "ryn %s, Dask %s, numpy %s." % (cpu_name(), ryn._ryn.extended_backend, len(os.sched_getaffinity(0)),
                                           ryn.__version__, dask.__version__, np.__version__), ""]
    headline = {}
    if args.json:
        lines, c = c_section(args.json)
        out += lines
        headline.update(c)
    lines, d = dask_section(pairs, chunks, repeats, args.workers)
    out += lines
    lines, acc = accuracy_section(acc_n)
    out += lines

    if args.json:
        big = d[chunks[0]]

        def most(routine, k):
            return max(v[k] for (_, r), v in acc.items() if r == routine)

        summary = ("Measured in one run (%s, %s backend, 2 CPUs): a "
                   "resume costs at most %.3f times the core call per pair, and one merge %.0f ns.  On 10^8 "
                   "float64 pairs in %d chunks, `ryn.dask.average` takes %.2f times `dask.array.average`'s "
                   "time with the tree and %.2f times sequentially.  Over seven chunkings of 10^6 pairs of "
                   "three data sets, the tree is at most %.3g ulps from the exact mean and varies by %.3g ulps "
                   "with the chunking; `dask.array.average` is up to %.3g ulps off and varies by up to %.3g." % (
                       cpu_name().split(" with ")[0], ryn._ryn.extended_backend, headline["worst_resume_ratio"],
                       headline["merge_ns"], pairs // chunks[0], big["tree"][0] / big["dask"][0],
                       big["sequential"][0] / big["dask"][0], most("ryn.dask tree", 0), most("ryn.dask tree", 1),
                       most("dask.array.average", 0), most("dask.array.average", 1)))
        out = [summary, ""] + out
    text = "\n".join(out)
    print(text)
    # A quick run's figures are not the report's: the docs keep the last full one.
    if not args.quick:
        put_between_markers(args.docs, "stream-bench", text)

if __name__ == "__main__":
    sys.exit(main())
