"""ryn: weighted means of numpy arrays, the same bits on every platform.

``ryn.average`` follows ``numpy.average``'s signature and shape rules.  Each
output element is one call of the ryn C library on one lane of pairs: the
running total weight and mean are carried in the 80-bit x87 extended format
(in hardware on x86, in an exact software model elsewhere) and rounded once
to float64, with the pairs taken in the lane's logical order, so the result
bits depend neither on memory layout nor on the machine.
"""

import numpy as _np

from . import _ryn

try:  # numpy 2
    from numpy.lib.array_utils import normalize_axis_index as _normalize_axis_index
except ImportError:  # numpy 1.x
    from numpy.core.multiarray import normalize_axis_index as _normalize_axis_index

__all__ = ["average"]
__version__ = _ryn.__version__

# The library member for each element type.  float16 is widened to float32
# and integers and booleans to float64, both exactly (integers up to 2**53 in
# magnitude).
_MEMBER_OF_FLOAT = {
    "e": _ryn.average_float,
    "f": _ryn.average_float,
    "d": _ryn.average_double,
    "g": _ryn.average_long_double,
}


def _member(dtype, what):
    kind = dtype.kind
    if kind == "f":
        return _MEMBER_OF_FLOAT[dtype.char]
    if kind in "biu":
        return _ryn.average_double
    raise TypeError(
        "ryn.average: %s of type %s are not supported (only booleans, integers "
        "and real floating-point types)" % (what, dtype))


class _NotOffered:
    def __repr__(self):
        return "<not offered>"


_NOT_OFFERED = _NotOffered()


def _array(x, what):
    if type(x) is not _np.ndarray and isinstance(x, _np.ma.MaskedArray):
        # np.asarray would drop the mask and average the masked elements.
        raise TypeError(
            "ryn.average: masked %s are not supported; pass the mask as weights "
            "instead (masked pairs then count with weight 0, which skips them)" % what)
    return _np.asarray(x)


def average(a, axis=None, weights=None, returned=_NOT_OFFERED, *, keepdims=False):
    """Weighted average along the given axes, as ``numpy.average`` computes it
    where the two agree.

    Parameters
    ----------
    a : array_like
        The samples.  Booleans, integers and real floating-point types.
    axis : None, int or tuple of ints, optional
        The axes to reduce; None reduces all of them.
    weights : array_like, optional
        None (every weight 1), an array of ``a``'s shape, or, when ``axis``
        is one integer, a 1-D array as long as that axis.
    keepdims : bool, optional
        Keep the reduced axes, with length 1.

    Returns
    -------
    numpy.float64 or ndarray of float64
        A numpy scalar for a full reduction, an array otherwise; always
        float64, whatever the element type.

    Element types: float32 data use the library's float member, float64 the
    double member and longdouble the long double member; float16 is widened
    to float32 and booleans and integers to float64 (exact for integers up to
    2**53 in magnitude); ``a`` and ``weights`` of different types take
    numpy's common type.  Complex, object, string and datetime arrays raise
    TypeError.

    Differences from ``numpy.average``:

    - Pairs whose weight is not greater than zero (zero, negative or NaN) are
      skipped, and their samples are not read.
    - A lane with no pairs, or with no accepted weight, gives 0.0 (numpy
      raises ZeroDivisionError or returns NaN).
    - ``returned`` is not offered: the library does not report the total
      weight.  Passing it raises TypeError.
    - The result is float64 for every element type, and its bits are the
      same on every platform and for every memory layout.
    - Weights whose shape does not fit raise ValueError (numpy raises
      TypeError for some of these).
    - Masked arrays raise TypeError rather than have their mask dropped.

    Views whose strides are non-negative multiples of the element size, in
    native byte order, are read in place (stride 0 included, so broadcast
    weights cost nothing); other arrays are copied once, in logical order.
    A lane over several axes that do not merge into one stride is gathered
    into a scratch buffer first.  The GIL is released while the library runs.
    """
    if returned is not _NOT_OFFERED:
        raise TypeError(
            "ryn.average does not offer 'returned': the library does not "
            "report the total weight of the accepted pairs")
    a = _array(a, "samples")
    if weights is None:
        member = _member(a.dtype, "samples")
    else:
        weights = _array(weights, "weights")
        at, wt = a.dtype, weights.dtype
        if at is wt:
            member = _member(at, "samples")
        else:
            _member(at, "samples")
            _member(wt, "weights")
            member = _member(_np.result_type(at, wt), "samples and weights")
    if axis is not None:
        ndim = a.ndim
        if isinstance(axis, tuple):
            axis = tuple(_normalize_axis_index(d, ndim) for d in axis)
            if len(set(axis)) != len(axis):
                raise ValueError("repeated axis")
        else:
            axis = _normalize_axis_index(axis, ndim)
    return member(a, weights, axis, bool(keepdims))
