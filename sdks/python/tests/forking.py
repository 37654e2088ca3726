# Copyright (c) Kestrix developers.
"""What the fork tests and their scripts share: a client of the servers the module points at, a
child made by os.fork that reports back, and what a child reports."""

import ctypes
import gc
import inspect
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

from fake_servers import GUARD_SECONDS

REMEDY = ("spawn", "forkserver")


def client():
    import kestrix

    return kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"),
                           kestrix.Config.dev())


def threads_here():
    return len(os.listdir("/proc/self/task"))


def try_own_client():
    """In a child: ("refused", seconds) when building a client raises the fork's RuntimeError,
    otherwise what happened instead."""
    start = time.monotonic()
    try:
        client()
        return ("built",)
    except RuntimeError as e:
        if all(name in str(e) for name in REMEDY):
            return ("refused", time.monotonic() - start)
        return ("error", str(e))


# An argument of each kind the methods take, so that every call gets past its arguments: the
# client itself refuses what comes after.
ARGUMENTS = {"symbols": ["SPY"], "id": 1, "timeout_ms": 0, "sec_type": "STOCK", "exp_date": 20240119,
             "is_call": True}
STREAMING_STRIKE = 470000  # an int where the streaming methods take one; text elsewhere


def use_parents_client(parent):
    """In a child: what each method of the parent's client raises, called with arguments it
    takes."""
    outcomes = {}
    for name in dir(parent):
        if name.startswith("_"):
            continue
        method = getattr(parent, name)
        values = []
        for param in inspect.signature(method).parameters:
            if param == "strike" and "subscribe" in name:
                values.append(STREAMING_STRIKE)
            else:
                values.append(ARGUMENTS.get(param, "20240102"))
        try:
            method(*values)
            outcomes[name] = "returned"
        except Exception as e:
            outcomes[name] = f"{type(e).__name__}: {e}"
    return outcomes


# What the stacks of a hung child show when its only thread waits on a lock of the sanitizer
# runtime's allocator. A parent's thread held it at the fork, and the runtime (unlike the C
# library's allocator) does not take its locks across a fork, so the child waits forever: a fault
# of the runtime, whatever the library does, and another fork is as good a test.
RUNTIME_ALLOCATOR = ("SizeClassAllocator", "Quarantine", "StackDepot", "LargeMmapAllocator")

# How long a child may take before its stacks are looked at.
LOOK_SECONDS = 3


def in_child(work, exit_with_c_exit=False):
    """Runs `work()` in a child made by os.fork and returns what it returned (JSON), or fails when
    the child does not answer and end within the guard. With `exit_with_c_exit`, the child ends
    through the C library's exit, which runs the process's static destructors. A child that hangs
    on a lock of the sanitizer runtime's allocator is replaced by another, once."""
    for retries in (1, 0):
        got = fork_and_wait(work, exit_with_c_exit)
        if isinstance(got, list):
            return got[0]
        print(f"the child hung; its stacks:\n{got}", file=sys.stderr)
        assert retries and waits_on_runtime_allocator(got), "the child hung (stacks above)"


def fork_and_wait(work, exit_with_c_exit):
    """[what `work()` returned] from a child that answered and ended well, or the stacks of one
    that hung (killed then)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 0
        try:
            os.close(read_end)
            answer = json.dumps(work()).encode()
            os.write(write_end, answer)
            os.close(write_end)
            gc.collect()
        except BaseException:
            status = 1
        if exit_with_c_exit:
            ctypes.CDLL(None).exit(status)
        os._exit(status)
    os.close(write_end)
    try:
        # A child stuck on the runtime's allocator is seen within seconds, so that the parent's
        # sessions are not left idle long enough to end meanwhile.
        seen = []

        def stuck():
            seen[:] = [stacks_of(pid)]
            return waits_on_runtime_allocator(seen[0])

        try:
            answer, status = await_child(read_end, pid, time.monotonic() + GUARD_SECONDS, stuck)
        except AssertionError as hang:
            return f"{hang}\n{seen[0] if seen else stacks_of(pid)}"
        pid = 0
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"child status {status}"
        return [json.loads(answer)]
    finally:
        os.close(read_end)
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def waits_on_runtime_allocator(stacks):
    """Whether `stacks` (gdb's) show one thread only, waiting on a lock of the sanitizer runtime's
    allocator."""
    return (len(re.findall(r"^Thread \d+ ", stacks, re.M)) == 1
            and re.search(r"__sanitizer::\w*Mutex\w*::Lock", stacks) is not None
            and any(name in stacks for name in RUNTIME_ALLOCATOR))


def stacks_of(pid):
    """The stacks of every thread of the hung process `pid`: a hang says nothing of its cause
    otherwise."""
    gdb = shutil.which("gdb")
    if gdb is None:
        return f"no gdb to show the stacks of process {pid}"
    # Without the sanitizer runtimes a sanitized run preloads into every process.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    try:
        shown = subprocess.run([gdb, "-batch", "-nx", "-p", str(pid), "-ex", "thread apply all bt"],
                               capture_output=True, text=True, timeout=GUARD_SECONDS, env=env)
        return shown.stdout + shown.stderr
    except subprocess.TimeoutExpired:
        return f"gdb did not show the stacks of process {pid} in time"


def await_child(read_end, pid, deadline, stuck=None):
    """What the child `pid` wrote to the pipe until it closed its end, and the child's status
    once it has ended; fails when either takes past `deadline` (time.monotonic()). While it waits,
    `stuck()`, where given, is asked every few seconds whether the child can never go on, and
    the wait fails at once when it can't."""
    look = time.monotonic() + LOOK_SECONDS

    def next_wake():
        nonlocal look
        if time.monotonic() >= look:
            if stuck is not None and stuck():
                raise AssertionError("the child is stuck")
            look = time.monotonic() + LOOK_SECONDS
        return min(deadline, look)

    answer = b""
    while True:
        ready, _, _ = select.select([read_end], [], [], max(0, next_wake() - time.monotonic()))
        if not ready:
            assert time.monotonic() < deadline, "the child did not answer"
            continue
        data = os.read(read_end, 65536)
        if not data:
            break
        answer += data
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return answer, status
        assert time.monotonic() < deadline, "the child did not end"
        next_wake()
        time.sleep(0.001)
