"""A second start under the same user hands over to the running instance and ends."""

import time
import unittest

from harness import Desktop, Program, wait_until

CONNECT_LINE = '{"type":"deep-link","url":"zader-odor://connect"}'


class SecondStart(unittest.TestCase):
    def test_a_second_start_hands_over_its_link_and_shows_the_window(self):
        cases = [
            (["zader-odor://connect"], [CONNECT_LINE]),
            ([], []),
            (["zader-odor://connect", "extra"], []),
            (["https://app.rorav.io/"], []),
            (["zader-odor://a|b"], []),
        ]
        with Desktop() as desktop:
            first = Program(desktop).start()
            window = first.main_window()
            wait_until(lambda: first.sidecar_record("argv.json"), what="the first sidecar")
            for arguments, expected in cases:
                with self.subTest(arguments=arguments):
                    already = len(first.received())
                    second = Program(desktop).start(*arguments)
                    self.assertEqual(second.wait(), 0, second.stderr())
                    wait_until(lambda: desktop.map_state(window) == "IsViewable", what="the window to show")
                    if expected:
                        wait_until(lambda: len(first.received()) >= already + len(expected), what="the link")
                    else:
                        time.sleep(1)
                    self.assertEqual(first.received()[already:], expected)
                    # The second start never started a sidecar of its own.
                    self.assertIsNone(second.sidecar_record("argv.json"))
                    subprocess_hide(desktop, window)
            self.assertTrue(first.running(), first.stderr())


def subprocess_hide(desktop, window):
    """Unmaps the window again so the next case shows that it was shown."""
    import subprocess
    subprocess.run(["xdotool", "windowunmap", "--sync", window], env=desktop.env, check=True)
    wait_until(lambda: desktop.map_state(window) == "IsUnMapped", what="the window to hide")


if __name__ == "__main__":
    unittest.main()
