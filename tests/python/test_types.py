"""Element types: which library member each numpy type reaches, what is
widened on the way (exactly, without a copy), the result type, and the types
refused."""
import numpy as np
import pytest

import ryn
import support
from support import SLACK, assert_same_bits, traced_peak

N = 100_000


# (samples, weights, the member's element type).  An operand of another type
# is converted once to the member's type; numpy's common type decides when
# the two differ.
MEMBERS = [
    (np.float32, None, np.float32),
    (np.float64, None, np.float64),
    (np.longdouble, None, np.longdouble),
    (np.float16, None, np.float32),        # widened exactly to float32
    (np.int8, None, np.float64),           # integers and booleans: float64
    (np.uint64, None, np.float64),
    (np.bool_, None, np.float64),
    (np.float32, np.float32, np.float32),
    (np.float32, np.float64, np.float64),  # the common type, not the samples' type
    (np.float64, np.float32, np.float64),
    (np.float32, np.int16, np.float32),    # numpy: float32 holds int16 exactly
    (np.float32, np.int32, np.float64),    # numpy: it does not hold int32
    (np.float16, np.int8, np.float32),     # common float16, then widened
    (np.float16, np.float16, np.float32),
    (np.int64, np.longdouble, np.longdouble),
    (np.bool_, np.float32, np.float32),
    (np.uint8, np.bool_, np.float64),
]


def _inputs(x_type, w_type):
    g = support.rng(4)
    x = (g.random(N) * 100).astype(x_type)
    w = None if w_type is None else (g.random(N) * 100 + 1).astype(w_type)
    return x, w


@pytest.mark.parametrize("x_type, w_type, member", MEMBERS,
                         ids=lambda t: "none" if t is None else np.dtype(t).name)
def test_each_type_reaches_its_member(x_type, w_type, member):
    x, w = _inputs(x_type, w_type)
    expected = ryn.average(x.astype(member), weights=None if w is None else w.astype(member))
    got = []
    peak = traced_peak(lambda: got.append(ryn.average(x, weights=w)))
    # The bits are those of the member's type, and no operand is copied:
    # each is converted piece by piece as the lane is read.
    assert_same_bits(expected, got[0])
    assert peak < SLACK


def test_mixed_types_do_not_round_to_the_narrower_one():
    # Weights 1 + 2**-40 and 1 (float64) with float32 samples: rounded to
    # float32 the weights would be equal and the mean 1.5 exactly.
    x = np.array([1.0, 2.0], dtype=np.float32)
    w = np.array([1.0 + 2.0 ** -40, 1.0])
    assert ryn.average(x, weights=w) == 1.5 - 2.0 ** -42
    assert ryn.average(x, weights=w.astype(np.float32)) == 1.5


def test_float32_results_are_not_rounded_to_float32():
    x = np.array([0, 0, 1], dtype=np.float32)
    assert ryn.average(x, weights=np.ones(3, np.float32)) == 1.0 / 3.0


@pytest.mark.skipif(np.finfo(np.longdouble).nmant <= np.finfo(np.float64).nmant,
                    reason="longdouble is no wider than float64 here")
def test_longdouble_samples_keep_the_bits_float64_would_drop():
    # Samples 1 + 2**-52 and 1 + 2**-60: their mean 1 + 2**-53 + 2**-61 is
    # above the midpoint and rounds up to 1 + 2**-52; converted to float64
    # first, the second sample would be 1 and the mean a tie, rounded to 1.
    one = np.longdouble(1)
    x = np.array([one + np.longdouble(2.0 ** -52), one + np.longdouble(2.0 ** -60)])
    assert ryn.average(x) == 1.0 + 2.0 ** -52
    assert ryn.average(x.astype(np.float64)) == 1.0


def test_integers_are_exact_up_to_two_to_the_53():
    big = 2 ** 53
    assert ryn.average(np.array([big - 1, big - 1], dtype=np.int64)) == big - 1
    assert ryn.average(np.array([-big], dtype=np.int64)) == -big
    assert ryn.average(np.array([0, big], dtype=np.uint64), weights=[3, 1]) == big / 4
    # Booleans as weights select the pairs.
    assert ryn.average([1.0, 5.0, 9.0], weights=[True, False, True]) == 5.0


@pytest.mark.parametrize("x_type", [np.float16, np.float32, np.float64, np.longdouble, np.int32, np.bool_])
def test_the_result_is_always_float64(x_type):
    x = np.ones((2, 3), dtype=x_type)
    full = ryn.average(x)
    assert type(full) is np.float64
    assert type(ryn.average(x, axis=(0, 1))) is np.float64
    for partial in (ryn.average(x, axis=0), ryn.average(x, keepdims=True)):
        assert type(partial) is np.ndarray and partial.dtype == np.float64


REFUSED = {
    "complex": np.array([1 + 2j, 3 + 0j]),
    "object": np.array([1.0, "x"], dtype=object),
    "str": np.array(["1", "2"]),
    "bytes": np.array([b"1", b"2"]),
    "datetime64": np.array(["2026-01-01", "2026-01-02"], dtype="datetime64[D]"),
    "timedelta64": np.array([1, 2], dtype="timedelta64[s]"),
    "structured": np.zeros(2, dtype=[("v", "f8")]),
}


@pytest.mark.parametrize("bad", REFUSED.values(), ids=REFUSED.keys())
def test_unsupported_types_raise_type_error(bad):
    ok = np.ones(bad.shape)
    with pytest.raises(TypeError, match="not supported"):
        ryn.average(bad)
    with pytest.raises(TypeError, match="not supported"):
        ryn.average(ok, weights=bad)
    with pytest.raises(TypeError, match="not supported"):
        ryn.average(bad, weights=ok)


def test_masked_arrays_are_refused_rather_than_unmasked():
    masked = np.ma.masked_array([1.0, 100.0], mask=[False, True])
    with pytest.raises(TypeError, match="masked"):
        ryn.average(masked)
    with pytest.raises(TypeError, match="masked"):
        ryn.average([1.0, 2.0], weights=np.ma.masked_array([1.0, 1.0], mask=[False, True]))
    # What the message suggests: the mask as weights.
    assert ryn.average(masked.data, weights=~masked.mask) == 1.0


def test_every_float16_widens_as_numpy_widens_it():
    # All 65536 halves, subnormals, infinities and NaN payloads included, as
    # lanes of one pair: converted while the lane is read, not by numpy.
    halves = np.arange(2**16, dtype=np.uint16).view(np.float16).reshape(-1, 1)
    expected = ryn.average(halves.astype(np.float32), axis=1)
    assert_same_bits(expected, ryn.average(halves, axis=1))
    assert_same_bits(expected, ryn.average(halves.astype(">f2"), axis=1))


@pytest.mark.parametrize("dtype", [np.int64, np.uint64, np.int32, np.int8, np.uint16, np.bool_],
                         ids=lambda t: np.dtype(t).name)
def test_integers_round_as_numpys_astype_rounds_them(dtype):
    info = np.iinfo(dtype) if dtype is not np.bool_ else None
    values = [0, 1] if info is None else [info.min, info.max, info.max - 1, info.min + 1, 0, 1]
    if info is not None and info.bits == 64:
        values += [2**53 + 1, 2**53 + 3, info.max // 3]  # not floats: rounded to nearest even
    x = np.array(values, dtype=dtype).reshape(-1, 1)
    assert_same_bits(ryn.average(x.astype(np.float64), axis=1), ryn.average(x, axis=1))
    assert_same_bits(ryn.average(x.astype(np.float64), axis=1), ryn.average(x.astype(x.dtype.newbyteorder()), axis=1))


def test_bools_of_any_byte_read_as_numpy_reads_them():
    # A bool view of other bytes holds 2 or 255: numpy takes them as True.
    x = np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_).reshape(-1, 1)
    w = np.array([1, 2, 2, 255], dtype=np.uint8).view(np.bool_)
    assert_same_bits(ryn.average(x.astype(np.float64), axis=1), ryn.average(x, axis=1))
    assert_same_bits(ryn.average(x.astype(np.float64)[:, 0], weights=w.astype(np.float64)),
                     ryn.average(x[:, 0], weights=w))
