#!/usr/bin/env python3
"""Turns ryn_exact_bench's JSON output into docs/exact_benchmarks.md.

Every figure is the fastest time per pair over the repetitions of all the
runs given (the machines are shared: the minimum is the repetition least
disturbed by others).  The ratios divide ryn_exact_wmean's time by the
recurrence's (ryn_stats_wmean) and by the plain double loop's, measured in
the same runs on the same pairs.  The accuracy table written by
ryn_exact_accuracy follows.

usage: exact_report.py OUT_MD ACCURACY_MD BENCH_JSON...
"""
import json
import math
import os
import re
import sys
from collections import defaultdict

from doc_markers import cpu_name

SHAPES = {0: "clustered (samples 10^6 + U(-1,1), weights U(2^-10,1])",
          1: "wide (weights 2^U(-40,40), samples U(0,1000))",
          2: "normal (samples N(100,10), weights U(0.5,1.5), as in the Python benchmark)"}
# The clustered data with missing or special values, and a wide spread
# (bench/exact_bench.cpp), against the clustered data's own time.
USER_SHAPES = {3: "1 weight in 40 NaN", 4: "1 weight in 1000 NaN", 5: "1 sample in 1000 NaN",
               6: "1 sample in 10^4 +inf", 7: "1 weight in 5 zero or negative",
               8: "samples ±2^U(-60,60), weights 2^U(-30,30)"}
KERNELS = ["portable", "avx2", "avx512"]


# bench/run_qemu_counts writes this block of the page; a new report keeps it.
QEMU_COUNTS = "qemu-counts"


def kept_block(path, marker):
    """The block between MARKER's markers in the page at PATH, markers
    included; empty markers when the page or the block is not there yet."""
    begin, end = "<!-- %s:begin -->" % marker, "<!-- %s:end -->" % marker
    try:
        text = open(path).read()
    except FileNotFoundError:
        text = ""
    found = re.search(re.escape(begin) + ".*?" + re.escape(end), text, flags=re.S)
    return found.group(0) if found else begin + "\n" + end


def count_label(n):
    return {16: "16", 10000: "10^4", 100000: "10^5", 10000000: "10^7"}.get(n, str(n))


def main(dst, accuracy, sources):
    best = defaultdict(lambda: math.inf)  # (routine, type, shape, count) -> ns per pair
    threads = {}
    context = {}
    for src in sources:
        with open(src) as f:
            report = json.load(f)
        context = report.get("context", context)
        for b in report["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            parts = b["run_name"].split("/")
            args = dict(p.split(":") for p in parts if ":" in p)
            per_pair = 1e9 / b["items_per_second"]
            key = (parts[1], parts[2], int(args["shape"]), int(args["count"]))
            if parts[0] == "threads":
                key = ("threads",) + key[1:]
                threads[key[1]] = int(b["threads"])
            best[key] = min(best[key], per_pair)

    out = ["# ryn_exact: speed and accuracy", "",
           "Written by bench/run_exact (which bench/run ends with: bench/exact_bench.cpp, "
           "bench/exact_accuracy.cpp, bench/exact_report.py) on %s, %d CPUs available to the process, %d "
           "hardware threads; Google Benchmark, fastest repetition of %d runs." % (cpu_name(), len(os.sched_getaffinity(0)), os.cpu_count() or 0,
                                       len(sources)), "",
           "## Time per pair", "",
           "Nanoseconds per pair of `ryn_exact_wmean` through each kernel this CPU runs (forced by "
           "number), and through the run-time choice (*chosen*), beside the recurrence "
           "`ryn_stats_wmean` and a plain double loop (sum w*x / sum w) on the same pairs in the same runs. "
           "*exact / recurrence* and *exact / plain* divide the chosen kernel's time by theirs.  Every exact "
           "figure gave the portable kernel's bits.", ""]
    ratios = []
    for typ in ("double", "float"):
        kernels = [k for k in KERNELS if any(r == "exact_" + k and t == typ for (r, t, _, _) in best)]
        for shape, title in SHAPES.items():
            out += ["### %s, %s" % ("float64" if typ == "double" else "float32", title), "",
                    "| pairs | " + " | ".join(kernels) + " | chosen | recurrence | plain | exact / recurrence "
                    "| exact / plain |",
                    "|---:|" + "---:|" * (len(kernels) + 5)]
            for n in (16, 10000, 100000, 10000000):
                chosen = best.get(("exact", typ, shape, n), math.inf)
                rec = best.get(("recurrence", typ, shape, n), math.inf)
                plain = best.get(("plain", typ, shape, n), math.inf)
                if math.isinf(chosen):
                    continue
                cells = ["%.3f" % best.get(("exact_" + k, typ, shape, n), math.nan) for k in kernels]
                out.append("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.1f |" % (
                    count_label(n), " | ".join(cells), chosen, rec, plain, chosen / rec, chosen / plain))
                ratios.append((typ, shape, n, chosen / rec, chosen / plain))
            out.append("")
    users = [(typ, shape, n) for typ in ("double", "float") for shape in USER_SHAPES
             for n in (100000, 10000000) if ("exact", typ, shape, n) in best]
    if users:
        out += ["## The data users have", "",
                "One thread, `ryn_exact_wmean` (the chosen kernel) and the recurrence on the clustered data "
                "with missing or special values at random places, and on a spread of binades wider than the "
                "others'; */ clean* divides by the chosen kernel's time on the clustered data without them, "
                "in the same runs.", "",
                "| element | data | pairs | exact ns per pair | exact / clean | recurrence ns per pair |",
                "|---|---|---:|---:|---:|---:|"]
        for typ, shape, n in users:
            chosen = best[("exact", typ, shape, n)]
            clean = best.get(("exact", typ, 0, n), math.nan)
            out.append("| %s | %s | %s | %.3f | %.2f | %.3f |" % (
                "float64" if typ == "double" else "float32", USER_SHAPES[shape], count_label(n), chosen,
                chosen / clean, best.get(("recurrence", typ, shape, n), math.nan)))
        out.append("")
    if threads:
        out += ["## All cores, 10^7 pairs", "",
                "The pairs cut into one slice per thread (std::thread::hardware_concurrency() threads), each "
                "slice added to the thread's own accumulator, the accumulators merged and finished; wall-clock "
                "nanoseconds per pair, and the speed-up over one `ryn_exact_wmean` call on the same pairs.  "
                "The threads share the CPUs available to the process (above).", "",
                "| element | data | threads | ns per pair | speed-up |", "|---|---|---:|---:|---:|"]
        for typ in ("double", "float"):
            for shape in SHAPES:
                t = best.get(("threads", typ, shape, 10000000))
                one = best.get(("exact", typ, shape, 10000000))
                if t is None or one is None:
                    continue
                out.append("| %s | %s | %d | %.3f | %.2f |" % ("float64" if typ == "double" else "float32",
                                                                SHAPES[shape].split(" ")[0], threads[typ], t, one / t))
        out.append("")
    out += ["## Accuracy", "", open(accuracy).read().rstrip(), ""]
    out += ["## Instructions per pair under qemu-user", "", kept_block(dst, QEMU_COUNTS), ""]
    with open(dst, "w") as f:
        f.write("\n".join(out))
    print("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
