"""The package's build step: runs the project's own CMake, so that the
extension and the library it links in are compiled with the library's
settings (no fast-math, no floating-point contraction), and hands the built
module to setuptools.

Extra CMake arguments come from the CMAKE_ARGS environment variable, split
as a shell would, after the ones given here: for example
CMAKE_ARGS=-DRYN_EXTENDED=soft builds the software backend.
"""
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version of project(ryn VERSION ...) in CMakeLists.txt, the one place it is set."""
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*ryn\s+VERSION\s+([0-9.]+)", text)
    if match is None:
        raise RuntimeError("no project(ryn VERSION ...) in CMakeLists.txt")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        args = [
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DBUILD_TESTING=OFF",
            "-DRYN_BUILD_EXAMPLES=OFF",
            "-DRYN_INSTALL=OFF",
            "-DRYN_WERROR=OFF",
            "-DRYN_BUILD_PYTHON=ON",
            # Build for the interpreter running this step (a venv's python),
            # whatever python3 comes first on PATH.
            "-DPYTHON_EXECUTABLE=" + sys.executable,
            "-DPython_EXECUTABLE=" + sys.executable,
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        # One build tree per set of arguments: a cache configured for one
        # backend is never reused for another.
        key = hashlib.sha1("\0".join(args).encode()).hexdigest()[:12]
        build = Path(self.build_temp).resolve() / ("cmake-" + key)
        built = build / "module" / module.name
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build),
                        "-DRYN_PYTHON_OUTPUT_DIR=" + str(built.parent)] + args, check=True)
        parallel = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else ["--parallel", str(os.cpu_count() or 2)]
        subprocess.run(["cmake", "--build", str(build), "--target", "_ryn"] + parallel, check=True)
        if not built.exists():
            raise RuntimeError("CMake did not produce " + str(built))
        # Copied every time: the module in setuptools' build directory may be
        # another configuration's.
        module.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, module)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("ryn._ryn")],
    cmdclass={"build_ext": CMakeBuild},
)
