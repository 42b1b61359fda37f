"""skipna: a NaN sample leaves its pair out, as a rejected weight does, on
every front end.  Each result must have the bits of the same call over
the pairs without the NaN samples, and skipna=False must keep numpy's
rule (a NaN sample of an accepted pair makes the mean NaN)."""
import numpy as np
import pytest

import ryn
import support

METHODS = [pytest.param(False, id="recurrence"), pytest.param(True, id="exact")]


def with_nans(n, dtype, salt=0):
    """Samples and weights with NaN samples at random places, beside
    accepted and rejected weights alike (a NaN of either sign)."""
    g = support.rng(salt)
    x = g.normal(100, 10, n)
    w = g.uniform(-0.2, 1, n)
    nan = g.random(n) < 0.1
    x[nan] = np.where(g.random(n) < 0.5, np.nan, -np.nan)[nan]
    return x.astype(dtype), w.astype(dtype)


@pytest.mark.parametrize("exact", METHODS)
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.longdouble])
@pytest.mark.parametrize("n", [0, 1, 1500, 300000])
def test_the_bits_of_the_call_without_the_nan_pairs(exact, dtype, n):
    x, w = with_nans(n, dtype, n)
    keep = ~np.isnan(x)
    expected = ryn.average(x[keep], weights=w[keep], returned=True, exact=exact)
    got = ryn.average(x, weights=w, returned=True, exact=exact, skipna=True)
    for e, g in zip(expected, got):
        support.assert_same_bits(e, g)


@pytest.mark.parametrize("exact", METHODS)
def test_lanes_of_every_layout_skip_their_own_nan_pairs(exact):
    x, w = with_nans(40 * 70, np.float64, 7)
    x, w = x.reshape(40, 70), w.reshape(40, 70)
    x[3] = np.nan  # a lane with every sample NaN: no pair, 0.0 and total 0.0
    for a, b, axis in [(x, w, 1), (x.T, w.T, 0), (np.asfortranarray(x), w, 1),
                       (x[:, ::-2], w[:, ::-2], 1), (x.astype(">f8"), w, 1)]:
        lanes = np.moveaxis(np.asarray(a, np.float64), axis, -1)
        weights = np.moveaxis(np.asarray(b, np.float64), axis, -1)
        expected = [ryn.average(r[~np.isnan(r)], weights=v[~np.isnan(r)], returned=True, exact=exact)
                    for r, v in zip(lanes, weights)]
        means, totals = ryn.average(a, axis=axis, weights=b, returned=True, exact=exact, skipna=True)
        support.assert_same_bits(np.array([m for m, _ in expected]), means)
        support.assert_same_bits(np.array([t for _, t in expected]), totals)
        assert (means[3], totals[3]) == (0.0, 0.0)


@pytest.mark.parametrize("exact", METHODS)
def test_skipna_false_is_numpys_rule_and_the_default(exact):
    x = np.array([1.0, np.nan, 3.0])
    assert np.isnan(ryn.average(x, exact=exact))
    assert np.isnan(ryn.average(x, exact=exact, skipna=False))
    assert ryn.average(x, exact=exact, skipna=True) == 2.0
    # A NaN sample behind a rejected weight was never read either way; behind
    # an infinite weight it leaves that pair out too.
    assert ryn.average(x, weights=[1.0, 0.0, 1.0], exact=exact) == 2.0
    inf = [1.0, np.inf, 1.0]
    assert ryn.average(x, weights=inf, exact=exact, skipna=True, returned=True) == (2.0, 2.0)
    assert np.isnan(ryn.average(x, weights=inf, exact=exact))


def test_accumulators_skip_across_updates():
    x, w = with_nans(5000, np.float64, 3)
    keep = ~np.isnan(x)
    for kind, exact in [(ryn.WeightedMean, False), (ryn.ExactMean, True)]:
        acc = kind()
        for part in np.array_split(np.arange(x.size), 3):
            acc.update(x[part], weights=w[part], skipna=True)
        expected = ryn.average(x[keep], weights=w[keep], returned=True, exact=exact)
        support.assert_same_bits(expected[0], acc.mean)
        support.assert_same_bits(expected[1], acc.total)
        assert np.isnan(kind().update(x, weights=w).mean)


@pytest.mark.parametrize("exact", METHODS)
@pytest.mark.parametrize("n", [1000, 70000])
def test_groups_skip_the_rows_of_nan_samples(exact, n):
    x, w = with_nans(n, np.float64, 11)
    codes = support.rng(12).integers(0, 50, n)
    keep = ~np.isnan(x)
    expected = ryn.group_average(x[keep], codes[keep], w[keep], ngroups=50, returned=True, exact=exact)
    got = ryn.group_average(x, codes, w, ngroups=50, returned=True, exact=exact, skipna=True)
    for e, g in zip(expected, got):
        support.assert_same_bits(e, g)
    # Unweighted, and the caller's arrays untouched.
    before = x.copy()
    support.assert_same_bits(ryn.group_average(x[keep], codes[keep], ngroups=50, exact=exact),
                             ryn.group_average(x, codes, ngroups=50, exact=exact, skipna=True))
    support.assert_same_bits(before, x)
    assert np.isnan(ryn.group_average(x, codes, w, ngroups=50, exact=exact)).any()


@pytest.mark.parametrize("bad", ["yes", 1, None])
def test_skipna_takes_a_bool(bad):
    with pytest.raises(TypeError, match="skipna"):
        ryn.average([1.0], skipna=bad)


def test_pandas_skips_nan_by_default():
    pd = pytest.importorskip("pandas")
    x, w = with_nans(2000, np.float64, 5)
    df = pd.DataFrame({"k": support.rng(6).integers(0, 7, x.size), "x": x, "w": w})
    df.loc[5, "x"] = np.nan
    clean = df[~np.isnan(df.x)]
    for exact in (False, True):
        expected = ryn.pandas.group_average(clean.groupby("k"), "x", weights="w", exact=exact)
        got = ryn.pandas.group_average(df.groupby("k"), "x", weights="w", exact=exact)
        support.assert_same_bits(expected.to_numpy(), got.to_numpy())
        kept = ryn.pandas.group_average(df.groupby("k"), "x", weights="w", exact=exact, skipna=False)
        assert np.isnan(kept.to_numpy()).any()
    # Nullable columns: NA is a NaN sample.
    nullable = df.astype({"x": "Float64"})
    nullable.loc[nullable.x.isna(), "x"] = pd.NA
    support.assert_same_bits(ryn.pandas.group_average(df.groupby("k"), "x", weights="w").to_numpy(),
                             ryn.pandas.group_average(nullable.groupby("k"), "x", weights="w").to_numpy())


def test_dask_front_ends_skip_as_in_memory():
    da = pytest.importorskip("dask.array")
    dd = pytest.importorskip("dask.dataframe")
    pd = pytest.importorskip("pandas")
    x, w = with_nans(6000, np.float64, 9)
    for exact in (False, True):
        for method in ("tree", "sequential"):
            got = ryn.dask.average(da.from_array(x, chunks=1000), weights=da.from_array(w, chunks=1000),
                                   exact=exact, method=method, skipna=True).compute()
            if exact or method == "sequential":  # the tree's recurrence bits depend on the chunks
                support.assert_same_bits(ryn.average(x, weights=w, exact=exact, skipna=True), got)
            assert not np.isnan(got)
    df = pd.DataFrame({"k": support.rng(10).integers(0, 7, x.size), "x": x, "w": w})
    ddf = dd.from_pandas(df, npartitions=4)
    expected = ryn.pandas.group_average(df.groupby("k"), "x", weights="w", exact=True)
    got = ryn.dask.group_average(ddf, "x", weights="w", by="k", exact=True).compute()
    support.assert_same_bits(expected.to_numpy(), got.to_numpy())
    kept = ryn.dask.group_average(ddf, "x", weights="w", by="k", exact=True, skipna=False).compute()
    assert np.isnan(kept.to_numpy()).all()
