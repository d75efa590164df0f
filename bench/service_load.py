#!/usr/bin/python3
"""Load test of corv-daemon's socket against a trivial stand-in, in one run.

Starts build/bin/corv-daemon in a fresh temporary HOME whose "queue.json"
already holds --items paused items (so nothing downloads), and a stand-in:
a Python server of --standin-procs processes that answers every line with
the same list reply bytes, taken once from the service and kept in memory.
Both face the same load, one after the other:

  poll    one client listing every 500 ms for --poll-seconds, as an open
          window does: the server's CPU in % of one core
  load    --clients connections at once, each sending --requests list
          requests one after another: lists per second, latency percentiles,
          the server's CPU, and its peak resident memory (VmHWM) under them
  after   resident memory (VmRSS) once the clients have left, against the
          idle figure taken after start-up
  burst   (service only) --burst connections each sending an unfinished
          line of --burst-bytes and holding it; resident memory while they
          hold it and after they leave, against idle

Any reply that is not the full item list counts as a failure and makes the
exit status 1. Ends with the verdict against the targets (--base-rate is the
throughput the targets call "today's").

    python3 bench/service_load.py                      # 100 x 1000 over 10,000 items
    python3 bench/service_load.py --clients 100 --requests 300
    python3 bench/service_load.py --clients 10 --requests 50 --skip-standin
"""

import argparse
import json
import multiprocessing
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from service_client import connect

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = b'{"type":"list"}\n'


def write_queue(path, count):
    items = []
    for i in range(1, count + 1):
        items.append({
            "id": i, "url": f"http://127.0.0.1:9/file-{i}.bin", "headers": [],
            "dest_dir": "/tmp/corv-bench", "file_name": f"file-{i}.bin",
            "expected_sha256": None, "status": "paused", "downloaded": 0, "total": 0,
            "error": None, "path": None, "kind": "http", "added_at": 1700000000,
            "peers": 0, "uploaded": 0,
        })
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(items, f, indent=2)


def read_line(sock, buf):
    """One reply line (without its line feed) from sock; buf keeps the rest."""
    start = 0
    while True:
        nl = buf.find(b"\n", start)
        if nl >= 0:
            line = bytes(buf[:nl])
            del buf[:nl + 1]
            return line
        start = len(buf)
        chunk = sock.recv(1 << 20)
        if not chunk:
            return None
        buf += chunk


class ReplyReader:
    """Reads reply lines into one buffer kept for the connection, without
    copying them again in Python: the load generator must cost far less than
    the servers it loads."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray(4 << 20)
        self.view = memoryview(self.buf)
        self.filled = 0

    def next_line(self):
        """Length of the next line (its line feed not counted), which starts
        at buf[0]; None when the peer closed. Call drop_line after looking."""
        start = 0
        while True:
            nl = self.buf.find(b"\n", start, self.filled)
            if nl >= 0:
                self.line_end = nl
                return nl
            start = self.filled
            if self.filled == len(self.buf):
                self.buf.extend(bytes(len(self.buf)))
                self.view = memoryview(self.buf)
            n = self.sock.recv_into(self.view[self.filled:])
            if n == 0:
                return None
            self.filled += n

    def drop_line(self):
        rest = self.filled - (self.line_end + 1)
        if rest:
            self.buf[:rest] = self.buf[self.line_end + 1:self.filled]
        self.filled = rest


# ---- process figures ----

def cpu_seconds(pids):
    total = 0.0
    ticks = os.sysconf("SC_CLK_TCK")
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / ticks
    return total


def status_kib(pids, key):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    total += int(line.split()[1])
    return total


def settled_rss_kib(pids, seconds=5.0):
    """VmRSS once it has stopped falling for a second (the service may give
    memory back a moment after its clients leave), or after `seconds`."""
    deadline = time.monotonic() + seconds
    low = status_kib(pids, "VmRSS")
    steady_since = time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - steady_since < 1.0:
        time.sleep(0.1)
        now = status_kib(pids, "VmRSS")
        if now < low:
            low, steady_since = now, time.monotonic()
    return status_kib(pids, "VmRSS")


# ---- the stand-in ----

def standin_serve(listener, reply):
    def serve(conn):
        buf = bytearray()
        with conn:
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                buf += chunk
                while True:
                    nl = buf.find(b"\n")
                    if nl < 0:
                        break
                    del buf[:nl + 1]
                    try:
                        conn.sendall(reply)
                    except OSError:
                        return

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def start_standin(path, reply, procs):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1024)
    pids = []
    for _ in range(procs):
        pid = os.fork()
        if pid == 0:
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            try:
                standin_serve(listener, reply)
            finally:
                os._exit(0)
        pids.append(pid)
    listener.close()
    return pids


# ---- load generation: clients spread over processes so the GIL is not the limit ----

def client_process(sock_path, n_clients, requests, expect_prefix, last_id, ready, gate, out):
    latencies = []
    failures = [0]
    lock = threading.Lock()
    socks = [connect(sock_path) for _ in range(n_clients)]
    ready.put(n_clients)

    def run(s):
        mine = []
        failed = 0
        reader = ReplyReader(s)
        gate.wait()
        for _ in range(requests):
            t0 = time.perf_counter()
            try:
                s.sendall(LIST)
                end = reader.next_line()
            except OSError:
                end = None
            mine.append(time.perf_counter() - t0)
            if end is None:
                failed += 1
                break
            if not reader.buf.startswith(expect_prefix) or reader.buf.rfind(last_id, 0, end) < 0:
                failed += 1
            reader.drop_line()
        s.close()
        with lock:
            latencies.extend(mine)
            failures[0] += failed

    threads = [threading.Thread(target=run, args=(s,)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put((latencies, failures[0]))


def run_load(sock_path, clients, requests, items, procs):
    ctx = multiprocessing.get_context("fork")
    ready, out, gate = ctx.Queue(), ctx.Queue(), ctx.Event()
    expect_prefix = b'{"type":"items","items":['
    last_id = ('{"id":%d,' % items).encode()
    procs = max(1, min(procs, clients))
    shares = [clients // procs + (1 if i < clients % procs else 0) for i in range(procs)]
    workers = [ctx.Process(target=client_process,
                           args=(sock_path, n, requests, expect_prefix, last_id, ready, gate, out))
               for n in shares if n]
    for w in workers:
        w.start()
    for _ in workers:
        ready.get()
    t0 = time.perf_counter()
    gate.set()
    results = [out.get() for _ in workers]
    elapsed = time.perf_counter() - t0
    for w in workers:
        w.join()
    lat = sorted(x for r in results for x in r[0])
    failed = sum(r[1] for r in results) + (clients * requests - len(lat))
    return lat, failed, elapsed


def poll_like_window(sock_path, seconds):
    s = connect(sock_path)
    buf = bytearray()
    ok = True
    end = time.monotonic() + seconds
    next_at = time.monotonic()
    while time.monotonic() < end:
        s.sendall(LIST)
        line = read_line(s, buf)
        ok = ok and line is not None and line.startswith(b'{"type":"items"')
        next_at += 0.5
        time.sleep(max(0.0, next_at - time.monotonic()))
    s.close()
    return ok


def burst(sock_path, pids, count, size):
    """count connections each holding an unfinished line of size bytes."""
    socks = []
    chunk = b"x" * size

    def fill(s):
        try:
            s.sendall(chunk)
        except OSError:
            pass

    for _ in range(count):
        socks.append(connect(sock_path))
    threads = [threading.Thread(target=fill, args=(s,)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    held = status_kib(pids, "VmRSS")
    for s in socks:
        s.close()
    return held


# ---- one server under the phases ----

def measure(name, sock_path, pids, args, with_burst):
    r = {"name": name}
    r["idle"] = settled_rss_kib(pids)
    if args.poll_seconds > 0:
        cpu0, t0 = cpu_seconds(pids), time.perf_counter()
        if not poll_like_window(sock_path, args.poll_seconds):
            r["poll_failed"] = True
        r["poll_cpu"] = (cpu_seconds(pids) - cpu0) / (time.perf_counter() - t0) * 100
    cpu0 = cpu_seconds(pids)
    lat, failed, elapsed = run_load(sock_path, args.clients, args.requests, args.items, args.client_procs)
    r["cpu"] = cpu_seconds(pids) - cpu0
    r["done"], r["failed"], r["elapsed"] = len(lat), failed, elapsed
    r["rate"] = len(lat) / elapsed if elapsed else 0.0

    def pct(p):
        return lat[min(len(lat) - 1, int(p * len(lat)))] * 1000 if lat else float("nan")

    r["p50"], r["p99"], r["max"] = pct(0.50), pct(0.99), (lat[-1] * 1000 if lat else float("nan"))
    r["peak"] = status_kib(pids, "VmHWM")
    r["after"] = settled_rss_kib(pids)
    if with_burst and args.burst > 0:
        r["burst_held"] = burst(sock_path, pids, args.burst, args.burst_bytes)
        r["burst_after"] = settled_rss_kib(pids)
    return r


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--requests", type=int, default=1000)
    ap.add_argument("--items", type=int, default=10000)
    # Four Python processes were found to be the ceiling of both servers'
    # figures (each doubled with eight): too few, and the run measures the
    # clients instead.
    ap.add_argument("--client-procs", type=int, default=8, help="processes the clients are spread over")
    ap.add_argument("--standin-procs", type=int, default=4)
    ap.add_argument("--skip-standin", action="store_true")
    ap.add_argument("--poll-seconds", type=float, default=10.0)
    ap.add_argument("--burst", type=int, default=400)
    ap.add_argument("--burst-bytes", type=int, default=(1 << 20) - 1)
    ap.add_argument("--base-rate", type=float, default=417.0, help="today's lists/s, for the 4x target")
    ap.add_argument("--daemon", default=os.path.join(ROOT, "build", "bin", "corv-daemon"))
    args = ap.parse_args()

    home = tempfile.mkdtemp(prefix="corv-bench-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("HOME", "CORV_LOG")}
    env.update(HOME=os.path.join(home, "home"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["HOME"])
    write_queue(os.path.join(home, "data", "corvane", "queue.json"), args.items)
    sock_path = os.path.join(home, "run", "corvane", "daemon.sock")
    standin_path = os.path.join(home, "standin.sock")

    err_path = os.path.join(home, "daemon-stderr.txt")
    err_file = open(err_path, "wb")
    proc = subprocess.Popen([args.daemon], env=env, stdout=subprocess.DEVNULL, stderr=err_file)
    standin = []
    results = []
    try:
        probe = connect(sock_path)
        probe.sendall(b'{"type":"ping"}\n')
        assert read_line(probe, bytearray()) == b'{"type":"pong"}'
        probe.close()
        print(f"clients={args.clients} requests/client={args.requests} items={args.items} "
              f"client processes={args.client_procs}", flush=True)
        results.append(measure("corv-daemon", sock_path, [proc.pid], args, True))
        if proc.poll() is not None:
            print(f"the service ended during the test with status {proc.returncode}")
            with open(err_path, "rb") as f:
                sys.stdout.write(f.read()[-4000:].decode(errors="replace"))
            return 1
        # The stand-in answers with the service's own bytes.
        probe = connect(sock_path)
        probe.sendall(LIST)
        reply = read_line(probe, bytearray()) + b"\n"
        probe.close()
        print(f"list reply: {len(reply) / 1048576:.2f} MiB", flush=True)
        if not args.skip_standin:
            standin = start_standin(standin_path, reply, args.standin_procs)
            connect(standin_path).close()
            results.append(measure(f"stand-in ({args.standin_procs} procs)", standin_path, standin, args, False))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
        for pid in standin:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
        shutil.rmtree(home, ignore_errors=True)

    rows = [
        ("window-like poll, server CPU", lambda r: f"{r['poll_cpu']:.2f} % core" if "poll_cpu" in r else "-"),
        ("lists/s", lambda r: f"{r['rate']:.1f}"),
        ("latency p50", lambda r: f"{r['p50']:.1f} ms"),
        ("latency p99", lambda r: f"{r['p99']:.1f} ms"),
        ("latency max", lambda r: f"{r['max']:.1f} ms"),
        ("failed", lambda r: str(r["failed"])),
        ("server CPU under load", lambda r: f"{r['cpu']:.1f} s ({r['cpu'] / r['elapsed']:.2f} cores)"),
        ("peak RSS (VmHWM)", lambda r: mib(r["peak"])),
        ("idle RSS", lambda r: mib(r["idle"])),
        ("RSS after clients left", lambda r: f"{mib(r['after'])} ({r['after'] / r['idle']:.2f}x idle)"),
        (f"RSS holding {args.burst} x {args.burst_bytes} B lines",
         lambda r: mib(r["burst_held"]) if "burst_held" in r else "-"),
        ("RSS after that burst left",
         lambda r: f"{mib(r['burst_after'])} ({r['burst_after'] / r['idle']:.2f}x idle)" if "burst_after" in r else "-"),
    ]
    width = max(len(label) for label, _ in rows)
    print(f"{'':{width}}  " + "".join(f"{r['name']:>26}" for r in results))
    for label, cell in rows:
        print(f"{label:{width}}  " + "".join(f"{cell(r):>26}" for r in results))

    ours = results[0]
    peer = results[1] if len(results) > 1 else None
    verdicts = []
    if peer:
        verdicts.append(("list p99 at most the stand-in's", ours["p99"] <= peer["p99"],
                         f"{ours['p99']:.1f} ms vs {peer['p99']:.1f} ms"))
    verdicts.append((f"throughput at least 4x {args.base_rate:.0f} lists/s", ours["rate"] >= 4 * args.base_rate,
                     f"{ours['rate']:.1f} lists/s = {ours['rate'] / args.base_rate:.2f}x"))
    verdicts.append(("peak RSS under the clients at most 200 MiB", ours["peak"] <= 200 * 1024, mib(ours["peak"])))
    verdicts.append(("RSS after the clients within 20 % of idle", ours["after"] <= 1.2 * ours["idle"],
                     f"{mib(ours['after'])} vs idle {mib(ours['idle'])}"))
    if "burst_after" in ours:
        verdicts.append(("RSS after the burst within 20 % of idle", ours["burst_after"] <= 1.2 * ours["idle"],
                         f"{mib(ours['burst_after'])} vs idle {mib(ours['idle'])}"))
    if "poll_cpu" in ours:
        verdicts.append(("service CPU under a window-like poll below 1 % of a core", ours["poll_cpu"] < 1.0,
                         f"{ours['poll_cpu']:.2f} %"))
    for what, met, figures in verdicts:
        print(f"{'met' if met else 'NOT met'}: {what} ({figures})")
    return 1 if ours["failed"] or (peer and peer["failed"]) else 0


if __name__ == "__main__":
    sys.exit(main())
