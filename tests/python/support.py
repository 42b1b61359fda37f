"""What the tests of the installed ryn package share: the one bit comparison
(NaN bits included), the element formats and the x87 layout of numpy's
longdouble, the reader of the reference vectors, and the random generator.
"""
import re
import tracemalloc
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import ryn

SOURCE_DIR = Path(__file__).resolve().parents[2]
VECTORS_FILE = SOURCE_DIR / "tests" / "vectors" / "wmean_vectors.txt"
BACKEND = ryn._ryn.extended_backend

# numpy's longdouble is the x87 format on x86 (16 bytes on x86-64, 12 on
# 32-bit x86, 10 of them used); elsewhere it is binary128 or double.
LONG_DOUBLE_IS_X87 = np.finfo(np.longdouble).nmant == 63

try:
    AxisError = np.exceptions.AxisError  # numpy >= 1.25
except AttributeError:
    AxisError = np.AxisError

SEED = 20261222


def rng(salt=0):
    """The tests' one random generator: fixed seed, one stream per salt."""
    return np.random.default_rng([SEED, salt])


def bits(x):
    """The bits of a float64 result (scalar or array) as uint64."""
    x = np.asarray(x)
    assert x.dtype == np.float64, "expected a float64 result, got %s" % x.dtype
    return x.view(np.uint64)


def _mismatches(expected, got, same):
    e, g = np.atleast_1d(bits(expected)), np.atleast_1d(bits(got))
    bad = np.flatnonzero(~np.atleast_1d(same))
    return ", ".join("[%d] got %016x expected %016x" % (i, g[i], e[i]) for i in bad[:8])


def assert_same_bits(expected, got):
    """Same shape and the same bits in every element, NaN bits included."""
    e, g = bits(expected), bits(got)
    assert e.shape == g.shape, "shape %s, expected %s" % (g.shape, e.shape)
    same = e == g
    assert same.all(), _mismatches(expected, got, same)


def same_as_reference(expected_bits, got):
    """True when `got` reproduces a reference result given as uint64 bits,
    NaN sign and payload included."""
    return int(bits(got)) == expected_bits


# ---------------------------------------------------------------------------
# Element formats, each named once.


@dataclass(frozen=True)
class Format:
    name: str
    exponent_bits: int
    precision: int  # significand bits, the integer bit included
    explicit_integer_bit: bool  # x87 stores it; IEEE interchange formats do not

    @property
    def bias(self):
        return (1 << (self.exponent_bits - 1)) - 1

    @property
    def max_biased(self):
        return (1 << self.exponent_bits) - 1


FLOAT = Format("float", 8, 24, False)
DOUBLE = Format("double", 11, 53, False)
X87 = Format("long_double", 15, 64, True)
FORMATS = {f.name: f for f in (FLOAT, DOUBLE, X87)}
DTYPES = {"float": np.float32, "double": np.float64, "long_double": np.longdouble}


def _fields(fmt, sign, biased, significand):
    """An element's raw form: an int of bits for float and double, and
    (sign-and-exponent, 64-bit significand) for the x87 format."""
    if fmt.explicit_integer_bit:
        return (sign << fmt.exponent_bits | biased, significand)
    return sign << (fmt.exponent_bits + fmt.precision - 1) | biased << (fmt.precision - 1) | significand


def encode(fmt, sign, n, k):
    """The raw form of (-1)**sign * n * 2**k, which must be exact in fmt."""
    if n == 0:
        return _fields(fmt, sign, 0, 0)
    p = fmt.precision
    top = k + n.bit_length() - 1  # exponent of the leading bit
    emin = 1 - fmt.bias
    if top > fmt.bias:
        raise ValueError("%s overflows %s" % ((sign, n, k), fmt.name))
    lsb = max(top, emin) - (p - 1)  # exponent of the format's last bit there
    if k < lsb:
        if n & ((1 << (lsb - k)) - 1):
            raise ValueError("%s is not exact in %s" % ((sign, n, k), fmt.name))
        m = n >> (lsb - k)
    else:
        m = n << (k - lsb)
    if top < emin:  # subnormal: biased exponent 0, no integer bit
        return _fields(fmt, sign, 0, m)
    if not fmt.explicit_integer_bit:
        m -= 1 << (p - 1)
    return _fields(fmt, sign, top + fmt.bias, m)


def special(fmt, sign, quiet_nan):
    """Infinity, or the default quiet NaN (what strtod gives for "nan")."""
    p = fmt.precision
    integer_bit = (1 << (p - 1)) if fmt.explicit_integer_bit else 0
    top_fraction = 1 << (p - 2)
    return _fields(fmt, sign, fmt.max_biased, integer_bit | (top_fraction if quiet_nan else 0))


_HEXFLOAT = re.compile(r"([+-]?)0x([0-9a-f]+)(?:\.([0-9a-f]*))?p([+-]?[0-9]+)$", re.I)


def parse_element(token, fmt):
    """One element of the vectors file, exactly, as its raw form.

    Tokens: a C99 hexfloat as printf's %a / %La writes it (inf and -inf
    included), nan / -nan (the default quiet NaN), and raw bits: bits:XXXXXXXX
    for float, bits: and 16 hex digits for double, bits:SSSS:MMMMMMMMMMMMMMMM
    for the x87 format (sign-and-exponent, significand).
    """
    if token.startswith("bits:"):
        parts = token[5:].split(":")
        if fmt.explicit_integer_bit:
            if len(parts) != 2 or len(parts[0]) != 4 or len(parts[1]) != 16:
                raise ValueError("bad x87 bits token %r" % token)
            return (int(parts[0], 16), int(parts[1], 16))
        width = (fmt.exponent_bits + fmt.precision) // 4
        if len(parts) != 1 or len(parts[0]) != width:
            raise ValueError("bad %s bits token %r" % (fmt.name, token))
        return int(parts[0], 16)
    sign = 1 if token.startswith("-") else 0
    body = token.lstrip("+-")
    if body in ("inf", "nan"):
        return special(fmt, sign, quiet_nan=body == "nan")
    match = _HEXFLOAT.match(token)
    if match is None:
        raise ValueError("bad element token %r" % token)
    whole, fraction, exponent = match.group(2), match.group(3) or "", int(match.group(4))
    return encode(fmt, sign, int(whole + fraction, 16), exponent - 4 * len(fraction))


def x87_array(fields):
    """A longdouble array from (sign-and-exponent, significand) pairs, laid
    out as the x87 stores them: significand, then sign and exponent, then
    padding, little-endian."""
    assert LONG_DOUBLE_IS_X87
    n = len(fields)
    out = np.zeros(n, dtype=np.longdouble)
    raw = out.view(np.uint8).reshape(n, out.itemsize)
    raw[:, 0:8] = np.array([m for _, m in fields], dtype="<u8").view(np.uint8).reshape(n, 8)
    raw[:, 8:10] = np.array([se for se, _ in fields], dtype="<u2").view(np.uint8).reshape(n, 2)
    return out


def element_array(raw, fmt):
    """A numpy array of fmt's dtype holding the raw forms exactly."""
    if fmt.explicit_integer_bit:
        return x87_array(raw)
    uint = np.uint32 if fmt is FLOAT else np.uint64
    return np.array(raw, dtype=uint).view(DTYPES[fmt.name])


@dataclass
class Vector:
    line: int
    header: str
    type: str
    count: int
    weight_stride: int
    value_stride: int
    weight_offset: int
    value_offset: int
    storage: np.ndarray
    result_bits: int


def read_vectors(path=VECTORS_FILE):
    """The reference calls, two lines each (see the file's header comment)."""
    lines = path.read_text().splitlines()
    out = []
    i = 0
    while i < len(lines):
        header = lines[i]
        if not header.strip() or header.startswith("#"):
            i += 1
            continue
        typ, n, ws, vs, wo, vo, length, result = header.split()
        fmt = FORMATS[typ]
        tokens = lines[i + 1].split()
        assert len(tokens) == int(length), "line %d: %d elements, header says %s" % (i + 2, len(tokens), length)
        storage = element_array([parse_element(t, fmt) for t in tokens], fmt)
        out.append(Vector(i + 1, header, typ, int(n), int(ws), int(vs), int(wo), int(vo), storage, int(result, 16)))
        i += 2
    return out


# Which inputs are read in place and which are copied: numpy reports its
# allocations to tracemalloc, so the peak traced memory of a call shows any
# copy of its inputs, give or take SLACK for the result and bookkeeping.
SLACK = 64 * 1024


def traced_peak(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
