"""The dashboard page in the real window, driven by the fake sidecar's lines and by clicks."""

import json
import os
import subprocess
import time
import unittest

from harness import Desktop, Program, wait_until
from sni_host import SniHost

OUTPUT = os.environ.get("RURI_TEST_OUTPUT", "/tmp/ruri-test-output")
# Where the views' action buttons sit in the 420 x 640 window (English texts).
CONNECT_BUTTON = (210, 222)
PAUSE_BUTTON = (210, 244)
# The part of the window that holds the status light and its ring (x, y, width, height).
PULSE_AREA = (150, 64, 120, 76)
BRAND_VIOLET = (0x5C, 0x2A, 0xF7)


def window_pixels(desktop, window):
    """The window's pixels as the screen shows them: width, height and RGB rows."""
    width, height = desktop.geometry(window)
    data = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=desktop.env, check=True,
                          capture_output=True).stdout
    return width, height, data


def area(pixels, box):
    width, _, data = pixels
    x, y, w, h = box
    return b"".join(data[(row * width + x) * 3:(row * width + x + w) * 3] for row in range(y, y + h))


def shows_colour(data, colour, count):
    near = [bytes(range(max(0, c - 8), min(256, c + 9))) for c in colour]
    found = 0
    for i in range(0, len(data) - 2, 3):
        if data[i] in near[0] and data[i + 1] in near[1] and data[i + 2] in near[2]:
            found += 1
            if found >= count:
                return True
    return False


def status(state, detail=None):
    line = {"type": "status", "state": state}
    if detail is not None:
        line["detail"] = detail
    return {"out": json.dumps(line) + "\n"}


class Dashboard(unittest.TestCase):
    def click(self, desktop, window, position):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(position[0]), str(position[1]),
                        "click", "1"], env=desktop.env, check=True)

    def click_until_received(self, desktop, window, program, position, text):
        """Clicks the action button until the sidecar has the line (the page may still be drawing)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.click(desktop, window, position)
            try:
                return wait_until(lambda: any(text in line for line in program.received()), timeout=3,
                                  what=text)
            except AssertionError:
                continue
        self.fail(f"the sidecar never received {text}: {program.received()}")

    def shot(self, desktop, window, name):
        time.sleep(1.5)  # let the page draw the last snapshot
        desktop.screenshot(os.path.join(OUTPUT, f"dashboard-{name}.png"), window)

    def test_the_page_follows_the_sidecar_and_its_buttons_reach_it(self):
        script = [
            status("unpaired"),
            {"out": '{"type":"hosts","hosts":[{"app":"ae","versions":["2025","2026"]}]}\n'},
            {"wait_for": "zader-odor://connect", "timeout": 120},
            status("pairing", "WXYZ-9876"),
            {"sleep": 6},
            status("connected"),
            {"wait_for": '"paused":true', "timeout": 120},
            status("paused"),
            {"sleep": 600},
        ]
        with Desktop(window_manager=True) as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = Program(desktop, sidecar_script=script).start()
            item = host.wait_for_item()
            window = program.main_window()
            item.activate()
            wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show")
            self.shot(desktop, window, "unpaired")
            self.click_until_received(desktop, window, program, CONNECT_BUTTON, "zader-odor://connect")
            self.shot(desktop, window, "pairing")
            time.sleep(6)
            self.shot(desktop, window, "connected")
            self.click_until_received(desktop, window, program, PAUSE_BUTTON, '"paused":true')
            self.shot(desktop, window, "paused")
            self.assertIn('{"type":"pause","paused":true}', program.received())
            self.assertTrue(program.running(), program.stderr())

    def test_the_page_sets_the_tray_labels_in_its_language(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = Program(desktop).start(env={"LANGUAGE": "de", "LANG": "de_DE.UTF-8"})
            item = host.wait_for_item()
            item.wait_for_labels(["Rorav Ruri öffnen", "Beenden"], timeout=60)
            self.assertEqual(item.tooltip()["title"], "Rorav Ruri")
            self.assertTrue(program.running(), program.stderr())

    def test_the_page_draws_and_animates_with_the_programs_own_web_view_settings(self):
        # Without the tests' switch that turns WebKit's compositing off: the web view as
        # the program sets it up draws the starting view and runs its ring animation.
        with Desktop(window_manager=True) as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            desktop.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE")
            program = Program(desktop, sidecar_script=[{"sleep": 600}]).start()
            item = host.wait_for_item()
            window = program.main_window()
            item.activate()
            wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show")
            frames = set()

            def ring_moved():
                pulse = area(window_pixels(desktop, window), PULSE_AREA)
                if shows_colour(pulse, BRAND_VIOLET, 100):  # the status light of the busy tone
                    frames.add(pulse)
                return len(frames) >= 3

            wait_until(ring_moved, timeout=60, interval=0.1, what="the status light's ring to animate")
            self.assertTrue(program.running(), program.stderr())


if __name__ == "__main__":
    unittest.main()
