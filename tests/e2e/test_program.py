"""The real program under a private desktop, with the scripted fake sidecar beside it."""

import json
import os
import signal
import subprocess
import time
import unittest

from harness import BUILD_DIR, Desktop, Program, wait_until
from sni_host import SniHost

OUTPUT = os.environ.get("RURI_TEST_OUTPUT", "/tmp/ruri-test-output")
CONNECT_LINE = '{"type":"deep-link","url":"zader-odor://connect"}'


class StartUp(unittest.TestCase):
    def test_without_the_sidecar_start_up_ends_before_the_tray(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = Program(desktop, with_sidecar=False).start()
            self.assertEqual(program.wait(), 101)
            self.assertIn("failed to spawn the vedod-ezar-ezuv sidecar: ", program.stderr())
            host.pump(0.3)
            self.assertEqual(host.registrations, [])

    def test_the_sidecar_gets_tray_and_its_three_variables(self):
        with Desktop() as desktop:
            program = Program(desktop).start()
            wait_until(lambda: program.sidecar_record("env.json"), what="the sidecar to start")
            self.assertEqual(program.sidecar_record("argv.json"), ["tray"])
            self.assertEqual(program.sidecar_record("env.json"), {
                "ZADER_ODOR_HOST_BUNDLE": os.path.join(program.folder, "dedoz-ozez-ered.jsx"),
                "ZADER_ODOR_PANEL_DIR": os.path.join(program.folder, "panel"),
                "ZADER_ODOR_APP_VERSION": "0.3.5",
            })

    def test_only_a_single_link_of_the_scheme_reaches_the_sidecar(self):
        cases = [
            (["zader-odor://connect"], [CONNECT_LINE]),
            (["ZADER-ODOR://connect"], [CONNECT_LINE]),
            ([], []),
            (["zader-odor://connect", "zader-odor://connect"], []),
            (["https://app.rorav.io/"], []),
            (["not a url"], []),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments), Desktop() as desktop:
                program = Program(desktop).start(*arguments)
                wait_until(lambda: program.sidecar_record("argv.json"), what="the sidecar to start")
                if expected:
                    wait_until(lambda: len(program.received()) >= len(expected), what="the link")
                else:
                    time.sleep(1.5)
                self.assertEqual(program.received(), expected)
                self.assertTrue(program.running(), program.stderr())


class TrayAndWindow(unittest.TestCase):
    def test_the_tray_shows_hides_and_quits(self):
        # The fake sidecar sleeps rather than reading to the end, so only a kill ends it.
        with Desktop(window_manager=True) as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = Program(desktop, sidecar_script=[{"sleep": 600}]).start()
            item = host.wait_for_item()
            self.assertEqual(item.tooltip()["title"], "Rorav Ruri")
            self.assertIs(item.get("ItemIsMenu"), False)
            self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])
            window = program.main_window()
            self.assertEqual(desktop.map_state(window), "IsUnMapped")

            item.activate()
            wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show")
            self.assertEqual(desktop.geometry(window), (420, 640))
            time.sleep(1)
            desktop.screenshot(os.path.join(OUTPUT, "tray-shown-window.png"), window)

            subprocess.run(["wmctrl", "-i", "-c", window], env=desktop.env, check=True)
            wait_until(lambda: desktop.map_state(window) == "IsUnMapped", what="the window to hide")
            time.sleep(0.5)
            self.assertTrue(program.running())
            self.assertEqual(len(program.sidecar_pids()), 1)

            item.click("Open Rorav Ruri")
            wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show again")

            item.click("Quit")
            self.assertEqual(program.wait(), 0)
            wait_until(lambda: program.sidecar_pids() == [], what="the sidecar to be killed")


class SessionEnd(unittest.TestCase):
    """What ends a desktop session ends the program the way Quit does: the sidecar does not outlive it."""

    def start_with_a_sleeping_sidecar(self, desktop, **kwargs):
        # The fake sidecar sleeps rather than reading to the end, so only a kill ends it.
        program = Program(desktop, sidecar_script=[{"sleep": 600}], **kwargs)
        self.addCleanup(self.kill_left_over_sidecars, program)
        return program

    @staticmethod
    def kill_left_over_sidecars(program):
        for pid in program.sidecar_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def test_each_session_ending_signal_ends_with_0_and_the_sidecar_killed(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), Desktop() as desktop:
                program = self.start_with_a_sleeping_sidecar(desktop).start()
                wait_until(lambda: program.sidecar_pids(), what="the sidecar to start")
                program.process.send_signal(number)
                self.assertEqual(program.wait(), 0, program.stderr())
                wait_until(lambda: program.sidecar_pids() == [], timeout=5, what="the sidecar to be killed")

    def test_a_signal_before_the_sidecar_exists_still_ends_with_0(self):
        with Desktop() as desktop:
            probe = self.start_with_a_sleeping_sidecar(desktop, program=os.path.join(BUILD_DIR, "ruri_fault_probe"))
            probe.start(env={"RURI_FAULT": "early-signal"})
            self.assertEqual(probe.wait(), 0, probe.stderr())
            self.assertNotIn("state not managed", probe.stderr())
            wait_until(lambda: probe.sidecar_pids() == [], timeout=5, what="no sidecar left")

    def test_when_the_display_goes_the_sidecar_goes_with_the_program(self):
        with Desktop() as desktop:
            program = self.start_with_a_sleeping_sidecar(desktop).start()
            program.main_window()
            wait_until(lambda: program.sidecar_pids(), what="the sidecar to start")
            x_server = desktop.processes[0]
            x_server.kill()
            x_server.wait()
            program.wait()
            wait_until(lambda: program.sidecar_pids() == [], timeout=5, what="the sidecar to be killed")


if __name__ == "__main__":
    unittest.main()
