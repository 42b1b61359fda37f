"""The inputs numpy and pandas users have: pandas Series and DataFrames, the
nullable Float64, Int64 and boolean dtypes (NA read as NaN: an NA weight
skips its pair, an NA sample of an accepted pair gives NaN), numpy
subclasses, and the axis rules; what is refused says what to pass."""
import warnings

import numpy as np
import pytest

import ryn
import support

pd = pytest.importorskip("pandas")

X = [1.0, 2.5, 4.0, 8.0]
W = [1.0, 3.0, 0.5, 2.0]


def test_series_and_dataframes_are_their_values():
    x, w = np.array(X), np.array(W)
    support.assert_same_bits(ryn.average(x, weights=w), ryn.average(pd.Series(x), weights=pd.Series(w)))
    frame = pd.DataFrame({"a": x, "b": x[::-1], "c": w})
    for axis in (0, 1, None):
        support.assert_same_bits(ryn.average(frame.to_numpy(), axis=axis), ryn.average(frame, axis=axis))


# (samples, weights, the float64 arrays they stand for).
NULLABLE = {
    "Float64": (pd.array([1.0, 2.5], dtype="Float64"), None, [1.0, 2.5], None),
    "Float32": (pd.array([1.0, 2.5], dtype="Float32"), None, np.float32([1.0, 2.5]), None),
    "Int64 samples": (pd.array([1, 4], dtype="Int64"), None, [1.0, 4.0], None),
    "NA weight skips its pair": (X, pd.array([1.0, None, 0.5, 2.0], dtype="Float64"), X, [1, np.nan, 0.5, 2]),
    "NA sample gives NaN": (pd.array([1.0, None, 4.0, 8.0], dtype="Float64"), W,
                            [1, np.nan, 4, 8], W),
    "NA sample of a skipped pair": (pd.array([1.0, None, 4.0, 8.0], dtype="Float64"), [1, 0, 1, 1],
                                    [1, np.nan, 4, 8], [1, 0, 1, 1]),
    "Int64 weights with NA": (X, pd.array([1, None, 2, 0], dtype="Int64"), X, [1, np.nan, 2, 0]),
    "boolean weights with NA": (X, pd.array([True, None, False, True], dtype="boolean"), X,
                                [1, np.nan, 0, 1]),
}


@pytest.mark.parametrize("x, w, x_plain, w_plain", NULLABLE.values(), ids=NULLABLE.keys())
def test_nullable_dtypes_read_na_as_nan(x, w, x_plain, w_plain):
    x_plain = np.asarray(x_plain)
    w_plain = None if w_plain is None else np.asarray(w_plain, dtype=np.float64)
    if x_plain.dtype != np.float32:
        x_plain = x_plain.astype(np.float64)
    expected = ryn.average(x_plain, weights=w_plain, returned=True)
    for wrap in (lambda a: a, pd.Series):
        got = ryn.average(wrap(x), weights=None if w is None else wrap(w), returned=True)
        for e, g in zip(expected, got):
            support.assert_same_bits(e, g)


def test_na_follows_nan_in_the_documented_cases():
    assert ryn.average(pd.Series([1.0, 2.5], dtype="Float64")) == 1.75
    assert np.isnan(ryn.average(pd.Series([1.0, None], dtype="Float64")))
    assert ryn.average([1.0, 3.0], weights=pd.Series([1.0, None], dtype="Float64")) == 1.0


def test_dataframes_of_nullable_columns():
    frame = pd.DataFrame({"f": pd.array([1.0, None, 3.0], dtype="Float64"),
                          "i": pd.array([4, 5, None], dtype="Int64"),
                          "x": [7.0, 8.0, 9.0]})
    plain = np.array([[1.0, 4.0, 7.0], [np.nan, 5.0, 8.0], [3.0, np.nan, 9.0]])
    for axis in (0, 1):
        support.assert_same_bits(ryn.average(plain, axis=axis), ryn.average(frame, axis=axis))
    acc = ryn.WeightedMean().update(frame["x"], weights=frame["i"])
    support.assert_same_bits(ryn.average([7.0, 8.0], weights=[4.0, 5.0]), acc.mean)


class Tagged(np.ndarray):
    """A numpy subclass that keeps a tag: ryn reads its data."""


def memmapped(a, path):
    m = np.memmap(path / "samples", dtype=a.dtype, mode="w+", shape=a.shape)
    m[...] = a
    return m


@pytest.mark.parametrize("make", [
    lambda a, path: a.view(Tagged),
    lambda a, path: np.asmatrix(a.reshape(2, 2)),
    memmapped,
], ids=["subclass", "matrix", "memmap"])
def test_numpy_subclasses_are_their_data(make, tmp_path):
    a = np.array(X)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)  # np.matrix
        sub = make(a, tmp_path)
    plain = a.reshape(sub.shape)
    for axis in (None, 0):
        support.assert_same_bits(ryn.average(plain, axis=axis, weights=plain),
                                 ryn.average(sub, axis=axis, weights=sub))


REFUSED = {
    "category": pd.Series([1.0, 2.0], dtype="category"),
    "string": pd.Series(["1", "2"], dtype="string"),
    "datetime with a zone": pd.Series(pd.to_datetime(["2026-01-01", "2026-01-02"]).tz_localize("UTC")),
    "interval": pd.Series(pd.interval_range(0, 2)),
    "object frame": pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]}),
}


@pytest.mark.parametrize("bad", REFUSED.values(), ids=REFUSED.keys())
def test_refused_pandas_types_say_what_to_pass(bad):
    for call in (lambda: ryn.average(bad), lambda: ryn.average(np.ones(bad.shape), weights=bad),
                 lambda: ryn.WeightedMean().update(bad)):
        with pytest.raises(TypeError, match="not supported; pass numpy arrays"):
            call()


# ---------------------------------------------------------------------------
# axis: an integer (numpy's too), a tuple of them, or None.


@pytest.mark.parametrize("axis", [True, False, np.bool_(True), (0, True), 1.0, [0], "0", (0.0,)], ids=repr)
def test_an_axis_that_is_not_an_integer_raises_type_error_naming_it(axis):
    with pytest.raises(TypeError, match="ryn.average: axis must be None, an integer or a tuple of integers"):
        ryn.average(np.ones((3, 4)), axis=axis)
    with pytest.raises(TypeError), warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # numpy 1.x on np.bool_ axes
        np.average(np.ones((3, 4)), axis=axis)


def test_numpy_integers_are_axes():
    x = support.rng(2).normal(size=(3, 4))
    support.assert_same_bits(ryn.average(x, axis=1), ryn.average(x, axis=np.int64(1)))
    support.assert_same_bits(ryn.average(x, axis=(0, 1)), ryn.average(x, axis=(np.uint8(0), np.int32(-1))))


def test_an_axis_out_of_range_names_the_function():
    with pytest.raises(support.AxisError, match="ryn.average: axis 2 is out of bounds"):
        ryn.average(np.ones((3, 4)), axis=2)
