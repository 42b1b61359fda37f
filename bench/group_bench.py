#!/usr/bin/python3
"""Weighted means by group: ryn.pandas.group_average and ryn.group_average
against the pandas idioms and numpy's bincount ratio, on the same frame, in
one run; writes the report between the group-bench markers of
docs/groups.md.

    VENV/bin/python bench/group_bench.py [--docs docs/groups.md] [--quick]

Every contender starts from the DataFrame (int64 keys, float64 samples and
weights), so each figure includes turning the keys into codes: pandas' and
numpy's by groupby's factorisation (or pd.factorize for the bincount
ratio), which "codes" times alone, and ryn.pandas's by its own table over
the integer keys' span.  ryn runs on one thread and
on every CPU the process may use (ryn.default_threads()); pandas and numpy
on one.  Each figure is the median of REPEATS runs, the contenders' runs
interleaved.
"""
import argparse
import datetime
import os
import platform
import sys

import numpy as np
import pandas as pd

import ryn
import ryn.pandas
from ryn import _ryn
from doc_markers import cpu_name, median_seconds as measure, put_between_markers

SEED = 20261225
REPEATS = 9
CASES = [(10**6, 1000), (10**7, 10**5)]
APPLY_LIMIT = 10**6  # the groupby-apply idiom takes seconds beyond this
TARGET = 2.0  # the recurrence at least this many times faster than the vectorised idiom


def frame(n, groups):
    g = np.random.default_rng([SEED, n])
    return pd.DataFrame({"k": g.integers(0, groups, n), "x": g.normal(100, 10, n), "w": g.uniform(0.5, 1.5, n)})


THREADS = ryn.default_threads()
RECURRENCE = "ryn.pandas.group_average, %d threads" % THREADS
EXACT = "ryn.pandas.group_average(exact=True), %d threads" % THREADS


def contenders(df, n):
    def ours(exact, threads):
        return lambda: ryn.pandas.group_average(df.groupby("k"), "x", weights="w", exact=exact, threads=threads)

    c = {
        "codes (groupby's factorisation)": lambda: df.groupby("k").grouper.group_info,
        "ryn.pandas.group_average, 1 thread": ours(False, 1),
        RECURRENCE: ours(False, THREADS),
        "pandas ratio of sums": lambda: (df.x * df.w).groupby(df.k).sum() / df.w.groupby(df.k).sum(),
        "numpy bincount ratio (pd.factorize codes)": lambda: bincount_ratio(df),
        "ryn.pandas.group_average(exact=True), 1 thread": ours(True, 1),
        EXACT: ours(True, THREADS),
    }
    if n <= APPLY_LIMIT:
        c["pandas groupby-apply numpy.average"] = lambda: df.groupby("k").apply(
            lambda g: np.average(g.x, weights=g.w))
    return c


def bincount_ratio(df):
    codes, keys = pd.factorize(df.k, sort=True)
    return pd.Series(np.bincount(codes, df.x * df.w) / np.bincount(codes, df.w), index=keys)


def kernel_only(df, repeats):
    codes = df.groupby("k").grouper.group_info[0].astype(np.int64)
    x, w = df.x.to_numpy(), df.w.to_numpy()
    ngroups = int(codes.max()) + 1
    calls = {}
    for exact in (False, True):
        for threads in sorted({1, THREADS}):
            calls["ryn.group_average%s on ready codes (the pass alone), %d thread%s"
                  % ("(exact=True)" if exact else "", threads, "s" if threads > 1 else "")] = (
                lambda e=exact, t=threads: ryn.group_average(x, codes, w, ngroups=ngroups, exact=e, threads=t))
    return measure(calls, repeats)


def report(rows, quick):
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    lines = ["Measured %s on %s, %d CPUs; Python %s, numpy %s, pandas %s; ryn %s, %s backend%s."
             % (when, cpu_name(), os.cpu_count() or 0, platform.python_version(), np.__version__,
                pd.__version__, ryn.__version__, _ryn.extended_backend, " (--quick)" if quick else ""),
             "Medians of %d runs, each from the DataFrame (codes included); ryn on 1 and on %d threads, "
             "pandas and numpy on one." % (REPEATS, THREADS), ""]
    for (n, groups), times, kernel in rows:
        base = times["pandas ratio of sums"]
        lines += ["#### 10^%d rows in 10^%d groups, float64" % (round(np.log10(n)), round(np.log10(groups))), "",
                  "| Method | Time | Against the pandas ratio of sums |", "|---|---|---|"]
        for name, t in times.items():
            lines.append("| %s | %.1f ms | %.2fx |" % (name, 1e3 * t, base / t))
        for name, t in kernel.items():
            lines.append("| %s | %.1f ms | %.2fx |" % (name, 1e3 * t, base / t))
        ours, exact = times[RECURRENCE], times[EXACT]
        one, exact_one = times["ryn.pandas.group_average, 1 thread"], times["ryn.pandas.group_average(exact=True), 1 thread"]
        lines += ["", "The recurrence on %d threads: %.2f times as fast as the ratio of sums (target %.1f: %s); "
                  "on one, %.2f times." % (THREADS, base / ours, TARGET, "met" if base / ours >= TARGET else "not met",
                                           base / one),
                  "The correctly rounded method on %d threads: %.2f times the recurrence's time (target at most 1: "
                  "%s); on one, %.2f times." % (THREADS, exact / ours, "met" if exact <= ours else "not met",
                                               exact_one / one), ""]
    lines += ["Memory beside the output: the recurrence, 20 bytes per group and value column (one "
              "ryn_stream_state); the correctly rounded method, 8 bytes per row and per group of workspace "
              "(the rows sorted by group) and one 24 800-byte accumulator, whatever the number of groups. "
              "On several threads, from 65 536 rows: one byte per group (its thread), and staging areas of "
              "1.5 MB a thread for float64 (65 536 rows of code, weight and sample); the correctly rounded "
              "method, from 65 536 rows, keeps a 64-byte state a group instead of the workspace (float64 and "
              "float32, on one thread or above 8192 groups; otherwise, when a group spills, and for long "
              "double, it copies the accepted rows' weights and "
              "samples in group order: 16 bytes a row for float64, and a size_t a group per thread, at most "
              "half one a row, and an accumulator a thread). Every method also holds pandas' 8-byte code per "
              "row."]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", help="put the report between the group-bench markers of this file")
    parser.add_argument("--quick", action="store_true", help="10^5 rows, two runs, print only")
    args = parser.parse_args()
    cases = [(10**5, 100)] if args.quick else CASES
    repeats = 2 if args.quick else REPEATS
    rows = []
    for n, groups in cases:
        df = frame(n, groups)
        rows.append(((n, groups), measure(contenders(df, n), repeats), kernel_only(df, repeats)))
        print("done 10^%d rows" % round(np.log10(n)), file=sys.stderr)
    text = report(rows, args.quick)
    print(text)
    if args.docs and not args.quick:
        put_between_markers(args.docs, "group-bench", text)


if __name__ == "__main__":
    main()
