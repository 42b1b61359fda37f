"""Threads: the GIL is released while the library runs, and concurrent calls
give the bits of the same calls made one after another."""
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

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
