"""The package as installed: the copy under test, its backend, its metadata,
and the README's first example."""
import contextlib
import io
import os
import re
import sysconfig
from importlib import metadata
from pathlib import Path

import pytest

import ryn
import support


def test_the_installed_copy_is_under_test():
    installed = Path(ryn.__file__).resolve()
    site = {Path(sysconfig.get_paths()[k]).resolve() for k in ("purelib", "platlib")}
    assert any(p in installed.parents for p in site), installed
    assert support.SOURCE_DIR / "python" not in installed.parents


def test_the_backend_is_the_one_asked_for():
    expected = os.environ.get("RYN_EXPECT_BACKEND")
    if expected is None:
        pytest.skip("RYN_EXPECT_BACKEND is not set (tests/python/run_installed sets it)")
    assert ryn._ryn.extended_backend == expected


def test_the_version_is_the_projects():
    cmake = (support.SOURCE_DIR / "CMakeLists.txt").read_text()
    version = re.search(r"project\(\s*ryn\s+VERSION\s+([0-9.]+)", cmake).group(1)
    assert ryn.__version__ == version == metadata.version("ryn")


def test_the_metadata_names_the_licence():
    meta = metadata.metadata("ryn")
    assert meta["License"] == "MIT"
    assert "License :: OSI Approved :: MIT License" in meta.get_all("Classifier")
    files = [f for f in metadata.files("ryn") if f.name == "LICENSE"]
    assert files and "MIT License" in files[0].read_text()


def readme_python_example():
    readme = (support.SOURCE_DIR / "README.md").read_text()
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_example_prints_what_it_says():
    # Each print line of the example ends in a comment giving its output.
    code = readme_python_example()
    promised = [m.group(1).strip() for m in re.finditer(r"^print\(.*#\s*(.+)$", code, re.M)]
    assert promised, "the README's Python example states no output"
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "README.md", "exec"), {})
    assert out.getvalue().splitlines() == promised
