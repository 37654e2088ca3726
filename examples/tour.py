#!/usr/bin/env python3
# Copyright (c) Kestrix developers.
"""A tour of the main road: option analytics computed locally, then historical data through the
whole client (login, gRPC, zstd chunks, decoding, dicts and a DataFrame), then real-time streaming
(login, a subscription, events as they arrive, stop), against the fake vendor servers on loopback.

    examples/tour.py [BUILD_DIR]    (default build/release, configured with KESTRIX_TEST_HOOKS=ON)

The test build's private kestrix._redirect points the client at the fakes; everything else is the
public API exactly as a program would use it against the real services. The tour drops the proxy
variables of its environment first: the login honours them, and no proxy reaches these fakes.
"""

import pathlib
import struct
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "release").resolve()
sys.path.insert(0, str(BUILD / "sdks" / "python"))
sys.path.insert(0, str(REPO / "testing"))

from fake_servers import FakeServers, drop_proxy_variables, fit_row  # noqa: E402

drop_proxy_variables()
import kestrix  # noqa: E402

# Only the test build can point the client at the fakes.
if not hasattr(kestrix, "_redirect"):
    sys.exit(f"tour.py: {kestrix.__file__} has no test hooks: it needs a build configured with "
             "-DKESTRIX_TEST_HOOKS=ON")


def section(title):
    print(f"\n== {title} ==")


# 1. Option analytics, no server needed.
section("Greeks of a 6-month call (spot 100, strike 105, rate 5%, dividend 1%, price 4.20)")
g = kestrix.all_greeks(spot=100.0, strike=105.0, rate=0.05, div_yield=0.01, tte=0.5,
                       option_price=4.20, is_call=True)
for key in ("iv", "value", "delta", "gamma", "theta", "vega", "rho", "vanna"):
    print(f"  {key:<6} {g[key]: .6f}")
iv, error = kestrix.implied_volatility(100.0, 105.0, 0.05, 0.01, 0.5, 4.20, True)
print(f"  implied_volatility() -> iv {iv:.6f}, error {error:.2e}")


# 2. The fake vendor servers: a login service and a historical server with scripted answers.
def price(value, price_type=8):  # value / 10^(10 - price_type): type 8 is hundredths
    return {"price": [value, price_type]}


EOD = {"headers": ["ms_of_day", "ms_of_day2", "open", "high", "low", "close", "volume", "count",
                   "bid", "ask", "date"],
       "rows": [[57600000, 57600000, price(o), price(h), price(lo), price(c), v, n, price(c - 1),
                 price(c + 1), d]
                for d, o, h, lo, c, v, n in [
                    (20240102, 18791, 18844, 18302, 18564, 82488700, 1009074),
                    (20240103, 18428, 18544, 18289, 18432, 58414500, 656853),
                    (20240104, 18222, 18309, 18088, 18191, 71983600, 712351),
                    (20240105, 18115, 18243, 18000, 18119, 62303300, 677802)]]}
TRADES = {"headers": ["ms_of_day", "sequence", "condition", "size", "exchange", "price", "date"],
          "rows": [[34200000 + 37 * i, 1000 + i, 0, 100 * (1 + i % 3), 4 + i % 3,
                    price(18791 + i % 4), 20240102] for i in range(500)]}
QUOTES = {"headers": ["ms_of_day", "bid_size", "bid_exchange", "bid", "bid_condition",
                      "ask_size", "ask_exchange", "ask", "ask_condition", "date"],
          "rows": [[34200000 + 60000 * i, 10 + i, 1, price(940 + 5 * i), 0, 12 + i, 1,
                    price(955 + 5 * i), 0, 20240102] for i in range(4)]}
CALENDAR = {"headers": ["date", "is_open", "open_time", "close_time", "status"],
            "rows": [[20240102, 1, 34200000, 57600000, 0]]}


def answer(table, **options):
    return [{"tables": [table], **options}]


script = {"kora": {
    "/BetaEndpoints.BetaVelmora/GetStockHistoryEod": answer(EOD),
    "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade": answer(TRADES, zstd=True,
                                                              rows_per_chunk=200),
    "/BetaEndpoints.BetaVelmora/GetOptionHistoryQuote": answer(QUOTES),
    "/BetaEndpoints.BetaVelmora/GetCalendarOnDate": answer(CALENDAR),
}}

AAPL = bytes([0x07, 0x04]) + b"AAPL" + bytes([0x00])  # the contract record of a stock
# Contract 5 is AAPL: its bar so far (price type 8: hundredths), then a trade of 200 at 188.10,
# which the client folds into the bar it derives.
BAR = fit_row([5, 34260000, 18791, 18844, 18780, 18802, 41200, 87, 8, 20240102])
TRADE = fit_row([5, 34261250, 1088, 0, 0, 0, 0, 0, 200, 4, 18810, 0, 0, 0, 0, 8, 20240102])


def describe(event):
    """One line for the events this tour meets (every event is a dict; "kind" tells which)."""
    kind = f"{event['kind']:<17}"
    if event["kind"] == "trade":
        return f"{kind} contract {event['contract_id']}: {event['size']} @ {event['price']:.2f}"
    if event["kind"] == "ohlcvc":
        return (f"{kind} contract {event['contract_id']}: open {event['open']:.2f}  "
                f"high {event['high']:.2f}  low {event['low']:.2f}  close {event['close']:.2f}  "
                f"volume {event['volume']:,}")
    id = f" (id {event['id']})" if event["id"] is not None else ""
    return f"{kind} {event['detail'] or ''}{id}"


def stream(client, vela):
    section("Streaming (login at the streaming server, one subscription, events as they arrive)")
    client.start_streaming()
    print(" ", client)
    request = client.subscribe_trades("AAPL")
    print(f"  subscribe_trades('AAPL') -> request id {request}")
    # The fake server plays the market: it accepts the subscription, names the contract, then
    # sends the bar so far and a trade.
    vela(f"push 40 {struct.pack('>ii', request, 0).hex()}",
         f"push 20 {(struct.pack('>i', 5) + AAPL).hex()}",
         f"push 24 {BAR.hex()}", f"push 22 {TRADE.hex()}")
    for _ in range(6):  # the login, then what the server sent: one event each, and a derived bar
        event = client.next_event(5000)
        if event is None:
            break
        print(" ", describe(event))
    client.stop_streaming()
    print("  stop_streaming() ->", client)


def tour(client):
    print(" ", client)
    print("  calendar_on_date('20240102') ->", client.calendar_on_date("20240102"))

    section("Stock end-of-day history: one dict per record")
    for row in client.stock_history_eod("AAPL", "20240102", "20240105"):
        print(f"  {row['date']}  open {row['open']:7.2f}  close {row['close']:7.2f}  "
              f"volume {row['volume']:>10,}")

    section("Option quotes (SPY 2024-01-19 470 call)")
    for row in client.option_history_quote("SPY", "20240119", "470000", "C", "20240102", "60000"):
        print(f"  ms_of_day {row['ms_of_day']}  bid {row['bid']:.2f} x {row['bid_size']}  "
              f"ask {row['ask']:.2f} x {row['ask_size']}")

    section("Stock trades as a pandas DataFrame (zstd chunks, merged and decoded in C++)")
    try:
        frame = client.stock_history_trade_df("AAPL", "20240102")
    except RuntimeError as e:  # pandas is optional
        print(" ", e)
    else:
        print(frame[["ms_of_day", "sequence", "size", "exchange", "price", "date"]].head())
        print(f"  ... {len(frame)} rows; mean price {frame['price'].mean():.4f}")

    section("Errors are Python exceptions")
    try:
        client.stock_history_eod("AAPL", "2024-01-02", "20240105")
    except ValueError as e:
        print("  ValueError:", e)


with tempfile.TemporaryDirectory() as tmp:
    # The fakes run in a process of their own: the constructor holds the interpreter lock while
    # it logs in, so a server on a Python thread here could not answer it.
    fakes = FakeServers(BUILD / "testing" / "kestrix_fake_servers", script,
                        pathlib.Path(tmp) / "script.json")
    try:
        fakes.redirect(kestrix)
        section("Connect (login, then a gRPC channel over TLS)")
        client = kestrix.Kestrix(kestrix.Credentials("you@example.com", "secret"),
                                 kestrix.Config.dev())
        tour(client)
        stream(client, fakes.vela)
        del client  # before the servers stop
    finally:
        kestrix._redirect()
        fakes.stop()
