"""The argument rules that ryn.average, ryn.WeightedMean and ryn.dask.average
share: how inputs become arrays, which library member an element type takes,
the axes (checked by the extension, which reads the arrays along them), and
the number of threads.  `where` is the public function that was called: the
messages begin with it.
"""

import operator as _operator
import os as _os

import numpy as _np

from . import _ryn

# The library member for each element type, keyed as the extension's tables
# of members are: float16 is widened to float32 and integers and booleans to
# float64, both exactly (integers up to 2**53 in magnitude).
_MEMBER_OF_FLOAT = {"e": "float32", "f": "float32", "d": "float64", "g": "longdouble"}

_WHAT_TO_PASS = ("pass numpy arrays, array-likes or pandas Series and DataFrames of booleans, "
                 "integers or real floating-point numbers (pandas' nullable Float64, Int64 and "
                 "boolean included)")


def _member(dtype, what, where):
    kind = dtype.kind
    if kind == "f":
        return _MEMBER_OF_FLOAT[dtype.char]
    if kind in "biu":
        return "float64"
    raise TypeError("%s: %s of type %s are not supported; %s" % (where, what, dtype, _WHAT_TO_PASS))


def member_of(at, wt, where):
    """The member's key in _ryn.average_of and _ryn.resume_of for samples of
    dtype `at` and weights of dtype `wt` (None when there are no weights)."""
    if wt is None or at is wt:
        return _member(at, "samples", where)
    _member(at, "samples", where)
    _member(wt, "weights", where)
    return _member(_np.result_type(at, wt), "samples and weights", where)


def member_dtype(member):
    """The numpy dtype of the member's elements."""
    return {"float32": _np.float32, "float64": _np.float64, "longdouble": _np.longdouble}[member]


def normalize_axis(axis, ndim, where):
    """None, or the axis or tuple of axes as non-negative ints, by the rule
    that the extension's members apply to the axis they are given (numpy's:
    TypeError for anything but None, an integer or a tuple of integers,
    numpy's AxisError out of range, ValueError for a repeated axis)."""
    return _ryn.normalize_axis(axis, ndim, where)


# ---------------------------------------------------------------------------
# Threads.

_THREADS_VARIABLE = "RYN_THREADS"

# default_threads()'s answer, found on its first call: (count, None), or
# (None, the message of the ValueError that a bad RYN_THREADS raises).
_found_threads = None


def _find_default_threads():
    text = _os.environ.get(_THREADS_VARIABLE)
    if text:
        try:
            n = int(text)
        except ValueError:
            n = 0
        if n < 1:
            return None, "%s must be a positive integer, not %r" % (_THREADS_VARIABLE, text)
        return n, None
    try:
        return len(_os.sched_getaffinity(0)) or 1, None
    except AttributeError:  # not on this platform
        return _os.cpu_count() or 1, None


def default_threads():
    """The threads a call uses when ``threads`` is not given: the
    environment variable RYN_THREADS (a positive integer) if it is set, or
    else the number of CPUs this process may run on
    (``os.sched_getaffinity``, or ``os.cpu_count`` where that is missing).

    Both are read once, on the first call, and kept: later changes to the
    environment or the affinity are not seen.  A RYN_THREADS that is not a
    positive integer raises ValueError here, and so in every call that
    takes ``threads`` and is not given it."""
    global _found_threads
    found = _found_threads
    if found is None:
        # Threads racing here find the same answer.
        found = _found_threads = _find_default_threads()
    n, error = found
    if error is not None:
        raise ValueError(error)
    return n


def _whole_number(n, name, least, where):
    """The argument `name` as an int of at least `least` (0 or 1): TypeError
    for anything but an integer (booleans included), ValueError below it."""
    kind = "positive" if least == 1 else "non-negative"
    if isinstance(n, (bool, _np.bool_)) or not hasattr(type(n), "__index__"):
        raise TypeError("%s: %s must be a %s integer or None, not %s" % (where, name, kind, type(n).__name__))
    n = _operator.index(n)
    if n < least:
        raise ValueError("%s: %s must be a %s integer or None, not %d" % (where, name, kind, n))
    return n


def flag(value, name, where):
    """The switch `name` as a bool: True or False (numpy's bool_ too).
    Anything else raises TypeError, since its truth is no answer: "no" is
    true."""
    if isinstance(value, (bool, _np.bool_)):
        return bool(value)
    raise TypeError("%s: %s must be True or False, not %r" % (where, name, value))


def threads(n, where):
    """The thread count `n` as a positive int, default_threads() for None."""
    if n is None:
        return default_threads()
    return _whole_number(n, "threads", 1, where)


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


def as_array(x, what, where):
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
    if _is_dask(x):
        # np.asarray would compute it here, whole, on the calling thread.
        raise TypeError("%s: %s are a Dask collection (%s): ryn.dask.average reduces Dask arrays and "
                        "ryn.dask.group_average groups Dask DataFrames, chunk by chunk; or call .compute() "
                        "first" % (where, what, type(x).__name__))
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


def _is_dask(x):
    """Whether x is one of Dask's collections, told by the graph its
    __dask_graph__ method gives (None for an object that only may hold one,
    such as an xarray object over a numpy array) or by its type's module, so
    that Dask is never imported here."""
    graph = getattr(x, "__dask_graph__", None)
    if callable(graph):
        return graph() is not None
    module = getattr(type(x), "__module__", None) or ""
    return module == "dask" or module.startswith(("dask.", "dask_expr"))


def update_arguments(a, weights, where):
    """(member, samples, weights) for an accumulator's update: the arrays as
    as_array gives them, broadcast together when their shapes differ
    (weights None: every weight 1)."""
    x = as_array(a, "samples", where)
    if weights is None:
        return member_of(x.dtype, None, where), x, None
    w = as_array(weights, "weights", where)
    member = member_of(x.dtype, w.dtype, where)
    if w.shape != x.shape:
        try:
            w, x = _np.broadcast_arrays(w, x)
        except ValueError:
            raise ValueError("%s: weights of shape %s and samples of shape %s do not broadcast "
                             "together" % (where, w.shape, x.shape)) from None
    return member, x, w


# ---------------------------------------------------------------------------
# Group codes.


def group_codes(groups, where):
    """The group codes as a 1-D int64 array (not copied when they are one):
    integers of any width (unsigned codes above 2**63 - 1 become negative
    and are refused with the others); anything else raises TypeError."""
    codes = groups if type(groups) is _np.ndarray else _np.asarray(groups)
    if codes.dtype.kind not in "iu":
        raise TypeError("%s: group codes must be integers, not %s" % (where, codes.dtype))
    if codes.ndim != 1:
        raise ValueError("%s: group codes must be 1-D, not %d-D" % (where, codes.ndim))
    return codes.astype(_np.int64, copy=False)


def group_count(ngroups, codes, where):
    """ngroups as a non-negative int, or, for None, the largest code plus 1
    (0 with no codes)."""
    if ngroups is None:
        return int(codes.max()) + 1 if codes.size and codes.max() >= 0 else 0
    return _whole_number(ngroups, "ngroups", 0, where)
