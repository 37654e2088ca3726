# Copyright (c) Kestrix developers.
"""No reference leaks on any path, success or error.

Release interpreters have no sys.gettotalrefcount, so each case watches the reference counts of
the objects it passes in, the number of objects the collector tracks, and the memory traced over
many calls: a leak of one small object per call shows in all three or at least one.
"""

import gc
import sys
import tracemalloc
import types

import pytest

import kestrix

CALLS = 2000


def run(call):
    try:
        call()
    except BaseException:  # noqa: B036 -- error paths are what is measured here
        pass


def traced_bytes(ignored):
    """Memory traced now, leaving out blocks allocated anywhere below the `ignored` files."""
    snapshot = tracemalloc.take_snapshot().filter_traces(
        [tracemalloc.Filter(False, pattern, all_frames=True) for pattern in ignored])
    return sum(stat.size for stat in snapshot.statistics("filename"))


def assert_no_leak(call, watched, ignored=()):
    """`ignored`: file patterns of third-party code whose own caches may grow (pandas keeps a
    little per DataFrame it builds); what our module allocates is still measured."""
    for _ in range(100):  # warm every cache (imports, interned names) first
        run(call)
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]
    tracked = len(gc.get_objects())
    tracemalloc.start(64 if ignored else 1)
    try:
        for _ in range(CALLS // 10):
            run(call)
        gc.collect()
        start = traced_bytes(ignored)
        for _ in range(CALLS):
            run(call)
        gc.collect()
        grown = traced_bytes(ignored) - start
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert len(gc.get_objects()) - tracked < 50
    assert grown < CALLS * 8, f"{grown} bytes over {CALLS} calls"


def fresh(text):
    """A str object of our own (not interned, not shared), whose count only we move."""
    return "".join([text, "\u2009"])[:-1] + ""


SPOT, STRIKE, PRICE = float("100.000001"), float("99.999999"), float("10.450001")
EMAIL, PASSWORD = fresh("Leak.Test@Example.COM "), fresh(" pw ")
TICKS = [{"ms_of_day": 1}, {"ms_of_day": 2}]
NOT_A_FLOAT = fresh("spot")
KEYWORD = fresh("volatility")


@pytest.fixture
def creds_path(tmp_path):
    good, bad = tmp_path / "good.txt", tmp_path / "bad.txt"
    good.write_text("a@b.c\npw\n")
    bad.write_text("one line\n")
    return fresh(str(good)), fresh(str(bad)), fresh(str(tmp_path / "missing.txt"))


CASES = {
    "all_greeks": (lambda: kestrix.all_greeks(SPOT, STRIKE, 0.05, 0.0, 1.0, PRICE, True),
                   [SPOT, STRIKE, PRICE]),
    "all_greeks-keywords": (lambda: kestrix.all_greeks(
        spot=SPOT, strike=STRIKE, rate=0.05, div_yield=0.0, tte=1.0, option_price=PRICE,
        is_call=False), [SPOT, STRIKE, PRICE]),
    "implied_volatility": (lambda: kestrix.implied_volatility(SPOT, STRIKE, 0.05, 0.0, 1.0,
                                                              PRICE, True), [SPOT, PRICE]),
    "greeks-bad-type": (lambda: kestrix.all_greeks(SPOT, NOT_A_FLOAT, 0.05, 0.0, 1.0, PRICE,
                                                   True), [SPOT, NOT_A_FLOAT]),
    "greeks-bad-bool": (lambda: kestrix.all_greeks(SPOT, STRIKE, 0.05, 0.0, 1.0, PRICE, SPOT),
                        [SPOT, STRIKE]),
    "greeks-missing": (lambda: kestrix.all_greeks(SPOT), [SPOT]),
    "greeks-unknown-keyword": (lambda: kestrix.all_greeks(SPOT, **{KEYWORD: PRICE}),
                               [SPOT, KEYWORD, PRICE]),
    "greeks-twice": (lambda: kestrix.all_greeks(SPOT, spot=PRICE), [SPOT, PRICE]),
    "credentials": (lambda: repr(kestrix.Credentials(EMAIL, PASSWORD)), [EMAIL, PASSWORD]),
    "credentials-bad-type": (lambda: kestrix.Credentials(EMAIL, SPOT), [EMAIL, SPOT]),
    "credentials-surrogate": (lambda: kestrix.Credentials(EMAIL, "\ud800"), [EMAIL]),
    "config": (lambda: repr(kestrix.Config.production()) + repr(kestrix.Config.dev()), []),
    "config-refused": (lambda: kestrix.Config(EMAIL), [EMAIL]),
    "to_dataframe-str": (lambda: kestrix.to_dataframe(EMAIL), [EMAIL]),
    "to_polars-not-sequence": (lambda: kestrix.to_polars(SPOT), [SPOT]),
}


@pytest.mark.parametrize("name", CASES)
def test_no_leak(name):
    call, watched = CASES[name]
    assert_no_leak(call, watched)


@pytest.mark.parametrize("which", [0, 1, 2], ids=["good", "bad", "missing"])
def test_no_leak_from_file(creds_path, which):
    path = creds_path[which]
    assert_no_leak(lambda: kestrix.Credentials.from_file(path), [path])


@pytest.mark.parametrize("library, function, helper", [
    ("pandas", "DataFrame", kestrix.to_dataframe),
    ("polars", "from_dicts", kestrix.to_polars),
])
@pytest.mark.parametrize("outcome", ["result", "raises", "missing"])
def test_no_leak_dataframe_helpers(monkeypatch, library, function, helper, outcome):
    module = types.ModuleType(library)
    result = object()

    def convert(rows):
        if outcome == "raises":
            raise ValueError("no frame")
        return result

    setattr(module, function, convert)
    monkeypatch.setitem(sys.modules, library, None if outcome == "missing" else module)
    ticks = list(TICKS)
    assert_no_leak(lambda: helper(ticks), [ticks, result, *TICKS])


ROWS = {
    "trade": [list(range(16))], "quote": [list(range(11))], "trade_quote": [list(range(26))],
    "ohlc": [list(range(9))], "eod": [list(range(18))], "price": [[1, 2, 3, 4]],
    "iv": [[1, 0.5, 0.25, 2]], "greeks": [[1] + [0.5] * 22 + [2]],
    "market_value": [[1, 2**40, 2, 3, 4, 5, 6]], "interest_rate": [[1, 0.05, 2]],
    "open_interest": [[1, 2, 3]], "calendar_day": [[1, 2, 3, 4, 5]],
    "option_contract": [["SPY", 1, 2, 3, 4]],
}


@pytest.mark.parametrize("kind", ROWS)
def test_no_leak_converters(hooks, kind):
    rows = ROWS[kind] * 3
    assert_no_leak(lambda: hooks._convert_sample(kind, rows), [rows])


def test_no_leak_converter_errors(hooks):
    rows = [[1, 2, 2**40]]
    assert_no_leak(lambda: hooks._convert_sample("open_interest", rows), [rows])


@pytest.mark.parametrize("kind", ["auth", "config", "status", "no_data", "panic"])
def test_no_leak_errors(hooks, kind):
    detail = fresh("detail")
    assert_no_leak(lambda: hooks._raise_error(kind, detail), [detail])


TRADE_HEADERS = ["ms_of_day", "sequence", "condition", "size", "exchange", "price", "date"]
SYMBOL, DATE, BAD_DATE = fresh("AAPL"), fresh("20240102"), fresh("2024-01-02")
SYMBOLS = [fresh("AAPL"), fresh("MSFT")]

CLIENT_CASES = {
    "list": lambda c: c.stock_list_symbols(),
    "dicts": lambda c: c.stock_history_trade(SYMBOL, DATE),
    "symbols": lambda c: c.stock_snapshot_quote(SYMBOLS),
    "frame": lambda c: c.stock_history_trade_df(SYMBOL, DATE),
    "empty": lambda c: c.calendar_year(DATE),
    "bad-date": lambda c: c.stock_history_eod(SYMBOL, BAD_DATE, DATE),
    "grpc-status": lambda c: c.stock_history_quote(SYMBOL, DATE, DATE),
    "bad-argument": lambda c: c.stock_snapshot_quote(SYMBOL),
    "keywords": lambda c: c.stock_history_trade(symbol=SYMBOL, date=DATE),
}


@pytest.mark.parametrize("name", CLIENT_CASES)
def test_no_leak_client(fake_servers, connect, name):
    trade_rows = [[i, i, 1, 100, 4, {"price": [12345 + i, 8]}, 20240102] for i in range(20)]
    fake_servers({"announce": False, "kora": {
        "/BetaEndpoints.BetaVelmora/GetStockListSymbols": [
            {"tables": [{"headers": ["symbol"], "rows": [["AAPL"], ["MSFT"]]}]}],
        "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade": [
            {"tables": [{"headers": TRADE_HEADERS, "rows": trade_rows}], "zstd": True}],
        "/BetaEndpoints.BetaVelmora/GetStockHistoryQuote": [{"code": 14, "message": "down"}],
    }})
    if name == "frame":
        pytest.importorskip("pandas")
    client = connect()
    call = CLIENT_CASES[name]
    ignored = ("*/pandas/*", "*/numpy/*") if name == "frame" else ()
    assert_no_leak(lambda: call(client), [client, SYMBOL, DATE, BAD_DATE, *SYMBOLS], ignored)


STREAMING_CASES = {
    "events": lambda c: c.next_event(60000),
    "time-out": lambda c: c.next_event(0),
    "bad-argument": lambda c: c.next_event(SYMBOL),
    "subscribe": lambda c: c.subscribe_quotes(SYMBOL),
    "subscribe-option": lambda c: c.subscribe_option_trades(SYMBOL, 20240119, True, 470000),
    "queries": lambda c: (c.contract_map(), c.contract_lookup(7), c.active_subscriptions()),
    "bad-sec-type": lambda c: c.subscribe_full_trades(SYMBOL),
}


@pytest.mark.parametrize("name", STREAMING_CASES)
def test_no_leak_streaming(fake_servers, connect, name):
    from fake_servers import fit_row

    fake = fake_servers({"announce": False})
    client = connect()
    client.start_streaming()
    if name == "events":
        # One event for every call the check makes, of every kind that next_event converts.
        frames = [(21, fit_row([5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 20240102])),
                  (22, fit_row([6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 8, 20240102])),
                  (24, fit_row([8, 1, 2, 3, 4, 5, 6, 7, 8, 20240102])),
                  (23, b""), (11, b"note"), (20, bytes([0, 0, 0, 7, 6, 3]) + b"SPY\x00")]
        fake.vela(*(f"push {code} {payload.hex()}" for i in range(CALLS * 13 // 10 // 6 + 1)
                    for code, payload in frames))
    elif name == "queries":
        client.subscribe_quotes("SPY")
        fake.vela_push(20, bytes([0, 0, 0, 7, 6, 3]) + b"SPY\x00")
    assert_no_leak(lambda: STREAMING_CASES[name](client), [client, SYMBOL])
