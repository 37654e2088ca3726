# Copyright (c) Kestrix developers.
"""Back pressure on the stream: the channel between the event handler and next_event holds at most
a ring's worth of events, so a consumer that does not keep up slows the server instead of growing
the process. Nothing is dropped or reordered, and a stop never waits for a consumer. Against the
fake streaming server on loopback, with a small ring."""

import gc
import struct
import threading
import time

import pytest

from fake_servers import GUARD_SECONDS

GUARD_MS = GUARD_SECONDS * 1000
PING, ERROR, TRADE, STOP = 10, 11, 22, 32
SPY = bytes([0x06, 0x03]) + b"SPY" + bytes([0x00])
RING = 64  # a power of two from 64 up: the ring's own capacity, and so the channel's
FLOOD = 40 * RING  # far more than the ring, the channel and the socket buffers hold together


def flood_bytes(count):
    """`count` ERROR frames whose texts are their numbers."""
    out = bytearray()
    for i in range(count):
        text = str(i).encode()
        out += bytes([len(text), ERROR]) + text
    return bytes(out)


@pytest.fixture
def flood(fake_servers, connect, hooks):
    """flood(): a client whose server has pushed FLOOD events that nobody reads, as (fake,
    client), once the channel is full. The test holds the only reference to the client."""

    def start():
        fake = fake_servers({"announce": False})
        fake.redirect(hooks, vela_ring_size=RING)
        client = connect()
        client.start_streaming()
        fake.vela(f"raw {flood_bytes(FLOOD).hex()}")
        deadline = time.monotonic() + GUARD_SECONDS
        while hooks._buffered_events(client) < RING:
            assert time.monotonic() < deadline, "the channel never filled"
            time.sleep(0.01)
        return fake, client

    return start


def drain(client, timeout_ms=GUARD_MS):
    """The texts of the events up to the first None."""
    texts = []
    while (event := client.next_event(timeout_ms)) is not None:
        texts.append(event["detail"])
    return texts


def test_a_flood_without_consumer_stays_at_the_bound_and_drains_in_order(flood, hooks):
    fake, client = flood()
    for _ in range(20):  # the handler waits: the channel never grows past the ring's capacity
        assert hooks._buffered_events(client) == RING
        time.sleep(0.01)
    assert client.next_event(0)["kind"] == "login_success"
    # Events taken from the channel together but not yet returned still count (the handler waits
    # for the channel to come down to half, so at most one more can have come in).
    assert RING - 1 <= hooks._buffered_events(client) <= RING
    # Half a ring later the handler goes on, and still never fills past the bound, however many
    # events are then held on the reading side.
    texts = [client.next_event(GUARD_MS)["detail"] for _ in range(RING // 2)]
    deadline = time.monotonic() + GUARD_SECONDS
    while hooks._buffered_events(client) < RING - RING // 4:
        assert time.monotonic() < deadline, "the handler was never woken"
        time.sleep(0.01)
    for _ in range(20):
        assert hooks._buffered_events(client) <= RING
        time.sleep(0.01)
    while len(texts) < FLOOD:
        texts.append(client.next_event(GUARD_MS)["detail"])
    assert texts == [str(i) for i in range(FLOOD)]  # every event, in order, no gap
    assert client.next_event(0) is None
    assert hooks._buffered_events(client) == 0


def test_a_reader_that_never_reads_silences_nothing_towards_the_server(flood, hooks):
    """Back pressure holds back reading only: while nothing is read, PINGs keep going out and a
    subscription's frame reaches the server, and afterwards every event still arrives in order."""
    fake, client = flood()
    pings = len(fake.wait_vela_frames(PING, 0))
    fake.wait_vela_frames(PING, pings + 10)
    assert client.subscribe_trades("SPY") == 1
    [(_, payload)] = fake.wait_vela_frames(TRADE, 1)
    assert payload == struct.pack(">i", 1) + SPY
    assert hooks._buffered_events(client) == RING  # still nothing read
    assert client.next_event(0)["kind"] == "login_success"
    texts = [client.next_event(GUARD_MS)["detail"] for _ in range(FLOOD)]
    assert texts == [str(i) for i in range(FLOOD)]
    assert client.next_event(0) is None


def test_callers_side_by_side_each_get_their_own_events_in_order(flood):
    fake, client = flood()
    taken = [[] for _ in range(4)]

    def take(out):
        while (event := client.next_event(GUARD_MS)) is not None:
            out.append(-1 if event["kind"] == "login_success" else int(event["detail"]))

    threads = [threading.Thread(target=take, args=(out,)) for out in taken]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + GUARD_SECONDS
    while sum(map(len, taken)) < 1 + FLOOD:
        assert time.monotonic() < deadline, "the flood never drained"
        time.sleep(0.01)
    client.shutdown()  # ends the waits that are left
    for thread in threads:
        thread.join(GUARD_SECONDS)
    assert sorted(sum(taken, [])) == list(range(-1, FLOOD))  # each event to exactly one caller
    for out in taken:
        assert out == sorted(out)  # and each caller's in the order of the stream


@pytest.mark.parametrize("stop", ["stop_streaming", "shutdown", "destroy"])
@pytest.mark.parametrize("read_first", [False, True])
def test_a_stop_does_not_wait_for_the_consumer(flood, stop, read_first):
    fake, client = flood()
    if read_first:  # the reading side then holds events taken from the channel in one go
        assert client.next_event(0)["kind"] == "login_success"
    start = time.monotonic()
    if stop == "destroy":
        del client
        gc.collect()
    else:
        getattr(client, stop)()
    assert time.monotonic() - start < GUARD_SECONDS / 4
    fake.wait_vela_frames(STOP, 1)  # the server learns of the stop, whatever the reader did
    if stop == "shutdown":
        # What was published stays readable: a prefix of the flood, in order.
        texts = drain(client, 0)
        if not read_first:
            assert texts.pop(0) == "test-permissions"
        assert texts == [str(i) for i in range(len(texts))]
        assert len(texts) >= RING
