# Copyright (c) Kestrix developers.
"""Processes made by fork. Once a process has begun to make a client, no process made from it by
fork makes one: a client made there is refused at once, naming the start methods that work; the
parent's client refuses every use too; nothing of the library or of gRPC runs there,
so the parent's connections carry on untouched, whatever the child does and however it ends. A
process that only imported the module forks children that make and use clients of their own.

Every wait on a child is bounded, so that a child that hangs fails the test instead of the run."""

import gc
import json
import os
import pathlib
import sys
import threading
import time

import pytest

from children import pool_map, run
from fake_servers import GUARD_SECONDS, PATH
from forking import REMEDY, client, in_child, threads_here, try_own_client, use_parents_client

GUARD_MS = GUARD_SECONDS * 1000
CALENDAR = "GetCalendarYear"
SUBSCRIBE_QUOTE = 21  # a quote subscription goes out with the quote code
ERROR = 11  # a server's error text, pushed to a streaming client
WORKERS = 4
TESTS = pathlib.Path(__file__).resolve().parent
TESTING = TESTS.parents[2] / "testing"


@pytest.fixture
def parent(fake_servers):
    """start(state): fake servers and a client of the parent in `state`: "idle" (it made a
    call), "streaming" (a session running), "calling" (a call on another thread waits for its
    answer, which the servers hold) or "dropped" (a client made a call and went, just now; the
    one kept is made before it). Gives (fake, client, finish): finish() releases a held call and
    checks that it ended well."""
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
        elif state == "dropped":
            dropped = client()
            assert dropped.calendar_year("2024") == []
            del dropped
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


def assert_child_kept_out(outcomes):
    """What a child of a process with a client reported: its own client refused at once, every
    method of the parent's refused, and no thread but its own (nothing of gRPC runs there)."""
    own = outcomes.pop("own client")
    assert outcomes.pop("repr") == "Kestrix(made in another process)"
    assert outcomes.pop("threads") == [1, 1]
    assert own[0] == "refused"
    for name, outcome in outcomes.items():
        assert outcome.startswith("RuntimeError: ") and "another process" in outcome, (name,
                                                                                       outcome)
        assert all(method in outcome for method in REMEDY), (name, outcome)


@pytest.mark.parametrize("exit_with_c_exit", [False, True], ids=["os-exit", "c-exit"])
@pytest.mark.parametrize("state", ["idle", "streaming", "calling", "dropped"])
def test_a_child_of_a_process_with_a_client_never_enters_grpc(parent, state, exit_with_c_exit):
    fake, c, finish = parent(state)
    holder = [c]
    del c

    def work():
        threads = [threads_here()]
        outcomes = use_parents_client(holder[0])
        outcomes["repr"] = repr(holder[0])
        outcomes["own client"] = try_own_client()
        time.sleep(0.1)  # threads a fork handler would have started are running by now
        outcomes["threads"] = threads + [threads_here()]
        # The child drops the client (its last reference, but for the held call's thread), and
        # may run the process's destructors as it exits.
        holder.clear()
        gc.collect()
        return outcomes

    assert_child_kept_out(in_child(work, exit_with_c_exit))
    finish()
    assert_parent_carries_on(fake, holder[0], state)


def test_a_fork_from_a_thread_while_a_call_runs(parent):
    fake, c, finish = parent("calling")
    outcomes = []
    forker = threading.Thread(target=lambda: outcomes.append(in_child(try_own_client)))
    forker.start()
    forker.join(GUARD_SECONDS)
    assert outcomes and outcomes[0][0] == "refused", outcomes
    finish()
    assert_parent_carries_on(fake, c, "calling")


def own_client(_):
    return try_own_client()


def test_pool_workers_of_a_process_with_a_client_are_refused(parent):
    fake, c, finish = parent("idle")
    outcomes = pool_map(own_client, range(2 * WORKERS), WORKERS)
    assert all(outcome[0] == "refused" for outcome in outcomes), outcomes
    assert_parent_carries_on(fake, c, "idle")


TRADES = 2000
ROUNDS = 20
CORRUPTION = ("Corruption", "decryption failed", "bad record mac")


@pytest.mark.parametrize("state", ["idle", "streaming"])
def test_pools_of_workers_that_never_use_the_module_leave_the_parents_connections_whole(
        fake_servers, state):
    """The children of a fork pool inherit the parent's connections, which have carried data
    over TLS: not one byte of theirs reaches the parent's servers, and every answer and every
    streamed event reaches the parent."""
    fake = fake_servers({"announce": False,
                         "kora_default": {"generate": {"trades": TRADES, "chunk_bytes": 65536}}})
    c = client()
    assert len(c.stock_history_trade("AAPL", "20240102")) == TRADES
    if state == "streaming":
        c.start_streaming()
        assert c.next_event(GUARD_MS)["kind"] == "login_success"
    for round in range(ROUNDS):
        pool_map(time.sleep, [0.05] * 4 * WORKERS, 2 * WORKERS)
        assert len(c.stock_history_trade("AAPL", "20240102")) == TRADES, round
        if state == "streaming":
            text = f"round {round}"
            fake.vela_push(ERROR, text.encode())
            event = c.next_event(GUARD_MS)
            assert (event["kind"], event["detail"]) == ("server_error", text), event
    log = fake.log()
    assert not any(sign in log for sign in CORRUPTION), log


def run_script(name, module_dir, fake_binary, tmp_path, *args, env=None):
    """Runs tests/NAME in a fresh interpreter: what it printed last, as JSON. Its own guards come
    first, with their detail."""
    base = {k: v for k, v in os.environ.items() if not k.startswith("GRPC_")}
    done = run(
        [sys.executable, str(TESTS / name), str(module_dir), str(TESTING), str(fake_binary),
         str(tmp_path), *args], env={**base, "GRPC_VERBOSITY": "NONE", **(env or {})},
        guard=2 * GUARD_SECONDS)
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("grandchild", [False, True], ids=["child", "grandchild"])
@pytest.mark.parametrize("ending", ["return", "sys.exit", "os._exit"])
@pytest.mark.parametrize("state", ["idle", "streaming"])
def test_however_a_child_ends_it_ends_at_once_and_leaves_the_parent_whole(
        hooks, module_dir, fake_binary, tmp_path, state, ending, grandchild):
    outcome = run_script("fork_child.py", module_dir, fake_binary, tmp_path, state, ending,
                         str(grandchild))
    assert outcome["own client"][0] == "refused", outcome
    assert outcome["parent's client"].startswith("RuntimeError: "), outcome
    assert outcome["status"] == 0 and outcome["ended within"] < GUARD_SECONDS / 2, outcome
    assert outcome["parent carries on"], outcome


# Gives the variables of gRPC a user may set: the library writes none of them, and a user's own
# stay as they are.
USER_GRPC = {"GRPC_ENABLE_FORK_SUPPORT": "1", "GRPC_POLL_STRATEGY": "poll"}


@pytest.mark.parametrize("env", [{}, USER_GRPC], ids=["environment-untouched", "user-grpc"])
def test_a_process_that_only_imported_the_module_forks_children_that_work(
        hooks, module_dir, fake_binary, tmp_path, env):
    """A fork pool of a process that made no client: each worker makes its own client and calls;
    the pool's children refuse once their own worker made one; the environment, as the C
    library holds it (its array and every entry), never changes, from before the import to after
    the first client."""
    outcome = run_script("fork_pool.py", module_dir, fake_binary, tmp_path, str(WORKERS),
                         env=env)
    assert all(worker[0] == "ok" for worker in outcome["workers"]), outcome
    assert len({worker[1] for worker in outcome["workers"]}) > 1, outcome  # several processes
    assert all(worker[2][0] == "refused" for worker in outcome["workers"]), outcome
    assert outcome["parent's own client"] == "ok", outcome
    assert outcome["environment"] == ["unchanged"] * 3, outcome
    assert outcome["grpc variables"] == [env.get(name) for name in sorted(USER_GRPC)], outcome
