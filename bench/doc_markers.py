"""Helpers the report scripts share: a block of a page under docs/ replaced
between its <!-- name:begin --> and <!-- name:end --> markers (the
hand-written text around it stays), and the machine's CPU model for the
reports' headers."""

import platform
import re
import sys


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
