# Copyright (c) Kestrix developers.
"""How setup.py drives CMake when pip builds the module: the build's parallelism is
CMAKE_BUILD_PARALLEL_LEVEL where it is set, one job per core otherwise. A stand-in `cmake` on
PATH records its arguments and leaves an empty module where the build would."""

import os
import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]

FAKE_CMAKE = """#!/bin/sh
echo "$@" >> "$FAKE_CMAKE_LOG"
if [ "$1" = --build ]; then mkdir -p "$2/sdks/python" && : > "$2/sdks/python/kestrix.abi3.so"; fi
"""

CORES = str(os.cpu_count() or 1)


@pytest.mark.parametrize("level, jobs", [(None, CORES), ("", CORES), ("3", "3")])
def test_build_jobs(tmp_path, level, jobs):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "cmake").write_text(FAKE_CMAKE)
    (bin_dir / "cmake").chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k != "CMAKE_BUILD_PARALLEL_LEVEL"}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_CMAKE_LOG=str(tmp_path / "log"),
               KESTRIX_CMAKE_BUILD_DIR=str(tmp_path / "build"))
    if level is not None:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = level
    run = subprocess.run([sys.executable, str(REPO / "setup.py"), "-q", "build_ext",
                          "--build-lib", str(tmp_path / "lib"),
                          "--build-temp", str(tmp_path / "temp")],
                         cwd=REPO, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    builds = [line.split() for line in (tmp_path / "log").read_text().splitlines()
              if line.startswith("--build")]
    assert builds == [["--build", str(tmp_path / "build"), "--target", "kestrix_python",
                       "--parallel", jobs]]
