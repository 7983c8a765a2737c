"""The real program started as launchers and service managers may start it: with its
standard streams closed, or under a file-size limit with standard error on a file."""

import os
import re
import resource
import subprocess
import unittest

from harness import SIDECAR_NAME, Desktop, Program, wait_until, web_processes
from sni_host import SniHost

FLOOD_LINES = 20000
DROPPED = re.compile(r"\[zader-odor\] dropped (\d+) lines? of diagnostics while standard error was not draining\n")
# An echoed line keeps the sidecar's own line end before the program's.
ECHOED = re.compile(r"\[vedod-ezar-ezuv\] flood line \d+\n\n")


def standard_streams(pid):
    """Where descriptors 0, 1 and 2 of process `pid` lead."""
    return [os.readlink(f"/proc/{pid}/fd/{fd}") if os.path.exists(f"/proc/{pid}/fd/{fd}") else None
            for fd in (0, 1, 2)]


def close_standard_streams():
    for fd in (0, 1, 2):
        os.close(fd)


class StartConditions(unittest.TestCase):
    def quit_and_see_both_end(self, program, item):
        self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])
        item.click("Quit")
        self.assertEqual(program.wait(), 0)
        wait_until(lambda: program.sidecar_pids() == [], what="the sidecar to be killed")

    def test_started_with_its_standard_streams_closed_it_holds_them_on_dev_null(self):
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            program = Program(desktop, sidecar_script=[{"sleep": 600}])
            program.start(stderr=subprocess.DEVNULL, preexec_fn=close_standard_streams)
            item = host.wait_for_item()
            pid = program.process.pid
            web = wait_until(lambda: web_processes(pid), what="the web process")
            self.assertEqual(standard_streams(pid), ["/dev/null"] * 3, "the program's")
            for web_pid in web:
                self.assertEqual(standard_streams(web_pid), ["/dev/null"] * 3, "the web process's")
            self.quit_and_see_both_end(program, item)

    def test_the_sidecar_starts_with_no_signal_ignored_or_blocked(self):
        # A program of its own that changes no signal (the fake sidecar's interpreter sets
        # some at start), reading its own masks as it was started.
        with Desktop() as desktop:
            program = Program(desktop, with_sidecar=False)
            record = os.path.join(program.record, "signals")
            sidecar = os.path.join(program.folder, SIDECAR_NAME)
            with open(sidecar, "w") as f:
                f.write("#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status > '%s'\n" % record)
            os.chmod(sidecar, 0o755)
            program.start()
            wait_until(lambda: "[vedod-ezar-ezuv] sidecar exited: " in program.stderr(), what="the sidecar's end")
            with open(record) as f:
                masks = dict(line.split(":\t") for line in f.read().splitlines())
            # Signals 1 to 31; glibc's posix_spawn itself ignores its two internal ones (32, 33).
            standard = (1 << 31) - 1
            self.assertEqual(int(masks["SigBlk"], 16) & standard, 0, masks)
            self.assertEqual(int(masks["SigIgn"], 16) & standard, 0, masks)
            program.stop()

    def test_under_a_file_size_limit_what_does_not_fit_is_counted_and_the_program_runs_on(self):
        limit = 1 << 20
        with Desktop() as desktop, SniHost(desktop.env["DBUS_SESSION_BUS_ADDRESS"]) as host:
            log = os.path.join(desktop.root, "stderr.log")
            # Opened as `2>>` opens it, and just under the limit.
            fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
            self.addCleanup(os.close, fd)
            os.write(fd, b"x" * (limit - 2001) + b"\n")
            program = Program(desktop, sidecar_script=[
                {"err_repeat": "flood line {i}\n", "count": FLOOD_LINES},
                {"mark": "flooded.json"},
                {"wait_file": "room"},
                {"err": "after the limit\n"},
                {"sleep": 600},
            ])
            program.start(stderr=fd, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY)))
            item = host.wait_for_item()
            wait_until(lambda: program.sidecar_record("flooded.json"), what="the sidecar to flood its standard error")
            self.assertTrue(program.running(), "the program ended at the file-size limit")
            self.assertEqual(item.labels(), ["Open Rorav Ruri", "Quit"])

            # Room again: the count of what did not fit comes before the next line.
            resource.prlimit(program.process.pid, resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY,) * 2)
            open(os.path.join(program.record, "room"), "w").close()
            after = "[vedod-ezar-ezuv] after the limit\n"

            def written():
                with open(log, "rb") as f:
                    return f.read().decode()
            text = wait_until(lambda: after in written() and written(), what="the line after the limit")
            notices = DROPPED.findall(text)
            self.assertEqual(len(notices), 1, text[-2000:])
            dropped = int(notices[0])
            self.assertGreater(dropped, 0)
            # A write cut at the limit ends exactly there, and what is written next starts a line
            # of its own. Whole echoed lines lie before the limit or after it, never across.
            if text[limit] == "\n":
                self.assertTrue(DROPPED.match(text, limit + 1), text[limit - 100:limit + 200])
            whole = len(ECHOED.findall(text, 0, limit)) + len(ECHOED.findall(text, limit))
            self.assertEqual(whole + dropped, FLOOD_LINES, "every line is written or counted")
            self.assertLess(DROPPED.search(text).start(), text.index(after))
            self.quit_and_see_both_end(program, item)


if __name__ == "__main__":
    unittest.main()
