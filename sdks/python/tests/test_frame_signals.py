# Copyright (c) Kestrix developers.
"""Ctrl-C in a DataFrame call whose batches are always ready: the columns are filled between the
waits, so the waits never time out, and the signal handlers must still run within the usual
interval. Run in a child process pinned to one processor, where the calling thread has the lowest
priority: the call worker then decodes whenever it can, and the caller finds the next batch
waiting every time it asks. Against the fake servers on loopback."""

import json
import os
import signal
import sys
import threading
import time

import pytest

import fake_servers as fakes
from children import run

# Large enough that the answer takes far longer than the signal check interval.
TRADES = 3_000_000
# Enough for the first call to start the worker.
WARM_UP_TRADES = 1000
SECONDS_BEFORE_CTRL_C = 0.2
# Only a guard against a hang: the fakes make the answer before they start, and the child starves
# its own caller on purpose, so both take far longer than a usual test on a busy machine.
GUARD_SECONDS = 10 * fakes.GUARD_SECONDS


def child(module_dir, ready):
    # Every thread started from here on, call worker included, shares this one processor.
    os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sys.path.insert(0, module_dir)
    import kestrix

    kestrix._redirect(gatehouse_url=ready["gatehouse_url"],
                      kora=(ready["kora_host"], ready["kora_port"], ready["kora_tls"]),
                      ca_pem=ready["ca_pem"])
    client = kestrix.Kestrix(kestrix.Credentials("user@example.com", "secret"),
                             kestrix.Config.dev())
    frame = lambda: client.stock_history_trade_df("AAPL", "20240102")  # noqa: E731
    frame()  # a small answer: starts the worker, at the usual priority
    go, sent = threading.Event(), []

    def ctrl_c():  # started at the usual priority too, so that it is not late
        go.wait()
        time.sleep(SECONDS_BEFORE_CTRL_C)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=ctrl_c, daemon=True).start()
    os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), 19)
    start = time.monotonic()
    rows = len(frame())
    whole = time.monotonic() - start
    go.set()
    try:
        frame()
        interrupted = None
    except KeyboardInterrupt:
        interrupted = time.monotonic() - sent[0]
    print(json.dumps({"rows": rows, "whole": whole, "interrupted": interrupted}))


def test_ctrl_c_ends_a_dataframe_call_whose_batches_are_always_ready(fake_servers, module_dir):
    pytest.importorskip("pandas")
    answers = [{"generate": {"trades": trades, "chunk_bytes": 1 << 20}, "zstd": True}
               for trades in (WARM_UP_TRADES, TRADES)]  # the last one repeats
    fake = fake_servers({"kora": {fakes.PATH + "GetStockHistoryTrade": answers}},
                        guard=GUARD_SECONDS)
    # The fake servers stay out of the pinning: they run in a process of their own. The child
    # runs in a session of its own: where the kernel shares a processor out by session, other
    # busy processes then compete with the child as a whole, not with its starved caller alone.
    out = run([sys.executable, __file__, str(module_dir), json.dumps(fake.ready)],
              guard=GUARD_SECONDS,
              env={**os.environ, "PYTHONPATH": os.path.dirname(fakes.__file__)})
    figures = json.loads(out.stdout)
    assert figures["rows"] == TRADES
    # Interrupted, and long before the rest of the answer could have come in.
    assert figures["interrupted"] is not None
    assert figures["interrupted"] < (figures["whole"] - SECONDS_BEFORE_CTRL_C) / 2


if __name__ == "__main__":
    child(sys.argv[1], json.loads(sys.argv[2]))
