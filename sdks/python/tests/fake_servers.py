# Copyright (c) Kestrix developers.
"""kestrix_fake_servers in a child process: a fake Gatehouse API and a fake KORA server on
127.0.0.1, answering from a script (its format is told in testing/fake_servers_main.cc).

The Kestrix constructor holds the interpreter lock while it logs in, so the fakes can never run on
a thread of the test process: they run in their own.
"""

import json
import os
import select
import subprocess

# Tests reach nothing but loopback: these are dropped from the environment.
PROXY_VARIABLES = ["ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                   "https_proxy", "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy",
                   "REQUEST_METHOD"]
SESSION = "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"  # the fake's default login answer
PATH = "/BetaEndpoints.BetaVelmora/"

# Only a guard against a test that would otherwise hang: a fake answers on loopback within
# milliseconds.
GUARD_SECONDS = 60


def table(headers, rows, **answer):
    """One ANSWER of the script: a single table, plus options such as zstd or rows_per_chunk."""
    return {"tables": [{"headers": headers, "rows": rows}], **answer}


def price(value, price_type):
    return {"price": [value, price_type]}


class FakeServers:
    def __init__(self, binary, script, script_path):
        script = {"announce": True, **script}
        script_path.write_text(json.dumps(script))
        self._process = subprocess.Popen([str(binary), str(script_path)], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        self._pending = b""
        self.ready = json.loads(self._readline())

    def redirect(self, kestrix):
        """Points every Kestrix built afterwards at these servers."""
        r = self.ready
        kestrix._redirect(gatehouse_url=r["gatehouse_url"],
                          kora=(r["kora_host"], r["kora_port"], r["kora_tls"]),
                          ca_pem=r["ca_pem"])

    def next_request(self):
        """The next KORA request the server received, in arrival order: (method, body bytes)."""
        line = json.loads(self._readline())
        assert line["path"].startswith(PATH)
        return line["path"][len(PATH):], bytes.fromhex(line["body_hex"])

    def release(self):
        """Sends every held answer."""
        self._process.stdin.write("release\n")
        self._process.stdin.flush()

    def stop(self):
        self._process.stdin.close()
        self._process.stdout.read()
        assert self._process.wait(timeout=GUARD_SECONDS) == 0

    def _readline(self):
        # Lines are split here rather than by a buffered reader, whose buffer select cannot see.
        fd = self._process.stdout.fileno()
        while b"\n" not in self._pending:
            ready, _, _ = select.select([fd], [], [], GUARD_SECONDS)
            assert ready, "kestrix_fake_servers said nothing"
            data = os.read(fd, 65536)
            assert data, "kestrix_fake_servers ended"
            self._pending += data
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()
