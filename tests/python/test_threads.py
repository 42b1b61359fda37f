"""Threads: the GIL is released while the library runs, concurrent calls
give the bits of the same calls made one after another, a shared
WeightedMean loses no update, and the pool's axis reductions give the same
bits on any number of threads."""
import ctypes
import ctypes.util
import json
import os
import platform
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import ryn
import support


def test_the_gil_is_released_while_the_library_runs():
    # Broadcast samples cost no memory; size the call to take about 0.3 s.
    one_million = np.broadcast_to(np.float64(1.5), (10**6,))
    start = time.perf_counter()
    ryn.average(one_million)
    pairs = int(0.3 / max(time.perf_counter() - start, 1e-4) * 10**6)
    samples = np.broadcast_to(np.float64(1.5), (max(pairs, 10**6),))

    woke = []

    def sleeper():
        time.sleep(0.02)
        woke.append(time.perf_counter())  # needs the GIL

    thread = threading.Thread(target=sleeper)
    thread.start()
    begin = time.perf_counter()
    assert ryn.average(samples) == 1.5
    end = time.perf_counter()
    thread.join()
    # Holding the GIL, the call would keep the sleeper from running until it
    # returned; released, the sleeper runs early in the call.
    assert woke[0] < begin + (end - begin) / 2, "the sleeper ran %.3f s into a %.3f s call" % (
        woke[0] - begin, end - begin)


def test_concurrent_calls_give_the_same_bits():
    g = support.rng(7)
    calls = []
    for k in range(24):
        dtype = [np.float32, np.float64, np.longdouble][k % 3]
        x = (g.standard_normal((60, 70)) * 1e6).astype(dtype)
        w = g.uniform(0.1, 2, (60, 70)).astype(dtype)
        axis = [None, 0, 1, (0, 1)][k % 4]
        view = np.asfortranarray(x) if k % 2 else x  # some lanes gathered, some not
        calls.append((view, w, axis))
    serial = [ryn.average(x, axis=axis, weights=w) for x, w, axis in calls]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(5):
            parallel = list(pool.map(lambda c: ryn.average(c[0], axis=c[2], weights=c[1]), calls))
            for expected, got in zip(serial, parallel):
                support.assert_same_bits(expected, got)


# ---------------------------------------------------------------------------
# One WeightedMean shared by threads.  Every thread feeds the same chunk, so
# every order of the updates gives the same state: the one of 8 * ROUNDS
# updates in a row.  A lost update changes both the total and the mean.
ROUNDS = 25


def _chunk():
    g = support.rng(8)
    return g.normal(1e3, 1.0, 4000), np.ones(4000)


def _hammer(threads, work):
    start = threading.Barrier(threads)
    errors = []

    def run(k):
        try:
            start.wait(timeout=60)
            work(k)
        except BaseException as e:  # noqa: B902  (reported below)
            errors.append(e)

    pool = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in pool) and not errors, errors


def test_concurrent_updates_of_one_accumulator_lose_nothing():
    x, w = _chunk()
    expected = ryn.WeightedMean()
    for _ in range(8 * ROUNDS):
        expected.update(x, weights=w)
    shared = ryn.WeightedMean()
    seen = []

    def work(k):
        for _ in range(ROUNDS):
            shared.update(x, weights=w)
            if k == 0:  # reads meanwhile see whole updates only
                seen.append(shared.total)

    _hammer(8, work)
    assert shared.total == 8 * ROUNDS * x.size
    assert shared == expected
    assert all(t % x.size == 0 for t in seen)


def test_concurrent_merges_into_one_accumulator_lose_nothing():
    x, w = _chunk()
    part = ryn.WeightedMean().update(x, weights=w)
    expected = ryn.WeightedMean()
    for _ in range(8 * ROUNDS):
        expected.merge(part)
    shared = ryn.WeightedMean()
    _hammer(8, lambda k: [shared.merge(part) for _ in range(ROUNDS)])
    assert shared == expected and shared.total == 8 * ROUNDS * x.size


def test_an_accumulator_merged_into_itself():
    acc = ryn.WeightedMean().update([2.0, 6.0], weights=[1.0, 3.0])
    assert acc.merge(acc).total == 8.0 and acc.mean == 5.0


# ---------------------------------------------------------------------------
# The pool: the bits never depend on the number of threads.


@pytest.mark.parametrize("layout", [np.ascontiguousarray, np.asfortranarray, lambda a: a[::-1, ::-1]],
                         ids=["C", "Fortran", "reversed"])
@pytest.mark.parametrize("axis", [0, 1, (0, 1), ()], ids=str)
def test_axis_reductions_give_the_same_bits_on_any_number_of_threads(axis, layout):
    g = support.rng(9)
    x = layout(g.normal(1e3, 1.0, (700, 300)))
    w = layout(g.uniform(-0.25, 1, (700, 300)))
    one = ryn.average(x, axis=axis, weights=w, threads=1)
    one_total = ryn.average(x, axis=axis, weights=w, returned=True, threads=1)
    for n in (2, 3, 8, 64, 2**62):
        support.assert_same_bits(one, ryn.average(x, axis=axis, weights=w, threads=n))
        for e, got in zip(one_total, ryn.average(x, axis=axis, weights=w, returned=True, threads=n)):
            support.assert_same_bits(e, got)


@pytest.mark.skipif(platform.machine() not in ("x86_64", "i386", "i686"), reason="the x87's rounding mode")
def test_workers_compute_under_the_callers_rounding_mode():
    # The native backend runs under the calling thread's x87 rounding mode;
    # a lane on a worker must see the caller's mode, not the worker's own.
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    fe_upward = 0x800
    g = support.rng(10)
    x = g.normal(1e3, 1.0, (700, 300))
    w = g.uniform(0, 1, (700, 300))
    nearest = ryn.average(x, axis=0, weights=w, threads=1)
    mode = libm.fegetround()
    assert libm.fesetround(fe_upward) == 0
    try:
        upward = [ryn.average(x, axis=0, weights=w, threads=n) for n in (1, 8)]
    finally:
        libm.fesetround(mode)
    support.assert_same_bits(upward[0], upward[1])
    if support.BACKEND == "native":
        assert (upward[0].view(np.uint64) != nearest.view(np.uint64)).any(), "the mode made no difference"
    support.assert_same_bits(nearest, ryn.average(x, axis=0, weights=w, threads=8))


DEFAULT_PROBE = r"""
import json, os, numpy as np, ryn
calls = [ryn.default_threads, lambda: ryn.average([1.0, 2.0]), lambda: ryn.average(np.ones((2, 2)), axis=0),
         lambda: ryn.average([1.0], exact=True), lambda: ryn.group_average([1.0], [0]),
         lambda: ryn.ExactMean().update([1.0])]
def outcome(call):
    try:
        result = call()
    except ValueError as e:
        return str(e)
    return result if isinstance(result, int) else "ok"
first = [outcome(c) for c in calls]
os.environ["RYN_THREADS"] = "5"  # read once: not seen any more
print(json.dumps([first, outcome(ryn.default_threads)]))
"""


@pytest.mark.parametrize("value", [None, "3", "0", "-2", "many"])
def test_default_threads_are_read_once_and_a_bad_variable_raises_in_every_call(value):
    # A fresh interpreter for each value: the first call fixes the count.
    env = {k: v for k, v in os.environ.items() if k != "RYN_THREADS"}
    if value is not None:
        env["RYN_THREADS"] = value
    out = subprocess.run([sys.executable, "-c", DEFAULT_PROBE], env=env, check=True, capture_output=True,
                         text=True).stdout
    first, later = json.loads(out)
    if value in (None, "3"):
        count = 3 if value else len(os.sched_getaffinity(0))
        assert first == [count] + ["ok"] * 5 and later == count
    else:
        message = "RYN_THREADS must be a positive integer, not %r" % value
        assert first == [message] * 6 and later == message


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-1, ValueError), (True, TypeError),
                                            (2.0, TypeError), ("2", TypeError)], ids=repr)
def test_threads_must_be_a_positive_integer(threads, error):
    for axis in (0, None):  # checked for a full reduction too, which runs on the calling thread
        with pytest.raises(error, match="ryn.average: threads"):
            ryn.average(np.ones((2, 2)), axis=axis, threads=threads)


THREAD_PROBE = r"""
import os, numpy as np, ryn
def threads():
    return len(os.listdir("/proc/self/task"))
alone = threads()
ryn.average(np.ones((100, 100)), axis=0, threads=4)  # 10^4 pairs: the calling thread
small = threads()
ryn.average(np.ones((1000, 1000)), axis=0, threads=4)
print(alone, small, threads())
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux's /proc")
def test_large_reductions_start_workers_and_small_ones_do_not():
    alone, small, large = map(int, subprocess.run([sys.executable, "-c", THREAD_PROBE], check=True,
                                                  capture_output=True, text=True).stdout.split())
    assert small == alone and large == alone + 3


FORK_PROBE = r"""
import os, numpy as np, ryn
x = np.random.default_rng(1).normal(size=(1000, 1000))
expected = ryn.average(x, axis=0, threads=4)  # the parent's workers start
pid = os.fork()
if pid == 0:  # the child has none of them: its pool starts its own
    got = ryn.average(x, axis=0, threads=4)
    os._exit(0 if (got.view(np.uint64) == expected.view(np.uint64)).all() else 3)
_, status = os.waitpid(pid, 0)
print(os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1)
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_a_forked_child_starts_its_own_workers():
    out = subprocess.run([sys.executable, "-c", FORK_PROBE], check=True, capture_output=True, text=True,
                         timeout=120).stdout
    assert out.split() == ["0"]
