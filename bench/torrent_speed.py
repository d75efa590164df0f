#!/usr/bin/python3
"""Speed of a torrent through the service against a plain libtorrent leecher.

One loopback seeder (python3-libtorrent, its data checked before it starts)
serves a torrent of --size-mib random bytes (libtorrent's default: a hybrid
v1 and v2 torrent) over TCP. Two leechers fetch it from that seeder, one
after the other, in alternating order, RUNS times each:

  ours    build/bin/corv-daemon started for each run in a fresh temporary HOME
          and XDG folders (config.toml: seed_ratio = 0.0, so the torrent
          leaves the session once it has everything; CORV_TORRENT_TEST=1, so
          no DHT or public tracker); the .torrent file is added over the
          socket and the item is listed every 50 ms until it is "completed"
  plain   a python3-libtorrent session with libtorrent's own storage and the
          service's settings of that test mode (no DHT, local discovery, UPnP
          or NAT-PMP), created once its process is told to start; the same
          .torrent file, added as the service adds it; done at libtorrent's
          torrent_finished_alert

Both find the seeder through a loopback opentracker (the service through
CORV_TORRENT_TEST_TRACKERS). With --magnet both get a magnet naming the
seeder with x.pe instead, and the times include the metadata lookup, after
which the service adds the torrent again and connects to the seeder anew.
The seeder answers uTP with a reset, so that both fall back to TCP at once:
libtorrent tries uTP first, and uTP over loopback runs at tens of MiB/s,
which would measure uTP's pacing instead of the disk.

Each time runs from the moment the torrent is handed over (the service makes
its libtorrent session at its first torrent, so both times include making a
session) to the data being complete; the data is compared with the seeder's
after each run, outside the time. The data goes into a folder on disk (under
the build folder unless --dir says otherwise); --tmpfs puts it into /dev/shm
instead, which leaves the disk out. Prints each run, the medians and the
ratio ours / plain, the same for the time after the first data arrived (the
service shows its progress every 250 ms, so its first data is seen up to
0.3 s late), then:

  speed   median time of ours at most 1.5 x plain's

Exit status 1 when the target is missed or a run fails. Not part of CI.
Needs Debian's python3-libtorrent (hence /usr/bin/python3) and opentracker.

    /usr/bin/python3 bench/torrent_speed.py            # 256 MiB, RUNS=3, on disk
    RUNS=5 /usr/bin/python3 bench/torrent_speed.py --tmpfs
    /usr/bin/python3 bench/torrent_speed.py --magnet --size-mib 64 --build build
"""

import argparse
import hashlib
import json
import os
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from service_client import Service, free_port

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 1.5
OPENTRACKER = "/usr/bin/opentracker"
NAME = "bench.bin"


# ---- the two libtorrent roles, run as child processes of this script ----

def lt_session(extra):
    import libtorrent as lt
    settings = {
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
    }
    settings.update(extra)
    return lt, lt.session(settings)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def utp_refuser():
    """A UDP socket on a port whose TCP side is free too; a thread answers
    every uTP connection request there with a uTP reset.

    libtorrent connects to a new peer over uTP first and falls back to TCP
    only once uTP fails: without an answer after a 3 s timeout, after a
    reset at its next tick. uTP over loopback runs at tens of MiB/s, so a
    seeder that took it would measure uTP's pacing, not the disk."""
    while True:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.bind(("127.0.0.1", port))
            break
        except OSError:
            udp.close()

    def answer():
        while True:
            packet, sender = udp.recvfrom(2048)
            # Header: type and version, extension, connection id, two
            # timestamps, window, sequence and acknowledgement numbers.
            if len(packet) >= 20 and packet[0] == 0x41:  # ST_SYN, version 1
                conn_id, seq = struct.unpack(">H", packet[2:4])[0], struct.unpack(">H", packet[16:18])[0]
                udp.sendto(struct.pack(">BBHIIIHH", 0x31, 0, conn_id, 0, 0, 0, 0, seq), sender)  # ST_RESET

    threading.Thread(target=answer, daemon=True).start()
    return port


def role_seed(args):
    """Seeds --torrent from --data once its data is checked (and announced to
    --announce, if given) over TCP only; prints PORT."""
    port = utp_refuser()
    lt, ses = lt_session({
        "listen_interfaces": "127.0.0.1:%d" % port,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "alert_mask": lt_alerts(tracker=True),
    })
    p = lt.add_torrent_params()
    p.ti = lt.torrent_info(args.torrent)
    p.save_path = args.data
    if args.announce:
        p.trackers = [args.announce]
    h = ses.add_torrent(p)
    announced = not args.announce
    deadline = time.monotonic() + 120
    while not (h.status().is_seeding and announced):
        if time.monotonic() > deadline or h.status().errc.value():
            say("ERROR seeder: %s" % (h.status().errc.message() or "not ready after 120 s"))
            return 1
        ses.wait_for_alert(50)
        for a in ses.pop_alerts():
            announced = announced or isinstance(a, lt.tracker_reply_alert)
            if isinstance(a, lt.tracker_error_alert):
                h.force_reannounce()
    if ses.listen_port() != port:
        say("ERROR seeder: listens on %d instead of %d" % (ses.listen_port(), port))
        return 1
    say("PORT %d" % port)
    while True:
        time.sleep(3600)


def lt_alerts(tracker=False):
    import libtorrent as lt
    mask = lt.alert_category.status | lt.alert_category.error | lt.alert_category.storage
    return mask | lt.alert_category.tracker if tracker else mask


def role_leech(args):
    """Waits for one line on standard input, then fetches --url (a magnet,
    or a .torrent file whose peers come from --announce) into --data.
    Prints FIRST once data has arrived and DONE at libtorrent's
    torrent_finished_alert, each with seconds since the line came; then
    leaves the tracker and ends."""
    import libtorrent as lt
    say("READY")
    sys.stdin.readline()
    t0 = time.perf_counter()
    # The service's settings in its test mode (listening aside: it listens
    # on every interface, this one on loopback only).
    lt, ses = lt_session({
        "listen_interfaces": "127.0.0.1:0",
        "min_reconnect_time": 1,
        "max_failcount": 100,
        "alert_mask": lt_alerts(),
    })
    if args.url.startswith("magnet:"):
        p = lt.parse_magnet_uri(args.url)
    else:
        p = lt.add_torrent_params()
        p.ti = lt.torrent_info(args.url)
        p.trackers = [args.announce]
    p.save_path = args.data
    # Started at once, outside libtorrent's queue, as the service adds its
    # torrents; queued, it would wait for the session's next tick.
    p.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed | lt.torrent_flags.duplicate_is_error)
    h = ses.add_torrent(p)
    deadline = t0 + args.timeout
    first = False
    status = 1
    while time.perf_counter() < deadline:
        ses.wait_for_alert(20)
        alerts = ses.pop_alerts()
        if not first and h.status().total_wanted_done > 0:
            first = True
            say("FIRST %.3f" % (time.perf_counter() - t0))
        if any(isinstance(a, lt.torrent_finished_alert) for a in alerts):
            say("DONE %.3f" % (time.perf_counter() - t0))
            status = 0
            break
        bad = [a for a in alerts if isinstance(a, (lt.torrent_error_alert, lt.file_error_alert))]
        if bad:
            say("ERROR " + bad[0].message())
            break
    else:
        say("ERROR timed out")
    # Leaves the tracker, so that later runs are not sent to this one.
    ses.remove_torrent(h)
    del ses
    return status


# ---- helpers of the bench itself ----

class Child:
    """A child process of this script in one role; reads its "KEY value" lines."""

    def __init__(self, role_args, timeout):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + role_args,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.timeout = timeout

    def line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        if not ready:
            raise RuntimeError("a child process said nothing for %d s" % self.timeout)
        text = self.proc.stdout.readline()
        if not text:
            raise RuntimeError("a child process ended with status %s" % self.proc.wait())
        return text.rstrip("\n")

    def expect(self, key):
        text = self.line()
        if not text.startswith(key):
            raise RuntimeError("expected %s, got %r" % (key, text))
        return text[len(key):].strip()

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def filesystem_of(path):
    """Type of the file system holding path (longest mount point above it)."""
    path = os.path.realpath(path)
    best, kind = "", "?"
    with open("/proc/self/mounts") as f:
        for entry in f:
            fields = entry.split()
            point = fields[1].replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, kind = point, fields[2]
    return kind


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def start_service(daemon, root, download_dir, trackers):
    """The service in `root`, stopping each torrent as soon as it is done."""
    home = os.path.join(root, "home")
    os.makedirs(home, mode=0o700, exist_ok=True)
    return Service(daemon, root, home, "download_dir = %s\nsetup_done = true\ntorrent_enabled = true\nseed_ratio = 0.0\n"
                   % json.dumps(download_dir), trackers)


def run_ours(args, url, trackers, dest, work, n):
    """Seconds from the add to the first data listed and to "completed"."""
    service = start_service(args.daemon, os.path.join(work, "service-%d" % n), dest, trackers)
    try:
        t0 = time.perf_counter()
        added = service.request({"type": "add", "url": url})
        if added.get("type") != "added":
            raise RuntimeError("add refused: %s" % added)
        first = None
        while True:
            item = next(i for i in service.request({"type": "list"})["items"] if i["id"] == added["id"])
            now = time.perf_counter() - t0
            if first is None and item["downloaded"] > 0 and item["status"] == "downloading":
                first = now
            if item["status"] == "completed":
                if item["downloaded"] != args.size_mib << 20:
                    raise RuntimeError("completed with %d bytes" % item["downloaded"])
                return first if first is not None else now, now, item["path"]
            if item["status"] == "failed":
                raise RuntimeError("the item failed: %s" % item.get("error"))
            if now > args.timeout:
                raise RuntimeError("not complete after %d s: %s" % (args.timeout, item))
            time.sleep(0.05)
    finally:
        service.stop()


def run_plain(args, url, trackers, dest):
    role = ["--role", "leech", "--data", dest, "--timeout", str(args.timeout)]
    role += ["--url", url] + ([] if url.startswith("magnet:") else ["--announce", trackers])
    leech = Child(role, args.timeout + 30)
    try:
        leech.expect("READY")
        leech.send("go")
        first = done = None
        while done is None:
            text = leech.line()
            if text.startswith("FIRST "):
                first = float(text.split()[1])
            elif text.startswith("DONE "):
                done = float(text.split()[1])
            else:
                raise RuntimeError("plain leecher: %s" % text)
        leech.proc.wait(timeout=30)
        return first if first is not None else done, done, os.path.join(dest, NAME)
    finally:
        leech.stop()


def start_tracker(work):
    """opentracker on a free loopback port, serving only the torrent's hash
    (its whitelist, written by the caller); its announce address."""
    port = free_port()
    folder = os.path.join(work, "tracker")
    proc = subprocess.Popen([OPENTRACKER, "-i", "127.0.0.1", "-p", str(port), "-P", str(port), "-d", folder,
                             "-w", "wl.txt"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("opentracker did not start")
            time.sleep(0.05)
    return proc, "http://127.0.0.1:%d/announce" % port


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--role", choices=["seed", "leech"], help=argparse.SUPPRESS)
    ap.add_argument("--torrent", help=argparse.SUPPRESS)
    ap.add_argument("--announce", help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (default: build)")
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", "3")),
                    help="runs of each leecher (default: RUNS or 3)")
    ap.add_argument("--tmpfs", action="store_true", help="download into /dev/shm instead of onto disk")
    ap.add_argument("--dir", help="folder on disk for the data (default: a folder under the build folder)")
    ap.add_argument("--url", help=argparse.SUPPRESS)
    ap.add_argument("--magnet", action="store_true",
                    help="hand both leechers a magnet naming the seeder (x.pe) instead of the .torrent file")
    ap.add_argument("--timeout", type=int, default=600, help="seconds one download may take")
    args = ap.parse_args()
    if args.role == "seed":
        return role_seed(args)
    if args.role == "leech":
        return role_leech(args)

    try:
        import libtorrent as lt
    except ImportError:
        print("needs python3-libtorrent: run it with Debian's /usr/bin/python3", file=sys.stderr)
        return 1
    args.daemon = os.path.join(args.build, "bin", "corv-daemon")
    if not os.access(args.daemon, os.X_OK):
        print("build first: %s is missing" % args.daemon, file=sys.stderr)
        return 1
    if not args.magnet and not os.access(OPENTRACKER, os.X_OK):
        print("missing: %s (or use --magnet)" % OPENTRACKER, file=sys.stderr)
        return 1
    # The seeder's copy and the service's state stay on disk either way; only
    # the downloads move to tmpfs.
    base = args.dir or os.path.join(os.path.realpath(args.build), "bench-torrent")
    os.makedirs(base, exist_ok=True)
    work = tempfile.mkdtemp(prefix="corv-torrent-speed-", dir=base)
    downloads = tempfile.mkdtemp(prefix="corv-torrent-speed-", dir="/dev/shm") if args.tmpfs else work
    seeder = tracker = None
    times = {"ours": [], "plain": []}  # (first data, complete) per run
    failed = False
    try:
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        with open(os.path.join(seed_dir, NAME), "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))
        expected = digest(os.path.join(seed_dir, NAME))
        fs = lt.file_storage()
        lt.add_files(fs, os.path.join(seed_dir, NAME))
        ct = lt.create_torrent(fs)
        lt.set_piece_hashes(ct, seed_dir)
        torrent = os.path.join(work, NAME + ".torrent")
        with open(torrent, "wb") as f:
            f.write(lt.bencode(ct.generate()))
        ti = lt.torrent_info(torrent)
        v1 = str(ti.info_hashes().v1)
        seed_role = ["--role", "seed", "--torrent", torrent, "--data", seed_dir]
        if args.magnet:
            seeder = Child(seed_role, 150)
            url = "magnet:?xt=urn:btih:%s&x.pe=127.0.0.1:%s" % (v1, seeder.expect("PORT"))
            trackers = ""
        else:
            os.makedirs(os.path.join(work, "tracker"))
            with open(os.path.join(work, "tracker", "wl.txt"), "w") as f:
                f.write(v1 + "\n")
            # opentracker may leave root for an account of its own.
            for folder in (base, work, os.path.join(work, "tracker")):
                os.chmod(folder, 0o755)
            tracker, trackers = start_tracker(work)
            seeder = Child(seed_role + ["--announce", trackers], 150)
            seeder.expect("PORT")
            url = torrent
        print("%d MiB torrent (%d pieces of %d KiB), %s, from one loopback seeder over TCP into %s (%s); "
              "%d runs each" % (args.size_mib, ti.num_pieces(), ti.piece_length() // 1024,
                                "a magnet with x.pe" if args.magnet else "the .torrent file, peers from a "
                                "loopback opentracker", downloads, filesystem_of(downloads), args.runs), flush=True)

        for n in range(args.runs):
            # Alternating order: whatever the first of a pair leaves behind
            # (dirty pages, a warm cache) falls on each side as often.
            order = ["plain", "ours"] if n % 2 == 0 else ["ours", "plain"]
            for who in order:
                dest = os.path.join(downloads, "%s-%d" % (who, n))
                os.makedirs(dest, mode=0o755)
                os.sync()
                try:
                    if who == "ours":
                        first, done, path = run_ours(args, url, trackers, dest, work, n)
                    else:
                        first, done, path = run_plain(args, url, trackers, dest)
                    if digest(path) != expected:
                        raise RuntimeError("wrong bytes in %s" % path)
                except (RuntimeError, OSError, StopIteration, subprocess.TimeoutExpired) as e:
                    print("run %d %-5s failed: %s" % (n + 1, who, e), flush=True)
                    failed = True
                    continue
                finally:
                    shutil.rmtree(dest, ignore_errors=True)
                times[who].append((first, done))
                print("run %d %-5s %7.2f s  (first data at %5.2f s; %6.1f MiB/s after it)"
                      % (n + 1, who, done, first, args.size_mib / max(done - first, 1e-3)), flush=True)
    finally:
        for child in (seeder,):
            if child:
                child.stop()
        if tracker:
            tracker.kill()
            tracker.wait()
        shutil.rmtree(work, ignore_errors=True)
        if downloads != work:
            shutil.rmtree(downloads, ignore_errors=True)
        if not args.dir:
            try:
                os.rmdir(base)
            except OSError:
                pass

    print()
    if not times["ours"] or not times["plain"]:
        print("speed   MISSED (target %.1fx): no complete run to compare" % TARGET)
        return 1
    ours = statistics.median(t[1] for t in times["ours"])
    plain = statistics.median(t[1] for t in times["plain"])
    ours_data = statistics.median(t[1] - t[0] for t in times["ours"])
    plain_data = statistics.median(t[1] - t[0] for t in times["plain"])
    ratio = ours / plain
    print("median  ours %.2f s, plain libtorrent %.2f s: ours/plain %.2f" % (ours, plain, ratio))
    print("data    after the first data: ours %.2f s, plain %.2f s: ours/plain %.2f (ours seen up to 0.3 s late)"
          % (ours_data, plain_data, ours_data / max(plain_data, 1e-3)))
    met = ratio <= TARGET
    print("speed   %s (target %.1fx): ours/plain %.2f" % ("ok" if met else "MISSED", TARGET, ratio))
    return 0 if met and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
