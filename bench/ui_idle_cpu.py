#!/usr/bin/python3
"""CPU of the desktop window while idle: visible, then minimised, in one run.

Starts a virtual X display (Xvfb) with a small window manager (twm, which
carries out minimise requests), build/bin/corv-daemon in a fresh temporary
HOME whose "queue.json" holds a few paused items, and build/bin/corvane.
Once the window has settled it reads the process's CPU time (user + system,
every thread) over --seconds with the window visible and untouched, then
minimises it and reads it again over the same span. Both figures come from
the same run, so a slow or busy machine moves them together.

    python3 bench/ui_idle_cpu.py                 # prints both figures
    python3 bench/ui_idle_cpu.py --check         # exit 1 when minimised costs more

With --check the minimised figure may exceed the visible one by a quarter
plus a few clock ticks (noise of a loaded machine); a window that keeps
spinning while minimised costs several times more. Exit status 77 means a
needed program (Xvfb, twm, xdotool, xprop) is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP = 77
TICK = 1.0 / os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system time of every thread of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces: fields start after its ")".
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK


def wait_for(what, check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


def free_display():
    n = 80
    while os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
        n += 1
    return n


def write_home(root):
    for sub in ("home", "config/corvane", "data/corvane", "run", "downloads"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    os.chmod(os.path.join(root, "run"), 0o700)
    with open(os.path.join(root, "config/corvane/config.toml"), "w") as f:
        f.write(f'download_dir = "{root}/downloads"\nsetup_done = true\n')
    items = []
    for i in range(1, 6):
        items.append({
            "id": i, "url": f"http://127.0.0.1:9/file-{i}.bin", "headers": [],
            "dest_dir": f"{root}/downloads", "status": "paused", "downloaded": 1000 * i,
            "total": 10000, "added_at": 1700000000 + i,
        })
    with open(os.path.join(root, "data/corvane/queue.json"), "w") as f:
        json.dump(items, f)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--seconds", type=float, default=4.0, help="length of each measurement")
    ap.add_argument("--check", action="store_true", help="fail when minimised costs more than visible")
    args = ap.parse_args()

    for program in ("Xvfb", "twm", "xdotool", "xprop"):
        if shutil.which(program) is None:
            print(f"{program} is not installed", file=sys.stderr)
            return SKIP

    root = tempfile.mkdtemp(prefix="corv-ui-cpu-")
    procs = []
    try:
        write_home(root)
        env = {k: v for k, v in os.environ.items()
               if k not in ("HOME", "DISPLAY", "CORV_LOG") and not k.startswith("XDG_")}
        env.update(HOME=f"{root}/home", XDG_CONFIG_HOME=f"{root}/config", XDG_DATA_HOME=f"{root}/data",
                   XDG_RUNTIME_DIR=f"{root}/run")
        log = open(os.path.join(root, "log.txt"), "w")

        display = free_display()
        env["DISPLAY"] = f":{display}"
        procs.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                      stdout=log, stderr=log))
        wait_for("the X display", lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 30)
        twmrc = os.path.join(root, "twmrc")
        with open(twmrc, "w") as f:
            # A bare virtual display has only the "fixed" core font.
            f.write("RandomPlacement\nNoGrabServer\n")
            for which in ("Title", "Resize", "Menu", "Icon", "IconManager"):
                f.write(f'{which}Font "fixed"\n')
        procs.append(subprocess.Popen(["twm", "-f", twmrc], env=dict(env, LC_ALL="C"), stdout=log, stderr=log))

        daemon = subprocess.Popen([os.path.join(args.bin_dir, "corv-daemon")], env=env, stdout=log, stderr=log)
        procs.append(daemon)
        wait_for("the service", lambda: os.path.exists(f"{root}/run/corvane/daemon.sock"), 30)

        window = subprocess.Popen([os.path.join(args.bin_dir, "corvane")], env=env, stdout=log, stderr=log)
        procs.append(window)

        def window_id():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "corvane"], env=env,
                               capture_output=True, text=True)
            return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None

        wid = wait_for("the window", window_id, 60)

        def iconic():
            r = subprocess.run(["xprop", "-id", wid, "WM_STATE"], env=env, capture_output=True, text=True)
            return "Iconic" in r.stdout

        # Start-up (fonts, first layouts, the first refreshes) is not idle.
        time.sleep(3.0)
        before = cpu_seconds(window.pid)
        time.sleep(args.seconds)
        visible = cpu_seconds(window.pid) - before

        subprocess.run(["xdotool", "windowminimize", wid], env=env, check=True)
        wait_for("the window to be minimised", iconic, 30)
        time.sleep(1.0)
        before = cpu_seconds(window.pid)
        time.sleep(args.seconds)
        minimised = cpu_seconds(window.pid) - before
        if window.poll() is not None:
            raise RuntimeError(f"corvane ended with status {window.returncode}")

        print(f"corvane CPU over {args.seconds:.1f} s: visible idle {visible:.2f} s "
              f"({100 * visible / args.seconds:.1f} %), minimised {minimised:.2f} s "
              f"({100 * minimised / args.seconds:.1f} %)")
        if args.check:
            allowed = visible * 1.25 + 3 * TICK
            if minimised > allowed:
                print(f"FAIL: minimised {minimised:.2f} s is above the allowed {allowed:.2f} s", file=sys.stderr)
                return 1
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
