"""The benches' side of the service's socket: connecting to it, and
corv-daemon run in fresh per-user folders and driven over its socket (a
module, not a bench)."""

import json
import os
import signal
import socket
import subprocess
import time


def free_port():
    """A port free a moment ago for TCP and UDP alike, on IPv4 and IPv6: a
    tracker or a torrent session binds all four on the port it is given."""
    for _ in range(100):
        held = []
        try:
            for family, kind in ((socket.AF_INET, socket.SOCK_STREAM), (socket.AF_INET, socket.SOCK_DGRAM),
                                 (socket.AF_INET6, socket.SOCK_STREAM), (socket.AF_INET6, socket.SOCK_DGRAM)):
                try:
                    s = socket.socket(family, kind)
                except OSError:
                    continue  # no IPv6 on this machine
                held.append(s)
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind(("::" if family == socket.AF_INET6 else "", held[0].getsockname()[1] if len(held) > 1 else 0))
            return held[0].getsockname()[1]
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no port is free for both TCP and UDP")


def connect(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


class Service:
    """The service with its settings, data and socket folders in `root`, HOME
    at `home` (which must exist), "config.toml" holding `config`, and the
    test trackers `trackers` (space-separated; none by default), started
    through the command `wrap` (for example prlimit's) when given."""

    def __init__(self, daemon, root, home, config, trackers="", wrap=()):
        for sub in ("config/corvane", "data", "run"):
            os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
        with open(os.path.join(root, "config/corvane/config.toml"), "w") as f:
            f.write(config)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "CORV_")) and k != "HOME"}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"),
                   XDG_RUNTIME_DIR=os.path.join(root, "run"), CORV_TORRENT_TEST="1",
                   CORV_TORRENT_TEST_TRACKERS=trackers)
        self.err = open(os.path.join(root, "daemon-stderr.txt"), "wb+")
        self.proc = subprocess.Popen([*wrap, daemon], env=env, stdout=subprocess.DEVNULL, stderr=self.err)
        self.sock = connect(os.path.join(root, "run", "corvane", "daemon.sock"))
        self.buf = b""
        if self.request({"type": "ping"}).get("type") != "pong":
            raise RuntimeError("the service did not answer ping")

    def request(self, obj):
        self.sock.sendall(json.dumps(obj).encode() + b"\n")
        while b"\n" not in self.buf:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("the service closed its socket:\n" + self.stderr())
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def items(self):
        return self.request({"type": "list"})["items"]

    def stderr(self):
        self.err.seek(0)
        return self.err.read()[-4000:].decode(errors="replace")

    def stop(self):
        self.sock.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()
