"""ryn.average for Dask arrays, with results that do not depend on the
scheduler.

Each chunk's pairs are folded into ryn_stream states (one per lane of the
reduction, the states of ``ryn.WeightedMean``), and the states are combined
in an order fixed by the chunk indices alone:

- ``method="tree"``: every chunk's states are computed in parallel from the
  empty state, then merged pairwise, neighbours first, in chunk-index order
  (C order over the reduced axes' chunk grid).  The result depends on the
  chunking, but not on the scheduler, the number of workers or the order in
  which chunks finish.
- ``method="sequential"``: along the reduced axes, each chunk resumes the
  state its predecessor left, so the pairs of each lane go through the
  recurrence in the order of one in-memory call: the result is
  ``ryn.average``'s bits on the computed array, whatever the chunking.  The
  lanes' chains run in parallel; along the reduced axes nothing does.

With ``exact=True`` each chunk's pairs are added into exact sums (the
encoded states of ``ryn.ExactMean``, packed: one byte array a chunk for
all its lanes), and the
sums are merged as a tree (``dask.array.reduction``, ``split_every`` at a
time) and rounded once at the end: merging is exact, so the bits are
``ryn.average(..., exact=True)``'s on the computed array, whatever the
chunking, the scheduler, the workers or the order in which chunks finish.

``group_average`` is ``ryn.pandas.group_average`` for Dask DataFrames,
through Dask's reduction (apply, concatenate, apply): each partition's
groups get their states in one pass over its rows, and the states of a
group from consecutive partitions are merged in partition order, a tree of
``split_every`` partitions at a time.  A merge is one step of the
recurrence, so the bits depend on the partitioning (and on
``split_every``), never on the scheduler; with one partition they are
``ryn.pandas.group_average``'s.

Importing this module imports Dask; ``import ryn`` does not.
"""

import numpy as np
import dask
import dask.array as da

from . import _rules, _ryn

__all__ = ["average", "group_average"]

_STATE_BYTES = _ryn.state_bytes  # of one ryn_stream_state
_WHERE = "ryn.dask.average"


def _dask_array(x, what):
    """x as a Dask array, refusing masked data as ryn.average does: dropping
    the mask would average the masked elements."""
    x = x if isinstance(x, da.Array) else da.asarray(_rules.as_array(x, what, _WHERE))
    _rules.as_array(x._meta, what, _WHERE)
    return x


def _chunk_states(a, w, member, axis, threads, states=None, skipna=False):
    """The states of one chunk's lanes, resumed from `states` (None: the
    empty state) over the chunk's pairs, with the reduced axes kept with
    length 1 and the 20 state bytes last."""
    a = _rules.as_array(a, "samples", _WHERE)
    w = None if w is None else _rules.as_array(w, "weights", _WHERE)
    # threads None: the default of the machine the task runs on.
    return _ryn.resume_of[member](states, a, w, axis, True, _rules.threads(threads, _WHERE), _WHERE, skipna)


def _merge_all(states, axes):
    """The states of a block holding, along the reduced axes, one state per
    chunk, merged into one per lane: neighbours first, pairwise, in C order
    of the chunk indices."""
    k = len(axes)
    parts = np.moveaxis(states, axes, tuple(range(k)))
    # The count of chunks written out: -1 cannot be solved when a kept axis
    # has length 0.
    parts = parts.reshape((int(np.prod(parts.shape[:k])),) + parts.shape[k:])
    level = [parts[i] for i in range(parts.shape[0])]
    while len(level) > 1:
        merged = [_ryn.merge(level[i], level[i + 1]) for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            merged.append(level[-1])
        level = merged
    return level[0]


def _finish(states, which):
    return _ryn.finish(states)[which]


def _reduced_axes(axis, ndim):
    axis = _rules.normalize_axis(axis, ndim, _WHERE)
    if axis is None:
        return tuple(range(ndim)), None
    if isinstance(axis, tuple):
        return tuple(sorted(axis)), None
    return (axis,), axis


def _weights(weights, a, axes, single):
    """The weights as a Dask array chunked like `a` (or, 1-D along the one
    reduced axis, like that axis), and whether they are 1-D."""
    if weights is None:
        return None, False
    w = _dask_array(weights, "weights")
    if _unknown(a.chunks) or _unknown(w.chunks):
        # Unknown sizes cannot be compared or rechunked; chunks of the same
        # structure are paired block by block, and each chunk's call checks
        # that its two blocks fit.
        if w.chunks == a.chunks:
            return w, False
        if single is not None and w.ndim == 1 and w.chunks[0] == a.chunks[single]:
            return w, True
        raise ValueError(_UNKNOWN_SIZES % "weights of chunks %s do not match a's chunks %s"
                         % (w.chunks, a.chunks))
    if w.shape == a.shape:
        return w.rechunk(a.chunks), False
    if single is not None and w.ndim == 1 and w.shape[0] == a.shape[single]:
        return w.rechunk((a.chunks[single],)), True
    raise ValueError(
        "ryn.dask.average: weights of shape %s do not fit a of shape %s: give weights "
        "of a's shape, or 1-D weights as long as the reduced axis with an integer axis"
        % (w.shape, a.shape))


_UNKNOWN_SIZES = ("ryn.dask.average: %s, and some of their sizes are unknown (NaN, as after boolean "
                  "indexing): call compute_chunk_sizes() on the arrays first")


def _unknown(chunks):
    return any(np.isnan(c) for axis in chunks for c in axis)


def _chunk_states_of(a, w, one_d, member, axes, axis_arg, threads, skipna):
    """Each chunk's states from the empty state, the reduced axes kept with
    one state per chunk along them."""
    ndim = a.ndim
    index = tuple(range(ndim))
    w_pair = (None, None) if w is None else (w, (axes[0],) if one_d else index)
    return da.blockwise(
        _chunk_states, index + (ndim,), a, index, *w_pair, member=member, axis=axis_arg, threads=threads, skipna=skipna,
        new_axes={ndim: _STATE_BYTES}, adjust_chunks={d: 1 for d in axes},
        dtype=np.uint8, meta=np.empty((0,) * (ndim + 1), dtype=np.uint8))


def _tree(a, w, one_d, member, axes, axis_arg, threads, skipna):
    ndim = a.ndim
    states = _chunk_states_of(a, w, one_d, member, axes, axis_arg, threads, skipna)
    # One block per lane block holding every chunk's states, merged there:
    # the states are 20 bytes per lane and chunk, and one task sees them in
    # their fixed order.
    states = states.rechunk({d: -1 for d in axes})
    return states.map_blocks(_merge_all, axes, drop_axis=axes, dtype=np.uint8,
                             meta=np.empty((0,) * (ndim + 1 - len(axes)), dtype=np.uint8))


def _sequential(a, w, one_d, member, axes, axis_arg, threads, skipna):
    # Every reduced axis but the first in one chunk: a chunk then holds
    # whole runs of each lane's pairs in C order, and the chunks along the
    # first reduced axis follow one another.
    if len(axes) > 1 and _unknown([a.chunks[d] for d in axes[1:]]):
        raise ValueError(_UNKNOWN_SIZES % ('method="sequential" with several reduced axes rechunks '
                                           "all of them but the first"))
    if len(axes) > 1:
        a = a.rechunk({d: -1 for d in axes[1:]})
        if w is not None:
            w = w.rechunk(a.chunks)
    first = axes[0]
    kept = [d for d in range(a.ndim) if d not in axes]

    def lane_block(kept_index):
        state = None
        for j in range(a.numblocks[first]):
            at = [0] * a.ndim
            for d, i in zip(kept, kept_index):
                at[d] = i
            at[first] = j
            wb = None if w is None else (w.blocks[j] if one_d else w.blocks[tuple(at)])
            state = dask.delayed(_chunk_states, pure=True)(a.blocks[tuple(at)], wb, member, axis_arg, threads, state, skipna)
        # keepdims: the reduced axes have length 1 in each chunk's states
        # (the kept ones may be of unknown length: NaN).
        full = [1] * a.ndim
        for d, i in zip(kept, kept_index):
            full[d] = a.chunks[d][i]
        block = da.from_delayed(state, shape=tuple(full) + (_STATE_BYTES,), dtype=np.uint8,
                                meta=np.empty((0,) * (a.ndim + 1), dtype=np.uint8))
        return block[tuple(0 if d in axes else slice(None) for d in range(a.ndim))]

    def grid(prefix):
        if len(prefix) == len(kept):
            return lane_block(prefix)
        d = kept[len(prefix)]
        return da.concatenate([grid(prefix + (i,)) for i in range(a.numblocks[d])], axis=len(prefix))

    return grid(())


def _one(item, ndim):
    """An object array of ndim axes of length 1 holding item."""
    out = np.empty((1,) * ndim, dtype=object)
    out[(0,) * ndim] = item
    return out


def _exact_chunk(a, w, member, axis, threads, skipna):
    """One chunk's lanes' exact sums, packed (their encodings back to back,
    the ends of each, and the chunk's result shape with the reduced axes
    kept with length 1), as the one element of an object array: one Python
    object a chunk, not one a lane."""
    a = _rules.as_array(a, "samples", _WHERE)
    w = None if w is None else _rules.as_array(w, "weights", _WHERE)
    data, ends = _ryn.exact_packed_of[member](a, w, axis, True, _rules.threads(threads, _WHERE), _WHERE, skipna)
    axes = (axis,) if isinstance(axis, int) else tuple(axis)
    shape = tuple(1 if d in axes else n for d, n in enumerate(a.shape))
    return _one((data, ends, shape), a.ndim)


def _exact_identity(states, axis, keepdims):
    return states


def _exact_combine(states, axis, keepdims):
    """The parts of a block of chunks along the reduced axes (each a packed
    state of the same lanes) merged exactly into one."""
    parts = list(states.ravel())
    merged = _ryn.exact_merge_packed(parts, _rules.default_threads())
    return _one(merged + (parts[0][2],), states.ndim)


def _exact_finish(states):
    """A merged block's means and totals, in a last axis of two, shaped as
    the block's lanes."""
    data, ends, shape = states.ravel()[0]
    means, totals = _ryn.exact_finish_packed((data, ends), _rules.default_threads())
    return np.stack([means, totals], axis=-1).reshape(shape + (2,))


def _exact(a, w, one_d, member, axes, axis_arg, threads, split_every, skipna):
    """The mean and total of every lane, Dask arrays of a's axes (the reduced
    ones of length 1): each chunk's packed exact sums, merged in a tree of
    split_every blocks, finished once."""
    ndim = a.ndim
    index = tuple(range(ndim))
    w_pair = (None, None) if w is None else (w, (axes[0],) if one_d else index)
    meta = np.empty((0,) * ndim, dtype=object)
    # One element a chunk.
    states = da.blockwise(
        _exact_chunk, index, a, index, *w_pair, member=member, axis=axis_arg, threads=threads, skipna=skipna,
        adjust_chunks={d: 1 for d in index}, dtype=object, meta=meta)
    if axes:
        states = da.reduction(states, _exact_identity, _exact_combine, combine=_exact_combine, axis=axes,
                              keepdims=True, dtype=object, split_every=split_every, concatenate=True,
                              meta=meta)
    chunks = tuple((1,) if d in axes else a.chunks[d] for d in index) + ((2,),)
    out = states.map_blocks(_exact_finish, chunks=chunks, new_axis=ndim, dtype=np.float64,
                            meta=np.empty((0,) * (ndim + 1), dtype=np.float64))
    return out[..., 0], out[..., 1]


def average(a, axis=None, weights=None, returned=False, *, method="tree", keepdims=False, threads=None,
            exact=False, split_every=None, skipna=False):
    """The weighted average of a Dask array, as ``ryn.average`` computes it,
    lazily: returns Dask arrays of float64.

    ``a``, ``axis``, ``weights``, ``returned`` and ``keepdims`` are those of
    ``ryn.average`` (weights may be Dask or numpy arrays; they are rechunked
    like ``a``).  ``method`` is ``"tree"`` (chunks in parallel, their states
    merged in chunk-index order: the same bits for the same chunking on any
    scheduler) or ``"sequential"`` (chunks resumed in order along the
    reduced axes: ``ryn.average``'s bits whatever the chunking).  With
    ``method="sequential"`` and several reduced axes, all of them but the
    first are rechunked to one chunk.

    ``exact=True`` computes the correctly rounded mean of
    ``ryn.average(..., exact=True)``: the chunks' exact sums merged as a
    tree of ``split_every`` (Dask's default when None) blocks at a time,
    whose bits are the in-memory call's whatever the chunking; ``method``
    is then checked but changes nothing.

    ``skipna=True`` skips the pairs whose sample is NaN, as
    ``ryn.average``'s ``skipna`` does (the default False, as in numpy).
    """
    if method not in ("tree", "sequential"):
        raise ValueError("ryn.dask.average: method is 'tree' or 'sequential', not %r" % (method,))
    a = _dask_array(a, "samples")
    axes, single = _reduced_axes(axis, a.ndim)
    w, one_d = _weights(weights, a, axes, single)
    member = _rules.member_of(a.dtype, None if w is None else w.dtype, _WHERE)
    axis_arg = single if one_d else axes
    if threads is not None:
        _rules.threads(threads, _WHERE)  # checked now, not in a task
    skipna = _rules.flag(skipna, "skipna", _WHERE)
    if _rules.flag(exact, "exact", _WHERE):
        mean, total = _exact(a, w, one_d, member, axes, axis_arg, threads, split_every, skipna)
        if not keepdims:
            where = tuple(0 if d in axes else slice(None) for d in range(a.ndim))
            mean, total = mean[where], total[where]
        return (mean, total) if returned else mean
    if not axes:  # every element its own lane
        states = _chunk_states_of(a, w, one_d, member, axes, axis_arg, threads, skipna)
    elif method == "tree":
        states = _tree(a, w, one_d, member, axes, axis_arg, threads, skipna)
    else:
        states = _sequential(a, w, one_d, member, axes, axis_arg, threads, skipna)
    last = states.ndim - 1
    meta = np.empty((0,) * last, dtype=np.float64)
    mean = states.map_blocks(_finish, 0, drop_axis=last, dtype=np.float64, meta=meta)
    total = states.map_blocks(_finish, 1, drop_axis=last, dtype=np.float64, meta=meta)
    if keepdims:
        # New axes by indexing rather than reshape, which needs known sizes.
        where = tuple(None if d in axes else slice(None) for d in range(a.ndim))
        mean, total = mean[where], total[where]
    return (mean, total) if returned else mean


# ---------------------------------------------------------------------------
# Grouped means of Dask DataFrames.
#
# Each step of the reduction gives a frame of one row per group, in the order
# of the groups' codes: the key columns as the rows hold them (their dtypes,
# a categorical's categories and their order included), taken from each
# group's first row, then each value column's states.  Its columns are
# numbered, the keys 0 .. k-1 and the value columns after them, so that no
# key's label can meet a value's.  The partitions and the merges group with
# sort=False and observed=True, which keeps the groups that have rows, in the
# order of their first rows; grouping such frames, concatenated in partition
# order, by their key columns then finds the keys of the rows they stand
# for, of the same dtypes, first met in the same order.  So the last step,
# grouping with the caller's sort, dropna and observed, gives the index that
# pandas gives on the computed frame, whatever pandas' rules for the order
# and for unobserved categories are.


def _objects(items):
    """A 1-D object array of the items, each stored as it is: np.array
    would turn bytes into its own fixed-width type, which drops trailing
    zero bytes."""
    out = np.empty(len(items), dtype=object)
    for k, item in enumerate(items):
        out[k] = item
    return out


def _step_frame(keys, codes, ngroups, states):
    """The frame of one step: the rows of `keys` (a frame of the key
    columns) that hold each group's first row, in code order, then the
    states (an object array of ngroups for each value column)."""
    import pandas as pd

    # sort=False and observed=True: every code below ngroups has rows.
    found, first = np.unique(codes, return_index=True)
    first = first[found < ngroups]
    out = keys.iloc[first].reset_index(drop=True)
    nkeys = out.shape[1]
    out.columns = pd.RangeIndex(nkeys)
    for j, s in enumerate(states):
        out[nkeys + j] = s
    return out


def _exact_encoded(x, codes, w, ngroups, where, skipna=False):
    """Each group's exact sums as ryn.ExactMean's encoding, an object array
    of ngroups bytes: one call of the C library over the partition's rows
    (ryn_exact_serialize_groups)."""
    from . import _group_operands

    x, w, member = _group_operands(x, codes, w, where, None, skipna)
    # One group more than there are: the rows of dropped NA keys.
    return _ryn.exact_group_states_of[member](codes, x, w, ngroups + 1, where)[:-1]


def _group_states(frame, by, values, weights, dropna, exact, skipna):
    # One partition's groups: each value column's states, the 20 bytes of a
    # ryn_stream_state, or with exact=True ryn.ExactMean's encoded sums.
    from . import _group_states as states_of
    from .pandas import group_codes

    where = "ryn.dask.group_average"
    grouped = frame.groupby(by, sort=False, dropna=dropna, observed=True)
    codes, index = group_codes(grouped)
    n = len(index)
    w = None if weights is None else _rules.as_array(frame[weights], "weights", where)
    if exact:
        states = [_exact_encoded(frame[c], codes, w, n, where, skipna) for c in values]
    else:
        # One state more than there are groups: the rows of dropped NA keys.
        states = [_objects([bytes(row) for row in states_of(frame[c], codes, w, n + 1, where, skipna=skipna)[:-1]])
                  for c in values]
    keys = frame[list(by) if isinstance(by, list) else [by]]
    return _step_frame(keys, codes, n, states)


def _merged(states, codes, ngroups, exact):
    """The states of a step's column merged by their codes into ngroups
    states, each group's in the order of the rows, which is the partitions'.
    The recurrence's are merged into the empty state one after another;
    exact sums merge exactly, in any order, in one call that orders them by
    code (a group that a part lacks has no state from it), on the default
    number of threads."""
    if exact:
        return _ryn.exact_merge_groups(states.to_numpy(dtype=object), codes, ngroups, _rules.default_threads())
    keep = codes < ngroups
    raw = np.frombuffer(b"".join(states.to_list()), dtype=np.uint8).reshape(-1, _STATE_BYTES)
    return _ryn.merge_groups(raw[keep], codes[keep], ngroups)


def _combine_states(frame, nkeys, nvalues, dropna, exact):
    from .pandas import group_codes

    grouped = frame.groupby(list(range(nkeys)), sort=False, dropna=dropna, observed=True)
    codes, index = group_codes(grouped)
    n = len(index)
    merged = [_merged(frame[nkeys + j], codes, n, exact) for j in range(nvalues)]
    if not exact:
        merged = [_objects([bytes(row) for row in m]) for m in merged]
    return _step_frame(frame.iloc[:, :nkeys], codes, n, merged)


def _finish_states(frame, nkeys, values, names, one_key, sort, dropna, observed, exact, total_name):
    import pandas as pd

    from .pandas import group_codes

    grouped = frame.groupby(0 if one_key else list(range(nkeys)), sort=sort, dropna=dropna, observed=observed)
    codes, index = group_codes(grouped)
    n = len(index)
    out = {}
    totals = np.zeros(n)
    for j, c in enumerate(values):
        if exact:  # merged and finished in one call, the merged sums never encoded
            out[c], totals = _ryn.exact_finish_groups(frame[nkeys + j].to_numpy(dtype=object), codes, n,
                                                      _rules.default_threads())
        else:
            out[c], totals = _ryn.finish(_merged(frame[nkeys + j], codes, n, exact))
    out[total_name] = totals
    return pd.DataFrame(out, index=index.set_names(names), columns=list(values) + [total_name])


def _column_label(x):
    """Whether x can be a column label: hashable, and no array."""
    try:
        hash(x)
    except TypeError:
        return False
    return getattr(x, "ndim", 0) == 0


def group_average(data, values, weights=None, *, by, sort=True, dropna=True, observed=False, returned=False,
                  exact=False, split_every=None, skipna=True):
    """Weighted means of a Dask DataFrame's columns by group, lazily: a Dask
    Series (one label in ``values``) or DataFrame (a list), indexed by the
    keys, in one partition.

    ``by`` names the key column or columns; ``sort``, ``dropna`` and
    ``observed`` are ``DataFrame.groupby``'s, with its defaults: the index
    is the one pandas gives on the computed frame (its order, categories
    unobserved included with ``observed=False``, each with 0.0 and a total
    of 0.0), for every partitioning.  ``weights`` names the weights' column
    (None: every weight 1).  ``returned=True`` also gives each group's total
    of the accepted weights (a Dask Series).  ``split_every`` is the number
    of partitions' states merged at once (Dask's default when None).
    ``skipna`` (True by default, as pandas' reductions skip NaN) skips the
    rows whose sample is NaN or NA, as ``ryn.pandas.group_average`` does.

    With ``exact=True`` the correctly rounded means: each partition's
    groups get exact sums (``ryn.ExactMean``'s encoding), merged exactly,
    so the bits are ``ryn.pandas.group_average(..., exact=True)``'s on the
    computed frame, whatever the partitioning, ``split_every`` and
    scheduler.  Each partition's groups get their sums in one call of the
    C library over its rows (``ryn_exact_serialize_groups``: a compact
    state a group where that holds the group's sums, the rows sorted by
    group for the others); the merges of a step spread its groups over
    ``ryn.default_threads()`` threads, which changes no bit.

    Without it, the result bits depend on the partitioning and ``split_every`` (states
    of one group from several partitions are merged, one recurrence step
    per merge, as ``ryn.WeightedMean.merge`` does), not on the scheduler;
    with one partition they are ``ryn.pandas.group_average``'s.  Memory:
    20 bytes per group, value column and partition, in the partitions'
    states.
    """
    import dask.dataframe as dd

    where = "ryn.dask.group_average"
    if not isinstance(data, dd.DataFrame):
        raise TypeError("%s: data must be a Dask DataFrame, not %s" % (where, type(data).__name__))
    exact = _rules.flag(exact, "exact", where)
    skipna = _rules.flag(skipna, "skipna", where)
    if weights is not None:
        if not _column_label(weights):
            raise TypeError("%s: weights must be a column label of the frame (or None), not %s; put the "
                            "weights in a column" % (where, type(weights).__name__))
        if weights not in data.columns:
            raise KeyError(weights)
    single = not isinstance(values, (list, tuple))
    columns = [values] if single else list(values)
    one_key = not isinstance(by, (list, tuple))
    keys = [by] if one_key else list(by)
    used = list(dict.fromkeys(keys + columns + ([] if weights is None else [weights])))
    frame = data[used]
    total_name = "__ryn_total__"
    while total_name in columns:
        total_name += "_"
    by_arg = by if one_key else keys
    chunk = dict(by=by_arg, values=columns, weights=weights, dropna=dropna, exact=exact, skipna=skipna)
    combine = dict(nkeys=len(keys), nvalues=len(columns), dropna=dropna, exact=exact)
    aggregate = dict(nkeys=len(keys), values=columns, names=keys, one_key=one_key, sort=sort, dropna=dropna,
                     observed=observed, exact=exact, total_name=total_name)
    meta = _finish_states(_group_states(frame._meta, **chunk), **aggregate)
    reduced = frame.reduction(
        _group_states, chunk_kwargs=chunk, combine=_combine_states, combine_kwargs=combine,
        aggregate=_finish_states, aggregate_kwargs=aggregate, meta=meta, split_every=split_every,
        token="ryn-group-average")
    result = reduced[values] if single else reduced[columns]
    if not returned:
        return result
    return result, reduced[total_name].rename("total")
