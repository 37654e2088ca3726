# Copyright (c) Kestrix developers.
"""What the fork tests and their scripts share: a client of the servers the module points at, a
child made by os.fork that reports back, and what a child reports."""

import ctypes
import gc
import inspect
import json
import os
import select
import signal
import time
import traceback

from children import how_it_ended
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


def in_child(work, exit_with_c_exit=False):
    """Runs `work()` in a child made by os.fork and returns what it returned (JSON), or fails when
    the child does not answer and end within the guard. With `exit_with_c_exit`, the child ends
    through the C library's exit, which runs the process's static destructors."""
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
            traceback.print_exc()
            status = 1
        if exit_with_c_exit:
            ctypes.CDLL(None).exit(status)
        os._exit(status)
    os.close(write_end)
    try:
        answer, status = await_child(read_end, pid, time.monotonic() + GUARD_SECONDS)
        pid = 0
        assert status == 0, f"the child {how_it_ended(os.waitstatus_to_exitcode(status))}"
        return json.loads(answer)
    finally:
        os.close(read_end)
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def await_child(read_end, pid, deadline):
    """What the child `pid` wrote to the pipe until it closed its end, and the child's status
    once it has ended; fails when either takes past `deadline` (time.monotonic())."""
    answer = b""
    while True:
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        assert ready, "the child did not answer"
        data = os.read(read_end, 65536)
        if not data:
            break
        answer += data
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return answer, status
        assert time.monotonic() < deadline, "the child did not end"
        time.sleep(0.001)
