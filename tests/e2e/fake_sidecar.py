#!/usr/bin/env python3
"""A scripted stand-in for the core sidecar, for the end-to-end tests.

The tests copy the program into a folder of their own and put this file beside
it under the name vedod-ezar-ezuv. It reads its script from the file named by
FAKE_SIDECAR_SCRIPT, one JSON object per line, and runs the steps in order:

  {"out": "<text>"}       write the text to standard output as it is (add "\\n" yourself)
  {"out_hex": "<hex>"}    write raw bytes to standard output (CR LF, invalid UTF-8, ...)
  {"err": "<text>"}       the same for standard error
  {"err_hex": "<hex>"}
  {"wait_for": "<text>", "timeout": <s>}
                          wait until a line received on standard input contains the text
                          (lines received before the step count too); after the timeout
                          (default 10 s) the fake exits with code 3
  {"sleep": <s>}          sleep
  {"exit": <code>}        exit at once with that code
  {"spawn_grandchild": true, "keep_streams": <bool>}
                          start a process of its own that sleeps for an hour and write
                          its pid to grandchild.pid in the record folder; with
                          keep_streams it holds the fake's standard output and error
                          (default: all three streams on /dev/null)
  {"out_repeat": "<text>", "count": <n>}
                          write the text n times to standard output in one go, "{i}"
                          in it replaced by the number of each copy from 0
  {"err_repeat": "<text>", "count": <n>}
                          the same for standard error
  {"background": [<step>, ...]}
                          runs those steps in order on a thread of its own while the script
                          goes on (a flood of standard error that waits on its pipe while
                          standard output goes on)
  {"close_stdin": true}   close its standard input (use with FAKE_SIDECAR_READ_STDIN=0)
  {"wait_unread": <bytes>, "timeout": <s>}
                          wait until at least that many bytes wait unread in its standard
                          input (use with FAKE_SIDECAR_READ_STDIN=0); after the timeout
                          (default 60 s) the fake exits with code 3
  {"wait_file": "<name>", "timeout": <s>}
                          wait until the file appears in the record folder (default 600 s)
  {"mark": "<name>"}      write the record file <name> (the time, as JSON)

Into the folder FAKE_SIDECAR_RECORD it writes argv.json (its arguments after the
program path), env.json (the three ZADER_ODOR_* variables, null when unset),
fds.json (the file descriptors it started with, each with what it refers to) and
stdin.log (every line read from standard input, as it arrives, flushed per line).

After its script it keeps reading standard input until end of file, then exits 0.
With FAKE_SIDECAR_READ_STDIN=0 it never reads its standard input, and after its
script it waits until it is killed.
"""

import fcntl
import json
import os
import struct
import subprocess
import termios
import sys
import threading
import time

ENV_NAMES = ("ZADER_ODOR_HOST_BUNDLE", "ZADER_ODOR_PANEL_DIR", "ZADER_ODOR_APP_VERSION")

record = os.environ.get("FAKE_SIDECAR_RECORD") or "."
received = []
received_changed = threading.Condition()
stdin_closed = threading.Event()


def write_file(name, text):
    """Writes a record file whole: a reader sees it complete or not at all."""
    path = os.path.join(record, name)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.rename(path + ".part", path)


def write_record(name, value):
    write_file(name, json.dumps(value))


def read_stdin():
    with open(os.path.join(record, "stdin.log"), "ab") as log:
        for line in sys.stdin.buffer:
            log.write(line)
            log.flush()
            with received_changed:
                received.append(line.decode("utf-8", "replace"))
                received_changed.notify_all()
    stdin_closed.set()
    with received_changed:
        received_changed.notify_all()


def emit(stream, data):
    stream.write(data)
    stream.flush()


def open_fds():
    """The descriptors open now; the one that lists them is closed again by then."""
    found = {}
    for name in os.listdir("/proc/self/fd"):
        try:
            found[name] = os.readlink("/proc/self/fd/" + name)
        except OSError:
            pass
    return found


def unread_stdin():
    return struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0\0\0\0"))[0]


def give_up(what):
    emit(sys.stderr.buffer, ("fake sidecar: gave up waiting for %s\n" % what).encode())
    os._exit(3)


def wait_unread(count, timeout):
    deadline = time.monotonic() + timeout
    while unread_stdin() < count:
        if time.monotonic() > deadline:
            give_up("%d unread bytes" % count)
        time.sleep(0.01)


def wait_file(name, timeout):
    deadline = time.monotonic() + timeout
    while not os.path.exists(os.path.join(record, name)):
        if time.monotonic() > deadline:
            give_up(name)
        time.sleep(0.01)


def repeated(text, count):
    if "{i}" not in text:
        return text.encode("utf-8") * count
    return "".join(text.replace("{i}", str(i)) for i in range(count)).encode("utf-8")


def wait_for(text, timeout):
    deadline = time.monotonic() + timeout
    with received_changed:
        while not any(text in line for line in received):
            left = deadline - time.monotonic()
            if left <= 0 or stdin_closed.is_set():
                emit(sys.stderr.buffer, ("fake sidecar: gave up waiting for %r\n" % text).encode())
                os._exit(3)
            received_changed.wait(left)


def run(step):
    if "background" in step:
        threading.Thread(target=run_all, args=(step["background"],), daemon=True).start()
    elif "out" in step:
        emit(sys.stdout.buffer, step["out"].encode("utf-8"))
    elif "out_hex" in step:
        emit(sys.stdout.buffer, bytes.fromhex(step["out_hex"]))
    elif "err" in step:
        emit(sys.stderr.buffer, step["err"].encode("utf-8"))
    elif "err_hex" in step:
        emit(sys.stderr.buffer, bytes.fromhex(step["err_hex"]))
    elif "wait_for" in step:
        wait_for(step["wait_for"], step.get("timeout", 10))
    elif "sleep" in step:
        time.sleep(step["sleep"])
    elif "exit" in step:
        os._exit(step["exit"])
    elif "out_repeat" in step:
        emit(sys.stdout.buffer, repeated(step["out_repeat"], step["count"]))
    elif "err_repeat" in step:
        emit(sys.stderr.buffer, repeated(step["err_repeat"], step["count"]))
    elif step.get("close_stdin"):
        os.close(0)
    elif "wait_unread" in step:
        wait_unread(step["wait_unread"], step.get("timeout", 60))
    elif "wait_file" in step:
        wait_file(step["wait_file"], step.get("timeout", 600))
    elif "mark" in step:
        write_record(step["mark"], time.time())
    elif step.get("spawn_grandchild"):
        kept = None if step.get("keep_streams") else subprocess.DEVNULL
        grandchild = subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL, stdout=kept, stderr=kept)
        write_file("grandchild.pid", str(grandchild.pid))
    else:
        emit(sys.stderr.buffer, ("fake sidecar: unknown step %r\n" % step).encode())


def run_all(steps):
    for step in steps:
        run(step)


def main():
    fds = open_fds()
    write_record("argv.json", sys.argv[1:])
    write_record("env.json", {name: os.environ.get(name) for name in ENV_NAMES})
    write_record("fds.json", fds)
    reading = os.environ.get("FAKE_SIDECAR_READ_STDIN") != "0"
    if reading:
        threading.Thread(target=read_stdin, daemon=True).start()
    script = os.environ.get("FAKE_SIDECAR_SCRIPT")
    if script:
        with open(script) as f:
            for line in f:
                if line.strip():
                    run(json.loads(line))
    if not reading:
        threading.Event().wait()
    stdin_closed.wait()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
