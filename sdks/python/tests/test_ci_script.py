# Copyright (c) Kestrix developers.
"""How scripts/test, the CI job, runs the C++ tests: as many at once as CMAKE_BUILD_PARALLEL_LEVEL
allows where it is set (as the build does), one per processor otherwise. A copy of the scripts
runs in a scratch tree with stand-ins on PATH: every package counts as installed, `cmake` does
nothing and stops the job at the fuzz targets, `ctest` records its arguments."""

import os
import pathlib
import shutil
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]

STAND_INS = {
    "dpkg-query": "#!/bin/sh\nprintf 'install ok installed'\n",
    "cmake": '#!/bin/sh\ncase " $* " in *" decode_fuzz "*) exit 1;; esac\n',
    "ctest": '#!/bin/sh\necho "$@" >> "$CTEST_LOG"\n',
}


@pytest.mark.parametrize("level", [None, "", "3"])
def test_ctest_jobs(tmp_path, level):
    shutil.copytree(REPO / "scripts", tmp_path / "scripts")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STAND_INS.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    # nproc also heeds the OpenMP limits; they play no part here.
    env = {k: v for k, v in os.environ.items()
           if k not in ("CMAKE_BUILD_PARALLEL_LEVEL", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT")}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", CTEST_LOG=str(tmp_path / "ctest.log"))
    if level is not None:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = level
    jobs = level or subprocess.run(["nproc"], env=env, capture_output=True, text=True,
                                   check=True).stdout.strip()
    run = subprocess.run([str(tmp_path / "scripts" / "test")], env=env, capture_output=True,
                         text=True)
    assert run.returncode != 0  # stopped by the stand-in at the fuzz targets
    runs = [line.split() for line in (tmp_path / "ctest.log").read_text().splitlines()]
    assert runs == [["--test-dir", f"build/{tree}", "-j", jobs, "--output-on-failure"]
                    for tree in ("release", "asan")], run.stderr
