"""ryn.xarray: xarray's weighted mean with ryn's means.  The structure of
each result (dims, coordinates, name, attributes) must be xarray's own;
each value must have the bits of ryn.average over its lane, and a
Dask-backed result the in-memory bits for every chunking and scheduler."""
import subprocess
import sys

import numpy as np
import pytest

import ryn
import support

xr = pytest.importorskip("xarray")


def field(dtype=np.float64, nt=12, nlat=9, nlon=16, nan_fraction=0.05, salt=0):
    """A (time, lat, lon) field with NaN samples, its coordinates and a
    non-index coordinate on each side, and cos(lat) area weights."""
    g = support.rng(salt)
    data = g.normal(280, 10, (nt, nlat, nlon))
    data[g.random(data.shape) < nan_fraction] = np.nan
    lat = np.linspace(-80, 80, nlat)
    da = xr.DataArray(data.astype(dtype), dims=("time", "lat", "lon"), name="tas", attrs={"units": "K"},
                      coords={"time": np.arange(nt), "lat": lat, "lon": np.arange(nlon) * 360.0 / nlon,
                              "month": ("time", np.arange(nt) % 12),
                              "land": (("lat", "lon"), g.random((nlat, nlon)) < 0.3)})
    weights = xr.DataArray(np.cos(np.deg2rad(lat)).astype(dtype), dims="lat", coords={"lat": lat},
                           name="area")
    return da, weights


def lanes_by_ryn(da, weights, dims, exact=True):
    """ryn.average on each lane, the NaN samples removed: the expected
    values, in xarray's result order."""
    x, w = xr.broadcast(da, weights)
    kept = [d for d in x.dims if d not in dims]
    x = x.transpose(*kept, *dims).values.reshape(-1, int(np.prod([x.sizes[d] for d in dims])))
    w = w.transpose(*kept, *dims).values.reshape(x.shape)
    out = []
    for xs, ws in zip(x, w):
        keep = ~np.isnan(xs)
        mean, total = ryn.average(xs[keep], weights=ws[keep], returned=True, exact=exact)
        out.append(np.nan if total == 0 else mean)
    return np.array(out).reshape([da.sizes.get(d, weights.sizes.get(d)) for d in kept])


DIMS = [("lat", "lon"), ("time",), ("lat",), ("time", "lat", "lon")]


@pytest.mark.parametrize("dims", DIMS, ids=str)
@pytest.mark.parametrize("exact", [True, False], ids=["exact", "recurrence"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_xarrays_structure_with_ryns_values(dims, exact, dtype):
    da, w = field(dtype)
    got = ryn.xarray.weighted(da, w, exact=exact).mean(dims)
    theirs = da.weighted(w).mean(dims)
    xr.testing.assert_allclose(theirs.astype(np.float64), got, rtol=1e-5 if dtype == np.float32 else 1e-12)
    assert got.dtype == np.float64  # a documented difference for float32
    assert got.dims == theirs.dims and got.name == theirs.name and got.attrs == {}
    assert set(got.coords) == set(theirs.coords)
    support.assert_same_bits(lanes_by_ryn(da, w, dims, exact), got.values)


def test_all_dims_by_default_and_the_attributes_on_request():
    da, w = field()
    got = ryn.xarray.weighted(da, w).mean(keep_attrs=True)
    assert got.dims == () and got.attrs == {"units": "K"}
    with xr.set_options(keep_attrs=True):  # None follows xarray's option
        assert ryn.xarray.weighted(da, w).mean("time").attrs == da.weighted(w).mean("time").attrs == {"units": "K"}
    support.assert_same_bits(lanes_by_ryn(da, w, ("time", "lat", "lon")).reshape(()), got.values)
    totals = ryn.xarray.weighted(da, w).sum_of_weights(("lat", "lon"))
    xr.testing.assert_allclose(da.weighted(w).sum_of_weights(("lat", "lon")), totals)


def test_datasets_reduce_each_variable():
    da, w = field()
    ds = xr.Dataset({"tas": da, "pr": da * 2, "orog": da.isel(time=0, drop=True)}, attrs={"title": "t"})
    got = ryn.xarray.weighted(ds, w).mean("time", keep_attrs=True)
    theirs = ds.weighted(w).mean("time", keep_attrs=True)
    xr.testing.assert_allclose(theirs, got)
    assert got.attrs == {"title": "t"} and list(got.data_vars) == list(theirs.data_vars)
    support.assert_same_bits(lanes_by_ryn(da, w, ("time",)), got.tas.values)


def test_the_documented_differences_from_xarray():
    ones = xr.DataArray([1.0, 2.0, 4.0], dims="x")
    # A negative weight is skipped, not added; a NaN weight too (xarray raises).
    w = xr.DataArray([1.0, -1.0, 1.0], dims="x")
    assert ryn.xarray.weighted(ones, w).mean().item() == 2.5
    assert ones.weighted(w).mean().item() == 3.0  # (1 - 2 + 4) / (1 - 1 + 1)
    nan_w = xr.DataArray([1.0, np.nan, 1.0], dims="x")
    assert ryn.xarray.weighted(ones, nan_w).mean().item() == 2.5
    with pytest.raises(ValueError):
        ones.weighted(nan_w).mean()
    # A lane with no accepted weight: NaN, as xarray gives it.
    empty = xr.DataArray([[np.nan, np.nan], [1.0, 3.0]], dims=("y", "x"))
    got = ryn.xarray.weighted(empty, xr.DataArray([1.0, 1.0], dims="x")).mean("x")
    assert np.isnan(got.values[0]) and got.values[1] == 2.0
    assert np.isnan(empty.weighted(xr.DataArray([1.0, 1.0], dims="x")).mean("x").values[0])
    # skipna=False keeps a NaN sample.
    assert np.isnan(ryn.xarray.weighted(empty, xr.DataArray([1.0, 1.0], dims="x")).mean(
        "x", skipna=False).values[0])


def test_errors_name_the_function():
    da, w = field()
    with pytest.raises(ValueError, match="ryn.xarray.weighted.*depth"):
        ryn.xarray.weighted(da, w).mean("depth")
    with pytest.raises(TypeError, match="weights must be a DataArray"):
        ryn.xarray.weighted(da, w.values)
    with pytest.raises(TypeError, match="skipna"):
        ryn.xarray.weighted(da, w).mean("time", skipna="yes")


def test_weights_are_never_materialised():
    # The broadcast weights are a strided view: ryn reads them in place.
    da, w = field(nt=50, nlat=90, nlon=180)
    import tracemalloc
    ryn.xarray.weighted(da, w).mean(("lat", "lon"))  # warm up
    tracemalloc.start()
    ryn.xarray.weighted(da, w).mean(("lat", "lon"))
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < da.nbytes / 4, "peak %d bytes for %d bytes of data" % (peak, da.nbytes)


CHUNKINGS = [{"time": 5}, {"time": 1, "lat": 4}, {"lat": 3, "lon": 5}]


@pytest.mark.parametrize("dims", DIMS[:3], ids=str)
def test_dask_backed_data_give_the_in_memory_bits_for_every_chunking(dims):
    pytest.importorskip("dask.array")
    da, w = field(nt=20)
    expected = ryn.xarray.weighted(da, w).mean(dims)
    for chunks in CHUNKINGS:
        lazy = ryn.xarray.weighted(da.chunk(chunks), w).mean(dims)
        assert lazy.chunks is not None, "the result is not lazy"
        support.assert_same_bits(expected.values, lazy.compute().values)
    support.assert_same_bits(expected.values,
                             ryn.xarray.weighted(da.chunk({"time": 7}), w.chunk({"lat": 2})).mean(dims).values)


def test_dask_on_a_local_cluster():
    distributed = pytest.importorskip("distributed")
    da, w = field(nt=20)
    expected = ryn.xarray.weighted(da, w).mean("time")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        for chunks in CHUNKINGS:
            got = ryn.xarray.weighted(da.chunk(chunks), w).mean("time").compute()
            support.assert_same_bits(expected.values, got.values)


def test_import_ryn_imports_no_xarray():
    code = "import sys; import ryn; ryn.average([1.0]); print('xarray' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"
