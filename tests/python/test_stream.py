"""Partial means: ryn.average(returned=True) and ryn.WeightedMean.  Updates
in chunks give ryn.average's bits; the states written on x86-64 by the C
library (tests/vectors/stream_states.txt) resume and merge to the same
bytes here; the portable bytes, pickling and invalid states."""
import copy
import pickle

import numpy as np
import pytest

import ryn
import support

STATES_FILE = support.SOURCE_DIR / "tests" / "vectors" / "stream_states.txt"
DTYPES = [np.float32, np.float64, np.longdouble]


def data(shape, dtype, salt):
    g = support.rng(salt)
    x = g.normal(100, 30, shape).astype(dtype)
    w = g.uniform(-0.25, 1, shape).astype(dtype)  # a fifth of the weights rejected
    return x, w


@pytest.mark.parametrize("keepdims", [False, True])
@pytest.mark.parametrize("axis", [None, 0, 1, (0, 2), ()], ids=str)
def test_returned_gives_numpys_shapes_and_the_total_of_accepted_weights(axis, keepdims):
    x, w = data((3, 4, 5), np.float64, 30)
    w = np.abs(w) + 0.01  # numpy divides by the sum of the weights
    mean, total = ryn.average(x, axis=axis, weights=w, returned=True, keepdims=keepdims)
    support.assert_same_bits(ryn.average(x, axis=axis, weights=w, keepdims=keepdims), mean)
    np_mean, np_total = np.average(x, axis=axis, weights=w, returned=True, keepdims=keepdims)
    assert type(total) is type(np_total) and np.shape(total) == np.shape(np_total)
    np.testing.assert_allclose(total, np_total, rtol=1e-15)


def test_returned_totals_are_exact_and_zero_only_without_accepted_weights():
    w = np.array([[1, -2, 3, np.nan], [0, -0.0, -1, np.nan], [0.5, 0.25, 0, 0]])
    x = np.array([[1, 9, 3, 9], [5, 5, 5, 5], [2, 4, 8, 16]])
    mean, total = ryn.average(x, axis=1, weights=w, returned=True)
    support.assert_same_bits(np.array([2.5, 0.0, 8 / 3]), mean)
    support.assert_same_bits(np.array([4.0, 0.0, 0.75]), total)
    # Without weights every weight is 1: the total counts the pairs.
    support.assert_same_bits(np.array([4.0, 4.0, 4.0]), ryn.average(x, axis=1, returned=True)[1])
    assert ryn.average(np.float32([1, 2]), returned=True)[1].dtype == np.float64


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda t: np.dtype(t).name)
def test_updates_at_random_split_points_give_the_single_call(dtype):
    g = support.rng(31)
    for case in range(40):
        n = int(g.integers(1, 3000))
        x, w = data(n, dtype, 100 + case)
        expected = ryn.average(x, weights=w, returned=True)
        cuts = np.sort(np.concatenate([[0, n], g.integers(0, n + 1, int(g.integers(0, 6)))]))
        acc = ryn.WeightedMean()
        for lo, hi in zip(cuts[:-1], cuts[1:]):
            acc = pickle.loads(pickle.dumps(acc))  # as a state saved between chunks
            acc.update(x[lo:hi], weights=w[lo:hi])
        support.assert_same_bits(expected[0], acc.mean)
        support.assert_same_bits(expected[1], acc.total)


def test_update_takes_pairs_in_c_order_and_broadcasts():
    x, w = data((6, 7), np.float64, 32)
    support.assert_same_bits(ryn.average(x, weights=w), ryn.WeightedMean().update(x, weights=w).mean)
    support.assert_same_bits(ryn.average(x.T, weights=w.T),  # a Fortran-ordered walk, gathered
                             ryn.WeightedMean().update(x.T, weights=w.T).mean)
    acc = ryn.WeightedMean().update(x, weights=2.0)  # one weight for every sample
    support.assert_same_bits(ryn.average(x), acc.mean)
    support.assert_same_bits(np.float64(84.0), acc.total)
    empty = ryn.WeightedMean().update([], weights=[])
    assert empty == ryn.WeightedMean() and empty.to_bytes() == bytes(20)
    with pytest.raises(ValueError):
        ryn.WeightedMean().update([1, 2, 3], weights=[1, 2])


def test_the_empty_accumulator_and_merges():
    acc = ryn.WeightedMean()
    support.assert_same_bits(np.float64(0.0), acc.mean)
    support.assert_same_bits(np.float64(0.0), acc.total)
    first = ryn.WeightedMean().update([2.0], weights=[1.0])
    later = ryn.WeightedMean().update([6.0], weights=[3.0])
    merged = first.copy().merge(later)
    support.assert_same_bits(np.float64(5.0), merged.mean)
    support.assert_same_bits(np.float64(4.0), merged.total)
    assert ryn.WeightedMean().merge(later) == later
    assert first.copy().merge(ryn.WeightedMean()) == first
    with pytest.raises(TypeError):
        first.merge(later.to_bytes())


def test_bytes_pickle_and_copies_keep_the_state():
    acc = ryn.WeightedMean().update([2.0, 6.0], weights=[1.0, 3.0])
    raw = acc.to_bytes()
    # The documented layout: total 4 and mean 5, x87 encodings, little-endian.
    assert raw.hex() == "0000000000000080014000000000000000a00140"
    for restored in (ryn.WeightedMean.from_bytes(raw), ryn.WeightedMean.from_bytes(bytearray(raw)),
                     pickle.loads(pickle.dumps(acc)), copy.copy(acc), copy.deepcopy(acc), acc.copy()):
        assert restored == acc and restored is not acc
    assert repr(acc) == "WeightedMean(mean=5.0, total=4.0)"
    with pytest.raises(ValueError):
        ryn.WeightedMean.from_bytes(raw[:19])
    with pytest.raises(TypeError):
        ryn.WeightedMean.from_bytes(20)  # not 20 zero bytes


@pytest.mark.parametrize("raw", [
    "ffffffffffffffffffffffffffffffffffffffff",  # all ones: NaN total
    "0000000000000080ffbf00000000000000800040",  # total -1
    "00000000000000000000000000000000008000c0",  # total +0, mean -2
    "0000000000000040ff3f00000000000000800040",  # an unnormal total
    "00000000000000800000000000000000008000c0",  # a pseudo-denormal total
], ids=["nan total", "negative total", "mean without weight", "unnormal", "pseudo-denormal"])
def test_invalid_bytes_stay_invalid_and_finish_as_nan(raw):
    bad = ryn.WeightedMean.from_bytes(bytes.fromhex(raw))
    assert np.isnan(bad.mean) and np.isnan(bad.total)
    bad.update([2.0], weights=[1.0]).merge(ryn.WeightedMean().update([3.0], weights=[1.0]))
    assert bad.to_bytes().hex() == raw
    poisoned = ryn.WeightedMean().update([2.0], weights=[1.0]).merge(bad)
    assert np.isnan(poisoned.mean) and np.isnan(poisoned.total)


def read_states():
    """The resume and merge lines of the state file (see its header)."""
    lines = [line for line in STATES_FILE.read_text().splitlines() if line and not line.startswith("#")]
    resumes, merges, i = [], [], 0
    while i < len(lines):
        fields = lines[i].split()
        if fields[0] == "resume":
            resumes.append((fields[1:], lines[i + 1].split(), lines[i + 2].split()))
            i += 3
        else:
            merges.append(fields[1:])
            i += 1
    return resumes, merges


def finished_bits(acc):
    return int(support.bits(acc.mean)), int(support.bits(acc.total))


def test_states_written_on_x86_resume_and_merge_to_the_same_bytes():
    resumes, merges = read_states()
    assert (len(resumes), len(merges)) == (300, 500), "the state file is incomplete"
    for header, weights, samples in resumes:
        typ, count, split, first, full, mean, total = header
        fmt = support.FLOAT if typ == "float" else support.DOUBLE
        w, x = (support.element_array([int(t, 16) for t in tokens], fmt) for tokens in (weights, samples))
        split = int(split)
        assert ryn.WeightedMean().update(x[:split], weights=w[:split]).to_bytes().hex() == first, header
        resumed = ryn.WeightedMean.from_bytes(bytes.fromhex(first)).update(x[split:], weights=w[split:])
        assert resumed.to_bytes().hex() == full, header
        assert finished_bits(resumed) == (int(mean, 16), int(total, 16)), header
    for earlier, later, merged, mean, total in merges:
        acc = ryn.WeightedMean.from_bytes(bytes.fromhex(earlier))
        acc.merge(ryn.WeightedMean.from_bytes(bytes.fromhex(later)))
        assert acc.to_bytes().hex() == merged, (earlier, later)
        assert finished_bits(acc) == (int(mean, 16), int(total, 16)), (earlier, later)


# ---------------------------------------------------------------------------
# The argument order of ryn.average, and its messages.


def test_update_takes_ryn_averages_arguments():
    x, w = np.array([1000.0, 1000.1]), np.array([0.5, 0.5])
    support.assert_same_bits(ryn.average(x, weights=w), ryn.WeightedMean().update(x, weights=w).mean)
    # Swapped positional arguments raise instead of giving 0.5.
    with pytest.raises(TypeError):
        ryn.WeightedMean().update(w, x)
    support.assert_same_bits(ryn.average(x), ryn.WeightedMean().update(x).mean)


@pytest.mark.parametrize("call, message", [
    (lambda acc: acc.update(np.array(["a"])), r"ryn\.WeightedMean\.update: samples of type <U1"),
    (lambda acc: acc.update([1.0], weights=[1j]), r"ryn\.WeightedMean\.update: weights of type complex"),
    (lambda acc: acc.update([1.0, 2.0, 3.0], weights=[1.0, 2.0]), r"ryn\.WeightedMean\.update: .*broadcast"),
    (lambda acc: acc.merge(3), r"ryn\.WeightedMean\.merge"),
    (lambda acc: acc.from_bytes(b"x"), r"ryn\.WeightedMean\.from_bytes"),
], ids=["samples", "weights", "shapes", "merge", "from_bytes"])
def test_messages_name_the_method(call, message):
    with pytest.raises((TypeError, ValueError), match=message):
        call(ryn.WeightedMean())
