"""The Debian package that cpack makes from the build, checked as Debian checks its own."""

import datetime
import email.utils
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["RURI_BUILD_DIR"]
CPACK = os.environ["RURI_CPACK"]
VERSION = os.environ["RURI_VERSION"]
LIB = "usr/lib/rorav-ruri"


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} is not installed (scripts/setup installs it)")
    return path


def make_package(sidecar_dir, out_dir):
    """cpack on the build as it is, taking the core sidecar from sidecar_dir. The umask
    is one that lets the group write, as many desktops set it: the package's modes
    must not depend on it."""
    env = dict(os.environ, RURI_CORE_SIDECAR_DIR=sidecar_dir)
    return subprocess.run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out_dir],
                          env=env, cwd=out_dir, capture_output=True, text=True, timeout=500,
                          preexec_fn=lambda: os.umask(0o002))


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ruri-package-")
        # The stand-in sidecar of the build, put in its folder only now, after the build.
        cls.sidecar_dir = os.path.join(cls.work, "binaries")
        os.mkdir(cls.sidecar_dir)
        shutil.copy2(os.path.join(BUILD, "vedod-ezar-ezuv"), cls.sidecar_dir)
        shutil.copy2(os.path.join(BUILD, "dedoz-ozez-ered.jsx"), cls.sidecar_dir)
        shutil.copytree(os.path.join(BUILD, "panel"), os.path.join(cls.sidecar_dir, "panel"))
        out = os.path.join(cls.work, "out")
        os.mkdir(out)
        made = make_package(cls.sidecar_dir, out)
        if made.returncode != 0:
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        cls.deb = os.path.join(out, f"rorav-ruri_{VERSION}_amd64.deb")
        if not os.path.isfile(cls.deb):
            raise AssertionError(f"no {os.path.basename(cls.deb)} in {os.listdir(out)}")
        cls.root = os.path.join(cls.work, "root")
        subprocess.run([tool("dpkg-deb"), "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_lintian_finds_no_error_and_no_warning(self):
        # Informational tags are shown too, for the hardening tags among them.
        run = subprocess.run([tool("lintian"), "--display-info", "--tag-display-limit", "0", self.deb],
                             capture_output=True, text=True, timeout=500)
        self.assertIn(run.returncode, (0, 1, 2), run.stderr)
        lines = (run.stdout + run.stderr).splitlines()
        faults = [line for line in lines if line.startswith(("E:", "W:")) or " hardening-" in line]
        self.assertEqual(faults, [], "\n".join(lines))

    def test_program_is_hardened(self):
        program = os.path.join(self.root, LIB, "zader-odor-desktop")
        # As Debian hardens its own: its compiler flags add no control-flow protection.
        run = subprocess.run([tool("hardening-check"), "--nocfprotection", program],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_desktop_entry_is_valid(self):
        entry = os.path.join(self.root, "usr/share/applications/io.rorav.ruri.app.desktop")
        run = subprocess.run([tool("desktop-file-validate"), entry], capture_output=True, text=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

    def test_core_sidecar_is_taken_when_the_package_is_made(self):
        for name, executable in (("vedod-ezar-ezuv", True), ("dedoz-ozez-ered.jsx", False),
                                 ("panel/index.html", False)):
            with self.subTest(name=name):
                path = os.path.join(self.root, LIB, name)
                self.assertTrue(os.path.isfile(path), f"{name} is not in the package")
                self.assertEqual(os.access(path, os.X_OK), executable)
        self.assertEqual(os.readlink(os.path.join(self.root, "usr/bin/zader-odor-desktop")),
                         "../lib/rorav-ruri/zader-odor-desktop")

    def test_manual_page_tells_what_the_program_does(self):
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/zader-odor-desktop.1.gz"), "rt") as f:
            page = f.read()
        with gzip.open(os.path.join(self.root, "usr/share/doc/rorav-ruri/changelog.gz"), "rt") as f:
            released = re.search(r"^ -- .*>  (.+)$", f.read(), re.M).group(1)
        # Dated as the release's changelog entry.
        self.assertEqual(page.splitlines()[0],
                         f'.TH ZADER-ODOR-DESKTOP 1 "{email.utils.parsedate_to_datetime(released).date().isoformat()}" '
                         f'"Rorav Ruri {VERSION}" "User Commands"')
        sections = dict(re.findall(r"^\.SH (.+)\n((?:(?!\.SH ).*\n)*)", page, re.M))
        self.assertIn("SEE ALSO", sections)
        for code in ("0", "1", "101"):
            self.assertIn(f".B {code}\n", sections["EXIT STATUS"])
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "LANG", "LANGUAGE"):
            self.assertRegex(sections["ENVIRONMENT"], re.compile(rf"^\.BR? (.*\W)?{variable}\b", re.M), variable)
        self.assertIn("carries no prefix", " ".join(sections["DIAGNOSTICS"].split()))

    def test_package_recommends_a_secret_service(self):
        run = subprocess.run([tool("dpkg-deb"), "--field", self.deb, "Recommends"], capture_output=True, text=True,
                             check=True)
        self.assertEqual(run.stdout.strip(), "gnome-keyring")

    def test_linked_core_sidecar_is_packaged_as_the_files_it_points_to(self):
        # binaries/ as a developer fills it from a build: the core sidecar, its host script
        # and its panel folder are symbolic links (relative, into the build), and so are a
        # file and a folder inside the panel.
        linked = os.path.join(self.work, "linked")
        panel = os.path.join(self.work, "linked-panel")
        extra = os.path.join(self.work, "linked-extra")
        os.makedirs(os.path.join(extra, "deeper"))
        with open(os.path.join(extra, "deeper", "style.css"), "w") as f:
            f.write("body {}\n")
        os.makedirs(panel)
        os.makedirs(linked)

        def link(target, name):
            os.symlink(os.path.relpath(target, os.path.dirname(name)), name)

        link(os.path.join(BUILD, "panel", "index.html"), os.path.join(panel, "index.html"))
        link(extra, os.path.join(panel, "assets"))
        link(os.path.join(BUILD, "vedod-ezar-ezuv"), os.path.join(linked, "vedod-ezar-ezuv"))
        link(os.path.join(BUILD, "dedoz-ozez-ered.jsx"), os.path.join(linked, "dedoz-ozez-ered.jsx"))
        link(panel, os.path.join(linked, "panel"))
        out = os.path.join(self.work, "out-linked")
        os.mkdir(out)
        made = make_package(linked, out)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        root = os.path.join(self.work, "root-linked")
        subprocess.run([tool("dpkg-deb"), "-x", os.path.join(out, os.path.basename(self.deb)), root], check=True)
        lib = os.path.join(root, LIB)
        for name, source, executable in (
                ("vedod-ezar-ezuv", os.path.join(BUILD, "vedod-ezar-ezuv"), True),
                ("dedoz-ozez-ered.jsx", os.path.join(BUILD, "dedoz-ozez-ered.jsx"), False),
                ("panel/index.html", os.path.join(BUILD, "panel", "index.html"), False),
                ("panel/assets/deeper/style.css", os.path.join(extra, "deeper", "style.css"), False)):
            with self.subTest(name=name):
                path = os.path.join(lib, name)
                self.assertFalse(os.path.islink(path), f"{name} is packaged as a link to {os.readlink(path)}"
                                 if os.path.islink(path) else "")
                self.assertTrue(os.path.isfile(path), f"{name} is not in the package")
                self.assertEqual(os.access(path, os.X_OK), executable)
                if not executable:
                    with open(path, "rb") as packaged, open(source, "rb") as original:
                        self.assertEqual(packaged.read(), original.read())
        for folder in ("panel", "panel/assets", "panel/assets/deeper"):
            with self.subTest(folder=folder):
                path = os.path.join(lib, folder)
                self.assertFalse(os.path.islink(path), f"{folder} is packaged as a link")
                self.assertTrue(os.path.isdir(path), f"{folder} is not in the package")
                self.assertEqual(os.stat(path).st_mode & 0o7777, 0o755)
        # What is packaged is the stand-in itself: it runs and speaks as the stand-in does.
        run = subprocess.run([os.path.join(lib, "vedod-ezar-ezuv"), "tray"], input="", capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('{"type":"status","state":"starting"}', run.stdout)

    def test_no_package_without_the_core_sidecar(self):
        empty = os.path.join(self.work, "empty")
        out = os.path.join(self.work, "out-without")
        os.mkdir(empty)
        os.mkdir(out)
        made = make_package(empty, out)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn(f"The core sidecar {empty}/vedod-ezar-ezuv is missing: the program cannot start without it, "
                      "so it is neither installed nor packaged.", " ".join((made.stdout + made.stderr).split()))
        self.assertEqual([name for name in os.listdir(out) if name.endswith(".deb")], [])


if __name__ == "__main__":
    unittest.main()
