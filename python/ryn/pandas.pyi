# Type information for ryn.pandas (the runtime is pandas.py).
from typing import Any, Hashable, Optional, Sequence, Tuple, Union

import numpy.typing as npt
import pandas as pd

__all__ = ["group_average"]

def group_codes(grouped: Any) -> Tuple[npt.NDArray[Any], pd.Index]: ...
def group_average(
    data: Any,
    values: Optional[Union[Hashable, Sequence[Hashable]]] = ...,
    weights: Optional[Union[Hashable, pd.Series, npt.ArrayLike]] = ...,
    *,
    by: Any = ...,
    returned: bool = ...,
    exact: bool = ...,
    threads: Optional[int] = ...,
    skipna: bool = ...,
) -> Any: ...
