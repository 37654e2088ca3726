# Copyright (c) Kestrix developers.
"""Answers that come in many chunks: the records of early chunks are turned into dicts while later
chunks are still arriving, yet the result is that of the whole table, and a failure anywhere fails
the whole call with no partial result. Against the fake servers on loopback."""

import sys
import textwrap
import threading

import pytest

from children import run
from fake_servers import price
from test_client import FIXTURES, TRADE_HEADERS, trade_dict, trade_row
from test_refcounts import assert_no_leak

PATH = "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade"
ROWS = [trade_row(i, i, 1000 + i, 10) for i in range(300)]  # price type 10: unscaled


def expected(rows):
    return [trade_dict(r[0], r[1], float(1000 + r[0]), 1000 + r[0], 10) for r in rows]


def test_chunked_answer_is_the_whole_table(fake_servers, connect):
    reordered = ["price", "ms_of_day"]  # a later chunk's headers are ignored
    fake_servers({"kora": {PATH: [
        {"tables": [{"headers": TRADE_HEADERS, "rows": ROWS}], "rows_per_chunk": 7, "zstd": True},
        # rows before the first headers take those headers too
        {"tables": [{"headers": [], "rows": ROWS[:5]}, {"headers": [], "rows": ROWS[5:9]},
                    {"headers": TRADE_HEADERS, "rows": ROWS[9:20]},
                    {"headers": reordered, "rows": ROWS[20:30]}]},
        # no headers at all, or a required column missing: no records
        {"tables": [{"headers": [], "rows": ROWS[:5]}]},
        {"tables": [{"headers": ["ms_of_day", "size"], "rows": [[1, 2]]},
                    {"headers": TRADE_HEADERS, "rows": ROWS[:5]}]},
    ]}})
    client = connect()
    assert client.stock_history_trade("AAPL", "20240102") == expected(ROWS)
    assert client.stock_history_trade("AAPL", "20240102") == expected(ROWS[:30])
    assert client.stock_history_trade("AAPL", "20240102") == []
    assert client.stock_history_trade("AAPL", "20240102") == []


# Many small chunks, which the calling thread reads; large ones, whose rest a worker reads while
# the first is converted.
LATE_FAILURES = [
    pytest.param({"tables": [{"headers": TRADE_HEADERS, "rows": ROWS}], "rows_per_chunk": 1},
                 id="small-chunks"),
    pytest.param({"generate": {"trades": 20_000, "chunk_bytes": 1 << 20}, "zstd": True},
                 id="large-chunks"),
]


@pytest.mark.parametrize("answer", LATE_FAILURES)
def test_status_after_many_chunks_fails_the_whole_call(fake_servers, connect, answer):
    fake_servers({"kora": {PATH: [
        {**answer, "code": 14, "message": "late"},
        {"tables": [{"headers": TRADE_HEADERS, "rows": ROWS[:3]}]},
    ]}})
    client = connect()
    result = None
    with pytest.raises(RuntimeError) as e:
        result = client.stock_history_trade("AAPL", "20240102")
    assert result is None
    assert str(e.value) == ("gRPC status: code: 'The service is currently unavailable', "
                            "message: \"late\"")
    # The permit came back (the dev preset has one): the next call goes through.
    assert client.stock_history_trade("AAPL", "20240102") == expected(ROWS[:3])


def test_threads_each_get_their_whole_chunked_answer(fake_servers, connect, hooks):
    fake_servers({"kora": {PATH: [
        {"tables": [{"headers": TRADE_HEADERS, "rows": ROWS}], "rows_per_chunk": 3}]}})
    client = connect(hooks.Config.production())
    results = []
    barrier = threading.Barrier(6)

    def call():
        barrier.wait()
        results.append(client.stock_history_trade("AAPL", "20240102"))

    threads = [threading.Thread(target=call) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected(ROWS)] * 6


@pytest.mark.parametrize("code", [0, 14])
def test_no_leak_chunked(fake_servers, connect, code):
    rows = [[i, i, 1, 100, 4, price(12345 + i, 8), 20240102] for i in range(20)]
    headers = ["ms_of_day", "sequence", "condition", "size", "exchange", "price", "date"]
    fake_servers({"announce": False, "kora": {PATH: [
        {"tables": [{"headers": [], "rows": rows[:2]}, {"headers": headers, "rows": rows[2:]}],
         "rows_per_chunk": 4, "zstd": True, "code": code, "message": "down"}]}})
    client = connect()
    assert_no_leak(lambda: client.stock_history_trade("AAPL", "20240102"), [client])


def test_a_tiny_answer_reserves_no_more_than_a_capped_estimate(hooks, module_dir, fake_binary,
                                                               tmp_path):
    # An empty row, a row, then an unknown field of 200 MiB that zstd packs into a few KiB:
    # estimated from the first row, the table would reserve some 100 million rows (gigabytes of
    # address space). In a process of its own, so that its peak is this call's.
    script = textwrap.dedent(f"""
        import sys
        sys.path[:0] = [{str(module_dir)!r}, {str(FIXTURES)!r}]
        import kestrix
        from fake_servers import FakeServers
        answer = {{"tables": [{{"headers": ["symbol"], "rows": [[], ["AAPL"]],
                                 "padding": 200 << 20}}],
                   "zstd": True}}
        fake = FakeServers({str(fake_binary)!r},
                           {{"kora": {{"/BetaEndpoints.BetaVelmora/GetStockListSymbols": [answer]}}}},
                           __import__("pathlib").Path({str(tmp_path / "script.json")!r}))
        fake.redirect(kestrix)
        client = kestrix.Kestrix(kestrix.Credentials("a@b.c", "pw"), kestrix.Config.dev())

        def peak():
            with open("/proc/self/status") as status:
                line = next(l for l in status if l.startswith("VmPeak:"))
            return int(line.split()[1]) * 1024

        before = peak()
        symbols = client.stock_list_symbols()
        print(peak() - before)
        assert symbols == ["AAPL"], symbols
        del client
        fake.stop()
    """)
    growth = int(run([sys.executable, "-c", script]).stdout)
    # The decompressed 200 MiB and at most 2^20 reserved rows, with room for threads and arenas.
    assert growth < 1 << 30
