"""A zirsim process on the host, and what it saw: its state and its log.

The log is read by byte offset, so that the events of one command can be cut
out of it; `wire()` turns a slice of events into a form that does not depend
on how the bytes were split into reads or on when they came.
"""

import contextlib
import fcntl
import json
import os
import signal
import struct
import subprocess
import termios
import time


class Simulator:
    def __init__(self, zirsim, folder, name, options):
        self.folder = folder
        self.name = name
        self.options = list(options)
        self.link = os.path.join(folder, name)
        self.log_path = self.link + ".log"
        self.state_path = self.link + ".state"
        for path in (self.link, self.log_path, self.state_path):
            if os.path.lexists(path):
                os.unlink(path)
        self.process = subprocess.Popen(
            [zirsim, "--link", self.link, "--log", self.log_path, "--state", self.state_path] + self.options,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.slave = self.process.stdout.readline().decode().strip()
        if not self.slave.startswith("/dev/"):
            raise RuntimeError("zirsim %s did not start: %s" % (name, self.process.stderr.read().decode()))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def waiting(self):
        """The bytes sent that the other end of the pseudo-terminal has not
        read yet (the input queue of the slave side)."""
        fd = os.open(self.slave, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
        finally:
            os.close(fd)

    @contextlib.contextmanager
    def held(self, limit=5.0):
        """The simulator stopped (SIGSTOP) for the block, which starts once the
        other end has read all it sent: the queue empty twice, 20 ms apart
        (bytes on their way through the kernel come in between). RuntimeError,
        and no block, when that end has not read it all within `limit`."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            deadline = time.monotonic() + limit
            empty = 0
            while empty < 2:
                left = self.waiting()
                if left and time.monotonic() > deadline:
                    raise RuntimeError("%d bytes of zirsim %s were still unread after %.0f s" % (
                        left, self.name, limit))
                empty = 0 if left else empty + 1
                time.sleep(0.02)
            yield
        finally:
            self.process.send_signal(signal.SIGCONT)

    def state(self):
        """The state the simulator writes on SIGUSR1."""
        if os.path.exists(self.state_path):
            os.unlink(self.state_path)
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open(self.state_path) as f:
                    return json.load(f)
            except (FileNotFoundError, json.JSONDecodeError):
                time.sleep(0.02)
        raise RuntimeError("zirsim %s wrote no state" % self.name)

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except FileNotFoundError:
            return 0

    def settle(self, quiet=0.3, limit=5.0):
        """Waits until the log has not grown for `quiet` seconds; its size."""
        deadline = time.monotonic() + limit
        size = self.log_size()
        still_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = self.log_size()
            if now != size:
                size, still_since = now, time.monotonic()
            elif time.monotonic() - still_since >= quiet:
                break
        return size

    def events(self, start, end):
        with open(self.log_path, "rb") as f:
            f.seek(start)
            data = f.read(end - start)
        return [json.loads(line) for line in data.decode("utf-8").splitlines() if line.strip()]


# Fields that say when, not what.
_TIMING = {"t", "at", "due"}
# Events that count what came in one read: merged with their neighbours.
_SUMMED = {"overflow", "lineError"}


def wire(events):
    """(segments, others): the bytes received as runs of (line, baud, stop,
    hex), and every other event without its timing, in order."""
    segments, others = [], []
    for e in events:
        kind = e.get("ev")
        if kind == "rx":
            key = (e["line"], e["baud"], e["stop"])
            if segments and segments[-1][0] == key:
                segments[-1][1] += " " + e["bytes"]
            else:
                segments.append([key, e["bytes"]])
            continue
        if kind in ("start", "stop"):
            continue
        event = {k: v for k, v in e.items() if k not in _TIMING}
        if kind == "send" and event.get("what") == "clock":
            # The device's clock runs on: the time in it says when it was read.
            event["bytes"] = "(the clock)"
        last = others[-1] if others else None
        if kind in _SUMMED and last and last.get("ev") == kind and last.get("baud") == event.get("baud"):
            last["count"] += event["count"]
            if "total" in event:
                last["total"] = event["total"]
            continue
        others.append(event)
    return [(k, h) for k, h in segments], others


def received_bytes(events):
    return sum(len(e["bytes"].split()) for e in events if e.get("ev") == "rx")


def test_line(number):
    """The simulator's numbered 56-byte test line."""
    n = b"%04d" % (number % 10000)
    return n + "**Testovací sekvence pro testování ZIR 01/02**".encode("cp1250") + n + b"\r\n"


# The parts of the state that the commands decide (not the clock, which runs).
STATE_KEYS = ("memory", "dataLine", "sync", "insertMode", "counters")


def state_difference(a, b):
    """The first part of the state in which a and b differ, or None."""
    for key in STATE_KEYS:
        if a.get(key) != b.get(key):
            if isinstance(a.get(key), dict):
                for sub in sorted(set(a[key]) | set(b.get(key) or {})):
                    if a[key].get(sub) != (b.get(key) or {}).get(sub):
                        return "%s.%s %s vs %s" % (key, sub, a[key].get(sub), (b.get(key) or {}).get(sub))
            if key == "memory":
                return "memory %d vs %d bytes" % (len(a[key].split()), len(b[key].split()))
            return "%s %s vs %s" % (key, a.get(key), b.get(key))
    return None
