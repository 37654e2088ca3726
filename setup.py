# Copyright (c) Kestrix developers.
"""Builds the extension module with CMake, in the release configuration without test hooks, and
installs it as kestrix.abi3.so (one wheel for every CPython from 3.9 on).

    python3 -m venv --system-site-packages V && V/bin/pip install --no-index --no-build-isolation .

KESTRIX_CMAKE_BUILD_DIR names a build directory to use (and keep) instead of a temporary one, so
that a later install only rebuilds what changed.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
# The version is written once, in the CMake project.
VERSION = re.search(r"^project\(kestrix VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text(), re.MULTILINE).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("KESTRIX_CMAKE_BUILD_DIR")
        if build_dir:
            self._build(ext, pathlib.Path(build_dir).resolve())
        else:
            with tempfile.TemporaryDirectory(prefix="kestrix-build-") as temporary:
                self._build(ext, pathlib.Path(temporary))

    def _build(self, ext, build_dir):
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build_dir), *generator,
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release",
                        "-DKESTRIX_TEST_HOOKS=OFF", "-DKESTRIX_BENCH=OFF", "-DKESTRIX_TESTS=OFF"],
                       check=True)
        # CMake's own setting of the build's parallelism wins over one job per core.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "kestrix_python",
                        "--parallel", jobs], check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "sdks" / "python" / "kestrix.abi3.so", target)


setup(
    version=VERSION,
    # The extension module alone: the C++ sources' folders are no Python packages.
    packages=[],
    ext_modules=[Extension("kestrix", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "bdist_wheel": {"py_limited_api": "cp39"},
        # setuptools' own staging area, out of the way of the CMake build trees beside it.
        "build": {"build_base": "build/setuptools"},
    },
)
