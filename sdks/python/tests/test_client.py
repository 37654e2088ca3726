# Copyright (c) Kestrix developers.
"""The endpoint methods end to end, over the real network paths: login at a fake Gatehouse API and
server-streaming calls to a fake KORA server, both in a child process on loopback. Each case checks
what the server received (decoded with the schema) and what the method returned."""

import pathlib
import sys
import textwrap
import threading

import pytest

from children import run
from fake_servers import SESSION, price, table

FIXTURES = pathlib.Path(__file__).resolve().parents[3] / "testing"  # fake_servers

TRADE_HEADERS = ["ms_of_day", "sequence", "ext_condition1", "ext_condition2", "ext_condition3",
                 "ext_condition4", "condition", "size", "exchange", "price", "condition_flags",
                 "price_flags", "volume_type", "records_back", "price_type", "date"]
QUOTE_HEADERS = ["ms_of_day", "bid_size", "bid_exchange", "bid", "bid_condition", "ask_size",
                 "ask_exchange", "ask", "ask_condition", "price_type", "date"]
GREEKS_NAMES = ["implied_volatility", "delta", "gamma", "theta", "vega", "rho", "iv_error", "vanna",
                "charm", "vomma", "veta", "speed", "zomma", "color", "ultima", "d1", "d2",
                "dual_delta", "dual_gamma", "epsilon", "lambda", "vera"]


def trade_row(ms, seq, raw, price_type):
    return [ms, seq, 91, 92, 93, 94, 1, 100 + seq, 4, price(raw, price_type), 5, 6, 2, 3,
            price_type, 20240102]


def trade_dict(ms, seq, value, raw, price_type):
    return {"ms_of_day": ms, "sequence": seq, "condition": 1, "size": 100 + seq, "exchange": 4,
            "price": value, "price_raw": raw, "price_type": price_type, "condition_flags": 5,
            "price_flags": 6, "volume_type": 2, "records_back": 3, "date": 20240102}


CONTRACT = {"symbol": "SPY", "expiration": "20240119", "strike": "470000", "right": "C"}

# method, arguments, gRPC method, answer, expected result, expected request query
CASES = [
    pytest.param(
        "stock_list_symbols", (), "GetStockListSymbols",
        table(["symbol"], [["AAPL"], ["MSFT"], [7], ["AAPL"]]),
        ["AAPL", "MSFT", "AAPL"], {}, id="list"),
    pytest.param(
        "option_list_dates", ("trade", "SPY", "20240119", "470000", "C"), "GetOptionListDates",
        table(["date"], [["20240102"], ["20240103"]], rows_per_chunk=1, zstd=True),
        ["20240102", "20240103"],
        {"request_type": "trade", "contract_spec": CONTRACT, "expiration": "20240119"},
        id="list-with-contract"),
    pytest.param(
        "stock_snapshot_quote", (["AAPL", "MSFT"],), "GetStockSnapshotQuote",
        table(QUOTE_HEADERS, [[34200000, 10, 11, price(15025, 8), 12, 20, 21, price(15030, 8), 22,
                               8, 20240102]]),
        [{"ms_of_day": 34200000, "bid_size": 10, "bid_exchange": 11, "bid": 150.25,
          "bid_condition": 12, "ask_size": 20, "ask_exchange": 21, "ask": 150.3,
          "ask_condition": 22, "date": 20240102}],
        {"symbols": ["AAPL", "MSFT"]}, id="snapshot-symbols"),
    pytest.param(
        "index_snapshot_price", (("SPX",),), "GetIndexSnapshotPrice",
        table(["ms_of_day", "price", "date"], [[1, price(470012, 8), 20240102]]),
        [{"ms_of_day": 1, "price": 4700.12, "price_type": 8, "date": 20240102}],
        {"symbols": ["SPX"]}, id="snapshot-symbols-tuple"),
    pytest.param(
        "stock_snapshot_trade", ([],), "GetStockSnapshotTrade", table(TRADE_HEADERS, []),
        [], {}, id="snapshot-no-symbols-empty-answer"),
    pytest.param(
        "stock_history_trade", ("AAPL", "20240102"), "GetStockHistoryTrade",
        table(TRADE_HEADERS, [trade_row(34200000 + i, i, 12345 + i, 8) for i in range(5)],
              rows_per_chunk=2, zstd=True),
        [trade_dict(34200000 + i, i, (12345 + i) / 100, 12345 + i, 8) for i in range(5)],
        {"symbol": "AAPL", "date": "20240102"}, id="history-chunked-zstd"),
    pytest.param(
        "stock_history_ohlc_range", ("AAPL", "20240102", "20240105", "60000"),
        "GetStockHistoryOhlc",
        table(["ms_of_day", "open", "high", "low", "close", "volume", "count", "date"],
              [[0, price(1, 10), price(2, 10), price(3, 10), price(4, 10), 5, 6, 20240103]]),
        [{"ms_of_day": 0, "open": 1.0, "high": 2.0, "low": 3.0, "close": 4.0, "volume": 5,
          "count": 6, "date": 20240103}],
        {"symbol": "AAPL", "start_date": "20240102", "end_date": "20240105", "interval": "60000"},
        id="history-range-shares-method"),
    pytest.param(
        "option_at_time_trade",
        ("SPY", "20240119", "470000", "C", "20240102", "20240105", "34200000"),
        "GetOptionAtTimeTrade",
        table(TRADE_HEADERS, [trade_row(34200000, 1, 250, 0)]),
        [trade_dict(34200000, 1, 0.0, 250, 0)],
        {"contract_spec": CONTRACT, "start_date": "20240102", "end_date": "20240105",
         "time_of_day": "34200000", "expiration": "20240119"}, id="at-time-contract"),
    pytest.param(
        "option_list_contracts", ("trade", "SPY", "20240102"), "GetOptionListContracts",
        table(["root", "expiration", "strike", "right", "strike_price_type"],
              [["SPY", 20240119, 470000, 67, 3], [{"number": 1}, 20240126, 480000, 80, 3]]),
        [{"root": "SPY", "expiration": 20240119, "strike": 470000, "right": 67,
          "strike_price_type": 3},
         {"root": "", "expiration": 20240126, "strike": 480000, "right": 80,
          "strike_price_type": 3}],
        {"request_type": "trade", "symbol": ["SPY"], "date": "20240102"}, id="option-contracts"),
    pytest.param(
        "option_snapshot_greeks_second_order", ("SPY", "20240119", "470000", "C"),
        "GetOptionSnapshotGreeksSecondOrder",
        table(["ms_of_day"] + GREEKS_NAMES + ["date"],
              [[34200000] + list(range(1, 23)) + [20240102]]),
        [{"ms_of_day": 34200000, **{n: float(i) for i, n in enumerate(GREEKS_NAMES[:7], 1)},
          "date": 20240102, **{n: float(i) for i, n in enumerate(GREEKS_NAMES[7:], 8)}}],
        {"contract_spec": CONTRACT, "expiration": "20240119"}, id="greeks-24-keys"),
    pytest.param(
        "calendar_year", ("2024",), "GetCalendarYear",
        table(["date", "is_open", "open_time", "close_time", "status"],
              [[20240101, 0, 0, 0, 2], [20240102, 1, 34200000, 57600000, 0]]),
        [{"date": 20240101, "is_open": 0, "open_time": 0, "close_time": 0, "status": 2},
         {"date": 20240102, "is_open": 1, "open_time": 34200000, "close_time": 57600000,
          "status": 0}],
        {"year": "2024"}, id="calendar"),
    pytest.param(
        "calendar_open_today", (), "GetCalendarOpenToday",
        table(["date", "is_open"], [[20240102, 1]]),
        [{"date": 20240102, "is_open": 1, "open_time": 0, "close_time": 0, "status": 0}], {},
        id="calendar-no-arguments"),
]


@pytest.mark.parametrize("method, args, grpc_method, answer, expected, query", CASES)
def test_request_and_result(fake_servers, connect, wire, method, args, grpc_method, answer,
                            expected, query):
    fake = fake_servers({"kora": {"/BetaEndpoints.BetaVelmora/" + grpc_method: [answer]}})
    result = getattr(connect(), method)(*args)

    assert result == expected
    assert [list(r) for r in result if isinstance(r, dict)] == [list(e) for e in expected
                                                                if isinstance(e, dict)]
    assert all(type(a) is type(b) for r, e in zip(result, expected) if isinstance(r, dict)
               for a, b in zip(r.values(), e.values()))
    assert type(result) is list
    received, body = fake.next_request()
    assert received == grpc_method
    query_info, params = wire(received, body)
    assert query_info["auth_token"] == {"session_uuid": SESSION}
    assert params == query


def test_keyword_call_is_the_positional_call(fake_servers, connect, wire):
    fake = fake_servers()
    client = connect()
    client.stock_history_eod("AAPL", "20240102", "20240105")
    client.stock_history_eod(end_date="20240105", symbol="AAPL", start_date="20240102")
    first, second = fake.next_request(), fake.next_request()
    assert wire(*first)[1] == wire(*second)[1] == {
        "symbol": "AAPL", "start_date": "20240102", "end_date": "20240105"}


def test_wrong_credentials_raise_connection_error_without_prefix(fake_servers, connect):
    fake_servers({"logins": [{"status": 401, "body": "{}"}]})
    with pytest.raises(ConnectionError) as e:
        connect()
    assert str(e.value) == "invalid credentials (server returned 401/404)"


# method, arguments, the date the message names
BAD_DATES = [
    ("stock_history_eod", ("AAPL", "2024-01-02", "20240105"), "2024-01-02"),
    ("stock_history_eod", ("AAPL", "2024-01-02", "x"), "2024-01-02"),  # start date first
    ("stock_history_eod", ("AAPL", "20240102", "2024015"), "2024015"),
    ("option_history_eod", ("SPY", "20240119", "470000", "C", "2024010", "20240105"), "2024010"),
    ("calendar_on_date", ("today",), "today"),
    ("stock_history_trade_df", ("AAPL", "2024-01-02"), "2024-01-02"),
]


@pytest.mark.parametrize("method, args, named", BAD_DATES)
def test_bad_date_raises_value_error_before_any_request(fake_servers, connect, monkeypatch,
                                                        method, args, named):
    fake = fake_servers()
    client = connect()
    monkeypatch.setitem(sys.modules, "pandas", None)  # a _df method must not even look for it
    with pytest.raises(ValueError) as e:
        getattr(client, method)(*args)
    assert str(e.value) == f"invalid date '{named}': expected YYYYMMDD format (8 digits)"
    client.calendar_year("99999")  # not checked: a year is no date
    assert fake.next_request()[0] == "GetCalendarYear"  # the first request the server saw


@pytest.mark.parametrize("answer, message", [
    ({"code": 5, "message": "gone"},
     "gRPC status: code: 'Some requested entity was not found', message: \"gone\""),
    (table(TRADE_HEADERS, [trade_row(1, 1, 1, 8)] * 3, rows_per_chunk=1, code=14,
           message="late"),
     "gRPC status: code: 'The service is currently unavailable', message: \"late\""),
])
def test_grpc_status_raises_runtime_error(fake_servers, connect, answer, message):
    fake_servers({"kora": {"/BetaEndpoints.BetaVelmora/GetStockHistoryTrade": [answer]}})
    with pytest.raises(RuntimeError) as e:
        connect().stock_history_trade("AAPL", "20240102")
    assert str(e.value).startswith("gRPC status: ")
    assert str(e.value) == message


# method, arguments, the TypeError's message
ARGUMENT_ERRORS = [
    ("stock_snapshot_quote", ("AAPL",), "argument 'symbols': a str cannot be taken as a list"),
    ("stock_snapshot_quote", ({"AAPL"},),
     "argument 'symbols': 'set' object is not an instance of 'Sequence'"),
    ("stock_snapshot_quote", ((s for s in ["AAPL"]),),
     "argument 'symbols': 'generator' object is not an instance of 'Sequence'"),
    ("stock_snapshot_quote", (["AAPL", 7],),
     "argument 'symbols': 'int' object is not an instance of 'str'"),
    ("option_snapshot_quote", ("SPY", "20240119", 470000, "C"),
     "argument 'strike': 'int' object is not an instance of 'str'"),
    ("option_snapshot_quote", ("SPY", "20240119", "470000", None),
     "argument 'right': 'None' is not an instance of 'str'"),
    ("stock_history_eod", ("AAPL", "20240102"),
     "Kestrix.stock_history_eod() missing 1 required positional argument: 'end_date'"),
    ("stock_history_eod_df", (),
     "Kestrix.stock_history_eod_df() missing 3 required positional arguments: 'symbol', "
     "'start_date', and 'end_date'"),
    ("stock_history_trade", ("AAPL", "20240102", "x"),
     "Kestrix.stock_history_trade() takes 2 positional arguments but 3 were given"),
]


@pytest.mark.parametrize("method, args, message", ARGUMENT_ERRORS)
def test_argument_errors_send_nothing(fake_servers, connect, method, args, message):
    fake = fake_servers()
    client = connect()
    with pytest.raises(TypeError) as e:
        getattr(client, method)(*args)
    assert str(e.value) == message
    client.calendar_year("2024")
    assert fake.next_request()[0] == "GetCalendarYear"


def test_keyword_errors(fake_servers, connect):
    fake_servers()
    client = connect()
    with pytest.raises(TypeError, match=r"^Kestrix.option_snapshot_quote\(\) got multiple values "
                                        r"for argument 'symbol'$"):
        client.option_snapshot_quote("SPY", "20240119", "470000", "C", symbol="SPY")
    with pytest.raises(TypeError, match=r"^Kestrix.calendar_year\(\) got an unexpected keyword "
                                        r"argument 'yr'$"):
        client.calendar_year(yr="2024")
    with pytest.raises(TypeError, match="takes no arguments"):
        client.stock_list_symbols("x")
    with pytest.raises(UnicodeEncodeError):
        client.stock_history_trade("\ud800", "20240102")


def test_a_waiting_request_lets_other_threads_run(hooks, module_dir, fake_binary, tmp_path):
    # In a process of its own: were the lock kept during the wait, no other thread could ever run
    # again to release the held answer, and only the guard of `run` ends that.
    script = textwrap.dedent(f"""
        import sys, threading
        sys.path[:0] = [{str(module_dir)!r}, {str(FIXTURES)!r}]
        import kestrix
        from fake_servers import FakeServers, price, table
        path = "/BetaEndpoints.BetaVelmora/GetStockHistoryEod"
        answer = table(["ms_of_day", "open", "date"], [[1, price(5, 10), 20240102]], hold=True)
        fake = FakeServers({str(fake_binary)!r}, {{"kora": {{path: [answer]}}}},
                           __import__("pathlib").Path({str(tmp_path / "script.json")!r}))
        fake.redirect(kestrix)
        client = kestrix.Kestrix(kestrix.Credentials("a@b.c", "pw"), kestrix.Config.dev())
        results = []
        caller = threading.Thread(target=lambda: results.append(
            client.stock_history_eod("AAPL", "20240102", "20240102")))
        caller.start()
        assert fake.next_request()[0] == "GetStockHistoryEod"
        # The server holds its answer, so the call is still inside the method while this runs.
        assert caller.is_alive() and results == []
        fake.release()
        caller.join()
        assert [r["open"] for r in results[0]] == [5.0]
        del client
        fake.stop()
        print("ok")
    """)
    assert run([sys.executable, "-c", script]).stdout == "ok\n"


def test_threads_share_one_client(fake_servers, connect, hooks):
    symbols = [f"S{i}" for i in range(8)]
    answers = {"/BetaEndpoints.BetaVelmora/GetStockSnapshotMarketValue": [
        table(["ms_of_day", "market_cap", "date"], [[i, 2**40 + i, 20240102]])
        for i in range(len(symbols))]}
    fake_servers({"kora": answers})
    for config in (hooks.Config.dev(), hooks.Config.production()):  # one permit, then two
        client = connect(config)
        results = {}
        barrier = threading.Barrier(len(symbols))

        def call(symbol):
            barrier.wait()
            results[symbol] = client.stock_snapshot_market_value([symbol])

        threads = [threading.Thread(target=call, args=(s,)) for s in symbols]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert len(results) == len(symbols)
        # Every call got one whole answer; the fake's answers are used in arrival order and the
        # last one repeats.
        for rows in results.values():
            [row] = rows
            assert row["market_cap"] == 2**40 + row["ms_of_day"]
            assert type(row["market_cap"]) is int
