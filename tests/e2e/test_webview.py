"""The shell's web view in a real WebKitGTK window, with a probe page served from a
table of its own (tests/e2e/fixtures/webview): the served security policy, the
command bridge, events, the bound on unfinished page calls, a web process that
ends, refused navigation and persistent web storage."""

import json
import os
import signal
import socket
import subprocess
import threading
import unittest
import uuid

from harness import BUILD_DIR, Desktop, wait_until, web_processes

PROBE = os.path.join(BUILD_DIR, "ruri_webview_probe")


def run_probe(desktop, scenario, env=None, timeout=60):
    environment = dict(desktop.env)
    environment.update(RURI_PROBE_TIMEOUT="40")
    environment.update(env or {})
    process = desktop.spawn([PROBE, scenario], env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    reports = {}
    for line in out.decode("utf-8", "replace").split("\n"):
        if not line:
            continue
        item = json.loads(line)
        reports[item["name"]] = item.get("value")
    return process.returncode, reports, err.decode("utf-8", "replace")


class ProbeRun:
    """A probe run whose reports are read as they come."""

    def __init__(self, desktop, scenario):
        environment = dict(desktop.env)
        environment.update(RURI_PROBE_TIMEOUT="100")
        self.process = desktop.spawn([PROBE, scenario], env=environment, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.reports = {}
        self.err = b""
        threading.Thread(target=self._read, daemon=True).start()
        self._err_reader = threading.Thread(target=self._read_err, daemon=True)
        self._err_reader.start()

    def _read(self):
        for line in self.process.stdout:
            item = json.loads(line)
            self.reports[item["name"]] = item.get("value")

    def _read_err(self):
        self.err = self.process.stderr.read()

    def wait_for(self, name, timeout=60):
        return wait_until(lambda: name in self.reports or self.process.poll() is not None, timeout=timeout,
                          what=f"the report {name}") and self.reports.get(name)

    def finish(self, timeout=100):
        code = self.process.wait(timeout=timeout)
        self._err_reader.join(timeout=10)
        return code, self.reports, self.err.decode("utf-8", "replace")


class Recorder:
    """A loopback HTTP listener that records every request and answers 200. The web
    view may open a connection ahead of a navigation it then refuses; one that
    sends no request is not counted."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.server.settimeout(0.2)
        self.port = self.server.getsockname()[1]
        self.requests = []
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                connection, _ = self.server.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(2)
                try:
                    head = connection.recv(4096).decode("latin1")
                    if head:
                        self.requests.append(head.split("\r\n", 1)[0])
                    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
                except OSError:
                    pass

    def stop(self):
        self.running = False
        self.thread.join()
        self.server.close()


class WebView(unittest.TestCase):
    def finished(self, code, reports, err):
        self.assertEqual(code, 0, f"probe ended with {code}; reports {reports}; stderr:\n{err}")
        self.assertIn("finish", reports, err)
        self.assertNotIn("error", reports, reports.get("error"))

    def test_csp(self):
        with Desktop() as desktop:
            code, reports, err = run_probe(desktop, "csp")
            self.finished(code, reports, err)
            csp = reports["csp"]
            self.assertTrue(csp["earlyRan"])
            self.assertTrue(csp["probeRan"])
            self.assertFalse(csp["inlineRan"], "the page's inline script ran")
            self.assertTrue(csp["evalBlocked"])
            self.assertEqual(csp["sheetColor"], "rgb(7, 8, 9)", "the inline style element applied")
            self.assertEqual(csp["attributeColor"], "rgb(0, 0, 0)", "the style attribute applied")
            self.assertTrue(any(v.startswith("script-src") for v in csp["violations"]), csp["violations"])
            self.assertTrue(any(v.startswith("style-src") for v in csp["violations"]), csp["violations"])
            self.assertTrue(csp["secure"], "the page's origin is not a secure context")
            self.assertEqual(csp["href"], "ruri://localhost/index.html?case=csp")

    def test_bridge(self):
        with Desktop() as desktop:
            code, reports, err = run_probe(desktop, "bridge")
            self.finished(code, reports, err)
            r = reports["bridge"]
            self.assertEqual(r["echo"], {"ok": {"text": "ü \u2028 \"\\", "list": [1, 2.5], "nested": {"none": None}}})
            self.assertEqual(r["noArgs"], {"ok": {}})
            refusals = {
                "notFound": "Command nope not found",
                "updater": "Command plugin:updater|check not allowed by ACL",
                "otherCase": "Command plugin:Event|listen not allowed by ACL",
                "noPrefix": "Command event|listen not found",
                "unavailable": "Command plugin:app|version is not available in this shell",
            }
            for key, text in refusals.items():
                self.assertEqual(r[key], {"error": text, "type": "string"}, key)
            for key in ("arrayArgs", "rawNotJson", "rawNoCommand", "rawNumber"):
                self.assertIn("error", r[key], key)
                self.assertIn("invalid bridge message", r[key]["error"], key)
            self.assertEqual(r["autostartBefore"], {"ok": False})
            self.assertEqual(r["autostartEnable"], {"ok": None})
            self.assertEqual(r["autostartAfter"], {"ok": True})
            self.assertTrue(r["frozen"])
            self.assertFalse(r["replaced"])
            entry = os.path.join(desktop.env["XDG_CONFIG_HOME"], "autostart", "io.rorav.ruri.app.desktop")
            with open(entry) as f:
                text = f.read()
            self.assertIn(f"\nExec={os.path.realpath(PROBE)}\n", text)
            self.assertTrue(text.startswith("[Desktop Entry]\nType=Application\n"), text)

    def test_events(self):
        with Desktop() as desktop:
            code, reports, err = run_probe(desktop, "events")
            self.finished(code, reports, err)
            r = reports["events"]
            self.assertEqual(r["got"], [{"event": "tick", "payload": {"n": 1, "text": "\");throw 1;(\""}}])
            self.assertEqual(r["unlistened"], {"ok": None})
            self.assertIn("error", r["badHandler"])
            self.assertIn("invalid args", r["emptyName"]["error"])

    def check_full_share(self, share):
        self.assertEqual(share["share"], 64, "calls still counted from before, or no bound")
        self.assertFalse(share["lateWhileFull"], "a call beyond the bound reached the page")
        self.assertTrue(share["lateAfterRelease"], "a kept-back call never came")
        self.assertEqual(share["ticks"], [{"n": 1}])

    def test_bound(self):
        with Desktop() as desktop:
            code, reports, err = run_probe(desktop, "bound", timeout=90, env={"RURI_PROBE_TIMEOUT": "80"})
            self.finished(code, reports, err)
            r = reports["bound"]
            self.assertEqual(r["first"], [f"{'b' if i % 2 else 'a'}:{i}" for i in range(64)])
            self.assertEqual(r["afterRelease"], ["a:498", "b:499"])
            self.check_full_share(r["then"])

    def test_held_at_kill(self):
        """The calls the page held when its web process ended do not stay counted."""
        with Desktop() as desktop:
            run = ProbeRun(desktop, "held-at-kill")
            self.assertEqual(run.wait_for("held"), 64, run.reports)
            [first] = web_processes(run.process.pid)
            os.kill(first, signal.SIGKILL)
            code, reports, err = run.finish()
            self.finished(code, reports, err)
            self.assertIn("[zader-odor] the web process of the window main crashed; loading its page again\n", err)
            self.check_full_share(reports["reloaded"])

    def test_engine_fails_held_calls(self):
        """WebKitGTK itself reports the calls a page held as failed when its web process
        ends, before it says the process has ended; a call to a view without a web
        process fails at once. The shell forgets such calls either way."""
        with Desktop() as desktop:
            process = desktop.spawn([os.path.join(BUILD_DIR, "ruri_web_engine_probe")], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            out, err = process.communicate(timeout=60)
            self.assertEqual(process.returncode, 0, (out, err))
            report = json.loads(out)
            self.assertEqual(report["web_processes"], 1)
            self.assertEqual(report["reason"], "crashed")
            ended = {entry["call"]: (entry["failed"], entry["after_the_signal"]) for entry in report["ended"]}
            self.assertEqual(ended, {"held 1": (True, False), "held 2": (True, False), "held 3": (True, False),
                                     "without a web process": (True, True)})

    def test_navigation(self):
        recorder = Recorder()
        try:
            with Desktop() as desktop:
                # The system's handler for web links: a script that notes what it was given.
                opened = os.path.join(desktop.root, "opened.txt")
                handler = os.path.join(desktop.root, "record-url")
                with open(handler, "w") as f:
                    f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
                os.chmod(handler, 0o755)
                applications = os.path.join(desktop.env["XDG_DATA_HOME"], "applications")
                os.makedirs(applications, exist_ok=True)
                with open(os.path.join(applications, "record-url.desktop"), "w") as f:
                    f.write("[Desktop Entry]\nType=Application\nName=record\n"
                            f"Exec={handler} %u\nMimeType=x-scheme-handler/http;\n")
                with open(os.path.join(desktop.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
                    f.write("[Default Applications]\nx-scheme-handler/http=record-url.desktop\n")

                code, reports, err = run_probe(desktop, "navigation", env={"RURI_PROBE_PORT": str(recorder.port)})
                self.finished(code, reports, err)
                r = reports["navigation"]
                self.assertEqual(r["href"], "ruri://localhost/index.html?case=navigation")
                self.assertIn("error", r["fetched"], "connect-src let the page fetch from the loopback")
                link = f"http://127.0.0.1:{recorder.port}/link"
                for _ in range(100):
                    if os.path.exists(opened):
                        break
                    threading.Event().wait(0.05)
                with open(opened) as f:
                    self.assertEqual(f.read().split(), [link])
        finally:
            recorder.stop()
        self.assertEqual(recorder.requests, [], "the page reached another origin")

    def test_storage(self):
        token = uuid.uuid4().hex
        with Desktop() as desktop:
            code, reports, err = run_probe(desktop, "storage-write", env={"RURI_PROBE_TOKEN": token})
            self.finished(code, reports, err)
            self.assertEqual(reports["stored"], token)
            code, reports, err = run_probe(desktop, "storage-read")
            self.finished(code, reports, err)
            self.assertEqual(reports["read"], token, "local storage did not persist across a restart")
            data = os.path.join(desktop.env["XDG_DATA_HOME"], "io.rorav.ruri.app")
            self.assertTrue(os.path.isdir(data), data)
        with Desktop() as fresh:
            code, reports, err = run_probe(fresh, "storage-read")
            self.finished(code, reports, err)
            self.assertIsNone(reports["read"])


if __name__ == "__main__":
    unittest.main()
