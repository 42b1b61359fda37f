#!/usr/bin/env python3
"""Turns ryn_bench's JSON output into docs/benchmarks.md.

Every figure is the fastest time per pair over the repetitions of one run
(the machines are shared: the minimum is the run least disturbed by others),
and its ratio to the latency floor measured in the same run, for the same
element type, count, stride and rejection rate.

usage: report.py OUT_MD BENCH_JSON...  (several runs are merged)
"""
import json
import sys
from collections import defaultdict

ROUTINES = [
    ("ryn", "ryn"),
    ("double_recurrence", "recurrence in double"),
    ("ratio_double", "ratio of sums, double"),
    ("ratio_long_double", "ratio of sums, long double"),
    ("boost_accumulators", "Boost.Accumulators"),
]
TYPES = ["float", "double", "long_double"]


def count_label(n):
    return {16: "16", 256: "256", 4096: "4096", 65536: "65536", 1 << 20: "2^20", 10**7: "10^7"}.get(n, str(n))


def main(dst, sources):
    reports = []
    for src in sources:
        with open(src) as f:
            reports.append(json.load(f))
    report = {"context": reports[0].get("context", {}),
              "benchmarks": [b for r in reports for b in r["benchmarks"]]}
    # (routine, type, count, stride, reject) -> [ns per pair, ...]
    times = defaultdict(list)
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        routine, typ = parts[0], parts[1]
        args = dict(p.split(":") for p in parts[2:])
        count = int(args["count"])
        key = (routine, typ, count, int(args["stride"]), int(args["reject"]))
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        times[key].append(b["real_time"] * scale / count)

    def fastest(key):  # the least disturbed repetition
        v = times.get(key, [])
        return min(v) if v else None

    counts = sorted({k[2] for k in times})
    routines = [r for r in ROUTINES if any(k[0] == r[0] for k in times)]
    ctx = report.get("context", {})
    reps = len(reports) * max((b.get("repetitions", 1) for b in report["benchmarks"]), default=1)
    out = []
    out.append("# Benchmarks\n")
    out.append(
        "Nanoseconds per pair (the fastest of %s repetitions), and in parentheses the ratio to the "
        "latency floor (the subtract-multiply-add chain alone) measured in the same run. "
        "Machine: %s CPUs at %s MHz, %s.\n"
        % (reps,
           ctx.get("num_cpus", "?"), ctx.get("mhz_per_cpu", "?"), ctx.get("date", ""))
    )

    out.append("## The library against the latency floor, all pairs accepted\n")
    out.append("| element | stride | " + " | ".join(count_label(c) for c in counts) + " |")
    out.append("|---|---:|" + "---:|" * len(counts))
    worst = 0.0  # over counts of 256 and more, where the loop dominates the call
    for typ in TYPES:
        for stride in (1, 2, 8):
            cells = []
            for c in counts:
                r, f = fastest(("ryn", typ, c, stride, 0)), fastest(("floor", typ, c, stride, 0))
                if r is None or f is None:
                    cells.append("")
                    continue
                if c >= 256:
                    worst = max(worst, r / f)
                cells.append("%.2f (%.2f)" % (r, r / f))
            out.append("| %s | %d | %s |" % (typ, stride, " | ".join(cells)))
    out.append("\nLargest ratio to the floor at 256 pairs and more: **%.3f**. At 16 pairs a call "
               "is a few dozen nanoseconds and the ratio mostly compares call overheads.\n" % worst)

    out.append("## The software backend against the native x87 backend\n")
    out.append("Time per pair of the same recurrence with the software extended type (what "
               "platforms without an x87 get), and in parentheses its ratio to the native library, "
               "all pairs accepted, stride 1.\n")
    out.append("| element | " + " | ".join(count_label(c) for c in counts) + " |")
    out.append("|---|" + "---:|" * len(counts))
    for typ in TYPES:
        cells = []
        for c in counts:
            so, na = fastest(("soft_backend", typ, c, 1, 0)), fastest(("ryn", typ, c, 1, 0))
            cells.append("" if so is None or na is None else "%.2f (%.2f)" % (so, so / na))
        out.append("| %s | %s |" % (typ, " | ".join(cells)))
    out.append("")

    out.append("## Rejected pairs\n")
    out.append("Time per pair (ratio to the floor with the same rejections), stride 1.\n")
    out.append("| element | rejected | " + " | ".join(count_label(c) for c in counts) + " |")
    out.append("|---|---:|" + "---:|" * len(counts))
    for typ in TYPES:
        for reject in (0, 50, 100):
            cells = []
            for c in counts:
                r, f = fastest(("ryn", typ, c, 1, reject)), fastest(("floor", typ, c, 1, reject))
                cells.append("" if r is None or f is None else "%.2f (%.2f)" % (r, r / f))
            out.append("| %s | %d %% | %s |" % (typ, reject, " | ".join(cells)))
    out.append("")

    out.append("## Alternatives, all pairs accepted\n")
    for stride in (1, 2, 8):
        out.append("### Stride %d\n" % stride)
        out.append("| element | routine | " + " | ".join(count_label(c) for c in counts) + " |")
        out.append("|---|---|" + "---:|" * len(counts))
        for typ in TYPES:
            for name, label in [("floor", "latency floor")] + routines:
                cells = []
                for c in counts:
                    r, f = fastest((name, typ, c, stride, 0)), fastest(("floor", typ, c, stride, 0))
                    cells.append("" if r is None or f is None else "%.2f (%.2f)" % (r, r / f))
                out.append("| %s | %s | %s |" % (typ, label, " | ".join(cells)))
        out.append("")

    with open(dst, "w") as f:
        f.write("\n".join(out))
    print("largest ratio to the latency floor (256 pairs and more): %.3f" % worst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
