#!/usr/bin/env python3
"""Power cuts during an emptying: is every line the device saw acknowledged
on the disk afterwards?

Each cut boots the test machine with a fresh ext4 image made on this host as
its disk and a simulator with --feed behind its ttyS1; in the machine
(tests/vm/powercut.sh) zirctl empties the simulator into a capture file on
that disk. At a random moment into the emptying QEMU is killed (SIGKILL:
whatever the machine still held in memory never reaches the image), then
`e2fsck -fy` replays the file system's journal as the next mount would and
`debugfs` reads the capture off the image without booting. Every line the
simulator's log shows acknowledged must be in it.

The cuts with syncing on (the default) come first, spread over the range of
moments so that some fall before the file system's first journal commit
(5 s) and some after; one more cut runs with `[files] sync=false`, which is
expected to lose lines and so shows that the check can fail. Prints one line
per cut and a verdict; exit status 0 when no cut with syncing on lost a line
and the cut without it did, 1 when a cut with syncing on lost a line, 2 when
the run proves nothing either way (a cut could not be made, or the cut
without syncing lost nothing).
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import judge  # noqa: E402
from machine import Machine, run_archive  # noqa: E402
from simulator import Simulator  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = "/capture.txt"  # on the disk, mounted at /mnt/zir in the machine
DATA = "/data"  # the program's data folder (XDG_DATA_HOME) on the disk
IMAGE_SIZE = "256M"
# The moments of the cuts, in seconds after the first acknowledged line.
FIRST_MOMENT, LAST_MOMENT = 1.0, 12.0


class CutFailed(RuntimeError):
    """The cut could not be made as planned: nothing can be said of it."""


class Outcome:
    def __init__(self, number, sync, planned):
        self.number, self.sync, self.planned = number, sync, planned
        self.at = None
        self.acked = []  # the lines acknowledged, in order
        self.found = 0
        self.lost = []  # the numbers of the acknowledged lines not whole in the file
        self.unended = None  # a lost line whose text ends the file, without its CR
        self.notes = []
        self.damage = None
        self.failure = None

    def line(self):
        mode = "sync on" if self.sync else "sync=false"
        if self.failure:
            return "cut %d (%s, planned at %.2f s): not made: %s" % (self.number, mode, self.planned, self.failure)
        text = "cut %d at %.2f s: %d acknowledged, %d in the file, %d lost" % (
            self.number, self.at, len(self.acked), self.found, len(self.lost))
        details = [mode]
        if self.lost:
            details.append("lost " + spans(self.lost))
        if self.unended:
            details.append("%s: its text ends the file, its CR is not there" % spans([self.unended]))
        if self.damage:
            details.append("the file is damaged: " + self.damage)
        return "%s (%s)" % (text, "; ".join(details + self.notes))


def spans(numbers):
    """Line numbers as the lines show them, runs joined: "0001 to 0412, 0415"."""
    runs = []
    for n in numbers:
        if runs and runs[-1][1] + 1 == n:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    def number(n):
        return "%04d" % (n % 10000)
    return ", ".join(number(a) if a == b else "%s to %s" % (number(a), number(b)) for a, b in runs)


def acknowledged(events):
    """The lines the device saw acknowledged, in order: an ACK drops the line
    sent last."""
    last, lines = None, []
    for e in events:
        if e.get("ev") == "line":
            last = bytes.fromhex(e["bytes"].replace(" ", ""))
        elif e.get("ev") == "acked":
            lines.append(last)
    return lines


class PowerCut:
    def __init__(self, options):
        self.o = options
        self.zirsim = os.path.abspath(os.path.join(options.build, "sim", "zirsim"))

    # ---- the disk ---------------------------------------------------------

    def make_image(self, folder):
        """An ext4 file system as mkfs.ext4 makes it for a laptop's disk (4 kB
        blocks), with the program's data folder already in it."""
        tree = os.path.join(folder, "tree")
        os.makedirs(os.path.join(tree, DATA.lstrip("/")))
        image = os.path.join(folder, "disk.img")
        subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-L", "zir", "-d", tree, image, IMAGE_SIZE],
                       check=True, capture_output=True)
        return image

    def read_back(self, image, folder, outcome):
        """What the next mount would find: the capture's bytes, or None when
        there is no capture file."""
        fsck = subprocess.run(["e2fsck", "-fy", image], capture_output=True)
        said = (fsck.stdout + fsck.stderr).decode("utf-8", "replace")
        with open(os.path.join(folder, "e2fsck.txt"), "w") as f:
            f.write(said)
        # 1 and 2: errors corrected; 4 and over: errors left, or e2fsck failed.
        if fsck.returncode >= 4:
            raise CutFailed("e2fsck ended with status %d: %s" % (fsck.returncode, said.strip()[-200:]))
        outcome.notes.append("e2fsck replayed the journal" if "recovering journal" in said
                             else "nothing in the journal to replay")
        cat = subprocess.run(["debugfs", "-R", "cat " + CAPTURE, image], capture_output=True)
        if cat.returncode != 0:
            raise CutFailed("debugfs: %s" % cat.stderr.decode("utf-8", "replace").strip()[-200:])
        if b"not found" in cat.stderr:
            outcome.notes.append("no capture file on the disk")
            return None
        outcome.notes.append("the file holds %d B" % len(cat.stdout))
        dump = os.path.join(folder, "data")
        os.makedirs(dump)
        subprocess.run(["debugfs", "-R", "rdump %s %s" % (DATA, dump), image], capture_output=True)
        files = []
        for root, _, names in os.walk(dump):
            for name in sorted(names):
                path = os.path.join(root, name)
                files.append("%s %d B" % (os.path.relpath(path, os.path.join(dump, DATA.lstrip("/"))),
                                          os.path.getsize(path)))
        if files:
            outcome.notes.append("in the data folder: " + ", ".join(files))
        return cat.stdout

    # ---- one cut ----------------------------------------------------------

    def watch(self, machine, sim, outcome, console):
        """Boots, waits for the emptying to start, and cuts the power the
        planned time after the first acknowledged line."""
        started = time.monotonic()
        first_ack = None
        offset, pending = 0, b""
        last_info = ""
        while True:
            now = time.monotonic()
            if first_ack is not None and now >= first_ack + outcome.planned:
                machine.stop()
                outcome.at = time.monotonic() - first_ack
                return
            if now - started > self.o.timeout:
                raise CutFailed("no emptying after %d s; last: %s" % (self.o.timeout, last_info))
            wait = 0.02 if first_ack is None else min(0.02, max(0.001, first_ack + outcome.planned - now))
            line = machine.read_line(wait)
            if line is None:
                raise CutFailed("the machine ended before the cut; last: " + last_info)
            if line:
                console.write(line + "\n")
                if line.startswith("@@INFO "):
                    last_info = line[7:]
                    if outcome.number == 1:
                        print("info: " + last_info, flush=True)
                elif line.startswith("@@END"):
                    raise CutFailed(last_info)
            if first_ack is None:
                with open(sim.log_path, "rb") as f:
                    f.seek(offset)
                    data = f.read()
                offset += len(data)
                *complete, pending = (pending + data).split(b"\n")
                for text in complete:
                    if b'"acked"' in text and json.loads(text).get("ev") == "acked":
                        first_ack = time.monotonic()
                        break

    def cut(self, number, sync, planned):
        outcome = Outcome(number, sync, planned)
        folder = os.path.join(self.o.work, "cut%d" % number)
        os.makedirs(folder)
        conf = os.path.join(folder, "orvelin.conf")
        with open(conf, "w") as f:
            # Syncing on is the default: that run's file says nothing of it.
            f.write("; Orvelin\n" if sync else "; Orvelin\n[files]\nsync=false\n")
        sim = machine = None
        try:
            image = self.make_image(folder)
            initrd = run_archive(self.o.base, folder, {"/checks/run.sh": os.path.join(HERE, "powercut.sh"),
                                                       "/checks/orvelin.conf": conf})
            sim = Simulator(self.zirsim, folder, "zir", ["--feed"])
            machine = Machine(self.o.kernel, initrd, folder, sim.link, disk=image)
            with open(os.path.join(folder, "console.log"), "w") as console:
                self.watch(machine, sim, outcome, console)
            end = sim.settle()
            outcome.acked = acknowledged(sim.events(0, end))
            counted = sim.state()["counters"]["linesAcked"]
            if counted != len(outcome.acked):
                raise CutFailed("the simulator counts %d lines acknowledged, its log %d" % (
                    counted, len(outcome.acked)))
            sim.stop()
            data = self.read_back(image, folder, outcome)
            whole = set()
            if data is not None:
                # Blocks the file system had given the file before their data
                # was written read back as zero bytes.
                text = data.rstrip(b"\0")
                zeros = len(data) - len(text)
                # A line ends at its CR, as the device tells lines apart, and
                # goes to the file with it before its ACK; the LF after the CR
                # comes to the file with the next line, so a file the cut left
                # may end with the last line's CR.
                pieces = text.split(b"\r\n")
                whole = set(piece + b"\r\n" for piece in pieces[:-1])
                if pieces[-1].endswith(b"\r"):
                    whole.add(pieces[-1][:-1] + b"\r\n")
                _, _, _, _, wrong = judge.read_capture(text)
                damage = ["%d zero bytes at its end" % zeros] if zeros else []
                outcome.damage = "; ".join(damage + ([wrong] if wrong else [])) or None
                data = text
            for ordinal, line in enumerate(outcome.acked, 1):
                if line in whole:
                    outcome.found += 1
                    continue
                # The device dropped the line with its CR: a line without it is
                # not all there.
                outcome.lost.append(ordinal)
                if data and data.endswith(line.rstrip(b"\r\n")):
                    outcome.unended = ordinal
        except (CutFailed, RuntimeError, OSError, subprocess.CalledProcessError) as e:
            outcome.failure = str(e)
        finally:
            if machine:
                machine.stop()
            if sim:
                sim.stop()
        return outcome

    # ---- the run ----------------------------------------------------------

    def run(self):
        started = time.monotonic()
        rng = random.Random(self.o.seed)
        # One moment in each of `cuts` equal parts of the range, so that the
        # cuts fall both before and after the first journal commit.
        width = (LAST_MOMENT - FIRST_MOMENT) / self.o.cuts
        plan = [(True, FIRST_MOMENT + width * (i + rng.random())) for i in range(self.o.cuts)]
        plan.append((False, rng.uniform(FIRST_MOMENT, LAST_MOMENT)))
        print("info: %d cuts with syncing on and 1 with sync=false, seed %d" % (self.o.cuts, self.o.seed),
              flush=True)
        outcomes = []
        for number, (sync, moment) in enumerate(plan, 1):
            outcome = self.cut(number, sync, moment)
            outcomes.append(outcome)
            print(outcome.line(), flush=True)
        return self.verdict(outcomes, time.monotonic() - started)

    def verdict(self, outcomes, seconds):
        made = [o for o in outcomes if not o.failure]
        synced = [o for o in made if o.sync]
        unsynced = [o for o in made if not o.sync]
        def totals(group):
            return sum(len(o.acked) for o in group), sum(len(o.lost) for o in group)
        acked, lost = totals(synced)
        damaged = [o for o in synced if o.damage]
        status = 0
        if lost or damaged:
            status = 1
            text = "FAIL: with syncing on, %d of %d acknowledged lines lost in %d of %d cuts" % (
                lost, acked, sum(1 for o in synced if o.lost), len(synced))
            if damaged:
                text += ", %d damaged file(s)" % len(damaged)
            print(text, flush=True)
        else:
            print("PASS: with syncing on, no acknowledged line lost in %d cuts (%d lines acknowledged)" % (
                len(synced), acked), flush=True)
        u_acked, u_lost = totals(unsynced)
        if unsynced and u_lost:
            print("the check can fail: with sync=false %d of %d acknowledged lines lost" % (u_lost, u_acked),
                  flush=True)
        elif unsynced:
            print("NOTE: with sync=false no acknowledged line was lost (%d acknowledged): this run has not "
                  "shown that the check can fail" % u_acked, flush=True)
            status = status or 2
        failed = len(outcomes) - len(made)
        if failed:
            print("NOTE: %d of %d cuts could not be made" % (failed, len(outcomes)), flush=True)
            status = status or 2
        print("info: %.0f s for %d cuts; each cut's console, e2fsck output and disk image are in %s" % (
            seconds, len(outcomes), self.o.work), flush=True)
        return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder with sim/zirsim")
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--base", required=True, help="the base archive from make-initramfs.sh")
    parser.add_argument("--work", required=True, help="a folder for this run (emptied)")
    parser.add_argument("--cuts", type=int, default=6, help="cuts with syncing on (default 6)")
    parser.add_argument("--seed", type=int, default=None, help="seed of the cut moments (default: random)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds for a boot up to the emptying")
    options = parser.parse_args()
    if options.cuts < 1:
        parser.error("--cuts wants at least 1")
    if options.seed is None:
        options.seed = random.SystemRandom().randrange(1, 1000000)
    options.work = os.path.abspath(options.work)
    if os.path.exists(options.work):
        shutil.rmtree(options.work)
    os.makedirs(options.work)
    sys.exit(PowerCut(options).run())


if __name__ == "__main__":
    main()
