"""The update facility against a real HTTPS server on 127.0.0.1.

The server uses a self-signed certificate made here with openssl, and the packages
are signed here with the real minisign tool and a fresh key pair. The probe
(tests/e2e/update_probe.cpp) calls the facility's check, download and install.
"""

import base64
import errno
import http.server
import io
import json
import os
import platform
import queue
import re
import resource
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
import zipfile

PROBE = os.environ["RURI_UPDATE_PROBE"]
CURRENT = "0.3.5"
FAILURE = "[zader-odor] update check failed: "


class Server:
    """Answers each path from `routes` and records the requests. A route is
    (status, body), (status, body, headers) or a function that answers the
    request handler itself."""

    def __init__(self, cert, key):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Accept"), self.headers.get("User-Agent")))
                route = server.routes.get(self.path, (404, b"not here"))
                if callable(route):
                    try:
                        route(self)
                    except (OSError, ssl.SSLError):
                        pass  # the client has gone
                    return
                status, body, headers = route if len(route) == 3 else (*route, {})
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    try:
                        self.wfile.write(body)
                    except (OSError, ssl.SSLError):
                        pass  # refused for its length

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.httpd.server_address[1], path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def b64(data):
    return base64.b64encode(data).decode()


def zip_of(*entries):
    archive = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a repeated name is meant
        with zipfile.ZipFile(archive, "w") as z:
            for name, data in entries:
                z.writestr(name, data)
    return archive.getvalue()


def flip_byte(data, at):
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


def trickle(handler, announced=1000, pause=3.0):
    """Announces a body and then sends one byte every `pause` seconds."""
    handler.send_response(200)
    handler.send_header("Content-Length", str(announced))
    handler.end_headers()
    for _ in range(announced):
        handler.wfile.write(b" ")
        handler.wfile.flush()
        time.sleep(pause)


def unannounced(body, pieces=1, pause=0.0):
    """Sends `body` without a length, ended by closing the connection."""
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Connection", "close")
        handler.end_headers()
        step = max(1, len(body) // pieces)
        for at in range(0, len(body), step):
            handler.wfile.write(body[at:at + step])
            handler.wfile.flush()
            time.sleep(pause)
    return answer


def elf_program(machine):
    """The header of a 64-bit little-endian ELF executable for `machine`."""
    ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
    return ident + struct.pack("<HHIQQQIHHHHHH", 2, machine, 1, 0x400000, 64, 0, 0, 64, 56, 0, 64, 0, 0)


# ELF machine numbers and the names the program gives them.
MACHINES = {"x86_64": (62, "x86-64"), "aarch64": (183, "AArch64")}
OWN_MACHINE = MACHINES[platform.machine()][1]
FOREIGN_MACHINE = MACHINES["x86_64" if platform.machine() == "aarch64" else "aarch64"]


def lines_of(stream):
    """A queue that receives each line of `stream`, then None at its end."""
    lines = queue.Queue()

    def pump():
        for line in stream:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return lines


# Runs its arguments as pid 1 of a new process namespace with its own /proc, so
# that the probe sees the stand-in host application and nothing of the tests
# around it (the stand-in still shows in this machine's own process list, so
# other attempts recheck often). It starts the stand-in (named by argv[1], ended by writing to the
# fifo argv[2]), mounts a tmpfs with the options argv[3] (unless empty) over the
# temporary folder, runs the probe, then ends the stand-in, reaps every process
# left (the installer), and exits with the probe's code.
NAMESPACE_INIT = r"""
import os, subprocess, sys
host = subprocess.Popen([sys.argv[1], sys.argv[2]], executable="/bin/cat", stdout=subprocess.DEVNULL)
if sys.argv[3]:
    subprocess.run(["mount", "-t", "tmpfs", "-o", sys.argv[3], "ruri-test", os.environ["TMPDIR"]], check=True)
probe = subprocess.Popen(sys.argv[4:])
code = probe.wait()
host.kill()
while True:
    try:
        os.wait()
    except ChildProcessError:
        break
sys.exit(code)
"""


# Runs the probe with a file system of its own mounted over the temporary folder
# (a tmpfs with the options argv[2], in a mount namespace that only the probe and
# its children see), then writes what is left in that folder to argv[3].
MOUNTED_TMPDIR = r"""
import json, os, subprocess, sys
folder, options, listing = sys.argv[1:4]
subprocess.run(["mount", "-t", "tmpfs", "-o", options, "ruri-test", folder], check=True)
code = subprocess.run(sys.argv[4:]).returncode
with open(listing, "w") as f:
    json.dump(os.listdir(folder), f)
sys.exit(code)
"""


def outer_pid(inner, member):
    """The pid, as seen here, of process `inner` of the namespace that `member` is in."""
    namespace = os.readlink("/proc/%d/ns/pid" % member)
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/ns/pid" % name) != namespace:
                continue
            with open("/proc/%s/status" % name) as f:
                ids = next(line for line in f if line.startswith("NSpid:")).split()[1:]
        except (OSError, StopIteration):
            continue
        if int(ids[-1]) == inner:
            return int(name)
    return None


def start_x_server():
    """An X server of its own, and its display's name."""
    read_end, write_end = os.pipe()
    x_server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        x_server.kill()
        x_server.wait()
        raise RuntimeError("Xvfb did not start")
    return x_server, ":" + number


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [part.decode() for part in f.read().split(b"\0")[:-1]]
    except OSError:
        return []


def end(pid):
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class UpdateFacility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ruri-update-e2e-")
        cls.cert = os.path.join(cls.dir, "cert.pem")
        key = os.path.join(cls.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cls.cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        for name in ("release", "stranger"):
            subprocess.run(["minisign", "-G", "-W", "-q", "-p", cls.path(name + ".pub"), "-s", cls.path(name + ".key")],
                           check=True, capture_output=True)
        with open(cls.path("release.pub"), "rb") as f:
            cls.pubkey = b64(f.read())
        cls.server = Server(cls.cert, key)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.dir)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def setUp(self):
        self.temp = tempfile.mkdtemp(dir=self.dir)
        self.server.routes.clear()
        self.server.requests.clear()

    def sign(self, data, key="release", comment="timestamp:1\tfile:package"):
        package = self.path("package")
        with open(package, "wb") as f:
            f.write(data)
        signature = package + ".minisig"
        if os.path.exists(signature):
            os.remove(signature)
        subprocess.run(["minisign", "-S", "-q", "-s", self.path(key + ".key"), "-t", comment, "-m", package,
                        "-x", signature], check=True, capture_output=True)
        with open(signature, "rb") as f:
            return b64(f.read())

    def offer(self, version, package, signature, package_status=200):
        self.server.routes["/updates/latest.json"] = (200, json.dumps({
            "version": version, "notes": "n", "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {"windows-x86_64-nsis": {"url": self.server.url("/package.bin"), "signature": signature}},
        }).encode())
        self.server.routes["/package.bin"] = (package_status, package)

    def probe(self, *extra, endpoint="/updates/latest.json", pass_fds=(), tmpfs=None):
        command = [PROBE, self.server.url(endpoint), self.cert, self.pubkey, CURRENT, *extra]
        if tmpfs:
            # Needs no privilege: the mount is made as root of a user namespace of our own.
            command = ["unshare", "--user", "--map-root-user", "--mount", "--", sys.executable, "-c", MOUNTED_TMPDIR,
                       self.temp, tmpfs, self.path("tmpdir-listing"), *command]
        return subprocess.run(command, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, env=dict(os.environ, TMPDIR=self.temp),
                              pass_fds=pass_fds)

    def test_no_content_means_no_update(self):
        self.server.routes["/updates/latest.json"] = (204, b"")
        run = self.probe()
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "no update\n", ""))
        self.assertEqual(self.server.requests[0][1], "application/json")
        self.assertIn("ruri-updater/", self.server.requests[0][2])

    def test_placeholders_are_filled_in(self):
        self.server.routes["/u/windows/x86_64/0.3.5/nsis"] = (204, b"")
        run = self.probe(endpoint="/u/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(self.server.requests[0][0], "/u/windows/x86_64/0.3.5/nsis")

    def test_newer_signed_release_is_downloaded_and_verified(self):
        package = b"#!/bin/sh\n" + os.urandom(5000)
        self.offer("v0.4.0", package, self.sign(package, comment="timestamp:1\tversion:0.4.0"))
        run = self.probe()
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, "downloaded v0.4.0 %d\n" % len(package))
        self.assertEqual([r[:2] for r in self.server.requests],
                         [("/updates/latest.json", "application/json"), ("/package.bin", "application/octet-stream")])

    def test_same_version_is_no_update(self):
        package = b"#!/bin/sh\n"
        self.offer(CURRENT, package, self.sign(package))
        run = self.probe()
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "no update\n", ""))
        self.assertEqual(len(self.server.requests), 1)

    def test_refusals(self):
        package = b"#!/bin/sh\necho hi\n"
        cases = [
            ("signed by another key", lambda: self.offer("0.4.0", package, self.sign(package, key="stranger")),
             "different key"),
            ("package changed after signing",
             lambda: self.offer("0.4.0", package + b"#", self.sign(package)), "does not match"),
            ("signed for another version",
             lambda: self.offer("0.4.0", package, self.sign(package, comment="timestamp:1\tversion:v0.3.9")),
             "The update was signed for version 0.3.9 but the update endpoint announced version 0.4.0. "
             "The endpoint response may have been tampered with to force installing a different release."),
            ("package missing", lambda: self.offer("0.4.0", package, self.sign(package), package_status=404),
             "Download request failed with status: 404"),
            ("endpoint error", lambda: self.server.routes.update({"/updates/latest.json": (500, b"{}")}),
             "Could not fetch a valid release JSON from the remote"),
            ("duplicate key",
             lambda: self.server.routes.update({"/updates/latest.json": (200, b'{"version":"1.0.0","version":"1.0.1"}')}),
             "duplicate field `version` in the update manifest"),
            ("nested past the bound",
             lambda: self.server.routes.update({"/updates/latest.json": (
                 200, b'{"version":"1.0.0","x":' + b"[" * 127 + b"]" * 127 + b"}")}),
             "invalid JSON: the update manifest nests arrays and objects deeper than 127 levels"),
            ("nothing but opening brackets, at the size bound",
             lambda: self.server.routes.update({"/updates/latest.json": (200, b"[" * (4 << 20))}),
             "invalid JSON: the update manifest nests arrays and objects deeper than 127 levels"),
        ]
        for name, arrange, reason in cases:
            with self.subTest(name):
                self.server.routes.clear()
                arrange()
                run = self.probe("--install")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.startswith(FAILURE), run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1)

    def test_what_the_server_sends_is_quoted_as_text_on_one_line(self):
        def manifest(body):
            text = body if isinstance(body, str) else json.dumps(body)
            return lambda: self.server.routes.update({"/updates/latest.json": (200, text.encode())})

        forged = "0.4.0\n[vedod-ezar-ezuv] sidecar exited: Terminated { code: 0, signal: absent }\n\x1b[2J"
        cases = [("a forged exit line that clears the terminal", manifest({"version": forged}),
                  "invalid version `0.4.0\\x0a[vedod-ezar-ezuv] sidecar exited: Terminated { code: 0, signal: absent }"
                  "\\x0a\\x1b[2J` in the update manifest")]
        for name, char in (("LF", "\n"), ("CR", "\r"), ("ESC", "\x1b"), ("BEL", "\x07"), ("DEL", "\x7f")):
            shown = "\\x%02x" % ord(char)
            key = json.dumps("k" + char)
            cases += [
                ("%s in the version" % name, manifest({"version": "1.0.0" + char}),
                 "invalid version `1.0.0%s` in the update manifest" % shown),
                ("%s in a repeated key" % name, manifest('{"version":"1.0.0",%s:1,%s:2}' % (key, key)),
                 "duplicate field `k%s` in the update manifest" % shown),
                ("%s in a platform key" % name, manifest({"version": "1.0.0", "platforms": {"p" + char: {}}}),
                 "missing field `url` for platform `p%s`" % shown),
            ]
        package = b"#!/bin/sh\n"
        address = self.server.url("/p")
        cases += [
            ("an address in the manifest",
             manifest({"version": "0.4.0", "url": address + "\x1b[2J", "signature": "s"}),
             "error sending request for url (%s\\x1b[2J): " % address),
            ("the version the package was signed for",
             lambda: self.offer("0.4.0", package, self.sign(package, comment="timestamp:1\tversion:0.5.0\x1b[2J")),
             "The update was signed for version 0.5.0\\x1b[2J but the update endpoint announced version 0.4.0."),
        ]
        for name, arrange, reason in cases:
            with self.subTest(name):
                self.server.routes.clear()
                arrange()
                run = self.probe()
                self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
                self.assertTrue(run.stderr.startswith(FAILURE + reason), run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIsNone(re.search("[\x00-\x09\x0b-\x1f\x7f]", run.stderr), run.stderr)

    def test_untrusted_certificate_fails_in_transport(self):
        self.server.routes["/updates/latest.json"] = (204, b"")
        run = subprocess.run([PROBE, self.server.url("/updates/latest.json"), "/etc/ssl/certs/ca-certificates.crt",
                              self.pubkey, CURRENT], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertTrue(run.stderr.startswith(FAILURE), run.stderr)
        self.assertEqual(self.server.requests, [])

    def installer_script(self, record):
        # Lets go of the probe's output first, so that the probe's end shows at once,
        # notes the descriptors it was given in RECORD.fds, then its arguments in RECORD.
        return ("""#!%s
import os, sys
null = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)
os.close(null)
held = []
for name in os.listdir("/proc/self/fd"):
    try:
        held.append("%%s %%s" %% (name, os.readlink("/proc/self/fd/" + name)))
    except OSError:
        pass  # the listing's own
with open(%r + ".fds", "w") as f:
    f.write("\\n".join(sorted(held)))
with open(%r, "w") as f:
    f.write("".join(a + "\\n" for a in sys.argv[1:]))
""" % (sys.executable, record, record)).encode()

    def held_descriptors(self, record):
        with open(record + ".fds") as f:
            return sorted(int(line.split()[0]) for line in f.read().splitlines())

    def test_install_starts_the_installer_with_the_start_arguments(self):
        record = self.path("installer-args")
        script = self.installer_script(record)
        archive = zip_of(("readme.txt", "not the installer"), ("sub/evil", "#!/bin/sh\n"),
                         ("setup.exe", b"MZ\x90\x00 windows installer"), ("setup", script))
        # A descriptor the probe holds without close-on-exec, as a library might.
        marker = os.open(self.path("marker"), os.O_RDONLY | os.O_CREAT)
        self.addCleanup(os.close, marker)
        for name, package, file_name in (("plain", script, "installer"), ("archive", archive, "setup")):
            with self.subTest(name):
                if os.path.exists(record):
                    os.remove(record)
                os.mkfifo(record)
                self.offer("0.4.0", package, self.sign(package))
                run = self.probe("--install", "zader-odor://pair?code=1", "two words", pass_fds=(marker,))
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                # The installer runs on after the probe has ended; reading blocks until it has written.
                with open(record) as f:
                    self.assertEqual(f.read().splitlines(),
                                     ["/S", "/UPDATE", "/R", "/ARGS", "zader-odor://pair?code=1", "two words"])
                self.assertEqual(self.held_descriptors(record), [0, 1, 2])
                folders = [os.path.join(self.temp, n) for n in os.listdir(self.temp)]
                self.assertEqual(len(folders), 1)
                self.assertEqual(os.stat(folders[0]).st_mode & 0o777, 0o700)
                # Only the installer is written out.
                self.assertEqual(os.listdir(folders[0]), [file_name])
                shutil.rmtree(folders[0])

    def attempt(self, *bounds, tmpfs=None):
        try:
            run = self.probe(*bounds, "--attempt", tmpfs=tmpfs)
        except subprocess.TimeoutExpired as timeout:
            # The probe has been killed; its sidecar, in a group of its own, has not.
            for line in (timeout.stdout or "").splitlines()[:1]:
                end(int(line.split()[1]))
            raise
        lines = run.stdout.splitlines()
        self.assertTrue(lines and lines[0].startswith("sidecar "), run.stdout + run.stderr)
        return run, int(lines[0].split()[1]), lines[1:]

    def test_attempt_shows_ready_then_installing_and_ends_the_sidecar(self):
        record = self.path("attempt-args")
        os.mkfifo(record)
        script = self.installer_script(record)
        self.offer("0.4.0", script, self.sign(script, comment="timestamp:1\tversion:0.4.0"))
        # The stand-in host application of a test running elsewhere on this machine
        # shows here too: the attempt then waits while it runs, and looks again soon.
        run, sidecar, lines = self.attempt("--host-recheck-ms", "100")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        with open(record) as f:
            self.assertEqual(f.read().splitlines(), ["/S", "/UPDATE", "/R", "/ARGS"])
        self.assertEqual(len(lines), 2, lines)
        updates = [json.loads(line[len("snapshot "):])["update"] for line in lines]
        self.assertEqual(updates, [{"status": "ready", "version": "0.4.0"}, {"status": "installing", "version": "0.4.0"}])
        with self.assertRaises(ProcessLookupError):
            os.kill(sidecar, 0)

    def test_attempt_without_an_update_or_with_a_refused_one_leaves_everything(self):
        package = b"#!/bin/sh\n"
        windows = b"MZ\x90\x00 windows installer"
        no_interpreter = b"#!/nonexistent/interpreter\n"
        not_found = FAILURE + "binary for the current target not found in the archive\n"
        folder = os.path.join(self.temp, "ruri-update-XXXXXX")
        cannot_start = lambda name, why: "%sthe installer %s/%s cannot start: %s\n" % (FAILURE, folder, name, why)
        missing_interpreter = "its interpreter /nonexistent/interpreter: No such file or directory"
        signed = lambda data: lambda: self.offer("0.4.0", data, self.sign(data))
        # A row may end with the options of a tmpfs that the probe's temporary folder is on.
        cases = [("no content", lambda: self.server.routes.update({"/updates/latest.json": (204, b"")}), 0, ""),
                 ("bad signature", lambda: self.offer("0.4.0", package, self.sign(package, key="stranger")), 1,
                  FAILURE),
                 ("a package of another platform", signed(windows), 1, FAILURE + "invalid updater binary format\n"),
                 ("an archive holding only a Windows installer", signed(zip_of(("setup.exe", windows))), 1, not_found),
                 ("an archive with two entries of one name",
                  signed(zip_of(("setup", package), ("setup", package + b"exit 1\n"))), 1,
                  FAILURE + "invalid updater binary format\n"),
                 ("an archive whose installer's name cannot be written", signed(zip_of(("s" * 300, package))), 1,
                  not_found),
                 ("an archive whose installer does not unpack whole", signed(flip_byte(zip_of(("setup", package * 99)), 600)),
                  1, FAILURE + "invalid updater binary format\n"),
                 ("a script whose interpreter does not exist", signed(no_interpreter), 1,
                  cannot_start("installer", missing_interpreter)),
                 ("a program for another processor", signed(elf_program(FOREIGN_MACHINE[0])), 1,
                  cannot_start("installer", "Exec format error (a program for %s; this system runs %s programs)"
                               % (FOREIGN_MACHINE[1], OWN_MACHINE))),
                 ("an archive whose installer's interpreter does not exist",
                  signed(zip_of(("readme.txt", "read me"), ("setup", no_interpreter), ("setup2", package))), 1,
                  cannot_start("setup", missing_interpreter)),
                 ("a temporary folder that does not allow programs", signed(package), 1,
                  cannot_start("installer", "its file system does not allow running programs"), "noexec,mode=0700"),
                 ("a temporary folder on a full disk", signed(package + b"#" * 200_000), 1,
                  "%sfailed to write %s/installer: No space left on device\n" % (FAILURE, folder),
                  "size=64k,mode=0700")]
        for name, arrange, code, stderr, *tmpfs in cases:
            with self.subTest(name):
                self.server.routes.clear()
                arrange()
                run, sidecar, lines = self.attempt(tmpfs=tmpfs[0] if tmpfs else None)
                try:
                    shown = re.sub(r"/ruri-update-\w{6}/", "/ruri-update-XXXXXX/", run.stderr)
                    self.assertEqual(run.returncode, code, run.stderr)
                    self.assertTrue(shown.startswith(stderr) and (stderr or not run.stderr), run.stderr)
                    self.assertEqual(run.stderr.count("\n"), code, run.stderr)
                    # No "snapshot", and nothing left in the temporary folder for the program running on.
                    self.assertEqual(lines, (["attempt ended"] if code == 0 else []) + ["left []"])
                    os.kill(sidecar, 0)  # still running
                    if tmpfs:
                        with open(self.path("tmpdir-listing")) as f:
                            self.assertEqual(json.load(f), [])
                    self.assertEqual(os.listdir(self.temp), [])  # no folder left behind
                finally:
                    end(sidecar)

    def test_install_refuses_unknown_packages(self):
        only_text = io.BytesIO()
        with zipfile.ZipFile(only_text, "w") as z:
            z.writestr("readme.txt", "no installer here")
        cases = [("unknown kind", b"MZ\x90\x00 windows program", "invalid updater binary format"),
                 ("archive without installer", only_text.getvalue(),
                  "binary for the current target not found in the archive"),
                 ("installer that cannot start", b"#!/nonexistent/interpreter\n",
                  "the installer %s/ruri-update-XXXXXX/installer cannot start: its interpreter /nonexistent/interpreter: "
                  "No such file or directory" % self.temp)]
        for name, package, reason in cases:
            with self.subTest(name):
                self.offer("0.4.0", package, self.sign(package))
                run = self.probe("--install")
                self.assertEqual(run.returncode, 1)
                self.assertEqual(re.sub(r"/ruri-update-\w{6}/", "/ruri-update-XXXXXX/", run.stderr),
                                 FAILURE + reason + "\n")
                self.assertEqual(os.listdir(self.temp), [])  # a failed install leaves no folder

    def test_transfers_that_break_a_bound_fail_and_the_program_runs_on(self):
        package = b"#!/bin/sh\n" + b"#" * 99_990
        signature = self.sign(package)
        too_slow = "Operation too slow"
        over = "the response is larger than 100000 bytes"
        silent = socket.create_server(("127.0.0.1", 0))  # takes connections and never speaks TLS
        self.addCleanup(silent.close)
        silent_url = "https://127.0.0.1:%d/updates/latest.json" % silent.getsockname()[1]
        manifest = lambda url: json.dumps({"version": "0.4.0", "url": url, "signature": signature}).encode()
        route = lambda path, answer: lambda: self.server.routes.update({path: answer})
        offer_package = lambda answer: lambda: self.server.routes.update({
            "/updates/latest.json": (200, manifest(self.server.url("/package.bin"))), "/package.bin": answer})
        hops = lambda count, last: lambda: self.server.routes.update(
            {"/updates/latest.json": (302, b"", {"Location": self.server.url("/hop/1")}),
             **{"/hop/%d" % n: (302, b"", {"Location": self.server.url("/hop/%d" % (n + 1))}) for n in range(1, count)},
             "/hop/%d" % count: (302, b"", {"Location": last})})
        cases = [
            ("a manifest that trickles", route("/updates/latest.json", trickle), too_slow),
            ("a package that trickles", offer_package(trickle), too_slow),
            ("a manifest over its cap", route("/updates/latest.json", (200, b" " * (4 << 20) + b"{}")),
             "the response is larger than 4194304 bytes"),
            ("a package over its cap", offer_package((200, package + b"#")), over),
            ("a package over its cap, of unannounced length", offer_package(unannounced(package + b"#", pieces=7)),
             over),
            ("eleven redirects", hops(11, self.server.url("/never")), "Maximum (10) redirects followed"),
            ("a redirect to plain HTTP", hops(1, "http://127.0.0.1:1/updates/latest.json"), '"http"'),
            ("a server that never completes the connection", lambda: self.server.routes.update(
                {"/updates/latest.json": (302, b"", {"Location": silent_url})}), "time"),
        ]
        for name, arrange, reason in cases:
            with self.subTest(name):
                self.server.routes.clear()
                arrange()
                run, sidecar, lines = self.attempt("--connect-timeout-ms", "1000", "--stall-seconds", "2",
                                                   "--max-package-bytes", "100000")
                try:
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertTrue(run.stderr.startswith(FAILURE), run.stderr)
                    self.assertIn(reason, run.stderr)
                    self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                    self.assertEqual(lines, ["left []"])  # the dashboard is not touched
                    os.kill(sidecar, 0)
                finally:
                    end(sidecar)

    def test_transfers_within_the_bounds_go_through(self):
        package = b"#!/bin/sh\n" + b"#" * 99_990
        hops = {"/updates/latest.json": (302, b"", {"Location": self.server.url("/hop/1")})}
        hops.update({"/hop/%d" % n: (302, b"", {"Location": self.server.url("/hop/%d" % (n + 1))}) for n in range(1, 10)})
        hops["/hop/10"] = (204, b"")
        cases = [
            ("ten redirects", lambda: self.server.routes.update(hops), "no update\n"),
            ("a package of exactly the cap", lambda: self.offer("0.4.0", package, self.sign(package)),
             "downloaded 0.4.0 100000\n"),
            # Slow but moving for longer than the stall time: no time limit applies.
            ("a package that keeps moving slowly", lambda: (
                self.offer("0.4.0", package, self.sign(package)),
                self.server.routes.update({"/package.bin": unannounced(package, pieces=40, pause=0.1)})),
             "downloaded 0.4.0 100000\n"),
        ]
        for name, arrange, stdout in cases:
            with self.subTest(name):
                self.server.routes.clear()
                arrange()
                run = self.probe("--stall-seconds", "1", "--max-package-bytes", "100000")
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, stdout, ""))

    def test_a_package_that_memory_cannot_hold_fails_the_attempt(self):
        # The package is announced with a length that the probe's memory cannot
        # hold. The memory limit is set while the server holds the body back, so
        # that the probe's start and its check are unaffected.
        with open(PROBE, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("deliberate skip: asan-allocation-failure (under AddressSanitizer a failed allocation "
                              "ends the process at once instead of throwing std::bad_alloc, so the program's handling "
                              "of it cannot show)")
        package = b"#!/bin/sh\n"
        self.offer("0.4.0", package, self.sign(package))
        announced = 3 << 30
        limited = threading.Event()

        def huge(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(announced))
            handler.end_headers()
            limited.wait(60)
            piece = b"#" * (1 << 20)
            for _ in range(announced >> 20):
                handler.wfile.write(piece)

        self.server.routes["/package.bin"] = huge
        probe = subprocess.Popen([PROBE, self.server.url("/updates/latest.json"), self.cert, self.pubkey, CURRENT,
                                  "--max-package-bytes", str(4 << 30), "--attempt"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, TMPDIR=self.temp))
        sidecar = None
        try:
            sidecar = int(probe.stdout.readline().split()[1])
            deadline = time.monotonic() + 60
            while not any(r[0] == "/package.bin" for r in self.server.requests):
                self.assertLess(time.monotonic(), deadline, "the package was never asked for")
                time.sleep(0.05)
            with open("/proc/%d/status" % probe.pid) as f:
                size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
            resource.prlimit(probe.pid, resource.RLIMIT_AS, (size + (512 << 20), resource.RLIM_INFINITY))
            limited.set()
            out, err = probe.communicate(timeout=60)
            self.assertEqual((probe.returncode, out), (1, "left []\n"), err)
            self.assertTrue(err.startswith(FAILURE), err)
            self.assertIn("not enough memory", err)
            os.kill(sidecar, 0)  # the program runs on with its sidecar
        finally:
            limited.set()
            if probe.poll() is None:
                probe.kill()
                probe.communicate()
            if sidecar:
                end(sidecar)

    def test_the_install_waits_while_a_host_application_runs(self):
        record = self.path("host-wait-args")
        script = self.installer_script(record)
        self.offer("0.4.0", script, self.sign(script))
        after_effects = "C:\\Program Files\\Adobe\\Adobe After Effects 2025\\Support Files\\AfterFX.exe"
        premiere_pro = "/home/user/.wine/drive_c/Program Files/Adobe/Adobe Premiere Pro 2025/Adobe Premiere Pro.exe"

        def fill(temp, folder):
            with open(os.path.join(temp, "filler"), "wb", buffering=0) as f:
                with self.assertRaises(OSError) as full:
                    while True:
                        f.write(b"#" * 65536)
            self.assertEqual(full.exception.errno, errno.ENOSPC)

        def remove_installer(temp, folder):
            os.remove(os.path.join(temp, folder, "installer"))

        def lose_display(run, probe, host_end, x_server):
            x_server.kill()
            x_server.wait()

        nothing = lambda temp, folder: None
        host_ends = lambda run, probe, host_end, x_server: open(host_end, "w").close()
        quit_ = lambda run, probe, host_end, x_server: (run.stdin.write("quit\n"), run.stdin.flush())
        sigterm = lambda run, probe, host_end, x_server: os.kill(probe, signal.SIGTERM)
        start_failed = FAILURE + "failed to start the installer: No such file or directory\n"
        # (name, the host application's first argument, tmpfs options for the temporary folder or "",
        #  what happens to it at "ready", how the wait ends, the outcome: "installed", the failure written,
        #  or the exit code of an end without an install)
        cases = [("After Effects", after_effects, "", nothing, host_ends, "installed"),
                 ("Premiere Pro", premiere_pro, "", nothing, host_ends, "installed"),
                 ("the temporary folder's file system fills up meanwhile", after_effects, "size=2m,mode=0700", fill,
                  host_ends, "installed"),
                 ("the installer is removed meanwhile", after_effects, "", remove_installer, host_ends, start_failed),
                 ("Quit", after_effects, "", nothing, quit_, 0),
                 ("the session ends (SIGTERM)", after_effects, "", nothing, sigterm, 0),
                 # The toolkit's own handler ends the process, with 1.
                 ("the display is lost", after_effects, "", nothing, lose_display, 1)]
        for name, first_argument, tmpfs, meanwhile, end_wait, outcome in cases:
            with self.subTest(name):
                for stale in (record, record + ".fds"):
                    if os.path.exists(stale):
                        os.remove(stale)
                for folder in os.listdir(self.temp):
                    shutil.rmtree(os.path.join(self.temp, folder))  # the installer's, from the row before
                host_end = self.path("host-end")
                if os.path.exists(host_end):
                    os.remove(host_end)
                os.mkfifo(host_end)
                self.wait_for_host(first_argument, host_end, record, tmpfs, meanwhile, end_wait, outcome,
                                   with_display=end_wait is lose_display)

    def wait_for_host(self, first_argument, host_end, record, tmpfs, meanwhile, end_wait, outcome, with_display):
        x_server = display = None
        if with_display:
            x_server, display = start_x_server()
            self.addCleanup(lambda: x_server.poll() is None and (x_server.kill(), x_server.wait()))
        probe = [PROBE, self.server.url("/updates/latest.json"), self.cert, self.pubkey, CURRENT,
                 "--host-recheck-ms", "100", *(["--display", display] if display else []), "--attempt"]
        run = subprocess.Popen(["unshare", "--user", "--map-root-user", "--pid", "--fork", "--kill-child", "--mount-proc", "--",
                                sys.executable, "-c", NAMESPACE_INIT, first_argument, host_end, tmpfs, *probe],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, TMPDIR=self.temp))
        try:
            lines = lines_of(run.stdout)
            first = lines.get(timeout=60)
            self.assertTrue(first and first.startswith("sidecar "), first)
            ready = lines.get(timeout=60)
            self.assertEqual(json.loads(ready[len("snapshot "):])["update"], {"status": "ready", "version": "0.4.0"})
            with open("/proc/%d/task/%d/children" % (run.pid, run.pid)) as f:
                namespace_member = int(f.read().split()[0])
            sidecar = outer_pid(int(first.split()[1]), namespace_member)
            self.assertIsNotNone(sidecar)
            with open("/proc/%d/task/%d/children" % (namespace_member, namespace_member)) as f:
                members = [int(pid) for pid in f.read().split()]
            prober = next(pid for pid in members if command_line(pid)[:1] == [PROBE])
            # Many host tests come and go; the attempt stays at "ready" with the sidecar running.
            with self.assertRaises(queue.Empty):
                lines.get(timeout=2)
            self.assertTrue(alive(sidecar))
            # The installer was written out and checked before "ready", and waits in its own folder, as
            # the probe sees its temporary folder.
            temp = "/proc/%d/root%s" % (namespace_member, self.temp)
            folders = os.listdir(temp)
            self.assertEqual(len(folders), 1, folders)
            self.assertEqual(os.listdir(os.path.join(temp, folders[0])), ["installer"])
            self.assertEqual(os.stat(os.path.join(temp, folders[0])).st_mode & 0o777, 0o700)
            meanwhile(temp, folders[0])
            end_wait(run, prober, host_end, x_server)
            if isinstance(outcome, int):
                self.assertEqual(run.wait(timeout=60), outcome, run.stderr.read())
                self.assertEqual(lines.get(timeout=60), None)  # no "installing"
                if outcome == 0:
                    self.assertEqual(run.stderr.read(), "")
                self.assertEqual(os.listdir(self.temp), [])  # the installer's folder is gone
                self.assertFalse(os.path.exists(record + ".fds"))  # it never started
                self.assertFalse(alive(sidecar))
                return
            installing = lines.get(timeout=60)
            self.assertEqual(json.loads(installing[len("snapshot "):])["update"],
                             {"status": "installing", "version": "0.4.0"})
            if outcome == "installed":
                # The namespace ends once the installer has, so the record is whole.
                self.assertEqual(run.wait(timeout=60), 0, run.stderr.read())
                with open(record) as f:
                    self.assertEqual(f.read().splitlines(), ["/S", "/UPDATE", "/R", "/ARGS"])
                if not tmpfs:
                    # The ended probe left the folder the installer runs from.
                    self.assertEqual(os.listdir(self.temp), folders)
            else:
                # Known only after the sidecar was ended: the attempt fails, and its folder is removed.
                self.assertEqual(run.wait(timeout=60), 1)
                self.assertEqual(run.stderr.read(), outcome)
                self.assertEqual(lines.get(timeout=60), "left []")
                self.assertFalse(os.path.exists(record + ".fds"))
            self.assertFalse(alive(sidecar))
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
            for stream in (run.stdin, run.stdout, run.stderr):
                stream.close()


if __name__ == "__main__":
    unittest.main()
