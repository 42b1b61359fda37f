"""The package as installed: the copy under test, its backend, its metadata,
and the README's first example."""
import contextlib
import importlib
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
    assert ryn.extended_backend in ("native", "soft")
    expected = os.environ.get("RYN_EXPECT_BACKEND")
    if expected is None:
        pytest.skip("RYN_EXPECT_BACKEND is not set (tests/python/run_installed sets it)")
    assert ryn.extended_backend == expected


def test_the_extension_holds_no_benchmark_code():
    # bench/python_bench.py times the library through a module of its own.
    assert not [name for name in dir(ryn._ryn) if "time" in name.lower()]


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


def python_example(page, section=None):
    """The first Python block of PAGE (a path from the project root), within
    the part under the heading SECTION when given."""
    text = (support.SOURCE_DIR / page).read_text()
    if section:
        text = text.split("\n## %s\n" % section, 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", text, re.S).group(1)


@pytest.mark.parametrize("page, section, needs", [
    ("README.md", "Python", []),
    ("docs/groups.md", None, ["pandas", "dask.dataframe"]),
    ("docs/python.md", "xarray: `ryn.xarray`", ["xarray", "dask.array"]),
])
def test_the_docs_examples_print_what_they_say(page, section, needs):
    # Each print line of an example ends in a comment giving its output.
    for module in needs:
        pytest.importorskip(module)
    code = python_example(page, section)
    promised = [m.group(1).strip() for m in re.finditer(r"^print\(.*#\s*(.+)$", code, re.M)]
    assert promised, "the example in %s states no output" % page
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, page, "exec"), {})
    assert out.getvalue().splitlines() == promised


def test_type_information_is_installed_and_names_every_public_name():
    # The stubs are parsed here (no type checker is installed): each public
    # name of the runtime modules is in its stub, with the same signature's
    # parameter names.
    import ast
    import inspect

    package = Path(ryn.__file__).parent
    assert (package / "py.typed").is_file()
    stubs = [(ryn, "__init__.pyi"), (importlib.import_module("ryn.dask"), "dask.pyi"),
             (importlib.import_module("ryn.pandas"), "pandas.pyi"),
             (importlib.import_module("ryn.xarray"), "xarray.pyi")]
    for module, stub in stubs:
        tree = ast.parse((package / stub).read_text())
        stubbed = {n.name: n for n in ast.walk(tree) if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
        for name in module.__all__:
            assert name in stubbed, "%s.%s has no stub" % (module.__name__, name)
            runtime = getattr(module, name)
            if inspect.isfunction(runtime):
                params = [a.arg for a in stubbed[name].args.args + stubbed[name].args.kwonlyargs]
                assert list(inspect.signature(runtime).parameters) == params, name


def test_every_public_name_has_a_docstring():
    dask = importlib.import_module("ryn.dask")
    names = [ryn, dask, ryn.average, ryn.default_threads, dask.average]
    names += [getattr(ryn.WeightedMean, n) for n in dir(ryn.WeightedMean) if not n.startswith("_")]
    names.append(ryn.WeightedMean)
    missing = [getattr(n, "__name__", repr(n)) for n in names if not (n.__doc__ or "").strip()]
    assert not missing, missing
