# Type information for ryn.pandas (the runtime is pandas.py).
from typing import Any, Hashable, Optional, Sequence, Tuple, Union

import numpy.typing as npt
import pandas as pd

__all__ = ["group_average"]

def group_codes(grouped: Any) -> Tuple[npt.NDArray[Any], pd.Index]: ...
def group_average_states(
    grouped: Any, columns: Sequence[Hashable], weights: Any, where: str, threads: int = ...
) -> Any: ...
def group_average(
    data: Any,
    values: Union[Hashable, Sequence[Hashable]],
    weights: Optional[Union[Hashable, npt.ArrayLike]] = ...,
    *,
    by: Any = ...,
    returned: bool = ...,
    exact: bool = ...,
    threads: Optional[int] = ...,
) -> Any: ...
