# Copyright (c) Kestrix developers.
"""One variant of the Python client benchmark, run in a process of its own by run.py:

    variants.py VARIANT SETUP.json

SETUP holds the build directory, the fake servers' ready line and the generated-code directory.
Prints one JSON line: seconds, rows, peak RSS growth (bytes) and a digest of the result.

  a       Kestrix.stock_history_trade -> list of dicts
  b       Kestrix.stock_history_trade_df -> pandas DataFrame
  c       the same request in pure Python (grpcio, protobuf, zstandard) -> the same list of dicts
  d       pandas.DataFrame(list of dicts from a); only the DataFrame is timed
  a-size  a, with tracemalloc measuring the list it returns (not timed)
  ab      a and b alternating, RUNS times each in this one process: the seconds of every run, and
          for each b run its peak RSS growth, its frame's own size and the RSS once the frame is
          deleted, against the RSS before the call
"""

import json
import pathlib
import statistics
import sys
import time

PATH = "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade"
SYMBOL, DATE = "AAPL", "20240102"


def rss(field):
    """A field of /proc/self/status in bytes (VmRSS: now, VmHWM: the peak)."""
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(field)


def reset_peak():
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # VmHWM restarts from VmRSS


def measure(work):
    reset_peak()
    before = rss("VmRSS")
    start = time.perf_counter()
    result = work()
    seconds = time.perf_counter() - start
    return result, seconds, rss("VmHWM") - before


def client(setup, config="dev"):
    """A Kestrix client of the fake servers in `setup`, with the named configuration preset."""
    sys.path.insert(0, str(pathlib.Path(setup["build"]) / "sdks" / "python"))
    import kestrix

    r = setup["ready"]
    kestrix._redirect(gatehouse_url=r["gatehouse_url"],
                      kora=(r["kora_host"], r["kora_port"], r["kora_tls"]), ca_pem=r["ca_pem"])
    return kestrix.Kestrix(kestrix.Credentials("bench@example.com", "pw"),
                           getattr(kestrix.Config, config)())


def grpc_channel(setup):
    """A grpcio channel to the fake KORA server in `setup`, for the pure-Python client; the
    generated message modules become importable too."""
    sys.path.insert(0, setup["generated"])
    import grpc

    r = setup["ready"]
    return grpc.secure_channel(
        f"{r['kora_host']}:{r['kora_port']}",
        grpc.ssl_channel_credentials(root_certificates=r["ca_pem"].encode()),
        options=[("grpc.max_receive_message_length", 64 << 20)])


# A price cell's value as the float Kestrix gives, for the pure-Python clients.
POWERS = [0.0] + [10.0 ** (10 - t) for t in range(1, 10)] + [10.0 ** (t - 10)
                                                              for t in range(10, 20)]


def real(p):
    t = min(max(p.type, 0), 19)
    if t == 0:
        return 0.0
    return p.value / POWERS[t] if t < 10 else p.value * POWERS[t]


def digest(rows):
    return {"rows": len(rows), "first": rows[0], "last": rows[-1]}


def pure_python(setup):
    """The request, the merge and the decoding of the trades in Python, producing the dicts that
    Kestrix.stock_history_trade returns."""
    channel = grpc_channel(setup)
    import beta_endpoints_pb2
    import endpoints_pb2
    import zstandard

    call = channel.unary_stream(PATH, request_serializer=None,
                                response_deserializer=endpoints_pb2.ResponseData.FromString)
    request = beta_endpoints_pb2.StockHistoryTradeRequest()
    request.query_info.auth_token.session_uuid = setup["session"]
    request.params.symbol = SYMBOL
    request.params.date = DATE
    body = request.SerializeToString()

    def fetch():
        decompressor = zstandard.ZstdDecompressor()
        headers, rows = None, []
        for chunk in call(body):
            data = chunk.compressed_data
            if chunk.compression_description.algo == endpoints_pb2.Zstd:
                data = decompressor.decompress(data, max_output_size=max(chunk.original_size, 1))
            table = endpoints_pb2.DataTable.FromString(data)
            if headers is None and table.headers:
                headers = {name: i for i, name in enumerate(table.headers)}
            rows.extend(table.data_table)
        h = headers
        (ms, seq, cond, size, exch, price, cflags, pflags, vtype, back, date) = (
            h["ms_of_day"], h["sequence"], h["condition"], h["size"], h["exchange"], h["price"],
            h["condition_flags"], h["price_flags"], h["volume_type"], h["records_back"],
            h["date"])
        out = []
        append = out.append
        for row in rows:
            v = row.values
            p = v[price].price
            append({"ms_of_day": v[ms].number, "sequence": v[seq].number,
                    "condition": v[cond].number, "size": v[size].number,
                    "exchange": v[exch].number, "price": real(p), "price_raw": p.value,
                    "price_type": p.type, "condition_flags": v[cflags].number,
                    "price_flags": v[pflags].number, "volume_type": v[vtype].number,
                    "records_back": v[back].number, "date": v[date].number})
        return out

    return fetch


def alternating(setup, runs=5):
    c = client(setup)
    import pandas  # noqa: F401 -- imported before timing, as a program would have it
    dicts, frames = [], []
    for _ in range(runs):
        rows, seconds, _ = measure(lambda: c.stock_history_trade(SYMBOL, DATE))
        count = len(rows)
        del rows
        dicts.append(seconds)
        before = rss("VmRSS")
        frame, seconds, grown = measure(lambda: c.stock_history_trade_df(SYMBOL, DATE))
        assert len(frame) == count
        size = int(frame.memory_usage(deep=True).sum())
        del frame
        frames.append({"seconds": seconds, "rss": grown, "frame_bytes": size,
                       "before": before, "after": rss("VmRSS")})
    return {"dict_seconds": dicts, "frames": frames,
            "dict_median": statistics.median(dicts),
            "frame_median": statistics.median(f["seconds"] for f in frames)}


def main():
    variant, setup = sys.argv[1], json.loads(pathlib.Path(sys.argv[2]).read_text())
    if variant == "a":
        c = client(setup)
        rows, seconds, grown = measure(lambda: c.stock_history_trade(SYMBOL, DATE))
        report = {"seconds": seconds, "rss": grown, **digest(rows)}
    elif variant == "a-size":
        import tracemalloc
        c = client(setup)
        tracemalloc.start()
        rows = c.stock_history_trade(SYMBOL, DATE)
        report = {"list_bytes": tracemalloc.get_traced_memory()[0], "rows": len(rows)}
    elif variant == "b":
        c = client(setup)
        import pandas  # noqa: F401 -- imported before timing, as a program would have it
        frame, seconds, grown = measure(lambda: c.stock_history_trade_df(SYMBOL, DATE))
        report = {"seconds": seconds, "rss": grown, "rows": len(frame),
                  "first": frame.iloc[0].to_dict(), "last": frame.iloc[-1].to_dict()}
    elif variant == "c":
        fetch = pure_python(setup)
        rows, seconds, grown = measure(fetch)
        report = {"seconds": seconds, "rss": grown, **digest(rows)}
    elif variant == "d":
        import pandas
        rows = client(setup).stock_history_trade(SYMBOL, DATE)
        frame, seconds, grown = measure(lambda: pandas.DataFrame(rows))
        report = {"seconds": seconds, "rss": grown, "rows": len(frame)}
    elif variant == "ab":
        report = alternating(setup)
    else:
        raise SystemExit(f"unknown variant {variant}")
    print(json.dumps(report, default=float))


if __name__ == "__main__":
    main()
