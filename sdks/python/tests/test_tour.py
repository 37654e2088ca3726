# Copyright (c) Kestrix developers.
"""examples/tour.py runs from start to end against the fake servers (it needs the test build),
without a warning, whatever proxies the environment names; on a build without the test hooks it
says so."""

import os
import pathlib
import socket
import subprocess
import sys

import pytest

TOUR = pathlib.Path(__file__).resolve().parents[3] / "examples" / "tour.py"


@pytest.fixture
def dead_proxy():
    """The URL of a proxy that refuses every connection: a loopback port bound, never listened on,
    and so held by no one else while the test runs."""
    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        yield f"http://127.0.0.1:{held.getsockname()[1]}"


# Every proxy variable the login or gRPC could read, in the one case or the other.
@pytest.mark.parametrize("names", [["ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "GRPC_PROXY"],
                                   ["all_proxy", "http_proxy", "https_proxy", "grpc_proxy"]],
                         ids=["upper-case", "lower-case"])
def test_tour_runs_whatever_proxies_are_set(hooks, module_dir, dead_proxy, names):
    build = module_dir.parents[1]
    env = {**os.environ, **{name: dead_proxy for name in names}}
    # Development mode turns on every warning, such as a file or pipe left open: there are none.
    run = subprocess.run([sys.executable, "-X", "dev", "-W", "error", str(TOUR), str(build)],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    for text in ["Kestrix(historical=connected, streaming=none)", "20240105  open  181.15",
                 "bid 9.40 x 10", "ValueError: invalid date '2024-01-02'",
                 "Kestrix(historical=connected, streaming=connected)",
                 "subscribe_trades('AAPL') -> request id 1",
                 "req_response      Subscribed (id 1)",
                 "contract_assigned AAPL STOCK (id 5)",
                 "trade             contract 5: 200 @ 188.10",
                 "close 188.10  volume 41,400",
                 "stop_streaming() -> Kestrix(historical=connected, streaming=none)"]:
        assert text in run.stdout


def test_tour_without_test_hooks_names_the_option(tmp_path):
    """A module without the hooks (here a stand-in in a build directory of its own): the tour stops
    before it prints anything, with the build option it needs instead of a traceback."""
    module_dir = tmp_path / "sdks" / "python"
    module_dir.mkdir(parents=True)
    (module_dir / "kestrix.py").write_text("")
    run = subprocess.run([sys.executable, str(TOUR), str(tmp_path)], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode != 0
    assert run.stdout == ""
    assert "-DKESTRIX_TEST_HOOKS=ON" in run.stderr
    assert "Traceback" not in run.stderr
