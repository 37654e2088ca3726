#!/usr/bin/env python3
# Copyright (c) Kestrix developers.
"""Two builds compared, run by hand (not in CI); each built with KESTRIX_TEST_HOOKS=ON:

    A=BUILD_DIR B=BUILD_DIR bench/python/ab.py hot       # is_streaming() ns, tiny call µs
    A=BUILD_DIR B=BUILD_DIR bench/python/ab.py fork      # fork latency: idle, stream running
    A=BUILD_DIR B=BUILD_DIR bench/python/ab.py clients   # tiny calls: 1 and 4 clients, 2 pollers

A and B are two different build directories, e.g. of two worktrees. One figure per command.
Every measurement runs in a fresh process, the builds in turn (A, B, A, B...), ROUNDS times (the
variable, default 5); printed per build: the median of the rounds, then every round, so that each
A can be set beside the B that ran next to it. Quote `uptime` with the figures. The fake servers
(testing/kestrix_fake_servers of A) answer on loopback.

  hot      one Python thread, one client of the fake servers: is_streaming() (a loop of 200,000
           calls, ns per call, the loop included), and Kestrix.stock_list_symbols answered with 10
           symbols (calls/s for 2 s, and the median call in µs): what every call pays.
  fork     fork_latency.py's "idle" and "streaming" cases, A and B alternating (ms; printed by
           build directory).
  clients  stock_list_symbols as in hot, from 8 threads, on one client and spread over four
           clients of one process, each with gRPC's default poller (GRPC_POLL_STRATEGY unset) and
           with GRPC_POLL_STRATEGY=poll set in the process's environment; also 1 thread on one
           client. Calls/s, all threads together, and the process's CPU time per call in µs
           (every thread, gRPC's included: steadier than calls/s on a loaded machine).
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import tiny_calls
import variants

HERE = pathlib.Path(__file__).resolve().parent
SECONDS = 2.0
SPINS = 200_000
POLLERS = ("", "poll")  # "" leaves GRPC_POLL_STRATEGY unset: gRPC's default


def child(figure, setup_path, poller):
    setup = json.loads(pathlib.Path(setup_path).read_text())
    c = variants.client(setup, "production")
    call = c.stock_list_symbols
    assert call() == tiny_calls.SYMBOLS
    out = {}
    if figure == "hot":
        probe = c.is_streaming
        for _ in range(1000):
            probe()
        start = time.perf_counter()
        for _ in range(SPINS):
            probe()
        out["is_streaming ns"] = (time.perf_counter() - start) / SPINS * 1e9
        one = tiny_calls.run_case(call, 1, SECONDS)
        out["list/1 calls/s"] = one["calls_per_second"]
        out["list/1 p50 µs"] = one["p50_us"]
    else:
        name = poller or "default"
        four = tiny_calls.four_clients_call(setup)
        for case, work, threads in (("1 client", call, 1), ("1 client", call, 8),
                                    ("4 clients", four, 8)):
            cpu = time.process_time()
            run = tiny_calls.run_case(work, threads, SECONDS)
            cpu = time.process_time() - cpu
            out[f"list/{threads} {case} {name} calls/s"] = run["calls_per_second"]
            out[f"list/{threads} {case} {name} cpu µs"] = cpu / run["calls"] * 1e6
    print(json.dumps(out))


def main():
    figure = sys.argv[1] if len(sys.argv) > 1 else ""
    if figure not in ("hot", "fork", "clients"):
        raise SystemExit(__doc__)
    builds = {"A": os.environ["A"], "B": os.environ["B"]}
    rounds = int(os.environ.get("ROUNDS", "5"))
    if figure == "fork":
        args = [f"{builds['A']},{builds['B']}", "20", "idle,streaming"]
        raise SystemExit(subprocess.run([sys.executable, HERE / "fork_latency.py", *args,
                                         str(rounds)]).returncode)

    env = {k: v for k, v in os.environ.items()
           if k not in tiny_calls.PROXIES and not k.startswith("GRPC_")}
    pollers = ("",) if figure == "hot" else POLLERS
    figures = {}
    with tempfile.TemporaryDirectory() as tmp:
        script = pathlib.Path(tmp, "script.json")
        script.write_text(json.dumps(tiny_calls.script(False)))
        fakes = subprocess.Popen([str(pathlib.Path(builds["A"]) / "testing" /
                                      "kestrix_fake_servers"), str(script)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                 env=env)
        try:
            ready = json.loads(fakes.stdout.readline())
            for _ in range(rounds):
                for poller in pollers:
                    for label, build in builds.items():
                        setup = pathlib.Path(tmp, "setup.json")
                        setup.write_text(json.dumps({"build": str(pathlib.Path(build).resolve()),
                                                     "ready": ready}))
                        out = subprocess.run(
                            [sys.executable, __file__, "--child", figure, str(setup), poller],
                            env={**env, "GRPC_POLL_STRATEGY": poller} if poller else env,
                            capture_output=True, text=True)
                        if out.returncode != 0:
                            raise SystemExit(f"{label} ({build}) failed:\n{out.stderr}")
                        for case, value in json.loads(out.stdout).items():
                            figures.setdefault((case, label), []).append(value)
        finally:
            fakes.stdin.close()
            fakes.wait()

    print(f"A = {builds['A']}\nB = {builds['B']}\n")
    print(f"{'case':<36}{'':>3}{'median':>11}   rounds")
    for case in dict.fromkeys(c for c, _ in figures):
        for label in builds:
            values = figures[case, label]
            print(f"{case:<36}{label:>3}{statistics.median(values):>11,.1f}   " +
                  " ".join(f"{v:,.1f}" for v in values))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        main()
