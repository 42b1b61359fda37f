# Type information for the ryn package (the runtime is __init__.py and the
# extension ryn._ryn).
from typing import Any, Literal, Optional, SupportsIndex, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
extended_backend: Literal["native", "soft"]
__all__ = ["average", "group_average", "WeightedMean", "ExactMean", "default_threads"]

_Axis = Union[None, SupportsIndex, Tuple[SupportsIndex, ...]]
_Result = Union[np.float64, npt.NDArray[np.float64]]

@overload
def average(
    a: npt.ArrayLike,
    axis: _Axis = ...,
    weights: Optional[npt.ArrayLike] = ...,
    returned: Literal[False] = ...,
    *,
    keepdims: bool = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    skipna: bool = ...,
) -> _Result: ...
@overload
def average(
    a: npt.ArrayLike,
    axis: _Axis = ...,
    weights: Optional[npt.ArrayLike] = ...,
    *,
    returned: Literal[True],
    keepdims: bool = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    skipna: bool = ...,
) -> Tuple[_Result, _Result]: ...
@overload
def average(
    a: npt.ArrayLike,
    axis: _Axis,
    weights: Optional[npt.ArrayLike],
    returned: Literal[True],
    *,
    keepdims: bool = ...,
    threads: Optional[int] = ...,
    exact: bool = ...,
    skipna: bool = ...,
) -> Tuple[_Result, _Result]: ...
@overload
def group_average(
    a: npt.ArrayLike,
    groups: npt.ArrayLike,
    weights: Optional[npt.ArrayLike] = ...,
    *,
    ngroups: Optional[SupportsIndex] = ...,
    returned: Literal[False] = ...,
    exact: bool = ...,
    threads: Optional[int] = ...,
    skipna: bool = ...,
) -> npt.NDArray[np.float64]: ...
@overload
def group_average(
    a: npt.ArrayLike,
    groups: npt.ArrayLike,
    weights: Optional[npt.ArrayLike] = ...,
    *,
    ngroups: Optional[SupportsIndex] = ...,
    returned: Literal[True],
    exact: bool = ...,
    threads: Optional[int] = ...,
    skipna: bool = ...,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
def default_threads() -> int: ...

_W = TypeVar("_W", bound="WeightedMean")

class WeightedMean:
    def __init__(self) -> None: ...
    def update(
        self: _W, a: npt.ArrayLike, *, weights: Optional[npt.ArrayLike] = ..., skipna: bool = ...
    ) -> _W: ...
    def merge(self: _W, later: WeightedMean) -> _W: ...
    @property
    def mean(self) -> np.float64: ...
    @property
    def total(self) -> np.float64: ...
    def to_bytes(self) -> bytes: ...
    @classmethod
    def from_bytes(cls, data: Any) -> WeightedMean: ...
    def copy(self) -> WeightedMean: ...
    def __eq__(self, other: object) -> bool: ...

_E = TypeVar("_E", bound="ExactMean")

class ExactMean:
    def __init__(self) -> None: ...
    def update(
        self: _E,
        a: npt.ArrayLike,
        *,
        weights: Optional[npt.ArrayLike] = ...,
        threads: Optional[int] = ...,
        skipna: bool = ...,
    ) -> _E: ...
    def merge(self: _E, other: ExactMean) -> _E: ...
    @property
    def mean(self) -> np.float64: ...
    @property
    def total(self) -> np.float64: ...
    def to_bytes(self) -> bytes: ...
    @classmethod
    def from_bytes(cls, data: Any) -> ExactMean: ...
    def copy(self) -> ExactMean: ...
    def __eq__(self, other: object) -> bool: ...
