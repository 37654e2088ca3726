# Copyright (c) Kestrix developers.
"""kestrix_fake_servers in a child process: a fake Gatehouse API, a fake KORA server and a fake
VELA streaming server on 127.0.0.1, answering from a script (its format is told in
testing/fake_servers_main.cc, the streaming commands in testing/fake_vela_script.h).

The Kestrix constructor and start_streaming hold the interpreter lock while they log in, so the
fakes can never run on a thread of the test process: they run in their own.
"""

import json
import os
import select
import subprocess
import time

# What could send a connection to the fakes anywhere but loopback.
PROXY_VARIABLES = ["ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                   "https_proxy", "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy",
                   "REQUEST_METHOD"]
SESSION = "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"  # the fake's default login answer
PATH = "/BetaEndpoints.BetaVelmora/"

# Only a guard against a test that would otherwise hang: a fake answers on loopback within
# milliseconds.
GUARD_SECONDS = 60


def drop_proxy_variables():
    """Removes PROXY_VARIABLES from this process's environment, and so from its children's: the
    login honours them, and a proxy cannot reach the fakes on this machine's loopback."""
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)


def table(headers, rows, **answer):
    """One ANSWER of the script: a single table, plus options such as zstd or rows_per_chunk."""
    return {"tables": [{"headers": headers, "rows": rows}], **answer}


def price(value, price_type):
    return {"price": [value, price_type]}


def fit_row(values):
    """A streaming tick payload: one row of integers in the nibble encoding (digits, then 11 after
    each field and 13 after the last; 14 for a minus sign; 15 pads the last byte)."""
    nibbles = []
    for i, value in enumerate(values):
        if value < 0:
            nibbles.append(14)
        nibbles.extend(int(d) for d in str(abs(value)))
        nibbles.append(13 if i == len(values) - 1 else 11)
    if len(nibbles) % 2:
        nibbles.append(15)
    return bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, len(nibbles), 2))


class FakeServers:
    def __init__(self, binary, script, script_path, guard=GUARD_SECONDS):
        """`guard`: the longest wait for the fakes; a script whose answers are generated, large,
        takes longer to start, most of all in a sanitized build on a busy machine."""
        self._guard = guard
        script = {"announce": True, **script}
        script_path.write_text(json.dumps(script))
        self._log_path = script_path.with_suffix(".log")
        with open(self._log_path, "wb") as log:
            self._process = subprocess.Popen([str(binary), str(script_path)],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             stderr=log, text=True)
        self._pending = b""
        self._requests = []  # KORA request lines read while looking for another reply
        self.ready = json.loads(self._readline())

    def redirect(self, kestrix, **extra):
        """Points every Kestrix built afterwards at these servers; `extra` adds keywords of
        _redirect, such as shorter streaming time limits."""
        r = self.ready
        kestrix._redirect(gatehouse_url=r["gatehouse_url"],
                          kora=(r["kora_host"], r["kora_port"], r["kora_tls"]),
                          ca_pem=r["ca_pem"], vela_servers=[(r["vela_host"], r["vela_port"])],
                          **extra)

    def next_request(self):
        """The next KORA request the server received, in arrival order: (method, body bytes)."""
        line = self._requests.pop(0) if self._requests else json.loads(self._readline())
        assert line["path"].startswith(PATH)
        return line["path"][len(PATH):], bytes.fromhex(line["body_hex"])

    def release(self):
        """Sends every held answer."""
        self._command("release")

    def vela(self, *commands):
        """Sends "vela ..." commands to the streaming server, in order: vela("push 11 6869").
        Returns once the server has carried them out (commands run in order, so the answer to a
        "frames" query sent behind them marks their end): a login answer changed here holds for
        the very next connection."""
        self._command("".join(f"vela {c}\n" for c in commands).rstrip("\n"))
        self.vela_frames()

    def vela_push(self, code, payload=b""):
        self.vela(f"push {code} {payload.hex()}")

    def vela_frames(self):
        """Every frame the streaming server has received: [(connection, code, payload), ...]."""
        self._command("vela frames")
        while True:
            line = json.loads(self._readline())
            if "vela_frames" in line:
                return [(f["connection"], f["code"], bytes.fromhex(f["payload_hex"]))
                        for f in line["vela_frames"]]
            self._requests.append(line)

    def wait_vela_frames(self, code, count):
        """The frames with `code` (connection, payload), once at least `count` have arrived."""
        deadline = time.monotonic() + GUARD_SECONDS
        while True:
            frames = [(c, p) for c, k, p in self.vela_frames() if k == code]
            if len(frames) >= count:
                return frames
            assert time.monotonic() < deadline, f"fewer than {count} frames with code {code}"
            time.sleep(0.01)

    def kora_cancelled(self):
        """How many KORA calls the server saw cancelled before it finished them: by a client, or
        by a connection that broke under them."""
        self._command("kora cancelled")
        while True:
            line = json.loads(self._readline())
            if "kora_cancelled" in line:
                return line["kora_cancelled"]
            self._requests.append(line)

    def log(self):
        """What the servers have written to their standard error so far (gRPC's own errors
        among it)."""
        return self._log_path.read_text(errors="replace")

    def _command(self, text):
        self._process.stdin.write(text + "\n")
        self._process.stdin.flush()

    def stop(self):
        self._process.stdin.close()
        with self._process.stdout:
            self._process.stdout.read()
        assert self._process.wait(timeout=self._guard) == 0

    def _readline(self):
        # Lines are split here rather than by a buffered reader, whose buffer select cannot see.
        fd = self._process.stdout.fileno()
        while b"\n" not in self._pending:
            ready, _, _ = select.select([fd], [], [], self._guard)
            assert ready, "kestrix_fake_servers said nothing"
            data = os.read(fd, 65536)
            assert data, "kestrix_fake_servers ended"
            self._pending += data
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()
