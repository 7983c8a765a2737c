"""scripts/package refuses without the core sidecar at once: before anything is installed or built."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "package")

# Every program that installing or building would start; each one only notes that it ran.
TOOLS = ("cmake", "cpack", "ctest", "make", "ninja", "cc", "c++", "gcc", "g++", "clang", "apt-get", "apt",
         "sudo", "dpkg", "dpkg-query", "npm")
STUB = '#!/bin/sh\necho "$(basename "$0") $*" >> "$RURI_CALLS"\nexit 97\n'


def missing_message(folder):
    return (f"The core sidecar {folder}/vedod-ezar-ezuv is missing: the program cannot start without it, "
            "so it is neither installed nor packaged. Put vedod-ezar-ezuv (with dedoz-ozez-ered.jsx and the panel "
            f"folder) into {folder}, or name the folder that holds them with the CMake option "
            "RURI_CORE_SIDECAR_DIR or the environment variable of that name.")


class PackageCommand(unittest.TestCase):
    def setUp(self):
        # A checkout of its own: scripts/package beside a setup that only notes that it ran.
        self.work = tempfile.mkdtemp(prefix="ruri-package-command-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.checkout = os.path.join(self.work, "checkout")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        shutil.copy2(PACKAGE, os.path.join(self.checkout, "scripts", "package"))
        stubs = os.path.join(self.work, "stubs")
        os.mkdir(stubs)
        for name in TOOLS:
            with open(os.path.join(stubs, name), "w") as f:
                f.write(STUB)
            os.chmod(os.path.join(stubs, name), 0o755)
        shutil.copy2(os.path.join(stubs, "cmake"), os.path.join(self.checkout, "scripts", "setup"))
        self.calls = os.path.join(self.work, "calls")
        self.env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], RURI_CALLS=self.calls)
        self.env.pop("RURI_CORE_SIDECAR_DIR", None)

    def package(self, *arguments, env=None):
        started = time.monotonic()
        run = subprocess.run([os.path.join(self.checkout, "scripts", "package"), *arguments], cwd=self.work,
                             env=dict(self.env, **(env or {})), capture_output=True, text=True, timeout=60)
        took = time.monotonic() - started
        calls = open(self.calls).read().splitlines() if os.path.exists(self.calls) else []
        return run, calls, took

    def test_refuses_before_installing_or_building(self):
        def folder(name, make):
            path = os.path.join(self.work, name)
            os.mkdir(path)
            make(path)
            return path

        def nothing(path):
            pass

        cases = {
            "no binaries folder": ((), None, os.path.join(self.checkout, "binaries")),
        }
        empty = folder("empty", nothing)
        cases["an empty folder named by the environment"] = ((), {"RURI_CORE_SIDECAR_DIR": empty}, empty)
        cases["an empty folder named by the CMake option"] = ((f"-DRURI_CORE_SIDECAR_DIR={empty}",), None, empty)
        cases["an empty folder named by the typed CMake option"] = (
            (f"-DRURI_CORE_SIDECAR_DIR:PATH={empty}",), None, empty)
        cases["a relative folder"] = ((), {"RURI_CORE_SIDECAR_DIR": "empty"}, empty)
        directory = folder("directory", lambda path: os.mkdir(os.path.join(path, "vedod-ezar-ezuv")))
        cases["a folder in the sidecar's place"] = ((), {"RURI_CORE_SIDECAR_DIR": directory}, directory)
        dangling = folder("dangling", lambda path: os.symlink("../nowhere/vedod-ezar-ezuv",
                                                              os.path.join(path, "vedod-ezar-ezuv")))
        cases["a link to nothing"] = ((), {"RURI_CORE_SIDECAR_DIR": dangling}, dangling)
        for name, (arguments, env, expected) in cases.items():
            with self.subTest(name):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                run, calls, took = self.package(*arguments, env=env)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(" ".join(run.stderr.split()), missing_message(expected))
                self.assertEqual(calls, [], "started before the check")
                self.assertFalse(os.path.exists(os.path.join(self.checkout, "build-package")))
                self.assertLess(took, 10)

    def test_goes_on_with_a_core_sidecar_that_is_a_link(self):
        real = os.path.join(self.work, "build")
        os.mkdir(real)
        with open(os.path.join(real, "vedod-ezar-ezuv"), "w") as f:
            f.write("#!/bin/sh\n")
        binaries = os.path.join(self.checkout, "binaries")
        os.mkdir(binaries)
        os.symlink("../../build/vedod-ezar-ezuv", os.path.join(binaries, "vedod-ezar-ezuv"))
        run, calls, _ = self.package()
        # The set-up (here a stand-in that fails) is the first step after the check.
        self.assertEqual(run.returncode, 97, run.stderr)
        self.assertEqual(calls, ["setup package"])
        self.assertNotIn("is missing", run.stderr)

    def test_refuses_a_resource_that_links_to_nothing(self):
        binaries = os.path.join(self.checkout, "binaries")
        os.mkdir(binaries)
        with open(os.path.join(binaries, "vedod-ezar-ezuv"), "w") as f:
            f.write("#!/bin/sh\n")
        for name in ("dedoz-ozez-ered.jsx", "panel"):
            with self.subTest(name):
                path = os.path.join(binaries, name)
                os.symlink("../nowhere", path)
                run, calls, _ = self.package()
                os.remove(path)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(run.stderr, f"{path} is a symbolic link to nothing, so it cannot be installed or "
                                             "packaged.\n")
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
