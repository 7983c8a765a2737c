"""Keychain requests of the core sidecar answered by the real program from a real Secret Service."""

import json
import os
import subprocess
import unittest

from harness import Desktop, Program, wait_until

SECRET = 'line one\nline "two" \\ é ✓ 😀'
LONG_KEY = "k" * 514


def request(request_id, op, key, value=None):
    line = {"id": request_id, "op": op, "key": key}
    if value is not None:
        line["value"] = value
    return {"out": json.dumps(line) + "\n"}


def run_requests(desktop, steps, count):
    """Runs the fake sidecar's requests one after another and returns the replies by id."""
    script = []
    for number, step in enumerate(steps, 1):
        script.append(step)
        script.append({"wait_for": f'"id":"{number}"', "timeout": 60})
    program = Program(desktop, sidecar_script=script).start()
    wait_until(lambda: len(program.received()) >= count, what=f"{count} replies")
    replies = {}
    for line in program.received():
        reply = json.loads(line)
        replies[reply["id"]] = reply
    return program, replies


class KeychainThroughTheProgram(unittest.TestCase):
    def test_requests_are_answered_from_the_secret_service(self):
        with Desktop(keyring=True) as desktop:
            steps = [
                request("1", "get", "token"),
                request("2", "set", "token", SECRET),
                request("3", "get", "token"),
                request("4", "set", "empty"),
                request("5", "get", "empty"),
                request("6", "delete", "never-stored"),
                request("7", "GET", "token"),
                request("8", "frobnicate", LONG_KEY),
                request("9", "set", "", "for the empty key"),
                request("10", "get", ""),
                request("11", "delete", "token"),
                request("12", "get", "token"),
            ]
            program, replies = run_requests(desktop, steps, len(steps))
            expected = {
                "1": {"id": "1", "ok": True},
                "2": {"id": "2", "ok": True},
                "3": {"id": "3", "ok": True, "value": SECRET},
                "4": {"id": "4", "ok": True},
                "5": {"id": "5", "ok": True, "value": ""},
                "6": {"id": "6", "ok": True},
                "7": {"id": "7", "ok": False, "error": 'unknown shell-ipc op "GET"'},
                "8": {"id": "8", "ok": False,
                      "error": "Value of 'user' is longer than the platform limit of 513 chars"},
                "9": {"id": "9", "ok": True},
                "10": {"id": "10", "ok": True, "value": "for the empty key"},
                "11": {"id": "11", "ok": True},
                "12": {"id": "12", "ok": True},
            }
            self.assertEqual(replies, expected)
            # Each reply is one compact line.
            self.assertIn('{"id":"3","ok":true,"value":"line one\\nline \\"two\\" \\\\ é ✓ 😀"}',
                          program.received())
            diagnostics = program.stderr()
            for text in ("token", "line one", "for the empty key", LONG_KEY):
                self.assertNotIn(text, diagnostics)

    def test_an_item_stored_by_secret_tool_is_the_entry(self):
        attributes = ["service", "io.rorav.ruri.app", "user", "tool-key", "target", "tool-key.io.rorav.ruri.app"]
        with Desktop(keyring=True) as desktop:
            def secret_tool(*arguments, secret=None):
                return subprocess.run(["secret-tool", *arguments], input=secret, env=desktop.env, check=True,
                                      capture_output=True, text=True, timeout=30).stdout

            secret_tool("store", "--label=x", *attributes, secret="from secret-tool")
            steps = [
                request("1", "get", "tool-key"),
                request("2", "set", "tool-key", "ours now"),
            ]
            _, replies = run_requests(desktop, steps, len(steps))
            self.assertEqual(replies, {"1": {"id": "1", "ok": True, "value": "from secret-tool"},
                                       "2": {"id": "2", "ok": True}})
            # Replaced in place: one item, still with its own label.
            found = secret_tool("search", "--all", *attributes)
            self.assertEqual(found.count("label = "), 1, found)
            self.assertIn("label = x\n", found)
            self.assertEqual(secret_tool("lookup", *attributes), "ours now")

    def test_without_a_secret_service_every_request_says_so(self):
        with Desktop(keyring=False) as desktop:
            program, replies = run_requests(desktop, [request("1", "get", "token"),
                                                      request("2", "set", "token", "s3cret")], 2)
            for reply_id in ("1", "2"):
                self.assertFalse(replies[reply_id]["ok"])
                self.assertTrue(replies[reply_id]["error"].startswith("Couldn't access platform storage: "),
                                replies[reply_id])
            self.assertNotIn("s3cret", program.stderr())


if __name__ == "__main__":
    unittest.main()
