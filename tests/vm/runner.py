#!/usr/bin/env python3
"""Runs the checks of tests/vm/checks.sh in the test machine and judges them.

The guest drives: it asks for a simulator behind a port, runs zirctl and
reports each check as a line on its console. This side answers its requests
(the monitor for the USB adapter and the ports, the simulators' state), cuts
the simulator's log at each check, runs the same command against a
simulator on a pseudo-terminal, and prints one line per check and a closing
line "N passed, M failed". Exit status 1 when a check failed; 2 when none did
but the test machine itself failed (QEMU ended before the checks were done:
a line "MACHINE FAILED ..." says how, with its signal or status and its core).
"""

import argparse
import base64
import os
import queue
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import judge  # noqa: E402
from machine import Machine, MonitorError, run_archive  # noqa: E402
from reference import Reference  # noqa: E402
from simulator import Simulator  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ADAPTER_SERIAL = "ZIR12345"
# A fill source: Windows-1250 text, a blank line, CR LF and LF line ends and a
# last line without one.
SOURCE = (b"Z\xe1znam 1\r\nP\xf8\xedli\xb9 \x9elu\xbbou\xe8k\xfd k\xf9\xf2 \xfap\xecl\r\n\r\n"
          b"\xf8\xe1dek s LF\nposledn\xed \xf8\xe1dek bez konce")
# Fields of a check line that hold base64.
ENCODED = {"out", "err", "line", "usb", "held", "raw", "capdata"}


class Results:
    """Prints verdicts and observations in the order they were asked for; the
    pty runs that some verdicts wait for happen on a worker meanwhile."""

    def __init__(self):
        self.jobs = queue.Queue()
        self.passed = self.failed = 0
        self.worker = threading.Thread(target=self._work, daemon=True)
        self.worker.start()

    def _work(self):
        while True:
            job = self.jobs.get()
            if job is None:
                return
            try:
                verdict = job()
            except Exception as e:  # a broken check is a failed one
                verdict = (False, "%s: %s" % (getattr(job, "title", "check"), e))
            if isinstance(verdict, str):
                print("info: " + verdict, flush=True)
            elif verdict:
                ok, text = verdict
                self.passed += ok
                self.failed += not ok
                print(("PASS " if ok else "FAIL ") + text, flush=True)

    def add(self, job, title="check"):
        job.title = title
        self.jobs.put(job)

    def info(self, text):
        self.add(lambda: text)

    def fail(self, text):
        self.add(lambda: (False, text))

    def finish(self):
        self.jobs.put(None)
        self.worker.join()


def decode(fields):
    report = {}
    for token in fields:
        key, _, value = token.partition("=")
        if key in ENCODED:
            report[key] = base64.b64decode(value) if value else b""
        elif key in ("status", "ms"):
            report[key] = int(value)
        elif key == "args":
            raw = base64.b64decode(value)
            report[key] = [a.decode("utf-8") for a in raw.split(b"\0")[:-1]]
        else:
            report[key] = value
    for key in ("err", "line"):
        if key in report:
            report[key] = report[key].decode("utf-8", "replace")
    report.setdefault("args", [])
    return report


class Runner:
    def __init__(self, options):
        self.o = options
        self.folder = options.work
        self.zirctl = os.path.abspath(os.path.join(options.build, "cli", "zirctl"))
        self.zirsim = os.path.abspath(os.path.join(options.build, "sim", "zirsim"))
        self.results = Results()
        self.source = os.path.join(self.folder, "source.txt")
        with open(self.source, "wb") as f:
            f.write(SOURCE)
        self.reference = Reference(self.zirctl, self.zirsim, self.folder, self.source)
        self.sims = {}
        self.marks = {}
        self.serial_sessions = 0
        self.acked_at_unplug = None
        self.done = False

    # ---- the archive of this run ------------------------------------------

    def initrd(self):
        return run_archive(self.o.base, self.folder, {"/checks/run.sh": os.path.join(HERE, "checks.sh"),
                                                      "/checks/source.txt": self.source})

    # ---- simulators behind the guest's ports ------------------------------

    def new_sim(self, port, options):
        self.serial_sessions += 1
        sim = Simulator(self.zirsim, self.folder, "%s%d" % (port, self.serial_sessions), options)
        self.marks[port] = 0
        return sim

    def session(self, port, interface, extra):
        options = ["--interface", interface] + extra
        old = self.sims.get(port)
        sim = self.new_sim(port, options)
        if port == "uart":
            self.machine.move_uart(sim.link)
        else:
            self.machine.move_usb(sim.link, behind=old)
        self.sims[port] = sim
        if old:
            old.stop()
        self.results.add(lambda: self.reference.session(port, options), "session")

    # ---- requests ---------------------------------------------------------

    def check(self, name, fields):
        guest = decode(fields)
        port = name.split("/")[0]
        port = port if port in self.sims else "usb"
        sim = self.sims[port]
        end = sim.settle()
        events = sim.events(self.marks[port], end)
        self.marks[port] = end
        state = sim.state()
        if name == "ports":
            self.results.add(lambda: judge.ports(guest), name)
        elif name.endswith("/flock"):
            self.results.add(lambda: judge.flock(name, guest, events), name)
        elif "/unplug" in name:
            acked = self.acked_at_unplug
            self.acked_at_unplug = None
            if guest.get("raw"):
                self.results.info("%s: a program beside saw %s" % (name, guest["raw"].decode().strip()))
            self.results.add(lambda: judge.unplug(name, guest, acked, state), name)
        else:
            def compare():
                guest["pty_capture"] = self.reference.capture_path(guest["args"])
                return judge.step(name, guest, events, state, self.reference.run(guest["args"]))
            self.results.add(compare, name)

    def request(self, words):
        verb, args = words[0], words[1:]
        if verb == "session":
            self.session(args[0], args[1], args[2:])
        elif verb == "check":
            self.check(args[0], args[1:])
        elif verb == "unplug":
            started = time.monotonic()
            self.machine.unplug(behind=self.sims["usb"])
            self.acked_at_unplug = self.sims["usb"].state()["counters"]["linesAcked"]
            self.results.info("usb: unplugged in %d ms" % ((time.monotonic() - started) * 1000))
        elif verb == "plug":
            self.machine.plug()
        elif verb == "done":
            self.done = True
        else:
            raise ValueError("unknown request " + verb)
        return ""

    # ---- the run ------------------------------------------------------------

    def run(self):
        started = time.monotonic()
        initrd = self.initrd()
        self.sims["uart"] = self.new_sim("uart", [])
        self.sims["usb"] = self.new_sim("usb", [])
        self.machine = Machine(self.o.kernel, initrd, self.folder, self.sims["uart"].link,
                               self.sims["usb"].link, ADAPTER_SERIAL)
        deadline = started + self.o.timeout
        last = ""
        first_line = None
        with open(os.path.join(self.folder, "console.log"), "w") as console:
            while True:
                line = self.machine.read_line(max(0.1, deadline - time.monotonic()))
                if line is None or (line == "" and time.monotonic() >= deadline):
                    break
                if line == "":
                    continue
                if first_line is None:
                    first_line = time.monotonic() - started
                console.write(line + "\n")
                console.flush()
                last = line
                if line.startswith("@@INFO "):
                    self.results.info(line[7:])
                elif line.startswith("@@HOST "):
                    try:
                        answer = self.request(line[7:].split())
                        self.machine.answer("@@OK " + answer)
                    # OSError: QEMU's monitor went away (QEMU ended); what it
                    # said comes at the end.
                    except (MonitorError, RuntimeError, ValueError, IndexError, KeyError, OSError) as e:
                        self.results.info("request \"%s\" failed: %s" % (line[7:60], e))
                        try:
                            self.machine.answer("@@ERR %s" % e)
                        except OSError:
                            break
                    if self.done:
                        break
        # A machine that ends before its checks are done failed itself (QEMU
        # crashed, or the guest's script gave up); one still running at the
        # deadline waits on something in it, most likely a command that hangs.
        machine_failure = None
        if not self.done:
            machine_failure = self.machine.ended(wait=0 if line == "" else 30)
            if not machine_failure:
                self.results.fail("the checks did not end within %.0f s; the machine's last line: %s" % (
                    self.o.timeout, last[:200]))
        stderr = self.machine.stop()
        if stderr.strip():
            self.results.info("qemu said: " + stderr.strip().replace("\n", " | ")[:300])
        for sim in self.sims.values():
            sim.stop()
        self.results.finish()
        self.reference.stop()
        if self.reference.refusals:
            print("info: the pty refused %d openings with parity left in force by the run before; each was "
                  "run again once parity was cleared" % self.reference.refusals)
        print("info: first console line after %.1f s, all done in %.1f s" % (first_line or 0,
                                                                            time.monotonic() - started))
        if machine_failure:
            print("MACHINE FAILED before its checks were done, at its line \"%s\": %s" % (last[:100], machine_failure),
                  flush=True)
        print("%d passed, %d failed%s" % (self.results.passed, self.results.failed,
                                          ", the test machine failed" if machine_failure else ""), flush=True)
        if self.results.failed or not (self.results.passed or machine_failure):
            return 1
        return 2 if machine_failure else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder with cli/zirctl and sim/zirsim")
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--base", required=True, help="the base archive from make-initramfs.sh")
    parser.add_argument("--work", required=True, help="a folder for this run (emptied)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds for the whole run")
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)
    if os.path.exists(options.work):
        shutil.rmtree(options.work)
    os.makedirs(options.work)
    sys.exit(Runner(options).run())


if __name__ == "__main__":
    main()
