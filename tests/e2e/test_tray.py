"""The tray service and the program's tray, seen by a tray host on a private bus.

Each test starts its own dbus-daemon; no display is needed, but for the real program's
Quit, which runs under a private desktop. RURI_TRAY_PROBE names the probe program and
RURI_RESUME_ON_FLUSH_LIBRARY the library a test loads into the program (ctest sets both).
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BUILD_DIR, Desktop, Program, close_pipes, wait_until
from sni_host import SniHost

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.environ.get("RURI_TRAY_PROBE", os.path.join(HERE, "..", "..", "build", "tests", "e2e", "ruri_tray_probe"))
RESUME_ON_FLUSH = os.environ.get("RURI_RESUME_ON_FLUSH_LIBRARY",
                                 os.path.join(BUILD_DIR, "tests", "e2e", "libruri_resume_on_flush.so"))


class Session:
    """Temporary HOME and XDG folders and, unless told otherwise, a private session bus."""

    def __init__(self, bus=True):
        self.root = tempfile.mkdtemp(prefix="ruri-tray-")
        self.processes = []
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "DISPLAY", "WAYLAND"))}
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update(HOME=self.root, XDG_RUNTIME_DIR=runtime)
        self.env = env
        if bus:
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
            self.processes.append(daemon)
            address = daemon.stdout.readline().strip()
            if not address:
                raise RuntimeError("dbus-daemon did not start")
            env["DBUS_SESSION_BUS_ADDRESS"] = address

    @property
    def address(self):
        return self.env["DBUS_SESSION_BUS_ADDRESS"]

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
            close_pipes(process)
        shutil.rmtree(self.root, ignore_errors=True)


class Probe:
    def __init__(self, session, mode):
        self.process = subprocess.Popen([PROBE, mode], env=session.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        session.processes.append(self.process)
        self.lines = []
        self.condition = threading.Condition()
        self._stderr = ""
        threading.Thread(target=self._read, daemon=True).start()
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.condition:
                self.lines.append(json.loads(line))
                self.condition.notify_all()

    def _read_stderr(self):
        self._stderr = self.process.stderr.read()

    @property
    def stderr(self):
        """Everything the probe wrote to standard error; waits for it to end."""
        self._stderr_reader.join(timeout=30)
        return self._stderr

    def wait_for(self, predicate, host=None, since=0, timeout=30.0, what="a line"):
        """The first line from number `since` on that satisfies `predicate`; keeps `host` pumping meanwhile."""
        deadline = time.monotonic() + timeout
        while True:
            with self.condition:
                for line in self.lines[since:]:
                    if predicate(line):
                        return line
                if time.monotonic() >= deadline:
                    raise AssertionError(f"no {what} from the probe; it wrote {self.lines}")
                self.condition.wait(0.02)
            if host:
                host.pump()

    def ready(self, host=None):
        line = self.wait_for(lambda l: "ready" in l or "error" in l, host, what="ready line")
        if "error" in line:
            raise AssertionError(line["error"])
        return line

    def since(self, count, key):
        with self.condition:
            return [line for line in self.lines[count:] if key in line]

    def mark(self):
        with self.condition:
            return len(self.lines)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def settle(self, host, seconds=0.5):
        """Lets what is under way arrive."""
        host.pump(seconds)


def argb_from_rgba(rgba):
    out = bytearray()
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        out += bytes((a, r, g, b))
    return bytes(out)


class TrayTestCase(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def host(self):
        host = SniHost(self.session.address).start()
        self.addCleanup(host.stop)
        return host


class TrayService(TrayTestCase):
    def test_the_item_registers_and_shows_what_it_was_built_with(self):
        host = self.host()
        probe = Probe(self.session, "service")
        ready = probe.ready(host)
        item = host.wait_for_item()
        self.assertEqual(item.service, f"org.kde.StatusNotifierItem-{probe.process.pid}-1")
        self.assertEqual(host.registrations[0]["sender"], host.name_owner(item.service))

        properties = item.properties()
        self.assertEqual(properties["Category"], "ApplicationStatus")
        self.assertEqual(properties["Id"], "io.rorav.ruri.app")
        self.assertEqual(properties["Title"], "Rorav Ruri")
        self.assertEqual(properties["Status"], "Active")
        self.assertIs(properties["ItemIsMenu"], False)
        self.assertEqual(item.tooltip()["title"], "Rorav Ruri")

        pixmaps = item.icon_pixmaps()
        self.assertEqual(len(pixmaps), 1)
        width, height, data = pixmaps[0]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(data, argb_from_rgba(bytes.fromhex(ready["icon"])))

        self.assertEqual([{key: value for key, value in entry.items() if key != "id"} for entry in item.menu()], [
            {"label": "Open Rorav Ruri", "enabled": True, "visible": True, "type": "standard"},
            {"label": "Quit", "enabled": True, "visible": True, "type": "standard"},
        ])

    def test_registers_with_a_watcher_that_comes_later_and_with_each_new_owner(self):
        probe = Probe(self.session, "service")
        probe.ready()
        time.sleep(0.3)  # the item has found no watcher by now
        first = self.host()
        item = first.wait_for_item()
        self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])
        first.stop()

        second = self.host()
        item = second.wait_for_item()
        self.assertEqual(item.service, f"org.kde.StatusNotifierItem-{probe.process.pid}-1")
        self.assertEqual(item.tooltip()["title"], "Rorav Ruri")

    def test_a_host_finds_the_menu_as_soon_as_the_item_registers(self):
        # The menu server's own bus look-up ends late here; the item waits for it.
        host = self.host()
        probe = Probe(self.session, "service-busy-pool")
        probe.ready(host)
        item = host.wait_for_item()
        self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])

    def test_host_requests_become_clicks_reported_on_the_main_thread(self):
        host = self.host()
        probe = Probe(self.session, "service")
        probe.ready(host)
        item = host.wait_for_item()
        cases = [
            (item.activate, "left"),
            (item.secondary_activate, "middle"),
            (item.context_menu, "right"),
        ]
        for request, button in cases:
            with self.subTest(button=button):
                mark = probe.mark()
                request()
                probe.wait_for(lambda l: l.get("state") == "up" and l.get("button") == button, host, mark,
                               what=f"{button} release")
                events = probe.since(mark, "icon_event")
                self.assertEqual([(e["icon_event"], e["button"], e["state"]) for e in events],
                                 [("click", button, "down"), ("click", button, "up")])
                self.assertTrue(all(e["on_main_thread"] for e in events))

        mark = probe.mark()
        item.scroll(3, "vertical")
        probe.settle(host)
        self.assertEqual(probe.since(mark, "icon_event"), [])

    def test_a_clicked_item_reaches_the_menu_handler_with_its_id(self):
        host = self.host()
        probe = Probe(self.session, "service")
        probe.ready(host)
        item = host.wait_for_item()
        for label, item_id in [("Quit", "quit"), ("Open Rorav Ruri", "open")]:
            with self.subTest(label=label):
                mark = probe.mark()
                item.click(label)
                probe.wait_for(lambda l: "menu_event" in l, host, mark, what="a menu event")
                probe.settle(host, 0.2)
                events = probe.since(mark, "menu_event")
                self.assertEqual([e["menu_event"] for e in events], [item_id])
                self.assertTrue(events[0]["on_main_thread"])

    def test_texts_set_from_another_thread_reach_the_host_as_updates(self):
        host = self.host()
        probe = Probe(self.session, "service")
        probe.ready(host)
        item = host.wait_for_item()
        ids = {entry["label"]: entry["id"] for entry in item.menu()}

        probe.send("set_text open Öffnen „Rorav Ruri“")
        item.wait_for_labels(["Öffnen „Rorav Ruri“", "Quit"])
        host.wait_until(lambda: (ids["Open Rorav Ruri"], "Öffnen „Rorav Ruri“") in item.updated_labels(),
                        what="a property update with the new label")

        probe.send("set_text quit ")
        probe.send("set_text open ")
        item.wait_for_labels(["", ""])
        probe.send("set_text quit Beenden")
        item.wait_for_labels(["", "Beenden"])
        probe.wait_for(lambda l: len(probe.since(0, "set_text")) >= 4, what="four set_text answers")
        answers = probe.since(0, "set_text")
        self.assertTrue(all(a["ok"] for a in answers), answers)
        self.assertEqual([a["text"] for a in answers], ["Öffnen „Rorav Ruri“", "", "", "Beenden"])


class WithoutSessionBus(unittest.TestCase):
    def test_the_tray_cannot_be_built_without_a_session_bus(self):
        session = Session(bus=False)
        self.addCleanup(session.close)
        probe = Probe(session, "service")
        self.assertEqual(probe.process.wait(timeout=20), 3)
        line = probe.wait_for(lambda l: "error" in l, what="error line")
        self.assertIn("session bus", line["error"])
        self.assertEqual(probe.since(0, "ready"), [])


class ProgramTray(TrayTestCase):
    def window_requests(self, probe, mark):
        return [line["request"] for line in probe.since(mark, "window")]

    def test_left_release_and_open_show_the_window_other_requests_do_not(self):
        host = self.host()
        probe = Probe(self.session, "app")
        probe.ready(host)
        item = host.wait_for_item()
        self.assertIs(item.get("ItemIsMenu"), False)
        self.assertEqual(item.tooltip()["title"], "Rorav Ruri")
        self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])

        cases = [
            ("left click", item.activate, ["show", "unminimize", "set_focus"]),
            ("middle click", item.secondary_activate, []),
            ("right click", item.context_menu, []),
            ("menu open", lambda: item.click("Open Rorav Ruri"), ["show", "unminimize", "set_focus"]),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                mark = probe.mark()
                request()
                if expected:
                    probe.wait_for(lambda l: l.get("request") == "set_focus", host, mark, what="focus request")
                probe.settle(host, 0.3)
                self.assertEqual(self.window_requests(probe, mark), expected)

    def test_set_tray_labels_from_another_thread_changes_both_labels(self):
        host = self.host()
        probe = Probe(self.session, "app")
        probe.ready(host)
        item = host.wait_for_item()
        probe.send("labels Ouvrir Rorav Ruri\tQuitter")
        item.wait_for_labels(["Ouvrir Rorav Ruri", "Quitter"])
        probe.send("labels \t")
        item.wait_for_labels(["", ""])
        self.assertEqual(item.tooltip()["title"], "Rorav Ruri")

    def test_a_missing_default_window_icon_is_fatal(self):
        host = self.host()
        probe = Probe(self.session, "app-noicon")
        self.assertEqual(probe.process.wait(timeout=30), 101)
        self.assertIn("default window icon", probe.stderr)
        host.pump(0.2)
        self.assertEqual(host.registrations, [])



class QuitWhileTheBusDoesNotRead(unittest.TestCase):
    """The real program, Quit clicked by the tray host while the bus daemon does not read.

    The program stands still while many calls of the host and then the click reach its socket;
    the daemon stands still before the program answers any of them. Their answers (some
    kilobytes each) then fill the program's socket to the bus, and the answer to the click
    waits behind them, in the program, when Quit ends the event loop."""

    # Answers (GetAll, with the icon's pixels) enough to fill the program's socket twice over.
    # The calls are small: on their way in, each takes about 1.3 KB of the daemon's send
    # buffer of 208 KB (the kernel's default), so all of them, and the click, are in the
    # program's socket before the daemon stops.
    BACKLOG = 100

    def quit_behind_a_backlog(self, desktop, host, resume_on_flush):
        bus = next(process for process in desktop.processes if process.args[0] == "dbus-daemon")
        env = {}
        if resume_on_flush:
            env = {"LD_PRELOAD": RESUME_ON_FLUSH, "RURI_RESUME_ON_FLUSH": str(bus.pid),
                   # A sanitizer build wants its run-time first; the library does not mind.
                   "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        program = Program(desktop, sidecar_script=[{"exit": 0}]).start(env=env)
        item = host.wait_for_item()
        wait_until(lambda: "sidecar exited" in program.stderr(), what="the sidecar's exit to be reported")
        quit_id, menu_path = item.item_id("Quit"), item.menu_path()
        os.kill(program.process.pid, signal.SIGSTOP)
        try:
            backlog = [item.properties_async() for _ in range(self.BACKLOG)]
            click = item.click_async(quit_id, menu_path)
            host.bus_id()  # every call above is in the program's socket now
            os.kill(bus.pid, signal.SIGSTOP)
        finally:
            os.kill(program.process.pid, signal.SIGCONT)
        return program, bus, click, backlog

    def end_while_the_bus_stands_still(self, program, bus):
        """The program's exit code; the daemon goes on once the program has ended (if the
        library did not let it go on before)."""
        try:
            return program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end while the bus did not read")
        finally:
            os.kill(bus.pid, signal.SIGCONT)

    def test_the_tray_host_gets_the_answer_to_its_click_on_quit(self):
        # The bus reads again only once the program waits for its answers to go out:
        # a program that ends without that wait loses the answer every time.
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program, bus, click, backlog = self.quit_behind_a_backlog(desktop, host, resume_on_flush=True)
            self.assertEqual(self.end_while_the_bus_stands_still(program, bus), 0, program.stderr())
            host.wait_until(lambda: click.done and all(call.done for call in backlog), what="every answer")
            self.assertIsNone(click.error_name, click.error)  # NoReply: lost with the process
            self.assertEqual([call.error for call in backlog if call.error], [])

    def test_a_bus_that_stops_reading_does_not_hold_the_end_past_its_bound(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program, bus, click, backlog = self.quit_behind_a_backlog(desktop, host, resume_on_flush=False)
            # The wait for the answers has a bound of a second: the program ends, with 0,
            # while the daemon still stands still.
            self.assertEqual(self.end_while_the_bus_stands_still(program, bus), 0, program.stderr())
            # The answer was still waiting in the program when it ended: the bus really did
            # not read, and the end did not wait for it.
            host.wait_until(lambda: click.done, what="the click's call to end")
            self.assertEqual(click.error_name, "org.freedesktop.DBus.Error.NoReply", click.error)


if __name__ == "__main__":
    unittest.main()
