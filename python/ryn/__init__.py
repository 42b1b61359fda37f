"""ryn: weighted means of numpy arrays, the same bits on every platform.

``ryn.average`` follows ``numpy.average``'s signature and shape rules.  Each
output element is one call of the ryn C library on one lane of pairs: the
running total weight and mean are carried in the 80-bit x87 extended format
(in hardware on x86, in an exact software model elsewhere) and rounded once
to float64, with the pairs taken in the lane's logical order, so the result
bits depend neither on memory layout nor on the machine.

``ryn.WeightedMean`` holds that running state between calls: fed in chunks,
it gives ``ryn.average``'s bits; its 20 portable bytes resume on any
machine; two of them merge.  ``ryn.dask.average`` (imported on first use,
and needing Dask only then) does the same for Dask arrays.
"""

import numpy as _np

from . import _ryn

try:  # numpy 2
    from numpy.lib.array_utils import normalize_axis_index as _normalize_axis_index
except ImportError:  # numpy 1.x
    from numpy.core.multiarray import normalize_axis_index as _normalize_axis_index

__all__ = ["average", "WeightedMean"]
__version__ = _ryn.__version__

# The library member for each element type, as the average and resume
# functions of the extension.  float16 is widened to float32 and integers
# and booleans to float64, both exactly (integers up to 2**53 in magnitude).
_MEMBER_OF_FLOAT = {"e": "float", "f": "float", "d": "double", "g": "long_double"}
_AVERAGE = {t: getattr(_ryn, "average_" + t) for t in ("float", "double", "long_double")}
_RESUME = {t: getattr(_ryn, "resume_" + t) for t in ("float", "double", "long_double")}


def _member(dtype, what):
    kind = dtype.kind
    if kind == "f":
        return _MEMBER_OF_FLOAT[dtype.char]
    if kind in "biu":
        return "double"
    raise TypeError(
        "ryn.average: %s of type %s are not supported (only booleans, integers "
        "and real floating-point types)" % (what, dtype))


def _member_of(at, wt):
    """The member for samples of dtype `at` and weights of dtype `wt` (None
    when there are no weights)."""
    if wt is None:
        return _member(at, "samples")
    if at is wt:
        return _member(at, "samples")
    _member(at, "samples")
    _member(wt, "weights")
    return _member(_np.result_type(at, wt), "samples and weights")


def _normalize_axis(axis, ndim):
    if axis is None:
        return None
    if isinstance(axis, tuple):
        axis = tuple(_normalize_axis_index(d, ndim) for d in axis)
        if len(set(axis)) != len(axis):
            raise ValueError("repeated axis")
        return axis
    return _normalize_axis_index(axis, ndim)


def _array(x, what):
    if type(x) is not _np.ndarray and isinstance(x, _np.ma.MaskedArray):
        # np.asarray would drop the mask and average the masked elements.
        raise TypeError(
            "ryn.average: masked %s are not supported; pass the mask as weights "
            "instead (masked pairs then count with weight 0, which skips them)" % what)
    return _np.asarray(x)


def average(a, axis=None, weights=None, returned=False, *, keepdims=False):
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
    returned : bool, optional
        Also return the total of the accepted weights.
    keepdims : bool, optional
        Keep the reduced axes, with length 1.

    Returns
    -------
    numpy.float64 or ndarray of float64
        A numpy scalar for a full reduction, an array otherwise; always
        float64, whatever the element type.  With ``returned=True``, the
        tuple (average, total weight): the total is float64 of the same
        shape, the sum of the weights greater than zero, carried as the
        mean is and rounded once; 0.0 exactly when no weight was accepted.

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
    - The total weight that ``returned=True`` gives counts the accepted
      weights only, and is float64 for every element type.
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
    a = _array(a, "samples")
    if weights is not None:
        weights = _array(weights, "weights")
    member = _member_of(a.dtype, None if weights is None else weights.dtype)
    axis = _normalize_axis(axis, a.ndim)
    if not returned:
        return _AVERAGE[member](a, weights, axis, bool(keepdims))
    mean, total = _ryn.finish(_RESUME[member](None, a, weights, axis, bool(keepdims)))
    if mean.ndim == 0:
        return mean[()], total[()]
    return mean, total


def _from_bytes(data):
    return WeightedMean.from_bytes(data)


class WeightedMean:
    """A weighted mean fed in parts: the running total weight and mean of
    ``ryn.average``, held between calls.

    ``update`` continues the recurrence over more pairs: a sequence of
    updates gives exactly the bits of one ``ryn.average`` call over all the
    pairs in the same order.  ``merge`` folds in an accumulator of later
    pairs with one step of the recurrence (deterministic, but not in
    general the bits of one pass).  ``to_bytes`` gives the state as the 20
    portable bytes of the C library's ryn_stream_state, the same on every
    machine; ``from_bytes`` and pickling restore it.

    The mean of no accepted pair is 0.0, and ``total`` tells it apart: 0.0
    for an empty accumulator.  A state restored from bytes that no update
    or merge can write (a negative or NaN total, a nonzero mean with a zero
    total, encodings the x87 does not write) stays invalid through updates
    and merges, and gives NaN for both ``mean`` and ``total``.
    """

    __slots__ = ("_state",)

    def __init__(self):
        self._state = _np.zeros(20, dtype=_np.uint8)

    def update(self, weights, values):
        """Continues over the pairs of ``weights`` and ``values``, broadcast
        together, in C order.  Weights not greater than zero are skipped
        and their samples not read.  The element type follows
        ``ryn.average``'s rules.  Returns self."""
        w = _array(weights, "weights")
        x = _array(values, "samples")
        member = _member_of(x.dtype, w.dtype)
        if w.shape != x.shape:
            w, x = _np.broadcast_arrays(w, x)
        self._state = _RESUME[member](self._state, x, w, None, False)
        return self

    def merge(self, later):
        """Folds in ``later``, an accumulator of pairs that come after this
        one's.  Returns self."""
        if not isinstance(later, WeightedMean):
            raise TypeError("WeightedMean.merge takes a WeightedMean, not %s" % type(later).__name__)
        self._state = _ryn.merge(self._state, later._state)
        return self

    @property
    def mean(self):
        """The weighted mean so far, rounded once to float64."""
        return _ryn.finish(self._state)[0][()]

    @property
    def total(self):
        """The total of the accepted weights so far, rounded once to float64."""
        return _ryn.finish(self._state)[1][()]

    def to_bytes(self):
        """The state as 20 bytes: the x87 encodings of the total and the
        mean, least significant byte first (see <ryn/stream.h>)."""
        return self._state.tobytes()

    @classmethod
    def from_bytes(cls, data):
        """An accumulator holding the state `data`, 20 bytes as written by
        ``to_bytes`` on any machine."""
        # memoryview, not bytes(): bytes(20) would be 20 zero bytes.
        raw = memoryview(data).tobytes()
        if len(raw) != 20:
            raise ValueError("a WeightedMean state is 20 bytes, not %d" % len(raw))
        out = cls()
        out._state = _np.frombuffer(raw, dtype=_np.uint8).copy()
        return out

    def copy(self):
        return _from_bytes(self.to_bytes())

    def __reduce__(self):
        return (_from_bytes, (self.to_bytes(),))

    def __eq__(self, other):
        if not isinstance(other, WeightedMean):
            return NotImplemented
        return self.to_bytes() == other.to_bytes()

    __hash__ = None

    def __repr__(self):
        mean, total = _ryn.finish(self._state)
        return "WeightedMean(mean=%r, total=%r)" % (float(mean), float(total))


def __getattr__(name):
    # ryn.dask on first use, so that importing ryn needs no Dask.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
