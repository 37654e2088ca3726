# Copyright (c) Kestrix developers.
"""The child process of test_exit.py: daemon threads wait in the module's methods while the main
thread returns, and finalization is kept busy long enough for the waits to end during it.

    python exit_child.py MODULE_DIR FAKE_BINARY WORK_DIR

Two sets of fake servers: the first answers the held call and drops its streaming session during
finalization; the second never answers. Exits with the interpreter's own status.
"""

import os
import pathlib
import sys
import threading
import time
import types

module_dir, fake_binary, work_dir = sys.argv[1:4]
sys.path.insert(0, module_dir)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))

import kestrix  # noqa: E402
from fake_servers import FakeServers  # noqa: E402

TRADE = "GetStockHistoryTrade"
HELD = {"hold": True}
NEVER = 2**64 - 1  # next_event without a time-out


def servers(name):
    fake = FakeServers(fake_binary, {"kora_default": HELD}, pathlib.Path(work_dir, name))
    fake.redirect(kestrix)
    return fake


def client():
    return kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"), kestrix.Config.dev())


def streaming_client():
    c = client()
    c.start_streaming()
    assert c.next_event(60000)["kind"] == "login_success"
    return c


def daemon(target, *args):
    def run():
        try:
            target(*args)
        except BaseException:  # whatever a call raises, only the exit matters here
            pass

    threading.Thread(target=run, daemon=True).start()


def poll(c):
    while True:
        c.next_event(100)


# Released during finalization: a held answer for each kind of call, and a session it drops.
answered = servers("answered.json")
silent = streaming_client()
daemon(poll, silent)  # (a) a loop of short polls on a silent stream
calls = client()
for method, args in [("stock_list_symbols", ()), ("stock_history_trade", ("AAPL", "20240102")),
                     ("stock_history_trade_df", ("AAPL", "20240102"))]:
    caller = client()  # its own permit
    daemon(getattr(caller, method), *args)  # (c) answered during finalization
    answered.next_request()
dropped = streaming_client()  # the newest session: the one that "vela close" drops
daemon(dropped.next_event, NEVER)  # (b)

# Never answered: (d) calls that never return, also one queued behind the only permit.
never = servers("never.json")
stuck = client()
for method, args in [("stock_list_symbols", ()), ("stock_history_trade", ("AAPL", "20240102")),
                     ("stock_history_trade_df", ("AAPL", "20240102"))]:
    daemon(getattr(stuck if method == "stock_list_symbols" else client(), method), *args)
    never.next_request()
daemon(stuck.calendar_year, "2024")  # waits for the permit held by stock_list_symbols
daemon(streaming_client().next_event, NEVER)
time.sleep(0.3)  # every daemon thread is in its wait by now


class SlowFinaliser:
    """Runs while the interpreter finalizes (its module is dropped then): has the first servers
    answer and drop the session, then keeps finalization busy, as freeing much data does."""

    def __init__(self, fd):
        self.fd = fd

    def __del__(self, os=os, time=time):
        os.write(self.fd, b"release\nvela close\n")
        time.sleep(2)


holder = types.ModuleType("slow_finaliser")
holder.finaliser = SlowFinaliser(answered._process.stdin.fileno())
sys.modules[holder.__name__] = holder
del holder
print("main returns", flush=True)
