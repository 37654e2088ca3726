# Copyright (c) Kestrix developers.
"""How library errors and internal failures reach Python (through the test hook)."""

import pytest

STATUS_TEXT = "gRPC status: code: 'The service is currently unavailable', message: \"boom\""

CASES = [
    ("auth", "invalid credentials (server returned 401/404)", ConnectionError,
     "invalid credentials (server returned 401/404)"),
    ("config", "invalid date '2024-01-02': expected YYYYMMDD format (8 digits)", ValueError,
     "invalid date '2024-01-02': expected YYYYMMDD format (8 digits)"),
    ("config", "", ValueError, ""),
    ("transport", "transport error", RuntimeError, "gRPC transport error: transport error"),
    ("status", "boom", RuntimeError, STATUS_TEXT),
    ("decompress", "x", RuntimeError, "Decompression failed: x"),
    ("decode", "x", RuntimeError, "Protobuf decode failed: x"),
    ("no_data", "ignored", RuntimeError, "No data returned"),
    ("vela_connection", "streaming already started", RuntimeError,
     "VELA connection error: streaming already started"),
    ("vela_protocol", "x", RuntimeError, "VELA protocol error: x"),
    ("vela_disconnected", "x", RuntimeError, "VELA disconnected: x"),
    ("http", "x", RuntimeError, "HTTP error: x"),
    ("io", "x", RuntimeError, "IO error: x"),
    ("tls", "x", RuntimeError, "TLS error: x"),
    ("io", "ünïcødé ✓", RuntimeError, "IO error: ünïcødé ✓"),
]


@pytest.mark.parametrize("kind, detail, error, message", CASES)
def test_error_mapping(hooks, kind, detail, error, message):
    with pytest.raises(error) as e:
        hooks._raise_error(kind, detail)
    assert type(e.value) is error
    assert str(e.value) == message


def test_panic_is_a_base_exception_that_except_exception_misses(hooks):
    with pytest.raises(BaseException) as e:
        try:
            hooks._raise_error("panic", "invariant broken")
        except Exception:  # must not catch it
            pytest.fail("the panic exception was caught as an Exception")
    panic = type(e.value)
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert panic.__name__ == "PanicException"
    assert str(e.value) == "invariant broken"


def test_panic_exception_is_one_class_and_not_a_module_attribute(hooks):
    seen = set()
    for _ in range(2):
        try:
            hooks._raise_error("panic", "x")
        except BaseException as e:  # noqa: B036 -- the panic is a BaseException by design
            seen.add(type(e))
    assert len(seen) == 1
    assert not any(isinstance(v, type) and issubclass(v, BaseException)
                   for v in vars(hooks).values())


def test_module_keeps_working_after_a_panic(hooks):
    with pytest.raises(BaseException):
        hooks._raise_error("panic", "x")
    assert hooks.implied_volatility(100, 100, 0.05, 0.0, 1.0, 10.45, True)[0] == 0.199981689453125
