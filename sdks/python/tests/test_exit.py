# Copyright (c) Kestrix developers.
"""Interpreter exit with threads still inside the module: CPython ends a thread that wants the
interpreter lock back while it finalizes, and that must pass through the module without
aborting the process. Each CPython on the machine runs exit_child.py, in parallel."""

import os
import subprocess

import pytest

from children import how_it_ended
from fake_servers import GUARD_SECONDS
from test_module import interpreters


@pytest.fixture(scope="module")
def exits(module_dir, fake_binary, tmp_path_factory):
    """{python: (status, stdout, stderr)} for every interpreter, all run at once."""
    import kestrix

    if not hasattr(kestrix, "_redirect"):
        pytest.skip("needs a build configured with -DKESTRIX_TEST_HOOKS=ON")
    child = os.path.join(os.path.dirname(__file__), "exit_child.py")
    running = {}
    for python in interpreters():
        if not isinstance(python, str):
            continue
        work = tmp_path_factory.mktemp("exit")
        running[python] = subprocess.Popen(
            [python, "-I", child, str(module_dir), str(fake_binary), str(work)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    results = {}
    for python, process in running.items():
        try:
            out, err = process.communicate(timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            err += "\n(did not exit by itself)"
        results[python] = (process.returncode, out, err)
    return results


@pytest.mark.parametrize("python", interpreters())
def test_exit_with_threads_waiting_in_every_kind_of_call(exits, python):
    status, out, err = exits[python]
    assert "main returns" in out, err
    assert status == 0, f"{how_it_ended(status)}\n{err}"
