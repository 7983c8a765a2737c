"""scripts/run-reaped: a command that leaves a process running fails, and the process ends."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

RUN_REAPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run-reaped")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class RunReaped(unittest.TestCase):
    def run_reaped(self, script, grace):
        """Runs the shell script under run-reaped; the pids it writes to $PIDS are ended whatever happens."""
        with tempfile.NamedTemporaryFile("r", suffix=".pids") as pids:
            try:
                run = subprocess.run([RUN_REAPED, "--grace", str(grace), "--", "sh", "-c", script],
                                     env=dict(os.environ, PIDS=pids.name), capture_output=True, text=True,
                                     timeout=60)
                return run, [int(line) for line in pids.read().split()]
            finally:
                pids.seek(0)
                for line in pids.read().split():
                    try:
                        os.kill(int(line), signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    def test_processes_left_running_fail_the_run_and_are_ended(self):
        cases = {
            "orphaned": "sleep 600 & echo $! >> $PIDS",
            "in a session of its own": "setsid sleep 600 & echo $! >> $PIDS",
            "below an orphan": "(sh -c 'sleep 600 & echo $! >> $PIDS; wait' &)",
            "ignoring SIGTERM": "(trap '' TERM; exec sleep 600) & echo $! >> $PIDS",
        }
        for name, script in cases.items():
            with self.subTest(name):
                started = time.monotonic()
                run, pids = self.run_reaped(script + "; sleep 0.2; exit 0", grace=1)
                self.assertTrue(pids)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("still running", run.stderr)
                self.assertIn("sleep 600", run.stderr)
                for pid in pids:
                    self.assertFalse(alive(pid), f"{pid} still runs")
                self.assertLess(time.monotonic() - started, 30)

    def test_a_clean_command_keeps_its_exit_code(self):
        cases = {
            "success": ("true", 0),
            "failure": ("exit 3", 3),
            "a child that ends within the grace": ("sleep 1 & exit 0", 0),
            "a child waited for": ("sleep 0.1 & wait; exit 5", 5),
        }
        for name, (script, code) in cases.items():
            with self.subTest(name):
                # The wait ends as soon as nothing runs any more.
                run, _ = self.run_reaped(script, grace=30)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertNotIn("still running", run.stderr)


if __name__ == "__main__":
    unittest.main()
