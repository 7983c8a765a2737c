"""Reading an update manifest at its 4 MiB size bound, against the JSON library.

The probe builds manifests of many small parts, reads each with the program's
manifest reader and with nlohmann's plain parse of the same bytes (which finds
no repeated keys and has no depth bound), and reports the best of a few runs of
each, and what the program's read did to the memory of a process of its own.
"""

import itertools
import json
import os
import subprocess
import sys

BUILD_DIR = os.environ.get("RURI_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


def main():
    probe = os.path.join(BUILD_DIR, "manifest_bench_probe")
    if not os.path.exists(probe):
        sys.exit(f"{probe} is missing: build first")
    for which in itertools.count():
        run = subprocess.run([probe, str(which)], check=True, capture_output=True, text=True, timeout=600)
        if not run.stdout:
            break
        shape = json.loads(run.stdout)
        mib = shape["bytes"] / (1 << 20)
        mb = shape["bytes"] / 1e6
        outcome = "read" if shape["read"] else "refused"
        print(f"{shape['shape']}: {mib:.0f} MiB {outcome} in {shape['seconds'] * 1000:.1f} ms"
              f" ({mb / shape['seconds']:.1f} MB/s); memory +{shape['peak_kib'] / 1024:.1f} MiB at the peak,"
              f" +{shape['after_kib'] / 1024:.1f} MiB after")
        if shape["library_seconds"]:
            print(f"  nlohmann plain parse of the same bytes: {shape['library_seconds'] * 1000:.1f} ms"
                  f" ({mb / shape['library_seconds']:.1f} MB/s); ratio (reader / plain parse):"
                  f" {shape['seconds'] / shape['library_seconds']:.2f}")


if __name__ == "__main__":
    main()
