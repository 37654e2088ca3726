# Copyright (c) Kestrix developers.
"""The module as a whole: what import registers, in which order, and what it does not do."""

import glob
import inspect
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import kestrix
from children import run

PUBLIC = ["Credentials", "Config", "Kestrix", "all_greeks", "implied_volatility", "to_dataframe",
          "to_polars"]
TEST_HOOKS = ["_convert_sample", "_raise_error", "_redirect", "_buffered_events",
              "_fork_holding_event_channel"]
CLASSES = [kestrix.Credentials, kestrix.Config, kestrix.Kestrix]


def added_names():
    return [name for name in vars(kestrix) if not name.startswith("__")]


def test_registration_order_and_nothing_else():
    names = added_names()
    if names[len(PUBLIC):]:
        # Only the test build adds anything, and only after the public names.
        assert names == PUBLIC + TEST_HOOKS
    else:
        assert names == PUBLIC
    assert not hasattr(kestrix, "__version__")


def test_dir_shows_the_public_names():
    assert set(PUBLIC) <= set(dir(kestrix))


def test_module_docstring():
    assert kestrix.__doc__ == (
        "Native Orvalon SDK for Python.\n\nThis package wraps the Kestrix core library: all data "
        "parsing, gRPC communication and TCP streaming happen in compiled code; Python is only "
        "the interface.")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_identity(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert repr(cls) == f"<class 'builtins.{cls.__name__}'>"


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_refuse_subclassing(cls):
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("make", [
    lambda: kestrix.Config.production(),
    lambda: kestrix.Credentials("a@b.c", "pw"),
], ids=["Config", "Credentials"])
def test_instances_have_no_dict_and_no_weakref(make):
    obj = make()
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1,), {}), ((), {"kora": 1})])
def test_config_cannot_be_created(args, kwargs):
    with pytest.raises(TypeError) as e:
        kestrix.Config(*args, **kwargs)
    assert str(e.value) == "cannot create 'builtins.Config' instances"


def test_class_documentation():
    assert kestrix.Credentials.__doc__ in ("", None)
    assert kestrix.Kestrix.__doc__ in ("", None)
    if sys.version_info >= (3, 10):  # earlier versions drop class signatures of heap types
        assert kestrix.Credentials.__text_signature__ == "(email, password)"
        assert kestrix.Kestrix.__text_signature__ == "(creds, config)"


@pytest.mark.parametrize("function, signature, doc_start", [
    (kestrix.all_greeks, "(spot, strike, rate, div_yield, tte, option_price, is_call)",
     "Compute all 22 Black-Scholes Greeks + IV in one call.\n\nArgs:\n"),
    (kestrix.implied_volatility, "(spot, strike, rate, div_yield, tte, option_price, is_call)",
     "Compute implied volatility via bisection.\n\nReturns:\n    Tuple of (iv, error)"),
    (kestrix.to_dataframe, "(ticks)",
     "Convert a list of tick dicts to a pandas DataFrame.\n\n"),
    (kestrix.to_polars, "(ticks)", "Convert a list of tick dicts to a polars DataFrame.\n\n"),
    (kestrix.Credentials.from_file, "(path)",
     "Load credentials from a file (line 1 = email, line 2 = password)."),
    (kestrix.Config.production, "()", "Production configuration (Orvalon primary data centre)."),
    (kestrix.Config.dev, "()", "Dev configuration (shorter timeouts)."),
], ids=lambda v: getattr(v, "__qualname__", None))
def test_function_documentation(function, signature, doc_start):
    assert function.__text_signature__ == signature
    assert str(inspect.signature(function)) == signature
    assert function.__doc__.startswith(doc_start)


def test_all_greeks_docstring_lists_every_key():
    assert kestrix.all_greeks.__doc__.endswith(
        "Returns:\n"
        "    Dict with keys: value, delta, gamma, theta, vega, rho, iv, iv_error,\n"
        "    vanna, charm, vomma, veta, speed, zomma, color, ultima,\n"
        "    d1, d2, dual_delta, dual_gamma, epsilon, lambda")


@pytest.mark.parametrize("function, text", [
    (kestrix.to_dataframe, "pip install pandas"),
    (kestrix.to_polars, "pip install kestrix[polars]"),
])
def test_dataframe_docstrings_name_the_install_command_and_example(function, text):
    doc = function.__doc__
    assert text in doc
    assert ("Example::" if function is kestrix.to_dataframe else "Example:") in doc
    assert f"kestrix.{function.__name__}(" in doc
    assert '"AAPL", "20240101", "20240301"' in doc


def test_functions_are_bound_to_the_module():
    for name in PUBLIC[3:]:
        function = getattr(kestrix, name)
        assert function.__module__ == "kestrix"
        assert function.__self__ is kestrix


def test_import_starts_no_thread_and_keeps_working_without_one(module_dir):
    script = textwrap.dedent(f"""
        import os, sys, threading
        sys.path.insert(0, {str(module_dir)!r})
        before = sorted(os.listdir("/proc/self/task"))
        import kestrix
        kestrix.Config.production(); kestrix.Config.dev()
        kestrix.Credentials("a@b.c", "pw")
        kestrix.all_greeks(100, 100, 0.05, 0.0, 1.0, 10.45, True)
        kestrix.implied_volatility(100, 100, 0.05, 0.0, 1.0, 10.45, True)
        after = sorted(os.listdir("/proc/self/task"))
        print(len(before), len(after), threading.active_count())
    """)
    assert run([sys.executable, "-c", script]).stdout.split() == ["1", "1", "1"]


def test_reimport_reuses_the_classes(module_dir):
    # Types and the panic exception are made once per process; a second execution of the module
    # shares them, so objects made through one execution belong to the other's classes.
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(module_dir)!r})
        import kestrix

        def panic_type(module):
            try:
                module._raise_error("panic", "x")
            except BaseException as e:
                return type(e)

        first = kestrix
        config = first.Config.production()
        del sys.modules["kestrix"]
        import kestrix as again
        assert again is not first
        for name in ("Credentials", "Config", "Kestrix"):
            assert getattr(again, name) is getattr(first, name), name
        assert isinstance(config, again.Config)
        assert repr(again.Config.dev()).endswith("vela_hosts=2)")
        if hasattr(first, "_raise_error"):
            assert panic_type(again) is panic_type(first)
        print("ok")
    """)
    assert run([sys.executable, "-c", script]).stdout.strip() == "ok"


def test_exports_only_the_init_function(module_file):
    out = subprocess.run(["nm", "-D", "--defined-only", str(module_file)], capture_output=True,
                         text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit_kestrix"]


def interpreters():
    found = []
    for pattern in ("3.9*", "3.10*", "3.11*", "3.12*", "3.13*"):
        found += sorted(glob.glob(f"/root/.pyenv/versions/{pattern}/bin/python3"))
    if os.path.exists("/usr/bin/python3"):
        found.append("/usr/bin/python3")
    return found or [pytest.param(None, marks=pytest.mark.skip(reason="no interpreter found"))]


@pytest.mark.parametrize("python", interpreters())
def test_imports_in_every_cpython_from_3_9(python, module_dir):
    # Python loads extensions with RTLD_NOW, so any symbol outside the interpreter's stable ABI
    # fails the import itself.
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(module_dir)!r})
        import kestrix
        assert sys.version_info >= (3, 9)
        assert repr(kestrix.Config.production()).endswith(":443, vela_hosts=4)")
        assert repr(kestrix.Credentials(" A@B.C ", "pw")) == 'Credentials(email="a@b.c")'
        assert kestrix.implied_volatility(100, 100, 0.05, 0.0, 1.0, 10.45, True)[0] == 0.199981689453125
        assert kestrix._convert_sample("price", [[1, 15025, 8, 2]])[0]["price"] == 150.25 \\
            if hasattr(kestrix, "_convert_sample") else True
        try:
            kestrix.all_greeks()
        except TypeError as e:
            assert str(e).startswith("all_greeks() missing 7 required positional arguments")
        print(sys.version_info[:2])
    """)
    run([python, "-I", "-c", script])
