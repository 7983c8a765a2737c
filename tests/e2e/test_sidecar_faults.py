"""The real program against a core sidecar that misbehaves: one that stops reading its
input, one that writes a line too long to hold, one that exits and leaves a process of its
own running, and what a sidecar inherits; and how every end that kills the sidecar reports
how it ended."""

import os
import signal
import time
import unittest

from harness import Desktop, Program, process_table, wait_until, web_processes
from sni_host import SniHost

NO_ROOM = "[zader-odor] failed to write to the sidecar's stdin: Resource temporarily unavailable\n"
DROPPED = "[zader-odor] dropped a line of the sidecar's standard output longer than 16 MiB\n"
MAX_LINE = 16 * 1024 * 1024
EXITED = "[vedod-ezar-ezuv] sidecar exited: "
KILLED = EXITED + "Terminated { code: absent, signal: 9 }\n"
LOST_DISPLAY = "[zader-odor] lost the connection to the X display "


def end_sidecars(program):
    """Kills what a failed test may have left of the sidecar."""
    for pid in program.sidecar_pids():
        os.kill(pid, signal.SIGKILL)


def gone(pid):
    """Whether `pid` has ended; collects it when it was handed to the test (a subreaper)."""
    if process_table().get(pid, (0, "Z"))[1] != "Z":
        return False
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    return True


def request(name):
    return '{"id":"%s","op":"GET","key":"k"}\n' % name


# Far more replies than the sidecar's input pipe and the program's queue for it hold.
READS_NOTHING = [
    {"out_repeat": request("r{i}"), "count": 5000},
    {"wait_unread": 60000},
    {"mark": "stuck.json"},
    {"sleep": 600},
]


class SidecarFaults(unittest.TestCase):
    def start_a_sidecar_that_reads_nothing(self, desktop):
        program = Program(desktop, sidecar_script=READS_NOTHING).start(env={"FAKE_SIDECAR_READ_STDIN": "0"})
        self.addCleanup(end_sidecars, program)
        wait_until(lambda: program.sidecar_record("stuck.json"), what="the sidecar's input to fill up")
        time.sleep(2)  # the replies go on filling the program's queue meanwhile
        return program

    def test_quit_ends_a_sidecar_that_reads_nothing(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = self.start_a_sidecar_that_reads_nothing(desktop)
            item = host.wait_for_item()
            item.click("Quit")
            self.assertEqual(program.wait(timeout=30), 0, program.stderr())
            wait_until(lambda: program.sidecar_pids() == [], timeout=10, what="the sidecar to be killed")

    def test_quit_ends_what_a_sidecar_that_exited_left_running(self):
        exited = "[vedod-ezar-ezuv] sidecar exited: Terminated { code: 7, signal: absent }\n"
        for keep_streams in (False, True):
            with self.subTest(keep_streams=keep_streams), Desktop() as desktop, \
                    SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
                script = [{"spawn_grandchild": True, "keep_streams": keep_streams}, {"exit": 7}]
                program = Program(desktop, sidecar_script=script).start()
                grandchild = wait_until(lambda: program.sidecar_record("grandchild.pid"), what="the sidecar's child")
                # Reported although the child may hold the sidecar's output open for an hour.
                wait_until(lambda: exited in program.stderr(), timeout=30, what="the sidecar's exit to be reported")
                self.assertFalse(gone(grandchild), "only Quit ends what the sidecar left running")
                host.wait_for_item().click("Quit")
                self.assertEqual(program.wait(timeout=30), 0, program.stderr())
                wait_until(lambda: gone(grandchild), timeout=10, what="the sidecar's child to be killed")
                self.assertEqual(program.stderr().count(exited), 1, program.stderr())

    def test_a_link_for_a_sidecar_that_reads_nothing_fails_at_once(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = self.start_a_sidecar_that_reads_nothing(desktop)
            item = host.wait_for_item()
            # A second start hands the link over; its write finds no room.
            second = Program(desktop).start("zader-odor://connect")
            self.assertEqual(second.wait(), 0, second.stderr())
            wait_until(lambda: NO_ROOM in program.stderr(), what="the link's write to fail")
            # The tray still answers on the bus.
            self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])
            self.assertEqual(program.stderr().count(NO_ROOM), 1, program.stderr())

    def test_a_line_over_the_cap_is_dropped_and_the_next_line_read(self):
        script = [
            {"out_repeat": "x", "count": MAX_LINE + 1},
            {"out": "\n"},
            {"out": request("after")},
        ]
        with Desktop() as desktop:
            program = Program(desktop, sidecar_script=script).start()
            wait_until(lambda: any('"id":"after"' in line for line in program.received()),
                       what="the reply to the line after the long one")
            self.assertEqual(program.received(), ['{"id":"after","ok":false,"error":"unknown shell-ipc op \\"GET\\""}'])
            diagnostics = program.stderr()
            self.assertIn(DROPPED, diagnostics)
            self.assertEqual(diagnostics.count("[zader-odor] "), 1, diagnostics)
            self.assertNotIn("xxxx", diagnostics)
            self.assertTrue(program.running())

    def test_the_sidecar_inherits_only_its_three_streams(self):
        with Desktop() as desktop:
            program = Program(desktop).start()
            fds = wait_until(lambda: program.sidecar_record("fds.json"), what="the sidecar to start")
            self.assertEqual(sorted(fds), ["0", "1", "2"], fds)
            self.assertTrue(all(fds[fd].startswith("pipe:") for fd in fds), fds)


class EveryEndReportsTheSidecarsEnd(unittest.TestCase):
    ROUNDS = 10

    def test_a_lost_display_says_why_the_program_ends_and_how_the_sidecar_ended(self):
        reported = 0
        for round_number in range(self.ROUNDS):
            with self.subTest(round=round_number), Desktop() as desktop:
                program = Program(desktop).start()
                wait_until(lambda: program.sidecar_record("fds.json"), what="the sidecar to start")
                # Started as far as the display is concerned: a web process that loses the
                # display while WebKit still starts it makes WebKit end the program at once.
                wait_until(lambda: [web for web in web_processes(program.process.pid)
                                    if desktop.connected_to_display(web)],
                           what="the web process to reach the display")
                x_server = desktop.processes[0]
                x_server.kill()
                x_server.wait()
                self.assertEqual(program.wait(timeout=30), 1, program.stderr())
                diagnostics = program.stderr()
                # The line names the display and no system error: errno says nothing here.
                lost = LOST_DISPLAY + desktop.env["DISPLAY"] + "; the program ends\n"
                self.assertIn(lost, diagnostics)
                self.assertEqual(diagnostics.count(KILLED), 1, diagnostics)
                self.assertLess(diagnostics.index(lost), diagnostics.index(KILLED))
                reported += 1
        self.assertEqual(reported, self.ROUNDS)

    def end_each_way(self, desktop, host, script, end):
        """Starts the program, ends it with `end(program, tray item)` and returns its diagnostics."""
        count = len(host.registrations) + 1
        program = Program(desktop, sidecar_script=script).start()
        item = host.wait_for_item(count=count)
        wait_until(lambda: program.sidecar_record("fds.json"), what="the sidecar to start")
        end(program, item)
        self.assertEqual(program.wait(timeout=30), 0, program.stderr())
        return program.stderr()

    def test_quit_and_the_session_end_report_how_the_sidecar_ended_every_time(self):
        def quit_from_the_tray(program, item):
            item.click("Quit")

        def session_end(program, item):
            program.process.send_signal(signal.SIGTERM)

        def quit_as_the_sidecar_exits(program, item):
            # The sidecar ends by itself as the click arrives: either end is reported, once.
            with open(os.path.join(program.record, "go"), "w"):
                pass
            item.click("Quit")

        ends = [
            ("Quit", [], quit_from_the_tray, KILLED),
            ("SIGTERM", [], session_end, KILLED),
            ("Quit racing the sidecar's exit", [{"wait_file": "go"}, {"exit": 0}], quit_as_the_sidecar_exits, EXITED),
        ]
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            for name, script, end, report in ends:
                for round_number in range(self.ROUNDS):
                    with self.subTest(end=name, round=round_number):
                        diagnostics = self.end_each_way(desktop, host, script, end)
                        self.assertEqual(diagnostics.count(report), 1, diagnostics)
                        self.assertEqual(diagnostics.count(EXITED), 1, diagnostics)


if __name__ == "__main__":
    unittest.main()
