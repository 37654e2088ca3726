# Copyright (c) Kestrix developers.
"""The class Kestrix: its methods in order with their signatures and documentation, the
constructor's argument checks, its representation and shutdown, and the test build's _redirect."""

import gc
import sys

import pytest

import kestrix
from surface import ENDPOINTS, FRAMES, METHODS, STREAMING


def test_method_order():
    assert (len(STREAMING), len(ENDPOINTS), len(FRAMES), len(METHODS)) == (20, 61, 4, 86)
    assert [name for name in vars(kestrix.Kestrix) if not name.startswith("__")] == METHODS


def signature(params):
    return "($self" + (", " + params if params else "") + ")"


@pytest.mark.parametrize("name, params", ENDPOINTS, ids=[e[0] for e in ENDPOINTS])
def test_endpoint_documentation(name, params):
    method = getattr(kestrix.Kestrix, name)
    assert method.__text_signature__ == signature(params)
    assert method.__doc__ is None  # the text signature alone


@pytest.mark.parametrize("name, params, sentence", FRAMES + STREAMING,
                         ids=[f[0] for f in FRAMES + STREAMING])
def test_documentation_with_sentence(name, params, sentence):
    method = getattr(kestrix.Kestrix, name)
    assert method.__text_signature__ == signature(params)
    assert method.__doc__ == sentence


def test_shutdown_documentation():
    assert kestrix.Kestrix.shutdown.__text_signature__ == "($self)"
    assert kestrix.Kestrix.shutdown.__doc__ == "Shut down everything (streaming + drop historical)."


CREDS = kestrix.Credentials("user@example.com", "pw")
CONFIG = kestrix.Config.dev()


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Kestrix.__new__() missing 2 required positional arguments: 'creds' and 'config'"),
    ((CONFIG, CREDS), {},
     "argument 'creds': 'Config' object is not an instance of 'Credentials'"),
    ((CREDS, CREDS), {}, "argument 'config': 'Credentials' object is not an instance of 'Config'"),
    ((CREDS,), {"config": None}, "argument 'config': 'None' is not an instance of 'Config'"),
    ((CREDS, CONFIG, 1), {}, "Kestrix.__new__() takes 2 positional arguments but 3 were given"),
    ((CREDS,), {"creds": CREDS}, "Kestrix.__new__() got multiple values for argument 'creds'"),
])
def test_constructor_argument_errors(args, kwargs, message):
    # Checked before any connection: these pass without any server.
    with pytest.raises(TypeError) as e:
        kestrix.Kestrix(*args, **kwargs)
    assert str(e.value) == message


def test_repr_shutdown_and_destruction(fake_servers, connect):
    fake = fake_servers()
    client = connect()
    assert repr(client) == "Kestrix(historical=connected, streaming=none)"
    assert client.shutdown() is None
    assert client.shutdown() is None
    assert repr(client) == "Kestrix(historical=connected, streaming=none)"
    assert client.calendar_year("2024") == []  # the historical side stays connected
    assert fake.next_request()[0] == "GetCalendarYear"
    with pytest.raises(TypeError):
        client.shutdown(1)
    del client
    gc.collect()


def test_constructor_keywords(fake_servers):
    fake_servers()
    client = kestrix.Kestrix(config=CONFIG, creds=CREDS)
    assert repr(client).startswith("Kestrix(")


def test_redirect_keeps_built_clients_and_replaces_the_whole_record(fake_servers, connect,
                                                                    hooks):
    first = fake_servers()
    old = connect()
    second = fake_servers()  # now the module points here
    new = connect()
    old.calendar_year("1")
    new.calendar_year("2")
    assert first.next_request()[0] == second.next_request()[0] == "GetCalendarYear"

    # A call without ca_pem restores the production trust anchors, which do not trust the fake's
    # certificate: the login fails (on loopback, before anything is sent).
    r = second.ready
    hooks._redirect(gatehouse_url=r["gatehouse_url"],
                    kora=(r["kora_host"], r["kora_port"], r["kora_tls"]))
    with pytest.raises(ConnectionError):
        connect()
    old.calendar_year("3")  # built clients keep what they were built with
    assert first.next_request()[0] == "GetCalendarYear"


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("https://x",), {}, TypeError, "_redirect() takes 0 positional arguments but 1 was given"),
    ((), {"gatehouse": "x"}, TypeError, "_redirect() got an unexpected keyword argument 'gatehouse'"),
    ((), {"gatehouse_url": 1}, TypeError, "argument 'gatehouse_url': 'int' object is not an instance of 'str'"),
    ((), {"kora": ("127.0.0.1", 1)}, TypeError, "argument 'kora': expected (host, port, tls)"),
    ((), {"kora": ("127.0.0.1", 70000, False)}, OverflowError, "argument 'kora': port 70000 out of range"),
    ((), {"kora": ("127.0.0.1", 1, 1)}, TypeError, "argument 'kora': 'int' object is not an instance of 'bool'"),
    ((), {"vela_servers": [("h", 1), ("h",)]}, TypeError, "argument 'vela_servers': expected a list of (host, port)"),
    ((), {"vela_servers": "h:1"}, TypeError, "argument 'vela_servers': a str cannot be taken as a list"),
    ((), {"vela_silence_timeout_ms": 1.5}, TypeError, "argument 'vela_silence_timeout_ms': 'float' object cannot be interpreted as an integer"),
    ((), {"vela_silence_timeout_ms": -1}, OverflowError, "argument 'vela_silence_timeout_ms': negative time limit"),
    ((), {"vela_login_timeout_ms": -1}, OverflowError, "argument 'vela_login_timeout_ms': negative time limit"),
    ((), {"vela_ring_size": -1}, OverflowError, "argument 'vela_ring_size': out of range integral type conversion attempted"),
])
def test_redirect_argument_errors(hooks, args, kwargs, error, message):
    with pytest.raises(error) as e:
        hooks._redirect(*args, **kwargs)
    assert type(e.value) is error and str(e.value) == message


def test_redirect_accepts_every_argument(hooks):
    try:
        assert hooks._redirect(gatehouse_url="https://127.0.0.1:1/x", kora=("127.0.0.1", 1, False),
                               ca_pem="", vela_servers=[("127.0.0.1", 1), ["127.0.0.1", 2]],
                               vela_silence_timeout_ms=300, vela_login_timeout_ms=300,
                               vela_ring_size=64) is None
        assert hooks._redirect(gatehouse_url=None, kora=None, ca_pem=None,
                               vela_servers=None, vela_silence_timeout_ms=None,
                               vela_login_timeout_ms=None, vela_ring_size=None) is None
    finally:
        hooks._redirect()
