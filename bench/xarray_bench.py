#!/usr/bin/python3
"""Weighted means of an xarray field: ryn.xarray.weighted(...).mean against
xarray's own obj.weighted(...).mean, on the same DataArray, in one run, in
memory and on Dask (chunks of 30 time steps, the threaded scheduler);
writes the report between the xarray-bench markers of docs/python.md.

    VENV/bin/python bench/xarray_bench.py [--docs docs/python.md] [--quick]

The field is time x lat x lon = 240 x 180 x 360 (a 1-degree monthly
field over 20 years), samples near 280 with 5% NaN (a land mask along the
lat and lon, the same every month), float32 and float64; the area weights
are cos(lat), the time weights the days of each month.  ryn uses every CPU
the process may (ryn.default_threads()), and Dask its threaded scheduler,
as both do by default.  Each figure is the median of REPEATS runs, the
contenders' runs interleaved.  Before timing, each case checks that ryn's
Dask result has the bits of its in-memory one.
"""
import argparse
import datetime
import platform
import sys

import dask
import numpy as np
import xarray as xr

import ryn
import ryn.xarray
from doc_markers import cpu_name, median_seconds, put_between_markers

SEED = 20270104
REPEATS = 7
SHAPE = (240, 180, 360)
CHUNKS = {"time": 30}
TARGET = 0.5  # ryn at most this fraction of xarray's time


def field(dtype, shape):
    nt, nlat, nlon = shape
    g = np.random.default_rng(SEED)
    data = (280 + 10 * g.standard_normal(shape)).astype(dtype)
    data[:, g.random((nlat, nlon)) < 0.05] = np.nan
    lat = np.linspace(-89.5, 89.5, nlat)
    da = xr.DataArray(data, dims=("time", "lat", "lon"), name="tas",
                      coords={"time": np.arange(nt), "lat": lat, "lon": np.arange(nlon) + 0.5})
    area = xr.DataArray(np.cos(np.deg2rad(lat)).astype(dtype), dims="lat", coords={"lat": lat})
    days = xr.DataArray(np.tile([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31], nt // 12 + 1)[:nt]
                        .astype(dtype), dims="time", coords={"time": np.arange(nt)})
    return da, area, days


def median_ms(calls, repeats):
    return {name: 1e3 * s for name, s in median_seconds(calls, repeats).items()}


def cases(repeats, shape):
    rows = []
    with dask.config.set(scheduler="threads"):
        for dtype in (np.float64, np.float32):
            da, area, days = field(dtype, shape)
            lazy = da.chunk(CHUNKS)
            for what, weights, dims in (("area-weighted over (lat, lon)", area, ("lat", "lon")),
                                        ("time-weighted over time", days, "time")):
                ours = ryn.xarray.weighted(da, weights).mean(dims)
                ours_lazy = ryn.xarray.weighted(lazy, weights).mean(dims).compute()
                if not np.array_equal(ours.values.view(np.uint64), ours_lazy.values.view(np.uint64)):
                    sys.exit("xarray_bench: %s, %s: the Dask result differs from the in-memory one"
                             % (np.dtype(dtype).name, what))
                ms = median_ms({
                    "xarray": lambda: da.weighted(weights).mean(dims).values,
                    "ryn": lambda: ryn.xarray.weighted(da, weights).mean(dims).values,
                    "xarray dask": lambda: lazy.weighted(weights).mean(dims).compute(),
                    "ryn dask": lambda: ryn.xarray.weighted(lazy, weights).mean(dims).compute(),
                }, repeats)
                rows.append((np.dtype(dtype).name, what, ms))
    return rows


def report(rows, repeats, shape, quick):
    out = ["Written by bench/xarray_bench.py (bench/run_python) on %s, %s, %s; xarray %s, Dask %s, "
           "ryn.default_threads() %d; %d runs%s." % (
               cpu_name(), platform.python_version(), datetime.date.today().isoformat(), xr.__version__,
               dask.__version__, ryn.default_threads(), repeats, ", quick" if quick else ""), "",
           "Median milliseconds per call on a %d x %d x %d (time, lat, lon) field with 5%% NaN; Dask with "
           "chunks of 30 time steps on the threaded scheduler.  *ryn / xarray* divides ryn's time by "
           "xarray's (target at most %.1f); ryn's Dask result had its in-memory bits." % (shape + (TARGET,)),
           "",
           "| element | mean | xarray | ryn | ryn / xarray | xarray, Dask | ryn, Dask | ryn / xarray, Dask |",
           "|---|---|---:|---:|---:|---:|---:|---:|"]
    for dtype, what, ms in rows:
        out.append("| %s | %s | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |" % (
            dtype, what, ms["xarray"], ms["ryn"], ms["ryn"] / ms["xarray"], ms["xarray dask"],
            ms["ryn dask"], ms["ryn dask"] / ms["xarray dask"]))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", help="put the report between the xarray-bench markers of this file")
    parser.add_argument("--quick", action="store_true", help="a smaller field, 3 runs: a smoke test")
    args = parser.parse_args()
    repeats, shape = (3, (24, 45, 90)) if args.quick else (REPEATS, SHAPE)
    text = report(cases(repeats, shape), repeats, shape, args.quick)
    print(text)
    if args.docs and not args.quick:
        put_between_markers(args.docs, "xarray-bench", text)


if __name__ == "__main__":
    main()
