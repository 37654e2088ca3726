# Copyright (c) Kestrix developers.
"""Ctrl-C during a wait: every method that waits without the interpreter lock wakes to run the
signal handlers, so SIGINT raises KeyboardInterrupt in the waiting call. A historical call is then
cancelled and gives its request permit back (a client with a single permit can call again at
once) and its worker back to the pool, and next_event loses no event. Against the fake servers on
loopback."""

import os
import signal
import threading
import time

import pytest

from fake_servers import GUARD_SECONDS, table
from test_call_workers import call_workers
from test_client import TRADE_HEADERS, trade_row

PATH = "/BetaEndpoints.BetaVelmora/"
GUARD_MS = GUARD_SECONDS * 1000
# Far longer than any wake-up takes, far shorter than the guard after which a held answer is
# released so that a broken test fails instead of hanging.
PROMPT_SECONDS = GUARD_SECONDS / 4


@pytest.fixture(autouse=True)
def sigint_raises():
    """Python's own SIGINT handler for each test, whatever the suite was started with: a
    background job of a non-interactive shell inherits SIGINT ignored, and Python then installs
    none. What was there is put back."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)

# method, arguments, its gRPC method, an answer
CALLS = [
    pytest.param("stock_list_symbols", (), "GetStockListSymbols",
                 table(["symbol"], [["AAPL"]]), id="list"),
    pytest.param("stock_history_trade", ("AAPL", "20240102"), "GetStockHistoryTrade",
                 table(TRADE_HEADERS, [trade_row(1, 1, 100, 10)]), id="records"),
    pytest.param("stock_history_trade_df", ("AAPL", "20240102"), "GetStockHistoryTrade",
                 table(TRADE_HEADERS, [trade_row(1, 1, 100, 10)]), id="dataframe"),
]


def interrupt_after(ready):
    """Sends SIGINT to this process from another thread once `ready()` returns."""

    def run():
        ready()
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def guard(fake):
    """Releases every held answer after the guard time, so that a call that ignores SIGINT ends."""
    timer = threading.Timer(GUARD_SECONDS / 2, fake.release)
    timer.daemon = True
    timer.start()
    return timer


def assert_interrupted(call):
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        call()
    assert time.monotonic() - start < PROMPT_SECONDS


@pytest.mark.parametrize("method, args, grpc_method, answer", CALLS)
def test_sigint_cancels_a_call_waiting_for_its_answer(fake_servers, connect, method, args,
                                                      grpc_method, answer):
    if method.endswith("_df"):
        pytest.importorskip("pandas")
    # The first answer is held until released; every later one comes at once.
    fake = fake_servers({"kora": {PATH + grpc_method: [{**answer, "hold": True}, answer]}})
    client = connect()  # Config.dev(): a single request permit
    timer = guard(fake)
    workers = []

    def requested():
        fake.next_request()
        workers.append(call_workers())  # the interrupted call's among them

    interrupt_after(requested)
    assert_interrupted(lambda: getattr(client, method)(*args))
    timer.cancel()
    # The interrupted call gave its permit back: the next call is answered at once, and its
    # worker is free again: the next call needs no new one.
    result = getattr(client, method)(*args)
    assert len(result) == 1
    assert fake.next_request()[0] == grpc_method
    assert call_workers() == workers[0]


@pytest.mark.parametrize("method, args, grpc_method, answer", CALLS)
def test_sigint_takes_a_call_out_of_the_permit_queue(fake_servers, connect, method, args,
                                                     grpc_method, answer):
    if method.endswith("_df"):
        pytest.importorskip("pandas")
    fake = fake_servers({"kora_default": {"hold": True}})
    client = connect()  # Config.dev(): a single request permit
    timer = guard(fake)
    holder = threading.Thread(target=client.calendar_year, args=("2024",))
    holder.start()
    assert fake.next_request()[0] == "GetCalendarYear"  # holds the only permit
    interrupt_after(lambda: time.sleep(0.2))  # the call below is queued for the permit by then
    assert_interrupted(lambda: getattr(client, method)(*args))
    timer.cancel()
    fake.release()
    holder.join(GUARD_SECONDS)
    # The queue moved on without the interrupted caller; nothing of it reached the server.
    assert client.calendar_year("2024") == []
    assert fake.next_request()[0] == "GetCalendarYear"


def test_sigint_ends_next_event_and_loses_no_event(fake_servers, connect):
    fake = fake_servers({"announce": False})
    client = connect()
    client.start_streaming()
    assert client.next_event(GUARD_MS)["kind"] == "login_success"
    interrupt_after(lambda: time.sleep(0.2))
    assert_interrupted(lambda: client.next_event(GUARD_MS))
    fake.vela_push(11, b"after")  # ERROR
    assert client.next_event(GUARD_MS) == {"kind": "server_error", "detail": "after", "id": None}



@pytest.mark.parametrize("method, args, grpc_method, answer", CALLS)
def test_handlers_run_while_other_signals_keep_coming(fake_servers, connect, method, args,
                                                      grpc_method, answer):
    """A profiler's timer, say, interrupts the waiting thread far more often than its waits
    wake: the handlers still run within the call's wait, not only once the signals stop."""
    if method.endswith("_df"):
        pytest.importorskip("pandas")
    fake = fake_servers({"kora": {PATH + grpc_method: [{**answer, "hold": True}]}})
    client = connect()
    ran = threading.Event()
    previous = signal.signal(signal.SIGUSR1, lambda *_: ran.set())
    pelted = []

    waiting = threading.main_thread().ident

    def pelt():
        fake.next_request()
        deadline = time.monotonic() + PROMPT_SECONDS  # well before the fake gives up holding
        while not ran.is_set() and time.monotonic() < deadline:
            signal.pthread_kill(waiting, signal.SIGUSR1)  # each one interrupts the wait
            time.sleep(0.02)
        pelted.append(ran.is_set())  # whether the handler ran while the signals still came
        fake.release()

    thread = threading.Thread(target=pelt, daemon=True)
    thread.start()
    try:
        assert len(getattr(client, method)(*args)) == 1
    finally:
        thread.join(GUARD_SECONDS)
        signal.signal(signal.SIGUSR1, previous)
    assert pelted == [True]
