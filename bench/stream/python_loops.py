#!/usr/bin/env python3
# Copyright (c) Kestrix developers.
"""Streaming delivery to Python, run by hand (not in CI):

    bench/stream/python_loops.py [BUILD_DIR] [TICKS]   (default build/release, built with
                                                        KESTRIX_TEST_HOOKS=ON; 2000000 ticks)

The fake streaming server on loopback (TLS) sends TICKS delta-coded trade ticks of 64 contracts
(testing/vela_trade_stream.h, the stream the C++ variants decode), made whole before the first
byte goes out, so that it never holds the client up. Variants, in one process, taking turns; each
keeps its best of RUNS runs, and only the ratio between them means anything:

  (d)  a Python loop on next_event, end to end: from the first trade event to the last
  (d') the same loop over a channel that already holds the whole stream (a ring as large as the
       stream, filled before the loop starts): next_event alone, without the C++ delivery
  (e)  the floor: a Python loop that builds and drops one dict per event, with the trade event's
       keys and value types (fresh objects for the time, sequence and prices, which differ from
       tick to tick; the other values are constants)
  (f)  an empty poll: next_event(0) with nothing queued, POLLS times, on a quiet stream; each
       returns None, and should at once (a program that polls between other work pays it)

Target: (d) >= 0.7x (e).
"""

import json
import os
import pathlib
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "release").resolve()
TICKS = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000_000
RUNS = 3
POLLS = 20_000
GUARD_MS = 20_000
PROXIES = {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
           "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy"}

for name in PROXIES:
    os.environ.pop(name, None)
sys.path.insert(0, str(BUILD / "sdks" / "python"))
import kestrix  # noqa: E402


class Fakes:
    """The fake servers program, driven through its stdin."""

    def __init__(self):
        self.process = subprocess.Popen([str(BUILD / "testing" / "kestrix_fake_servers")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = json.loads(self.process.stdout.readline())

    def redirect(self, **extra):
        r = self.ready
        kestrix._redirect(gatehouse_url=r["gatehouse_url"],
                          kora=(r["kora_host"], r["kora_port"], r["kora_tls"]),
                          ca_pem=r["ca_pem"], vela_servers=[(r["vela_host"], r["vela_port"])],
                          **extra)

    def send_trades(self, count):
        self.process.stdin.write(f"vela trades {count}\n")
        self.process.stdin.flush()

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def started_client():
    """A client whose stream has logged in (its login event taken)."""
    client = kestrix.Kestrix(kestrix.Credentials("bench@example.com", "pw"),
                             kestrix.Config.dev())
    client.start_streaming_no_ohlcvc()
    event = client.next_event(GUARD_MS)
    assert event is not None and event["kind"] == "login_success", event
    return client


def next_event_loop(client, count):
    """Takes `count` trade events; the seconds from the first to the last."""
    next_event = client.next_event
    first = next_event(GUARD_MS)
    assert first is not None and first["kind"] == "trade", first
    start = time.perf_counter()
    taken = 1
    while taken < count:
        event = next_event(GUARD_MS)
        if event is None:
            raise SystemExit(f"the stream stopped after {taken} of {count} events")
        if event["kind"] == "trade":
            taken += 1
    return time.perf_counter() - start


def floor_dict(i, ms=34_200_000, sequence=100_000_000, price=150.0, raw=15_000_000):
    """A trade event's dict: fresh objects for the values that differ from tick to tick."""
    return {"kind": "trade", "contract_id": 7, "ms_of_day": ms + i, "sequence": sequence + i,
            "condition": 0, "size": 100, "exchange": 1, "price": price + i, "price_raw": raw + i,
            "price_type": 8, "condition_flags": 0, "price_flags": 0, "volume_type": 0,
            "records_back": 0, "date": 20_240_102}


def variant_d(fakes, count):
    client = started_client()
    fakes.send_trades(count)
    seconds = next_event_loop(client, count)
    client.stop_streaming()
    return seconds


def variant_d_prefilled(fakes, count):
    client = started_client()
    fakes.send_trades(count)
    deadline = time.monotonic() + 60
    while kestrix._buffered_events(client) < count:
        assert time.monotonic() < deadline, "the channel never filled"
        time.sleep(0.01)
    seconds = next_event_loop(client, count)
    client.stop_streaming()
    return seconds


def variant_e(_, count):
    """The same loop shape, with floor_dict's literal in place of next_event."""
    ms, sequence, price, raw = 34_200_000, 100_000_000, 150.0, 15_000_000
    start = time.perf_counter()
    taken = 0
    i = 0
    while taken < count:
        event = {"kind": "trade", "contract_id": 7, "ms_of_day": ms + i, "sequence": sequence + i,
                 "condition": 0, "size": 100, "exchange": 1, "price": price + i,
                 "price_raw": raw + i, "price_type": 8, "condition_flags": 0, "price_flags": 0,
                 "volume_type": 0, "records_back": 0, "date": 20_240_102}
        i += 1
        if event["kind"] == "trade":
            taken += 1
    return time.perf_counter() - start


def variant_f(_, count):
    """`count` empty polls; the seconds from the first to the last, as the event loops count."""
    client = started_client()
    next_event = client.next_event
    assert next_event(0) is None
    start = time.perf_counter()
    for _ in range(count - 1):
        if next_event(0) is not None:
            raise SystemExit("an empty poll returned an event")
    seconds = time.perf_counter() - start
    client.stop_streaming()
    return seconds


def check_keys(fakes):
    """The floor's dict has the trade event's keys and value types."""
    client = started_client()
    fakes.send_trades(1)
    event = client.next_event(GUARD_MS)
    client.stop_streaming()
    floor = floor_dict(0)
    shape = {k: type(v) for k, v in event.items()}
    assert shape == {k: type(v) for k, v in floor.items()}, shape
    assert list(event) == list(floor), list(event)


def main():
    ring = 1 << (TICKS - 1).bit_length()
    fakes = Fakes()
    try:
        fakes.redirect()
        check_keys(fakes)
        # Each variant times its calls from the first to the last: count - 1 of them.
        variants = [("(e) floor: build and drop a trade dict", variant_e, {}, TICKS),
                    ("(d) Python loop on next_event, end to end", variant_d, {}, TICKS),
                    ("(d') next_event over a full channel", variant_d_prefilled,
                     {"vela_ring_size": ring}, TICKS),
                    ("(f) empty poll: next_event(0), none queued", variant_f, {}, POLLS)]
        best = {}
        for _ in range(RUNS):
            for label, run, extra, count in variants:
                fakes.redirect(**extra)
                seconds = run(fakes, count) / (count - 1)
                best[label] = min(best.get(label, seconds), seconds)
    finally:
        kestrix._redirect()
        fakes.close()

    print(f"{TICKS:,} trade ticks of 64 contracts over loopback TLS, {POLLS:,} empty polls; "
          f"best of {RUNS} runs\n")
    rates = {label: 1 / seconds / 1e6 for label, seconds in best.items()}
    for label, rate in rates.items():
        print(f"{label:<46} {rate:6.2f} M calls/s {1e3 / rate:8.1f} ns/call")
    floor = rates["(e) floor: build and drop a trade dict"]
    print()
    for label in ("(d) Python loop on next_event, end to end",
                  "(d') next_event over a full channel"):
        ratio = rates[label] / floor
        print(f"{label[:4]} / (e): {ratio:.2f}x (target >= 0.7x): "
              f"{'met' if ratio >= 0.7 else 'NOT MET'}")


if __name__ == "__main__":
    main()
