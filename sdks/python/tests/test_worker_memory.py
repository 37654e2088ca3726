# Copyright (c) Kestrix developers.
"""What the threads that make historical calls keep once their calls are over: neither one
unusual answer nor one burst of calls pins memory, whether the calling threads read the answers
themselves (small record answers), hand the rest over to call workers (large ones) or call workers
read them all (DataFrames). Each case runs in a child process of its own, which starts the fake
servers, makes its calls at once from threads that stay (the answers are held until every request
is in, so each DataFrame call has a worker of its own), and gives its resident growth after
gc.collect() and malloc_trim(0)."""

import ctypes
import gc
import json
import os
import pathlib
import sys
import tempfile
import threading
import time

import pytest

import fake_servers as fakes
from children import run
from test_call_workers import call_workers
from test_client import TRADE_HEADERS, trade_row

MIB = 1 << 20


def address_sanitizer():
    """Whether the sanitizer runtime (GCC's or clang's) is loaded: its allocator holds freed
    memory in quarantine, so resident sizes say nothing about what the library keeps."""
    maps = pathlib.Path("/proc/self/maps").read_text()
    return "libasan" in maps or "libclang_rt.asan" in maps


def resident():
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise KeyError("VmRSS")


def trimmed_resident():
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    return resident()


def child(module_dir, fake_binary, method, threads, padding, processors, rows):
    sys.path.insert(0, module_dir)
    import kestrix

    answer = fakes.table(TRADE_HEADERS, [trade_row(1, 1, 100, 10)], zstd=True)
    padded = fakes.table(TRADE_HEADERS, [trade_row(1, 1, 100, 10)] * rows, zstd=True, hold=True)
    padded["tables"][0]["padding"] = padding
    with tempfile.TemporaryDirectory() as work:
        # A login whose tiers give 32 request permits, so that no call waits for one.
        login = {"sessionId": fakes.SESSION, "user": {"stockSubscription": 5}}
        fake = fakes.FakeServers(fake_binary, {
            "logins": [{"status": 200, "body": json.dumps(login)}],
            "kora": {fakes.PATH + "GetStockHistoryTrade": [answer, padded]}},
            pathlib.Path(work, "s.json"))
        fake.redirect(kestrix)
        # The pool sizes itself by the processors of the thread that first uses it.
        if processors:
            os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:processors])
        client = kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"),
                                 kestrix.Config.production())
        call = lambda: getattr(client, method)("AAPL", "20240102")  # noqa: E731
        assert len(call()) == 1
        fake.next_request()
        before = trimmed_resident()
        results, measured = [], threading.Event()

        def run():  # the thread stays, with what it keeps, until the measurement is over
            results.append(len(call()))
            measured.wait()

        callers = [threading.Thread(target=run) for _ in range(threads)]
        for caller in callers:
            caller.start()
        try:
            for _ in range(threads):
                fake.next_request()
            fake.release()
            deadline = time.monotonic() + fakes.GUARD_SECONDS
            while len(results) < threads and time.monotonic() < deadline:
                time.sleep(0.01)
            assert results == [rows] * threads
            workers = len(call_workers())
            if processors:  # the workers beyond them end after a few idle seconds
                deadline = time.monotonic() + fakes.GUARD_SECONDS
                while len(call_workers()) > processors and time.monotonic() < deadline:
                    time.sleep(0.1)
            growth = trimmed_resident() - before
            print(json.dumps({"workers": workers, "kept": len(call_workers()), "growth": growth,
                              "before": before}))
        finally:  # whatever failed, the callers end, and so does the process
            measured.set()
        for caller in callers:
            caller.join()
        del client
        gc.collect()
        fake.stop()


# the method, threads calling at once, padding that inflates each decompressed chunk, the
# processors the child may use (0: all), the rows of each answer, the most resident growth allowed
RECORDS, FRAME = "stock_history_trade", "stock_history_trade_df"
LARGE = (min(8, len(os.sched_getaffinity(0))), 24 * MIB, 0)
CASES = [
    # One 24 MiB chunk per thread: each would keep a 32 MiB buffer.
    pytest.param(RECORDS, *LARGE, 1, 48 * MIB, id="large-chunks-calling-threads"),
    pytest.param(FRAME, *LARGE, 1, 48 * MIB, id="large-chunks-workers"),
    # A chunk of enough records that the calling thread hands the rest of the answer to a worker
    # once it has read it: neither thread keeps the buffer.
    pytest.param(RECORDS, *LARGE, 5000, 48 * MIB, id="large-chunks-handed-over"),
    # A burst of ordinary 3 MiB chunks: 32 workers with a 4 MiB buffer each, of which two stay.
    pytest.param(FRAME, 32, 3 * MIB, 2, 1, 40 * MIB, id="burst"),
]


@pytest.mark.parametrize("method, threads, padding, processors, rows, most", CASES)
def test_threads_keep_little_once_their_calls_are_over(hooks, module_dir, fake_binary, method,
                                                       threads, padding, processors, rows, most):
    if method == FRAME:
        pytest.importorskip("pandas")
    tests = os.path.dirname(os.path.abspath(__file__))
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([tests, os.path.dirname(fakes.__file__)])}
    out = run([sys.executable, __file__, str(module_dir), str(fake_binary), method, str(threads),
               str(padding), str(processors), str(rows)], guard=2 * fakes.GUARD_SECONDS, env=env)
    figures = json.loads(out.stdout)
    if method == FRAME:
        assert figures["workers"] >= threads  # every call had a worker of its own
    if processors:
        assert figures["kept"] <= processors
    if not address_sanitizer():
        assert figures["growth"] < most


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], sys.argv[3], *map(int, sys.argv[4:8]))
