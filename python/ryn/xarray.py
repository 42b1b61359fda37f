"""Weighted means of xarray objects over named dimensions, correctly
rounded, in memory and on Dask: ``ryn.xarray.weighted(obj, weights)`` in
place of ``obj.weighted(weights)``.

``ryn.xarray.weighted(da, w).mean(("lat", "lon"))`` gives what
``da.weighted(w).mean(("lat", "lon"))`` gives (the dims, coordinates, name
and, with ``keep_attrs``, attributes), but each value is the exact
weighted mean of its lane rounded once, so its bits depend on no order,
chunking, scheduler or thread count.  Dask-backed data give a lazy
Dask-backed result, whose chunks' exact sums merge in a tree: the same
bits as in memory, for every chunking.

Importing ``ryn`` does not import xarray; this module does.
"""
import numpy as _np

from . import _rules
from . import average as _average

__all__ = ["weighted", "Weighted"]

_WHERE = "ryn.xarray.weighted"


def weighted(obj, weights, *, exact=True):
    """The weighted operations of a DataArray or Dataset ``obj`` with the
    DataArray ``weights``, broadcast against it by dimension name as
    xarray broadcasts them (never materialised: the broadcast weights are
    a view whose strides are 0 along the data's own dimensions).

    ``exact=True`` (the default) gives the correctly rounded means of
    ``ryn.average(..., exact=True)``; ``exact=False`` the library's 80-bit
    recurrence, whose bits on Dask-backed data depend on the chunking
    along the reduced dims (``ryn.dask.average``'s tree).
    """
    return Weighted(obj, weights, exact=exact)


class Weighted:
    """``obj.weighted(weights)`` with ryn's means: see ``weighted``.

    Differences from xarray's, on purpose:

    - A weight that is not greater than zero is skipped, its sample
      unread: a negative weight does not pull the mean away (xarray adds
      it), and a NaN weight leaves its pair out (xarray raises
      ValueError).
    - A lane with no accepted weight (every sample NaN, say) gives NaN, as
      xarray gives it; ``sum_of_weights`` is NaN there too.
    - Each mean is correctly rounded, where xarray's sum of products and
      division round at every step (and differ with the chunking).
    - The result is float64 for every element type (xarray's is float32
      for float32 data).
    """

    def __init__(self, obj, weights, *, exact=True):
        import xarray as xr

        if not isinstance(obj, (xr.DataArray, xr.Dataset)):
            raise TypeError("%s: obj must be an xarray DataArray or Dataset, not %s"
                            % (_WHERE, type(obj).__name__))
        if not isinstance(weights, xr.DataArray):
            raise TypeError("%s: weights must be a DataArray, not %s" % (_WHERE, type(weights).__name__))
        self.obj = obj
        self.weights = weights
        self._exact = _rules.flag(exact, "exact", _WHERE)

    def __repr__(self):
        return "ryn.xarray.Weighted(%s, weights dims %s)" % (type(self.obj).__name__, self.weights.dims)

    def mean(self, dim=None, *, skipna=None, keep_attrs=None):
        """The weighted mean over ``dim`` (a name, names, or None for every
        dimension of the data and the weights).  ``skipna`` None skips NaN
        samples of floating-point data, as xarray does; True or False as
        given.  ``keep_attrs`` keeps the attributes; None follows xarray's
        option (``xr.set_options(keep_attrs=...)``), whose default is not
        to.  The result is float64 for every element type."""
        return self._apply(dim, skipna, keep_attrs, 0)

    def sum_of_weights(self, dim=None, *, keep_attrs=None):
        """The total of the accepted weights of the pairs whose sample is not
        NaN, over ``dim`` (with ``exact=True`` the exact total rounded once,
        else the recurrence's); NaN where there is none (as xarray's
        sum_of_weights)."""
        return self._apply(dim, True, keep_attrs, 1)

    def _apply(self, dim, skipna, keep_attrs, which):
        import xarray as xr

        if keep_attrs is None:  # xarray's global option, whose "default" is not to keep them
            keep_attrs = xr.get_options()["keep_attrs"] is True
        else:
            keep_attrs = _rules.flag(keep_attrs, "keep_attrs", _WHERE)
        if skipna is not None:
            skipna = _rules.flag(skipna, "skipna", _WHERE)
        dims = set(self.obj.dims) | set(self.weights.dims)
        if dim is None:
            reduced = None
        else:
            reduced = (dim,) if isinstance(dim, str) or not _np.iterable(dim) else tuple(dim)
            missing = set(reduced) - dims
            if missing:
                raise ValueError("%s: the data and the weights have no dimensions %s (they have %s)"
                                 % (_WHERE, sorted(missing, key=str), sorted(dims, key=str)))
        if isinstance(self.obj, xr.DataArray):
            return self._reduce(self.obj, reduced, skipna, keep_attrs, which)
        variables = {name: self._reduce(v, reduced, skipna, keep_attrs, which)
                     for name, v in self.obj.data_vars.items()}
        return xr.Dataset(variables, attrs=dict(self.obj.attrs) if keep_attrs else {})

    def _reduce(self, da, reduced, skipna, keep_attrs, which):
        import xarray as xr

        # Aligned on shared indexes as xarray's weighted operations align
        # them (no copy when they already agree).
        da, w = xr.align(da, self.weights, join="inner", copy=False)
        union = list(da.dims) + [d for d in w.dims if d not in da.dims]
        sizes = dict(w.sizes)
        sizes.update(da.sizes)
        shape = tuple(sizes[d] for d in union)
        reduced = union if reduced is None else [d for d in union if d in reduced]
        kept = [d for d in union if d not in reduced]
        axes = tuple(union.index(d) for d in reduced)
        lazy = _is_dask(da.data) or _is_dask(w.data)
        if skipna is None:
            skipna = _np.dtype(da.dtype).kind in "cfO"
        if lazy:
            from . import dask as rdask

            x, weights = _lazy_operands(da, w, union, shape)
            result = rdask.average(x, axis=axes, weights=weights, returned=True, exact=self._exact,
                                   skipna=skipna)
        else:
            x = _np.broadcast_to(_over(da, union), shape)
            weights = _np.broadcast_to(_over(w, union), shape)
            result = _average(x, axis=axes, weights=weights, returned=True, exact=self._exact, skipna=skipna)
        mean, total = result
        out = mean if which == 0 else total
        # No accepted weight: NaN, as xarray gives it (the library gives 0.0
        # and a total of 0.0).
        if lazy:
            import dask.array as dsk
            out = dsk.where(total == 0, _np.nan, out)
        else:
            out = _np.where(total == 0, _np.nan, out)
        coords = {}
        for source in (da, w):
            for name, c in source.coords.items():
                if name not in coords and set(c.dims) <= set(kept):
                    coords[name] = c.variable
        return xr.DataArray(out, dims=kept, coords=coords, name=da.name,
                            attrs=dict(da.attrs) if keep_attrs else {})


def _is_dask(x):
    return type(x).__module__.split(".")[0] == "dask"


def _over(da, union):
    """da's data over the union dims, length 1 along those it lacks: a
    view (or a lazy Dask array), never a copy."""
    data = da.transpose(*[d for d in union if d in da.dims]).data
    return data[tuple(slice(None) if d in da.dims else None for d in union)]


def _lazy_operands(da, w, union, shape):
    """The data and the weights as Dask arrays of the union shape, the
    data in its own chunks (new dims one chunk), the weights broadcast to
    them lazily: each chunk of weights a broadcast view of a small one."""
    import dask.array as dsk

    x = _over(da, union)
    x = dsk.broadcast_to(x if _is_dask(x) else dsk.from_array(x, chunks=-1), shape)
    small = _over(w, union)
    # The weights' chunks follow the data's along the weights' own dims.
    chunks = tuple(c if n != 1 else 1 for c, n in zip(x.chunks, small.shape))
    small = small.rechunk(chunks) if _is_dask(small) else dsk.from_array(small, chunks=chunks)
    return x, dsk.broadcast_to(small, shape, chunks=x.chunks)
