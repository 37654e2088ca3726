# Copyright (c) Kestrix developers.
"""The streaming methods end to end: start_streaming logs in at a fake VELA server (in the child
process of the fake servers, on loopback), the subscription methods send their frames, frames the
server pushes come back as dicts from next_event, and stopping, shutting down and the ways a
connection ends behave as the class describes."""

import gc
import resource
import struct
import threading
import time

import pytest

from fake_servers import GUARD_SECONDS, fit_row

GUARD_MS = GUARD_SECONDS * 1000
NOT_STARTED = "streaming not started -- call start_streaming() first"

# Message codes of the streaming protocol.
CREDENTIALS, METADATA, ERROR, DISCONNECTED, CONTRACT = 0, 3, 11, 12, 20
QUOTE, TRADE, OPEN_INTEREST, OHLCVC = 21, 22, 23, 24
START, STOP, REQ_RESPONSE = 30, 32, 40

SPY = bytes([0x06, 0x03]) + b"SPY" + bytes([0x00])
SPY_CALL = bytes([0x0F, 0x03]) + b"SPY" + bytes([0x01]) + struct.pack(">iBi", 20240119, 1, 470000)
SPY_PUT = bytes([0x0F, 0x03]) + b"SPY" + bytes([0x01]) + struct.pack(">iBi", 20240119, 0, -5)


def be32(*values):
    return struct.pack(">" + "i" * len(values), *values)


def control(kind, detail=None, id=None):
    return {"kind": kind, "detail": detail, "id": id}


@pytest.fixture
def streaming(fake_servers, connect):
    """start(script, method): fresh fake servers and a client streaming from them, whose first
    event (the login) has been taken."""

    def start(script=None, method="start_streaming"):
        fake = fake_servers({"announce": False, **(script or {})})
        client = connect()
        assert getattr(client, method)() is None
        assert client.next_event(GUARD_MS) == control("login_success", "test-permissions")
        return fake, client

    return start


def test_start_logs_in_with_the_credentials(fake_servers, connect):
    fake = fake_servers({"announce": False, "vela_login": {"metadata": "realtime,options"}})
    client = connect()
    assert repr(client) == "Kestrix(historical=connected, streaming=none)"
    assert client.is_streaming() is False
    assert client.start_streaming() is None
    assert client.is_streaming() is True
    assert repr(client) == "Kestrix(historical=connected, streaming=connected)"
    [(connection, payload)] = fake.wait_vela_frames(CREDENTIALS, 1)
    assert payload == bytes([0, 0, 16]) + b"user@example.com" + b"secret"
    event = client.next_event(GUARD_MS)
    assert event == control("login_success", "realtime,options")
    assert list(event) == ["kind", "detail", "id"]


SUBSCRIPTIONS = [
    ("subscribe_quotes", ("SPY",), QUOTE, SPY),
    ("subscribe_trades", ("SPY",), TRADE, SPY),
    ("subscribe_open_interest", ("SPY",), OPEN_INTEREST, SPY),
    ("subscribe_option_quotes", ("SPY", 20240119, True, 470000), QUOTE, SPY_CALL),
    ("subscribe_option_trades", ("SPY", 20240119, False, -5), TRADE, SPY_PUT),
    ("subscribe_option_open_interest", ("SPY", 20240119, True, 470000), OPEN_INTEREST, SPY_CALL),
    ("subscribe_full_trades", ("index",), TRADE, bytes([2])),
    ("subscribe_full_trades", ("Stock",), TRADE, bytes([0])),
    ("subscribe_full_trades", ("OPTION",), TRADE, bytes([1])),
    ("unsubscribe_quotes", ("SPY",), 51, SPY),
    ("unsubscribe_trades", ("SPY",), 52, SPY),
    ("unsubscribe_open_interest", ("SPY",), 53, SPY),
    ("unsubscribe_option_quotes", ("SPY", 20240119, True, 470000), 51, SPY_CALL),
    ("unsubscribe_option_trades", ("SPY", 20240119, False, -5), 52, SPY_PUT),
]


@pytest.mark.parametrize("method", ["start_streaming", "start_streaming_no_ohlcvc"])
def test_subscriptions_send_frames_and_return_request_ids(streaming, method):
    fake, client = streaming(method=method)
    for i, (name, args, _, _) in enumerate(SUBSCRIPTIONS):
        assert getattr(client, name)(*args) == i + 1, name
    fake.wait_vela_frames(52, 2)
    sent = [(code, payload) for _, code, payload in fake.vela_frames()
            if code not in (CREDENTIALS, 10)]  # pings come and go
    assert sent == [(code, be32(i + 1) + record)
                    for i, (_, _, code, record) in enumerate(SUBSCRIPTIONS)]
    # Every subscription was followed by its unsubscription except option open interest, which
    # has no unsubscribe method; full trades are not listed.
    assert client.active_subscriptions() == [
        {"kind": "OpenInterest", "contract": "SPY OPTION 20240119 C 470000"}]


def test_active_subscriptions_in_order(streaming):
    _, client = streaming()
    assert client.active_subscriptions() == []
    client.subscribe_quotes("SPY")
    client.subscribe_trades(symbol="SPY")
    client.subscribe_full_trades("STOCK")
    client.subscribe_option_quotes(symbol="SPY", exp_date=20240119, is_call=False, strike=-5)
    assert client.active_subscriptions() == [
        {"kind": "Quote", "contract": "SPY STOCK"},
        {"kind": "Trade", "contract": "SPY STOCK"},
        {"kind": "Quote", "contract": "SPY OPTION 20240119 P -5"},
    ]


QUOTE_ROW = [5, 34200000, 10, 11, 15025, 12, 20, 21, 15030, 22, 8, 20240102]
TRADE_ROW = [6, 34200100, 7, 91, 92, 93, 94, 1, 100, 4, 12345, 5, 6, 2, 3, 25, 20240102]
BAR_ROW = [8, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102]
BAR_TRADE_ROW = [8, 34200100, 1, 0, 0, 0, 0, 0, 50, 0, 112, 0, 0, 0, 0, 8, 20240102]

# Frames the server pushes, and the dicts next_event gives for them, in order.
EVENTS = [
    pytest.param(QUOTE, fit_row(QUOTE_ROW), [{
        "kind": "quote", "contract_id": 5, "ms_of_day": 34200000, "bid_size": 10,
        "bid_exchange": 11, "bid": 15025 / 100, "bid_condition": 12, "ask_size": 20,
        "ask_exchange": 21, "ask": 15030 / 100, "ask_condition": 22, "date": 20240102}],
        id="quote"),
    # A price type beyond 19 is kept as received, while the price uses 19.
    pytest.param(TRADE, fit_row(TRADE_ROW), [{
        "kind": "trade", "contract_id": 6, "ms_of_day": 34200100, "sequence": 7, "condition": 1,
        "size": 100, "exchange": 4, "price": 12345 * 10.0**9, "price_raw": 12345,
        "price_type": 25, "condition_flags": 5, "price_flags": 6, "volume_type": 2,
        "records_back": 3, "date": 20240102}], id="trade"),
    pytest.param(OPEN_INTEREST, fit_row([7, 34200200, 1500, 20240102]), [{
        "kind": "open_interest", "contract_id": 7, "ms_of_day": 34200200, "open_interest": 1500,
        "date": 20240102}], id="open-interest"),
    pytest.param(OHLCVC, fit_row(BAR_ROW), [{
        "kind": "ohlcvc", "contract_id": 8, "ms_of_day": 34200000, "open": 100 / 100,
        "high": 110 / 100, "low": 95 / 100, "close": 105 / 100, "volume": 700, "count": 10,
        "date": 20240102}], id="ohlcvc"),
    pytest.param(QUOTE, b"", [{"kind": "raw_data", "code": QUOTE, "payload": b""}],
                 id="raw-empty"),
    pytest.param(OHLCVC, b"\xff\xff",
                 [{"kind": "raw_data", "code": OHLCVC, "payload": b"\xff\xff"}], id="raw-bytes"),
    pytest.param(CONTRACT, be32(7) + SPY, [control("contract_assigned", "SPY STOCK", 7)],
                 id="contract"),
    pytest.param(CONTRACT, be32(-8) + SPY_CALL,
                 [control("contract_assigned", "SPY OPTION 20240119 C 470000", -8)],
                 id="contract-option"),
    pytest.param(REQ_RESPONSE, be32(1, 0), [control("req_response", "Subscribed", 1)],
                 id="subscribed"),
    pytest.param(REQ_RESPONSE, be32(2, 1), [control("req_response", "Error", 2)],
                 id="response-error"),
    pytest.param(REQ_RESPONSE, be32(3, 2), [control("req_response", "MaxStreamsReached", 3)],
                 id="max-streams"),
    pytest.param(REQ_RESPONSE, be32(4, 3), [control("req_response", "InvalidPerms", 4)],
                 id="invalid-perms"),
    pytest.param(REQ_RESPONSE, be32(5, 7), [control(
        "error",
        "failed to parse REQ_RESPONSE: VELA protocol error: unknown REQ_RESPONSE code: 7")],
        id="bad-response"),
    pytest.param(START, b"", [control("market_open")], id="market-open"),
    pytest.param(STOP, b"", [control("market_close")], id="market-close"),
    pytest.param(ERROR, "über".encode(), [control("server_error", "über")], id="server-error"),
    pytest.param(DISCONNECTED, bytes([0, 15]), [control("disconnected", "ServerRestarting")],
                 id="disconnected"),
    pytest.param(METADATA, b"again", [control("login_success", "again")], id="metadata"),
]


@pytest.mark.parametrize("code, payload, expected", EVENTS)
def test_pushed_frames_arrive_as_dicts(streaming, code, payload, expected):
    fake, client = streaming()
    fake.vela_push(code, payload)
    for want in expected:
        got = client.next_event(GUARD_MS)
        assert got == want
        assert list(got) == list(want)  # the keys in order
        assert [type(v) for v in got.values()] == [type(v) for v in want.values()]
    assert client.next_event(0) is None


@pytest.mark.parametrize("method, derived", [("start_streaming", True),
                                             ("start_streaming_no_ohlcvc", False)])
def test_bars_derived_from_trades_only_when_asked(streaming, method, derived):
    fake, client = streaming(method=method)
    fake.vela_push(OHLCVC, fit_row(BAR_ROW))
    fake.vela_push(TRADE, fit_row(BAR_TRADE_ROW))
    fake.vela_push(ERROR, b"end")
    kinds = [client.next_event(GUARD_MS) for _ in range(3 + derived)]
    assert [e["kind"] for e in kinds] == (["ohlcvc", "trade", "ohlcvc", "server_error"] if derived
                                         else ["ohlcvc", "trade", "server_error"])
    if derived:
        assert kinds[2] == {"kind": "ohlcvc", "contract_id": 8, "ms_of_day": 34200100,
                            "open": 100 / 100, "high": 112 / 100, "low": 95 / 100,
                            "close": 112 / 100, "volume": 750, "count": 11, "date": 20240102}


def test_contract_map_and_lookup(streaming):
    fake, client = streaming()
    assert client.contract_map() == {}
    fake.vela_push(CONTRACT, be32(7) + SPY)
    fake.vela_push(CONTRACT, be32(-8) + SPY_CALL)
    assert client.next_event(GUARD_MS)["id"] == 7
    assert client.next_event(GUARD_MS)["id"] == -8
    assert client.contract_map() == {7: "SPY STOCK", -8: "SPY OPTION 20240119 C 470000"}
    assert client.contract_lookup(7) == "SPY STOCK"
    assert client.contract_lookup(id=-8) == "SPY OPTION 20240119 C 470000"
    assert client.contract_lookup(9) is None
    fake.vela_push(START)
    assert client.next_event(GUARD_MS) == control("market_open")
    assert client.contract_map() == {}  # the market open forgets the ids
    assert client.contract_lookup(7) is None


def test_next_event_time_out_returns_none(streaming):
    fake, client = streaming()
    assert client.next_event(0) is None
    assert client.next_event(20) is None
    fake.vela_push(ERROR, b"a")
    fake.vela_push(ERROR, b"b")
    assert client.next_event(GUARD_MS)["detail"] == "a"
    # Once the second has arrived, a zero time-out returns it.
    assert client.next_event(GUARD_MS)["detail"] == "b"
    assert client.next_event(0) is None
    # A time-out too long for the clock waits without limit, until an event comes.
    fake.vela_push(ERROR, b"c")
    assert client.next_event(2**64 - 1)["detail"] == "c"


def test_an_empty_poll_returns_without_sleeping(streaming):
    """next_event(0) with nothing queued returns None at once. A timed wait on a deadline already
    passed would still sleep out the kernel's timer slack: one voluntary context switch a poll."""
    _, client = streaming()
    polls = 2000
    before = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw
    empty = sum(client.next_event(0) is None for _ in range(polls))
    switches = resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw - before
    assert empty == polls
    assert switches < polls // 10


def wait_in_thread(client, timeout_ms):
    """Starts a thread that calls next_event(timeout_ms); returns (thread, results list)."""
    results = []
    thread = threading.Thread(target=lambda: results.append(client.next_event(timeout_ms)))
    thread.start()
    return thread, results


def test_each_caller_keeps_its_own_time_out(streaming):
    fake, client = streaming()
    waiter, results = wait_in_thread(client, GUARD_MS)
    time.sleep(0.2)  # let it reach its wait (the checks below hold either way)
    # Not queued behind the long wait: a short time-out returns while the other still waits.
    assert client.next_event(0) is None
    assert client.next_event(10) is None
    assert waiter.is_alive() and results == []
    fake.vela_push(ERROR, b"for the waiter")
    waiter.join(GUARD_SECONDS)
    assert results == [control("server_error", "for the waiter")]


def test_each_event_reaches_exactly_one_caller(streaming):
    fake, client = streaming()
    waiters = [wait_in_thread(client, GUARD_MS) for _ in range(3)]
    for text in [b"1", b"2", b"3"]:
        fake.vela_push(ERROR, text)
    for thread, _ in waiters:
        thread.join(GUARD_SECONDS)
    got = sorted(results[0]["detail"] for _, results in waiters)
    assert got == ["1", "2", "3"]
    assert client.next_event(0) is None


FORWARDERS = [
    ("subscribe_quotes", ("SPY",)),
    ("subscribe_trades", ("SPY",)),
    ("subscribe_open_interest", ("SPY",)),
    ("subscribe_option_quotes", ("SPY", 20240119, True, 470000)),
    ("subscribe_option_trades", ("SPY", 20240119, True, 470000)),
    ("subscribe_option_open_interest", ("SPY", 20240119, True, 470000)),
    ("subscribe_full_trades", ("STOCK",)),
    ("unsubscribe_quotes", ("SPY",)),
    ("unsubscribe_trades", ("SPY",)),
    ("unsubscribe_open_interest", ("SPY",)),
    ("unsubscribe_option_quotes", ("SPY", 20240119, True, 470000)),
    ("unsubscribe_option_trades", ("SPY", 20240119, True, 470000)),
    ("contract_map", ()),
    ("contract_lookup", (1,)),
    ("active_subscriptions", ()),
]


def assert_not_started(client):
    assert client.is_streaming() is False
    assert repr(client) == "Kestrix(historical=connected, streaming=none)"
    for name, args in FORWARDERS:
        with pytest.raises(RuntimeError) as e:
            getattr(client, name)(*args)
        assert str(e.value) == "VELA connection error: " + NOT_STARTED, name


@pytest.mark.parametrize("when", ["never-started", "after-stop"])
def test_not_streaming_raises_the_not_started_errors(streaming, fake_servers, connect, when):
    if when == "never-started":
        fake_servers({"announce": False})
        client = connect()
    else:
        fake, client = streaming()
        client.subscribe_quotes("SPY")
        assert client.stop_streaming() is None
        [(_, payload)] = fake.wait_vela_frames(STOP, 1)
        assert payload == b"\x00"
        assert client.stop_streaming() is None  # again: nothing happens
    assert_not_started(client)
    with pytest.raises(RuntimeError) as e:
        client.next_event(0)
    assert str(e.value) == NOT_STARTED
    assert client.calendar_year("2024") == []  # the historical side is untouched


def test_stop_ends_a_waiting_next_event(streaming):
    _, client = streaming()
    waiter, results = wait_in_thread(client, GUARD_MS)
    time.sleep(0.2)  # let it reach its wait (the checks below hold either way)
    client.stop_streaming()
    waiter.join(GUARD_SECONDS)
    assert not waiter.is_alive() and results == [None]


def test_shutdown_keeps_the_buffered_events_then_gives_none(streaming):
    fake, client = streaming()
    fake.vela_push(CONTRACT, be32(1) + SPY)
    fake.vela_push(CONTRACT, be32(2) + SPY_CALL)
    # The map is filled before the event is published, and a stop hands every published event
    # over: once the map has the second id, both events are sure to be kept.
    deadline = time.monotonic() + GUARD_SECONDS
    while client.contract_lookup(2) is None:
        assert time.monotonic() < deadline
        time.sleep(0.01)
    assert client.shutdown() is None
    fake.wait_vela_frames(STOP, 1)
    assert_not_started(client)
    assert client.next_event(0)["id"] == 1
    assert client.next_event(GUARD_MS)["id"] == 2
    for _ in range(3):
        assert client.next_event(GUARD_MS) is None  # at once: the sender has gone
    assert client.calendar_year("2024") == []

    # A new start replaces the receiver.
    client.start_streaming()
    assert client.next_event(GUARD_MS) == control("login_success", "test-permissions")
    assert client.is_streaming()


@pytest.mark.parametrize("again", ["start_streaming", "start_streaming_no_ohlcvc"])
def test_a_second_start_raises_and_keeps_the_stream(streaming, again):
    fake, client = streaming()
    with pytest.raises(RuntimeError) as e:
        getattr(client, again)()
    assert str(e.value) == "VELA connection error: streaming already started"
    fake.vela_push(ERROR, b"still here")
    assert client.next_event(GUARD_MS) == control("server_error", "still here")
    assert client.subscribe_quotes("SPY") == 1
    assert [c for c, k, _ in fake.vela_frames() if k == CREDENTIALS] == [0]


def test_after_the_server_closes_streaming_stays_until_stopped(streaming):
    fake, client = streaming()
    fake.vela_push(ERROR, b"last")
    fake.vela("close")
    assert client.next_event(GUARD_MS) == control("server_error", "last")
    assert client.next_event(GUARD_MS) == control("disconnected", "Unspecified")
    for _ in range(3):
        assert client.next_event(GUARD_MS) is None  # at once: the sender has gone
    assert client.is_streaming() is True
    assert repr(client) == "Kestrix(historical=connected, streaming=connected)"
    with pytest.raises(RuntimeError) as e:
        client.subscribe_quotes("SPY")
    assert str(e.value) == "VELA connection error: not authenticated"
    with pytest.raises(RuntimeError) as e:
        client.start_streaming()
    assert str(e.value) == "VELA connection error: streaming already started"

    client.stop_streaming()
    client.start_streaming()  # logs in anew
    assert client.next_event(GUARD_MS) == control("login_success", "test-permissions")
    assert [c for c, k, _ in fake.vela_frames() if k == CREDENTIALS] == [0, 1]
    assert client.subscribe_quotes("SPY") == 1


def test_a_permanent_disconnect_stops_the_client(streaming):
    fake, client = streaming()
    fake.vela_push(DISCONNECTED, bytes([0, 6]))
    assert client.next_event(GUARD_MS) == control("disconnected", "AccountAlreadyConnected")
    assert client.next_event(GUARD_MS) is None
    assert client.is_streaming() is True
    with pytest.raises(RuntimeError) as e:
        client.subscribe_trades("SPY")
    assert str(e.value) == "VELA connection error: client is shut down"


def test_silence_ends_the_connection_as_timed_out(fake_servers, connect, hooks):
    fake = fake_servers({"announce": False})
    fake.redirect(hooks, vela_silence_timeout_ms=200)
    client = connect()
    client.start_streaming()
    assert client.next_event(GUARD_MS)["kind"] == "login_success"
    assert client.next_event(GUARD_MS) == control("disconnected", "TimedOut")
    assert client.next_event(GUARD_MS) is None


@pytest.mark.parametrize("login, message", [
    ({"disconnect": 0}, "VELA disconnected: server rejected login: InvalidCredentials"),
    ({"error": "account locked"},
     "VELA connection error: server error during login: account locked"),
    ({"close": True}, "VELA connection error: connection closed during login handshake"),
])
def test_a_failed_start_leaves_streaming_off(fake_servers, connect, login, message):
    fake = fake_servers({"announce": False, "vela_login": login})
    client = connect()
    with pytest.raises(RuntimeError) as e:
        client.start_streaming()
    assert str(e.value) == message
    assert_not_started(client)
    with pytest.raises(RuntimeError) as e:
        client.next_event(0)
    assert str(e.value) == NOT_STARTED

    fake.vela("login metadata welcome")
    client.start_streaming_no_ohlcvc()
    assert client.next_event(GUARD_MS) == control("login_success", "welcome")


def test_a_root_too_long_raises_and_records_nothing(streaming):
    fake, client = streaming()
    with pytest.raises(RuntimeError) as e:
        client.subscribe_quotes("A" * 17)
    assert str(e.value) == "VELA protocol error: contract root too long: 17 bytes (max 16)"
    assert client.active_subscriptions() == []
    assert client.subscribe_quotes("A" * 16) == 2  # the failed request took an id
    [(_, payload)] = fake.wait_vela_frames(QUOTE, 1)
    assert payload == be32(2) + bytes([19, 16]) + b"A" * 16 + bytes([0])


OPTION_ARGS = ("SPY", 20240119, True, 470000)
OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("name, args, kwargs, error, message", [
    ("subscribe_quotes", (), {}, TypeError,
     "Kestrix.subscribe_quotes() missing 1 required positional argument: 'symbol'"),
    ("subscribe_quotes", ("SPY", "x"), {}, TypeError,
     "Kestrix.subscribe_quotes() takes 1 positional arguments but 2 were given"),
    ("unsubscribe_trades", (), {"sym": "SPY"}, TypeError,
     "Kestrix.unsubscribe_trades() got an unexpected keyword argument 'sym'"),
    ("subscribe_trades", (b"SPY",), {}, TypeError,
     "argument 'symbol': 'bytes' object is not an instance of 'str'"),
    ("subscribe_option_quotes", ("SPY", "20240119", True, 1), {}, TypeError,
     "argument 'exp_date': 'str' object cannot be interpreted as an integer"),
    ("subscribe_option_trades", ("SPY", 2**31, True, 1), {}, OverflowError,
     "argument 'exp_date': " + OUT_OF_RANGE),
    ("subscribe_option_open_interest", ("SPY", 1, 1, 1), {}, TypeError,
     "argument 'is_call': 'int' object is not an instance of 'bool'"),
    ("unsubscribe_option_quotes", ("SPY", 1, None, 1), {}, TypeError,
     "argument 'is_call': 'None' is not an instance of 'bool'"),
    ("unsubscribe_option_trades", ("SPY", 1, False, -2**31 - 1), {}, OverflowError,
     "argument 'strike': " + OUT_OF_RANGE),
    ("subscribe_option_quotes", (1, 2**40, 1, 1.5), {}, TypeError,
     "argument 'symbol': 'int' object is not an instance of 'str'"),  # the first failure wins
    ("subscribe_option_quotes", ("SPY",), {"exp_date": 1, "is_call": True}, TypeError,
     "Kestrix.subscribe_option_quotes() missing 1 required positional argument: 'strike'"),
    ("subscribe_full_trades", (None,), {}, TypeError,
     "argument 'sec_type': 'None' is not an instance of 'str'"),
    ("subscribe_full_trades", ("rate",), {}, ValueError,
     'unknown sec_type: "RATE" (expected STOCK, OPTION, or INDEX)'),
    ("subscribe_full_trades", ("stra\u00dfe",), {}, ValueError,
     'unknown sec_type: "STRASSE" (expected STOCK, OPTION, or INDEX)'),
    ("subscribe_full_trades", ('a"\n',), {}, ValueError,
     'unknown sec_type: "A\\"\\n" (expected STOCK, OPTION, or INDEX)'),
    ("contract_lookup", ("1",), {}, TypeError,
     "argument 'id': 'str' object cannot be interpreted as an integer"),
    ("contract_lookup", (2**31,), {}, OverflowError, "argument 'id': " + OUT_OF_RANGE),
    ("next_event", (-1,), {}, OverflowError, "argument 'timeout_ms': " + OUT_OF_RANGE),
    ("next_event", (2**64,), {}, OverflowError, "argument 'timeout_ms': " + OUT_OF_RANGE),
    ("next_event", (1.5,), {}, TypeError,
     "argument 'timeout_ms': 'float' object cannot be interpreted as an integer"),
    ("next_event", (), {}, TypeError,
     "Kestrix.next_event() missing 1 required positional argument: 'timeout_ms'"),
])
def test_argument_errors_come_before_anything_else(fake_servers, connect, name, args, kwargs,
                                                   error, message):
    # Not streaming: a call that got past its arguments would raise the not-started error.
    fake_servers({"announce": False})
    client = connect()
    with pytest.raises(error) as e:
        getattr(client, name)(*args, **kwargs)
    assert type(e.value) is error and str(e.value) == message


@pytest.mark.parametrize("name", ["start_streaming", "start_streaming_no_ohlcvc", "is_streaming",
                                  "contract_map", "active_subscriptions", "stop_streaming"])
def test_methods_without_parameters_refuse_arguments(fake_servers, connect, name):
    fake_servers({"announce": False})
    client = connect()
    with pytest.raises(TypeError):
        getattr(client, name)(1)
    assert client.is_streaming() is False


def test_destroying_the_client_stops_streaming(streaming):
    fake, client = streaming()
    del client
    gc.collect()
    [(_, payload)] = fake.wait_vela_frames(STOP, 1)
    assert payload == b"\x00"
