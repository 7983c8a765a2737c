"""A private desktop for end-to-end tests of Rorav Ruri.

`Desktop` starts its own X server (Xvfb -displayfd), session bus, optional window
manager and keyring daemon, with temporary HOME and XDG folders, so that tests share
nothing and can run in parallel. `Program` runs a copy of the real program from a
temporary folder with the scripted fake sidecar (tests/e2e/fake_sidecar.py) beside it
under the core sidecar's name, and collects what it writes to standard error.

The test process is a child subreaper: what the program and the daemons start and
then orphan (a sidecar whose program was killed, say) stays below it. `Desktop.stop`
stops what it started, gives the rest a moment to end by itself, then ends what is
still running by pid and fails the test with a list of it; the interpreter's exit does
the same for tests that use no `Desktop` and fails the run.

Environment: RURI_BUILD_DIR names the build folder (ctest sets it).
"""

import atexit
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("RURI_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
PROGRAM_NAME = "zader-odor-desktop"
BUS_CONFIG = os.path.join(HERE, "fixtures", "session-bus.conf")
SIDECAR_NAME = "vedod-ezar-ezuv"


PR_SET_CHILD_SUBREAPER = 36


def _become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def process_table():
    """Parent and state of every process, by pid, read from /proc."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold spaces and parentheses.
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        table[int(name)] = (int(parent), state)
    return table


def children_of(pid):
    """Pids of the processes whose parent is `pid`."""
    return [child for child, (parent, _) in process_table().items() if parent == pid]


def web_processes(pid):
    """Pids of the live (not zombie) web processes that `pid` started."""
    found = []
    for child, (parent, state) in process_table().items():
        if parent != pid or state == "Z":
            continue
        try:
            with open(f"/proc/{child}/comm") as f:
                name = f.read()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):  # the kernel keeps 15 characters of the name
            found.append(child)
    return found


def descendants():
    """Pids of the live (not zombie) processes below this one, read from /proc."""
    parents = process_table()
    children = {}
    for pid, (parent, _) in parents.items():
        children.setdefault(parent, []).append(pid)
    found, queue = [], [os.getpid()]
    while queue:
        for child in children.get(queue.pop(), []):
            queue.append(child)
            if parents[child][1] != "Z":
                found.append(child)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip() or "?"
    except OSError:
        return "?"


def collect_ended(pids):
    for pid in pids:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:  # not a child of ours: its own parent collects it
            pass


def end_descendants(grace=0.0):
    """Waits up to `grace` seconds for the processes below this one to end by themselves,
    then kills what is left by its pid and collects those handed to it. Returns what had
    to be killed, as pid -> command line."""
    deadline = time.monotonic() + grace
    while descendants() and time.monotonic() < deadline:
        collect_ended(descendants())
        time.sleep(0.05)
    killed = {}
    for _ in range(100):
        left = descendants()
        if not left:
            return killed
        for pid in left:
            killed.setdefault(pid, command_line(pid))
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)
        collect_ended(left)
    raise RuntimeError(f"processes below the test keep running: {descendants()}")


def left_running_report(killed):
    return "processes were left running and had to be killed:\n" + "\n".join(
        f"  {pid}: {line}" for pid, line in sorted(killed.items()))


# How long what the tests started may take to end by itself once they are done.
LEFTOVER_GRACE = 5.0


def _end_what_is_left_at_exit():
    killed = end_descendants(LEFTOVER_GRACE)
    if killed:
        print("FAILED: " + left_running_report(killed), file=sys.stderr, flush=True)
        os._exit(1)


_become_subreaper()
atexit.register(_end_what_is_left_at_exit)


def wait_until(predicate, timeout=60.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def close_pipes(process):
    """Closes our ends of an ended process's standard streams."""
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            stream.close()


class Desktop:
    def __init__(self, window_manager=False, keyring=False, session_bus=True):
        self.window_manager = window_manager
        self.keyring = keyring
        self.session_bus = session_bus
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="ruri-e2e-")
        self.env = {}

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, exc_type, exc, traceback):
        killed = self.stop()
        if killed:
            if exc_type is None:
                raise AssertionError(left_running_report(killed))
            print(left_running_report(killed), file=sys.stderr, flush=True)

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def start(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND"))}
        runtime = self.folder("runtime")
        os.chmod(runtime, 0o700)
        env.update(
            HOME=self.folder("home"),
            XDG_RUNTIME_DIR=runtime,
            XDG_DATA_HOME=self.folder("home/.local/share"),
            XDG_CONFIG_HOME=self.folder("home/.config"),
            XDG_CACHE_HOME=self.folder("home/.cache"),
            NO_AT_BRIDGE="1",
            GDK_BACKEND="x11",
            LIBGL_ALWAYS_SOFTWARE="1",
            # Without a GPU, composited pages reach the screen seconds late; screenshots need them now.
            WEBKIT_DISABLE_COMPOSITING_MODE="1",
        )
        env.pop("DISPLAY", None)
        self.env = env
        self._start_x_server()
        if self.session_bus:
            self._start_session_bus()
        if self.window_manager:
            self.spawn(["openbox", "--sm-disable"], quiet=True)
            time.sleep(0.3)
        if self.keyring:
            self._start_keyring()

    def _start_x_server(self):
        read_end, write_end = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        os.close(write_end)
        self.processes.append(process)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_session_bus(self):
        config = os.path.join(self.root, "bus.conf")
        with open(BUS_CONFIG) as template, open(config, "w") as f:
            f.write(template.read().replace("@ROOT@", self.folder("bus")))
        process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1", "--nopidfile"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.processes.append(process)
        address = process.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self):
        process = subprocess.Popen(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        process.stdin.write("test-password")
        process.stdin.close()
        self.processes.append(process)
        wait_until(self._default_collection_ready, what="the keyring's default collection")

    def _default_collection_ready(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
             "org.freedesktop.Secret.Service.ReadAlias", "string:default"],
            env=self.env, capture_output=True, text=True)
        return "object path" in result.stdout and 'object path "/"' not in result.stdout

    def bus_has_name(self, name):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env, capture_output=True, text=True)
        return "boolean true" in result.stdout

    def spawn(self, argv, quiet=False, **kwargs):
        if quiet:
            kwargs.setdefault("stdout", subprocess.DEVNULL)
            kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=kwargs.pop("env", self.env), **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            close_pipes(process)
        # What the processes above left behind, such as a sidecar whose program
        # was killed: Desktops are never nested, so all of it belongs to this one.
        killed = end_descendants(LEFTOVER_GRACE)
        shutil.rmtree(self.root, ignore_errors=True)
        return killed

    # What a person would see.

    def windows_titled(self, title, instance="io.rorav.ruri.app"):
        """X window ids of every top-level window with that title and class instance (mapped or not).
        The class instance tells the program's windows from the toolkit's hidden leader window."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
        ids = []
        for line in tree.splitlines():
            line = line.strip()
            if f'"{title}": ("{instance}"' in line and line.startswith("0x"):
                ids.append(line.split()[0])
        return ids

    def connected_to_display(self, pid):
        """Whether process `pid` holds a connection to this desktop's X server."""
        x_server = self.processes[0].pid
        listing = subprocess.run(["ss", "-x", "-p", "-n"], capture_output=True, text=True, check=True).stdout
        server_ends, client_peers = set(), set()
        for line in listing.splitlines()[1:]:
            # Netid State Recv-Q Send-Q Local-Address Local-Inode Peer-Address Peer-Inode Process
            fields = line.split()
            if len(fields) < 9:
                continue
            if f"pid={x_server}," in fields[8]:
                server_ends.add(fields[5])
            if f"pid={pid}," in fields[8]:
                client_peers.add(fields[7])
        return bool(server_ends & client_peers)

    def map_state(self, window_id):
        info = subprocess.run(["xwininfo", "-id", window_id], env=self.env, capture_output=True, text=True)
        for line in info.stdout.splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        raise AssertionError(f"no map state for {window_id}: {info.stderr}")

    def geometry(self, window_id):
        info = subprocess.run(["xwininfo", "-id", window_id], env=self.env, capture_output=True, text=True).stdout
        values = {}
        for line in info.splitlines():
            if ":" in line:
                key, value = line.strip().split(":", 1)
                values[key.strip()] = value.strip()
        return int(values.get("Width", 0)), int(values.get("Height", 0))

    def screenshot(self, path, window_id=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", window_id or "root", path], env=self.env, check=True,
                       capture_output=True)


class Program:
    """A copy of the program in a folder of its own, with the fake sidecar beside it."""

    def __init__(self, desktop, sidecar_script=None, program=None, with_sidecar=True, name=PROGRAM_NAME):
        self.desktop = desktop
        self.folder = desktop.folder("app-" + str(len(os.listdir(desktop.root))))
        self.record = desktop.folder(os.path.basename(self.folder) + "-record")
        self.path = os.path.join(self.folder, name)
        shutil.copy2(program or os.path.join(BUILD_DIR, PROGRAM_NAME), self.path)
        for resource in ("dedoz-ozez-ered.jsx", "panel"):
            source = os.path.join(BUILD_DIR, resource)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(self.folder, resource))
            elif os.path.exists(source):
                shutil.copy2(source, os.path.join(self.folder, resource))
        self.script_path = os.path.join(self.record, "script.jsonl")
        with open(self.script_path, "w") as script:
            for step in sidecar_script or []:
                script.write(json.dumps(step) + "\n")
        if with_sidecar and os.path.exists(os.path.join(HERE, "fake_sidecar.py")):
            sidecar = os.path.join(self.folder, SIDECAR_NAME)
            with open(os.path.join(HERE, "fake_sidecar.py")) as f:
                source = f.read()
            # Started by the interpreter that runs the tests: a search of PATH may
            # end in a version manager's wrappers, which take seconds on a busy machine.
            with open(sidecar, "w") as f:
                f.write("#!" + sys.executable + "\n" + source.split("\n", 1)[1])
            os.chmod(sidecar, 0o755)
        self.process = None
        self._stderr_reader = None
        self._stderr = bytearray()
        self._stderr_lock = threading.Lock()

    def start(self, *args, env=None, stderr=None, preexec_fn=None):
        """Starts the program; what it writes to standard error is collected, unless `stderr`
        names a descriptor of the test's own to give it instead. `preexec_fn` runs in the
        child just before the program does, as for subprocess.Popen."""
        environment = dict(self.desktop.env)
        environment.update(FAKE_SIDECAR_SCRIPT=self.script_path, FAKE_SIDECAR_RECORD=self.record)
        environment.update(env or {})
        self.process = subprocess.Popen([self.path, *args], env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE if stderr is None else stderr,
                                        start_new_session=False, preexec_fn=preexec_fn)
        self.desktop.processes.append(self.process)
        if stderr is None:
            self._stderr_reader = threading.Thread(target=self._collect_stderr, daemon=True)
            self._stderr_reader.start()
        return self

    def _collect_stderr(self):
        while True:
            try:
                chunk = self.process.stderr.read1(65536)
            except ValueError:  # closed by Desktop.stop
                return
            if not chunk:
                return
            with self._stderr_lock:
                self._stderr += chunk

    def stderr_bytes(self):
        with self._stderr_lock:
            return bytes(self._stderr)

    def stderr(self):
        return self.stderr_bytes().decode("utf-8", "replace")

    def wait(self, timeout=40):
        """The exit code, once the program has ended and what it wrote to standard error is read
        (helpers it started may hold the pipe open a little longer)."""
        code = self.process.wait(timeout=timeout)
        if self._stderr_reader:
            self._stderr_reader.join(timeout=10)
        return code

    def running(self):
        return self.process.poll() is None

    def sidecar_pids(self):
        """Pids of the processes running this copy's sidecar."""
        found = subprocess.run(["pgrep", "-f", os.path.join(self.folder, SIDECAR_NAME)],
                               capture_output=True, text=True).stdout.split()
        return [int(pid) for pid in found]

    def received(self):
        """The lines the fake sidecar has read from its standard input so far."""
        path = os.path.join(self.record, "stdin.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as log:
            return [line.rstrip("\n") for line in log]

    def sidecar_record(self, name):
        path = os.path.join(self.record, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def main_window(self, timeout=40):
        """The window main, once it has settled (the toolkit may replace the first X window it made)."""
        last = [None]

        def settled():
            found = self.desktop.windows_titled("Rorav Ruri")
            current = found[0] if len(found) == 1 else None
            stable = current is not None and current == last[0]
            last[0] = current
            return current if stable else None

        return wait_until(settled, timeout=timeout, interval=0.5, what="the window main")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
