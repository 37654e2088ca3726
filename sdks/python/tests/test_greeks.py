# Copyright (c) Kestrix developers.
"""all_greeks and implied_volatility against the calculator's reference values."""

import math

import pytest

import kestrix

KEYS = ["value", "delta", "gamma", "theta", "vega", "rho", "iv", "iv_error", "vanna", "charm",
        "vomma", "veta", "speed", "zomma", "color", "ultima", "d1", "d2", "dual_delta",
        "dual_gamma", "epsilon", "lambda"]

ATM_CALL = (100, 100, 0.05, 0.0, 1.0, 10.45, True)


def test_all_greeks_atm_call():
    g = kestrix.all_greeks(*ATM_CALL)
    assert list(g) == KEYS
    assert all(type(v) is float for v in g.values())
    assert g["iv"] == 0.199981689453125
    assert g["ultima"] == -100.0
    expected = dict(delta=0.636836, gamma=0.018764, theta=-0.017572, vega=37.523854,
                    rho=53.233686, vanna=-0.281515, charm=-0.065669, vomma=9.853405,
                    veta=16.463411, speed=-0.000516, zomma=-0.0889, color=-0.010531,
                    d1=0.350014, d2=0.150032, dual_delta=-0.532337, dual_gamma=0.018764,
                    epsilon=-63.683574, lambda_=6.094187)
    for key, value in expected.items():
        key = key.rstrip("_")
        assert g[key] == pytest.approx(value, abs=5e-7 if abs(value) < 1 else 5e-6), key
    assert g["iv_error"] == pytest.approx(-1.0666e-5, rel=1e-4)


@pytest.mark.parametrize("args, iv, error", [
    (ATM_CALL, 0.199981689453125, pytest.approx(-1.0666e-5, rel=1e-4)),
    ((100, 100, 0.05, 0.0, 0.0, 5.0, False), 0.0, 0.0),  # no time left
    ((100, 100, 0.05, 0.0, 1.0, 0.0, True), 0.0, 0.0),  # no price
    ((150, 100, 0.05, 0.0, 1.0, 40.0, True), 0.0, 0.37192643874821485),  # below intrinsic
    ((100, 100, 0.05, 0.0, 1.0, 200.0, True), 858993459.5, -0.5),  # unreachable price
])
def test_implied_volatility(args, iv, error):
    result = kestrix.implied_volatility(*args)
    assert type(result) is tuple and len(result) == 2
    assert all(type(v) is float for v in result)
    assert result[0] == iv
    assert result[1] == error


def test_all_greeks_put():
    g = kestrix.all_greeks(100, 100, 0.05, 0.0, 1.0, 5.57, False)
    assert g["iv"] == 0.19989013671875
    assert g["delta"] == pytest.approx(-0.363138, abs=5e-7)
    assert g["rho"] == pytest.approx(-41.883242, abs=5e-6)
    assert g["dual_delta"] == pytest.approx(0.418832, abs=5e-7)


def test_all_greeks_below_intrinsic_sets_only_value_iv_and_error():
    g = kestrix.all_greeks(150, 100, 0.05, 0.0, 1.0, 40.0, True)
    assert g["value"] == pytest.approx(54.877058, abs=5e-7)
    assert g["iv"] == 0.0 and g["iv_error"] == 0.37192643874821485
    assert [k for k, v in g.items() if v != 0.0] == ["value", "iv_error"]


def test_nan_input_gives_numbers_not_errors():
    g = kestrix.all_greeks(math.nan, 100, 0.05, 0.0, 1.0, 10.45, True)
    assert list(g) == KEYS and all(type(v) is float for v in g.values())


def test_keywords_in_any_order_give_the_positional_result():
    by_keyword = kestrix.all_greeks(is_call=True, option_price=10.45, tte=1, div_yield=0,
                                    rate=0.05, strike=100, spot=100)
    assert by_keyword == kestrix.all_greeks(*ATM_CALL)
    assert kestrix.implied_volatility(100, 100, 0.05, div_yield=0, tte=1, option_price=10.45,
                                      is_call=True) == kestrix.implied_volatility(*ATM_CALL)


class AsFloat:
    def __float__(self):
        return 100.0


class AsIndex:
    def __index__(self):
        return 100


def test_numbers_use_the_float_conversion():
    import decimal
    import fractions

    reference = kestrix.implied_volatility(*ATM_CALL)
    for spot in (100, 100.0, decimal.Decimal(100), fractions.Fraction(100), AsFloat(), AsIndex(),
                 True + 99):
        assert kestrix.implied_volatility(spot, *ATM_CALL[1:]) == reference


def test_numpy_bool_is_accepted_for_is_call():
    numpy = pytest.importorskip("numpy")
    assert kestrix.all_greeks(*ATM_CALL[:6], numpy.bool_(True)) == kestrix.all_greeks(*ATM_CALL)
    assert kestrix.all_greeks(*ATM_CALL[:6], numpy.bool_(False)) == kestrix.all_greeks(
        *ATM_CALL[:6], False)
