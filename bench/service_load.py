#!/usr/bin/python3
"""Load test of corv-daemon's socket: many clients sending list requests.

Starts build/bin/corv-daemon in a fresh temporary HOME whose "queue.json"
already holds --items paused items (so nothing downloads), then runs
--clients connections at once, each sending --requests list requests one
after another. Reports requests per second, latency percentiles and the
service's peak resident memory (VmHWM). Any reply that is not the full item
list counts as a failure and makes the exit status 1.

    python3 bench/service_load.py                      # 100 x 1000 over 10,000 items
    python3 bench/service_load.py --clients 10 --requests 50
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def connect(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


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


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--requests", type=int, default=1000)
    ap.add_argument("--items", type=int, default=10000)
    ap.add_argument("--daemon", default=os.path.join(ROOT, "build", "bin", "corv-daemon"))
    args = ap.parse_args()

    home = tempfile.mkdtemp(prefix="corv-bench-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("HOME", "CORV_LOG")}
    env.update(HOME=os.path.join(home, "home"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["HOME"])
    write_queue(os.path.join(home, "data", "corvane", "queue.json"), args.items)
    sock_path = os.path.join(home, "run", "corvane", "daemon.sock")

    err_path = os.path.join(home, "daemon-stderr.txt")
    err_file = open(err_path, "wb")
    proc = subprocess.Popen([args.daemon], env=env, stdout=subprocess.DEVNULL, stderr=err_file)
    try:
        probe = connect(sock_path)
        probe.sendall(b'{"type":"ping"}\n')
        assert read_line(probe, bytearray()) == b'{"type":"pong"}'
        probe.close()
        rss_before = peak_memory_kib(proc.pid)
        cpu_before = cpu_seconds(proc.pid)

        latencies = [[] for _ in range(args.clients)]
        failures = [0] * args.clients
        expected_prefix = b'{"type":"items","items":['
        last_id = ('{"id":%d,' % args.items).encode()
        start_gate = threading.Event()

        def client(n):
            s = connect(sock_path)
            buf = bytearray()
            start_gate.wait()
            for _ in range(args.requests):
                t0 = time.perf_counter()
                try:
                    s.sendall(b'{"type":"list"}\n')
                    line = read_line(s, buf)
                except OSError:
                    line = None
                latencies[n].append(time.perf_counter() - t0)
                if line is None or not line.startswith(expected_prefix) or line.rfind(last_id) < 0:
                    failures[n] += 1
                    if line is None:
                        break
            s.close()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(args.clients)]
        for t in threads:
            t.start()
        t0 = time.perf_counter()
        start_gate.set()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - t0

        all_lat = sorted(x for per in latencies for x in per)
        done = len(all_lat)
        def pct(p):
            return all_lat[min(done - 1, int(p * done))] * 1000 if done else float("nan")
        failed = sum(failures) + (args.clients * args.requests - done)
        peak = peak_memory_kib(proc.pid)
        cpu = cpu_seconds(proc.pid) - cpu_before
        print(f"clients={args.clients} requests/client={args.requests} items={args.items}")
        print(f"requests={done} failed={failed} elapsed={elapsed:.2f}s")
        print(f"throughput={done / elapsed:.1f} req/s")
        print(f"latency p50={pct(0.50):.2f}ms p99={pct(0.99):.2f}ms max={all_lat[-1] * 1000 if done else 0:.2f}ms")
        print(f"service CPU time={cpu:.2f}s ({cpu / elapsed:.2f} cores busy)")
        print(f"service peak memory (VmHWM)={peak / 1024:.1f} MiB (after start-up {rss_before / 1024:.1f} MiB)")
        if proc.poll() is not None:
            print(f"the service ended during the test with status {proc.returncode}")
            with open(err_path, "rb") as f:
                sys.stdout.write(f.read()[-4000:].decode(errors="replace"))
        return 1 if failed else 0
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
