# Copyright (c) Kestrix developers.
"""A child of test_fork_in_call.py: a process with a client makes CALL on its main thread, and a
signal handler forks inside it, where FORK says:

    "in the wait"        while the call waits (the servers hold its answer back, or send no
                         event), a signal comes from another thread;
    "in the conversion"  once the answer is on its way, the signal is raised by Python code that
                         the answer's conversion runs: pandas' for a DataFrame, the garbage
                         collector's callbacks for the dicts of records;
    "holding the channel's lock"
                         as in the wait, but the handler forks while the lock of the client's
                         event channel is held, as the client's consumer thread holds it for
                         every event (_fork_holding_event_channel).

The child then ends as ENDING says: "return" (the handler returns and the child's copy of the call
goes on), "sys.exit" (the handler calls sys.exit(0), which ends the child through the
interpreter's own exit), "KeyboardInterrupt" (the handler raises it) or "os._exit" (the handler
ends the child at once). The parent lets its answer come, waits for the child, then makes the same
call again.

    python fork_in_call.py MODULE_DIR TESTING_DIR FAKE_BINARY WORK_DIR CALL ENDING FORK

CALL is one of CALLS. Prints one line of JSON: what the child reported and how it ended (or that
it hung), how the parent's call and the next one ended, and what the servers saw."""

import gc
import json
import os
import pathlib
import signal
import sys
import threading
import time

module_dir, testing_dir, fake_binary, work_dir, call_name, ending, where = sys.argv[1:8]
sys.path[:0] = [module_dir, testing_dir, str(pathlib.Path(__file__).resolve().parent)]

import kestrix  # noqa: E402
from children import how_it_ended  # noqa: E402
from fake_servers import GUARD_SECONDS, PATH, FakeServers, table  # noqa: E402
from forking import await_child, client, threads_here  # noqa: E402

ERROR = 11  # a server's error text, pushed to a streaming client
# What the servers log when a connection carries records that are not the client's own.
CORRUPTION = ("Corruption", "decryption failed", "bad record mac")
SYMBOLS = ["AAPL", "MSFT", "SPY"]
# Large enough that the first batch goes to a worker, which then waits for the rest.
LARGE = 12000
# Fewer than go to a worker, but enough that making their dicts runs the garbage collector.
MANY = 2000
TRADE = ("AAPL", "20240102")


def sequences(rows):
    """A record answer, told briefly: its length, and whether its rows are the generated ones in
    order (their sequence numbers count from 0)."""
    got = list(rows)
    return [len(got), got == list(range(len(got)))]


# call: (method, arguments, gRPC method or None for streaming, its answer, whether a worker reads
# the answer, what an answer is reported as)
CALLS = {
    "list": ("stock_list_symbols", (), "GetStockListSymbols",
             table(["symbol"], [[s] for s in SYMBOLS]), False, list),
    "records": ("stock_history_trade", TRADE, "GetStockHistoryTrade",
                {"generate": {"trades": 3}}, False,
                lambda r: sequences(d["sequence"] for d in r)),
    "many records": ("stock_history_trade", TRADE, "GetStockHistoryTrade",
                     {"generate": {"trades": MANY}}, False,
                     lambda r: sequences(d["sequence"] for d in r)),
    "dataframe": ("stock_history_trade_df", TRADE, "GetStockHistoryTrade",
                  {"generate": {"trades": 3}}, True, lambda f: sequences(f["sequence"].tolist())),
    # The first chunk comes at once and goes to a worker; the rest of the answer is held.
    "large records": ("stock_history_trade", TRADE, "GetStockHistoryTrade",
                      {"generate": {"trades": LARGE, "chunk_bytes": 1 << 19}, "hold_after": 1},
                      True, lambda r: sequences(d["sequence"] for d in r)),
    "next_event": ("next_event", (10 * GUARD_SECONDS * 1000,), None, None, False,
                   lambda e: e and e.get("detail")),
}
method_name, args, grpc_method, answer, on_worker, summary = CALLS[call_name]

script = {"kora": {PATH + grpc_method: [{**answer, "hold": True}, answer]}} if grpc_method else {}
fake = FakeServers(fake_binary, script, pathlib.Path(work_dir, "script.json"))
fake.redirect(kestrix)
kept = client()
if grpc_method is None:
    kept.start_streaming()
    assert kept.next_event(GUARD_SECONDS * 1000)["kind"] == "login_success"
method = getattr(kept, method_name)


def call_workers():
    """The call workers of this process: none until a call hands its answer to one."""
    tasks = pathlib.Path("/proc/self/task")
    named = []
    for task in tasks.iterdir():
        try:
            named.append((task / "comm").read_text().strip())
        except FileNotFoundError:
            pass
    return named.count("kestrix-call")


def connections():
    """This process's connections to the KORA and streaming servers, by socket inode: one broken
    under the parent would be made anew. Other sockets, such as the login's, come and go."""
    mine = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            mine.add(target[len("socket:["):-1])
    ports = {fake.ready["kora_port"], fake.ready["vela_port"]}
    found = set()
    for listing in ("/proc/self/net/tcp", "/proc/self/net/tcp6"):
        with open(listing) as lines:
            next(lines)  # the headings
            for line in lines:
                # sl local_address rem_address st queues timer retransmits uid timeout inode ...
                fields = line.split()
                if int(fields[2].rsplit(":", 1)[1], 16) in ports and fields[9] in mine:
                    found.add(fields[9])
    return sorted(found)


def outcome_of(call):
    try:
        return ["returned", summary(call())]
    except BaseException as e:  # noqa: B036 -- SystemExit and KeyboardInterrupt are outcomes here
        return ["raised", type(e).__name__, str(e)]


# Whether the main thread is inside the call now: the handler forks only there, so that the child
# starts inside the call, never before it.
inside = [False]
# In the conversion: whether the answer is on its way, so that the Python code the call runs on
# the main thread from now on is its conversion's.
converting = threading.Event()


def raise_in_conversion():
    if (converting.is_set() and inside[0] and not state["began"]
            and threading.current_thread() is threading.main_thread()):
        signal.raise_signal(signal.SIGUSR1)  # runs the handler before it returns


def profile(frame, event, arg):
    if (event in ("c_call", "c_return", "c_exception") and getattr(arg, "__name__", None)
            == method_name and getattr(arg, "__self__", None) is kept):
        inside[0] = event == "c_call"
    elif event == "call" and where == "in the conversion" and "pandas" in frame.f_code.co_filename:
        raise_in_conversion()


class ParentHung(Exception):
    pass


def on_parent_guard(signum, frame):
    raise ParentHung("the parent's call did not end within the guard")


state = {"pid": 0, "child": False, "began": False}
forked = threading.Event()
handled = threading.Event()  # the handler ran, forking or not
read_end, write_end = os.pipe()


def on_signal(signum, frame):
    if not inside[0] or state["began"]:
        handled.set()
        return
    state["began"] = True  # also in the child, which may see the signal again
    if where == "holding the channel's lock":
        pid = kestrix._fork_holding_event_channel(kept)
    else:
        pid = os.fork()
    if pid:
        os.close(write_end)  # the child's end now: its report ends when the child closes it
        state["pid"] = pid
        forked.set()
        handled.set()
        return
    state["child"] = True
    os.close(read_end)
    if ending == "os._exit":  # ends here, its copy of the call left as it is
        os.write(write_end, json.dumps({"call": ["ended in the handler"]}).encode())
        os._exit(0)
    if ending == "sys.exit":
        sys.exit(0)
    if ending == "KeyboardInterrupt":
        raise KeyboardInterrupt


report = {"forked": False, "child": None}
call_ended = threading.Event()


def conduct():
    """On a thread of the parent: once the call waits, signals until the handler has forked inside
    it; then lets the answer come, and waits for the child. Whatever happens, the answer comes in
    the end, and a parent's call that still does not end is interrupted."""
    try:
        signal_and_await_child()
    except BaseException as e:  # noqa: B036 -- reported, the parent's call must still end
        report["conductor"] = f"{type(e).__name__}: {e}"
    finally:
        if grpc_method is not None:
            fake.release()
        if not call_ended.wait(GUARD_SECONDS / 2):
            os.kill(os.getpid(), signal.SIGUSR2)


def signal_and_await_child():
    if grpc_method is not None:
        assert fake.next_request()[0] == grpc_method  # the call waits for its answer now
    deadline = time.monotonic() + GUARD_SECONDS / 2
    while on_worker and call_workers() == 0:  # the call has handed its answer to a worker
        assert time.monotonic() < deadline, "no call worker"
        time.sleep(0.001)
    report["connections before"] = connections()
    if where == "in the conversion":
        gc.set_threshold(100)  # collections while the dicts are made, whatever came before
        converting.set()
        fake.release()
        if not forked.wait(max(0, deadline - time.monotonic())):
            return  # no fork: the report says so
    # Signalled again only once the handler has run outside the call: a signal that comes again
    # before the handler has run holds it off.
    while not forked.is_set():
        handled.clear()
        os.kill(os.getpid(), signal.SIGUSR1)
        if not handled.wait(max(0, deadline - time.monotonic())):
            return  # no fork: the report says so
    report["forked"] = True
    pid = state["pid"]
    if grpc_method is not None:
        fake.release()
    else:
        fake.vela_push(ERROR, b"one")
    child = report["child"] = {"status": None, "report": None, "hung": None}
    forked_at = time.monotonic()
    try:
        answer, status = await_child(read_end, pid, forked_at + GUARD_SECONDS / 2)
        state["pid"] = 0
        child["status"] = status
        child["ending"] = how_it_ended(os.waitstatus_to_exitcode(status))
        child["seconds"] = round(time.monotonic() - forked_at, 3)
        child["report"] = json.loads(answer) if answer else None
    except AssertionError as hang:
        child["hung"] = str(hang)


def end_child(call):
    """In the child: reports how its copy of the call ended, then ends as ENDING says."""
    try:
        os.write(write_end, json.dumps({"call": call, "threads": threads_here()}).encode())
        os.close(write_end)
    finally:
        if ending == "sys.exit" and call[:2] == ["raised", "SystemExit"]:
            sys.exit(0)  # through the interpreter's own exit, as the handler meant
        os._exit(0)


signal.signal(signal.SIGUSR1, on_signal)
signal.signal(signal.SIGUSR2, on_parent_guard)
if where == "in the conversion":  # Python code of its own, where a signal could land otherwise
    gc.callbacks.append(lambda phase, info: raise_in_conversion())
conductor = threading.Thread(target=conduct, daemon=True)
try:
    started = time.monotonic()
    conductor.start()
    sys.setprofile(profile)
    held = outcome_of(lambda: method(*args))
    seconds = time.monotonic() - started
    sys.setprofile(None)
    if state["child"]:
        end_child(held)
    call_ended.set()
    conductor.join(GUARD_SECONDS)
    report["parent's call"] = held
    report["seconds in the call"] = round(seconds, 3)
    if grpc_method is None:
        for text in (b"two", b"three"):
            fake.vela_push(ERROR, text)
        report["next call"] = [outcome_of(lambda: method(*args)) for _ in range(2)]
        report["streaming connections"] = sorted({c for c, _, _ in fake.vela_frames()})
        report["connections after"] = connections()
        kept.stop_streaming()
    else:
        report["next call"] = outcome_of(lambda: method(*args))
        report["cancelled at server"] = fake.kora_cancelled()
        report["connections after"] = connections()
finally:
    if state["pid"]:  # a child not reaped: ended here, so that none outlives the test
        os.kill(state["pid"], signal.SIGKILL)
        os.waitpid(state["pid"], 0)
del method, kept  # before the fake servers stop, which wait for their clients to go
fake.stop()
report["server log"] = [line for line in fake.log().splitlines()
                        if any(sign in line for sign in CORRUPTION)]
print(json.dumps(report), flush=True)
