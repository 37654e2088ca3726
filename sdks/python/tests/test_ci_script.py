# Copyright (c) Kestrix developers.
"""How scripts/test, the CI job, runs the C++ tests: as many at once as CMAKE_BUILD_PARALLEL_LEVEL
allows where it is set (as the build does), one per processor otherwise; and how it ends: one line
per suite with its counts, after the detail of a failure, which still fails the job, or of an
interruption. A copy of the scripts runs in a scratch tree with stand-ins on PATH: every package
counts as installed, `cmake` does nothing and stops the job at the fuzz targets, `ctest` records
its arguments and writes its report, failing in the tree that CTEST_FAILS names; in the tree that
CTEST_HANG names, it starts a process that ignores SIGINT and SIGTERM, writes its own and that
process's ids to the file CTEST_STARTED, and waits; Ctrl-C then has it write a report of what
ran, as pytest does, before it ends by the signal."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]

STAND_INS = {
    "dpkg-query": "#!/bin/sh\nprintf 'install ok installed'\n",
    "cmake": '#!/bin/sh\ncase " $* " in *" decode_fuzz "*) exit 1;; esac\n',
    "ctest": """#!/bin/sh
echo "$@" >> "$CTEST_LOG"
while [ $# -gt 0 ]; do [ "$1" = --output-junit ] && report=$2; shift; done
mkdir -p "$(dirname "$report")"
case "$report" in */build/"$CTEST_HANG"/*)
  so_far() { echo "<testsuite tests='3' failures='1'/>" > "$report"; trap - INT; kill -INT $$; }
  trap so_far INT
  sh -c 'trap "" INT TERM; exec sleep 60' &
  echo "$$ $!" > "$CTEST_STARTED.new" && mv "$CTEST_STARTED.new" "$CTEST_STARTED"
  sleep 60 & wait; exit 1;;
esac
case "$report" in */build/"$CTEST_FAILS"/*) failures=2;; *) failures=0;; esac
echo "<testsuite tests='9' failures='$failures' disabled='1' skipped='2'/>" > "$report"
[ $failures = 0 ] || { echo "planted failure detail"; exit 8; }
""",
}


def scripts_command(tmp_path, **variables):
    """The command and environment of scripts/test in a scratch tree, with the stand-ins and
    `variables` in its environment."""
    shutil.copytree(REPO / "scripts", tmp_path / "scripts")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STAND_INS.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    # nproc also heeds the OpenMP limits; they play no part here.
    env = {k: v for k, v in os.environ.items()
           if k not in ("CMAKE_BUILD_PARALLEL_LEVEL", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT")}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", CTEST_LOG=str(tmp_path / "ctest.log"),
               CTEST_FAILS="", CTEST_HANG="")
    env.update(variables)
    return [str(tmp_path / "scripts" / "test")], env


# The script as a terminal or a CI runner starts it, whatever this run inherited: a run started in
# the background of a script, as some runners start it, ignores SIGINT, which exec passes on, and
# a shell cannot trap a signal ignored on entry.
WITH_DEFAULT_SIGNALS = [sys.executable, "-c", "\n".join([
    "import os, signal, sys",
    "for number in (signal.SIGINT, signal.SIGTERM): signal.signal(number, signal.SIG_DFL)",
    "os.execv(sys.argv[1], sys.argv[1:])"])]


def run_scripts(tmp_path, **variables):
    """scripts/test in a scratch tree, run to its end."""
    command, env = scripts_command(tmp_path, **variables)
    return subprocess.run(command, env=env, capture_output=True, text=True)


@pytest.mark.parametrize("level", [None, "", "3"])
def test_ctest_jobs(tmp_path, level):
    variables = {} if level is None else {"CMAKE_BUILD_PARALLEL_LEVEL": level}
    run = run_scripts(tmp_path, **variables)
    jobs = level or subprocess.run(["nproc"], capture_output=True, text=True,
                                   env={"PATH": os.environ["PATH"]}, check=True).stdout.strip()
    assert run.returncode != 0  # stopped by the stand-in at the fuzz targets
    runs = [line.split() for line in (tmp_path / "ctest.log").read_text().splitlines()]
    assert runs == [["--test-dir", f"build/{tree}", "-j", jobs, "--output-on-failure",
                     "--output-junit", str(tmp_path / "build" / tree / "ctest.xml")]
                    for tree in ("release", "asan")], run.stderr


PASSED = "6 passed, 0 failed, 3 skipped"
FAILED = "4 passed, 2 failed, 3 skipped"


@pytest.mark.parametrize("fails, release, asan", [("", PASSED, PASSED), ("asan", PASSED, FAILED),
                                                  ("release", FAILED, "not run")],
                         ids=["the fuzz build fails", "asan CTest fails", "release CTest fails"])
def test_ends_with_one_line_per_suite(tmp_path, fails, release, asan):
    run = run_scripts(tmp_path, CTEST_FAILS=fails)
    assert run.returncode != 0
    assert ("planted failure detail" in run.stdout) == bool(fails)
    assert [" ".join(line.split()) for line in run.stdout.splitlines()[-8:]] == [
        f"release CTest {release}", f"ASan CTest {asan}", "decode fuzz (inputs) not run",
        "vela fuzz (inputs) not run", "login fuzz (inputs) not run",
        "release Python not run", "ASan Python not run", "scripts/test: FAILED"]


def ended(pid):
    """Whether the process `pid` has ended (an orphan may linger unreaped)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


# A terminal's Ctrl-C and a CI runner's SIGTERM go to the whole process group; `kill` and a
# container's stop send SIGTERM to the script alone. Whichever way, the step that runs ends with
# the script, none of its processes left behind, not even one that ignores the signal; the summary
# gives the counts of the suites that ran, says which one was interrupted, with what of it ran
# where it tells (pytest does on Ctrl-C), and the script ends by the signal.
INTERRUPTED_RELEASE = ["release CTest interrupted", "ASan CTest not run"]
INTERRUPTED_ASAN = [f"release CTest {PASSED}", "ASan CTest interrupted"]
COUNTS_SO_FAR = " (2 passed, 1 failed, 0 skipped)"


@pytest.mark.parametrize("signal_number, to_group, hanging, suites", [
    (signal.SIGINT, True, "release",
     [INTERRUPTED_RELEASE[0] + COUNTS_SO_FAR, INTERRUPTED_RELEASE[1]]),
    (signal.SIGTERM, True, "release", INTERRUPTED_RELEASE),
    (signal.SIGTERM, False, "asan", INTERRUPTED_ASAN),
    (signal.SIGINT, False, "asan", [INTERRUPTED_ASAN[0], INTERRUPTED_ASAN[1] + COUNTS_SO_FAR]),
], ids=["Ctrl-C", "SIGTERM", "SIGTERM to the script alone", "SIGINT to the script alone"])
def test_an_interrupted_run_says_so(tmp_path, signal_number, to_group, hanging, suites):
    started = tmp_path / "ctest started"
    command, env = scripts_command(tmp_path, CTEST_HANG=hanging, CTEST_STARTED=str(started))
    run = subprocess.Popen(WITH_DEFAULT_SIGNALS + command, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, start_new_session=True)
    step = []
    try:
        deadline = time.monotonic() + 30
        while not started.exists():
            assert run.poll() is None and time.monotonic() < deadline, "ctest never started"
            time.sleep(0.01)
        step = [int(pid) for pid in started.read_text().split()]
        (os.killpg if to_group else os.kill)(run.pid, signal_number)
        try:
            out, err = run.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            pytest.fail("the script did not end with its step")
        deadline = time.monotonic() + 30
        while not all(ended(pid) for pid in step):
            assert time.monotonic() < deadline, "a process of the step outlived the script"
            time.sleep(0.01)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
        for pid in step:
            if not ended(pid):
                os.kill(pid, signal.SIGKILL)
        run.wait()
    assert run.returncode == -signal_number, err
    assert [" ".join(line.split()) for line in out.splitlines()[-8:]] == suites + [
        "decode fuzz (inputs) not run", "vela fuzz (inputs) not run",
        "login fuzz (inputs) not run", "release Python not run", "ASan Python not run",
        f"scripts/test: interrupted by {signal_number.name}"]
