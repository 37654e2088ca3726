# Copyright (c) Kestrix developers.
"""The four DataFrame methods: built column by column, they must give exactly what pandas builds
from the list of dicts of their base method (columns, order, dtypes, values, index)."""

import gc
import mmap
import sys

import pytest

from fake_servers import price, table

pandas = pytest.importorskip("pandas")

PANDAS_MISSING = "pandas is required for DataFrame conversion. Install with: pip install pandas"

TRADE = ["ms_of_day", "sequence", "ext_condition1", "ext_condition2", "ext_condition3",
         "ext_condition4", "condition", "size", "exchange", "price", "condition_flags",
         "price_flags", "volume_type", "records_back", "price_type", "date"]
QUOTE = ["ms_of_day", "bid_size", "bid_exchange", "bid", "bid_condition", "ask_size",
         "ask_exchange", "ask", "ask_condition", "price_type", "date"]
OHLC = ["ms_of_day", "open", "high", "low", "close", "volume", "count", "price_type", "date"]
EOD = ["ms_of_day", "ms_of_day2", "open", "high", "low", "close", "volume", "count", "bid_size",
       "bid_exchange", "bid", "bid_condition", "ask_size", "ask_exchange", "ask",
       "ask_condition", "price_type", "date"]


def rows(headers, count):
    """Rows with distinct values, negative and 32-bit extreme ones, and every price type kind
    (0, scaled down, scaled up, clamped)."""
    price_types = [8, 0, 12, 25, 4]
    out = []
    for i in range(count):
        pt = price_types[i % len(price_types)]
        row = []
        for j, name in enumerate(headers):
            if name in ("price", "bid", "ask", "open", "high", "low", "close"):
                row.append(price([12345 + 17 * i + j, -2**31, 2**31 - 1][i % 3] if j % 2 else
                                 12345 + i, pt))
            elif name == "price_type":
                row.append(pt)
            else:
                row.append([i * 1000 + j, -i - j, 2**31 - 1 - i][i % 3])
        out.append(row)
    return out


# base method, arguments, gRPC method, headers
METHODS = [
    ("stock_history_eod", ("AAPL", "20240102", "20240105"), "GetStockHistoryEod", EOD),
    ("stock_history_ohlc", ("AAPL", "20240102", "60000"), "GetStockHistoryOhlc", OHLC),
    ("stock_history_trade", ("AAPL", "20240102"), "GetStockHistoryTrade", TRADE),
    ("stock_history_quote", ("AAPL", "20240102", "0"), "GetStockHistoryQuote", QUOTE),
]


# A column's memory starts at one page and doubles: row counts at and just past those points.
PAGE_ROWS = mmap.PAGESIZE // 8
COUNTS = [0, 1, 7, PAGE_ROWS, PAGE_ROWS + 1, 4 * PAGE_ROWS + 1]


def frame_and_dicts(fake_servers, connect, method, args, grpc_method, headers, count):
    """The _df method's frame, and pandas.DataFrame of the base method's dicts, for one answer."""
    answer = table(headers, rows(headers, count), rows_per_chunk=max(3, count // 4), zstd=True)
    fake = fake_servers({"kora": {"/BetaEndpoints.BetaVelmora/" + grpc_method: [answer]}})
    client = connect()
    frame = getattr(client, method + "_df")(*args)
    expected = pandas.DataFrame(getattr(client, method)(*args))
    assert [fake.next_request()[0] for _ in range(2)] == [grpc_method] * 2
    return frame, expected


def owner_of(array):
    """The object at the end of an array's chain of bases."""
    while getattr(array, "base", None) is not None:
        array = array.base
    return array


@pytest.mark.parametrize("count", COUNTS)
@pytest.mark.parametrize("method, args, grpc_method, headers", METHODS,
                         ids=[m[0] for m in METHODS])
def test_frame_equals_pandas_of_the_dicts(fake_servers, connect, method, args, grpc_method,
                                          headers, count):
    frame, expected = frame_and_dicts(fake_servers, connect, method, args, grpc_method, headers,
                                      count)
    assert type(frame) is pandas.DataFrame
    pandas.testing.assert_frame_equal(frame, expected, check_exact=True, check_index_type=True,
                                      check_column_type=True)
    assert list(frame.columns) == list(expected.columns)
    assert list(frame.dtypes) == list(expected.dtypes)
    assert type(frame.index) is type(expected.index)
    if count:
        assert set(map(str, frame.dtypes)) == {"int64", "float64"}
        # The columns are the module's blocks, not copies, and writable like pandas' own arrays.
        assert {type(owner_of(frame[key].to_numpy())).__name__ for key in frame} == {
            "_ColumnBlock"}
        frame.iloc[0, 0] = 1


def internals_changed(monkeypatch, error=TypeError):
    """pandas internals unlike those the module knows; returns the list of calls made to them."""
    calls = []

    def make_block(*args, **kwargs):
        calls.append(args)
        raise error("make_block() got an unexpected keyword argument 'placement'")

    monkeypatch.setattr("pandas.core.internals.api.make_block", make_block)
    return calls


@pytest.mark.parametrize("count", [0, 7, PAGE_ROWS + 1])
@pytest.mark.parametrize("method, args, grpc_method, headers", METHODS,
                         ids=[m[0] for m in METHODS])
@pytest.mark.parametrize("version, tried", [("9.0.0", False), (pandas.__version__, True)],
                         ids=["unknown-version", "changed-internals"])
def test_frame_without_pandas_internals(fake_servers, connect, monkeypatch, version, tried,
                                        method, args, grpc_method, headers, count):
    """An unknown version goes straight to the public constructor; a known one whose internals
    fail goes there after trying them. Either way the frame is the same, and not copied."""
    monkeypatch.setattr(pandas, "__version__", version)
    calls = internals_changed(monkeypatch)
    frame, expected = frame_and_dicts(fake_servers, connect, method, args, grpc_method, headers,
                                      count)
    assert bool(calls) == (tried and count > 0)
    pandas.testing.assert_frame_equal(frame, expected, check_exact=True, check_index_type=True,
                                      check_column_type=True)
    assert list(frame.dtypes) == list(expected.dtypes)
    if count:
        assert {type(owner_of(frame[key].to_numpy())).__name__ for key in frame} == {
            "_ColumnBlock"}
        frame.iloc[0, 0] = 1


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
def test_frame_internals_error_other_than_a_change_propagates(fake_servers, connect,
                                                                monkeypatch, error):
    internals_changed(monkeypatch, error)
    fake_servers({"kora": {"/BetaEndpoints.BetaVelmora/GetStockHistoryTrade": [
        table(TRADE, rows(TRADE, 3))]}})
    with pytest.raises(error):
        connect().stock_history_trade_df("AAPL", "20240102")


def mapped(address):
    with open("/proc/self/maps") as maps:
        for line in maps:
            start, end = (int(bound, 16) for bound in line.split()[0].split("-"))
            if start <= address < end:
                return True
    return False


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/maps")
def test_columns_outlive_their_frame(fake_servers, connect):
    count = PAGE_ROWS + 1
    frame, expected = frame_and_dicts(fake_servers, connect, *METHODS[2], count)
    price, size = frame["price"], frame["size"].to_numpy()
    address = size.__array_interface__["data"][0]
    del frame
    gc.collect()
    assert mapped(address)
    pandas.testing.assert_series_equal(price, expected["price"], check_exact=True)
    assert size.tolist() == expected["size"].tolist()
    del price, size
    gc.collect()
    assert not mapped(address)  # the last view gone, the block goes back to the system


def test_frame_method_without_pandas_requests_then_raises(fake_servers, connect, monkeypatch):
    fake = fake_servers()
    client = connect()
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(RuntimeError) as e:
        client.stock_history_trade_df("AAPL", "20240102")
    assert str(e.value) == PANDAS_MISSING
    assert e.value.__context__ is None  # the ImportError is dropped, not chained
    assert fake.next_request()[0] == "GetStockHistoryTrade"


def test_frame_method_failure_does_not_import_pandas(fake_servers, connect, monkeypatch):
    fake_servers({"kora": {"/BetaEndpoints.BetaVelmora/GetStockHistoryEod": [{"code": 13,
                                                                           "message": "x"}]}})
    client = connect()
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(RuntimeError, match=r"^gRPC status: "):
        client.stock_history_eod_df("AAPL", "20240102", "20240105")


@pytest.mark.parametrize("method, args, grpc_method, headers", METHODS,
                         ids=[m[0] for m in METHODS])
def test_frame_status_after_chunks_raises_with_no_result(fake_servers, connect, method, args,
                                                          grpc_method, headers):
    fake_servers({"kora": {"/BetaEndpoints.BetaVelmora/" + grpc_method: [
        table(headers, rows(headers, 40), rows_per_chunk=1, code=14, message="late"),
        table(headers, rows(headers, 4), rows_per_chunk=1),
    ]}})
    client = connect()
    frame = None
    with pytest.raises(RuntimeError) as e:
        frame = getattr(client, method + "_df")(*args)
    assert frame is None
    assert str(e.value) == ("gRPC status: code: 'The service is currently unavailable', "
                            "message: \"late\"")
    # The next call goes through, its columns untouched by the failed one.
    frame = getattr(client, method + "_df")(*args)
    expected = pandas.DataFrame(getattr(client, method)(*args))
    pandas.testing.assert_frame_equal(frame, expected, check_exact=True)
