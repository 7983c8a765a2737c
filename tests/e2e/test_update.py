"""The update facility against a real HTTPS server on 127.0.0.1.

The server uses a self-signed certificate made here with openssl, and the packages
are signed here with the real minisign tool and a fresh key pair. The probe
(tests/e2e/update_probe.cpp) calls the facility's check, download and install.
"""

import base64
import http.server
import io
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import unittest
import zipfile

PROBE = os.environ["RURI_UPDATE_PROBE"]
CURRENT = "0.3.5"
FAILURE = "[zader-odor] update check failed: "


class Server:
    """Answers each path from `routes` (status, body) and records the requests."""

    def __init__(self, cert, key):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Accept"), self.headers.get("User-Agent")))
                status, body = server.routes.get(self.path, (404, b"not here"))
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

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

    def probe(self, *extra, endpoint="/updates/latest.json"):
        return subprocess.run([PROBE, self.server.url(endpoint), self.cert, self.pubkey, CURRENT, *extra],
                              capture_output=True, text=True, timeout=60, env=dict(os.environ, TMPDIR=self.temp))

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
             "duplicate field `version`"),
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

    def test_untrusted_certificate_fails_in_transport(self):
        self.server.routes["/updates/latest.json"] = (204, b"")
        run = subprocess.run([PROBE, self.server.url("/updates/latest.json"), "/etc/ssl/certs/ca-certificates.crt",
                              self.pubkey, CURRENT], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertTrue(run.stderr.startswith(FAILURE), run.stderr)
        self.assertEqual(self.server.requests, [])

    def installer_script(self, record):
        # Lets go of the probe's output first, so that the probe's end shows at once.
        return ('#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nfor a in "$@"; do printf "%%s\\n" "$a"; done > %s\n'
                % record).encode()

    def test_install_starts_the_installer_with_the_start_arguments(self):
        record = self.path("installer-args")
        script = self.installer_script(record)
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("readme.txt", "not the installer")
            z.writestr("sub/evil", "#!/bin/sh\n")
            z.writestr("setup", script)
        for name, package in (("plain", script), ("archive", archive.getvalue())):
            with self.subTest(name):
                if os.path.exists(record):
                    os.remove(record)
                os.mkfifo(record)
                self.offer("0.4.0", package, self.sign(package))
                run = self.probe("--install", "zader-odor://pair?code=1", "two words")
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                # The installer runs on after the probe has ended; reading blocks until it has written.
                with open(record) as f:
                    self.assertEqual(f.read().splitlines(),
                                     ["/S", "/UPDATE", "/R", "/ARGS", "zader-odor://pair?code=1", "two words"])
                folders = [os.path.join(self.temp, n) for n in os.listdir(self.temp)]
                self.assertEqual(len(folders), 1)
                self.assertEqual(os.stat(folders[0]).st_mode & 0o777, 0o700)
                shutil.rmtree(folders[0])

    def attempt(self):
        run = self.probe("--attempt")
        lines = run.stdout.splitlines()
        self.assertTrue(lines and lines[0].startswith("sidecar "), run.stdout + run.stderr)
        return run, int(lines[0].split()[1]), lines[1:]

    def test_attempt_shows_ready_then_installing_and_ends_the_sidecar(self):
        record = self.path("attempt-args")
        os.mkfifo(record)
        script = self.installer_script(record)
        self.offer("0.4.0", script, self.sign(script, comment="timestamp:1\tversion:0.4.0"))
        run, sidecar, lines = self.attempt()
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
        cases = [("no content", lambda: self.server.routes.update({"/updates/latest.json": (204, b"")}), 0, ""),
                 ("bad signature", lambda: self.offer("0.4.0", package, self.sign(package, key="stranger")), 1,
                  FAILURE),
                 ("a package of another platform", lambda: self.offer("0.4.0", windows, self.sign(windows)), 1,
                  FAILURE + "invalid updater binary format\n")]
        for name, arrange, code, stderr in cases:
            with self.subTest(name):
                self.server.routes.clear()
                arrange()
                run, sidecar, lines = self.attempt()
                try:
                    self.assertEqual(run.returncode, code)
                    self.assertTrue(run.stderr.startswith(stderr) and (stderr or not run.stderr), run.stderr)
                    self.assertEqual(lines, ["attempt ended"] if code == 0 else [])
                    os.kill(sidecar, 0)  # still running
                finally:
                    os.kill(sidecar, 9)

    def test_install_refuses_unknown_packages(self):
        only_text = io.BytesIO()
        with zipfile.ZipFile(only_text, "w") as z:
            z.writestr("readme.txt", "no installer here")
        cases = [("unknown kind", b"MZ\x90\x00 windows program", "invalid updater binary format"),
                 ("archive without installer", only_text.getvalue(),
                  "binary for the current target not found in the archive")]
        for name, package, reason in cases:
            with self.subTest(name):
                self.offer("0.4.0", package, self.sign(package))
                run = self.probe("--install")
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, FAILURE + reason + "\n")


if __name__ == "__main__":
    unittest.main()
