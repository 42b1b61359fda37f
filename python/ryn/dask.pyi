# Type information for ryn.dask.
from typing import Any, Hashable, Literal, Sequence, Optional, SupportsIndex, Tuple, Union, overload

import dask.array as da
import numpy.typing as npt

__all__ = ["average", "group_average"]

_Axis = Union[None, SupportsIndex, Tuple[SupportsIndex, ...]]
_Input = Union[da.Array, npt.ArrayLike]

@overload
def average(
    a: _Input,
    axis: _Axis = ...,
    weights: Optional[_Input] = ...,
    returned: Literal[False] = ...,
    *,
    method: Literal["tree", "sequential"] = ...,
    keepdims: bool = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    split_every: Optional[int] = ...,
    skipna: bool = ...,
) -> da.Array: ...
@overload
def average(
    a: _Input,
    axis: _Axis = ...,
    weights: Optional[_Input] = ...,
    *,
    returned: Literal[True],
    method: Literal["tree", "sequential"] = ...,
    keepdims: bool = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    split_every: Optional[int] = ...,
    skipna: bool = ...,
) -> Tuple[da.Array, da.Array]: ...
@overload
def average(
    a: _Input,
    axis: _Axis,
    weights: Optional[_Input],
    returned: Literal[True],
    *,
    method: Literal["tree", "sequential"] = ...,
    keepdims: bool = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    split_every: Optional[int] = ...,
    skipna: bool = ...,
) -> Tuple[da.Array, da.Array]: ...
def group_average(
    data: Any,
    values: Union[Hashable, Sequence[Hashable]],
    weights: Optional[Hashable] = ...,
    *,
    by: Any,
    sort: bool = ...,
    dropna: bool = ...,
    observed: bool = ...,
    returned: bool = ...,
    exact: bool = ...,
    split_every: Optional[int] = ...,
    skipna: bool = ...,
) -> Any: ...
