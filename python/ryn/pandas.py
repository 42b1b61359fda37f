"""ryn.group_average for pandas: weighted means of a grouped DataFrame's
columns (or of a grouped Series), one pass over the rows, indexed by the
group keys as groupby's own reductions are, ``as_index=False`` included.

The keys become codes by pandas' own factorisation (``ngroup`` and the
grouper's result index), so ``sort``, ``dropna`` and ``observed`` are the
groupby object's own, NA keys are dropped or kept as pandas does, and
categorical, unsorted and several keys give pandas' index.  One numpy
integer column grouped with ``sort=True`` is coded here instead, by a
table over the keys' span, to the same codes and index in less time.
Needs pandas, imported with this module.
"""
import numpy as _np
import pandas as _pd

from . import _group_exact, _group_states, _rules, _ryn

__all__ = ["group_average"]


def group_codes(grouped):
    """(codes, index): each row's group code as int64 (len(index) for the
    rows of NA keys that groupby drops) and the groups' keys in groupby's
    order, from the grouper that groupby's own reductions use."""
    fast = _integer_key_codes(grouped)
    if fast is not None:
        return fast
    # The group ids are `group_info[0]` before pandas 3 and `ids` from it
    # on.  ngroup() gives the same codes, through a Series (and, before
    # pandas 2, as floats).
    grouper = _grouper(grouped)
    index = grouper.result_index
    ids = getattr(grouper, "ids", None)
    if ids is None:
        ids = grouper.group_info[0]
    codes = _np.asarray(ids).astype(_np.int64, copy=False)
    if codes.size and codes.min() < 0:  # -1: the row of a dropped NA key
        codes = _np.where(codes < 0, len(index), codes)
    return _every_combination(grouped, grouper, codes, index)


def _grouper(grouped):
    # `grouper` up to pandas 2.0, `_grouper` after.
    grouper = getattr(grouped, "_grouper", None)
    return grouped.grouper if grouper is None else grouper


def _every_combination(grouped, grouper, codes, index):
    """(codes, index) over every combination of the keys' values, where
    groupby's reductions give them: several keys, one of them categorical,
    observed=False.  The grouper's result index then holds only the
    combinations that rows have (before pandas 3), and the reductions
    reindex their output by the product of the keys' values, sorted by their
    codes; the codes here are renumbered into that product."""
    groupings = grouper.groupings
    if len(groupings) < 2 or getattr(grouped, "observed", True):
        return codes, index
    levels = [ping.group_index for ping in groupings]
    if not any(isinstance(level.dtype, _pd.CategoricalDtype) for level in levels):
        return codes, index
    full = _pd.MultiIndex.from_product(levels, names=index.names)
    if len(full) == len(index):  # already every combination
        return codes, index
    full = full.sortlevel()[0]
    renumber = _np.append(full.get_indexer(index), len(full)).astype(_np.int64)
    return renumber[codes], full


def group_average(data, values=None, weights=None, *, by=None, returned=False, exact=False, threads=None,
                  skipna=True):
    """The weighted mean of each group's rows, for one or several columns.

    ``ryn.pandas.group_average(df.groupby("k"), ["x", "y"], weights="w")``
    is ``df.groupby("k")[["x", "y"]].apply(lambda g: ...)`` with
    ``ryn.average(g[c], weights=g["w"])`` for each column c, in one pass.

    Parameters
    ----------
    data : DataFrameGroupBy, SeriesGroupBy or DataFrame
        The grouped frame (``df.groupby(...)``, with its ``sort``,
        ``dropna``, ``observed`` and ``as_index``), a grouped Series
        (``df.groupby("k")["x"]``), or a DataFrame with ``by``, grouped by
        ``data.groupby(by)`` with pandas' defaults.
    values : column label or list of labels
        The samples' columns: one label gives a Series named by it, a list
        a DataFrame of those columns.  For a SeriesGroupBy, None (or the
        Series' name) takes the grouped Series.
    weights : column label, Series or array_like, optional
        The weights' column (a label that is no column raises KeyError); a
        Series, aligned on the frame's index as pandas aligns it (ValueError
        unless it holds the frame's labels, each once, in any order); or
        one weight per row, by position.  None weights every row 1.  A
        SeriesGroupBy has no columns: give its weights as a Series or an
        array.
    by : optional
        What to group a DataFrame by, as ``DataFrame.groupby`` takes it.
    returned : bool, optional
        Also return each group's total of the accepted weights, a Series.
    exact : bool, optional
        The correctly rounded means instead (``ryn.group_average``'s
        ``exact=True``), whose bits depend on no order.
    threads : int, optional
        The most threads each column's pass may use (``ryn.group_average``'s
        ``threads``); None takes ``ryn.default_threads()``.  The bits do not
        depend on it.
    skipna : bool, optional
        True (the default, as pandas' own reductions skip NaN): a row whose
        sample is NaN or NA is left out, its weight out of the total too.
        False: a NaN sample of an accepted pair makes its group's mean NaN,
        as ``ryn.average`` does.  A column with such a row has its weights
        copied once, with 0 for those rows.

    Returns
    -------
    Series or DataFrame
        Indexed by the groups' keys as groupby's reductions index theirs.
        Grouped with ``as_index=False``, a DataFrame with the keys as its
        first columns (those that groupby puts there: the keys that are
        the frame's columns) and the rows numbered 0, 1, ..., as pandas
        gives it; the totals are then a Series numbered alike.

    Each group's mean has the bits of ``ryn.average`` over its rows in row
    order (``ryn.group_average``).  Nullable columns are read as
    ``ryn.average`` reads them: an NA weight skips its pair, and so does an
    NA sample unless ``skipna=False``.  A group whose weights are all rejected
    (and an unobserved category) gives 0.0, its total 0.0, where pandas'
    ratio of sums gives NaN.
    """
    where = "ryn.pandas.group_average"
    if isinstance(data, _pd.DataFrame):
        if by is None:
            raise TypeError("%s: give a DataFrame with by=..., or a DataFrameGroupBy" % where)
        grouped = data.groupby(by)
    else:
        if by is not None:
            raise TypeError("%s: by=... is for a DataFrame; this %s is already grouped"
                            % (where, type(data).__name__))
        grouped = data
    threads = _rules.threads(threads, where)
    exact = _rules.flag(exact, "exact", where)
    skipna = _rules.flag(skipna, "skipna", where)
    obj, codes, index, w = _operands(grouped, weights, where)
    if values is None:
        if not isinstance(obj, _pd.Series):
            raise TypeError("%s: give the values' column label, or a list of them" % where)
        values = obj.name
    single = not isinstance(values, (list, tuple))
    columns = [values] if single else list(values)
    means, totals = {}, _np.zeros(len(index))
    # One group more than there are keys: the rows of dropped NA keys.
    for c in columns:
        x = _samples(obj, c)
        if exact:
            m, t = _group_exact(x, codes, w, len(index) + 1, where, threads=threads, skipna=skipna)
        else:
            m, t = _ryn.finish(_group_states(x, codes, w, len(index) + 1, where, threads=threads,
                                             skipna=skipna))
        means[c], totals = m[:-1], t[:-1]
    if single:
        result = _pd.Series(means[values], index=index, name=values)
    else:
        result = _pd.DataFrame(means, index=index, columns=columns)
    totals = _pd.Series(totals, index=index, name="total")
    if not getattr(grouped, "as_index", True):
        result = _keys_as_columns(result, _grouper(grouped))
        totals.index = result.index
    return (result, totals) if returned else result


def _samples(obj, label):
    """The column `label` of a frame; a Series's own values, when `label`
    is its name."""
    if isinstance(obj, _pd.DataFrame):
        return obj[label]
    if label != obj.name:
        raise KeyError(label)
    return obj


def _keys_as_columns(result, grouper):
    """`result` as groupby's reductions give it with as_index=False: a
    DataFrame, the keys of the groupings that are the frame's columns (in
    pandas' word, in its axis) first, the rows numbered."""
    frame = result.to_frame() if isinstance(result, _pd.Series) else result
    inserted = [k for k, ping in enumerate(grouper.groupings) if getattr(ping, "in_axis", False)]
    if inserted:
        frame = frame.reset_index(level=inserted)
    return frame.reset_index(drop=True)


# Integer keys spanning at most this many values a row are coded by a table
# of the span instead of groupby's hash table.
_SPAN_PER_ROW = 2


def _integer_key_codes(grouped):
    """(codes, index) as group_codes gives them, for the commonest grouping,
    one numpy integer column with groupby's default sort=True, computed
    without groupby's factorisation (the larger part of a grouped pass's
    time): a table over the keys' span marks the keys present, and a key's
    code is the number of present keys below it, which is its place among
    the sorted keys as groupby gives it.  None when the grouping is another
    one or the keys spread too thinly."""
    frame, key = getattr(grouped, "obj", None), getattr(grouped, "keys", None)
    if (not isinstance(frame, _pd.DataFrame) or getattr(grouped, "sort", False) is not True
            or getattr(grouped, "level", None) is not None or getattr(grouped, "axis", 0) != 0):
        return None
    try:
        if key not in frame.columns or not frame.columns.is_unique:
            return None
    except TypeError:  # an unhashable key: a list, an array, a function's result
        return None
    column = frame[key]
    if not isinstance(column.dtype, _np.dtype) or column.dtype.kind not in "iu":
        return None
    keys = column.to_numpy()
    if keys.size == 0:
        return None
    lo, hi = keys.min(), keys.max()
    span = int(hi) - int(lo) + 1
    if span > _SPAN_PER_ROW * keys.size + 1024:
        return None
    # The offsets in 64 bits: a narrow key's own type could not hold its
    # span (int8 keys from -100 to 100).  In 64 bits they wrap, if at all,
    # back into 0 .. span-1.
    wide = _np.int64 if keys.dtype.kind == "i" else _np.uint64
    offsets = (keys.astype(wide, copy=False) - wide(lo)).astype(_np.intp, copy=False)
    present = _np.zeros(span, dtype=bool)
    present[offsets] = True
    rank = _np.cumsum(present, dtype=_np.int64) - 1
    index = _pd.Index(_np.flatnonzero(present).astype(keys.dtype) + lo, name=key)
    return rank[offsets], index


def _operands(grouped, weights, where):
    """(the grouped frame or Series, codes, index, weights as an ndarray or
    None)."""
    obj = getattr(grouped, "obj", None)
    if not isinstance(obj, (_pd.DataFrame, _pd.Series)):
        raise TypeError("%s: data must be a DataFrame, a DataFrameGroupBy or a SeriesGroupBy, not %s"
                        % (where, type(grouped).__name__))
    codes, index = group_codes(grouped)
    return obj, codes, index, _weights(weights, obj, where)


def _weights(weights, obj, where):
    """The weights as an ndarray (None for None): a column label's column; a
    Series aligned on the frame's index, as pandas aligns the operands of an
    operation; anything else an array of one weight per row, by position."""
    if weights is None:
        return None
    if isinstance(obj, _pd.Series):
        if _np.ndim(weights) == 0:
            raise TypeError("%s: a SeriesGroupBy has no columns to find weights %r in: give the weights as a "
                            "Series (df[%r]) or an array, or group the DataFrame" % (where, weights, weights))
    elif _is_label(weights, obj):
        return _rules.as_array(obj[weights], "weights", where)
    elif _names_a_column(weights, obj):
        raise KeyError(weights)
    if isinstance(weights, _pd.Series):
        weights = _aligned(weights, obj.index, where)
    return _rules.as_array(weights, "weights", where)


def _is_label(x, frame):
    try:
        return not isinstance(x, bool) and x in frame.columns
    except TypeError:  # unhashable: an array
        return False


def _names_a_column(x, frame):
    """Whether x, not a column label of the frame, can only have meant one:
    a scalar (a string, a number), or a tuple as long as the levels of a
    frame's MultiIndex columns.  Any other tuple may be weights."""
    if isinstance(x, tuple):
        return isinstance(frame.columns, _pd.MultiIndex) and len(x) == frame.columns.nlevels
    return _np.ndim(x) == 0


def _aligned(weights, index, where):
    """The Series `weights` in the order of `index`: as it is when its index
    equals `index`, reordered when it holds the same labels, each once;
    ValueError for any other index, which pandas' alignment would pad with
    NaN or repeat rows by."""
    if weights.index.equals(index):
        return weights
    if len(weights) == len(index) and index.is_unique and weights.index.is_unique:
        positions = weights.index.get_indexer(index)
        if (positions >= 0).all():
            return weights.iloc[positions]
    raise ValueError("%s: the weights' index is not the frame's: give weights as a Series of the frame's "
                     "labels (in any order, each once), a column label, or an array of one weight a row"
                     % where)
