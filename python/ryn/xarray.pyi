# Type information for ryn.xarray (the runtime is xarray.py).
from typing import Any, Hashable, Iterable, Optional, Union

__all__ = ["weighted", "Weighted"]

_Dims = Union[None, Hashable, Iterable[Hashable]]

def weighted(obj: Any, weights: Any, *, exact: bool = ...) -> Weighted: ...

class Weighted:
    obj: Any
    weights: Any
    def __init__(self, obj: Any, weights: Any, *, exact: bool = ...) -> None: ...
    def mean(self, dim: _Dims = ..., *, skipna: Optional[bool] = ..., keep_attrs: Optional[bool] = ...) -> Any: ...
    def sum_of_weights(self, dim: _Dims = ..., *, keep_attrs: Optional[bool] = ...) -> Any: ...
