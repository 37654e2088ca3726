# Copyright (c) Kestrix developers.
"""A process a test starts that dies shows it at once: the failure says how it ended (the signal,
by name) and holds what it wrote to its standard error, where a sanitizer writes its report, also
for a multiprocessing pool's worker, which the pool would otherwise wait for forever, and for one
in a script that a test runs. None of these failures may come from a guard running out."""

import os
import signal  # noqa: F401 -- for the code that `work` runs
import sys
import textwrap

import pytest

from children import pool_map, run

LAST_WORDS = "the worker's last words"

# How a process ends, once it has written LAST_WORDS, and how that is told.
ENDINGS = {
    "abort": ("os.abort()", "killed by SIGABRT"),
    "SIGSEGV": ("os.kill(os.getpid(), signal.SIGSEGV)", "killed by SIGSEGV"),
    "SIGKILL": ("os.kill(os.getpid(), signal.SIGKILL)", "killed by SIGKILL"),
    "exit status": ("os._exit(3)", "exited with status 3"),
}
TESTS = os.path.dirname(os.path.abspath(__file__))
TESTING = os.path.join(TESTS, "..", "..", "..", "testing")


def sanitized():
    """Whether the sanitizer runtime is loaded: it reports a SIGSEGV itself, then exits with
    status 1."""
    with open("/proc/self/maps") as maps:
        loaded = maps.read()
    return "libclang_rt.asan" in loaded or "libasan" in loaded


def expected(name):
    told = ENDINGS[name][1]
    if name == "SIGSEGV" and sanitized():
        return ["exited with status 1", "AddressSanitizer"]
    return [told]


def work(item):
    """A pool's task: the item itself, or, given code, the end that code makes."""
    if isinstance(item, str):
        os.write(2, f"{LAST_WORDS}\n".encode())
        exec(item)
    return item


def noted(item):
    os.write(2, f"note {item}\n".encode())
    return 2 * item


def assert_told(failure, name):
    text = str(failure.value)
    assert "within" not in text.splitlines()[0], text  # not a guard's time-out
    assert all(words in text for words in expected(name) + [LAST_WORDS]), text


@pytest.mark.parametrize("name", list(ENDINGS))
def test_a_pool_worker_that_dies_fails_the_pool_at_once(name):
    with pytest.raises(AssertionError) as failure:
        pool_map(work, [1, 2, ENDINGS[name][0], 4], 2)
    assert_told(failure, name)


def test_a_pool_hands_back_its_results_and_what_its_workers_wrote(capsys):
    assert pool_map(noted, list(range(8)), 3) == [2 * item for item in range(8)]
    written = capsys.readouterr().err
    assert sorted(written.splitlines()) == [f"note {item}" for item in range(8)], written


# A program that dies itself, and one whose pool worker dies: the script's own failure holds the
# worker's ending and last words.
PROGRAMS = {
    "program": f"""
        import os, signal
        os.write(2, b"{LAST_WORDS}\\n")
        {{code}}
    """,
    "pool worker in a program": f"""
        import sys
        sys.path[:0] = [{TESTS!r}, {TESTING!r}]
        from children import pool_map
        from test_children import work
        pool_map(work, [1, {{code!r}}, 3], 2)
    """,
}


@pytest.mark.parametrize("name", ["abort", "SIGSEGV"])
@pytest.mark.parametrize("program", list(PROGRAMS))
def test_a_program_that_dies_fails_its_run_at_once(program, name):
    script = textwrap.dedent(PROGRAMS[program]).format(code=ENDINGS[name][0])
    with pytest.raises(AssertionError) as failure:
        run([sys.executable, "-c", script])
    assert_told(failure, name)
    if program != "program":
        assert "exited with status 1" in str(failure.value)  # the script's own ending


def test_a_program_that_outlives_its_guard_is_ended_with_what_it_started():
    # The child it starts holds the output open, and would keep the run waiting past the guard.
    script = "import subprocess, time; subprocess.Popen(['sleep', '600']); time.sleep(600)"
    with pytest.raises(AssertionError, match="did not end within 1 s"):
        run([sys.executable, "-c", script], guard=1)
