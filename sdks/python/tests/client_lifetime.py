# Copyright (c) Kestrix developers.
"""A child of test_client_lifetime.py: clients made and dropped at every moment of their calls,
from several threads at once. Each moment runs in rounds on fresh clients; a client goes when its
last reference does, on whichever thread that is:

- "as the poll falls due": a call whose wait polled, then the drop within a millisecond or so of
  the moment its poll would have fallen due (the queue's alarm goes off then, on gRPC's thread);
- "after a call", "as its call returns on another thread" (that thread holds the last
  reference), "with a stream running", and, on the main thread alone, "after a Ctrl-C" (SIGINT
  ends a held call).

    python client_lifetime.py MODULE_DIR TESTING_DIR FAKE_BINARY WORK_DIR ROUNDS

Prints "done" once every client has gone; a client whose drop leaves gRPC a completion whose
owner is gone ends the process instead (under the sanitizers, with their report)."""

import os
import pathlib
import signal
import sys
import threading
import time

module_dir, testing_dir, fake_binary, work_dir, rounds = sys.argv[1:6]
sys.path[:0] = [module_dir, testing_dir]
ROUNDS = int(rounds)

import kestrix  # noqa: E402
from fake_servers import GUARD_SECONDS, PATH, FakeServers, table  # noqa: E402

THREADS = 4
CLIENTS = 25  # each thread's, in each round of the moment the poll falls due
POLL_INTERVAL = 0.1  # how often a call's wait runs the signal handlers
HELD = "option_list_symbols"  # its answers are held until the servers stop

fake = FakeServers(fake_binary, {"kora": {
    PATH + "GetStockListSymbols": [table(["symbol"], [["AAPL"]])],
    PATH + "GetOptionListSymbols": [{**table(["symbol"], [["AAPL"]]), "hold": True}],
}}, pathlib.Path(work_dir, "script.json"))
fake.redirect(kestrix)


def client():
    return kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"),
                           kestrix.Config.production())


def as_the_poll_falls_due(thread, clients, r):
    """A call on each of the thread's clients, then each dropped in turn, from a millisecond
    before its poll's due to two after, in steps of 40 µs."""
    due = []
    for kept in clients:
        due.append(time.monotonic() + POLL_INTERVAL)
        assert kept.stock_list_symbols() == ["AAPL"]
    for i in range(len(clients)):
        step = (r * CLIENTS + i) * THREADS + thread
        time.sleep(max(0.0, due[i] + (step * 40 % 3000 - 1000) / 1e6 - time.monotonic()))
        clients[i] = None  # the client goes


def after_a_call(thread):
    for _ in range(ROUNDS):
        kept = client()
        assert kept.stock_list_symbols() == ["AAPL"]
        del kept


def as_its_call_returns_elsewhere(thread):
    for _ in range(ROUNDS):
        kept = client()
        caller = threading.Thread(target=kept.stock_list_symbols)
        caller.start()
        del kept  # the caller's reference is the last
        caller.join()


def with_a_stream_running(thread):
    for _ in range(ROUNDS):
        kept = client()
        kept.start_streaming()
        assert kept.next_event(GUARD_SECONDS * 1000)["kind"] == "login_success"
        assert kept.stock_list_symbols() == ["AAPL"]
        del kept  # never stopped


def after_a_ctrl_c():
    """On the main thread, which alone runs the signal handlers: a held call, SIGINT from another
    thread once the servers have the call, and the client dropped at once."""
    for _ in range(ROUNDS):
        kept = client()

        def interrupt():
            while fake.next_request()[0] != "GetOptionListSymbols":
                pass
            os.kill(os.getpid(), signal.SIGINT)

        sender = threading.Thread(target=interrupt)
        sender.start()
        try:
            getattr(kept, HELD)()
        except KeyboardInterrupt:
            pass
        else:
            raise AssertionError("the held call was not interrupted")
        sender.join()
        del kept


signal.signal(signal.SIGINT, signal.default_int_handler)
failures = []


def run(moment, thread, *args):
    try:
        moment(thread, *args)
    except BaseException as e:  # noqa: B036 -- reported, then the process fails
        failures.append(f"{moment.__name__} on thread {thread}: {e!r}")


# The clients are made first, all of them, so that making one (which holds the interpreter lock
# while it logs in) delays no drop; the lock is handed over often, for the same reason.
sys.setswitchinterval(1e-4)
for r in range(ROUNDS):
    made = [[client() for _ in range(CLIENTS)] for _ in range(THREADS)]
    threads = [threading.Thread(target=run, args=(as_the_poll_falls_due, t, made[t], r))
               for t in range(THREADS)]
    del made
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
sys.setswitchinterval(0.005)

for moment in (after_a_call, as_its_call_returns_elsewhere, with_a_stream_running):
    threads = [threading.Thread(target=run, args=(moment, t)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
after_a_ctrl_c()
fake.release()
fake.stop()
if failures:
    sys.exit("\n".join(failures))
print("done")
