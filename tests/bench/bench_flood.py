"""A flood of status lines through the program, with the dashboard window hidden.

One private desktop with a window manager and a tray host. The fake sidecar waits
for the file "go" in its record folder, then writes RURI_BENCH_FLOOD_COUNT (200,000)
status lines as fast as it can and exits. Lines per second run from "go" until the
program echoes the sidecar's exit line, which the event task reaches only after
every line before it. Then the tray's Activate shows the window, timed until it is
mapped. Resident memory of the program and of its web process is taken before the
flood, when the exit line is echoed, and once more after the window has shown.

Goals: at least 100,000 lines per second; each process within 64 MB of where it
started; the window mapped within 0.5 s of Activate.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import Desktop, Program, wait_until, web_processes  # noqa: E402
from sni_host import SniHost  # noqa: E402

COUNT = int(os.environ.get("RURI_BENCH_FLOOD_COUNT", "200000"))
EXIT_LINE = "[vedod-ezar-ezuv] sidecar exited: "


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmRSS for {pid}")


def memory(program_pid, web_pid):
    return {"program": rss_mb(program_pid), "web process": rss_mb(web_pid)}


def main():
    script = [
        {"wait_file": "go"},
        {"out_repeat": '{"type":"status","state":"connected","detail":"line {i}"}\n', "count": COUNT},
        {"exit": 0},
    ]
    with Desktop(window_manager=True) as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
        program = Program(desktop, sidecar_script=script).start()
        item = host.wait_for_item()
        window = program.main_window()
        pid = program.process.pid
        web_pid = wait_until(lambda: web_processes(pid), what="the web process")[0]
        time.sleep(3)  # let the page load and settle
        before = memory(pid, web_pid)

        started = time.monotonic()
        with open(os.path.join(program.record, "go"), "w"):
            pass
        wait_until(lambda: EXIT_LINE in program.stderr(), timeout=600, interval=0.005,
                   what=f"{COUNT} lines and the exit line")
        elapsed = time.monotonic() - started
        at_exit_line = memory(pid, web_pid)

        activated = time.monotonic()
        item.activate()
        wait_until(lambda: desktop.map_state(window) == "IsViewable", timeout=600, interval=0.005,
                   what="the window to show")
        mapped = time.monotonic() - activated
        time.sleep(2)
        settled = memory(pid, web_pid)
        program.stop()

    print(f"flood: {COUNT} status lines in {elapsed:.3f} s, {COUNT / elapsed:,.0f} lines/s (goal >= 100,000)")
    for name in before:
        print(f"{name} RSS: {before[name]:.1f} MB before, {at_exit_line[name]:.1f} MB at the exit line "
              f"({at_exit_line[name] - before[name]:+.1f} MB), {settled[name]:.1f} MB after the window showed "
              f"({settled[name] - before[name]:+.1f} MB) (goal within 64 MB)")
    print(f"Activate to window mapped right after the flood: {mapped:.3f} s (goal <= 0.5 s)")


if __name__ == "__main__":
    main()
