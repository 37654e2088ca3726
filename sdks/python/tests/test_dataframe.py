# Copyright (c) Kestrix developers.
"""to_dataframe and to_polars: the call they make, and what happens when the library is missing.

polars is not installable here, so its success path is checked only against a stub module that
records the call; nothing more is claimed about polars itself.
"""

import sys
import types

import pytest

import kestrix

PANDAS_MISSING = "pandas is required for DataFrame conversion. Install with: pip install pandas"
POLARS_MISSING = "polars is not installed. Install it with: pip install kestrix[polars]"

HELPERS = [
    pytest.param(kestrix.to_dataframe, "pandas", "DataFrame", PANDAS_MISSING, id="pandas"),
    pytest.param(kestrix.to_polars, "polars", "from_dicts", POLARS_MISSING, id="polars"),
]

TICKS = [{"ms_of_day": 1, "price": 1.5}, {"ms_of_day": 2, "price": 2.5}]


def stub_module(name, function, result=None, error=None):
    """A module whose `function` records its arguments and returns `result` or raises `error`."""
    module = types.ModuleType(name)
    module.calls = []

    def call(*args, **kwargs):
        module.calls.append((args, kwargs))
        if error is not None:
            raise error
        return result

    setattr(module, function, call)
    return module


@pytest.mark.parametrize("helper, library, function, missing", HELPERS)
@pytest.mark.parametrize("ticks", [TICKS, tuple(TICKS), []], ids=["list", "tuple", "empty"])
def test_call_contract(monkeypatch, helper, library, function, missing, ticks):
    stub = stub_module(library, function, result="frame")
    monkeypatch.setitem(sys.modules, library, stub)
    assert helper(ticks) == "frame"
    [(args, kwargs)] = stub.calls
    assert kwargs == {}
    [passed] = args
    assert type(passed) is list and passed is not ticks
    assert len(passed) == len(ticks)
    assert all(a is b for a, b in zip(passed, ticks))  # items as they are, unchecked


@pytest.mark.parametrize("helper, library, function, missing", HELPERS)
def test_items_are_not_checked(monkeypatch, helper, library, function, missing):
    stub = stub_module(library, function, result=None)
    monkeypatch.setitem(sys.modules, library, stub)
    assert helper([1, "x", None]) is None
    assert stub.calls[0][0][0] == [1, "x", None]


@pytest.mark.parametrize("helper, library, function, missing", HELPERS)
def test_library_errors_propagate_unchanged(monkeypatch, helper, library, function, missing):
    error = ValueError("bad frame")
    monkeypatch.setitem(sys.modules, library, stub_module(library, function, error=error))
    with pytest.raises(ValueError) as e:
        helper(TICKS)
    assert e.value is error


@pytest.mark.parametrize("helper, library, function, missing", HELPERS)
def test_not_installed(monkeypatch, helper, library, function, missing):
    monkeypatch.setitem(sys.modules, library, None)  # makes the import raise ImportError
    with pytest.raises(RuntimeError) as e:
        helper(TICKS)
    assert type(e.value) is RuntimeError
    assert str(e.value) == missing
    assert e.value.__cause__ is None and e.value.__context__ is None


class FailingImport:
    """A meta-path finder whose import of one name raises a chosen exception."""

    def __init__(self, name, exc):
        self.name, self.exc = name, exc

    def find_spec(self, name, path=None, target=None):
        if name == self.name:
            raise self.exc
        return None


@pytest.mark.parametrize("helper, library, function, missing", HELPERS)
@pytest.mark.parametrize("exc, expected", [
    (ModuleNotFoundError("gone"), RuntimeError),  # any ImportError means not installed
    (ImportError("broken binary"), RuntimeError),
    (ValueError("broken install"), ValueError),  # anything else propagates
    (KeyboardInterrupt(), KeyboardInterrupt),
])
def test_only_import_error_means_not_installed(monkeypatch, helper, library, function, missing,
                                               exc, expected):
    monkeypatch.delitem(sys.modules, library, raising=False)
    monkeypatch.setattr(sys, "meta_path", [FailingImport(library, exc)] + sys.meta_path)
    with pytest.raises(expected) as e:
        helper(TICKS)
    if expected is RuntimeError:
        assert str(e.value) == missing
    else:
        assert e.value is exc


def test_real_pandas_dataframe():
    pandas = pytest.importorskip("pandas")
    frame = kestrix.to_dataframe(TICKS)
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == ["ms_of_day", "price"]
    assert frame["price"].tolist() == [1.5, 2.5]
    assert kestrix.to_dataframe([]).empty


def test_real_pandas_on_converted_records(hooks):
    pandas = pytest.importorskip("pandas")
    rows = [[20240102, 1, 34200000, 57600000, 0], [20240103, 0, 0, 0, 1]]
    frame = kestrix.to_dataframe(hooks._convert_sample("calendar_day", rows))
    assert list(frame.columns) == ["date", "is_open", "open_time", "close_time", "status"]
    assert frame["is_open"].tolist() == [1, 0]
    assert isinstance(frame, pandas.DataFrame)
