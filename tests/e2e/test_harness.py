"""The end-to-end harness itself: a process a test leaves running fails that test."""

import subprocess
import unittest

from harness import Desktop, descendants


class Harness(unittest.TestCase):
    def test_a_process_left_running_is_ended_and_fails_the_test(self):
        desktop = Desktop()
        with self.assertRaises(AssertionError) as failed:
            with desktop:
                # Orphaned at once: handed to this process, as a sidecar whose program died would be.
                subprocess.run(["sh", "-c", "sleep 600 >/dev/null 2>&1 &"], check=True)
        self.assertIn("left running", str(failed.exception))
        self.assertIn("sleep 600", str(failed.exception))
        self.assertEqual(descendants(), [])

    def test_what_ends_with_the_desktop_fails_nothing(self):
        with Desktop() as desktop:
            desktop.spawn(["sleep", "600"])


if __name__ == "__main__":
    unittest.main()
