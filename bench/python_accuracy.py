#!/usr/bin/python3
"""How far numpy.average (and ryn.average's recurrence) land from the
correctly rounded weighted mean, in ulps, on the accuracy report's data
shapes; writes the table into docs/accuracy.md between its numpy-accuracy
markers (added at the end of the file when it has none).

    VENV/bin/python bench/python_accuracy.py [--docs docs/accuracy.md]

The reference is ryn.average(..., exact=True), the correctly rounded mean,
which the package's tests check against exact Fraction arithmetic.  The
distance is counted in doubles between the two results (0: the correctly
rounded mean itself).  bench/run_python runs this.
"""
import argparse
import os
import sys

import numpy as np

import ryn
from doc_markers import put_between_markers

SEED = 20261225
COUNTS = [10**3, 10**4, 10**5, 10**6]
MARKER = "numpy-accuracy"


def clustered(g, n):
    return g.uniform(2.0**-10, 1.0, n), 1e6 + g.uniform(-1.0, 1.0, n)


def wide_weights(g, n):
    return np.exp2(g.uniform(-40.0, 40.0, n)), g.uniform(0.0, 1000.0, n)


def alternating(g, n):
    x = np.where(np.arange(n) % 2 == 0, 1e6, -1e6) + g.uniform(0.0, 1.0, n)
    return g.uniform(0.5, 1.0, n), x


DATASETS = [("clustered", "samples 10^6 + U(-1,1), weights U(2^-10,1)", clustered),
            ("wide_weights", "weights 2^U(-40,40), samples U(0,1000)", wide_weights),
            ("alternating", "samples ±10^6 + U(0,1) alternating, weights U(0.5,1)", alternating)]

ROUTINES = [
    ("numpy.average, float64", lambda w, x: np.average(x, weights=w)),
    ("numpy.average, float32 data", lambda w, x: np.average(x.astype(np.float32), weights=w.astype(np.float32))),
    ("ryn.average (recurrence), float64", lambda w, x: ryn.average(x, weights=w)),
]


def ordinal(v):
    """v's position on the line of its type's values (float64 or float32),
    as an integer."""
    signed = np.int64 if v.dtype == np.float64 else np.int32
    i = int(v.view(signed))
    return i if i >= 0 else -(i & ~(1 << (8 * v.itemsize - 1)))


def ulps(a, b):
    """The distance of a from b counted in values of a's type (b rounded to it)."""
    a = np.asarray(a)
    return abs(ordinal(a) - ordinal(np.asarray(b).astype(a.dtype)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", help="put the table into this file (e.g. docs/accuracy.md)")
    args = parser.parse_args()
    worst = {(r, d): 0 for r, _ in ROUTINES for d, _, _ in DATASETS}
    for d, _, fill in DATASETS:
        for n in COUNTS:
            g = np.random.default_rng([SEED, n])
            w, x = fill(g, n)
            for r, f in ROUTINES:
                if "float32" in r:  # the data as float32: the reference on the same values
                    exact = ryn.average(x.astype(np.float32), weights=w.astype(np.float32), exact=True)
                else:
                    exact = ryn.average(x, weights=w, exact=True)
                worst[(r, d)] = max(worst[(r, d)], ulps(f(w, x), exact))
    lines = ["## numpy.average against the correctly rounded mean\n",
             "Written by `bench/python_accuracy.py` (numpy %s): the largest distance, in doubles, of each "
             "routine's result from the correctly rounded mean (`ryn.average(..., exact=True)`, whose "
             "distance is 0 by definition) over counts %s, one fixed seed. The float32 row takes the "
             "data rounded to float32; numpy then returns float32, so its distance is counted in "
             "float32 values from the correctly rounded mean of the float32 data, rounded to float32.\n"
             % (np.__version__, ", ".join("10^%d" % round(np.log10(n)) for n in COUNTS)),
             "| routine | " + " | ".join(d for d, _, _ in DATASETS) + " |",
             "|---|" + "---:|" * len(DATASETS)]
    for r, _ in ROUTINES:
        lines.append("| %s | %s |" % (r, " | ".join("%d" % worst[(r, d)] for d, _, _ in DATASETS)))
    lines.append("\nData sets: " + "; ".join("**%s**: %s" % (d, t) for d, t, _ in DATASETS) + ".")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.docs:
        if "<!-- %s:begin -->" % MARKER not in open(args.docs).read():
            with open(args.docs, "a") as f:
                f.write("\n<!-- %s:begin -->\n<!-- %s:end -->\n" % (MARKER, MARKER))
        put_between_markers(args.docs, MARKER, text)


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main()
