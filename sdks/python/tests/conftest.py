# Copyright (c) Kestrix developers.
"""Makes the built module importable: $KESTRIX_BUILD/sdks/python (default: build/release), and
the shared fixtures of testing/ (fake_servers)."""

import gc
import os
import pathlib
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("KESTRIX_BUILD", REPO / "build" / "release")).resolve()
MODULE_DIR = BUILD / "sdks" / "python"

sys.path.insert(0, str(MODULE_DIR))
sys.path.insert(0, str(REPO / "testing"))

from fake_servers import GUARD_SECONDS, drop_proxy_variables  # noqa: E402

# Tests reach nothing but loopback, whatever the environment holds: no proxy variable reaches the
# module, nor any process a test starts.
drop_proxy_variables()

@pytest.fixture(scope="session")
def module_dir():
    return MODULE_DIR


@pytest.fixture(scope="session")
def module_file():
    return MODULE_DIR / "kestrix.abi3.so"


@pytest.fixture
def hooks():
    """The module, when it was built with KESTRIX_TEST_HOOKS; skips the test otherwise."""
    import kestrix

    if not hasattr(kestrix, "_convert_sample"):
        pytest.skip("needs a build configured with -DKESTRIX_TEST_HOOKS=ON")
    return kestrix


@pytest.fixture(scope="session")
def fake_binary():
    return BUILD / "testing" / "kestrix_fake_servers"


@pytest.fixture
def fake_servers(hooks, fake_binary, tmp_path):
    """Starts kestrix_fake_servers with a script and points the module at it:
    `fake = fake_servers({...})`. The redirection is undone afterwards."""
    from fake_servers import FakeServers

    started = []

    def start(script=None, redirect=True, guard=GUARD_SECONDS):
        fake = FakeServers(fake_binary, script or {},
                           tmp_path / f"script{len(started)}.json", guard)
        started.append(fake)
        if redirect:
            fake.redirect(hooks)
        return fake

    yield start
    hooks._redirect()
    # Clients kept alive by a cycle (an exception's traceback holds the test's frame) go first:
    # the fake KORA server waits for a connected client before it stops.
    gc.collect()
    for fake in started:
        fake.stop()


@pytest.fixture
def connect(hooks):
    """A client of the servers the module points at (dev preset unless given)."""

    def make(config=None):
        return hooks.Kestrix(hooks.Credentials("user@example.com", "secret"),
                             config or hooks.Config.dev())

    return make


@pytest.fixture(scope="session")
def wire(tmp_path_factory):
    """Decodes a request body the fake received: `wire(method, body)` gives the request's
    (query_info, params) as dicts. The message classes are generated from the schema with protoc."""
    import shutil
    import subprocess

    pytest.importorskip("google.protobuf")
    protoc = shutil.which("protoc")
    if protoc is None:
        pytest.skip("needs protoc")
    out = tmp_path_factory.mktemp("wire")
    subprocess.run([protoc, f"-I{REPO / 'proto'}", f"--python_out={out}",
                    "beta_endpoints.proto", "endpoints.proto"], check=True)
    sys.path.insert(0, str(out))
    import beta_endpoints_pb2
    from google.protobuf import json_format

    def decode(method, body):
        assert method.startswith("Get")
        request = getattr(beta_endpoints_pb2, method[3:] + "Request").FromString(body)
        as_dict = json_format.MessageToDict(request, preserving_proto_field_name=True)
        return as_dict.get("query_info", {}), as_dict.get("params", {})

    return decode
