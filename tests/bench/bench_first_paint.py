"""The dashboard's first paint after the tray's left click, beside a bare web view.

Each round is a private desktop of its own, as the end-to-end tests make it (Xvfb with
GL in software, openbox, a private bus and a tray host of the tests' own), without
the tests' switch that turns WebKit's compositing off. In it, one after the other, in
an order that turns with each round:

- the program: started, its page loaded in the hidden window, then Activate, the tray
  host's left click;
- the same program with WebKit's default web view settings, as it ran before it chose
  its own (the preloaded libruri_first_paint_today.so drops its choice);
- a bare GTK + WebKitGTK window (tests/bench/first_paint_probe.cpp) that loads the same
  page hidden (from ui/, so in its preview mode: no bridge) and is then shown, with
  WebKit's default settings;
- the same bare window with the program's settings.

Each of the four starts twice, with a cache folder of its own: the first start meets
empty caches (a first start after installing: Mesa's shader cache is empty too), the
second the caches that the first left, as every later start does.

The first paint is the time from the show request to the first read of the window's
pixels that shows the page's violet (the status light of the starting view): the
probe's "watch" reads the window every 5 ms. After the second start the window stays
shown with its ring animating; then the CPU time of the process tree and of the X
server over a few seconds and the tree's resident memory are taken (the program's fake
sidecar left out: the program's tree is the program and its web processes).

Environment: RURI_BUILD_DIR (the build folder), RURI_BENCH_ROUNDS (default 5),
RURI_BENCH_IDLE_SECONDS (default 5).
"""

import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("RURI_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import Desktop, Program, collect_ended, process_table, wait_until  # noqa: E402
from sni_host import SniHost  # noqa: E402

ROUNDS = int(os.environ.get("RURI_BENCH_ROUNDS", "5"))
IDLE_SECONDS = float(os.environ.get("RURI_BENCH_IDLE_SECONDS", "5"))
PROBE = os.path.join(BUILD_DIR, "ruri_first_paint_probe")
TODAY = os.path.join(BUILD_DIR, "libruri_first_paint_today.so")
PAGE = "file://" + os.path.abspath(os.path.join(HERE, "..", "..", "ui", "index.html")) + "?lang=de"
# The page in German on both sides: the program's tray labels then tell that its page has run.
LANGUAGE = {"LANGUAGE": "de", "LANG": "de_DE.UTF-8"}
GERMAN_LABELS = ["Rorav Ruri öffnen", "Beenden"]
TICKS = os.sysconf("SC_CLK_TCK")

SIDES = [
    ("program", "the program"),
    ("program-defaults", "the program with WebKit's default settings (before)"),
    ("bare", "bare web view, WebKit's default settings"),
    ("bare-program", "bare web view, the program's settings"),
]


def tree(root, leave_out=()):
    """`root` and the live processes below it, without those in `leave_out` and below them."""
    table = process_table()
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        if pid in leave_out or pid not in table or table[pid][1] == "Z":
            continue
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def settle(pids_now, timeout=20.0):
    """Waits (bounded) until the tree has used under a tenth of a core for half a second:
    the page has loaded and drawn what it draws while hidden."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        before = cpu_ticks(pids_now())
        time.sleep(0.5)
        if cpu_ticks(pids_now()) - before < 0.05 * TICKS:
            return


class Watch:
    """The probe's pixel watch on one window, started before the show request."""

    def __init__(self, desktop, window):
        self.process = desktop.spawn([PROBE, "watch", str(window)], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the watch did not start")

    def painted_at(self):
        line = self.process.stdout.readline()
        self.process.wait(timeout=10)
        if not line.strip():
            raise RuntimeError("the page never painted")
        return float(line)


class ProgramSide:
    def __init__(self, desktop, host, cache, defaults):
        env = dict(LANGUAGE, XDG_CACHE_HOME=cache)
        if defaults:
            env["LD_PRELOAD"] = TODAY
        count = len(host.registrations) + 1
        self.program = Program(desktop, sidecar_script=[{"sleep": 3600}]).start(env=env)
        self.item = host.wait_for_item(timeout=60, count=count)
        self.item.wait_for_labels(GERMAN_LABELS, timeout=60)
        self.window = self.program.main_window()
        sidecars = set(self.program.sidecar_pids())
        self.pids = lambda: tree(self.program.process.pid, sidecars)
        self.helpers = lambda: sorted(sidecars)

    def show(self):
        self.item.activate()

    def stop(self):
        self.program.stop()
        if self.program.process.poll() is None:
            raise RuntimeError("the program did not end")


class BareSide:
    def __init__(self, desktop, cache, program_settings):
        env = dict(desktop.env, XDG_CACHE_HOME=cache, RURI_PROBE_SETTINGS="program" if program_settings else "")
        self.process = desktop.spawn([PROBE, "view", PAGE], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.window = json.loads(self.process.stdout.readline())["window"]
        self.pids = lambda: tree(self.process.pid)
        self.helpers = lambda: []

    def show(self):
        self.process.stdin.write("show\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def start(side, desktop, host, cache):
    if side == "program":
        return ProgramSide(desktop, host, cache, defaults=False)
    if side == "program-defaults":
        return ProgramSide(desktop, host, cache, defaults=True)
    return BareSide(desktop, cache, program_settings=side == "bare-program")


def run(side, desktop, host, cache, measure_idle):
    """One start of one side: the first paint in seconds, and when asked the idle CPU
    (percent of one core) of the shown window's process tree and of the X server, and the
    tree's RSS (KiB)."""
    running = start(side, desktop, host, cache)
    try:
        settle(running.pids)
        watch = Watch(desktop, running.window)
        shown_at = time.monotonic()
        running.show()
        first_paint = watch.painted_at() - shown_at
        idle = x_idle = rss = None
        if measure_idle:
            time.sleep(2)  # past the first frames, into the ring's steady animation
            pids, x_server = running.pids(), [desktop.processes[0].pid]  # the desktop starts Xvfb first
            before, x_before = cpu_ticks(pids), cpu_ticks(x_server)
            time.sleep(IDLE_SECONDS)
            idle = 100.0 * (cpu_ticks(pids) - before) / TICKS / IDLE_SECONDS
            x_idle = 100.0 * (cpu_ticks(x_server) - x_before) / TICKS / IDLE_SECONDS
            rss = rss_kib(running.pids())
        return first_paint, idle, x_idle, rss
    finally:
        # The next start must not share the machine with what is left of this one.
        left = running.pids() + running.helpers()
        running.stop()

        def ended():
            collect_ended(left)
            table = process_table()
            return not [pid for pid in left if pid in table and table[pid][1] != "Z"]

        wait_until(ended, timeout=30, what="the processes of one start to end")


def main():
    for needed in (PROBE, TODAY, os.path.join(BUILD_DIR, "zader-odor-desktop")):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build first")
    results = {side: {"cold": [], "warm": [], "idle": [], "x_idle": [], "rss": []} for side, _ in SIDES}
    for number in range(ROUNDS):
        order = SIDES[number % len(SIDES):] + SIDES[:number % len(SIDES)]
        with Desktop(window_manager=True) as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            desktop.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
            for name in ("MESA_SHADER_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE", "LD_PRELOAD"):
                desktop.env.pop(name, None)
            for side, _ in order:
                cache = desktop.folder(f"cache-{side}")
                cold = run(side, desktop, host, cache, measure_idle=False)[0]
                warm, idle, x_idle, rss = run(side, desktop, host, cache, measure_idle=True)
                for key, value in (("cold", cold), ("warm", warm), ("idle", idle), ("x_idle", x_idle), ("rss", rss)):
                    results[side][key].append(value)
        print(f"round {number + 1} of {ROUNDS}: " + ", ".join(
            f"{side} {results[side]['cold'][-1]:.3f}/{results[side]['warm'][-1]:.3f} s" for side, _ in SIDES),
            flush=True)

    def median(side, key):
        return statistics.median(results[side][key])

    print(f"first paint after the show request, median of {ROUNDS} rounds (each a desktop of its own):")
    print(f"  {'':58} {'empty caches':>13} {'warm caches':>12} {'idle CPU':>9} {'X server':>9} {'RSS':>9}")
    for side, label in SIDES:
        print(f"  {label:58} {median(side, 'cold'):11.3f} s {median(side, 'warm'):10.3f} s"
              f" {median(side, 'idle'):7.1f} % {median(side, 'x_idle'):7.1f} % {median(side, 'rss') / 1024:5.0f} MiB")
    for caches, key in (("empty caches", "cold"), ("warm caches", "warm")):
        print(f"ratio, {caches}: the program / bare web view {median('program', key) / median('bare', key):.3f};"
              f" the program before / bare web view {median('program-defaults', key) / median('bare', key):.3f}")
    print(f"idle CPU of the shown window (ring animating), the program / before:"
          f" {median('program', 'idle'):.1f} % / {median('program-defaults', 'idle'):.1f} % of one core")
    print(f"RSS of the process tree, the program / before:"
          f" {median('program', 'rss') / 1024:.0f} MiB / {median('program-defaults', 'rss') / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
