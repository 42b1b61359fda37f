#!/usr/bin/env python3
"""Turns ryn_bench's JSON output into docs/benchmarks.md.

Every figure is the fastest time per pair over the repetitions that one run
of bench/run makes, in several processes (the machines are shared: the
minimum is the repetition least disturbed by others), and its ratio to the
latency floor measured in the same run, for the same element type, count,
stride and rejection rate.  At the counts where the arrays can outgrow the
core's caches, the first table takes the library's time and the floor's
from the paired benchmarks, which call the two in turn on the same data
(see run_paired in wmean_bench.cpp).

usage: report.py OUT_MD BENCH_JSON...  (the JSON files of one run)
"""
import json
import statistics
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
# The shapes of bench/wmean_bench.cpp's backend benchmarks, in their order.
SHAPES = [
    "1500 +- 50 (near the mean)",
    "1024 +- 50 (around a power of two)",
    "uniform in (-0.5, 0.5) (around zero)",
    "uniform in (0, 1)",
    "(1 + u) 2^k, k in -20..19 (40 binades)",
    "lognormal, sigma 1",
]


def count_label(n):
    return {16: "16", 256: "256", 4096: "4096", 65536: "65536", 1 << 20: "2^20", 10**7: "10^7"}.get(n, str(n))


def main(dst, sources):
    reports = []
    for src in sources:
        with open(src) as f:
            reports.append(json.load(f))
    report = {"context": reports[0].get("context", {}),
              "benchmarks": [b for r in reports for b in r["benchmarks"]]}
    # (routine, type, count, stride, reject) -> [ns per pair, ...], and
    # (backend, type, count, shape) -> [ns per pair, ...]
    times = defaultdict(list)
    shape_times = defaultdict(list)
    # (type, count, stride) -> {"ratio": [...], "ryn_ns": [...], "floor_ns": [...]},
    # one entry per repetition: the median ratio of the library's time to the
    # floor's over its iterations, and each routine's fastest call per pair
    paired = defaultdict(lambda: defaultdict(list))
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        if parts[0] == "paired":
            args = dict(p.split(":") for p in parts[2:])
            entry = paired[(parts[1], int(args["count"]), int(args["stride"]))]
            for counter in ("ratio", "ryn_ns", "floor_ns"):
                entry[counter].append(b[counter])
            continue
        if parts[0] == "backend":
            backend, typ = parts[1], parts[2]
            args = dict(p.split(":") for p in parts[3:])
            count = int(args["count"])
            shape_times[(backend, typ, count, int(args["shape"]))].append(b["real_time"] * scale / count)
            continue
        routine, typ = parts[0], parts[1]
        args = dict(p.split(":") for p in parts[2:])
        count = int(args["count"])
        key = (routine, typ, count, int(args["stride"]), int(args["reject"]))
        times[key].append(b["real_time"] * scale / count)

    def fastest(key, table=times):  # the least disturbed repetition
        v = table.get(key, [])
        return min(v) if v else None

    counts = sorted({k[2] for k in times})
    routines = [r for r in ROUTINES if any(k[0] == r[0] for k in times)]
    ctx = report.get("context", {})
    counted = sorted({len(v) for v in times.values()}) or [0]
    reps = "%d" % counted[0] if len(counted) == 1 else "%d to %d" % (counted[0], counted[-1])
    shape_reps = max((len(v) for v in shape_times.values()), default=0)
    out = []
    out.append("# Benchmarks\n")
    paired_counts = sorted({k[1] for k in paired})
    out.append(
        "Nanoseconds per pair (the fastest of %s repetitions), and in parentheses the ratio to the "
        "latency floor (the subtract-multiply-add chain alone) measured in the same run. "
        "Machine: %s CPUs at %s MHz, %s.\n"
        % (reps,
           ctx.get("num_cpus", "?"), ctx.get("mhz_per_cpu", "?"), ctx.get("date", ""))
    )

    def library_and_floor(typ, count, stride):
        """The library's fastest time per pair and the floor's: from the
        paired benchmark where there is one, else from the separate ones."""
        p = paired.get((typ, count, stride))
        if p:
            return min(p["ryn_ns"]), min(p["floor_ns"])
        return fastest(("ryn", typ, count, stride, 0)), fastest(("floor", typ, count, stride, 0))

    out.append("## The library against the latency floor, all pairs accepted\n")
    out.append("| element | stride | " + " | ".join(count_label(c) for c in counts) + " |")
    out.append("|---|---:|" + "---:|" * len(counts))
    worst = 0.0  # over counts of 256 and more, where the loop dominates the call
    smallest = min(counts, default=0)
    call_ns = []  # the whole call at the smallest count
    for typ in TYPES:
        for stride in (1, 2, 8):
            cells = []
            for c in counts:
                r, f = library_and_floor(typ, c, stride)
                if r is None or f is None:
                    cells.append("")
                    continue
                if c >= 256:
                    worst = max(worst, r / f)
                if c == smallest:
                    call_ns.append(r * c)
                cells.append("%.2f (%.2f)" % (r, r / f))
            out.append("| %s | %d | %s |" % (typ, stride, " | ".join(cells)))
    calls = ""
    if call_ns:
        calls = (" A call of %d pairs takes %.0f to %.0f ns, and there the ratio mostly compares "
                 "call overheads." % (smallest, min(call_ns), max(call_ns)))
    if paired_counts:
        calls += (" From %s pairs up, where the arrays can outgrow the core's caches and the time "
                  "follows the machine's other tenants, both figures are the fastest calls of the library "
                  "and the floor made in turn on the same data (the next table says why)."
                  % count_label(paired_counts[0]))
    out.append("\nLargest ratio to the floor at 256 pairs and more: **%.3f**.%s\n" % (worst, calls))

    if paired:
        reps_paired = sorted({len(p["ratio"]) for p in paired.values()})
        out.append("## The library and the floor side by side\n")
        out.append(
            "Once the arrays outgrow the core's own caches, the time per pair follows how much of the "
            "shared cache and memory bandwidth the machine's other tenants take, and that changes from "
            "one tenth of a second to the next: the fastest repetitions of two separate benchmarks can "
            "come from different states of the machine. The paired benchmark calls the library and the "
            "floor in turn on the same data (library, floor, floor, library), timing each call, so that "
            "a quiet spell falls on both. Below, three estimates of the library's time over the floor's: "
            "the ratio of the two fastest calls over %s repetitions, the one the first table shows; the "
            "median over repetitions of each repetition's median ratio, with the lowest and the highest "
            "repetition; and the ratio of the fastest repetitions of the two separate benchmarks.\n"
            % ("%d" % reps_paired[0] if len(reps_paired) == 1
               else "%d to %d" % (reps_paired[0], reps_paired[-1])))
        out.append("| element | stride | pairs | fastest calls | median (lowest to highest) | separate |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for typ in TYPES:
            for stride in (1, 2, 8):
                for c in paired_counts:
                    p = paired.get((typ, c, stride))
                    if not p:
                        continue
                    r, f = fastest(("ryn", typ, c, stride, 0)), fastest(("floor", typ, c, stride, 0))
                    v = p["ratio"]
                    out.append("| %s | %d | %s | %.2f | %.2f (%.2f to %.2f) | %s |"
                               % (typ, stride, count_label(c), min(p["ryn_ns"]) / min(p["floor_ns"]),
                                  statistics.median(v), min(v), max(v),
                                  "%.2f" % (r / f) if r is not None and f is not None else ""))
        out.append("")

    shape_counts = sorted({k[2] for k in shape_times})
    if shape_times:
        big = max(shape_counts)
        out.append("## The software backend on every shape of data\n")
        out.append(
            "The same recurrence with the software extended type (what platforms without an x87 "
            "get), beside the native x87 backend and beside the recurrence carried in binary128 "
            "(__float128, in software on x86-64: what long double is on aarch64, riscv64 and s390x), "
            "on %d pairs with weights uniform in (0.05, 1.05], stride 1, all from one run of bench/run. "
            "Nanoseconds per pair, the fastest of %d repetitions.\n" % (big, shape_reps))
        out.append("| element | samples | native | soft | binary128 | soft / native | binary128 / soft |")
        out.append("|---|---|---:|---:|---:|---:|---:|")
        worst_soft, worst_near, worst_b128 = 0.0, 0.0, float("inf")
        worst_where = b128_where = ""
        for typ in TYPES:
            for shape, name in enumerate(SHAPES):
                na = fastest(("native", typ, big, shape), shape_times)
                so = fastest(("soft", typ, big, shape), shape_times)
                b128 = fastest(("binary128", typ, big, shape), shape_times)
                if na is None or so is None:
                    continue
                cells = [typ, name, "%.2f" % na, "%.2f" % so, "%.1f" % b128 if b128 else "",
                         "%.2f" % (so / na), "%.1f" % (b128 / so) if b128 else ""]
                out.append("| " + " | ".join(cells) + " |")
        spreads = defaultdict(list)  # slowest over fastest repetition, per benchmark
        for (backend, _, _, _), v in shape_times.items():
            if min(v) > 0:
                spreads[backend].append(max(v) / min(v))
        if spreads["soft"] and spreads["native"]:
            med = {b: sorted(v)[len(v) // 2] for b, v in spreads.items()}
            out.append("\nThe slowest repetition of a benchmark took %.2f times the fastest for the soft "
                       "backend, %.2f times for the native one (the median over the benchmarks). The soft "
                       "backend keeps its core's execution units busy and is the one that slows down when "
                       "the machine is shared, hence the repetitions." % (med["soft"], med["native"]))
        out.append("")
        out.append("Soft / native, and binary128 / soft, by the number of pairs in a call:\n")
        out.append("| element | samples | " + " | ".join(count_label(c) for c in shape_counts) + " |")
        out.append("|---|---|" + "---:|" * len(shape_counts))
        for typ in TYPES:
            for shape, name in enumerate(SHAPES):
                cells = []
                for c in shape_counts:
                    na = fastest(("native", typ, c, shape), shape_times)
                    so = fastest(("soft", typ, c, shape), shape_times)
                    b128 = fastest(("binary128", typ, c, shape), shape_times)
                    if na is None or so is None:
                        cells.append("")
                        continue
                    if c >= 256:
                        if so / na > worst_soft:
                            worst_soft, worst_where = so / na, "samples %s, %s pairs" % (name, count_label(c))
                        if shape == 0:
                            worst_near = max(worst_near, so / na)
                        if b128 and b128 / so < worst_b128:
                            worst_b128, b128_where = b128 / so, "samples %s, %s pairs" % (name, count_label(c))
                    cells.append("%.2f, %.1f" % (so / na, b128 / so) if b128 else "%.2f" % (so / na))
                out.append("| %s | %s | %s |" % (typ, name, " | ".join(cells)))
        out.append("")
        # The native backend's small calls are quoted once, from the table
        # against the floor; here only the soft backend's.
        small = min(shape_counts)
        v = [fastest(("soft", typ, small, shape), shape_times) for typ in TYPES for shape in range(len(SHAPES))]
        v = [x * small for x in v if x is not None]
        call = (" A call of %d pairs costs the soft backend %.0f to %.0f ns, the whole call, each type and shape."
                % (small, min(v), max(v))) if v else ""
        out.append("From 256 pairs up, the software backend takes at most **%.2f** times the native "
                   "backend's time per pair (%s; at most **%.2f** times on samples near the mean), and is at "
                   "least **%.1f** times as fast as the binary128 recurrence (%s).%s\n"
                   % (worst_soft, worst_where, worst_near, worst_b128, b128_where, call))
        print("soft / native at most %.2f (near the mean %.2f); binary128 / soft at least %.1f"
              % (worst_soft, worst_near, worst_b128))

    out.append("## Rejected pairs\n")
    out.append("Time per pair (ratio to the floor with the same rejections), stride 1, from the separate "
               "benchmarks, the fastest repetition of each.\n")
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
    out.append("Time per pair, and in parentheses its ratio to the floor's, both the fastest repetition.\n")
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
