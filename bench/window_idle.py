#!/usr/bin/python3
"""Idle CPU of the window and of the service with the window open.

For each queue size in --items, starts build/bin/corv-daemon in a fresh
temporary HOME whose "queue.json" holds that many paused items (nothing
changes), then build/bin/corvane on its own Xvfb display with software GL
(LIBGL_ALWAYS_SOFTWARE=1), waits --warmup seconds and measures the CPU time
both processes use over --seconds. Prints them in % of one core, side by
side for the queue sizes. Needs Xvfb.

    python3 bench/window_idle.py                     # 10 and 10,000 items
    python3 bench/window_idle.py --items 10,1000,10000 --seconds 30
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from service_load import ROOT, connect, cpu_seconds, read_line, write_queue


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def measure(count, args):
    home = tempfile.mkdtemp(prefix="corv-window-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("HOME", "CORV_LOG", "DISPLAY")}
    env.update(HOME=os.path.join(home, "home"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               LIBGL_ALWAYS_SOFTWARE="1")
    os.makedirs(env["HOME"])
    os.makedirs(os.path.join(home, "config", "corvane"))
    with open(os.path.join(home, "config", "corvane", "config.toml"), "w") as f:
        f.write("setup_done = true\nauto_start = false\n")
    write_queue(os.path.join(home, "data", "corvane", "queue.json"), count)
    display = free_display()
    env["DISPLAY"] = f":{display}"
    procs = []
    try:
        xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{display}"):
            if time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        daemon = subprocess.Popen([args.daemon], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(daemon)
        probe = connect(os.path.join(home, "run", "corvane", "daemon.sock"))
        probe.sendall(b'{"type":"ping"}\n')
        assert read_line(probe, bytearray()) == b'{"type":"pong"}'
        probe.close()
        window = subprocess.Popen([args.window], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(window)
        time.sleep(args.warmup)
        if window.poll() is not None:
            raise RuntimeError(f"the window ended with status {window.returncode}")
        pids = {"window": window.pid, "service": daemon.pid}
        before = {k: cpu_seconds([p]) for k, p in pids.items()}
        t0 = time.perf_counter()
        time.sleep(args.seconds)
        elapsed = time.perf_counter() - t0
        return {k: (cpu_seconds([p]) - before[k]) / elapsed * 100 for k, p in pids.items()}
    finally:
        for p in reversed(procs):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--items", default="10,10000")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--warmup", type=float, default=5.0)
    ap.add_argument("--daemon", default=os.path.join(ROOT, "build", "bin", "corv-daemon"))
    ap.add_argument("--window", default=os.path.join(ROOT, "build", "bin", "corvane"))
    args = ap.parse_args()
    if shutil.which("Xvfb") is None:
        print("needs Xvfb (Debian package xvfb)", file=sys.stderr)
        return 1
    counts = [int(x) for x in args.items.split(",")]
    results = [measure(n, args) for n in counts]
    print(f"{'items':>28}" + "".join(f"{n:>12}" for n in counts))
    print(f"{'window CPU, % of a core':>28}" + "".join(f"{r['window']:>12.2f}" for r in results))
    print(f"{'service CPU, % of a core':>28}" + "".join(f"{r['service']:>12.2f}" for r in results))
    if len(results) > 1:
        small, large = results[0], results[-1]
        print(f"{'met' if large['window'] <= small['window'] * 1.1 else 'NOT met'}: the window's idle CPU with "
              f"{counts[-1]} items no more than with {counts[0]} ({large['window']:.2f} % vs {small['window']:.2f} %, "
              f"10 % allowed for noise)")
        print(f"{'met' if large['service'] < 1.0 else 'NOT met'}: the service under 1 % of a core with the window "
              f"open on {counts[-1]} unchanged items ({large['service']:.2f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
