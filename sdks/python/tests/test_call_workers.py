# Copyright (c) Kestrix developers.
"""Historical calls start no thread of their own. A small answer is read and decoded by the
calling thread; the rest of a large record answer, and every DataFrame answer, by the process's
reused "kestrix-call" workers, which keep their per-thread decompression state. Against the fake
servers on loopback."""

import pathlib
import threading

import pytest

from fake_servers import table
from test_client import TRADE_HEADERS, trade_row

PATH = "/BetaEndpoints.BetaVelmora/"
TRADES = table(TRADE_HEADERS, [trade_row(34200000 + i, i, 100 + i, 8) for i in range(3)],
               rows_per_chunk=2, zstd=True)
SCRIPT = {"kora": {PATH + "GetStockListSymbols": [table(["symbol"], [["AAPL"]], zstd=True)],
                   PATH + "GetStockHistoryTrade": [TRADES]}}
# Large enough that its first chunk goes to a worker.
MANY = 6000
MANY_TRADES = {"kora": {PATH + "GetStockHistoryTrade": [
    {"generate": {"trades": MANY, "chunk_bytes": 1 << 20}, "zstd": True}]}}

# method, arguments, the script, the length of its answer, whether a worker reads it
TRADE = ("AAPL", "20240102")
CALLS = [
    pytest.param("stock_list_symbols", (), SCRIPT, 1, False, id="list"),
    pytest.param("stock_history_trade", TRADE, SCRIPT, 3, False, id="records"),
    pytest.param("stock_history_trade_df", TRADE, SCRIPT, 3, True, id="dataframe"),
    pytest.param("stock_history_trade", TRADE, MANY_TRADES, MANY, True, id="large-records"),
]


def call_workers():
    """The thread ids of this process's call workers."""
    ids = set()
    for task in pathlib.Path("/proc/self/task").iterdir():
        try:
            if (task / "comm").read_text().strip() == "kestrix-call":
                ids.add(task.name)
        except (FileNotFoundError, ProcessLookupError):  # a thread that ended meanwhile
            pass
    return ids


@pytest.mark.parametrize("method, args, script, length, on_worker", CALLS)
def test_calls_one_after_another_reuse_one_worker(fake_servers, connect, method, args, script,
                                                  length, on_worker):
    if method.endswith("_df"):
        pytest.importorskip("pandas")
    fake_servers(script)
    call = getattr(connect(), method)
    before = call_workers()
    assert len(call(*args)) == length
    workers = call_workers()
    # A worker that read the answer stays for the next call; a small answer needs none.
    assert len(workers - before) <= 1
    assert bool(workers) or not on_worker
    for _ in range(20):
        assert len(call(*args)) == length
        assert call_workers() == workers


def test_calls_at_once_start_no_more_workers_than_run_at_once(fake_servers, connect, hooks):
    fake_servers(SCRIPT)
    client = connect(hooks.Config.production())  # the fake's login gives two permits
    before = call_workers()
    threads, failures = 8, []

    def run():
        try:
            for _ in range(10):
                assert client.stock_list_symbols() == ["AAPL"]
        except BaseException as e:  # reported by the test's own thread
            failures.append(e)

    callers = [threading.Thread(target=run) for _ in range(threads)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join()
    assert not failures
    started = call_workers() - before
    assert len(started) <= threads
    assert call_workers()  # and they stay

