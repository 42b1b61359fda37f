# Type information for the extension module; its functions are the
# package's internals: use ryn.average, ryn.WeightedMean and ryn.dask.
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_States = npt.NDArray[np.uint8]

__version__: str
extended_backend: str
# The bytes of one ryn_stream_state: the last axis of every states array.
state_bytes: int

# The library's members, keyed by the numpy type they compute in ("float32",
# "float64", "longdouble"): average(a, weights, axis, keepdims, threads,
# where, skipna=False) and resume(states, a, weights, axis, keepdims,
# threads, where, skipna=False).
average_of: Dict[str, Callable[..., Union[np.float64, npt.NDArray[np.float64]]]]
resume_of: Dict[str, Callable[..., _States]]

# The grouped passes, keyed as above: resume_groups(states, codes, a,
# weights, threads, where) and exact_groups(codes, a, weights, ngroups,
# threads, where) -> (means, totals); merge_groups folds partial states by
# their codes.
resume_groups_of: Dict[str, Callable[[_States, np.ndarray, np.ndarray, Optional[np.ndarray], int, str], _States]]
exact_groups_of: Dict[str, Callable[[np.ndarray, np.ndarray, Optional[np.ndarray], int, int, str],
                                    Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]]]

def merge_groups(states: _States, codes: np.ndarray, ngroups: int) -> _States: ...
def normalize_axis(axis: Any, ndim: int, where: str) -> Union[None, int, Tuple[int, ...]]: ...
def merge(earlier: _States, later: _States) -> _States: ...
def finish(states: _States) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

# The correctly rounded mean (ryn_exact), keyed as above:
# exact(a, weights, axis, keepdims, threads, returned, where, skipna=False),
# exact_packed(a, weights, axis, keepdims, threads, where, skipna=False)
# (the lanes' encoded states packed: their bytes back to back in a uint8
# array and a uint64 end a lane), exact_add(state, a, weights, threads,
# where, skipna=False), and the C library's one call exact_one_call(weights,
# samples).
exact_of: Dict[str, Callable[..., Any]]
exact_packed_of: Dict[str, Callable[..., Tuple[np.ndarray, np.ndarray]]]
exact_add_of: Dict[str, Callable[[ExactState, np.ndarray, Optional[np.ndarray], int, str], None]]
exact_one_call_of: Dict[str, Callable[[np.ndarray, np.ndarray], float]]

# Packed states merged lane by lane, and finished.
def exact_merge_packed(parts: List[Tuple[Any, ...]], threads: int) -> Tuple[np.ndarray, np.ndarray]: ...
def exact_finish_packed(part: Tuple[Any, ...], threads: int) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

# Grouped encoded states: each group's encoding from one pass over a
# partition's rows (codes, samples, weights, ngroups, where), and the states
# of several parts merged, or merged and finished, by their group codes
# (states, codes, ngroups, threads).
exact_group_states_of: Dict[str, Callable[[np.ndarray, np.ndarray, Optional[np.ndarray], int, str], np.ndarray]]
def exact_merge_groups(states: np.ndarray, codes: np.ndarray, ngroups: int, threads: int) -> np.ndarray: ...
def exact_finish_groups(states: np.ndarray, codes: np.ndarray, ngroups: int,
                        threads: int) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

class ExactState:
    def __init__(self) -> None: ...
    def copy(self) -> ExactState: ...
    def merge(self, other: ExactState) -> None: ...
    def finish(self) -> Tuple[np.float64, np.float64]: ...
    def to_bytes(self) -> bytes: ...
    @staticmethod
    def from_bytes(data: bytes, where: str) -> ExactState: ...
