"""scripts/check-skips against test results as ctest writes them."""

import os
import subprocess
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-skips")

GTEST_SKIPPED = """[ RUN      ] Suite.Case
x_test.cpp:14: Skipped
{message}
[  SKIPPED ] Suite.Case (0 ms)"""

UNITTEST_RUN = """test_one (test_mod.Case.test_one) ... ok
test_two (test_mod.Case.test_two) ... {verdict}

----------------------------------------------------------------------
Ran 2 tests in 0.010s

OK{summary}"""


def case(name, status="run", output="", skipped=None):
    mark = f'<skipped message="{skipped}"/>' if skipped else ""
    body = output.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return f'<testcase name="{name}" classname="{name}" time="0.1" status="{status}">{mark}' \
           f"<system-out>{body}</system-out></testcase>"


def results(*cases):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="Linux-c++" tests="1">' + "".join(cases) + \
        "</testsuite>"


class CheckSkips(unittest.TestCase):
    def check(self, xml):
        with tempfile.NamedTemporaryFile("w", suffix=".xml") as f:
            f.write(xml)
            f.flush()
            return subprocess.run([CHECK, f.name], capture_output=True, text=True)

    def test_verdicts(self):
        cases = [
            ("every test ran", results(case("A.b", output="[  PASSED  ] 1 test."), case("py_test",
             output=UNITTEST_RUN.format(verdict="ok", summary=""))), 0),
            ("a GoogleTest skip without a reason",
             results(case("A.b"), case("Suite.Case", "notrun", GTEST_SKIPPED.format(message="no bus"),
                                       "SKIP_REGULAR_EXPRESSION_MATCHED")), 1),
            ("a GoogleTest skip with a known reason",
             results(case("Suite.Case", "notrun", GTEST_SKIPPED.format(message="deliberate skip: node-missing"),
                          "SKIP_REGULAR_EXPRESSION_MATCHED")), 0),
            ("a GoogleTest skip naming a reason the check does not know",
             results(case("Suite.Case", "notrun", GTEST_SKIPPED.format(message="deliberate skip: no-time"),
                          "SKIP_REGULAR_EXPRESSION_MATCHED")), 1),
            ("a Python case skipped inside a passing test",
             results(case("py_test", output=UNITTEST_RUN.format(verdict="skipped 'no display'",
                                                                 summary=" (skipped=1)"))), 1),
            ("a Python case skipped with a known reason",
             results(case("py_test", output=UNITTEST_RUN.format(
                 verdict="skipped 'deliberate skip: node-missing'", summary=" (skipped=1)"))), 0),
            ("a test whose program was not built",
             results(case("Suite_NOT_BUILT", "notrun", "Could not find executable", "Unable to find executable")), 1),
            ("a disabled test", results(case("Suite.DISABLED_case", "disabled", "", "Disabled")), 1),
            ("no test at all", results(), 1),
        ]
        for name, xml, code in cases:
            with self.subTest(name):
                run = self.check(xml)
                self.assertEqual(run.returncode, code, run.stderr)
                if code:
                    self.assertIn("FAILED", run.stderr)

    def test_results_that_cannot_be_read_fail(self):
        for text in ("", "<testsuite>", "not xml"):
            with self.subTest(text=text):
                self.assertEqual(self.check(text).returncode, 1)
        self.assertEqual(subprocess.run([CHECK, "/nonexistent/results.xml"], capture_output=True).returncode, 1)


if __name__ == "__main__":
    unittest.main()
