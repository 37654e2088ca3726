#!/usr/bin/env python3
# Copyright (c) Kestrix developers.
"""Python client benchmark, run by hand (not in CI):

    bench/python/run.py [BUILD_DIR] [ROWS]    (default build/release, with KESTRIX_TEST_HOOKS=ON;
                                               1000000 rows)

A fake KORA server on loopback streams a trade table of ROWS rows as zstd chunks of about 4 MiB of
plain bytes. Each variant runs in a process of its own (variants.py), three times; the fastest run
counts:

  (a) Kestrix.stock_history_trade -> list of dicts
  (b) Kestrix.stock_history_trade_df -> pandas DataFrame
  (c) the same call in pure Python over grpcio, protobuf and zstandard -> the same dicts
  (d) pandas.DataFrame of the list from (a)

Targets: (a) at least 10x faster than (c); (b) at least 5x faster than (a) + (d); the peak RSS
growth of (a) at most 1.5x the size of its list as tracemalloc measures it.

Then (a) and (b) alternate, five times each, in one process, which shows what a program calling
both sees. Targets: the median (b) at most 0.5x the median (a); the slowest (b) at most 1.5x its
fastest; the peak RSS growth of each (b) call at most 2x its frame's memory_usage(deep=True); and
after `del frame` the RSS within 10 % of its level before the call.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "release").resolve()
ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
SESSION = "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"  # the fake's login answer
PROXIES = {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
           "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy", "REQUEST_METHOD"}


RUNS = 3  # fresh processes per variant; the fastest counts


def run_variant(name, setup_path, runs=RUNS):
    env = {k: v for k, v in os.environ.items() if k not in PROXIES}
    reports = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, str(HERE / "variants.py"), name, str(setup_path)],
                             env=env, capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit(f"variant {name} failed:\n{out.stderr}")
        reports.append(json.loads(out.stdout))
    return min(reports, key=lambda r: r.get("seconds", 0))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        subprocess.run(["protoc", f"-I{REPO / 'proto'}", f"--python_out={tmp}",
                        "beta_endpoints.proto", "endpoints.proto"], check=True)
        script = tmp / "script.json"
        script.write_text(json.dumps({"kora": {
            "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade": [
                {"generate": {"trades": ROWS, "chunk_bytes": 4 << 20}, "zstd": True}]}}))
        print(f"generating {ROWS:,} trade rows ...", flush=True)
        fakes = subprocess.Popen([str(BUILD / "testing" / "kestrix_fake_servers"), str(script)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = json.loads(fakes.stdout.readline())
            setup = tmp / "setup.json"
            setup.write_text(json.dumps({"build": str(BUILD), "ready": ready,
                                         "generated": str(tmp), "session": SESSION}))
            results = {name: run_variant(name, setup) for name in ("a", "b", "c", "d", "a-size")}
            results["ab"] = run_variant("ab", setup, runs=1)
        finally:
            fakes.stdin.close()
            fakes.wait()

    a, b, c, d = (results[k] for k in "abcd")
    assert a["rows"] == b["rows"] == c["rows"] == d["rows"] == ROWS
    assert a["first"] == c["first"] and a["last"] == c["last"], "(c) differs from (a)"
    assert a["first"] == b["first"] and a["last"] == b["last"], "(b) differs from (a)"
    list_bytes = results["a-size"]["list_bytes"]

    print(f"\n{'variant':<44}{'seconds':>9}{'rows/s':>14}{'peak RSS growth':>18}")
    for key, label in [("a", "(a) stock_history_trade -> dicts"),
                       ("b", "(b) stock_history_trade_df -> DataFrame"),
                       ("c", "(c) pure Python (grpcio, protobuf, zstd)"),
                       ("d", "(d) pandas.DataFrame(list from a)")]:
        r = results[key]
        print(f"{label:<44}{r['seconds']:>9.3f}{ROWS / r['seconds']:>14,.0f}"
              f"{r['rss'] / 2**20:>14.1f} MiB")
    print(f"\nlist of dicts from (a), as tracemalloc measures it: {list_bytes / 2**20:.1f} MiB")
    checks = [
        ("(a) >= 10x faster than (c)", c["seconds"] / a["seconds"], 10),
        ("(b) >= 5x faster than (a) + (d)", (a["seconds"] + d["seconds"]) / b["seconds"], 5),
    ]
    for label, ratio, target in checks:
        print(f"{label:<40} {ratio:6.1f}x  {'ok' if ratio >= target else 'MISSED'}")
    ratio = a["rss"] / list_bytes
    print(f"{'(a) RSS growth <= 1.5x its list':<40} {ratio:6.2f}x  "
          f"{'ok' if ratio <= 1.5 else 'MISSED'}")
    alternating(results["ab"])


def alternating(ab):
    frames = ab["frames"]
    print(f"\n(a) and (b) alternating in one process\n{'run':<5}{'(a) s':>9}{'(b) s':>9}"
          f"{'(b) peak RSS growth':>21}{'frame':>12}{'RSS before':>13}{'after del':>12}")
    for i, (a, b) in enumerate(zip(ab["dict_seconds"], frames), 1):
        print(f"{i:<5}{a:>9.3f}{b['seconds']:>9.3f}{b['rss'] / 2**20:>17.1f} MiB"
              f"{b['frame_bytes'] / 2**20:>8.1f} MiB{b['before'] / 2**20:>9.1f} MiB"
              f"{b['after'] / 2**20:>8.1f} MiB")
    seconds = [b["seconds"] for b in frames]
    checks = [
        ("median (b) / median (a) <= 0.5", ab["frame_median"] / ab["dict_median"], 0.5),
        ("slowest (b) / fastest (b) <= 1.5", max(seconds) / min(seconds), 1.5),
        ("(b) peak RSS growth / frame <= 2", max(b["rss"] / b["frame_bytes"] for b in frames), 2),
        ("RSS after del / before <= 1.1", max(b["after"] / b["before"] for b in frames), 1.1),
    ]
    for label, ratio, target in checks:
        print(f"{label:<40} {ratio:6.2f}x  {'ok' if ratio <= target else 'MISSED'}")


if __name__ == "__main__":
    main()
