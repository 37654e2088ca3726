#!/usr/bin/env python3
# Copyright (c) Kestrix developers.
"""Fork latency, run by hand (not in CI):

    bench/python/fork_latency.py [BUILD_DIR[,BUILD_DIR...]] [FORKS] [CASE[,CASE...]] [ROUNDS]
        (default build/release, built with KESTRIX_TEST_HOOKS=ON; 20 forks per case and run;
        every case; 3 rounds)

What os.fork() costs a process that uses the module: the parent's fork() call, and the time from
just before it to the child's first statement. The child ends at once with os._exit. Cases: a
client that made a call a while ago ("idle"), a fork right after a call ("after a call"), right
after a client was dropped ("after a drop"), beside a streaming session ("streaming"), and with
19,000 open descriptors (socket pairs) beside a client ("19,000 descriptors"). Each case runs in
a fresh process per build, ROUNDS rounds with the builds alternating; per case the median and the
largest of all forks of a build are printed, in milliseconds.
"""

import json
import os
import pathlib
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
PROXIES = {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
           "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy", "REQUEST_METHOD"}
CASES = ("idle", "after a call", "after a drop", "streaming", "19,000 descriptors")
ROUNDS = 3
DESCRIPTORS = 19_000


# --- one case, in a process of its own ------------------------------------------------------

def one_fork():
    """Forks a child that reports when its first statement ran: (parent's fork(), child's start)
    in seconds."""
    read_end, write_end = os.pipe()
    before = time.monotonic()
    pid = os.fork()
    if pid == 0:
        started = time.monotonic()
        os.write(write_end, repr(started - before).encode())
        os._exit(0)
    forked = time.monotonic() - before
    os.close(write_end)
    child_start = float(os.read(read_end, 64))
    os.close(read_end)
    os.waitpid(pid, 0)
    return forked, child_start


def child(build, ready_path, case, forks):
    sys.path.insert(0, str(pathlib.Path(build) / "sdks" / "python"))
    import kestrix

    r = json.loads(pathlib.Path(ready_path).read_text())
    kestrix._redirect(gatehouse_url=r["gatehouse_url"],
                      kora=(r["kora_host"], r["kora_port"], r["kora_tls"]), ca_pem=r["ca_pem"],
                      vela_servers=[(r["vela_host"], r["vela_port"])])

    def client():
        return kestrix.Kestrix(kestrix.Credentials("bench@example.com", "pw"),
                               kestrix.Config.dev())

    kept = client()
    kept.calendar_year("2024")
    held = []
    if case == "streaming":
        kept.start_streaming()
        assert kept.next_event(60000)["kind"] == "login_success"
    elif case == "19,000 descriptors":
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, DESCRIPTORS + 1000), hard))
        held = [socket.socketpair() for _ in range(DESCRIPTORS // 2)]
    time.sleep(0.3)
    figures = []
    for _ in range(forks):
        if case == "after a call":
            kept.calendar_year("2024")
        elif case == "after a drop":
            dropped = client()
            dropped.calendar_year("2024")
            del dropped
        else:
            time.sleep(0.01)
        figures.append(one_fork())
    if case == "streaming":
        kept.stop_streaming()
    del held
    print(json.dumps(figures))


# --- the parent: fake servers, the runs, the table ------------------------------------------

def main():
    builds = (sys.argv[1] if len(sys.argv) > 1 else str(REPO / "build" / "release")).split(",")
    forks = sys.argv[2] if len(sys.argv) > 2 else "20"
    cases = sys.argv[3].split(",") if len(sys.argv) > 3 else CASES
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else ROUNDS
    if not set(cases) <= set(CASES):
        raise SystemExit(f"cases: {', '.join(CASES)}")
    env = {k: v for k, v in os.environ.items() if k not in PROXIES and not k.startswith("GRPC_")}
    figures = {}
    with tempfile.TemporaryDirectory() as tmp:
        script = pathlib.Path(tmp, "script.json")
        script.write_text(json.dumps({"announce": False}))
        fakes = subprocess.Popen([str(pathlib.Path(builds[0]) / "testing" /
                                      "kestrix_fake_servers"), str(script)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = pathlib.Path(tmp, "ready.json")
            ready.write_text(fakes.stdout.readline())
            for case in cases:
                for _ in range(rounds):
                    for build in builds:
                        out = subprocess.run([sys.executable, __file__, "--child", build,
                                              str(ready), case, forks], env=env,
                                             capture_output=True, text=True)
                        if out.returncode != 0:
                            raise SystemExit(f"{case} on {build} failed:\n{out.stderr}")
                        figures.setdefault((case, build), []).extend(json.loads(out.stdout))
        finally:
            fakes.stdin.close()
            fakes.wait()

    width = max(len(b) for b in builds) + 2
    print(f"\n{'case':<20}{'build':<{width}}{'fork() p50':>11}{'max':>8}"
          f"{'child starts p50':>18}{'max':>8}   (ms)")
    for case in cases:
        for build in builds:
            parent, started = zip(*figures[case, build])
            print(f"{case:<20}{build:<{width}}{statistics.median(parent) * 1e3:>11.2f}"
                  f"{max(parent) * 1e3:>8.2f}{statistics.median(started) * 1e3:>18.2f}"
                  f"{max(started) * 1e3:>8.2f}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    else:
        main()
