# Copyright (c) Kestrix developers.
"""Config presets and Credentials: normalisation, text forms and every failure of from_file."""

import pathlib
import re

import pytest

import kestrix
from kestrix import Config, Credentials


@pytest.mark.parametrize("preset, entries", [(Config.production, 4), (Config.dev, 2)])
def test_config_repr(preset, entries):
    assert re.fullmatch(rf"Config\(kora=[a-z0-9.-]+:443, vela_hosts={entries}\)", repr(preset()))


def test_config_presets_are_static_methods():
    assert repr(Config.production().dev()).endswith("vela_hosts=2)")
    assert repr(Config.dev().production()).endswith("vela_hosts=4)")
    assert Config.production() is not Config.production()  # a fresh object per call


class Str(str):
    pass


@pytest.mark.parametrize("email, password, shown", [
    ("  John.Doe@Example.COM \t", "  s3cret  ", '"john.doe@example.com"'),
    ("", "", '""'),
    (Str("Sub@Class.ORG"), Str("pw"), '"sub@class.org"'),
    ("\u00a0ÄÖÜ@Straße.DE\u3000", "pw", '"äöü@straße.de"'),
    ("ΟΔΟΣ", "pw", '"οδος"'),  # final sigma at the end of the word
    ("İ@x", "pw", '"i\\u{307}@x"'),  # one letter becomes two; the combining dot is escaped
    ('a"b\\c', "pw", '"a\\"b\\\\c"'),
    ("a\tb\rc\nd\0e", "pw", '"a\\tb\\rc\\nd\\0e"'),
    ("a\x01b\u200bc", "pw", '"a\\u{1}b\\u{200b}c"'),
])
def test_credentials_normalise_and_show_only_the_email(email, password, shown):
    creds = Credentials(email, password)
    assert repr(creds) == f"Credentials(email={shown})"
    assert str(creds) == repr(creds)


def test_credentials_never_show_the_password():
    creds = Credentials("a@b.c", "Hunter2-Secret")
    for text in (repr(creds), str(creds), " ".join(dir(creds))):
        assert "Hunter2" not in text
    assert not hasattr(creds, "password") and not hasattr(creds, "email")


def test_credentials_keyword_arguments():
    assert repr(Credentials(password="pw", email="X@Y.Z")) == 'Credentials(email="x@y.z")'


@pytest.fixture
def creds_file(tmp_path):
    def write(content: bytes) -> str:
        path = tmp_path / "account.txt"
        path.write_bytes(content)
        return str(path)
    return write


@pytest.mark.parametrize("content, shown", [
    (b"  User@Example.COM \r\n\tPass Word \r\n", '"user@example.com"'),
    (b"  User@Example.COM \n\tPass Word \n", '"user@example.com"'),
    (b"User@Example.COM\nsecret", '"user@example.com"'),
    (b"a@b.c\npw\nthird line\n\nfifth", '"a@b.c"'),
    (b"\xef\xbb\xbfa@b.c\npw\n", '"\\u{feff}a@b.c"'),  # a byte-order mark is not white space
])
def test_from_file_accepts(creds_file, content, shown):
    creds = Credentials.from_file(creds_file(content))
    assert type(creds) is Credentials
    assert repr(creds) == f"Credentials(email={shown})"


@pytest.mark.parametrize("content, message", [
    (b"", "creds.txt must contain at least 2 lines (email + password), got 0"),
    (b"only@line.one", "creds.txt must contain at least 2 lines (email + password), got 1"),
    (b"only@line.one\n", "creds.txt must contain at least 2 lines (email + password), got 1"),
    (b"a@b.c\rpw\r", "creds.txt must contain at least 2 lines (email + password), got 1"),
    (b"\npw\n", "email (line 1) is empty"),
    (b" \t\n\n", "email (line 1) is empty"),
    (b"a@b.c\n", "creds.txt must contain at least 2 lines (email + password), got 1"),
    (b"a@b.c\n\n", "password (line 2) is empty"),
    (b"a@b.c\n  \t \r\n", "password (line 2) is empty"),
])
def test_from_file_refuses(creds_file, content, message):
    with pytest.raises(ConnectionError) as e:
        Credentials.from_file(creds_file(content))
    assert type(e.value) is ConnectionError
    assert str(e.value) == message


def test_from_file_missing_file(tmp_path):
    path = str(tmp_path / "nowhere" / "creds.txt")
    with pytest.raises(ConnectionError) as e:
        Credentials.from_file(path)
    assert str(e.value).startswith(f"failed to read credentials file {path}: ")
    assert "Authentication error" not in str(e.value)


def test_from_file_not_utf8(creds_file):
    path = creds_file(b"\xff\xfe@b.c\npw\n")
    with pytest.raises(ConnectionError) as e:
        Credentials.from_file(path)
    assert str(e.value).startswith(f"failed to read credentials file {path}: ")


def test_from_file_keyword_and_path_object(creds_file):
    path = creds_file(b"a@b.c\npw\n")
    assert repr(Credentials.from_file(path=path)) == 'Credentials(email="a@b.c")'
    with pytest.raises(TypeError) as e:
        Credentials.from_file(pathlib.Path(path))
    assert str(e.value) == "argument 'path': 'PosixPath' object is not an instance of 'str'"


def test_objects_are_independent_values():
    a = Credentials("A@B.C", "pw")
    b = Credentials("A@B.C", "pw")
    assert a is not b and repr(a) == repr(b)
    assert type(kestrix.Config.production()) is kestrix.Config
