"""The reference vectors, replayed through numpy views: every call of the
file must give the result bits the native x87 backend wrote, whatever the
backend of this build and however the arrays reach the library."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import ryn
import support
from support import DOUBLE, FLOAT, X87

VECTORS_PER_TYPE = 400


# Every token form the file may hold, with the raw form it must give.
@pytest.mark.parametrize("fmt, token, raw", [
    (FLOAT, "0x8p-3", 0x3F800000),                         # 1, as %La writes it
    (FLOAT, "-0x0p+0", 0x80000000),                        # the sign of zero survives
    (FLOAT, "0x8p-152", 0x00000001),                       # smallest subnormal
    (FLOAT, "0xf.fffffp+124", 0x7F7FFFFF),                 # largest finite
    (FLOAT, "inf", 0x7F800000),
    (FLOAT, "-inf", 0xFF800000),
    (FLOAT, "nan", 0x7FC00000),                            # strtof's default NaN
    (FLOAT, "-nan", 0xFFC00000),
    (FLOAT, "bits:7fa00001", 0x7FA00001),                  # signalling NaN, payload kept
    (DOUBLE, "0x1.8p+0", 0x3FF8000000000000),              # %a's form, leading 1
    (DOUBLE, "0x8p-1077", 0x0000000000000001),             # smallest subnormal
    (DOUBLE, "0x8.0000000000008p-1025", 0x0010000000000001),  # smallest normal, next up
    (DOUBLE, "0xf.ffffffffffff8p+1020", 0x7FEFFFFFFFFFFFFF),
    (DOUBLE, "-nan", 0xFFF8000000000000),
    (DOUBLE, "bits:fff0000000000001", 0xFFF0000000000001),
    (X87, "0x8p-3", (0x3FFF, 0x8000000000000000)),
    (X87, "0xf.fffffffffffffffp+16380", (0x7FFE, 0xFFFFFFFFFFFFFFFF)),  # largest finite
    (X87, "0x8p-16385", (0x0001, 0x8000000000000000)),    # smallest normal
    # Subnormals as the file writes them: the integer bit clear, exponent 0.
    (X87, "0x1.3c290ad13d9ea15p-16385", (0x0000, 0x13C290AD13D9EA15)),
    (X87, "-0x0.0aae887a7c46acep-16385", (0x8000, 0x00AAE887A7C46ACE)),
    (X87, "inf", (0x7FFF, 0x8000000000000000)),
    (X87, "-nan", (0xFFFF, 0xC000000000000000)),
    (X87, "bits:7fff:8000000000000001", (0x7FFF, 0x8000000000000001)),  # signalling NaN
    (X87, "bits:3fff:4000000000000000", (0x3FFF, 0x4000000000000000)),  # unnormal
])
def test_every_token_form_gives_its_exact_bits(fmt, token, raw):
    assert support.parse_element(token, fmt) == raw


@pytest.mark.parametrize("fmt, token", [
    (FLOAT, "0x8.000008p-3"),              # 25 significant bits: float would round
    (DOUBLE, "0x8p-1078"),                 # below the smallest subnormal
    (FLOAT, "0x8p+125"),                   # overflows
    (DOUBLE, "bits:7ff8"),                 # too few digits
    (X87, "bits:7fff8000000000000001"),    # fields not separated
    (DOUBLE, "0.5"),                       # decimal, not hexfloat
])
def test_a_token_that_is_not_exact_is_refused(fmt, token):
    with pytest.raises(ValueError):
        support.parse_element(token, fmt)


@pytest.fixture(scope="module")
def vectors():
    by_type = {}
    for v in support.read_vectors():
        by_type.setdefault(v.type, []).append(v)
    return by_type


def strided(storage, offset, stride, count):
    """The library's (pointer + offset, stride, count) as a numpy view."""
    base = storage[offset:]
    return as_strided(base, shape=(count,), strides=(stride * storage.itemsize,), writeable=False)


def in_place(v):
    return strided(v.storage, v.weight_offset, v.weight_stride, v.count), \
        strided(v.storage, v.value_offset, v.value_stride, v.count)


def reversed_swapped_copies(v):
    # The same logical elements, reversed in memory and in the other byte
    # order: ryn.average must copy them, and the copy must keep every bit.
    def relaid(view):
        other = view.dtype.newbyteorder()
        flipped = np.empty(view.shape, dtype=other)[::-1]
        flipped[...] = view
        assert view.shape[0] < 2 or flipped.strides[0] < 0
        return flipped
    w, x = in_place(v)
    return relaid(w), relaid(x)


@pytest.mark.parametrize("layout", [in_place, reversed_swapped_copies], ids=lambda f: f.__name__)
@pytest.mark.parametrize("typ", ["float", "double", "long_double"])
def test_every_reference_call_gives_the_reference_bits(vectors, typ, layout):
    if typ == "long_double" and not support.LONG_DOUBLE_IS_X87:
        pytest.skip("numpy's longdouble is not the x87 format here: the file's elements do not fit")
    cases = vectors[typ]
    assert len(cases) == VECTORS_PER_TYPE, "the vectors file is incomplete"
    failures = []
    for v in cases:
        weights, values = layout(v)
        got = ryn.average(values, weights=weights)
        assert type(got) is np.float64
        if not support.same_as_reference(v.result_bits, got):
            failures.append("line %d (%s): got %016x, expected %016x"
                            % (v.line, v.header, int(support.bits(got)), v.result_bits))
    assert not failures, "%d of %d calls differ:\n%s" % (len(failures), len(cases), "\n".join(failures[:10]))
