# Copyright (c) Kestrix developers.
"""Every record converter, fed C++ records with chosen field values through the test hook.

A row gives every field of the record in declaration order; the expected dict lists the keys in
insertion order with their exact values and types (an int 1 and a float 1.0 are told apart).
"""

import math

import pytest

I32_MIN, I32_MAX = -2**31, 2**31 - 1
I64_MIN, I64_MAX = -2**63, 2**63 - 1


def trade_row(price, price_type, **over):
    fields = dict(ms_of_day=34200000, sequence=7, ext_condition1=91, ext_condition2=92,
                  ext_condition3=93, ext_condition4=94, condition=1, size=100, exchange=4,
                  price=price, condition_flags=5, price_flags=6, volume_type=2, records_back=3,
                  price_type=price_type, date=20240102)
    fields.update(over)
    return list(fields.values())


def trade_dict(price, price_raw, price_type):
    return [("ms_of_day", 34200000), ("sequence", 7), ("condition", 1), ("size", 100),
            ("exchange", 4), ("price", price), ("price_raw", price_raw),
            ("price_type", price_type), ("condition_flags", 5), ("price_flags", 6),
            ("volume_type", 2), ("records_back", 3), ("date", 20240102)]


GREEKS_NAMES = ["implied_volatility", "delta", "gamma", "theta", "vega", "rho", "iv_error",
                "vanna", "charm", "vomma", "veta", "speed", "zomma", "color", "ultima", "d1",
                "d2", "dual_delta", "dual_gamma", "epsilon", "lambda", "vera"]
GREEKS_VALUES = [0.25 + i / 8 for i in range(22)]  # distinct and exact
GREEKS = dict(zip(GREEKS_NAMES, GREEKS_VALUES))

CASES = [
    # kind, row, expected items
    pytest.param("trade", trade_row(12345, 8), trade_dict(123.45, 12345, 8), id="trade"),
    pytest.param("trade", trade_row(12345, 0), trade_dict(0.0, 12345, 0), id="trade-type0"),
    pytest.param("trade", trade_row(-7, 25), trade_dict(-7e9, -7, 25), id="trade-type25"),
    pytest.param("trade", trade_row(12345, -3), trade_dict(0.0, 12345, -3), id="trade-type-3"),
    pytest.param("trade", trade_row(I32_MIN, 10), trade_dict(float(I32_MIN), I32_MIN, 10),
                 id="trade-min-raw"),
    pytest.param("trade", trade_row(I32_MAX, 19), trade_dict(I32_MAX * 1e9, I32_MAX, 19),
                 id="trade-max-raw"),
    pytest.param(
        "quote", [1, 10, 11, 15025, 12, 20, 21, 15030, 22, 8, 20240103],
        [("ms_of_day", 1), ("bid_size", 10), ("bid_exchange", 11), ("bid", 150.25),
         ("bid_condition", 12), ("ask_size", 20), ("ask_exchange", 21), ("ask", 150.3),
         ("ask_condition", 22), ("date", 20240103)], id="quote"),
    pytest.param(
        "quote", [1, 10, 11, 15025, 12, 20, 21, 15030, 22, 0, 20240103],
        [("ms_of_day", 1), ("bid_size", 10), ("bid_exchange", 11), ("bid", 0.0),
         ("bid_condition", 12), ("ask_size", 20), ("ask_exchange", 21), ("ask", 0.0),
         ("ask_condition", 22), ("date", 20240103)], id="quote-type0"),
    pytest.param(
        "trade_quote",
        [2, 3, 91, 92, 93, 94, 4, 5, 6, 12345, 95, 96, 97, 98,  # trade part
         7, 8, 9, 15025, 99, 10, 11, 15030, 100, 8,  # quote part, quote_price_type 8
         7, 20240104],  # price_type 7, date
        [("ms_of_day", 2), ("sequence", 3), ("condition", 4), ("size", 5), ("exchange", 6),
         ("price", 12.345), ("bid", 150.25), ("bid_size", 8), ("ask", 150.3), ("ask_size", 10),
         ("date", 20240104)], id="trade_quote-two-price-types"),
    pytest.param(
        "ohlc", [3, 100, 200, 50, 150, I32_MAX, I32_MIN, 9, 20240105],
        [("ms_of_day", 3), ("open", 10.0), ("high", 20.0), ("low", 5.0), ("close", 15.0),
         ("volume", I32_MAX), ("count", I32_MIN), ("date", 20240105)], id="ohlc"),
    pytest.param(
        "eod",
        [4, 99, 1000, 2000, 500, 1500, 10, 11, 12, 13, 1499, 14, 15, 16, 1501, 17, 11, 20240106],
        [("ms_of_day", 4), ("open", 10000.0), ("high", 20000.0), ("low", 5000.0),
         ("close", 15000.0), ("volume", 10), ("count", 11), ("bid", 14990.0), ("ask", 15010.0),
         ("date", 20240106)], id="eod"),
    pytest.param(
        "price", [5, 15025, 8, 20240107],
        [("ms_of_day", 5), ("price", 150.25), ("price_type", 8), ("date", 20240107)],
        id="price"),
    pytest.param(
        "price", [5, 1, 25, 20240107],
        [("ms_of_day", 5), ("price", 1e9), ("price_type", 25), ("date", 20240107)],
        id="price-type25"),
    pytest.param(
        "price", [5, 15025, -3, 20240107],
        [("ms_of_day", 5), ("price", 0.0), ("price_type", -3), ("date", 20240107)],
        id="price-type-3"),
    pytest.param(
        "iv", [6, 0.5, -1e-5, 20240108],
        [("ms_of_day", 6), ("implied_volatility", 0.5), ("iv_error", -1e-5), ("date", 20240108)],
        id="iv"),
    pytest.param(
        "greeks", [7] + GREEKS_VALUES + [20240109],
        [("ms_of_day", 7)] + [(k, GREEKS[k]) for k in GREEKS_NAMES[:7]] + [("date", 20240109)]
        + [(k, GREEKS[k]) for k in GREEKS_NAMES[7:]], id="greeks-24-keys"),
    pytest.param(
        "market_value", [8, 10_000_000_000, I64_MAX, I64_MIN, 0, -1, 20240110],
        [("ms_of_day", 8), ("market_cap", 10_000_000_000), ("shares_outstanding", I64_MAX),
         ("enterprise_value", I64_MIN), ("book_value", 0), ("free_float", -1),
         ("date", 20240110)], id="market_value-64bit"),
    pytest.param(
        "interest_rate", [9, 0.0525, 20240111],
        [("ms_of_day", 9), ("rate", 0.0525), ("date", 20240111)], id="interest_rate"),
    pytest.param(
        "open_interest", [10, 123456, 20240112],
        [("ms_of_day", 10), ("open_interest", 123456), ("date", 20240112)], id="open_interest"),
    pytest.param(
        "calendar_day", [20240113, 1, 34200000, 57600000, 2],
        [("date", 20240113), ("is_open", 1), ("open_time", 34200000),
         ("close_time", 57600000), ("status", 2)], id="calendar_day"),
    pytest.param(
        "option_contract", ["SPXW", 20240119, 4500000, 67, 3],
        [("root", "SPXW"), ("expiration", 20240119), ("strike", 4500000), ("right", 67),
         ("strike_price_type", 3)], id="option_contract"),
    pytest.param(
        "option_contract", ["", 0, 0, 0, 0],
        [("root", ""), ("expiration", 0), ("strike", 0), ("right", 0),
         ("strike_price_type", 0)], id="option_contract-empty-root"),
]


def typed(items):
    return [(key, type(value), value) for key, value in items]


@pytest.mark.parametrize("kind, row, expected", CASES)
def test_converter(hooks, kind, row, expected):
    [converted] = hooks._convert_sample(kind, [row])
    assert type(converted) is dict
    assert typed(converted.items()) == typed(expected)


def test_prices_are_one_ieee_operation(hooks):
    # Division for types 1..9 (not multiplication by a reciprocal), multiplication above 10.
    [d] = hooks._convert_sample("price", [[0, 123456789, 1, 0]])
    assert d["price"] == 123456789 / 1e9
    [d] = hooks._convert_sample("price", [[0, 3, 12, 0]])
    assert d["price"] == 300.0


def test_non_finite_floats_pass_unchanged(hooks):
    values = [math.nan, math.inf, -math.inf] + [0.0] * 19
    [d] = hooks._convert_sample("greeks", [[0] + values + [0]])
    assert math.isnan(d["implied_volatility"])
    assert d["delta"] == math.inf and d["gamma"] == -math.inf


def test_rows_convert_in_order_into_a_new_list(hooks):
    rows = [[i, i * 10, 20240101 + i] for i in range(5)]
    result = hooks._convert_sample("open_interest", rows)
    assert [d["open_interest"] for d in result] == [0, 10, 20, 30, 40]
    assert hooks._convert_sample("open_interest", []) == []
    a, b = hooks._convert_sample("open_interest", [rows[0], rows[0]])
    assert a == b and a is not b


@pytest.mark.parametrize("row, error, message", [
    ([2**31, 0, 0], OverflowError, "argument 'rows': out of range integral type conversion "
                                   "attempted"),
    ([-2**31 - 1, 0, 0], OverflowError, "argument 'rows': out of range integral type conversion "
                                        "attempted"),
    ([1.5, 0, 0], TypeError, "argument 'rows': 'float' object cannot be interpreted as an "
                             "integer"),
    ([1, 2], ValueError, "open_interest takes 3 values, got 2"),
    ([1, 2, 3, 4], ValueError, "open_interest takes 3 values, got 4"),
])
def test_hook_rejects_bad_rows(hooks, row, error, message):
    with pytest.raises(error) as e:
        hooks._convert_sample("open_interest", [row])
    assert type(e.value) is error
    assert str(e.value) == message
