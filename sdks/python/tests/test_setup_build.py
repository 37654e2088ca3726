# Copyright (c) Kestrix developers.
"""How setup.py drives CMake when pip builds the module: the build's parallelism is
CMAKE_BUILD_PARALLEL_LEVEL where it is set, one job per core otherwise, and the module builds on a
machine without GoogleTest. A stand-in `cmake` on PATH records its arguments (or hands the
configure step to the real one) and leaves an empty module where the build would."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]

FAKE_BUILD = """
if [ "$1" = --build ]; then mkdir -p "$2/sdks/python" && : > "$2/sdks/python/kestrix.abi3.so"; exit; fi
"""
RECORDING_CMAKE = '#!/bin/sh\necho "$@" >> "$FAKE_CMAKE_LOG"' + FAKE_BUILD
# Configures for real, as if GoogleTest were not installed.
NO_GTEST_CMAKE = ("#!/bin/sh" + FAKE_BUILD +
                  'exec "$REAL_CMAKE" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@"\n')

CORES = str(os.cpu_count() or 1)


def build_ext(tmp_path, cmake, **env_extra):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "cmake").write_text(cmake)
    (bin_dir / "cmake").chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k != "CMAKE_BUILD_PARALLEL_LEVEL"}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_CMAKE_LOG=str(tmp_path / "log"),
               KESTRIX_CMAKE_BUILD_DIR=str(tmp_path / "build"), **env_extra)
    return subprocess.run([sys.executable, str(REPO / "setup.py"), "-q", "build_ext",
                           "--build-lib", str(tmp_path / "lib"),
                           "--build-temp", str(tmp_path / "temp")],
                          cwd=REPO, env=env, capture_output=True, text=True)


@pytest.mark.parametrize("level, jobs", [(None, CORES), ("", CORES), ("3", "3")])
def test_build_jobs(tmp_path, level, jobs):
    extra = {} if level is None else {"CMAKE_BUILD_PARALLEL_LEVEL": level}
    run = build_ext(tmp_path, RECORDING_CMAKE, **extra)
    assert run.returncode == 0, run.stdout + run.stderr
    builds = [line.split() for line in (tmp_path / "log").read_text().splitlines()
              if line.startswith("--build")]
    assert builds == [["--build", str(tmp_path / "build"), "--target", "kestrix_python",
                       "--parallel", jobs]]


def test_configures_without_googletest(tmp_path):
    run = build_ext(tmp_path, NO_GTEST_CMAKE, REAL_CMAKE=shutil.which("cmake"))
    assert run.returncode == 0, run.stdout + run.stderr
