#!/usr/bin/python3
"""CPU of the service while it seeds torrents that nobody asks for.

Starts build/bin/corv-daemon in a fresh temporary HOME and XDG folders
(config.toml: seed_ratio = 100.0, so every finished torrent goes on seeding,
and a fixed torrent_port; CORV_TORRENT_TEST=1, so no DHT or public tracker),
adds --torrents magnets (one file of --file-kib random bytes each) that name
a loopback python3-libtorrent seeder with x.pe, and waits until every item
is "completed". Then it stops the seeder, so that nothing is sent, checks
that the service still serves each torrent (a BitTorrent handshake on its
port), lets it settle for --settle seconds and reads its CPU time
(/proc/PID/stat, user + system, every thread) over --seconds. Afterwards
every item must still be "completed" without an error and still be served,
or the figure does not count.

Two cases, each with a service and a seeder of its own, HOME and the
download folder inside it being:

  private   0775, group the user's private group (no other member, no other
            account's primary group), as a umask of 002 makes them
  ordinary  0755

Ends with the figures in CPU seconds per second and the verdict:

  idle    private-group case at most 0.004 CPU-s/s (the ordinary case is
          printed beside it)

Run as root, it makes a temporary user with `useradd -U` (whose group is
private by construction), runs both cases as that user (setpriv) and removes
the user at the end; run as another user, both cases run as that user, and
the private case is only private when that user's primary group is (it says
so when it is not). Exit status 1 when the target is missed or a case fails,
77 when no temporary user can be made. Not part of CI. Needs Debian's
python3-libtorrent (hence /usr/bin/python3).

    /usr/bin/python3 bench/torrent_idle_cpu.py
    /usr/bin/python3 bench/torrent_idle_cpu.py --torrents 30 --seconds 60
    /usr/bin/python3 bench/torrent_idle_cpu.py --only private --build build
"""

import argparse
import grp
import json
import os
import pwd
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from service_client import Service, free_port

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 0.004
SKIP = 77
TICK = 1.0 / os.sysconf("SC_CLK_TCK")
CASES = [("private", 0o775), ("ordinary", 0o755)]


# ---- the seeder, run as a child process of this script ----

def role_seed(args):
    """Seeds every .torrent named on the command line from --data; prints
    PORT once all are checked."""
    import libtorrent as lt
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": 0,
    })
    handles = []
    for path in args.torrent:
        p = lt.add_torrent_params()
        p.ti = lt.torrent_info(path)
        p.save_path = args.data
        # Outside libtorrent's queue, which keeps only five seeds active.
        p.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed)
        handles.append(ses.add_torrent(p))
    deadline = time.monotonic() + 120
    while not all(h.status().is_seeding for h in handles):
        if time.monotonic() > deadline:
            print("ERROR seeder not ready after 120 s", flush=True)
            return 1
        time.sleep(0.05)
    print("PORT %d" % ses.listen_port(), flush=True)
    while True:
        time.sleep(3600)


# ---- helpers ----

class Child:
    """A child process of this script in one role; reads its lines."""

    def __init__(self, role_args, timeout):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + role_args,
                                     stdout=subprocess.PIPE, text=True)
        self.timeout = timeout

    def expect(self, key):
        ready, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        text = self.proc.stdout.readline().rstrip("\n") if ready else "(nothing for %d s)" % self.timeout
        if not text.startswith(key + " "):
            raise RuntimeError("expected %s from a child process, got %r" % (key, text))
        return text[len(key) + 1:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def cpu_seconds(pid):
    """User + system time of every thread of the process so far."""
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold spaces: fields start after its ")".
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK


def serves(port, info_hash):
    """Whether the BitTorrent peer at 127.0.0.1:port answers a handshake for
    this v1 info-hash (20 bytes) with the same hash."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"\x13BitTorrent protocol" + bytes(8) + info_hash + b"-CB0001-" + os.urandom(12))
            reply = b""
            while len(reply) < 68:
                chunk = s.recv(68 - len(reply))
                if not chunk:
                    return False
                reply += chunk
            return reply[28:48] == info_hash
    except OSError:
        return False


def group_is_private(gid, uid):
    """As the service judges a group: no member but this user, and no other
    account's primary group."""
    me = pwd.getpwuid(uid).pw_name
    if any(member != me for member in grp.getgrgid(gid).gr_mem):
        return False
    return not any(p.pw_gid == gid and p.pw_uid != uid for p in pwd.getpwall())


def start_service(daemon, root, home_mode, config):
    """The service with HOME and its Downloads folder in `root`, both of
    mode `home_mode` whatever the umask."""
    home = os.path.join(root, "home")
    downloads = os.path.join(home, "Downloads")
    os.makedirs(root, exist_ok=True)
    for folder in (home, downloads):
        os.mkdir(folder)
        os.chmod(folder, home_mode)
    return Service(daemon, root, home, "download_dir = %s\nsetup_done = true\n%s" % (json.dumps(downloads), config))


# ---- one case ----

def run_case(args, work, name, mode, torrents):
    """The service's CPU seconds per second while seeding, idle."""
    root = os.path.join(work, name)
    port = free_port()
    seeder = Child(["--role", "seed", "--data", os.path.join(work, "seed")] +
                   sum((["--torrent", t] for t, _ in torrents), []), 150)
    service = None
    try:
        peer = seeder.expect("PORT")
        service = start_service(args.daemon, root, mode,
                                "seed_ratio = 100.0\ntorrent_port = %d\nmax_concurrent_downloads = 8\n" % port)
        for _, info_hash in torrents:
            added = service.request({"type": "add", "url": "magnet:?xt=urn:btih:%s&x.pe=127.0.0.1:%s"
                                                          % (info_hash.hex(), peer)})
            if added.get("type") != "added":
                raise RuntimeError("add refused: %s" % added)
        deadline = time.monotonic() + args.timeout
        while True:
            items = service.items()
            failed = [i for i in items if i["status"] == "failed"]
            if failed:
                raise RuntimeError("an item failed: %s" % failed[0].get("error"))
            if all(i["status"] == "completed" for i in items):
                break
            if time.monotonic() > deadline:
                counts = {}
                for i in items:
                    counts[i["status"]] = counts.get(i["status"], 0) + 1
                stuck = next(i for i in items if i["status"] != "completed")
                raise RuntimeError("not all completed after %d s: %s; one of them: %s"
                                   % (args.timeout, counts, stuck))
            time.sleep(0.2)
        seeder.stop()

        def check(when):
            stopped = [i for i in service.items() if i["status"] != "completed" or i.get("error")]
            if stopped:
                raise RuntimeError("%s, an item no longer seeds: %s" % (when, stopped[0]))
            missing = sum(1 for _, h in torrents if not serves(port, h))
            if missing:
                raise RuntimeError("%s, %d torrents are not served" % (when, missing))

        check("before the measurement")
        time.sleep(args.settle)
        pid = service.proc.pid
        c0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(args.seconds)
        c1, t1 = cpu_seconds(pid), time.monotonic()
        check("after the measurement")
        return (c1 - c0) / (t1 - t0)
    finally:
        seeder.stop()
        if service:
            service.stop()


def inner(args):
    import libtorrent as lt
    uid, gid = os.getuid(), os.getgid()
    private = group_is_private(gid, uid)
    if not private:
        print("note: the group %s of %s has other members, so the private case is not one"
              % (grp.getgrgid(gid).gr_name, pwd.getpwuid(uid).pw_name))
    work = tempfile.mkdtemp(prefix="corv-torrent-idle-", dir=args.dir)
    results = {}
    failed = False
    try:
        seed = os.path.join(work, "seed")
        os.mkdir(seed)
        torrents = []
        for n in range(args.torrents):
            name = "semente-%02d.bin" % (n + 1)
            with open(os.path.join(seed, name), "wb") as f:
                f.write(os.urandom(args.file_kib * 1024))
            fs = lt.file_storage()
            lt.add_files(fs, os.path.join(seed, name))
            ct = lt.create_torrent(fs)
            lt.set_piece_hashes(ct, seed)
            path = os.path.join(work, name + ".torrent")
            with open(path, "wb") as f:
                f.write(lt.bencode(ct.generate()))
            torrents.append((path, lt.torrent_info(path).info_hashes().v1.to_bytes()))
        print("%d torrents of %d KiB seeding in the service as %s (group %s); CPU over %g s after %g s"
              % (args.torrents, args.file_kib, pwd.getpwuid(uid).pw_name, grp.getgrgid(gid).gr_name,
                 args.seconds, args.settle), flush=True)
        for name, mode in CASES:
            if args.only and name != args.only:
                continue
            try:
                results[name] = run_case(args, work, name, mode, torrents)
            except (RuntimeError, OSError) as e:
                print("%-8s (folders %o) failed: %s" % (name, mode, e), flush=True)
                failed = True
                continue
            print("%-8s (folders %o) %.4f CPU-s/s" % (name, mode, results[name]), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    if "private" in results:
        met = results["private"] <= TARGET and private
        beside = " (ordinary 0755 folders: %.4f)" % results["ordinary"] if "ordinary" in results else ""
        print("idle    %s (target %.3f CPU-s/s): private-group folders %.4f%s%s"
              % ("ok" if met else "MISSED", TARGET, results["private"], beside,
                 "" if private else "; the group was not private"))
    elif args.only != "ordinary":
        print("idle    MISSED (target %.3f CPU-s/s): no figure for private-group folders" % TARGET)
        return 1
    else:
        met = True
    return 0 if met and not failed else 1


def as_temporary_user(args):
    """Root: the whole measurement as a new user with a private group."""
    name = "corvbench%d" % os.getpid()
    made = subprocess.run(["useradd", "-U", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name],
                          capture_output=True, text=True)
    if made.returncode != 0:
        print("cannot make a temporary user: %s" % made.stderr.strip(), file=sys.stderr)
        return SKIP
    try:
        argv = [sys.executable, os.path.abspath(__file__), "--inner", "--build", os.path.abspath(args.build),
                "--torrents", str(args.torrents), "--file-kib", str(args.file_kib), "--seconds", str(args.seconds),
                "--settle", str(args.settle), "--timeout", str(args.timeout)]
        if args.only:
            argv += ["--only", args.only]
        if args.dir:
            argv += ["--dir", args.dir]
        env = dict(os.environ, HOME="/nonexistent")
        return subprocess.run(["setpriv", "--reuid", name, "--regid", name, "--init-groups", "--"] + argv,
                              env=env, cwd="/").returncode
    finally:
        if subprocess.run(["userdel", name], capture_output=True).returncode != 0:
            subprocess.run(["userdel", "-f", name], capture_output=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--role", choices=["seed"], help=argparse.SUPPRESS)
    ap.add_argument("--torrent", action="append", default=[], help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (default: build)")
    ap.add_argument("--torrents", type=int, default=30)
    ap.add_argument("--file-kib", type=int, default=1024, help="size of each torrent's file")
    ap.add_argument("--seconds", type=float, default=20.0, help="length of the measurement")
    ap.add_argument("--settle", type=float, default=5.0, help="wait before it, once all are seeding")
    ap.add_argument("--only", choices=[c for c, _ in CASES], help="run one case only")
    ap.add_argument("--dir", help="where the temporary folders go (default: the system's temporary folder)")
    ap.add_argument("--timeout", type=int, default=300, help="seconds all downloads may take")
    args = ap.parse_args()
    if args.role == "seed":
        return role_seed(args)
    try:
        import libtorrent  # noqa: F401
    except ImportError:
        print("needs python3-libtorrent: run it with Debian's /usr/bin/python3", file=sys.stderr)
        return 1
    args.daemon = os.path.join(os.path.abspath(args.build), "bin", "corv-daemon")
    if not os.access(args.daemon, os.X_OK):
        print("build first: %s is missing (or out of this user's reach)" % args.daemon, file=sys.stderr)
        return 1
    if os.geteuid() == 0 and not args.inner:
        return as_temporary_user(args)
    return inner(args)


if __name__ == "__main__":
    sys.exit(main())
