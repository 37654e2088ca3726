# Copyright (c) Kestrix developers.
"""The argument layer: every TypeError text, checked through the public functions."""

import pytest

import kestrix
from kestrix import Credentials, all_greeks, implied_volatility, to_dataframe, to_polars

NUMS = (100, 100, 0.05, 0.0, 1.0, 10.45)


class Raises:
    """A number whose float conversion raises the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class TypeErrorChild(TypeError):
    pass


@pytest.mark.parametrize("call, error, message", [
    # arity and keywords
    (lambda: all_greeks(), TypeError,
     "all_greeks() missing 7 required positional arguments: 'spot', 'strike', 'rate', "
     "'div_yield', 'tte', 'option_price', and 'is_call'"),
    (lambda: all_greeks(*NUMS), TypeError,
     "all_greeks() missing 1 required positional argument: 'is_call'"),
    (lambda: implied_volatility(*NUMS[:5]), TypeError,
     "implied_volatility() missing 2 required positional arguments: 'option_price' and "
     "'is_call'"),
    (lambda: all_greeks(*NUMS, True, 8), TypeError,
     "all_greeks() takes 7 positional arguments but 8 were given"),
    (lambda: to_dataframe([], []), TypeError,
     "to_dataframe() takes 1 positional arguments but 2 were given"),
    (lambda: Credentials("a", "b", "c"), TypeError,
     "Credentials.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: Credentials(), TypeError,
     "Credentials.__new__() missing 2 required positional arguments: 'email' and 'password'"),
    (lambda: Credentials.from_file(), TypeError,
     "Credentials.from_file() missing 1 required positional argument: 'path'"),
    (lambda: implied_volatility(*NUMS, True, volatility=1), TypeError,
     "implied_volatility() got an unexpected keyword argument 'volatility'"),
    (lambda: all_greeks(*NUMS, True, spot=1), TypeError,
     "all_greeks() got multiple values for argument 'spot'"),
    (lambda: Credentials("a", email="b"), TypeError,
     "Credentials.__new__() got multiple values for argument 'email'"),
    (lambda: to_polars(ticks=[], extra=1), TypeError,
     "to_polars() got an unexpected keyword argument 'extra'"),
    # too many positional arguments is found before an unknown keyword
    (lambda: to_dataframe([], [], bogus=1), TypeError,
     "to_dataframe() takes 1 positional arguments but 2 were given"),
    # types, checked in parameter order
    (lambda: all_greeks("100", *NUMS[1:], True), TypeError,
     "argument 'spot': must be real number, not str"),
    (lambda: all_greeks(*NUMS[:5], None, True), TypeError,
     "argument 'option_price': must be real number, not NoneType"),
    (lambda: all_greeks(*NUMS, 1), TypeError,
     "argument 'is_call': 'int' object is not an instance of 'bool'"),
    (lambda: all_greeks(*NUMS, None), TypeError,
     "argument 'is_call': 'None' is not an instance of 'bool'"),
    (lambda: all_greeks("x", *NUMS[1:], 1), TypeError,
     "argument 'spot': must be real number, not str"),
    (lambda: Credentials(1, 2), TypeError,
     "argument 'email': 'int' object is not an instance of 'str'"),
    (lambda: Credentials("a@b.c", b"pw"), TypeError,
     "argument 'password': 'bytes' object is not an instance of 'str'"),
    (lambda: Credentials(None, "pw"), TypeError,
     "argument 'email': 'None' is not an instance of 'str'"),
    (lambda: to_dataframe("[{}]"), TypeError, "argument 'ticks': a str cannot be taken as a list"),
    (lambda: to_polars(5), TypeError,
     "argument 'ticks': 'int' object is not an instance of 'Sequence'"),
    (lambda: to_dataframe({1: 2}), TypeError,
     "argument 'ticks': 'dict' object is not an instance of 'Sequence'"),
    (lambda: to_dataframe({1, 2}), TypeError,
     "argument 'ticks': 'set' object is not an instance of 'Sequence'"),
    (lambda: to_dataframe(x for x in []), TypeError,
     "argument 'ticks': 'generator' object is not an instance of 'Sequence'"),
    (lambda: to_polars(None), TypeError, "argument 'ticks': 'None' is not an instance of 'Sequence'"),
    # only a TypeError itself gets the parameter's name; anything else passes unchanged
    (lambda: all_greeks(Raises(TypeError("boom")), *NUMS[1:], True), TypeError,
     "argument 'spot': boom"),
    (lambda: all_greeks(Raises(TypeErrorChild("boom")), *NUMS[1:], True), TypeErrorChild,
     "boom"),
    (lambda: all_greeks(*NUMS[:2], Raises(ValueError("no")), *NUMS[3:], True), ValueError, "no"),
    (lambda: Credentials("a\ud800", "pw"), UnicodeEncodeError, None),
])
def test_argument_errors(call, error, message):
    with pytest.raises(BaseException) as e:
        call()
    assert type(e.value) is error
    if message is not None:
        assert str(e.value) == message


def test_lone_surrogate_message_does_not_name_the_parameter():
    with pytest.raises(UnicodeEncodeError) as e:
        Credentials("a@b.c", "\udcff")
    assert "password" not in str(e.value)


def test_first_bad_argument_wins():
    with pytest.raises(TypeError, match="^argument 'strike': "):
        all_greeks(1, "strike", "rate", 0, 0, 0, 1)


def test_no_argument_methods_refuse_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        kestrix.Config.production(1)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        kestrix.Config.dev(x=1)
