# Type information for the extension module; its functions are the
# package's internals: use ryn.average, ryn.WeightedMean and ryn.dask.
from typing import Any

__version__: str
extended_backend: str

def __getattr__(name: str) -> Any: ...
