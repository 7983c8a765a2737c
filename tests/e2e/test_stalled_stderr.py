"""The real program with a standard error that nobody reads: nothing freezes, a fatal
error still ends the program, and what is kept is written, also through a non-blocking
standard error and when the display goes away."""

import fcntl
import json
import os
import re
import signal
import struct
import termios
import time
import unittest

from harness import BUILD_DIR, Desktop, Program, wait_until
from sni_host import SniHost

BROKEN_PIPE = "[zader-odor] failed to write to the sidecar's stdin: Broken pipe\n"
DROPPED = "[zader-odor] dropped a line of the sidecar's standard output longer than 16 MiB\n"

# Far more than the pipes between the sidecar, the program and the test hold.
CLOSES_INPUT_AND_FLOODS = [
    {"close_stdin": True},
    {"mark": "closed.json"},
    {"err_repeat": "flood line {i}\n", "count": 200000},
    {"mark": "flooded.json"},
]


KEYCHAIN_REQUESTS = [f"k{n}" for n in range(6)]


def flood_then_ask(count):
    """A sidecar that floods its standard error on a thread of its own and, once the test
    has seen the program's standard error stall, sends a line too long to hold, keychain
    requests and a "pairing" status."""
    steps = [
        {"background": [{"err_repeat": "flood line {i}\n", "count": count}, {"mark": "flooded.json"}]},
        {"wait_file": "stalled"},
        # Reported, while standard error is stalled, without holding up what follows.
        {"out_repeat": "x", "count": 16 * 1024 * 1024 + 1},
        {"out": "\n"},
    ]
    steps += [{"out": json.dumps({"id": key, "op": "get", "key": key}) + "\n"} for key in KEYCHAIN_REQUESTS]
    steps.append({"out": '{"type":"status","state":"pairing","detail":"ABCD-1234"}\n'})
    return steps


def unread_bytes(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def pipe_nobody_reads():
    """A pipe for the program's standard error; the test holds its read end and reads nothing."""
    read_end, write_end = os.pipe()
    return read_end, write_end


def fill(write_end):
    """Fills the pipe so that the next write to it waits."""
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags)


def read_until(fd, text, timeout=60):
    """Reads the pipe until `text` has come; what was read."""
    seen = bytearray()
    deadline = time.monotonic() + timeout
    os.set_blocking(fd, False)
    while text.encode() not in seen:
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {text!r}; last read: {bytes(seen[-400:])!r}")
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        if not chunk:
            break
        seen += chunk
    return seen.decode("utf-8", "replace")


class StalledStandardError(unittest.TestCase):
    def start_with_a_stalled_stderr(self, desktop, host):
        """The program with a sidecar that closes its input and floods its standard error, once
        the program's standard error is full; the read end of that pipe, the program, its tray item."""
        read_end, write_end = pipe_nobody_reads()
        self.addCleanup(os.close, read_end)
        program = Program(desktop, sidecar_script=CLOSES_INPUT_AND_FLOODS)
        program.start(env={"FAKE_SIDECAR_READ_STDIN": "0"}, stderr=write_end)
        os.close(write_end)
        item = host.wait_for_item()
        wait_until(lambda: program.sidecar_record("closed.json"), what="the sidecar to close its input")
        wait_until(lambda: unread_bytes(read_end) >= 60000, what="the program's standard error to fill up")
        return read_end, program, item

    def hand_over_a_link(self, desktop):
        """A second start; the running program's write of the link to the sidecar fails."""
        second = Program(desktop).start("zader-odor://connect")
        self.assertEqual(second.wait(), 0, second.stderr())

    def test_a_stalled_standard_error_freezes_neither_the_tray_nor_the_end(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            read_end, program, item = self.start_with_a_stalled_stderr(desktop, host)
            time.sleep(1)  # the sidecar's echo now waits for room
            self.hand_over_a_link(desktop)
            time.sleep(1)
            self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])
            self.assertIsNone(program.sidecar_record("flooded.json"), "the flood went through with nobody reading")

            # Once someone reads again, the report arrives: the sidecar's flood did not crowd it out.
            self.assertIn(BROKEN_PIPE, read_until(read_end, BROKEN_PIPE))
            self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])

    def test_a_session_end_is_carried_out_while_standard_error_is_stalled(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            _, program, item = self.start_with_a_stalled_stderr(desktop, host)
            self.hand_over_a_link(desktop)
            self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])

            program.process.send_signal(signal.SIGTERM)
            self.assertEqual(program.wait(timeout=30), 0)
            wait_until(lambda: program.sidecar_pids() == [], timeout=10, what="the sidecar to be killed")

    def test_a_fatal_error_ends_the_program_with_101_while_standard_error_is_stalled(self):
        with Desktop() as desktop:
            read_end, write_end = pipe_nobody_reads()
            self.addCleanup(os.close, read_end)
            fill(write_end)
            probe = Program(desktop, program=os.path.join(BUILD_DIR, "ruri_fault_probe"))
            probe.start(env={"RURI_FAULT": "setup"}, stderr=write_end)
            os.close(write_end)
            self.assertEqual(probe.wait(timeout=30), 101)

    def test_a_non_blocking_standard_error_whose_reader_pauses_gets_every_sidecar_line_in_order(self):
        count = 20000
        with Desktop() as desktop:
            read_end, write_end = os.pipe()
            self.addCleanup(os.close, read_end)
            # Shared with the program: its writes find the pipe full rather than wait.
            os.set_blocking(write_end, False)
            program = Program(desktop, sidecar_script=[
                {"err_repeat": "flood line {i}\n", "count": count},
                {"mark": "flooded.json"},
            ])
            program.start(stderr=write_end)
            os.close(write_end)
            wait_until(lambda: unread_bytes(read_end) >= 60000, what="the program's standard error to fill up")
            time.sleep(2)  # the reader pauses

            seen = read_until(read_end, f"flood line {count - 1}\n", timeout=120)
            numbers = [int(n) for n in re.findall(r"^\[vedod-ezar-ezuv\] flood line (\d+)$", seen, re.M)]
            self.assertEqual(numbers, list(range(count)), seen[-400:])
            self.assertNotIn(" of diagnostics while standard error was not draining", seen)
            program.process.send_signal(signal.SIGTERM)
            self.assertEqual(program.wait(timeout=30), 0)

    def test_the_sidecars_requests_and_status_go_through_while_standard_error_is_stalled(self):
        count = 200000
        last = f"[vedod-ezar-ezuv] flood line {count - 1}\n"
        for blocking in (True, False):
            with self.subTest(blocking=blocking), Desktop(keyring=True) as desktop:
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, read_end)
                os.set_blocking(write_end, blocking)
                program = Program(desktop, sidecar_script=flood_then_ask(count))
                program.start(stderr=write_end)
                os.close(write_end)
                wait_until(lambda: unread_bytes(read_end) >= 60000, what="the program's standard error to fill up")
                with open(os.path.join(program.record, "stalled"), "w"):
                    pass

                wait_until(lambda: len(program.received()) >= len(KEYCHAIN_REQUESTS), timeout=60,
                           what="every keychain request to be answered")
                self.assertEqual([json.loads(line)["id"] for line in program.received()], KEYCHAIN_REQUESTS)
                window = program.main_window()
                wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show")
                self.assertIsNone(program.sidecar_record("flooded.json"), "standard error drained meanwhile")

                seen = read_until(read_end, last, timeout=120)
                program.process.send_signal(signal.SIGTERM)
                exited = "[vedod-ezar-ezuv] sidecar exited: "
                if exited not in seen:
                    seen += read_until(read_end, exited)
                self.assertEqual(program.wait(timeout=30), 0)
                numbers = [int(n) for n in re.findall(r"^\[vedod-ezar-ezuv\] flood line (\d+)$", seen, re.M)]
                self.assertEqual(numbers, list(range(count)), seen[-400:])
                self.assertNotIn(" of diagnostics while standard error was not draining", seen)
                self.assertIn(DROPPED, seen)
                self.assertGreater(seen.index(exited), seen.index(last))

    def test_lines_waiting_behind_a_stalled_standard_error_are_written_when_the_display_goes(self):
        held = [f"[zader-odor] held line {i}\n" for i in range(300)]
        with Desktop() as desktop:
            read_end, write_end = pipe_nobody_reads()
            self.addCleanup(os.close, read_end)
            fill(write_end)
            ready = os.path.join(desktop.root, "held-lines-written")
            probe = Program(desktop, program=os.path.join(BUILD_DIR, "ruri_fault_probe"),
                            sidecar_script=[{"sleep": 600}])
            probe.start(env={"RURI_FAULT": "held-lines", "RURI_PROBE_READY": ready}, stderr=write_end)
            os.close(write_end)
            wait_until(lambda: os.path.exists(ready) and probe.sidecar_pids(), what="the lines to be held")

            x_server = desktop.processes[0]
            x_server.kill()
            x_server.wait()
            # The session's end comes first; then the program waits for its lines to be read.
            wait_until(lambda: probe.sidecar_pids() == [], timeout=10, what="the sidecar to be killed")
            seen = read_until(read_end, held[-1], timeout=30)
            self.assertEqual(probe.wait(timeout=30), 1)
            positions = [seen.find(line) for line in held]
            missing = positions.count(-1)
            self.assertEqual(missing, 0, f"{missing} of {len(held)} lines missing; last read: {seen[-400:]!r}")
            self.assertEqual(positions, sorted(positions))


if __name__ == "__main__":
    unittest.main()
