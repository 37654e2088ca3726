# Copyright (c) Kestrix developers.
"""Processes the tests start, whose failure shows at once how they ended (the signal that killed
them, by name) and what they wrote to their standard error, a sanitizer's report among it, where
a bare wait would show a time-out or a status alone.

    run(argv)                      a program run to its end; fails unless it exits with status 0
    pool_map(work, items, workers) a multiprocessing pool of processes made by fork; fails as soon
                                   as a worker ends before the work is done
"""

import faulthandler
import multiprocessing
import os
import signal
import subprocess
import sys
import tempfile
import time

from fake_servers import GUARD_SECONDS


def how_it_ended(returncode):
    """How a process ended, told from its returncode (negative: the signal that killed it), or
    from os.waitpid's status with `how_it_ended(os.waitstatus_to_exitcode(status))`."""
    if returncode >= 0:
        return f"exited with status {returncode}"
    try:
        return f"killed by {signal.Signals(-returncode).name}"
    except ValueError:
        return f"killed by signal {-returncode}"


def run(argv, guard=GUARD_SECONDS, **popen):
    """Runs `argv` to its end, its output captured as text, in a session of its own; gives the
    CompletedProcess. Fails unless it exits with status 0 within `guard` seconds, saying how it
    ended and what it wrote. A program that outlives the guard, or this process's own wait, is
    killed with all it started, which would otherwise hold its output open."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True, **popen)
    name = next((os.path.basename(str(arg)) for arg in argv[1:] if str(arg).endswith(".py")),
                os.path.basename(str(argv[0])))
    try:
        try:
            out, err = process.communicate(timeout=guard)
        except subprocess.TimeoutExpired:
            ended = process.poll()
            kill_group(process.pid)
            out, err = process.communicate()
            how = ("did not end" if ended is None else
                   f"{how_it_ended(ended)}, but what it started held its output open")
            raise AssertionError(f"{name} {how} within {guard} s\n{written(out, err)}") from None
    finally:
        if process.poll() is None:
            kill_group(process.pid)
            process.wait()
    if process.returncode != 0:
        raise AssertionError(f"{name} {how_it_ended(process.returncode)}\n"
                             f"{written(out, err)}")
    return subprocess.CompletedProcess(argv, 0, out, err)


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def written(out, err):
    """What a program wrote, as a failure shows it."""
    text = f"--- its standard error:\n{err or '(nothing)'}"
    if out:
        text += f"\n--- its standard output:\n{out}"
    return text


def pool_map(work, items, workers, guard=GUARD_SECONDS):
    """[work(item) for item in items], worked out by a multiprocessing pool (the fork start
    method) of `workers` processes. A pool goes on without a worker that dies and waits for its
    task forever; here a worker that ends before the work is done fails the call at once, saying
    how it ended and what it wrote to its standard error, which each worker writes to a file of
    its own (copied to this process's standard error once the pool is gone). Fails too when the
    work is not done within `guard` seconds."""
    with tempfile.TemporaryDirectory(prefix="pool-stderr-") as logs:
        try:
            before = set(multiprocessing.active_children())
            with multiprocessing.get_context("fork").Pool(
                    workers, initializer=stderr_to_file, initargs=(logs,)) as pool:
                started = [p for p in multiprocessing.active_children() if p not in before]
                result = pool.map_async(work, items)
                deadline = time.monotonic() + guard
                while not result.ready():
                    dead = [p for p in started if p.exitcode is not None]
                    if dead:
                        raise AssertionError("\n".join(
                            f"pool worker {p.pid} {how_it_ended(p.exitcode)} before the work was"
                            f" done; its standard error:\n{worker_log(logs, p.pid)}"
                            for p in dead))
                    assert time.monotonic() < deadline, (
                        f"the pool's work was not done within {guard} s; what its workers wrote "
                        f"to their standard error:\n"
                        + "\n".join(worker_log(logs, p.pid) for p in started))
                    result.wait(0.05)
                return result.get()
        finally:
            for name in sorted(os.listdir(logs)):
                sys.stderr.write(worker_log(logs, name))


def stderr_to_file(logs):
    """In a pool worker as it starts: its standard error, its children's and Python's, and the
    fault handler's tracebacks (which a capturing test runner points elsewhere), to a file named
    by its process id."""
    file = os.open(os.path.join(logs, str(os.getpid())), os.O_WRONLY | os.O_CREAT | os.O_APPEND,
                   0o600)
    os.dup2(file, 2)
    os.close(file)
    sys.stderr = open(2, "w", buffering=1, errors="backslashreplace", closefd=False)
    if faulthandler.is_enabled():
        faulthandler.enable(sys.stderr, all_threads=True)


def worker_log(logs, pid):
    try:
        with open(os.path.join(logs, str(pid)), errors="replace") as log:
            return log.read()
    except FileNotFoundError:
        return ""
