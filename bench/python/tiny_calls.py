#!/usr/bin/env python3
# Copyright (c) Kestrix developers.
"""Tiny-call benchmark, run by hand (not in CI):

    bench/python/tiny_calls.py [BUILD_DIR[@POLLER][,BUILD_DIR[@POLLER]...]] [SECONDS]
        (default build/release, built with KESTRIX_TEST_HOOKS=ON; 2 s per case; a POLLER is put
        in GRPC_POLL_STRATEGY for that build's clients, which otherwise see none)

What a program pays per call when answers are tiny, so that the per-call overhead shows rather
than decoding, and what it pays for middle-sized answers. Two fake KORA servers on loopback (one
answering plain chunks, one zstd) answer two calls: Kestrix.stock_list_symbols (a list of 10
symbols) and Kestrix.stock_history_trade (one trade row). Each case runs from 1 and from 8 Python
threads at once, for SECONDS after a short warm-up, in the Kestrix client and in a pure-Python
client over grpcio, protobuf and zstandard that returns the same values; then the list call from
8 threads spread over four Kestrix clients of one process. Then three more fake
servers answer Kestrix.stock_history_trade with middle-sized zstd answers (90,000 rows in one
chunk, 200,000 in two, 400,000 in five), called from one thread by Kestrix alone. The clients run
in processes of their own, one per (server, client), three times, alternating; per case the run
with the most calls per second counts. Given several builds (comma-separated; the first one's fake
servers serve all), each is measured in turn within every round, so that they are compared under
the same load. Printed per case: calls per second (all threads together), the median time of one
call, and Kestrix's speed relative to the pure-Python client (calls/s over calls/s).
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import variants

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
SESSION = "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"
PATH = "/BetaEndpoints.BetaVelmora/"
PROXIES = {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
           "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy", "REQUEST_METHOD"}
THREADS = (1, 8)
RUNS = 3  # processes per (server, client), alternating between the clients; the fastest counts
CALLS = ("list", "trade")
SYMBOLS = ["AAPL", "MSFT", "SPY", "QQQ", "IWM", "TSLA", "NVDA", "AMZN", "META", "GOOG"]
TRADE_HEADERS = ["ms_of_day", "sequence", "ext_condition1", "ext_condition2", "ext_condition3",
                 "ext_condition4", "condition", "size", "exchange", "price", "condition_flags",
                 "price_flags", "volume_type", "records_back", "price_type", "date"]
TRADE_ROW = [34200000, 1, 91, 92, 93, 94, 1, 101, 4, {"price": [12345, 8]}, 5, 6, 2, 3, 8,
             20240102]


# name, rows, plain bytes per chunk (rows of about 78 bytes): the middle-sized answers
MIDDLE = (("mid 1 chunk", 90_000, 16 << 20), ("mid 2 chunks", 200_000, 7_800_000),
          ("mid 5 chunks", 400_000, 6_240_000))


def middle_script(rows, chunk_bytes):
    login = {"sessionId": SESSION, "user": {"stockSubscription": 4}}
    return {"logins": [{"status": 200, "body": json.dumps(login)}], "kora": {
        PATH + "GetStockHistoryTrade": [
            {"generate": {"trades": rows, "chunk_bytes": chunk_bytes}, "zstd": True}]}}


def script(zstd):
    # A login whose tiers give 16 permits, so that 8 threads never queue for one.
    login = {"sessionId": SESSION, "user": {"stockSubscription": 4}}
    return {"logins": [{"status": 200, "body": json.dumps(login)}], "kora": {
        PATH + "GetStockListSymbols": [
            {"tables": [{"headers": ["symbol"], "rows": [[s] for s in SYMBOLS]}], "zstd": zstd}],
        PATH + "GetStockHistoryTrade": [
            {"tables": [{"headers": TRADE_HEADERS, "rows": [TRADE_ROW]}], "zstd": zstd}]}}


# --- the client side, in a process of its own -----------------------------------------------

FOUR = "list x4 clients"


def kestrix_calls(setup):
    c = variants.client(setup, "production")
    return {"list": c.stock_list_symbols,
            "trade": lambda: c.stock_history_trade("AAPL", "20240102")}


def four_clients_call(setup):
    """The list call, each thread on one of four clients of this process, in turn."""
    clients = [variants.client(setup, "production") for _ in range(4)]
    local = threading.local()
    taken = iter(range(1 << 30))

    def call():
        if not hasattr(local, "client"):
            local.client = clients[next(taken) % len(clients)]
        return local.client.stock_list_symbols()

    return call


def python_calls(setup):
    """The same two calls in pure Python, returning the same values."""
    channel = variants.grpc_channel(setup)
    import beta_endpoints_pb2
    import endpoints_pb2
    import zstandard

    local = threading.local()  # zstd decompressors are not thread-safe

    def tables(method, body):
        if not hasattr(local, "zstd"):
            local.zstd = zstandard.ZstdDecompressor()
        call = channel.unary_stream(PATH + method, request_serializer=None,
                                    response_deserializer=endpoints_pb2.ResponseData.FromString)
        for chunk in call(body):
            data = chunk.compressed_data
            if chunk.compression_description.algo == endpoints_pb2.Zstd:
                data = local.zstd.decompress(data, max_output_size=max(chunk.original_size, 1))
            yield endpoints_pb2.DataTable.FromString(data)

    def request(message, **params):
        message.query_info.auth_token.session_uuid = setup["session"]
        for name, value in params.items():
            setattr(message.params, name, value)
        return message.SerializeToString()

    list_body = request(beta_endpoints_pb2.StockListSymbolsRequest())
    trade_body = request(beta_endpoints_pb2.StockHistoryTradeRequest(), symbol="AAPL",
                         date="20240102")
    def symbols():
        out, column = [], None
        for table in tables("GetStockListSymbols", list_body):
            if column is None and table.headers:
                column = list(table.headers).index("symbol")
            for row in table.data_table:
                cell = row.values[column]
                if cell.WhichOneof("data_type") == "text":
                    out.append(cell.text)
        return out

    def trades():
        headers, rows = None, []
        for table in tables("GetStockHistoryTrade", trade_body):
            if headers is None and table.headers:
                headers = {name: i for i, name in enumerate(table.headers)}
            rows.extend(table.data_table)
        h = headers
        out = []
        for row in rows:
            v = row.values
            p = v[h["price"]].price
            out.append({"ms_of_day": v[h["ms_of_day"]].number,
                        "sequence": v[h["sequence"]].number,
                        "condition": v[h["condition"]].number, "size": v[h["size"]].number,
                        "exchange": v[h["exchange"]].number, "price": variants.real(p),
                        "price_raw": p.value, "price_type": p.type,
                        "condition_flags": v[h["condition_flags"]].number,
                        "price_flags": v[h["price_flags"]].number,
                        "volume_type": v[h["volume_type"]].number,
                        "records_back": v[h["records_back"]].number,
                        "date": v[h["date"]].number})
        return out

    return {"list": symbols, "trade": trades}


def run_case(call, threads, seconds):
    """Calls `call` from `threads` threads for `seconds`: calls/s and the median call in µs."""
    call()  # warm-up of this thread: channel, zstd state, imports
    barrier = threading.Barrier(threads + 1)
    stop = time.perf_counter() + 0.3 + seconds
    times = [[] for _ in range(threads)]

    def work(mine):
        call()
        barrier.wait()
        clock = time.perf_counter
        while True:
            start = clock()
            if start >= stop:
                return
            call()
            mine.append(clock() - start)

    workers = [threading.Thread(target=work, args=(times[i],)) for i in range(threads)]
    for w in workers:
        w.start()
    barrier.wait()
    begin = time.perf_counter()
    for w in workers:
        w.join()
    wall = time.perf_counter() - begin
    every = [t for mine in times for t in mine]
    return {"calls_per_second": len(every) / wall, "p50_us": statistics.median(every) * 1e6,
            "calls": len(every)}


def child(client, setup_path, seconds, rows):
    setup = json.loads(pathlib.Path(setup_path).read_text())
    calls = (kestrix_calls if client == "kestrix" else python_calls)(setup)
    if rows:  # a middle-sized answer: one thread
        assert len(calls["trade"]()) == rows
        report = {"trade/1": run_case(calls["trade"], 1, seconds)}
    else:
        expected = {"list": SYMBOLS, "trade": 1}
        assert calls["list"]() == expected["list"]
        assert len(calls["trade"]()) == expected["trade"]
        report = {f"{name}/{threads}": run_case(calls[name], threads, seconds)
                  for name in CALLS for threads in THREADS}
        if client == "kestrix":
            report[f"{FOUR}/8"] = run_case(four_clients_call(setup), 8, seconds)
    print(json.dumps(report))


# --- the parent: fake servers, one child per (server, client), the table ---------------------

def main():
    specs = (sys.argv[1] if len(sys.argv) > 1 else str(REPO / "build" / "release")).split(",")
    builds = specs
    pollers = {spec: spec.partition("@")[2] for spec in specs}
    dirs = {spec: pathlib.Path(spec.partition("@")[0]).resolve() for spec in specs}
    seconds = sys.argv[2] if len(sys.argv) > 2 else "2"
    env = {k: v for k, v in os.environ.items()
           if k not in PROXIES and k != "GRPC_POLL_STRATEGY"}
    clients = [("kestrix", b) for b in builds]
    answers = [("plain", script(False), 0, clients + [("python", builds[0])]),
               ("zstd", script(True), 0, clients + [("python", builds[0])])]
    answers += [(name, middle_script(rows, chunk), rows, clients) for name, rows, chunk in MIDDLE]
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        subprocess.run(["protoc", f"-I{REPO / 'proto'}", f"--python_out={tmp}",
                        "beta_endpoints.proto", "endpoints.proto"], check=True)
        for answer, answer_script, rows, who in answers:
            path = tmp / f"{answer}.json"
            path.write_text(json.dumps(answer_script))
            fakes = subprocess.Popen([str(dirs[builds[0]] / "testing" / "kestrix_fake_servers"),
                                      str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
            try:
                ready = json.loads(fakes.stdout.readline())
                for _ in range(RUNS):
                    for client, build in who:
                        setup = tmp / "setup.json"
                        setup.write_text(json.dumps({"build": str(dirs[build]), "ready": ready,
                                                     "generated": str(tmp), "session": SESSION}))
                        poller = pollers[build] if client == "kestrix" else ""
                        out = subprocess.run([sys.executable, __file__, "--child", client,
                                              str(setup), seconds, str(rows)],
                                             env={**env, "GRPC_POLL_STRATEGY": poller}
                                             if poller else env,
                                             capture_output=True, text=True)
                        if out.returncode != 0:
                            raise SystemExit(f"{client} on {answer} failed:\n{out.stderr}")
                        key = (answer, client, str(build) if client == "kestrix" else "")
                        best = results.setdefault(key, {})
                        for case, figures in json.loads(out.stdout).items():
                            if case not in best or (figures["calls_per_second"] >
                                                    best[case]["calls_per_second"]):
                                best[case] = figures
            finally:
                fakes.stdin.close()
                fakes.wait()

    name_width = max(22, max(len(str(b)) for b in builds) + 2)
    print(f"\n{'case':<24}{'threads':>8}  {'build':<{name_width}}{'Kestrix calls/s':>17}"
          f"{'p50 µs':>9}{'Python calls/s':>16}{'p50 µs':>9}{'Kestrix/Python':>16}")
    for answer, _, rows, _ in answers:
        for name in (("trade",) if rows else CALLS + (FOUR,)):
            for threads in ((1,) if rows else (8,) if name == FOUR else THREADS):
                case = f"{name}/{threads}"
                label = answer if rows else f"{name} {answer}"
                p = None if rows or name == FOUR else results[answer, "python", ""][case]
                for build in builds:
                    k = results[answer, "kestrix", str(build)][case]
                    line = (f"{label:<24}{threads:>8}  {str(build):<{name_width}}"
                            f"{k['calls_per_second']:>17,.1f}{k['p50_us']:>9.0f}")
                    if p is not None:
                        line += (f"{p['calls_per_second']:>16,.0f}{p['p50_us']:>9.0f}"
                                 f"{k['calls_per_second'] / p['calls_per_second']:>15.2f}x")
                    print(line)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]))
    else:
        main()
