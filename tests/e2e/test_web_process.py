"""The real program when the dashboard's web process ends: the page is loaded again
in a new web process and works as it did, shown or hidden, and a page whose web
process keeps ending is loaded again no more than once a minute."""

import json
import os
import signal
import subprocess
import time
import unittest

from harness import Desktop, Program, wait_until, web_processes
from sni_host import SniHost

# Where the views' action buttons sit in the 420 x 640 window (English texts).
CONNECT_BUTTON = (210, 222)
PAUSE_BUTTON = (210, 244)
PAUSED = '{"type":"pause","paused":true}'
CONNECT = "zader-odor://connect"
ENDED = "[zader-odor] the web process of the window main crashed; loading its page again\n"
LIMITED = ("[zader-odor] the web process of the window main crashed; it keeps ending, so its page is loaded again "
           "no more than once a minute (next in ")


def status(state):
    return {"out": json.dumps({"type": "status", "state": state}) + "\n"}


def new_web_process(program, gone, timeout=60):
    return wait_until(lambda: [pid for pid in web_processes(program.process.pid) if pid not in gone],
                      timeout=timeout, what="a new web process")[0]


class WebProcessEnds(unittest.TestCase):
    def click(self, desktop, window, position):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(position[0]), str(position[1]),
                        "click", "1"], env=desktop.env, check=True)

    def click_until(self, desktop, window, program, position, text, count):
        """Clicks the button until `count` lines the sidecar received hold `text` (the page may
        still be loading or drawing); a page that never works again fails here."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.click(desktop, window, position)
            try:
                return wait_until(lambda: sum(text in line for line in program.received()) >= count, timeout=3,
                                  what=text)
            except AssertionError:
                continue
        self.fail(f"the sidecar never received {text} {count} times: {program.received()}\n{program.stderr()}")

    def start(self, desktop, host, script):
        program = Program(desktop, sidecar_script=script).start()
        item = host.wait_for_item()
        window = program.main_window()
        item.activate()
        wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show")
        return program, item, window

    def test_the_page_comes_back_in_a_new_web_process(self):
        script = [status("connected"), {"wait_file": "reloaded", "timeout": 300}, status("unpaired"), {"sleep": 600}]
        for hidden in (False, True):
            with self.subTest(hidden=hidden), Desktop(window_manager=True) as desktop, \
                    SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
                program, item, window = self.start(desktop, host, script)
                self.click_until(desktop, window, program, PAUSE_BUTTON, PAUSED, 1)
                [first] = web_processes(program.process.pid)
                if hidden:
                    subprocess.run(["wmctrl", "-i", "-c", window], env=desktop.env, check=True)
                    wait_until(lambda: desktop.map_state(window) == "IsUnMapped", what="the window to hide")

                os.kill(first, signal.SIGKILL)
                new_web_process(program, [first])
                wait_until(lambda: ENDED in program.stderr(), what="the line on standard error")
                if hidden:
                    self.assertEqual(desktop.map_state(window), "IsUnMapped")
                    item.activate()
                    wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show again")

                # The new page asked for the snapshot: it shows the connected view's Pause button.
                self.click_until(desktop, window, program, PAUSE_BUTTON, PAUSED, 2)
                # It listens again: a new status line changes what it shows.
                with open(os.path.join(program.record, "reloaded"), "w"):
                    pass
                self.click_until(desktop, window, program, CONNECT_BUTTON, CONNECT, 1)
                self.assertTrue(program.running(), program.stderr())
                self.assertEqual(program.stderr().count("[zader-odor] the web process"), 1, program.stderr())

    def test_a_web_process_that_keeps_ending_is_replaced_once_a_minute(self):
        with Desktop(window_manager=True) as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program, item, window = self.start(desktop, host, [status("connected"), {"sleep": 600}])
            gone = []
            for kill in range(1, 5):
                # A web process killed while it is still starting takes the whole program down
                # inside WebKitGTK; each is killed once its page works.
                self.click_until(desktop, window, program, PAUSE_BUTTON, PAUSED, kill)
                [current] = web_processes(program.process.pid)
                os.kill(current, signal.SIGKILL)
                gone.append(current)
                if kill < 4:
                    new_web_process(program, gone)
            wait_until(lambda: LIMITED in program.stderr(), what="the line that says the loads are limited")
            lines = [line for line in program.stderr().splitlines() if "the web process" in line]
            self.assertEqual(lines[:3], [ENDED.strip()] * 3, program.stderr())
            self.assertEqual(len(lines), 4, program.stderr())

            # Held back, not lost: no web process for a while, then one, and the page works.
            time.sleep(5)
            self.assertEqual(web_processes(program.process.pid), [])
            new_web_process(program, gone, timeout=90)
            self.click_until(desktop, window, program, PAUSE_BUTTON, PAUSED, 5)
            self.assertTrue(program.running(), program.stderr())

if __name__ == "__main__":
    unittest.main()
