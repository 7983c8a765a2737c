import os
import re
import subprocess
import time
import unittest

from harness import BUILD_DIR, Desktop, Program, wait_until


class ProgramStart(unittest.TestCase):
    def test_starts_with_its_window_created_hidden_and_keeps_running(self):
        with Desktop() as desktop:
            program = Program(desktop).start()
            window = program.main_window()
            self.assertEqual(desktop.map_state(window), "IsUnMapped")
            time.sleep(2)
            self.assertTrue(program.running(), program.stderr())
            self.assertEqual(desktop.map_state(window), "IsUnMapped")
            program.stop()

    def test_a_setup_step_that_fails_ends_with_101_and_the_two_part_message(self):
        with Desktop() as desktop:
            probe = Program(desktop, program=os.path.join(BUILD_DIR, "ruri_fault_probe"))
            probe.start(env={"RURI_FAULT": "setup"})
            self.assertEqual(probe.wait(), 101)
            self.assertIn("Failed to setup app: error encountered during setup hook: "
                          "the resource folder cannot be resolved\n", probe.stderr())

    def test_a_failing_configuration_ends_with_101_after_the_fixed_line(self):
        with Desktop() as desktop:
            probe = Program(desktop, program=os.path.join(BUILD_DIR, "ruri_fault_probe"))
            probe.start(env={"RURI_FAULT": "context"})
            self.assertEqual(probe.wait(), 101)
            lines = probe.stderr().splitlines()
            self.assertEqual(lines[-1], "the generated context failed during its creation")
            self.assertIn("the icon table is corrupt", lines[-2])
            self.assertEqual(desktop.windows_titled("Rorav Ruri"), [])

    def test_an_exception_that_escapes_ends_with_its_message_and_101(self):
        with Desktop() as desktop:
            probe = Program(desktop, program=os.path.join(BUILD_DIR, "ruri_fault_probe"))
            probe.start(env={"RURI_FAULT": "escape"})
            self.assertEqual(probe.wait(), 101, probe.stderr())
            self.assertIn("unhandled exception: failed to start the hand-over thread: Resource temporarily unavailable\n",
                          probe.stderr())

    def test_the_window_carries_the_program_icon_in_each_size_of_the_icon_file(self):
        with Desktop() as desktop:
            program = Program(desktop).start()
            window = program.main_window()
            shown = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                                   env=desktop.env, capture_output=True, text=True, check=True).stdout
            self.assertIn("_NET_WM_ICON", shown)
            values = [int(v) for v in re.findall(r"\d+", shown.split("=", 1)[1])] if "=" in shown else []
            sizes = []
            while len(values) >= 2:
                width, height = values[0], values[1]
                sizes.append((width, height))
                values = values[2 + width * height:]
            self.assertEqual(sorted(sizes), [(n, n) for n in (16, 24, 32, 48, 64, 256)], shown[:200])
            program.stop()

    def test_without_a_display_the_shell_cannot_be_built(self):
        with Desktop() as desktop:
            program = Program(desktop)
            program.start(env={"DISPLAY": ":9999"})
            self.assertEqual(program.wait(), 101)
            self.assertTrue(program.stderr().startswith("error while running the Rorav Ruri app: "),
                            program.stderr())


if __name__ == "__main__":
    unittest.main()
