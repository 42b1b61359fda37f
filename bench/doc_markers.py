"""Helpers the report scripts share: a block of a page under docs/ replaced
between its <!-- name:begin --> and <!-- name:end --> markers (the
hand-written text around it stays), the machine's CPU model for the
reports' headers, and the median time of calls whose runs interleave."""

import platform
import re
import statistics
import sys
import time


def interleaved_seconds(calls, repeats):
    """The seconds of each of `repeats` runs of each call of the dict
    `calls`, the calls' runs interleaved so that a slow spell of a shared
    machine hits them alike."""
    seconds = {name: [] for name in calls}
    for _ in range(repeats):
        for name, f in calls.items():
            start = time.perf_counter()
            f()
            seconds[name].append(time.perf_counter() - start)
    return seconds


def median_seconds(calls, repeats):
    """The median of interleaved_seconds for each call."""
    return {name: statistics.median(s) for name, s in interleaved_seconds(calls, repeats).items()}


def put_between_markers(path, marker, body):
    text = open(path).read()
    begin, end = "<!-- %s:begin -->" % marker, "<!-- %s:end -->" % marker
    if begin not in text or end not in text:
        sys.exit("%s: no %s markers in %s" % (sys.argv[0], marker, path))
    text = re.sub(re.escape(begin) + ".*?" + re.escape(end),
                  lambda _: begin + "\n" + body.strip() + "\n" + end, text, flags=re.S)
    open(path, "w").write(text)


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()
