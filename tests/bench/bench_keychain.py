"""Keychain round trip through the program, against direct libsecret look-ups.

Both run in one private desktop with a real gnome-keyring-daemon: the probe,
started by the program as its core sidecar, times each "get" request from
writing the request line to reading the reply line; then the same probe looks
the entry up directly through libsecret the same number of times.
"""

import json
import os
import shutil
import subprocess
import sys

BUILD_DIR = os.environ.get("RURI_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import SIDECAR_NAME, Desktop, Program, wait_until  # noqa: E402

COUNT = int(os.environ.get("RURI_BENCH_COUNT", "1000"))


def milliseconds(seconds):
    return f"{seconds * 1000:.3f} ms"


def main():
    probe = os.path.join(BUILD_DIR, "keychain_bench_probe")
    if not os.path.exists(probe):
        sys.exit(f"{probe} is missing: build first")
    with Desktop(keyring=True) as desktop:
        program = Program(desktop, with_sidecar=False)
        shutil.copy2(probe, os.path.join(program.folder, SIDECAR_NAME))
        result_path = os.path.join(program.record, "keychain.json")
        program.start(env={"RURI_BENCH_RESULT": result_path, "RURI_BENCH_COUNT": str(COUNT)})
        wait_until(lambda: os.path.exists(result_path) and os.path.getsize(result_path) > 0, timeout=300,
                   what=f"{COUNT} keychain round trips")
        with open(result_path) as f:
            through_program = json.load(f)
        program.stop()
        direct, answer, memory_answer, memory_libsecret = (json.loads(subprocess.run(
            [probe, mode], env=dict(desktop.env, RURI_BENCH_COUNT=str(COUNT)), check=True, capture_output=True,
            text=True, timeout=300).stdout) for mode in ("direct", "answer", "memory-answer", "memory-libsecret"))
    for name, run in (("keychain round trip through the program", through_program),
                      ("direct libsecret look-up", direct),
                      ("the program's answer called in-process", answer)):
        print(f"{name}: {run['count']} gets, {run['total_s']:.3f} s in all, median {milliseconds(run['median_s'])},"
              f" p99 {milliseconds(run['p99_s'])}")
    print(f"ratio (round trip / direct look-up, total time): {through_program['total_s'] / direct['total_s']:.2f}")
    for name, run in (("the program's answer", memory_answer),
                      ("libsecret's read by object path (the former way)", memory_libsecret)):
        print(f"resident memory over {run['reads']} reads, {name}: {run['grown_kb']:+d} KB"
              f" ({run['grown_kb'] * 1024 / run['reads']:.1f} bytes a read, from {run['before_kb']} KB)")
    print(f"ratio (growth of the program's answer / growth of the former way):"
          f" {memory_answer['grown_kb'] / max(memory_libsecret['grown_kb'], 1):.3f}")


if __name__ == "__main__":
    main()
