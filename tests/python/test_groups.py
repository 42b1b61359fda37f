"""ryn.group_average and ryn.pandas.group_average: every group's result is
ryn.average's bits over that group's rows gathered in row order, on layouts
of one group, a group per row, skewed sizes, empty groups and groups whose
weights are all rejected; bad codes raise and say which; pandas' keys (NA,
categorical, unsorted, several) give pandas' own index."""
import subprocess
import sys
import zlib

import numpy as np
import pytest

import ryn
import support


def layout(name, n, g):
    if name == "one group":
        return np.zeros(n, dtype=np.int64), 1
    if name == "a group per row":
        return g.permutation(n), n
    if name == "skewed":
        return np.minimum(g.geometric(0.3, n) - 1, 19), 20
    if name == "empty groups":
        return 2 * g.integers(0, 10, n) + 1, 23  # even codes and 21, 22 never occur
    raise AssertionError(name)


LAYOUTS = ["one group", "a group per row", "skewed", "empty groups"]


def reference(x, codes, w, ngroups, exact=False):
    # ryn.average on each group's rows: the recurrence's one call, or the
    # correctly rounded mean, itself checked against a rational reference.
    means, totals = np.zeros(ngroups), np.zeros(ngroups)
    for k in range(ngroups):
        rows = codes == k
        means[k], totals[k] = ryn.average(x[rows], weights=None if w is None else w[rows], returned=True,
                                          exact=exact)
    return means, totals


@pytest.mark.parametrize("name", LAYOUTS)
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.longdouble, np.int32])
def test_each_group_is_the_average_of_its_rows(name, dtype):
    g = support.rng(zlib.crc32((name + np.dtype(dtype).char).encode()) % 1000)
    n = 500
    codes, ngroups = layout(name, n, g)
    x = g.normal(1e3, 1.0, n).astype(dtype) if dtype != np.int32 else g.integers(-5, 5, n).astype(dtype)
    w = g.uniform(-0.25, 1, n).astype(dtype if dtype != np.int32 else np.float64)
    w[codes == 1] = -1.0  # a group whose every weight is rejected
    x[:3] = [np.nan, 1, 2] if dtype != np.int32 else [7, 1, 2]
    means, totals = ryn.group_average(x, codes, weights=w, ngroups=ngroups, returned=True)
    expected_means, expected_totals = reference(x, codes, w, ngroups)
    support.assert_same_bits(expected_means, means)
    support.assert_same_bits(expected_totals, totals)
    support.assert_same_bits(expected_means, ryn.group_average(x, codes, w, ngroups=ngroups))
    means, totals = ryn.group_average(x, codes, weights=w, ngroups=ngroups, returned=True, exact=True)
    expected_means, expected_totals = reference(x, codes, w, ngroups, exact=True)
    support.assert_same_bits(expected_means, means)
    support.assert_same_bits(expected_totals, totals)


def test_columns_strides_and_unit_weights():
    g = support.rng(3)
    codes = g.integers(0, 7, 300).astype(np.uint16)
    x = g.normal(size=(300, 3))
    swapped = x[::2, 1].astype(x.dtype.newbyteorder())  # strided column, other byte order
    means = ryn.group_average(x, codes)
    assert means.shape == (7, 3)
    for j in range(3):
        support.assert_same_bits(reference(x[:, j], codes, None, 7)[0], means[:, j])
    support.assert_same_bits(reference(x[::2, 1], codes[::2], None, 7)[0],
                             ryn.group_average(swapped, codes[::2]))


def test_ngroups_default_and_empty_input():
    support.assert_same_bits(np.array([0.0, 0.0, 2.0]), ryn.group_average([2.0], [2]))
    m, t = ryn.group_average(np.zeros(0), np.zeros(0, dtype=np.int64), ngroups=2, returned=True)
    support.assert_same_bits(np.zeros(2), m)
    support.assert_same_bits(np.zeros(2), t)
    assert ryn.group_average(np.zeros(0), np.zeros(0, dtype=np.int64)).shape == (0,)


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("codes, ngroups, row", [
    ([0, 1, -1, 0], 2, 2),
    ([0, 2, 1, 5], 2, 1),
    ([np.iinfo(np.int64).min, 0, 0, 0], 2, 0),
    (np.array([0, 0, 0, 2 ** 63], dtype=np.uint64), 2, 3),
    ([0, 0, 0, 0], 0, 0),
])
def test_bad_codes_raise_and_name_the_row(codes, ngroups, row, exact):
    with pytest.raises(ValueError, match="at row %d " % row):
        ryn.group_average(np.ones(4), codes, np.ones(4), ngroups=ngroups, exact=exact)


# From 65536 rows on, the pass spreads the groups over threads (in ranges of
# consecutive codes), and the correctly rounded one keeps a compact state a
# group for float64 and float32 (the others, and any call with a value a
# state cannot hold, sort the rows by group): each group's own call's bits,
# whatever the number of threads, and the same first bad row.
@pytest.mark.parametrize("exact, nan", [(False, True), (True, True), (True, False)])
@pytest.mark.parametrize("name", ["a group per row", "skewed", "empty groups", "sorted"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.longdouble])
def test_threads_give_the_bits_of_one(name, dtype, exact, nan):
    g = support.rng(zlib.crc32((name + str(exact) + str(nan)).encode()) % 1000)
    n = 70001
    if name == "sorted":
        codes, ngroups = np.sort(g.integers(0, 500, n)), 500
    else:
        codes, ngroups = layout(name, n, g)
    x = g.normal(1e3, 1.0, n).astype(dtype)
    w = g.uniform(-0.25, 1, n).astype(dtype)
    if nan:
        x[7] = np.nan  # one group's NaN: the others' bits tell the orders apart
    one = ryn.group_average(x, codes, w, ngroups=ngroups, returned=True, exact=exact, threads=1)
    for k in range(0, ngroups, max(1, ngroups // 25)):  # some groups against their own call
        rows = codes == k
        m, t = ryn.average(x[rows], weights=w[rows], returned=True, exact=exact)
        support.assert_same_bits(np.array([m, t]), np.array([one[0][k], one[1][k]]))
    for threads in (2, 7):
        got = ryn.group_average(x, codes, w, ngroups=ngroups, returned=True, exact=exact, threads=threads)
        support.assert_same_bits(one[0], got[0])
        support.assert_same_bits(one[1], got[1])
    # Unit weights, and samples and codes read with a stride.
    support.assert_same_bits(ryn.group_average(x, codes, ngroups=ngroups, exact=exact, threads=1),
                             ryn.group_average(x, codes, ngroups=ngroups, exact=exact, threads=7))
    xs, cs = np.repeat(x, 2)[::2], np.repeat(codes, 2)[::2]
    support.assert_same_bits(one[0], ryn.group_average(xs, cs, w, ngroups=ngroups, exact=exact, threads=7))
    codes = codes.copy()
    codes[[40000, 69000]] = [ngroups, -1]
    with pytest.raises(ValueError, match="at row 40000 "):
        ryn.group_average(x, codes, w, ngroups=ngroups, exact=exact, threads=4)


@pytest.mark.parametrize("codes, error", [
    (np.array([0.0, 1.0]), TypeError),
    (np.zeros((2, 1), dtype=np.int64), ValueError),
    (np.zeros(3, dtype=np.int64), ValueError),
])
def test_codes_of_the_wrong_kind_or_shape(codes, error):
    with pytest.raises(error):
        ryn.group_average(np.ones(2), codes)


# ---------------------------------------------------------------------------
# pandas.

pd = pytest.importorskip("pandas")
import ryn.pandas  # noqa: E402  (after the skip: the module needs pandas)


def frame(n=400, seed=5):
    g = support.rng(seed)
    keys = np.array(["d", "b", None, "a", "c"], dtype=object)[g.integers(0, 5, n)]
    return pd.DataFrame({
        "k": keys,
        "cat": pd.Categorical(keys, categories=["e", "d", "c", "b", "a"]),
        "j": g.integers(0, 3, n),
        # Integer keys, which ryn.pandas codes itself by a table over their
        # span: negative and gapped, narrow unsigned, and too sparse for a
        # table (pandas' codes then).
        "m": g.integers(-3, 3, n) * 7 - 2 ** 40,
        "u": g.integers(0, 9, n).astype(np.uint8),
        "s": g.integers(0, 4, n) << 60,
        "i8": g.integers(-100, 101, n).astype(np.int8),  # a span wider than int8
        "x": g.normal(1e3, 1.0, n),
        "y": pd.array(np.where(g.uniform(size=n) < 0.02, None, g.normal(size=n)), dtype="Float64"),
        "w": pd.array(np.where(g.uniform(size=n) < 0.05, None, g.uniform(-0.2, 1, n)), dtype="Float64"),
    })


def by_apply(grouped, columns, weights, exact=False):
    # What ryn.pandas.group_average stands for: ryn.average on each group
    # that has rows (apply gives NaN for some unobserved categories, or
    # leaves them out), skipping NaN samples as the pandas front end does
    # by default.
    def one(g):
        return pd.Series({c: ryn.average(g[c], weights=None if weights is None else g[weights], exact=exact,
                                         skipna=True)
                          for c in columns})
    sizes = grouped.size()
    out = grouped.apply(one)
    return out[out.index.isin(sizes.index[sizes.to_numpy() > 0])]


@pytest.mark.parametrize("by, options", [
    ("k", {}),
    ("k", {"sort": False}),
    ("k", {"dropna": False}),
    ("cat", {}),
    ("cat", {"observed": True, "sort": False}),
    (["j", "k"], {}),
    (["cat", "j"], {}),  # every combination of the keys' values
    (["j", "cat"], {"sort": False}),
    ("m", {}),
    ("u", {}),
    ("s", {}),
    ("i8", {}),
], ids=str)
@pytest.mark.parametrize("weights", ["w", None])
def test_pandas_matches_the_per_group_average(by, options, weights):
    df = frame()
    grouped = df.groupby(by, **options)
    got = ryn.pandas.group_average(grouped, ["x", "y"], weights=weights)
    expected = by_apply(grouped, ["x", "y"], weights)
    pd.testing.assert_index_equal(grouped.size().index, got.index)
    observed = got.loc[expected.index]  # apply leaves out unobserved categories
    for c in ("x", "y"):
        support.assert_same_bits(expected[c].to_numpy(np.float64), observed[c].to_numpy())
    unobserved = got.index.difference(expected.index)
    support.assert_same_bits(np.zeros(len(unobserved)), got.loc[unobserved, "x"].to_numpy())
    exact = ryn.pandas.group_average(grouped, ["x", "y"], weights=weights, exact=True)
    expected = by_apply(grouped, ["x", "y"], weights, exact=True)
    for c in ("x", "y"):
        support.assert_same_bits(expected[c].to_numpy(np.float64), exact.loc[expected.index, c].to_numpy())


def test_pandas_single_column_totals_and_frame_with_by():
    df = frame(seed=6)
    s, t = ryn.pandas.group_average(df, "x", weights="w", by="k", returned=True)
    assert isinstance(s, pd.Series) and s.name == "x"
    m, tot = ryn.group_average(df.x[df.k == "b"], np.zeros((df.k == "b").sum(), dtype=np.int64),
                               weights=df.w[df.k == "b"], returned=True)
    support.assert_same_bits(m, s.loc[["b"]].to_numpy())
    support.assert_same_bits(tot, t.loc[["b"]].to_numpy())
    with pytest.raises(TypeError):
        ryn.pandas.group_average(df, "x")


# What ryn.pandas.group_average takes as weights: a column label, an array of
# one weight per row (by position), or a Series, aligned on the frame's index
# as pandas aligns it.


def shuffled_frame():
    df = frame(seed=11)
    df.index = support.rng(11).permutation(len(df)) * 3 + 1000  # no label is a position
    return df


@pytest.mark.parametrize("exact", [False, True])
def test_pandas_weights_as_a_series_are_aligned_on_the_index(exact):
    df = shuffled_frame()
    grouped = df.groupby("k")
    by_label = ryn.pandas.group_average(grouped, ["x", "y"], weights="w", exact=exact)
    plain = df.w.to_numpy(np.float64, na_value=np.nan)
    by_position = ryn.pandas.group_average(grouped, ["x", "y"], weights=plain, exact=exact)
    shuffled = df.w.sample(frac=1.0, random_state=3)
    assert not shuffled.index.equals(df.index)
    by_series = ryn.pandas.group_average(grouped, ["x", "y"], weights=shuffled, exact=exact)
    for c in ("x", "y"):
        support.assert_same_bits(by_label[c].to_numpy(), by_position[c].to_numpy())
        support.assert_same_bits(by_label[c].to_numpy(), by_series[c].to_numpy())


@pytest.mark.parametrize("weights", [
    lambda df: df.w.reset_index(drop=True),   # positions, not the frame's labels
    lambda df: df.w.iloc[1:],                 # a label missing
    lambda df: pd.concat([df.w, df.w.iloc[:1]]),  # a label twice
], ids=["other labels", "a label missing", "a label twice"])
def test_pandas_weights_of_another_index_raise(weights):
    df = shuffled_frame()
    with pytest.raises(ValueError, match="ryn.pandas.group_average: the weights' index"):
        ryn.pandas.group_average(df.groupby("k"), "x", weights=weights(df))


@pytest.mark.parametrize("label", ["wt", 7], ids=repr)
@pytest.mark.parametrize("exact", [False, True])
def test_pandas_a_weights_label_not_in_the_frame_is_a_key_error(label, exact):
    df = frame(n=10)
    with pytest.raises(KeyError) as raised:
        ryn.pandas.group_average(df.groupby("k"), "x", weights=label, exact=exact)
    assert raised.value.args == (label,)


@pytest.mark.parametrize("exact", [False, True])
def test_pandas_a_grouped_series_is_its_frames_column(exact):
    df = shuffled_frame()
    expected, totals = ryn.pandas.group_average(df.groupby("k"), "y", weights="w", returned=True, exact=exact)
    shuffled = df.w.sample(frac=1.0, random_state=4)
    for values in (None, "y", ["y"]):
        got, got_totals = ryn.pandas.group_average(df.groupby("k")["y"], values, weights=shuffled, returned=True,
                                                   exact=exact)
        assert isinstance(got, pd.Series if values != ["y"] else pd.DataFrame)
        pd.testing.assert_index_equal(expected.index, got.index)
        support.assert_same_bits(expected.to_numpy(), np.asarray(got).reshape(-1))
        support.assert_same_bits(totals.to_numpy(), got_totals.to_numpy())
    with pytest.raises(TypeError, match=r"a SeriesGroupBy has no columns .*df\['w'\]"):
        ryn.pandas.group_average(df.groupby("k")["y"], weights="w")
    with pytest.raises(KeyError):
        ryn.pandas.group_average(df.groupby("k")["y"], "x")
    with pytest.raises(TypeError, match="give the values' column label"):
        ryn.pandas.group_average(df.groupby("k"), weights="w")


@pytest.mark.parametrize("by", ["k", ["j", "k"], "cat", ["cat", "j"], lambda df: df.j.to_numpy(),
                                lambda df: ["k", df.j.rename("other")]],
                         ids=["column", "columns", "categorical", "categorical and column", "an array",
                              "a column and a Series"])
@pytest.mark.parametrize("values", ["x", ["x", "y"]], ids=str)
def test_pandas_as_index_false_gives_the_keys_as_columns(by, values):
    df = frame(seed=14)
    by = by(df) if callable(by) else by
    expected, totals = ryn.pandas.group_average(df.groupby(by), values, weights="w", returned=True)
    grouped = df.groupby(by, as_index=False)
    got, got_totals = ryn.pandas.group_average(grouped, values, weights="w", returned=True)
    layout = grouped[values].sum()  # pandas' own: the keys' columns, then the values'
    assert isinstance(got, pd.DataFrame) and list(got.columns) == list(layout.columns)
    pd.testing.assert_frame_equal(layout.drop(columns=values), got.drop(columns=values))
    support.assert_same_bits(np.asarray(expected).reshape(len(got), -1), got[values].to_numpy().reshape(len(got), -1))
    pd.testing.assert_index_equal(got.index, got_totals.index)
    support.assert_same_bits(totals.to_numpy(), got_totals.to_numpy())


ATTRIBUTE_PROBE = r"""
import sys
import pandas as pd
if sys.argv[1] == "pandas":
    sys.modules["dask"] = None  # the pandas front end needs no Dask
import ryn
df = pd.DataFrame({"k": [1, 0, 1], "x": [1.0, 2.0, 4.0], "w": [1.0, 1.0, 3.0]})
if sys.argv[1] == "pandas":
    result = ryn.pandas.group_average(df.groupby("k"), "x", weights="w")
else:
    import dask.dataframe as dd
    result = ryn.dask.group_average(dd.from_pandas(df, npartitions=1), "x", weights="w", by="k").compute()
print(getattr(ryn, sys.argv[1]).__name__, result.to_dict())
"""


@pytest.mark.parametrize("name", ["pandas", "dask"])
def test_the_front_ends_are_attributes_of_ryn_on_first_use(name):
    if name == "dask":
        pytest.importorskip("dask.dataframe")
    # A fresh interpreter, so that nothing has imported the submodule first.
    out = subprocess.run([sys.executable, "-c", ATTRIBUTE_PROBE, name], capture_output=True, text=True,
                         check=True).stdout
    assert out.strip() == "ryn.%s {0: 2.0, 1: 3.25}" % name


# ---------------------------------------------------------------------------
# Dask DataFrames: with one partition the pandas bits; with several, bits
# that depend on the partitioning alone, the same on the synchronous
# scheduler and on a LocalCluster of worker processes on the loopback
# interface.

dd = pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")
import ryn.dask  # noqa: E402


@pytest.fixture(scope="module")
def client(local_cluster):
    return local_cluster


DASK_CASES = [("k", {}), ("k", {"sort": False, "dropna": False}), (["j", "k"], {})]


@pytest.mark.parametrize("by, options", DASK_CASES, ids=str)
def test_dask_one_partition_is_the_pandas_result(by, options):
    df = frame(seed=7)
    expected, totals = ryn.pandas.group_average(df.groupby(by, **options), ["x", "y"], weights="w",
                                                returned=True)
    lazy, lazy_totals = ryn.dask.group_average(dd.from_pandas(df, npartitions=1), ["x", "y"], weights="w",
                                               by=by, returned=True, **options)
    got, got_totals = lazy.compute(scheduler="sync"), lazy_totals.compute(scheduler="sync")
    pd.testing.assert_index_equal(expected.index, got.index)
    for c in ("x", "y"):
        support.assert_same_bits(expected[c].to_numpy(), got[c].to_numpy())
    support.assert_same_bits(totals.to_numpy(), got_totals.to_numpy())


@pytest.mark.parametrize("npartitions, split_every", [(5, None), (9, 2)])
def test_dask_partitions_give_the_same_bits_on_every_scheduler(client, npartitions, split_every):
    df = frame(n=3000, seed=8)
    ddf = dd.from_pandas(df, npartitions=npartitions)
    lazy = ryn.dask.group_average(ddf, "x", weights="w", by="k", split_every=split_every)
    sync = lazy.compute(scheduler="sync")
    cluster = client.compute(lazy).result()
    pd.testing.assert_index_equal(sync.index, cluster.index)
    support.assert_same_bits(sync.to_numpy(), cluster.to_numpy())
    pd.testing.assert_index_equal(ryn.pandas.group_average(df, "x", weights="w", by="k").index, sync.index)


@pytest.mark.parametrize("by, options", DASK_CASES, ids=str)
def test_dask_exact_is_the_pandas_result_for_every_partitioning_and_scheduler(client, by, options):
    df = frame(n=2000, seed=9)
    expected = ryn.pandas.group_average(df.groupby(by, **options), ["x", "y"], weights="w", exact=True)
    for npartitions, split_every in [(1, None), (6, 2), (11, None)]:
        lazy = ryn.dask.group_average(dd.from_pandas(df, npartitions=npartitions), ["x", "y"], weights="w", by=by,
                                      exact=True, split_every=split_every, **options)
        for got in (lazy.compute(scheduler="sync"), client.compute(lazy).result()):
            pd.testing.assert_index_equal(expected.index, got.index)
            for c in ("x", "y"):
                support.assert_same_bits(expected[c].to_numpy(), got[c].to_numpy())


# Keys that some partitions lack: the merge takes each key's states from the
# partitions that have it (an empty state for the others).
@pytest.mark.parametrize("exact", [False, True])
def test_dask_keys_missing_from_partitions(exact):
    df = pd.DataFrame({"k": [0, 1, 0], "x": [1.0, 2.0, 3.0], "w": 1.0})
    got = ryn.dask.group_average(dd.from_pandas(df, npartitions=2), "x", weights="w", by="k", exact=exact)
    assert got.compute(scheduler="sync").to_dict() == {0: 2.0, 1: 2.0}


def test_dask_exact_with_sorted_keys_spread_over_partitions():
    df = frame(n=1000, seed=12).sort_values("k", kind="stable")  # most partitions hold one or two keys
    expected = ryn.pandas.group_average(df.groupby("k"), ["x", "y"], weights="w", exact=True)
    for npartitions, split_every in [(7, None), (13, 2)]:
        got = ryn.dask.group_average(dd.from_pandas(df, npartitions=npartitions, sort=False), ["x", "y"],
                                     weights="w", by="k", exact=True, split_every=split_every)
        got = got.compute(scheduler="sync")
        pd.testing.assert_index_equal(expected.index, got.index)
        for c in ("x", "y"):
            support.assert_same_bits(expected[c].to_numpy(), got[c].to_numpy())


# A partition's exact sums, by one call of the C library: each group's bytes
# those of an ExactMean over its rows, for groups the compact states hold
# and groups they spill (NaN and infinite values, spreads whose encodings
# outgrow the output's first size), groups of no row, and the rows of NA
# keys (code ngroups) left out.
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.longdouble])
def test_dask_partition_encodings_are_each_groups_accumulator(dtype):
    g = support.rng(zlib.crc32(np.dtype(dtype).char.encode()) % 1000)
    n, ngroups = 4000, 60
    codes = g.integers(0, ngroups + 1, n)
    codes[(codes >= 10) & (codes < 15)] = 0  # groups 10 to 14 have no row
    x = g.normal(1e3, 1.0, n)
    w = g.uniform(-0.2, 1, n)
    reach = 1000 if np.finfo(dtype).maxexp > 1000 else 100
    wide = codes >= 20
    x[wide] *= 2.0 ** g.integers(-reach, reach, wide.sum())
    w[wide] *= 2.0 ** g.integers(-reach, reach, wide.sum())
    x, w = x.astype(dtype), w.astype(dtype)
    x[np.flatnonzero(codes == 2)[:2]] = np.nan
    w[np.flatnonzero(codes == 3)[:1]] = np.inf
    x[np.flatnonzero(codes == 4)[:3]] = [np.inf, -np.inf, np.inf]
    x[np.flatnonzero(codes == 5)[:1]] = -np.inf
    encoded = ryn.dask._exact_encoded(x, codes, w, ngroups, "test")
    assert encoded.dtype == object and encoded.shape == (ngroups,)
    for k in range(ngroups):
        rows = codes == k
        assert encoded[k] == ryn.ExactMean().update(x[rows], weights=w[rows]).to_bytes(), k
    codes[17] = -1
    with pytest.raises(ValueError, match="test: group code -1 at row 17"):
        ryn.dask._exact_encoded(x, codes, w, ngroups, "test")


def test_dask_exact_with_special_values_and_wide_spreads():
    g = support.rng(21)
    n = 2000
    df = pd.DataFrame({"k": g.integers(0, 40, n), "x": g.normal(size=n) * 2.0 ** g.integers(-900, 900, n),
                       "w": g.uniform(0, 1, n) * 2.0 ** g.integers(-500, 500, n)})
    df.loc[df.k == 1, "x"] = np.inf
    df.loc[df.index[df.k == 2][:1], "x"] = np.nan
    df.loc[df.index[df.k == 3][:1], "w"] = np.inf
    expected, totals = ryn.pandas.group_average(df.groupby("k"), "x", weights="w", returned=True, exact=True)
    lazy, lazy_totals = ryn.dask.group_average(dd.from_pandas(df, npartitions=3), "x", weights="w", by="k",
                                               returned=True, exact=True, split_every=2)
    support.assert_same_bits(expected.to_numpy(), lazy.compute(scheduler="sync").to_numpy())
    support.assert_same_bits(totals.to_numpy(), lazy_totals.compute(scheduler="sync").to_numpy())


# Categorical keys give pandas' index on the computed frame: its category
# order, its observed rule (unobserved categories only with observed=False,
# each then with mean and total 0.0), for each method and partitioning.
CATEGORICAL_CASES = [(by, {"observed": observed, "sort": sort})
                     for by in ("cat", ["cat", "j"]) for observed in (False, True) for sort in (True, False)]


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("by, options", CATEGORICAL_CASES, ids=str)
def test_dask_categorical_keys_follow_pandas(by, options, exact):
    df = frame(n=300, seed=13)
    grouped = df.groupby(by, **options)
    expected, expected_totals = ryn.pandas.group_average(grouped, "x", weights="w", returned=True, exact=exact)
    pd.testing.assert_index_equal(grouped["x"].sum().index, expected.index)
    for npartitions in (1, 2, 5):
        lazy, totals = ryn.dask.group_average(dd.from_pandas(df, npartitions=npartitions), "x", weights="w", by=by,
                                              returned=True, exact=exact, **options)
        got, totals = lazy.compute(scheduler="sync"), totals.compute(scheduler="sync")
        pd.testing.assert_index_equal(expected.index, got.index)
        if exact or npartitions == 1:
            support.assert_same_bits(expected.to_numpy(), got.to_numpy())
            support.assert_same_bits(expected_totals.to_numpy(), totals.to_numpy())
        empty = ~expected.index.isin(grouped["x"].size().loc[lambda s: s > 0].index)
        support.assert_same_bits(np.zeros(empty.sum()), totals.to_numpy()[empty])


@pytest.mark.parametrize("weights", [
    lambda ddf: np.ones(3),
    lambda ddf: [1.0, 1.0, 1.0],
    lambda ddf: pd.Series([1.0, 1.0, 1.0]),
    lambda ddf: ddf.x,
], ids=["ndarray", "list", "Series", "Dask Series"])
def test_dask_weights_must_be_a_column_label(weights):
    ddf = dd.from_pandas(pd.DataFrame({"k": [0, 1, 0], "x": [1.0, 2.0, 3.0]}), npartitions=2)
    with pytest.raises(TypeError, match="ryn.dask.group_average: weights must be a column label"):
        ryn.dask.group_average(ddf, "x", weights=weights(ddf), by="k")


def test_dask_a_weights_label_not_in_the_frame_is_a_key_error():
    ddf = dd.from_pandas(pd.DataFrame({"k": [0, 1, 0], "x": [1.0, 2.0, 3.0]}), npartitions=2)
    with pytest.raises(KeyError) as raised:
        ryn.dask.group_average(ddf, "x", weights="wt", by="k")
    assert raised.value.args == ("wt",)


def test_the_frame_front_ends_take_exact_as_a_bool():
    df = pd.DataFrame({"k": [0, 1, 0], "x": [1.0, 2.0, 3.0]})
    calls = {"ryn.pandas.group_average": lambda: ryn.pandas.group_average(df.groupby("k"), "x", exact="no"),
             "ryn.dask.group_average": lambda: ryn.dask.group_average(dd.from_pandas(df, 1), "x", by="k",
                                                                      exact="no")}
    for where, call in calls.items():
        with pytest.raises(TypeError, match=where + ": exact must be True or False"):
            call()
