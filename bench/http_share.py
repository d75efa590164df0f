#!/usr/bin/python3
"""How fully the service uses its share of HTTP connections when that share
binds: several downloads at once, each wanting more connections than the
share leaves it.

corv-daemon runs under `prlimit --nofile=N:N` (soft = hard) in fresh per-user
folders; nginx on loopback serves the files with limit_rate per connection,
so every connection moves at most RATE bytes per second and the share's
connections together at most slots x RATE. Each download comes from its own
loopback address (127.0.0.1, 127.0.0.2, ...), so the per-server cap of the
settings does not bind, only the share does. The items are added over the
socket at once (with their file names, so the service makes no probe of its
own before the engine's) and listed every 250 ms until all are "completed".

The mixes (as an operator would run them):

  default  --nofile 256, default settings, 4 x 64 MiB, 2,000,000 B/s a connection
  max      --nofile 1024, the settings' maximum (32 connections a download,
           32 downloads at once, 64 a server), 8 x 256 MiB, 2,000,000 B/s
  slow     --nofile 256, default settings, 10 x 12 MiB, 32 KiB/s a connection

For each mix it prints the share's bytes per second every second (and how
many items run), each item's time, the whole time from the adds to the last
completion, and the share's own time: the total bytes over slots x RATE, the
time the share's connections would need at their per-connection rate. The
slots are the service's HTTP share at that limit (the service's formula,
given here; --slots overrides it). Target: whole time at most 1.2 x the
share's own time. The finished files are compared with the served ones,
outside the time.

    python3 bench/http_share.py                       # every mix
    python3 bench/http_share.py --mix default --runs 5
    python3 bench/http_share.py --mix slow --speed 4  # rates x 4: a quarter of the time
    python3 bench/http_share.py --daemon /other/build/bin/corv-daemon

--speed F multiplies every rate by F (sizes kept, so the segments split as in
the real mix) to shorten a run; --size-scale S divides the sizes by S.
Exit status 1 when a target is missed or a run fails. Not part of CI.
Needs nginx and prlimit.
"""

import argparse
import filecmp
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from service_client import Service

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20

MIXES = {
    "default": dict(nofile=256, settings={}, count=4, size_mib=64, rate=2_000_000),
    "max": dict(nofile=1024, settings=dict(connections_per_download=32, max_concurrent_downloads=32,
                                          max_connections_per_host=64), count=8, size_mib=256, rate=2_000_000),
    "slow": dict(nofile=256, settings={}, count=10, size_mib=12, rate=32 * 1024),
}


def http_slots(limit):
    """The service's HTTP share at an open-files limit: a quarter of what its
    own part (a quarter, 32 to 256) leaves, three descriptors a connection."""
    service = min(max(limit // 4, 32), 256)
    rest = max(limit - service, 0)
    return min(max(rest // 4 // 3, 2), 32 * 32)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, work, www, addresses, rate):
        self.port = free_port()
        conf_dir = os.path.join(work, "nginx")
        os.makedirs(conf_dir, exist_ok=True)
        listens = "".join("    listen %s:%d;\n" % (a, self.port) for a in addresses)
        temp = "".join("  %s_temp_path %s;\n" % (k, conf_dir) for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        conf = os.path.join(conf_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nworker_processes 4;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                    "events { worker_connections 4096; }\n"
                    "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n%s"
                    "  server {\n%s    root %s;\n    limit_rate %d;\n  }\n}\n"
                    % (conf_dir, conf_dir, temp, listens, www, rate))
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", conf_dir, "-e", os.path.join(conf_dir, "error.log")])
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection((addresses[-1], self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("nginx did not start")
                time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def toml_config(download_dir, settings):
    lines = ["download_dir = %s" % json.dumps(download_dir), "setup_done = true", "organize = false"]
    lines += ["%s = %d" % kv for kv in settings.items()]
    return "\n".join(lines) + "\n"


def run_mix(args, name, mix, work, run_no):
    count, rate = mix["count"], int(mix["rate"] * args.speed)
    size = max(MIB, (mix["size_mib"] * MIB) // args.size_scale)
    slots = args.slots or http_slots(mix["nofile"])
    run_dir = os.path.join(work, "%s-%d" % (name, run_no))
    www, dest = os.path.join(run_dir, "www"), os.path.join(run_dir, "dest")
    os.makedirs(www)
    os.makedirs(dest)
    with open(os.path.join(www, "f0.bin"), "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MIB)
            f.write(os.urandom(n))
            left -= n
    for i in range(1, count):
        os.link(os.path.join(www, "f0.bin"), os.path.join(www, "f%d.bin" % i))
    os.chmod(run_dir, 0o755)
    os.chmod(www, 0o755)
    os.chmod(os.path.join(www, "f0.bin"), 0o644)
    addresses = ["127.0.0.%d" % (i + 1) for i in range(count)]
    nginx = Nginx(run_dir, www, addresses, rate)
    home = os.path.join(run_dir, "home")
    os.makedirs(home, mode=0o700)
    service = None
    try:
        service = Service(args.daemon, os.path.join(run_dir, "service"), home, toml_config(dest, mix["settings"]),
                          wrap=("prlimit", "--nofile=%d:%d" % (mix["nofile"], mix["nofile"])))
        t0 = time.perf_counter()
        ids = []
        for i, addr in enumerate(addresses):
            added = service.request({"type": "add", "url": "http://%s:%d/f%d.bin" % (addr, nginx.port, i),
                                     "headers": [], "dest_dir": dest, "file_name": "f%d.bin" % i, "sha256": None})
            if added.get("type") != "added":
                raise RuntimeError("add refused: %s" % added)
            ids.append(added["id"])
        done_at = {}
        samples = []  # (seconds, bytes of all items, items downloading)
        next_print, last_print = 1.0, (0.0, 0)
        if args.verbose:
            print("  %6s %9s %8s" % ("t_s", "MB/s", "running"))
        while len(done_at) < count:
            items = {i["id"]: i for i in service.items()}
            now = time.perf_counter() - t0
            total = sum(items[i]["downloaded"] for i in ids)
            running = sum(1 for i in ids if items[i]["status"] == "downloading")
            samples.append((now, total, running))
            for i in ids:
                status = items[i]["status"]
                if status == "failed":
                    raise RuntimeError("item %d failed: %s" % (i, items[i].get("error")))
                if status == "completed" and i not in done_at:
                    if items[i]["downloaded"] != size:
                        raise RuntimeError("item %d completed with %d bytes" % (i, items[i]["downloaded"]))
                    done_at[i] = now
            if now >= next_print and args.verbose:
                t_prev, b_prev = last_print
                print("  %6.1f %9.2f %8d" % (now, (total - b_prev) / (now - t_prev) / 1e6, running))
                last_print, next_print = (now, total), next_print + 1.0
            if now > args.timeout:
                raise RuntimeError("not complete after %d s" % args.timeout)
            time.sleep(0.25)
        whole = max(done_at.values())
        for i in range(count):
            if not filecmp.cmp(os.path.join(www, "f%d.bin" % i), os.path.join(dest, "f%d.bin" % i), shallow=False):
                raise RuntimeError("f%d.bin differs from the served file" % i)
        return whole, sorted(done_at.values()), samples
    finally:
        if service:
            service.stop()
        nginx.stop()
        shutil.rmtree(run_dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--daemon", default=os.path.join(ROOT, "build", "bin", "corv-daemon"))
    ap.add_argument("--mix", choices=sorted(MIXES) + ["all"], default="all")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--speed", type=float, default=1.0, help="multiply every per-connection rate")
    ap.add_argument("--size-scale", type=int, default=1, help="divide every size")
    ap.add_argument("--slots", type=int, default=0, help="the share's slots (default: the service's formula)")
    ap.add_argument("--dir", default="/dev/shm", help="where files are served from and downloaded to")
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--target", type=float, default=1.2)
    ap.add_argument("-q", "--quiet", dest="verbose", action="store_false", help="no per-second lines")
    args = ap.parse_args()
    for tool in ("nginx", "prlimit"):
        if not shutil.which(tool):
            sys.exit("missing: %s" % tool)
    if not os.access(args.daemon, os.X_OK):
        sys.exit("build first: %s is missing" % args.daemon)

    names = sorted(MIXES) if args.mix == "all" else [args.mix]
    work = tempfile.mkdtemp(prefix="corv-share-", dir=args.dir)
    os.chmod(work, 0o755)  # nginx's workers may run as another user
    failed = False
    verdicts = []
    try:
        for name in names:
            mix = MIXES[name]
            rate = int(mix["rate"] * args.speed)
            size = max(MIB, (mix["size_mib"] * MIB) // args.size_scale)
            slots = args.slots or http_slots(mix["nofile"])
            own = mix["count"] * size / (slots * rate)
            print("== %s: %d x %.0f MiB at %d B/s a connection, nofile %d:%d, share %d connections; "
                  "share's own time %.1f s" % (name, mix["count"], size / MIB, rate, mix["nofile"], mix["nofile"],
                                               slots, own))
            wholes = []
            for run in range(args.runs):
                try:
                    whole, ends, samples = run_mix(args, name, mix, work, run)
                except RuntimeError as e:
                    print("  run %d failed: %s" % (run + 1, e))
                    failed = True
                    continue
                wholes.append(whole)
                busy = [s for s in samples if s[0] <= whole]
                mean_rate = busy[-1][1] / busy[-1][0] / 1e6 if busy and busy[-1][0] > 0 else 0.0
                print("  run %d: whole %.1f s (%.2f x own), items done at %s s, mean %.2f MB/s of %.2f MB/s"
                      % (run + 1, whole, whole / own, " ".join("%.1f" % e for e in ends), mean_rate,
                         slots * rate / 1e6))
            if wholes:
                med = statistics.median(wholes)
                met = med <= args.target * own
                failed |= not met
                verdicts.append("verdict %-8s %-8s median whole time %.1f s = %.2f x the share's own %.1f s "
                                "(runs %s); target at most %.1f x"
                                % (name, "met" if met else "NOT met", med, med / own, own,
                                   " ".join("%.1f" % w for w in wholes), args.target))
            else:
                verdicts.append("verdict %-8s NOT met  no run completed" % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    for v in verdicts:
        print(v)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
