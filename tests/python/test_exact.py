"""ryn.average(exact=True) and ryn.ExactMean: the correctly rounded mean.

Every result is checked against the C library's one call and against an
independent reference here: exact sums as Fractions, and the quotient
rounded to nearest double (ties to even, subnormals, overflow) with integer
arithmetic.  Then the bits must not move under permutation, chunking,
merging in any order, pickling, memory layout or thread count."""
import math
import pickle
import struct
import threading
from fractions import Fraction

import numpy as np
import pytest

import ryn
import support

NAN_BITS = 0xFFF8000000000000
TYPES = [np.float32, np.float64, np.longdouble]


def round_to_double(q):
    """The double nearest the Fraction q, ties to even; inf beyond the
    largest double."""
    if q == 0:
        return 0.0
    negative, q = q < 0, abs(q)
    n, d = q.numerator, q.denominator
    e = n.bit_length() - d.bit_length()  # 2**e <= q < 2**(e + 1), after the fix below
    if (n << max(0, -e)) < (d << max(0, e)):
        e -= 1
    lsb = max(e, -1022) - 52  # the weight of the last significand bit there
    num, den = (n, d << lsb) if lsb >= 0 else (n << -lsb, d)
    m, r = divmod(num, den)
    if 2 * r > den or (2 * r == den and m & 1):
        m += 1
    if m.bit_length() + lsb > 1024:
        out = math.inf
    else:
        out = math.ldexp(m, lsb)  # m <= 2**53: exact
    return -out if negative else out


def exact_of(v):
    return Fraction(*v.as_integer_ratio())


def reference(w, x):
    """(mean, total) of the pairs by the rules of <ryn/exact.h>, as bits."""
    sw = sp = Fraction(0)
    nan = inf_weight = plus = minus = False
    for wi, xi in zip(w, x):
        if not wi > 0:
            continue
        if np.isinf(wi):
            inf_weight = True
            continue
        if np.isnan(xi):
            nan = True
        elif np.isinf(xi):
            plus, minus = plus or xi > 0, minus or xi < 0
        else:
            sp += exact_of(wi) * exact_of(xi)
        sw += exact_of(wi)
    total = math.inf if inf_weight else round_to_double(sw)
    if nan or inf_weight or (plus and minus):
        mean = struct.unpack("<d", struct.pack("<Q", NAN_BITS))[0]
    elif plus or minus:
        mean = math.inf if plus else -math.inf
    else:
        mean = 0.0 if sw == 0 else round_to_double(sp / sw)
    return np.float64(mean), np.float64(total)


def finite_pool(dtype):
    info = np.finfo(dtype)
    tiny = info.smallest_subnormal if hasattr(info, "smallest_subnormal") else info.tiny * info.eps
    return np.array([0.0, -0.0, 1.0, -1.0, 0.1, 3.0, 1e-3, info.max, -info.max, info.tiny, tiny, -tiny,
                     info.eps, 1 + info.eps, 1e30 if dtype != np.float32 else 1e30, 2.5e-8], dtype=dtype)


def random_case(g, dtype, special):
    """Samples and weights: mixed magnitudes, clusters, cancellation, odd
    weights; with `special`, infinities and NaNs too."""
    n = int(g.integers(0, 40))
    kind = g.integers(0, 4)
    if kind == 0:
        x = g.normal(1e6, 1.0, n)
    elif kind == 1:
        x = g.choice([-1.0, 1.0], n) * 2.0 ** g.uniform(-60, 60, n)
    elif kind == 2:
        x = g.normal(0, 1, n) * 10.0 ** g.integers(-30, 30)
    else:
        x = np.zeros(n)
    w = 2.0 ** g.uniform(-40, 40, n) * g.choice([1.0, 1.0, 1.0, -1.0, 0.0], n)
    x, w = x.astype(dtype), w.astype(dtype)
    pool = finite_pool(dtype)
    for arr in (x, w):  # some elements from the edge pool
        if n:
            at = g.integers(0, n, int(g.integers(0, 4)))
            arr[at] = g.choice(pool, len(at))
    if special and n:
        at = g.integers(0, n, int(g.integers(1, 3)))
        x[at] = g.choice(np.array([np.inf, -np.inf, np.nan], dtype=dtype), len(at))
        if g.integers(0, 4) == 0:
            w[g.integers(0, n)] = g.choice(np.array([np.inf, np.nan, -np.inf], dtype=dtype))
    return w, x


@pytest.mark.parametrize("dtype", TYPES, ids=lambda t: np.dtype(t).name)
def test_random_cases_match_the_c_library_and_the_fraction_reference(dtype):
    if dtype == np.longdouble and not support.LONG_DOUBLE_IS_X87 and np.finfo(np.longdouble).nmant not in (52, 112):
        pytest.skip("longdouble is double-double here: its values are not plain binary fractions")
    g = support.rng(60 + TYPES.index(dtype))
    one_call = ryn._ryn.exact_one_call_of[{np.float32: "float32", np.float64: "float64",
                                           np.longdouble: "longdouble"}[dtype]]
    for case in range(150):
        w, x = random_case(g, dtype, special=case % 5 == 4)
        mean, total = ryn.average(x, weights=w, exact=True, returned=True)
        want_mean, want_total = reference(w, x)
        support.assert_same_bits(want_mean, mean)
        support.assert_same_bits(want_total, total)
        support.assert_same_bits(want_mean, np.float64(one_call(w, x)))


# Rounding cases built to sit on a rounding boundary: ties, halfway points in
# the subnormal range, a mean that underflows to -0.0, a total that overflows.
TIE = 1 + 2.0**-52
BOUNDARY_CASES = [
    ([1.0, 1.0], [1.0, TIE]),  # exactly halfway between 1 + 2**-53 ... ties to even
    ([1.0, 1.0], [1.0, 1 + 3 * 2.0**-52]),
    ([1.0, 1.0], [2.0**-1074, 0.0]),  # half the smallest subnormal: ties to +0
    ([1.0, 1.0], [3 * 2.0**-1074, 0.0]),  # 1.5 subnormals: ties to 2
    ([1.0, 2.0**60], [-(2.0**-1074), 0.0]),  # underflows: -0.0
    ([3.0], [-0.0]),
    ([np.finfo(np.float64).max] * 3, [1.0, 2.0, 3.0]),  # total overflows, mean exact
    ([1.0, 1.0, 1.0], [1e308, 1e308, 1e308]),  # products beyond double range
    ([2.0**-1074, 2.0**-1074], [1.0, 2.0]),
    ([0.0, -1.0, np.nan], [5.0, 6.0, 7.0]),  # no accepted weight
    ([], []),
]


@pytest.mark.parametrize("w, x", BOUNDARY_CASES, ids=range(len(BOUNDARY_CASES)))
def test_rounding_boundaries(w, x):
    w, x = np.array(w, dtype=np.float64), np.array(x, dtype=np.float64)
    mean, total = ryn.average(x, weights=w, exact=True, returned=True)
    want_mean, want_total = reference(w, x)
    support.assert_same_bits(want_mean, mean)
    support.assert_same_bits(want_total, total)


@pytest.fixture(scope="module")
def long_lane():
    """Over 2^18 pairs, so that threads cut the lane into parts; hard data:
    cancellation across magnitudes, some rejected weights."""
    g = support.rng(61)
    n = 300_001
    x = g.choice([-1.0, 1.0], n) * 2.0 ** g.uniform(-30, 30, n) + g.normal(1e3, 1, n)
    w = g.uniform(-0.2, 1, n) * 2.0 ** g.integers(-20, 20, n)
    return w, x


def layouts(a):
    """The same values in other layouts: reversed, byte-swapped, Fortran
    order, misaligned."""
    yield "reversed", np.ascontiguousarray(a[::-1])[::-1]
    yield "byte-swapped", a.astype(a.dtype.newbyteorder())
    yield "Fortran", np.asfortranarray(a)
    raw = np.empty(a.nbytes + 1, dtype=np.uint8)[1:].view(a.dtype).reshape(a.shape)
    raw[...] = a
    yield "misaligned", raw


def test_order_layout_and_threads_change_no_bit(long_lane):
    w, x = long_lane
    expected = ryn._ryn.exact_one_call_of["float64"](w, x)
    want = ryn.average(x, weights=w, exact=True, returned=True, threads=1)
    support.assert_same_bits(np.float64(expected), want[0])
    perm = support.rng(62).permutation(x.size)
    for threads in (1, 2, 7):
        support.assert_same_bits(want, ryn.average(x[perm], weights=w[perm], exact=True, returned=True,
                                                   threads=threads))
        for (name, xl), (_, wl) in zip(layouts(x), layouts(w)):
            got = ryn.average(xl, weights=wl, exact=True, returned=True, threads=threads)
            support.assert_same_bits(want, got)
    # 2-D views of the same pairs, reduced over both axes in either order.
    square = x[:300_000].reshape(600, 500), w[:300_000].reshape(600, 500)
    flat = ryn.average(square[0].ravel(), weights=square[1].ravel(), exact=True)
    for threads in (1, 7):
        for axis in (None, (0, 1), (1, 0)):
            support.assert_same_bits(flat, ryn.average(np.asfortranarray(square[0]).T, axis=axis,
                                                       weights=square[1].T, exact=True, threads=threads))


@pytest.mark.parametrize("shape, axis", [((4, 70_000), 1), ((70_000, 3), 0), ((300, 400), 0), ((300, 400), 1),
                                         ((20, 30, 40), (0, 2)), ((5, 6, 7), ())], ids=str)
def test_axis_reductions_give_each_lanes_one_call_bits(shape, axis):
    g = support.rng(63)
    x = g.normal(0, 1, shape) * 2.0 ** g.integers(-40, 40, shape)
    w = g.uniform(-0.1, 1, shape)
    one_call = ryn._ryn.exact_one_call_of["float64"]
    axes = tuple(range(len(shape))) if axis is None else (axis if isinstance(axis, tuple) else (axis,))
    kept = [d for d in range(len(shape)) if d not in axes]
    xl = np.moveaxis(x, kept + list(axes), range(len(shape))).reshape([shape[d] for d in kept] + [-1])
    wl = np.moveaxis(w, kept + list(axes), range(len(shape))).reshape(xl.shape)
    want = np.array([one_call(np.ascontiguousarray(a), np.ascontiguousarray(b))
                     for a, b in zip(wl.reshape(-1, xl.shape[-1]), xl.reshape(-1, xl.shape[-1]))]
                    ).reshape(xl.shape[:-1])
    for threads in (1, 2, 7):
        for name, xv in [("C", x)] + list(layouts(x)):
            support.assert_same_bits(want, ryn.average(xv, axis=axis, weights=w, exact=True, threads=threads))


def test_element_types_axes_and_inputs():
    g = support.rng(64)
    x = g.normal(3, 1, (6, 50))
    w = g.uniform(0, 1, (6, 50))
    # float16 and integers are read exactly, as float32 and float64 are.
    h = x.astype(np.float16)
    support.assert_same_bits(ryn.average(h.astype(np.float32), exact=True), ryn.average(h, exact=True))
    i = (x * 1000).astype(np.int64)
    support.assert_same_bits(reference(np.ones(i.size), i.ravel().astype(np.float64))[0], ryn.average(i, exact=True))
    support.assert_same_bits(ryn.average(np.array([1.0, 0.0, 1.0]), exact=True), ryn.average([True, False, True], exact=True))
    # 1-D weights along one axis, keepdims, and returned's shapes.
    m, t = ryn.average(x, axis=1, weights=w[0], exact=True, returned=True, keepdims=True)
    assert m.shape == t.shape == (6, 1)
    support.assert_same_bits(ryn.average(x, axis=1, weights=np.broadcast_to(w[0], x.shape), exact=True),
                             m[:, 0])
    assert isinstance(ryn.average(x, exact=True), np.float64)
    with pytest.raises(support.AxisError, match="ryn.average"):
        ryn.average(x, axis=2, exact=True)
    with pytest.raises(TypeError, match="not supported"):
        ryn.average(x.astype(complex), exact=True)
    with pytest.raises(TypeError, match="masked"):
        ryn.average(np.ma.array(x), exact=True)


@pytest.mark.parametrize("flag", ["no", "", 1, 0, None, 1.0, np.array([True])], ids=repr)
def test_exact_must_be_a_bool(flag):
    x, codes = np.array([1.0, 2.0]), np.array([0, 0])
    for call in (lambda: ryn.average(x, exact=flag), lambda: ryn.group_average(x, codes, exact=flag)):
        with pytest.raises(TypeError, match="exact must be True or False"):
            call()
    support.assert_same_bits(ryn.average(x, exact=True), ryn.average(x, exact=np.True_))
    support.assert_same_bits(ryn.group_average(x, codes), ryn.group_average(x, codes, exact=np.False_))


def test_pandas_nullable_inputs_read_na_as_nan():
    pd = pytest.importorskip("pandas")
    x = pd.Series([1.5, None, 2.5], dtype="Float64")
    w = pd.Series([1, 0, 3], dtype="Int64")  # the NA sample's weight is 0: skipped
    support.assert_same_bits(np.float64(2.25), ryn.average(x, weights=w, exact=True))
    support.assert_same_bits(np.float64(struct.unpack("<d", struct.pack("<Q", NAN_BITS))[0]),
                             ryn.average(x, exact=True))


# ---------------------------------------------------------------------------
# ryn.ExactMean.


def test_accumulator_chunks_merges_and_pickles_to_the_one_call_bits(long_lane):
    w, x = long_lane
    want = ryn.average(x, weights=w, exact=True, returned=True)
    g = support.rng(65)
    cuts = np.sort(g.integers(0, x.size, 12))
    parts = [ryn.ExactMean().update(xs, weights=ws) for xs, ws in zip(np.split(x, cuts), np.split(w, cuts))]
    # Merged in a random order, some through pickles, bytes and copies.
    acc = ryn.ExactMean()
    for k in g.permutation(len(parts)):
        part = parts[k]
        part = [part, pickle.loads(pickle.dumps(part)), ryn.ExactMean.from_bytes(part.to_bytes()),
                part.copy()][k % 4]
        acc.merge(part)
    support.assert_same_bits(want[0], acc.mean)
    support.assert_same_bits(want[1], acc.total)
    one = ryn.ExactMean().update(x, weights=w, threads=7)
    assert one == acc and one.to_bytes() == acc.to_bytes()
    # A copy goes on alone; merging self doubles every weight: the mean stays.
    c = acc.copy().merge(acc.copy())
    acc.merge(acc)
    assert acc == c and acc != one
    support.assert_same_bits(want[0], acc.mean)


def test_accumulator_updates_follow_weighted_means_rules():
    acc = ryn.ExactMean()
    assert acc.mean == 0.0 and acc.total == 0.0 and struct.pack("<d", acc.mean) == bytes(8)
    acc.update(np.array([[1.0, 2.0], [3.0, 4.0]]), weights=np.array([1.0, 3.0]))  # broadcast
    acc.update(np.float32(10.0), weights=np.float32(0))  # skipped
    acc.update([5.0])  # weight 1
    support.assert_same_bits(np.float64(Fraction(1 + 6 + 3 + 12 + 5, 9)).astype(np.float64), acc.mean)
    assert acc.total == 9.0
    with pytest.raises(ValueError, match="ryn.ExactMean.update: weights of shape"):
        acc.update(np.ones(3), weights=np.ones(2))
    with pytest.raises(TypeError, match="ryn.ExactMean.merge takes an ExactMean"):
        acc.merge(ryn.WeightedMean())
    data = acc.to_bytes()
    for bad in (b"", data[:-1], data + b"\0", b"x" + data[1:]):
        with pytest.raises(ValueError, match="ryn.ExactMean.from_bytes: not a state"):
            ryn.ExactMean.from_bytes(bad)
    assert ryn.ExactMean.from_bytes(bytearray(data)) == acc


def test_concurrent_updates_of_one_accumulator_lose_nothing():
    x = support.rng(66).normal(1e3, 1, 5000)
    shared, want = ryn.ExactMean(), ryn.ExactMean()
    for _ in range(8 * 20):
        want.update(x)

    def work():
        for _ in range(20):
            shared.update(x)
            shared.merge(ryn.ExactMean())

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert shared == want
