# Copyright (c) Kestrix developers.
"""A child of test_fork.py: a process with a client forks a child (and, with GRANDCHILD, that
child a child of its own), which tries to make a client and to use the parent's, then ends by
ENDING: "return" (off the end of the script: the interpreter's whole finalization and the C
library's exit), "sys.exit" or "os._exit". The parent then uses its client again.

    python fork_child.py MODULE_DIR TESTING_DIR FAKE_BINARY WORK_DIR STATE ENDING GRANDCHILD

STATE is "idle" (the client made a call) or "streaming" (a session running). Prints one line of
JSON: what the last child reported, its status, how long the parent waited for it, and whether the
parent's client carried on."""

import json
import os
import pathlib
import sys
import time

module_dir, testing_dir, fake_binary, work_dir, state, ending, grandchild = sys.argv[1:8]
sys.path[:0] = [module_dir, testing_dir]

import kestrix  # noqa: E402
from children import how_it_ended  # noqa: E402
from fake_servers import GUARD_SECONDS, FakeServers  # noqa: E402
from forking import await_child, client, try_own_client  # noqa: E402

ERROR = 11  # a server's error text, pushed to a streaming client

fake = FakeServers(fake_binary, {"announce": False}, pathlib.Path(work_dir, "script.json"))
fake.redirect(kestrix)
kept = client()
assert kept.calendar_year("2024") == []
if state == "streaming":
    kept.start_streaming()
    assert kept.next_event(GUARD_SECONDS * 1000)["kind"] == "login_success"


def end():
    """Ends this process as ENDING says; "return" returns, and the script runs off its end."""
    if ending == "sys.exit":
        sys.exit(0)
    if ending == "os._exit":
        os._exit(0)


def child(write_end):
    if grandchild == "True":
        pid = os.fork()
        if pid != 0:
            os.close(write_end)
            _, status = os.waitpid(pid, 0)
            if status != 0:
                told = how_it_ended(os.waitstatus_to_exitcode(status))
                os.write(2, f"the grandchild {told}\n".encode())
                os._exit(1)
            return end()
    try:
        kept.calendar_year("2025")
        parents = "returned"
    except Exception as e:
        parents = f"{type(e).__name__}: {e}"
    report = {"own client": try_own_client(), "parent's client": parents}
    os.write(write_end, json.dumps(report).encode())
    os.close(write_end)
    end()


def parent(read_end, pid, forked):
    answer, status = await_child(read_end, pid, forked + GUARD_SECONDS / 2)
    outcome = json.loads(answer)
    outcome["status"] = status
    outcome["ending"] = how_it_ended(os.waitstatus_to_exitcode(status))
    outcome["ended within"] = time.monotonic() - forked
    carries_on = kept.calendar_year("2026") == []
    if state == "streaming":
        fake.vela_push(ERROR, b"after the child")
        event = kept.next_event(GUARD_SECONDS * 1000)
        carries_on = carries_on and event["detail"] == "after the child"
        kept.stop_streaming()
    outcome["parent carries on"] = carries_on
    return outcome


read_end, write_end = os.pipe()
forked = time.monotonic()
pid = os.fork()
if pid == 0:
    os.close(read_end)
    child(write_end)
else:
    os.close(write_end)
    outcome = parent(read_end, pid, forked)
    del kept  # before the fake servers stop, which wait for their clients to go
    fake.stop()
    print(json.dumps(outcome), flush=True)
