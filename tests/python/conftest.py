"""Says, before the tests run, what they run on: a failure on an unusual
machine then explains itself."""
import numpy as np
import pytest

import ryn
import support


def pytest_report_header(config):
    ld = np.finfo(np.longdouble)
    return [
        "ryn %s from %s, %s backend" % (ryn.__version__, ryn.__file__, support.BACKEND),
        "numpy %s; longdouble: %d significand bits, %d bytes (%s)"
        % (np.__version__, ld.nmant + 1, np.dtype(np.longdouble).itemsize,
           "the x87 format: the long double vectors run" if support.LONG_DOUBLE_IS_X87
           else "not the x87 format: the long double vectors are skipped"),
    ]


@pytest.fixture(scope="module")
def local_cluster():
    """A Client of a distributed.LocalCluster of worker processes on the
    loopback interface, for the Dask tests of one module.  Module-scoped:
    the client's threads allocate in this process, which would show in the
    memory traces of the tests that come after."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None) as c, \
            distributed.Client(c, set_as_default=False) as client:
        yield client
