"""ryn.dask.average on Dask arrays, computed on the synchronous and threaded
schedulers and on a distributed.LocalCluster of worker processes that this
module starts on the loopback interface: "sequential" gives ryn.average's
bits on the computed array whatever the chunking; "tree" gives the same
bits on every scheduler, run after run."""
import subprocess
import sys

import numpy as np
import pytest

import ryn
import support

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import ryn.dask  # noqa: E402  (after the skip: the module needs Dask)

SHAPE = (24, 1000)
CHUNKINGS = [(24, 1000), (5, 128), (24, (1, 999)), (7, (300, 1, 699))]


@pytest.fixture(scope="module")
def cluster(local_cluster):
    return local_cluster


@pytest.fixture(scope="module")
def arrays():
    g = support.rng(40)
    x = g.normal(1e3, 1.0, SHAPE)  # clustered: the order of the additions shows
    w = g.uniform(-0.25, 1, SHAPE)
    return x, w


def lazy(x, w, chunks, weighting, axis):
    X = da.from_array(x, chunks=chunks)
    if weighting == "none":
        return X, None, None
    if weighting == "1-D":
        return X, w[0], w[0]
    return X, da.from_array(w, chunks=chunks), w


CASES = [(axis, weighting) for axis in (None, 0, 1, (0, 1), -1, ()) for weighting in ("full", "none", "1-D")
         if weighting != "1-D" or axis in (1, -1)]


def computed(result, scheduler, client=None):
    if client is not None:
        return np.asarray(client.compute(result).result())
    return np.asarray(result.compute(scheduler=scheduler))


@pytest.mark.parametrize("chunks", CHUNKINGS, ids=str)
@pytest.mark.parametrize("axis, weighting", CASES, ids=str)
def test_sequential_gives_the_in_memory_bits_for_every_chunking(arrays, chunks, axis, weighting):
    x, w = arrays
    X, W, w_in_memory = lazy(x, w, chunks, weighting, axis)
    mean, total = ryn.dask.average(X, axis=axis, weights=W, returned=True, method="sequential")
    expected = ryn.average(x, axis=axis, weights=w_in_memory, returned=True)
    support.assert_same_bits(np.asarray(expected[0]), computed(mean, "threads"))
    support.assert_same_bits(np.asarray(expected[1]), computed(total, "threads"))


@pytest.mark.parametrize("method", ["tree", "sequential"])
@pytest.mark.parametrize("axis, weighting", [(None, "full"), (0, "none"), (1, "1-D"), ((0, 1), "full")], ids=str)
def test_the_same_bits_on_every_scheduler_run_after_run(arrays, cluster, method, axis, weighting):
    x, w = arrays
    X, W, w_in_memory = lazy(x, w, (5, 128), weighting, axis)
    result = ryn.dask.average(X, axis=axis, weights=W, returned=True, method=method)
    first = [computed(r, "sync") for r in result]
    for run in range(2):
        for want, r in zip(first, result):
            support.assert_same_bits(want, computed(r, "threads"))
            support.assert_same_bits(want, computed(r, None, cluster))
    np.testing.assert_allclose(first[0], ryn.average(x, axis=axis, weights=w_in_memory), rtol=1e-14)


def test_tree_results_stay_close_to_the_exact_mean_across_chunkings(arrays):
    x, w = arrays
    expected = ryn.average(x, weights=w)
    for chunks in CHUNKINGS:
        got = computed(ryn.dask.average(da.from_array(x, chunks=chunks), weights=da.from_array(w, chunks=chunks)),
                       "sync")
        np.testing.assert_allclose(got, expected, rtol=4e-16)


@pytest.mark.parametrize("dtype", [np.float32, np.longdouble], ids=lambda t: np.dtype(t).name)
def test_element_types_follow_ryn_average(arrays, dtype):
    x, w = (a.astype(dtype) for a in arrays)
    X, W = da.from_array(x, chunks=(5, 128)), da.from_array(w, chunks=(5, 128))
    support.assert_same_bits(ryn.average(x, axis=1, weights=w),
                             computed(ryn.dask.average(X, axis=1, weights=W, method="sequential"), "sync"))
    assert ryn.dask.average(X, weights=W).dtype == np.float64


def test_keepdims_numpy_inputs_and_errors(arrays):
    x, w = arrays
    got = ryn.dask.average(x, axis=0, weights=w, keepdims=True, method="sequential")
    assert got.shape == (1, SHAPE[1])
    support.assert_same_bits(ryn.average(x, axis=0, weights=w, keepdims=True), computed(got, "sync"))
    with pytest.raises(ValueError, match="method"):
        ryn.dask.average(x, method="pairwise")
    with pytest.raises(TypeError, match="ryn.dask.average: exact must be True or False"):
        ryn.dask.average(x, exact="no")
    with pytest.raises(ValueError, match="do not fit"):
        ryn.dask.average(x, axis=0, weights=w[0])
    # The axis rule of ryn.average, its messages naming this function.
    with pytest.raises(support.AxisError, match="ryn.dask.average: axis 2 is out of bounds"):
        ryn.dask.average(x, axis=2)
    with pytest.raises(ValueError, match=r"ryn.dask.average: repeated axis in \(0, -2\)"):
        ryn.dask.average(x, axis=(0, -2))
    with pytest.raises(TypeError, match="ryn.dask.average: axis must be None, an integer or a tuple"):
        ryn.dask.average(x, axis=(0, 1.0))


def test_masked_data_is_refused_not_averaged():
    x = np.array([1.0, 2.0, 100.0])
    masked = np.ma.array(x, mask=[0, 0, 1])
    for a, w in ((masked, None), (x, masked),
                 (da.ma.masked_array(da.from_array(x, chunks=2), mask=[0, 0, 1]), None)):
        with pytest.raises(TypeError, match="masked"):
            ryn.dask.average(a, weights=w).compute(scheduler="sync")


@pytest.mark.parametrize("method", ["tree", "sequential"])
def test_an_empty_kept_axis_gives_an_empty_result(method):
    got = computed(ryn.dask.average(da.ones((0, 3), chunks=2), axis=1, method=method), "sync")
    assert got.shape == (0,) and got.dtype == np.float64


@pytest.mark.parametrize("call", [
    lambda X: ryn.average(X),
    lambda X: ryn.average(np.ones(3), weights=X, exact=True),
    lambda X: ryn.WeightedMean().update(X),
    lambda X: ryn.ExactMean().update(np.ones(3), weights=X),
    lambda X: ryn.group_average(X, [0, 0, 1]),
], ids=["average", "weights", "WeightedMean", "ExactMean", "group_average"])
def test_dask_arrays_given_to_the_in_memory_functions_raise_naming_ryn_dask(call):
    X = da.from_array(np.array([1.0, 2.0, 3.0]), chunks=2)
    with pytest.raises(TypeError, match=r"are a Dask collection \(Array\): ryn.dask.average reduces"):
        call(X)


def test_an_object_whose_dask_graph_is_none_is_read_in_memory():
    # As an xarray object over a numpy array: it has the method, and no graph.
    class InMemory:
        def __dask_graph__(self):
            return None

        def __array__(self, dtype=None):
            return np.array([1.0, 3.0], dtype=dtype)

    assert ryn.average(InMemory()) == 2.0


def test_import_ryn_needs_no_dask():
    code = ("import sys; sys.modules['dask'] = None; import ryn; print(ryn.average([1.0, 3.0]))\n"
            "try:\n    ryn.dask\nexcept ImportError:\n    print('no dask')\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["2.0", "no", "dask"]


# Boolean indexing leaves chunks of unknown size (NaN): paired block by
# block with weights of the same chunks, or refused with what to do.
@pytest.mark.parametrize("method", ["tree", "sequential"])
@pytest.mark.parametrize("axis, weighting", [(None, "full"), (None, "none"), (0, "full"), (1, "full"),
                                             (1, "1-D"), ((0, 1), "full")], ids=str)
def test_unknown_chunk_sizes_work(arrays, method, axis, weighting):
    x, w = arrays
    keep = x[:, 0] > 1e3  # rows selected lazily: the row chunks' sizes are unknown
    X = da.from_array(x, chunks=(5, 128))
    W = da.from_array(w, chunks=(5, 128))
    Xu = X[da.from_array(keep, chunks=5)]
    assert np.isnan(Xu.shape[0])
    if weighting == "1-D":
        Wu, w_in_memory = W[0], w[0]
    else:
        Wu = None if weighting == "none" else W[da.from_array(keep, chunks=5)]
        w_in_memory = None if weighting == "none" else w[keep]
    got = ryn.dask.average(Xu, axis=axis, weights=Wu, method=method, keepdims=True)
    expected = ryn.average(x[keep], axis=axis, weights=w_in_memory, keepdims=True)
    if method == "sequential":
        support.assert_same_bits(expected, computed(got, "sync"))
    else:
        np.testing.assert_allclose(computed(got, "sync"), expected, rtol=1e-14)


def test_unknown_chunk_sizes_that_cannot_pair_say_to_compute_them(arrays):
    x, w = arrays
    X = da.from_array(x, chunks=(5, 128))
    Xu = X[da.from_array(x[:, 0] > 1e3, chunks=5)]
    with pytest.raises(ValueError, match=r"call compute_chunk_sizes\(\)"):
        ryn.dask.average(Xu, weights=da.from_array(w, chunks=(5, 128)))
    with pytest.raises(ValueError, match=r"call compute_chunk_sizes\(\)"):
        ryn.dask.average(X.T[:, da.from_array(x[:, 0] > 1e3, chunks=5)], axis=(0, 1), method="sequential")
    Xu.compute_chunk_sizes()
    support.assert_same_bits(ryn.average(x[x[:, 0] > 1e3]), computed(ryn.dask.average(Xu, method="sequential"),
                                                                      "sync"))


def test_threads_change_no_bit_and_are_checked_when_the_graph_is_built(arrays):
    x, w = arrays
    X, W = da.from_array(x, chunks=(24, 500)), da.from_array(w, chunks=(24, 500))
    one = computed(ryn.dask.average(X, axis=0, weights=W, threads=1), "threads")
    for n in (None, 3):
        support.assert_same_bits(one, computed(ryn.dask.average(X, axis=0, weights=W, threads=n), "threads"))
    with pytest.raises(ValueError, match="ryn.dask.average: threads"):
        ryn.dask.average(X, axis=0, threads=0)


# exact=True: the chunks' exact sums merged as a tree give ryn.average's
# exact bits whatever the chunking, the tree's shape and the scheduler.
@pytest.mark.parametrize("chunks", CHUNKINGS, ids=str)
@pytest.mark.parametrize("axis, weighting", CASES, ids=str)
def test_exact_gives_the_in_memory_bits_for_every_chunking(arrays, chunks, axis, weighting):
    x, w = arrays
    X, W, w_in_memory = lazy(x, w, chunks, weighting, axis)
    expected = ryn.average(x, axis=axis, weights=w_in_memory, returned=True, exact=True)
    for split_every in (None, 2):
        mean, total = ryn.dask.average(X, axis=axis, weights=W, returned=True, exact=True,
                                       split_every=split_every)
        support.assert_same_bits(np.asarray(expected[0]), computed(mean, "threads"))
        support.assert_same_bits(np.asarray(expected[1]), computed(total, "threads"))


@pytest.mark.parametrize("axis, weighting", [(None, "full"), (0, "none"), (1, "1-D"), ((0, 1), "full")], ids=str)
def test_exact_gives_the_same_bits_on_every_scheduler(arrays, cluster, axis, weighting):
    x, w = arrays
    expected = ryn.average(x, axis=axis, weights=None if weighting == "none" else (w[0] if weighting == "1-D" else w),
                           returned=True, exact=True)
    for chunks in ((5, 128), (7, (300, 1, 699))):
        X, W, _ = lazy(x, w, chunks, weighting, axis)
        result = ryn.dask.average(X, axis=axis, weights=W, returned=True, exact=True, keepdims=True)
        for want, r in zip(expected, result):
            want = np.asarray(want).reshape(r.shape)
            support.assert_same_bits(want, computed(r, "sync"))
            support.assert_same_bits(want, computed(r, None, cluster))


def test_exact_with_unknown_chunk_sizes_and_element_types(arrays):
    x, w = arrays
    keep = x[:, 0] > 1e3
    Xu = da.from_array(x, chunks=(5, 128))[da.from_array(keep, chunks=5)]
    Wu = da.from_array(w, chunks=(5, 128))[da.from_array(keep, chunks=5)]
    for axis in (None, 0, 1):
        support.assert_same_bits(ryn.average(x[keep], axis=axis, weights=w[keep], exact=True),
                                 computed(ryn.dask.average(Xu, axis=axis, weights=Wu, exact=True), "sync"))
    x32 = x.astype(np.float32)
    support.assert_same_bits(ryn.average(x32, axis=0, exact=True),
                             computed(ryn.dask.average(da.from_array(x32, chunks=(5, 128)), axis=0, exact=True),
                                      "sync"))
