# Copyright (c) Kestrix developers.
"""A child of test_fork.py: a process that only imported the module starts a fork pool whose
workers each make a client, call and stream, and fork a child that must be refused; then it
makes a client of its own. The environment is read as the C library holds it (its array and every
entry) before the import and after each step.

    python fork_pool.py MODULE_DIR TESTING_DIR FAKE_BINARY WORK_DIR WORKERS

Prints one line of JSON."""

import ctypes
import json
import os
import pathlib
import sys

module_dir, testing_dir, fake_binary, work_dir, workers = sys.argv[1:6]
sys.path[:0] = [module_dir, testing_dir]
workers = int(workers)

libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
environ = ctypes.c_void_p.in_dll(libc, "environ")


def environment():
    """The array's address, and each entry's address and text."""
    addresses = ctypes.cast(environ.value, ctypes.POINTER(ctypes.c_void_p))
    texts = ctypes.cast(environ.value, ctypes.POINTER(ctypes.c_char_p))
    count = 0
    while addresses[count] is not None:
        count += 1
    return [environ.value, [(addresses[i], texts[i]) for i in range(count)]]


before = environment()
import kestrix  # noqa: E402

after = {"import": environment()}
from children import pool_map  # noqa: E402
from fake_servers import GUARD_SECONDS, FakeServers  # noqa: E402
from forking import client, in_child, try_own_client  # noqa: E402

fake = FakeServers(fake_binary, {"announce": False}, pathlib.Path(work_dir, "script.json"))
fake.redirect(kestrix)


def work(_):
    c = client()
    assert c.calendar_year("2024") == []
    c.start_streaming()
    assert c.next_event(GUARD_SECONDS * 1000)["kind"] == "login_success"
    c.stop_streaming()
    return ("ok", os.getpid(), in_child(try_own_client))


results = pool_map(work, range(2 * workers), workers)
after["pool"] = environment()
own = client()
own_works = own.calendar_year("2025") == []
after["client"] = environment()
del own
fake.stop()
print(json.dumps({
    "workers": results,
    "parent's own client": "ok" if own_works else "failed",
    "environment": ["unchanged" if after[step] == before else "changed"
                    for step in ("import", "pool", "client")],
    "grpc variables": [None if value is None else value.decode()
                       for value in (libc.getenv(name) for name in
                                     (b"GRPC_ENABLE_FORK_SUPPORT", b"GRPC_POLL_STRATEGY"))],
}), flush=True)
