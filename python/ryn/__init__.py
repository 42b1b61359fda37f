"""ryn: weighted means of numpy arrays, the same bits on every platform.

``ryn.average`` follows ``numpy.average``'s signature and shape rules.  Each
output element is one call of the ryn C library on one lane of pairs: the
running total weight and mean are carried in the 80-bit x87 extended format
(in hardware on x86, in an exact software model elsewhere) and rounded once
to float64, with the pairs taken in the lane's logical order, so the result
bits depend neither on memory layout nor on the machine.

``ryn.group_average`` gives one such mean per group code, in one pass over
the rows; ``ryn.pandas.group_average`` does it for pandas groupby objects.
``ryn.WeightedMean`` holds that running state between calls: fed in chunks,
it gives ``ryn.average``'s bits; its 20 portable bytes resume on any
machine; two of them merge.  ``ryn.dask.average`` (imported on first use,
and needing Dask only then) does the same for Dask arrays.

``ryn.average(..., exact=True)`` gives instead the correctly rounded mean
of the ryn_exact C library: the exact sum of the products over the exact
sum of the weights, rounded once, whatever the order of the pairs.
``ryn.ExactMean`` holds its exact sums between calls, and two of them merge
exactly, in any order.
"""

import threading as _threading

import numpy as _np

from . import _rules, _ryn
from ._rules import default_threads

__all__ = ["average", "group_average", "WeightedMean", "ExactMean", "default_threads"]
__version__ = _ryn.__version__
# The backend of the recurrence's sums this build was compiled with:
# "native" (the x87's own long double) or "soft" (the software model of
# it).  Both give the same bits in the default floating-point environment.
extended_backend = _ryn.extended_backend

# The bytes of one ryn_stream_state, as the extension was built.
_STATE_BYTES = _ryn.state_bytes


def average(a, axis=None, weights=None, returned=False, *, keepdims=False, threads=None, exact=False,
            skipna=False):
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
        With ``exact=True`` a lane of a reduction of at least 2**18 pairs is
        cut into contiguous parts summed on separate threads, so full
        reductions use them too.
    exact : bool, optional
        False (the default): the library's recurrence in the 80-bit
        extended format, as described here.  True: the correctly rounded
        mean (the ryn_exact library), below.  True or False (or numpy's bool_);
        anything else raises TypeError.
    skipna : bool, optional
        True skips the pairs whose sample is NaN (pandas' NA included), as
        it skips a weight that is not greater than zero: the bits of the
        call without those pairs, their weights left out of the total.
        False (the default, as in numpy) lets a NaN sample of an accepted
        pair make the result NaN.  With ``exact=True`` the C library skips
        them itself; with the recurrence every lane is read piece by piece
        through a buffer of 1024 pairs, as non-contiguous data are.  No
        operand is copied either way.

    Returns
    -------
    numpy.float64 or ndarray of float64
        A numpy scalar for a full reduction, an array otherwise; always
        float64, whatever the element type.  With ``returned=True``, the
        tuple (average, total weight): the total is float64 of the same
        shape, the sum of the weights greater than zero, carried as the
        mean is and rounded once; 0.0 exactly when no weight was accepted.

    Dask arrays raise TypeError: ``ryn.dask.average`` reduces them.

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

    With ``exact=True`` each result is the exact value of sum(w * x) /
    sum(w) over the accepted pairs (weight greater than zero, as above),
    rounded once to the nearest float64, ties to even; the total is the
    exact sum of the accepted weights rounded once (inf beyond the largest
    float64).  No order, chunking, layout or thread count changes a bit.
    Special values do not depend on where they stand: a NaN sample of an
    accepted pair or an infinite weight gives NaN; infinite samples of one
    sign give that infinity, of both signs NaN; every NaN result has the
    bits 0xfff8000000000000.  No accepted weight gives 0.0, with total 0.0.
    The element types are read exactly as for the recurrence (longdouble at
    its exact value in the platform's format).

    Memory: numpy arrays are never copied, whatever their strides, byte
    order, alignment or element type.  A lane the library can walk where it
    lies is one library call; any other lane is resumed piece by piece from
    a buffer of 1024 pairs, which gives the bits of one call.  pandas
    extension arrays are converted once (NA to NaN).  The GIL is released
    while the library runs.
    """
    where = "ryn.average"
    a = _rules.as_array(a, "samples", where)
    if weights is not None:
        weights = _rules.as_array(weights, "weights", where)
    member = _rules.member_of(a.dtype, None if weights is None else weights.dtype, where)
    n = _rules.threads(threads, where)
    skipna = _rules.flag(skipna, "skipna", where)
    if _rules.flag(exact, "exact", where):
        # Every reduction may use threads: a long lane is cut into parts.
        return _ryn.exact_of[member](a, weights, axis, bool(keepdims), n, bool(returned), where, skipna)
    # One lane (axis None) is one chain: no thread can help it.  The
    # extension checks the axis.
    if axis is None:
        n = 1
    if not returned:
        return _ryn.average_of[member](a, weights, axis, bool(keepdims), n, where, skipna)
    mean, total = _ryn.finish(_ryn.resume_of[member](None, a, weights, axis, bool(keepdims), n, where, skipna))
    if mean.ndim == 0:
        return mean[()], total[()]
    return mean, total


def group_average(a, groups, weights=None, *, ngroups=None, returned=False, exact=False, threads=None,
                  skipna=False):
    """Weighted averages by group: for each group code k, ``ryn.average``'s
    bits over the rows whose code is k, in row order, all in one pass.

    Parameters
    ----------
    a : array_like
        The samples, 1-D (one row each) or 2-D (rows by columns: one mean
        per group and column), of the types ``ryn.average`` takes.
    groups : array_like of integers
        One group code per row, 0 .. ngroups-1.  A negative code, or one
        not below ``ngroups``, raises ValueError.
    weights : array_like, optional
        None (every weight 1) or one weight per row, 1-D.
    ngroups : int, optional
        The number of groups; None takes the largest code plus 1 (0 with
        no rows).  Codes no row has give empty groups.
    returned : bool, optional
        Also return the total of the accepted weights of each group.
    exact : bool, optional
        The correctly rounded mean of each group instead, as
        ``ryn.average(..., exact=True)`` gives it over the group's rows
        (the ryn_exact library's ryn_exact_wmean_groups below 65536 rows):
        the rows are sorted by group, and one exact accumulator serves every
        group in turn.  Its bits depend on no order.  Memory: one 25 KB
        accumulator a thread, whatever the number of groups, and 8 bytes a
        row and a group for the sort (below 65536 rows) or the accepted
        rows' weights and samples copied in group order (from 65536 on,
        16 bytes a row for float64, and up to 4 bytes a row of counts).
    threads : int, optional
        The most threads the pass may use; None takes ``default_threads()``.
        From 65536 rows on, the groups are cut into ranges of consecutive
        codes with about equal numbers of rows, one a thread, and each
        range's rows are dealt to its thread in row order (through staging
        areas of 1.5 MB a thread for float64), so every group still sees its
        rows in row order and the bits do not depend on the number of
        threads.  With
        ``exact=True`` the threads copy the rows in group order, then sum
        ranges of consecutive groups.
    skipna : bool, optional
        True skips the rows whose sample is NaN, as ``ryn.average``'s
        ``skipna`` does.  A column with a NaN sample then has its weights
        copied once, with 0 for those rows (8 bytes a row for float64).

    Returns
    -------
    ndarray of float64
        Shape (ngroups,) for 1-D samples, (ngroups, columns) for 2-D ones.
        A group with no row, or no accepted weight, gives 0.0, and its
        total of 0.0 tells it apart.  With ``returned=True``, the tuple
        (averages, totals), of the same shape.

    The element type, the pairs skipped (weights not greater than zero,
    pandas' NA weights among them) and the special values follow
    ``ryn.average``.  Each row updates its group's 20-byte state (the
    ryn_stream_state of ``ryn.WeightedMean``) in place, so a group's result
    is the bits of ``ryn.average`` over its rows gathered in row order, the
    same on every platform.  The codes are read as int64 and the samples
    and weights in place where they are native, aligned and walk forward
    by whole elements; anything else is converted once.  Memory: 20 bytes
    per group and column (the states) beside the output.
    """
    where = "ryn.group_average"
    x = _rules.as_array(a, "samples", where)
    w = None if weights is None else _rules.as_array(weights, "weights", where)
    member = _rules.member_of(x.dtype, None if w is None else w.dtype, where)
    codes = _rules.group_codes(groups, where)
    if x.ndim not in (1, 2):
        raise ValueError("%s: samples must be 1-D or 2-D (rows by columns), not %d-D" % (where, x.ndim))
    n = x.shape[0]
    if codes.shape != (n,):
        raise ValueError("%s: groups of shape %s do not fit samples of %d rows: give one code per row"
                         % (where, codes.shape, n))
    if w is not None and w.shape != (n,):
        raise ValueError("%s: weights of shape %s do not fit samples of %d rows: give one weight per row"
                         % (where, w.shape, n))
    ngroups = _rules.group_count(ngroups, codes, where)
    threads = _rules.threads(threads, where)
    skipna = _rules.flag(skipna, "skipna", where)
    columns = [x] if x.ndim == 1 else [x[:, j] for j in range(x.shape[1])]
    if _rules.flag(exact, "exact", where):
        results = [_group_exact(c, codes, w, ngroups, where, member, threads, skipna) for c in columns]
        means, totals = (results[0] if x.ndim == 1 else
                         (_np.stack([m for m, _ in results], axis=1), _np.stack([t for _, t in results], axis=1)))
        return (means, totals) if returned else means
    states = [_group_states(c, codes, w, ngroups, where, member, threads, skipna) for c in columns]
    means, totals = _ryn.finish(_np.stack(states, axis=1) if x.ndim == 2 else states[0])
    return (means, totals) if returned else means


def _group_exact(x, codes, w, ngroups, where, member=None, threads=1, skipna=False):
    """(means, totals) of the correctly rounded means by group, with the
    arguments of _group_states."""
    x, w, member = _group_operands(x, codes, w, where, member, skipna)
    return _ryn.exact_groups_of[member](codes, x, w, ngroups, threads, where)


def _group_states(x, codes, w, ngroups, where, member=None, threads=1, skipna=False):
    """The (ngroups, 20) states of the 1-D samples x by the 1-D int64
    codes, with the weights w (an ndarray or None), by ryn.average's
    element rules (member: the library member, when known), on up to
    `threads` threads; skipna leaves out the rows whose sample is NaN."""
    x, w, member = _group_operands(x, codes, w, where, member, skipna)
    empty = _np.zeros((ngroups, _STATE_BYTES), dtype=_np.uint8)
    return _ryn.resume_groups_of[member](empty, codes, x, w, threads, where)


def _group_operands(x, codes, w, where, member, skipna=False):
    """x and w converted to the member's element type (not copied when they
    have it), checked to fit the codes, and the member.  With skipna, the
    weights of the rows whose sample is NaN are 0 (a copy of w, or of
    weights 1, made only when there is such a row): the library skips
    those rows as it skips any weight not greater than zero."""
    if member is None:
        x = _rules.as_array(x, "samples", where)
        member = _rules.member_of(x.dtype, None if w is None else w.dtype, where)
    if x.shape != codes.shape or (w is not None and w.shape != codes.shape):
        raise ValueError("%s: give one group code, one sample and one weight per row (codes of shape %s, "
                         "samples %s, weights %s)" % (where, codes.shape, x.shape, None if w is None else w.shape))
    target = _np.dtype(_rules.member_dtype(member))
    if w is not None and w.dtype != target:
        w = w.astype(target)
    if x.dtype != target:
        x = x.astype(target)
    if skipna:
        nan = _np.isnan(x)
        if nan.any():
            w = _np.ones(x.shape, dtype=target) if w is None else w.copy()
            w[nan] = 0
    return x, w, member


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
        self._state = _np.zeros(_STATE_BYTES, dtype=_np.uint8)
        self._lock = _threading.Lock()

    def update(self, a, *, weights=None, skipna=False):
        """Continues over the samples ``a`` and their ``weights`` (None:
        every weight 1), broadcast together, in C order.  Weights not
        greater than zero are skipped and their samples not read, and with
        ``skipna=True`` so are the pairs whose sample is NaN.  The element
        type and the inputs accepted follow ``ryn.average``'s rules; no
        array is copied.  Returns self."""
        where = "ryn.WeightedMean.update"
        member, x, w = _rules.update_arguments(a, weights, where)
        skipna = _rules.flag(skipna, "skipna", where)
        resume = _ryn.resume_of[member]
        with self._lock:
            self._state = resume(self._state, x, w, None, False, 1, where, skipna)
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
        if len(raw) != _STATE_BYTES:
            raise ValueError("ryn.WeightedMean.from_bytes: a state is %d bytes, not %d"
                             % (_STATE_BYTES, len(raw)))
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


def _exact_from_bytes(data):
    return ExactMean.from_bytes(data)


class ExactMean:
    """The correctly rounded weighted mean fed in parts: the exact sums of
    ``ryn.average(..., exact=True)``, held between calls.

    ``update(a, weights=...)`` adds more pairs, its arguments those of
    ``WeightedMean.update``; ``merge`` adds another accumulator's pairs.
    Both are exact, so however the pairs are split into updates and merges,
    in whatever order, ``mean`` and ``total`` are the bits of one
    ``ryn.average(..., exact=True, returned=True)`` call over all of them.
    ``to_bytes`` gives the exact sums as the C library's portable encoding
    (the same bytes on every machine for the same pairs, at most a few
    kilobytes); ``from_bytes`` and pickling restore them.

    One accumulator may be shared by threads: each update, merge and read
    holds the accumulator's own lock, also while the library runs without
    the GIL, so concurrent updates lose nothing; updates of separate
    accumulators run in parallel.  An update of many pairs spreads them
    over ``threads`` threads (None: ``ryn.default_threads()``), which
    changes no bit.

    The state lives outside Python's heap: about 25 KB per accumulator.
    """

    __slots__ = ("_state", "_lock")

    def __init__(self):
        self._state = _ryn.ExactState()
        self._lock = _threading.Lock()

    def update(self, a, *, weights=None, threads=None, skipna=False):
        """Adds the samples ``a`` and their ``weights`` (None: every weight
        1), broadcast together.  Weights not greater than zero are skipped
        and their samples not read, and with ``skipna=True`` so are the
        pairs whose sample is NaN.  The element type and the inputs
        accepted follow ``ryn.average``'s rules; no array is copied.
        Returns self."""
        where = "ryn.ExactMean.update"
        member, x, w = _rules.update_arguments(a, weights, where)
        n = _rules.threads(threads, where)
        skipna = _rules.flag(skipna, "skipna", where)
        add = _ryn.exact_add_of[member]
        with self._lock:
            add(self._state, x, w, n, where, skipna)
        return self

    def merge(self, other):
        """Adds the pairs of ``other``, another ExactMean (self included),
        exactly.  Returns self."""
        if not isinstance(other, ExactMean):
            raise TypeError("ryn.ExactMean.merge takes an ExactMean, not %s" % type(other).__name__)
        theirs = other._snapshot()  # under its own lock first: other may be self
        with self._lock:
            self._state.merge(theirs)
        return self

    def _snapshot(self):
        with self._lock:
            return self._state.copy()

    def _finish(self):
        with self._lock:
            return self._state.finish()

    @property
    def mean(self):
        """The correctly rounded mean of the pairs so far (0.0 for none)."""
        return self._finish()[0]

    @property
    def total(self):
        """The exact total of the accepted weights, rounded once to float64
        (inf beyond the largest float64)."""
        return self._finish()[1]

    def to_bytes(self):
        """The exact sums as the C library's portable encoding
        (ryn_exact_serialize): the same bytes on every machine for the same
        pairs."""
        with self._lock:
            return self._state.to_bytes()

    @classmethod
    def from_bytes(cls, data):
        """An accumulator holding the encoded sums ``data``, as written by
        ``to_bytes`` on any machine; ValueError for bytes that are not
        one."""
        out = cls()
        out._state = _ryn.ExactState.from_bytes(memoryview(data).tobytes(), "ryn.ExactMean.from_bytes")
        return out

    def copy(self):
        """A new accumulator with this one's sums; the two then go on
        independently."""
        out = ExactMean()
        out._state = self._snapshot()
        return out

    def __reduce__(self):
        return (_exact_from_bytes, (self.to_bytes(),))

    def __eq__(self, other):
        if not isinstance(other, ExactMean):
            return NotImplemented
        return self.to_bytes() == other.to_bytes()

    __hash__ = None

    def __repr__(self):
        mean, total = self._finish()
        return "ExactMean(mean=%r, total=%r)" % (float(mean), float(total))


def __getattr__(name):
    # ryn.dask, ryn.pandas and ryn.xarray on first use, so that importing
    # ryn needs neither Dask, pandas nor xarray.
    if name in ("dask", "pandas", "xarray"):
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
