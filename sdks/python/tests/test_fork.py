# Copyright (c) Kestrix developers.
"""Processes made by fork: a child builds its own clients and uses them, whatever the parent
holds; a child forked while a call runs refuses at once, naming the start methods that work; the
parent's client refuses in the child, and the parent's connections carry on untouched.

Every wait on a child is bounded, so that a child that hangs fails the test instead of the run."""

import ctypes
import gc
import json
import multiprocessing
import os
import pathlib
import select
import signal
import subprocess
import sys
import threading
import time

import pytest

from fake_servers import GUARD_SECONDS, PATH

GUARD_MS = GUARD_SECONDS * 1000
CALENDAR = "GetCalendarYear"
SUBSCRIBE_QUOTE = 21  # a quote subscription goes out with the quote code
ERROR = 11  # a server's error text, pushed to a streaming client
WORKERS = 4
REMEDY = ("spawn", "forkserver")


def client():
    import kestrix

    return kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"),
                           kestrix.Config.dev())


def use_own_client(_=None):
    """In a child: builds a client, makes historical calls and streams. ("ok", pid) or
    ("error", type, text) for what it raised."""
    try:
        c = client()
        assert c.calendar_year("2024") == []
        assert c.calendar_year("2025") == []
        c.start_streaming()
        event = c.next_event(GUARD_MS)
        assert event["kind"] == "login_success", event
        c.stop_streaming()
        return ("ok", os.getpid())
    except Exception as e:  # the test judges what came back
        return ("error", type(e).__name__, str(e))


def use_parents_client(parent):
    """In a child: what each method of the parent's client raises. A few take arguments that
    would do; every other one is called without any, since the process check comes first."""
    calls = {"calendar_year": lambda: parent.calendar_year("2024"),
             "next_event": lambda: parent.next_event(0),
             "subscribe_quotes": lambda: parent.subscribe_quotes("SPY"),
             "stock_history_trade_df": lambda: parent.stock_history_trade_df("SPY", "20240102")}
    for name in dir(parent):
        if not name.startswith("_"):
            calls.setdefault(name, getattr(parent, name))
    outcomes = {}
    for name, call in calls.items():
        try:
            call()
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
            status = 1
        if exit_with_c_exit:
            ctypes.CDLL(None).exit(status)
        os._exit(status)
    os.close(write_end)
    try:
        answer = b""
        deadline = time.monotonic() + GUARD_SECONDS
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
                break
            assert time.monotonic() < deadline, "the child did not end"
            time.sleep(0.01)
        pid = 0
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"child status {status}"
        return json.loads(answer)
    finally:
        os.close(read_end)
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def assert_refused_for_fork(outcome):
    assert outcome[0] == "error" and outcome[1] == "RuntimeError", outcome
    assert all(name in outcome[2] for name in REMEDY), outcome


@pytest.fixture
def parent(fake_servers):
    """start(state): fake servers and a client of the parent in `state`: "idle" (it made a
    call), "streaming" (a session running) or "calling" (a call on another thread waits for its
    answer, which the servers hold). Gives (fake, client, finish): finish() releases a held call
    and checks that it ended well."""
    threads = []

    def start(state):
        held = state == "calling"
        answers = [{"hold": True}, {}] if held else [{}]
        fake = fake_servers({"announce": held, "kora": {PATH + CALENDAR: answers}})
        c = client()
        if state == "idle":
            assert c.calendar_year("2024") == []
        elif state == "streaming":
            c.start_streaming()
            assert c.next_event(GUARD_MS)["kind"] == "login_success"
        elif held:
            results = []
            t = threading.Thread(target=lambda: results.append(c.calendar_year("2024")))
            t.start()
            threads.append((t, results))
            assert fake.next_request()[0] == CALENDAR  # the call waits in gRPC now

        def finish():
            if held:
                fake.release()
                t.join(GUARD_SECONDS)
                assert not t.is_alive() and results == [[]]

        return fake, c, finish

    yield start
    for t, _ in threads:
        t.join(GUARD_SECONDS)


def assert_parent_carries_on(fake, c, state):
    """The parent's client still works: a call is answered, and a running session still
    reaches its server on its own connection (connection 0) and has not ended."""
    assert c.calendar_year("2026") == []
    if state == "streaming":
        assert c.is_streaming()
        c.subscribe_quotes("SPY")
        frames = fake.wait_vela_frames(SUBSCRIBE_QUOTE, 1)
        assert [connection for connection, _ in frames] == [0]
        event = c.next_event(100)
        assert event is None, event
        c.stop_streaming()


@pytest.mark.parametrize("state", ["idle", "streaming", "calling"])
def test_pool_workers_build_their_own_clients(parent, state):
    fake, c, finish = parent(state)
    context = multiprocessing.get_context("fork")
    pool = context.Pool(WORKERS)
    try:
        outcomes = pool.map_async(use_own_client, range(2 * WORKERS)).get(GUARD_SECONDS)
    finally:
        pool.terminate()
        pool.join()
    if state == "calling":
        # A fork while a call waits inside gRPC leaves the child's gRPC unusable.
        for outcome in outcomes:
            assert_refused_for_fork(outcome)
    else:
        assert all(outcome[0] == "ok" for outcome in outcomes), outcomes
    finish()
    assert_parent_carries_on(fake, c, state)


@pytest.mark.parametrize("state", ["idle", "streaming", "calling"])
def test_a_bare_fork_child(parent, state):
    fake, c, finish = parent(state)
    outcome = in_child(use_own_client)
    if state == "calling":
        assert_refused_for_fork(outcome)
    else:
        assert outcome[0] == "ok", outcome
    finish()
    assert_parent_carries_on(fake, c, state)


@pytest.mark.parametrize("exit_with_c_exit", [False, True], ids=["os-exit", "c-exit"])
@pytest.mark.parametrize("state", ["idle", "streaming", "calling"])
def test_the_parents_client_refuses_in_the_child(parent, state, exit_with_c_exit):
    fake, c, finish = parent(state)
    holder = [c]
    del c

    def work():
        outcomes = use_parents_client(holder[0])
        outcomes["repr"] = repr(holder[0])
        # The child drops the client (its last reference, but for the held call's thread), and
        # may run the process's destructors as it exits.
        holder.clear()
        gc.collect()
        return outcomes

    outcomes = in_child(work, exit_with_c_exit)
    assert outcomes.pop("repr") == "Kestrix(made in another process)"
    for name, outcome in outcomes.items():
        assert outcome.startswith("RuntimeError: ") and "another process" in outcome, (name,
                                                                                       outcome)
    finish()
    assert_parent_carries_on(fake, holder[0], state)


TRADES = 2000
ROUNDS = 20
CORRUPTION = ("Corruption", "decryption failed", "bad record mac")


@pytest.mark.parametrize("state", ["idle", "streaming"])
def test_pools_of_workers_that_never_use_the_module_leave_the_parents_connections_whole(
        fake_servers, state):
    """The children of a fork pool inherit the parent's connections, which have carried data
    over TLS: whatever gRPC's threads do in them, not one byte of theirs reaches the parent's
    servers, and every answer and every streamed event reaches the parent."""
    fake = fake_servers({"announce": False,
                         "kora_default": {"generate": {"trades": TRADES, "chunk_bytes": 65536}}})
    c = client()
    assert len(c.stock_history_trade("AAPL", "20240102")) == TRADES
    if state == "streaming":
        c.start_streaming()
        assert c.next_event(GUARD_MS)["kind"] == "login_success"
    context = multiprocessing.get_context("fork")
    for round in range(ROUNDS):
        with context.Pool(2 * WORKERS) as pool:
            pool.map_async(time.sleep, [0.05] * 4 * WORKERS).get(GUARD_SECONDS)
        assert len(c.stock_history_trade("AAPL", "20240102")) == TRADES, round
        if state == "streaming":
            text = f"round {round}"
            fake.vela_push(ERROR, text.encode())
            event = c.next_event(GUARD_MS)
            assert (event["kind"], event["detail"]) == ("server_error", text), event
    log = fake.log()
    assert not any(sign in log for sign in CORRUPTION), log


def test_a_fork_right_after_a_client_went_works(fake_servers):
    """gRPC tears a dropped client's channel down on threads of its own, which a fork must not
    catch half-way (it would hang); the child still works."""
    fake_servers({"announce": False})
    for _ in range(10):
        dropped = client()
        assert dropped.calendar_year("2024") == []
        del dropped
        assert in_child(use_own_client)[0] == "ok"


def test_a_client_of_a_child_works_in_a_grandchild(fake_servers):
    fake_servers({"announce": False})
    kept = client()
    assert kept.calendar_year("2024") == []

    def child():
        own = client()
        assert own.calendar_year("2024") == []
        return in_child(use_own_client)

    assert in_child(child)[0] == "ok"
    assert kept.calendar_year("2024") == []


# Run with gRPC's fork support off, as a user may set it: the child then has none of gRPC's timer
# threads, and its first connection must still end at its limit.
WITHOUT_FORK_SUPPORT = """
import json, os, pathlib, sys, time
module_dir, testing_dir, fake_binary, work_dir = sys.argv[1:5]
sys.path[:0] = [module_dir, testing_dir]
import kestrix
from fake_servers import FakeServers
fake = FakeServers(fake_binary, {"announce": False}, pathlib.Path(work_dir, "script.json"))
fake.redirect(kestrix, kora_first_connection_timeout_ms=1000)
def client():
    return kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"), kestrix.Config.dev())
kept = client()
assert kept.calendar_year("2024") == []
pid = os.fork()
if pid == 0:
    start = time.monotonic()
    try:
        client().calendar_year("2024")
        outcome = "ok"
    except RuntimeError as e:
        outcome = str(e)
    print(json.dumps([outcome, time.monotonic() - start]), flush=True)
    os._exit(0)
os.waitpid(pid, 0)
assert kept.calendar_year("2024") == []
fake.stop()
"""


def test_without_fork_support_the_first_connection_still_ends(hooks, module_dir, fake_binary,
                                                              tmp_path):
    testing_dir = str(pathlib.Path(__file__).resolve().parents[3] / "testing")
    env = {**os.environ, "GRPC_ENABLE_FORK_SUPPORT": "0", "GRPC_VERBOSITY": "NONE"}
    done = subprocess.run(
        [sys.executable, "-c", WITHOUT_FORK_SUPPORT, str(module_dir), testing_dir,
         str(fake_binary), str(tmp_path)], env=env, capture_output=True, text=True,
        timeout=GUARD_SECONDS)
    assert done.returncode == 0, done.stderr
    outcome, waited = json.loads(done.stdout.splitlines()[-1])
    # Whether the connection comes up is gRPC's affair; the wait ends either way.
    assert outcome in ("ok", "gRPC transport error: transport error"), outcome
    assert waited < GUARD_SECONDS / 2



# The first client in a fresh process: the environment's array and every entry of it, as the C
# library holds them, after the import and after the client.
FIRST_CLIENT = """
import ctypes, json, pathlib, sys
module_dir, testing_dir, fake_binary, work_dir = sys.argv[1:5]
sys.path[:0] = [module_dir, testing_dir]
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
environ = ctypes.c_void_p.in_dll(libc, "environ")
def snapshot():
    entries = ctypes.cast(environ.value, ctypes.POINTER(ctypes.c_char_p))
    count = 0
    while entries[count] is not None:
        count += 1
    return [environ.value, [entries[i].decode() for i in range(count)]]
import kestrix
imported = snapshot()
from fake_servers import FakeServers
fake = FakeServers(fake_binary, {"announce": False}, pathlib.Path(work_dir, "script.json"))
fake.redirect(kestrix)
kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"),
                kestrix.Config.dev()).calendar_year("2024")
fake.stop()
print(json.dumps({"unchanged": snapshot() == imported,
                  "values": [(libc.getenv(name.encode()) or b"").decode()
                             for name in ("GRPC_ENABLE_FORK_SUPPORT", "GRPC_POLL_STRATEGY")]}))
"""


@pytest.mark.parametrize("preset, values", [
    ({}, ["1", "poll"]),
    ({"GRPC_ENABLE_FORK_SUPPORT": "0", "GRPC_POLL_STRATEGY": "epoll1"}, ["0", "epoll1"]),
    ({"GRPC_POLL_STRATEGY": "epoll1"}, ["1", "epoll1"]),
], ids=["unset", "both-set", "one-set"])
def test_the_import_chooses_grpcs_variables_and_a_client_leaves_the_environment_alone(
        hooks, module_dir, fake_binary, tmp_path, preset, values):
    """Setting the environment is unsafe beside a thread that reads it, and the first client may
    be made while other threads run: gRPC's variables are set at import, a user's own kept, and
    the environment is never written again."""
    testing_dir = str(pathlib.Path(__file__).resolve().parents[3] / "testing")
    env = {k: v for k, v in os.environ.items() if not k.startswith("GRPC_")}
    done = subprocess.run(
        [sys.executable, "-c", FIRST_CLIENT, str(module_dir), testing_dir, str(fake_binary),
         str(tmp_path)], env={**env, **preset, "GRPC_VERBOSITY": "NONE"}, capture_output=True,
        text=True, timeout=GUARD_SECONDS)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout.splitlines()[-1])
    assert outcome == {"unchanged": True, "values": values}, outcome
