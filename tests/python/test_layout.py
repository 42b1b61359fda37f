"""The result bits depend on the logical order of the pairs only: every
memory layout of the same elements gives the same bits, and every axis
reduction equals one 1-D call of the library per lane, its pairs in C order
of the reduced axes.  Views the library can walk are read where they lie;
the others are read piece by piece, and no layout is ever copied."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import ryn
import support
from support import SLACK, assert_same_bits, traced_peak

SHAPE = (3, 4, 5)
ELEMENT_TYPES = [np.float32, np.float64, np.longdouble]
AXES = [None, 0, 1, 2, -1, (0, 1), (1, 2), (0, 2), (2, 0), (0, 1, 2), ()]


def order_sensitive(dtype, shape, axis, salt=1, weights=None):
    """Samples whose every lane (for this axis) is large terms of both signs
    that nearly cancel, and weights near 1: the lane's result then depends on
    the order of its pairs, in most lanes, far above the last bit."""
    g = support.rng(salt)
    w = g.uniform(0.5, 1.5, shape) if weights is None else np.broadcast_to(weights, shape)
    big = g.standard_normal(shape) * 2.0 ** 30
    x = big - np.average(big, axis=axis, weights=w, keepdims=True) + g.random(shape)
    return x.astype(dtype), np.array(w, dtype=dtype)


@pytest.fixture(params=ELEMENT_TYPES, ids=lambda t: np.dtype(t).name)
def dtype(request):
    return request.param


# Layouts: each returns an array with a's elements in the same logical order.
def c_order(a):
    return np.ascontiguousarray(a)


def fortran_order(a):
    return np.asfortranarray(a)


def permuted_axes(a):  # neither C nor Fortran order
    return np.ascontiguousarray(a.transpose(2, 0, 1)).transpose(1, 2, 0)


def reversed_in_memory(a):  # negative strides on every axis
    return np.flip(np.flip(a).copy())


def sliced(a):  # positive strides with gaps, from a larger array
    big = np.zeros((2 * a.shape[0], 3 * a.shape[1], 2 * a.shape[2]), dtype=a.dtype)
    view = big[1::2, ::3, 1::2]
    view[...] = a
    return view


def byte_swapped(a):
    return a.astype(a.dtype.newbyteorder())


def misaligned(a):
    buf = np.zeros(a.nbytes + 1, dtype=np.uint8)
    view = buf[1:].view(a.dtype).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


def odd_strides(a):  # a field of packed records: strides itemsize + 1
    records = np.zeros(a.shape, dtype=np.dtype([("tag", "u1"), ("v", a.dtype)], align=False))
    records["v"] = a
    return records["v"]


LAYOUTS = [c_order, fortran_order, permuted_axes, reversed_in_memory, sliced, byte_swapped,
           misaligned, odd_strides]


@pytest.mark.parametrize("axis", AXES, ids=str)
@pytest.mark.parametrize("layout", LAYOUTS, ids=lambda f: f.__name__)
def test_every_layout_gives_the_same_bits(dtype, layout, axis):
    x, w = order_sensitive(dtype, SHAPE, axis)
    expected = ryn.average(x, axis=axis, weights=w)
    assert_same_bits(expected, ryn.average(layout(x), axis=axis, weights=layout(w)))
    assert_same_bits(expected, ryn.average(layout(x), axis=axis, weights=w))


def per_lane(x, w, axis, backwards=False):
    """One contiguous 1-D call per lane: the lane's pairs in C order of the
    reduced axes (or the reverse), the lanes in C order of the kept ones."""
    if axis is None:
        axis = tuple(range(x.ndim))
    reduced = sorted(d % x.ndim for d in np.atleast_1d(axis).astype(int))
    kept = [d for d in range(x.ndim) if d not in reduced]
    shape = [x.shape[d] for d in kept] + [-1]
    xl = np.transpose(x, kept + reduced).reshape(shape)
    wl = np.transpose(w, kept + reduced).reshape(shape)
    step = -1 if backwards else 1
    out = np.empty(xl.shape[:-1])
    for idx in np.ndindex(out.shape):
        out[idx] = ryn.average(np.ascontiguousarray(xl[idx][::step]),
                               weights=np.ascontiguousarray(wl[idx][::step]))
    return out


@pytest.mark.parametrize("axis", [a for a in AXES if a != ()], ids=str)
def test_the_data_shows_a_wrong_order(dtype, axis):
    x, w = order_sensitive(dtype, SHAPE, axis)
    forward = support.bits(per_lane(x, w, axis))
    backward = support.bits(per_lane(x, w, axis, backwards=True))
    assert np.mean(forward != backward) > 0.5


@pytest.mark.parametrize("axis", AXES, ids=str)
def test_an_axis_reduction_is_one_call_per_lane(dtype, axis):
    x, w = order_sensitive(dtype, SHAPE, axis)
    assert_same_bits(per_lane(x, w, axis), ryn.average(x, axis=axis, weights=w))


@pytest.mark.parametrize("axis", [0, 1, 2, -1])
def test_one_dimensional_weights_are_broadcast_along_the_axis(dtype, axis):
    shape = [1] * len(SHAPE)
    shape[axis] = SHAPE[axis]
    w1 = support.rng(3).uniform(0.5, 1.5, SHAPE[axis])
    x, full = order_sensitive(dtype, SHAPE, axis, weights=w1.reshape(shape))
    got = ryn.average(x, axis=axis, weights=w1.astype(dtype))
    assert_same_bits(per_lane(x, full, axis), got)
    view = np.broadcast_to(w1.astype(dtype).reshape(shape), SHAPE)  # stride 0 off the axis
    assert_same_bits(got, ryn.average(x, axis=axis, weights=view))


@pytest.mark.parametrize("axis", AXES, ids=str)
def test_no_weights_means_every_weight_one(dtype, axis):
    x, _ = order_sensitive(dtype, SHAPE, axis, weights=np.ones(SHAPE))
    assert_same_bits(ryn.average(x, axis=axis, weights=np.ones_like(x)), ryn.average(x, axis=axis))


# ---------------------------------------------------------------------------
# Which inputs are read in place and which are copied.  numpy reports its
# allocations to tracemalloc, so the peak traced memory of a call shows any
# copy of the inputs; the result here is a scalar or a small array.
N = 200_000


def _big(dtype=np.float64):
    return order_sensitive(dtype, (N,), None, salt=2)


IN_PLACE = {
    "contiguous": lambda x, w: (x, w),
    "float32": lambda x, w: (x.astype(np.float32), w.astype(np.float32)),
    "longdouble": lambda x, w: (x.astype(np.longdouble), w.astype(np.longdouble)),
    "every other element": lambda x, w: (x[::2], w[1::2]),
    "read-only": lambda x, w: (np.frombuffer(x.tobytes()), np.frombuffer(w.tobytes())),
    "broadcast weights": lambda x, w: (x, np.broadcast_to(w[:1], x.shape)),
    "broadcast samples": lambda x, w: (as_strided(x, strides=(0,)), w),
    "columns of Fortran order": lambda x, w: (np.asfortranarray(x.reshape(1000, -1)),
                                             np.asfortranarray(w.reshape(1000, -1))),
}


@pytest.mark.parametrize("make", IN_PLACE.values(), ids=IN_PLACE.keys())
def test_walkable_views_are_read_in_place(make):
    x, w = make(*_big())
    axis = 0 if x.ndim == 2 else None
    expected = ryn.average(x.copy(), axis=axis, weights=w.copy())
    got = []
    assert traced_peak(lambda: got.append(ryn.average(x, axis=axis, weights=w))) < SLACK
    assert_same_bits(expected, got[0])


def test_one_dimensional_weights_along_an_axis_are_not_copied():
    x, w = _big()
    x = x.reshape(400, 500)
    peak = traced_peak(lambda: ryn.average(x, axis=1, weights=w[:500]))
    assert peak < SLACK


NOT_WALKABLE = {
    "reversed": lambda x: x[::-1],
    "byte-swapped": byte_swapped,
    "misaligned": misaligned,
    "odd strides": odd_strides,
}


@pytest.mark.parametrize("make", NOT_WALKABLE.values(), ids=NOT_WALKABLE.keys())
def test_other_views_are_read_piece_by_piece_not_copied(make):
    x, w = _big()
    x = make(x)
    expected = ryn.average(np.ascontiguousarray(x), weights=w)
    got = []
    assert traced_peak(lambda: got.append(ryn.average(x, weights=w))) < SLACK
    assert_same_bits(expected, got[0])


# Lanes longer than the pieces they are read in, over several axes, each
# layout along every axis: the piece boundaries fall inside runs and across
# the odometer's carries.
@pytest.mark.parametrize("axis", [None, 0, 1, (0, 1), (1, 0)], ids=str)
@pytest.mark.parametrize("layout", [fortran_order, reversed_in_memory, byte_swapped, misaligned],
                         ids=lambda f: f.__name__)
def test_long_lanes_read_in_pieces_give_one_calls_bits(layout, axis):
    x, w = order_sensitive(np.float64, (1500, 7), axis, salt=5)
    expected = per_lane(x, w, axis)
    assert_same_bits(expected, ryn.average(layout(x), axis=axis, weights=layout(w)))
    assert_same_bits(expected, ryn.average(layout(x), axis=axis, weights=w))


# Lanes whose pairs lie far apart (columns of a C-ordered matrix) are resumed
# a block of rows at a time, groups of neighbouring lanes together: more
# pairs than one block, more lanes than one group and a partial last group.
@pytest.mark.parametrize("shape, axis, layout", [
    ((600, 200), 0, c_order),
    ((300, 130, 3), 0, c_order),
    ((200, 600), 1, fortran_order),
    ((257, 65), 0, c_order),
], ids=str)
def test_far_apart_lanes_resumed_in_row_blocks_give_one_calls_bits(dtype, shape, axis, layout):
    x, w = order_sensitive(dtype, shape, axis, salt=6)
    lx, lw = layout(x), layout(w)
    assert_same_bits(per_lane(x, w, axis), ryn.average(lx, axis=axis, weights=lw, threads=1))
    assert_same_bits(per_lane(x, w, axis), ryn.average(lx, axis=axis, weights=lw, returned=True, threads=3)[0])


RSS_PROBE = r"""
import resource, sys
import numpy as np, ryn
n = 4_000_000  # 32 MB an operand
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux
fortran = np.empty((1000, n // 1000)).T  # no temporaries: filled in place
fortran[...] = 1.5
swapped = np.empty(n, dtype=">f8")
swapped[...] = 2.5
reversed_ = np.empty(n)[::-1]
reversed_[...] = 3.5
before = peak()
results = [
    ryn.average(fortran, weights=fortran),
    ryn.average(fortran, axis=0, weights=fortran),
    ryn.average(swapped, weights=swapped),
    ryn.average(reversed_, weights=reversed_, returned=True)[0],
]
assert [float(r) for r in results[:1] + results[2:]] == [1.5, 2.5, 3.5], results
assert (results[1] == 1.5).all()
print(peak() - before)
"""


def test_no_copy_hides_from_tracemalloc():
    # The extension's own allocations escape tracemalloc; a fresh process's
    # peak resident size shows them.  A copy of one operand would add 32 MB.
    import subprocess
    import sys

    grew = int(subprocess.run([sys.executable, "-c", RSS_PROBE], check=True, capture_output=True,
                              text=True).stdout)
    assert grew < 4096, "the calls raised the peak resident size by %d KiB" % grew
