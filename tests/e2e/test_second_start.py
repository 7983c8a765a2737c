"""A second start under the same user hands over to the running instance and ends."""

import copy
import os
import resource
import select
import socket
import stat
import time
import unittest

from harness import Desktop, Program, wait_until

CONNECT_LINE = '{"type":"deep-link","url":"zader-odor://connect"}'
IDENTIFIER = "io.rorav.ruri.app"
HAND_OVER_SECONDS = 10


def without(desktop, *names):
    """The desktop as a start sees it with these variables unset."""
    view = copy.copy(desktop)
    view.env = {name: value for name, value in desktop.env.items() if name not in names}
    return view


def hand_over_socket(folder):
    return os.path.join(folder, IDENTIFIER + "-sic")


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def closed_by_peer(connection):
    """Whether the other end has closed the connection (never waits)."""
    readable, _, _ = select.select([connection], [], [], 0)
    if not readable:
        return False
    try:
        return connection.recv(1) == b""
    except ConnectionResetError:
        return True


def connect_when_there_is_room(connection, path):
    """Connects, waiting while the listener's queue is full."""
    connection.setblocking(False)
    deadline = time.monotonic() + HAND_OVER_SECONDS
    while True:
        try:
            connection.connect(path)
            return
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def allow_open_files(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < count:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(count, hard), hard))
    if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < count:
        raise AssertionError(f"this test needs {count} open files")


class SecondStart(unittest.TestCase):
    def test_a_second_start_hands_over_its_link_and_shows_the_window(self):
        cases = [
            (["zader-odor://connect"], [CONNECT_LINE], True),
            ([], [], True),
            (["zader-odor://connect", "extra"], [], True),
            (["https://app.rorav.io/"], [], True),
            (["zader-odor://a|b"], [], True),
            # A link opened from a terminal or a service: no display, still handed over.
            (["zader-odor://connect"], [CONNECT_LINE], False),
            ([], [], False),
        ]
        with Desktop() as desktop:
            first = Program(desktop).start()
            window = first.main_window()
            wait_until(lambda: first.sidecar_record("argv.json"), what="the first sidecar")
            headless = without(desktop, "DISPLAY", "WAYLAND_DISPLAY")
            for arguments, expected, display in cases:
                with self.subTest(arguments=arguments, display=display):
                    already = len(first.received())
                    second = Program(desktop if display else headless).start(*arguments)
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

    def test_a_crowd_of_idle_connections_costs_no_thread_each_and_the_next_hand_over_arrives(self):
        crowd_size = 600
        allow_open_files(crowd_size + 256)
        with Desktop() as desktop:
            first = Program(desktop).start()
            first.main_window()
            wait_until(lambda: first.sidecar_record("argv.json"), what="the first sidecar")
            time.sleep(2)
            threads_before = thread_count(first.process.pid)
            path = hand_over_socket(desktop.env["XDG_RUNTIME_DIR"])
            crowd = []
            try:
                for _ in range(crowd_size):
                    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    crowd.append(connection)
                    connect_when_there_is_room(connection, path)
                time.sleep(2)  # all accepted, or closed when beyond the cap
                threads_during = thread_count(first.process.pid)
                closed = sum(1 for connection in crowd if closed_by_peer(connection))
                self.assertLess(threads_during, threads_before + 10,
                                f"{threads_during} threads with the crowd, {threads_before} before")
                # A bound beyond which new connections are closed, and a generous one.
                self.assertGreater(closed, 0)
                self.assertGreaterEqual(crowd_size - closed, 200)
            finally:
                for connection in crowd:
                    connection.close()
            self.assertTrue(first.running(), first.stderr())

            second = Program(desktop).start("zader-odor://connect")
            self.assertEqual(second.wait(), 0, second.stderr())
            wait_until(lambda: CONNECT_LINE in first.received(), timeout=HAND_OVER_SECONDS,
                       what="the link handed over after the crowd")
            self.assertTrue(first.running(), first.stderr())

    def test_a_hand_over_is_cut_when_its_whole_time_is_up(self):
        # (what the connection sends, seconds between its bytes): never a zero byte to end it.
        cases = [("nothing", None), ("a byte every half second", 0.5)]
        with Desktop() as desktop:
            first = Program(desktop).start()
            first.main_window()
            path = hand_over_socket(desktop.env["XDG_RUNTIME_DIR"])
            connections = []
            for _, interval in cases:
                connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                connection.connect(path)
                connections.append(connection)
            started = time.monotonic()
            cut_after = [None] * len(cases)
            next_byte = started
            try:
                while None in cut_after and time.monotonic() - started < 3 * HAND_OVER_SECONDS:
                    now = time.monotonic()
                    for index, ((_, interval), connection) in enumerate(zip(cases, connections)):
                        if cut_after[index] is not None:
                            continue
                        if closed_by_peer(connection):
                            cut_after[index] = now - started
                        elif interval and now >= next_byte:
                            try:
                                connection.send(b"x")
                            except (BrokenPipeError, ConnectionResetError):
                                cut_after[index] = now - started
                    if now >= next_byte:
                        next_byte = now + 0.5
                    time.sleep(0.05)
            finally:
                for connection in connections:
                    connection.close()
            for (name, _), seconds in zip(cases, cut_after):
                with self.subTest(sending=name):
                    self.assertIsNotNone(seconds, "still open after three times the limit")
                    self.assertGreaterEqual(seconds, HAND_OVER_SECONDS - 0.5)
            self.assertTrue(first.running(), first.stderr())

    def test_without_a_runtime_folder_the_lock_and_socket_are_in_a_private_cache_folder(self):
        with Desktop() as base:
            home = base.env["HOME"]
            own_cache = base.folder("cache-elsewhere")
            cases = [
                # (name, $XDG_CACHE_HOME or None for unset, the cache folder, mode of a folder made first)
                ("XDG_CACHE_HOME set", own_cache, own_cache, None),
                ("XDG_CACHE_HOME unset", None, os.path.join(home, ".cache"), None),
                ("made first, open to others", own_cache, own_cache, 0o755),
                ("made first, open to the group", None, os.path.join(home, ".cache"), 0o770),
            ]
            for name, cache_home, cache, made_first in cases:
                with self.subTest(name):
                    desktop = without(base, "XDG_RUNTIME_DIR", "XDG_CACHE_HOME")
                    if cache_home:
                        desktop.env["XDG_CACHE_HOME"] = cache_home
                    folder = os.path.join(cache, IDENTIFIER + "-instance")
                    if made_first is not None:
                        os.makedirs(folder)
                        os.chmod(folder, made_first)
                    first = Program(desktop).start()
                    wait_until(lambda: first.sidecar_record("argv.json"), what="the first sidecar")
                    second = Program(desktop).start("zader-odor://connect")
                    try:
                        if made_first is None:
                            info = os.stat(folder)
                            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid), (0o700, os.geteuid()))
                            self.assertTrue(stat.S_ISSOCK(os.stat(hand_over_socket(folder)).st_mode))
                            self.assertTrue(os.path.isfile(os.path.join(folder, IDENTIFIER + "-sim")))
                            self.assertEqual(second.wait(), 0, second.stderr())
                            wait_until(lambda: CONNECT_LINE in first.received(), what="the link")
                            self.assertIsNone(second.sidecar_record("argv.json"))
                        else:
                            # Refused: nothing is made in it and its mode is left alone; each
                            # start runs as an instance of its own.
                            wait_until(lambda: second.sidecar_record("argv.json"), what="the second sidecar")
                            self.assertTrue(second.running(), second.stderr())
                            self.assertEqual(os.listdir(folder), [])
                            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), made_first)
                            self.assertTrue(first.running(), first.stderr())
                    finally:
                        for program in (second, first):
                            program.stop()
                            program.wait()
                        if os.path.isdir(folder):
                            for entry in os.listdir(folder):
                                os.unlink(os.path.join(folder, entry))
                            os.rmdir(folder)


def subprocess_hide(desktop, window):
    """Unmaps the window again so the next case shows that it was shown."""
    import subprocess
    subprocess.run(["xdotool", "windowunmap", "--sync", window], env=desktop.env, check=True)
    wait_until(lambda: desktop.map_state(window) == "IsUnMapped", what="the window to hide")


if __name__ == "__main__":
    unittest.main()
