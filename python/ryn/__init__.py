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

import operator as _operator
import os as _os
import threading as _threading

import numpy as _np

from . import _ryn

try:  # numpy 2
    from numpy.lib.array_utils import normalize_axis_index as _normalize_axis_index
except ImportError:  # numpy 1.x
    from numpy.core.multiarray import normalize_axis_index as _normalize_axis_index

__all__ = ["average", "WeightedMean", "default_threads"]
__version__ = _ryn.__version__

# The library member for each element type, as the average and resume
# functions of the extension.  float16 is widened to float32 and integers
# and booleans to float64, both exactly (integers up to 2**53 in magnitude).
_MEMBER_OF_FLOAT = {"e": "float", "f": "float", "d": "double", "g": "long_double"}
_AVERAGE = {t: getattr(_ryn, "average_" + t) for t in ("float", "double", "long_double")}
_RESUME = {t: getattr(_ryn, "resume_" + t) for t in ("float", "double", "long_double")}

_WHAT_TO_PASS = ("pass numpy arrays, array-likes or pandas Series and DataFrames of booleans, "
                 "integers or real floating-point numbers (pandas' nullable Float64, Int64 and "
                 "boolean included)")


def _member(dtype, what, where):
    kind = dtype.kind
    if kind == "f":
        return _MEMBER_OF_FLOAT[dtype.char]
    if kind in "biu":
        return "double"
    raise TypeError("%s: %s of type %s are not supported; %s" % (where, what, dtype, _WHAT_TO_PASS))


def _member_of(at, wt, where="ryn.average"):
    """The member for samples of dtype `at` and weights of dtype `wt` (None
    when there are no weights)."""
    if wt is None or at is wt:
        return _member(at, "samples", where)
    _member(at, "samples", where)
    _member(wt, "weights", where)
    return _member(_np.result_type(at, wt), "samples and weights", where)


def _one_axis(d, ndim, where):
    # numpy refuses booleans as axes, though bool is an int subclass.
    if isinstance(d, (bool, _np.bool_)) or not hasattr(type(d), "__index__"):
        raise TypeError("%s: axis must be None, an integer or a tuple of integers, not %s"
                        % (where, type(d).__name__))
    return _normalize_axis_index(_operator.index(d), ndim, where)


def _normalize_axis(axis, ndim, where="ryn.average"):
    """None, or the axis or tuple of axes as non-negative ints; TypeError for
    anything but an integer, a tuple of integers or None, numpy's AxisError
    out of range, ValueError for a repeated axis."""
    if axis is None:
        return None
    if isinstance(axis, tuple):
        axes = tuple(_one_axis(d, ndim, where) for d in axis)
        if len(set(axes)) != len(axes):
            raise ValueError("%s: repeated axis in %r" % (where, axis))
        return axes
    return _one_axis(axis, ndim, where)


# ---------------------------------------------------------------------------
# Threads.

_THREADS_VARIABLE = "RYN_THREADS"


def default_threads():
    """The threads an axis reduction uses when ``threads`` is not given: the
    environment variable RYN_THREADS (a positive integer) if it is set, or
    else the number of CPUs this process may run on
    (``os.sched_getaffinity``, or ``os.cpu_count`` where that is missing)."""
    text = _os.environ.get(_THREADS_VARIABLE)
    if text:
        try:
            n = int(text)
        except ValueError:
            n = 0
        if n < 1:
            raise ValueError("%s must be a positive integer, not %r" % (_THREADS_VARIABLE, text))
        return n
    try:
        return len(_os.sched_getaffinity(0)) or 1
    except AttributeError:  # not on this platform
        return _os.cpu_count() or 1


def _threads(threads, where):
    if threads is None:
        return default_threads()
    if isinstance(threads, (bool, _np.bool_)) or not hasattr(type(threads), "__index__"):
        raise TypeError("%s: threads must be a positive integer or None, not %s"
                        % (where, type(threads).__name__))
    n = _operator.index(threads)
    if n < 1:
        raise ValueError("%s: threads must be a positive integer or None, not %d" % (where, n))
    return n


# ---------------------------------------------------------------------------
# Inputs.


def _pandas_target(dtype, what, where):
    """The numpy dtype that a pandas extension dtype's values are read as:
    the float type of Float32/Float64, float64 for the nullable integer and
    boolean types, with NaN in place of NA."""
    numpy_dtype = getattr(dtype, "numpy_dtype", None)
    if isinstance(numpy_dtype, _np.dtype) and numpy_dtype.kind in "fbiu":
        return numpy_dtype if numpy_dtype.kind == "f" else _np.dtype(_np.float64)
    raise TypeError("%s: %s of type %s are not supported; %s" % (where, what, dtype, _WHAT_TO_PASS))


def _array(x, what, where="ryn.average"):
    """x as an ndarray the extension reads in place: ndarrays as they are,
    numpy subclasses as plain ndarray views, pandas objects of extension
    dtypes converted once with NA as NaN, other array-likes by np.asarray."""
    if type(x) is _np.ndarray:
        return x
    if isinstance(x, _np.ma.MaskedArray):
        # np.asarray would drop the mask and average the masked elements.
        raise TypeError(
            "%s: masked %s are not supported; pass the mask as weights instead "
            "(masked pairs then count with weight 0, which skips them)" % (where, what))
    if isinstance(x, _np.ndarray):
        return x.view(_np.ndarray)
    dtype = getattr(x, "dtype", None)
    if dtype is not None and not isinstance(dtype, _np.dtype) and hasattr(x, "to_numpy"):
        # A pandas Series, Index or extension array of an extension dtype.
        return x.to_numpy(dtype=_pandas_target(dtype, what, where), na_value=_np.nan)
    dtypes = getattr(x, "dtypes", None)
    if dtypes is not None and hasattr(x, "to_numpy") and not isinstance(dtypes, _np.dtype):
        # A DataFrame: rows by columns, as np.asarray gives it.
        kinds = list(dtypes)
        if any(not isinstance(t, _np.dtype) for t in kinds):
            targets = [t if isinstance(t, _np.dtype) else _pandas_target(t, what, where) for t in kinds]
            for t in targets:
                _member(t, what, where)
            return x.to_numpy(dtype=_np.result_type(*targets) if targets else _np.float64,
                              na_value=_np.nan)
    return _np.asarray(x)


def average(a, axis=None, weights=None, returned=False, *, keepdims=False, threads=None):
    """Weighted average along the given axes, as ``numpy.average`` computes it
    where the two agree.

    Parameters
    ----------
    a : array_like
        The samples: booleans, integers and real floating-point types, as
        numpy arrays (subclasses included), array-likes, or pandas Series
        and DataFrames (nullable Float64, Int64 and boolean included: NA is
        read as NaN).
    axis : None, int or tuple of ints, optional
        The axes to reduce; None reduces all of them.  Booleans are refused,
        as numpy refuses them.
    weights : array_like, optional
        None (every weight 1), an array of ``a``'s shape, or, when ``axis``
        is one integer, a 1-D array as long as that axis.
    returned : bool, optional
        Also return the total of the accepted weights.
    keepdims : bool, optional
        Keep the reduced axes, with length 1.
    threads : int, optional
        The most threads an axis reduction's lanes are spread over; None
        takes ``ryn.default_threads()``.  The result bits never depend on it.
        Reductions of fewer than 65536 pairs, and every full reduction (one
        lane: its recurrence is one chain), run on the calling thread.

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

    - Pairs whose weight is not greater than zero (zero, negative or NaN,
      pandas' NA too) are skipped, and their samples are not read.
    - A lane with no pairs, or with no accepted weight, gives 0.0 (numpy
      raises ZeroDivisionError or returns NaN); ``returned=True`` tells it
      apart by its total of 0.0.
    - Infinite samples follow the recurrence, so their result depends on
      where they stand: ``[1, inf]`` gives inf, ``[inf, inf]`` NaN (the
      second step subtracts inf from inf); numpy gives inf for both.
    - The total weight that ``returned=True`` gives counts the accepted
      weights only, and is float64 for every element type.
    - The result is float64 for every element type, and its bits are the
      same on every platform, for every memory layout and thread count.
    - Weights whose shape does not fit raise ValueError (numpy raises
      TypeError for some of these).
    - Masked arrays raise TypeError rather than have their mask dropped.

    Memory: numpy arrays are never copied, whatever their strides, byte
    order, alignment or element type.  A lane the library can walk where it
    lies is one library call; any other lane is resumed piece by piece from
    a buffer of 1024 pairs, which gives the bits of one call.  pandas
    extension arrays are converted once (NA to NaN).  The GIL is released
    while the library runs.
    """
    where = "ryn.average"
    a = _array(a, "samples", where)
    if weights is not None:
        weights = _array(weights, "weights", where)
    member = _member_of(a.dtype, None if weights is None else weights.dtype, where)
    axis = _normalize_axis(axis, a.ndim, where)
    # One lane (axis None) is one chain: no thread can help it.
    n = 1 if axis is None else _threads(threads, where)
    if not returned:
        return _AVERAGE[member](a, weights, axis, bool(keepdims), n)
    mean, total = _ryn.finish(_RESUME[member](None, a, weights, axis, bool(keepdims), n))
    if mean.ndim == 0:
        return mean[()], total[()]
    return mean, total


def _from_bytes(data):
    return WeightedMean.from_bytes(data)


class WeightedMean:
    """A weighted mean fed in parts: the running total weight and mean of
    ``ryn.average``, held between calls.

    ``update(a, weights=...)`` continues the recurrence over more pairs, its
    arguments those of ``ryn.average``: a sequence of updates gives exactly
    the bits of one ``ryn.average`` call over all the pairs in the same
    order.  ``merge`` folds in an accumulator of later pairs with one step
    of the recurrence (deterministic, but not in general the bits of one
    pass).  ``to_bytes`` gives the state as the 20 portable bytes of the C
    library's ryn_stream_state, the same on every machine; ``from_bytes``
    and pickling restore it.

    One accumulator may be shared by threads: each update, merge and read
    holds the accumulator's own lock, also while the library runs without
    the GIL, so concurrent updates lose nothing (their pairs enter in the
    order the threads take the lock); updates of separate accumulators run
    in parallel.

    The mean of no accepted pair is 0.0, and ``total`` tells it apart: 0.0
    for an empty accumulator.  A state restored from bytes that no update
    or merge can write (a negative or NaN total, a nonzero mean with a zero
    total, encodings the x87 does not write) stays invalid through updates
    and merges, and gives NaN for both ``mean`` and ``total``.
    """

    __slots__ = ("_state", "_lock")

    def __init__(self):
        self._state = _np.zeros(20, dtype=_np.uint8)
        self._lock = _threading.Lock()

    def update(self, a, *, weights=None):
        """Continues over the samples ``a`` and their ``weights`` (None:
        every weight 1), broadcast together, in C order.  Weights not
        greater than zero are skipped and their samples not read.  The
        element type and the inputs accepted follow ``ryn.average``'s
        rules; no array is copied.  Returns self."""
        where = "ryn.WeightedMean.update"
        x = _array(a, "samples", where)
        if weights is None:
            member, w = _member_of(x.dtype, None, where), None
        else:
            w = _array(weights, "weights", where)
            member = _member_of(x.dtype, w.dtype, where)
            if w.shape != x.shape:
                try:
                    w, x = _np.broadcast_arrays(w, x)
                except ValueError:
                    raise ValueError("%s: weights of shape %s and samples of shape %s do not broadcast "
                                     "together" % (where, w.shape, x.shape)) from None
        resume = _RESUME[member]
        with self._lock:
            self._state = resume(self._state, x, w, None, False, 1)
        return self

    def merge(self, later):
        """Folds in ``later``, an accumulator of pairs that come after this
        one's.  Returns self."""
        if not isinstance(later, WeightedMean):
            raise TypeError("ryn.WeightedMean.merge takes a WeightedMean, not %s" % type(later).__name__)
        later_state = later._snapshot()  # its own lock first: later may be self
        with self._lock:
            self._state = _ryn.merge(self._state, later_state)
        return self

    def _snapshot(self):
        # States are replaced, never written in place: the array read under
        # the lock stays as it was.
        with self._lock:
            return self._state

    @property
    def mean(self):
        """The weighted mean so far, rounded once to float64."""
        return _ryn.finish(self._snapshot())[0][()]

    @property
    def total(self):
        """The total of the accepted weights so far, rounded once to float64."""
        return _ryn.finish(self._snapshot())[1][()]

    def to_bytes(self):
        """The state as 20 bytes: the x87 encodings of the total and the
        mean, least significant byte first (see <ryn/stream.h>)."""
        return self._snapshot().tobytes()

    @classmethod
    def from_bytes(cls, data):
        """An accumulator holding the state `data`, 20 bytes as written by
        ``to_bytes`` on any machine."""
        # memoryview, not bytes(): bytes(20) would be 20 zero bytes.
        raw = memoryview(data).tobytes()
        if len(raw) != 20:
            raise ValueError("ryn.WeightedMean.from_bytes: a state is 20 bytes, not %d" % len(raw))
        out = cls()
        out._state = _np.frombuffer(raw, dtype=_np.uint8).copy()
        return out

    def copy(self):
        """A new accumulator with this one's state; the two then go on
        independently."""
        return _from_bytes(self.to_bytes())

    def __reduce__(self):
        return (_from_bytes, (self.to_bytes(),))

    def __eq__(self, other):
        if not isinstance(other, WeightedMean):
            return NotImplemented
        return self.to_bytes() == other.to_bytes()

    __hash__ = None

    def __repr__(self):
        mean, total = _ryn.finish(self._snapshot())
        return "WeightedMean(mean=%r, total=%r)" % (float(mean), float(total))


def __getattr__(name):
    # ryn.dask on first use, so that importing ryn needs no Dask.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
