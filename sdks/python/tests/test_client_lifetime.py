# Copyright (c) Kestrix developers.
"""Clients made and dropped at every moment of their calls, from several threads, in a process
of their own (tests/client_lifetime.py): a drop that crashes ends that process, and the test
shows how it ended and what it wrote (Python's stacks; the sanitizers' report, under them). Run
it long by hand with KESTRIX_LIFETIME_ROUNDS."""

import os
import pathlib
import sys

from children import run
from fake_servers import GUARD_SECONDS

TESTS = pathlib.Path(__file__).resolve().parent
TESTING = TESTS.parents[2] / "testing"


def test_clients_dropped_at_every_moment_of_their_calls_leave_nothing_behind(
        hooks, module_dir, fake_binary, tmp_path):
    rounds = os.environ.get("KESTRIX_LIFETIME_ROUNDS", "2")
    done = run([sys.executable, "-X", "faulthandler", str(TESTS / "client_lifetime.py"),
                str(module_dir), str(TESTING), str(fake_binary), str(tmp_path), rounds],
               guard=GUARD_SECONDS * 5)
    assert done.stdout.strip() == "done", done.stdout
