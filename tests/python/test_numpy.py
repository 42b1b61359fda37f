"""ryn.average against numpy.average: the same signature and shape rules,
close results where the semantics agree (and within one ulp of the exact
mean), and the documented differences, each shown next to what numpy does."""
import math
import warnings
from fractions import Fraction

import numpy as np
import pytest

import ryn
import support
from support import AxisError

SHAPE = (2, 3, 4)


@pytest.fixture(scope="module")
def positive():
    g = support.rng(5)
    return g.uniform(1, 10, SHAPE), g.uniform(0.5, 2, SHAPE)


AXES = [None, 0, 1, 2, -1, -3, (0, 2), (2, 0), (-1, 1), (0, 1, 2), ()]
SHAPE_CASES = [(axis, weighting) for axis in AXES for weighting in ("none", "full", "1-D")
               if weighting != "1-D" or isinstance(axis, int)]  # 1-D weights need one integer axis


@pytest.mark.parametrize("keepdims", [False, True])
@pytest.mark.parametrize("axis, weighting", SHAPE_CASES, ids=str)
def test_shapes_and_values_follow_numpy(positive, axis, weighting, keepdims):
    x, w = positive
    if weighting == "1-D":
        w = w.ravel()[: x.shape[axis]]
    elif weighting == "none":
        w = None
    expected = np.average(x, axis=axis, weights=w, keepdims=keepdims)
    got = ryn.average(x, axis=axis, weights=w, keepdims=keepdims)
    assert type(got) is type(expected)
    assert np.shape(got) == np.shape(expected)
    np.testing.assert_allclose(got, expected, rtol=1e-14)


def test_arguments_by_position_and_keyword_match_numpy(positive):
    x, w = positive
    expected = ryn.average(x, axis=1, weights=w)
    np.testing.assert_array_equal(ryn.average(x, 1, w), expected)
    np.testing.assert_array_equal(ryn.average(a=x, weights=w, axis=1), expected)
    np.testing.assert_array_equal(ryn.average(x.tolist(), 1, w.tolist()), expected)  # array_like


def ulps_from_exact(result, weights, samples):
    exact = sum(Fraction(w) * Fraction(x) for w, x in zip(weights, samples)) / sum(map(Fraction, weights))
    return abs(Fraction(result) - exact) / Fraction(math.ulp(result))


def test_within_one_ulp_of_the_exact_mean_where_numpy_agrees():
    g = support.rng(6)
    worst = 0
    for case in range(300):
        n = int(g.integers(1, 40))
        x = g.uniform(0, 1000, n) * 2.0 ** int(g.integers(-20, 20))
        w = 2.0 ** g.uniform(-10, 10, n)
        got = ryn.average(x, weights=w)
        worst = max(worst, ulps_from_exact(got, w, x))
        # numpy's ratio of sums rounds more often, but only a little.
        np.testing.assert_allclose(got, np.average(x, weights=w), rtol=1e-14, atol=0)
    assert worst <= 1, "%s ulps from the exact mean" % float(worst)


# ---------------------------------------------------------------------------
# The documented differences.  Each row: samples, weights, ryn's result, and
# what numpy does with the same call (a value or an exception).


def numpy_outcome(x, w):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            return np.average(np.asarray(x, dtype=float), weights=w)
        except ZeroDivisionError:
            return ZeroDivisionError


DIFFERENCES = {
    # Pairs whose weight is not greater than zero are skipped, not subtracted.
    "negative weight skipped": ([2.0, 6.0, 100.0], [1.0, 3.0, -1.0], 5.0, -26.666666666666668),
    "NaN weight skipped": ([1.0, 100.0, 3.0], [1.0, np.nan, 1.0], 2.0, np.nan),
    "zero weight: sample not read": ([1.0, np.nan], [1.0, 0.0], 1.0, np.nan),
    # No accepted weight, or no pair at all: 0.0 where numpy raises or gives NaN.
    "weights sum to zero": ([1.0, 2.0], [0.0, 0.0], 0.0, ZeroDivisionError),
    "weights cancel": ([1.0, 2.0], [1.0, -1.0], 1.0, ZeroDivisionError),
    "only rejected weights": ([1.0, 2.0], [-1.0, np.nan], 0.0, np.nan),
    "no pairs": ([], None, 0.0, np.nan),
    "no pairs, weighted": ([], [], 0.0, ZeroDivisionError),
}


@pytest.mark.parametrize("x, w, ours, numpys", DIFFERENCES.values(), ids=DIFFERENCES.keys())
def test_documented_differences_from_numpy(x, w, ours, numpys):
    got = ryn.average(np.asarray(x, dtype=float), weights=w)
    assert type(got) is np.float64
    support.assert_same_bits(np.float64(ours), got)  # +0.0, not -0.0
    theirs = numpy_outcome(x, w)
    if numpys is ZeroDivisionError:
        assert theirs is ZeroDivisionError
    else:
        np.testing.assert_equal(theirs, numpys)


def test_infinite_samples_follow_the_recurrence():
    # The second infinity's step is inf - inf: NaN, where numpy's ratio of
    # sums gives inf; after a finite sample the step is inf * 1/2.
    inf = np.inf
    assert np.isnan(ryn.average([inf, inf])) and np.average([inf, inf]) == inf
    assert ryn.average([1.0, inf]) == inf == np.average([1.0, inf])
    assert ryn.average([1.0, -inf], weights=[1.0, 3.0]) == -inf


def test_empty_lanes_of_an_axis_give_zero():
    got = ryn.average(np.empty((3, 0)), axis=1)
    support.assert_same_bits(np.zeros(3), got)
    assert ryn.average(np.empty((0, 3)), axis=1).shape == (0,)
    # returned=True tells an empty lane from a mean of 0.0 by its total.
    mean, total = ryn.average([[0.0, 0.0], [5.0, 7.0]], axis=1, weights=[[1, 1], [0, -1]], returned=True)
    support.assert_same_bits(np.zeros(2), mean)
    support.assert_same_bits(np.array([2.0, 0.0]), total)


def test_returned_is_numpys_fourth_argument():
    x, w = np.array([1.0, 2.0, 4.0]), np.array([1.0, 2.0, 1.0])
    for got in (ryn.average(x, None, w, True), ryn.average(x, weights=w, returned=True)):
        assert got == np.average(x, None, w, True) == (2.25, 4.0)
    assert type(ryn.average(x, weights=w, returned=False)) is np.float64


# ---------------------------------------------------------------------------
# Errors.


@pytest.mark.parametrize("x_shape, w_shape, axis", [
    ((3, 4), (4,), None),     # numpy: TypeError, axis must be given
    ((3, 4), (3, 1), 0),      # numpy: TypeError, 1-D weights expected
    ((3, 4), (4,), 0),        # the wrong axis's length
    ((3, 4), (3,), (0,)),     # 1-D weights need an integer axis
    ((3, 4), (3, 4, 1), None),
    ((3,), (4,), 0),
])
def test_weights_that_do_not_fit_raise_value_error(x_shape, w_shape, axis):
    with pytest.raises(ValueError, match="do not fit"):
        ryn.average(np.ones(x_shape), axis=axis, weights=np.ones(w_shape))


# Beyond a C int numpy overflows rather than finding the axis out of range.
@pytest.mark.parametrize("axis, error", [(a, AxisError) for a in (2, -3, (0, 2), (5,), (0, -3))]
                         + [(a, OverflowError) for a in (2**40, -2**70, (0, 2**63))], ids=str)
def test_an_axis_out_of_range_raises_numpys_error(axis, error):
    x = np.ones((3, 4))
    with pytest.raises(error):
        ryn.average(x, axis=axis)
    with pytest.raises(error):
        np.average(x, axis=axis)


@pytest.mark.parametrize("axis", [(0, 0), (1, -1)], ids=str)
def test_a_repeated_axis_raises_value_error(axis):
    with pytest.raises(ValueError, match="repeated axis"):
        ryn.average(np.ones((3, 4)), axis=axis)


@pytest.mark.parametrize("axis", [1.0, [0], "0"], ids=repr)
def test_an_axis_that_is_not_an_integer_raises_type_error(axis):
    with pytest.raises(TypeError):
        ryn.average(np.ones((3, 4)), axis=axis)
