# Copyright (c) Kestrix developers.
"""examples/tour.py runs from start to end against the fake servers (it needs the test build),
without a warning; on a build without the test hooks it says so."""

import os
import pathlib
import subprocess
import sys

from fake_servers import PROXY_VARIABLES

TOUR = pathlib.Path(__file__).resolve().parents[3] / "examples" / "tour.py"


def test_tour_runs(hooks, module_dir):
    build = module_dir.parents[1]
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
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
