"""The test machine: QEMU with its console on standard input and output, the
guest's ttyS1 and (if asked for) an FTDI USB adapter each on a simulator's
pseudo-terminal, a virtio disk if one is given, and the QMP monitor for
pulling and plugging the adapter and for putting a new simulator behind a
port. `run_archive` makes the archive the machine boots from.
"""

import contextlib
import glob
import json
import os
import resource
import select
import shutil
import signal
import socket
import subprocess
import time

ADAPTER = "adapter"


class MonitorError(RuntimeError):
    pass


# A core of QEMU, should it crash, without the guest's memory in it
# (dump-guest-core=off): tens of megabytes rather than hundreds.
CORE_LIMIT = 256 << 20


def _allow_core():
    resource.setrlimit(resource.RLIMIT_CORE, (CORE_LIMIT, CORE_LIMIT))


def run_archive(base, folder, files):
    """The base archive with the files of one run appended (the kernel takes
    gzip cpio archives one after another): `files` maps a path in the
    machine to a file on this host. Returns the new archive's path."""
    stage = os.path.join(folder, "extra")
    if os.path.exists(stage):
        shutil.rmtree(stage)
    for dest, source in files.items():
        target = os.path.join(stage, dest.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(source, target)
    names = subprocess.run("find . | LC_ALL=C sort", shell=True, cwd=stage, capture_output=True,
                           check=True).stdout
    extra = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=stage, input=names,
                           capture_output=True, check=True).stdout
    path = os.path.join(folder, "initrd.gz")
    with open(base, "rb") as head, open(path, "wb") as out:
        shutil.copyfileobj(head, out)
        out.write(subprocess.run(["gzip", "-1"], input=extra, capture_output=True, check=True).stdout)
    return path


class Machine:
    def __init__(self, kernel, initrd, folder, uart_path, usb_path=None, serial=None, disk=None):
        self.serial = serial
        self.folder = folder
        self.stopped = False
        self.qmp_path = os.path.join(folder, "qmp.sock")
        if os.path.exists(self.qmp_path):
            os.unlink(self.qmp_path)
        self.usb_chardev = "zu"
        self.chardevs = 0
        # TCG: with KVM the guest printed nothing here for 30 s and more.
        command = [
            "qemu-system-x86_64", "-M", "pc,dump-guest-core=off", "-cpu", "max", "-m", "512", "-nodefaults",
            "-display", "none", "-no-reboot",
            "-kernel", kernel, "-initrd", initrd,
            "-append", "console=ttyS0 quiet loglevel=1 panic=-1",
            "-serial", "stdio",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
            "-chardev", "serial,id=zs,path=%s" % uart_path, "-serial", "chardev:zs",
        ]
        if usb_path:
            command += [
                "-device", "qemu-xhci,id=xhci",
                "-chardev", "serial,id=zu,path=%s" % usb_path,
                "-device", self._adapter_args("zu"),
            ]
        if disk:
            # The guest's /dev/vda. What QEMU has written to the image is on
            # this host's side when QEMU is killed; what the guest still held
            # in its own memory is not.
            command += ["-drive", "file=%s,format=raw,if=virtio,cache=writeback" % disk]
        # Run in the run's folder, where a core of its own lands.
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=folder, preexec_fn=_allow_core)
        self.buffer = b""
        self.events = []
        self.qmp = None
        self.qmp_buffer = b""

    def _adapter_args(self, chardev):
        return "usb-serial,chardev=%s,id=%s,bus=xhci.0,serial=%s" % (chardev, ADAPTER, self.serial)

    # ---- console ----------------------------------------------------------

    def read_line(self, timeout):
        """The next console line (without CR LF), '' at a time-out, None at the end."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return ""
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return ""
            data = os.read(self.process.stdout.fileno(), 65536)
            if not data:
                if self.buffer:
                    line, self.buffer = self.buffer, b""
                    return line.decode("utf-8", "replace")
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace").rstrip("\r")

    def answer(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.stopped = True
            self.process.kill()
        self.process.wait()
        return self.process.stderr.read().decode("utf-8", "replace")

    def ended(self, wait=30):
        """How QEMU ended on its own, in words, or None while it runs after
        `wait` seconds. A QEMU that crashed takes a moment to write its core
        before it is gone."""
        try:
            status = self.process.wait(wait)
        except subprocess.TimeoutExpired:
            return None
        if status < 0:
            try:
                name = signal.Signals(-status).name
            except ValueError:
                name = "signal %d" % -status
            text = "QEMU was killed by %s" % name
        elif status:
            text = "QEMU ended with status %d" % status
        else:
            text = "QEMU ended with status 0 (the guest powered off)"
        cores = glob.glob(os.path.join(self.folder, "core*"))
        if cores:
            text += "; its core is %s" % cores[0]
            if shutil.which("gdb"):
                trace = subprocess.run(["gdb", "-q", "-batch", "-ex", "bt 8", "qemu-system-x86_64", cores[0]],
                                       capture_output=True, text=True).stdout
                calls = [f.split(" in ")[1].split(" (")[0] for f in trace.splitlines()
                         if f.startswith("#") and " in " in f]
                text += " (%s)" % " < ".join(dict.fromkeys(calls))
        return text

    # ---- QMP ----------------------------------------------------------------

    def _connect(self):
        if self.qmp:
            return
        deadline = time.monotonic() + 10
        while True:
            try:
                self.qmp = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.qmp.connect(self.qmp_path)
                break
            except OSError:
                self.qmp = None
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self._receive(lambda m: "QMP" in m)
        self._command("qmp_capabilities")

    def _receive(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.qmp_buffer:
                line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
                message = json.loads(line)
                if "event" in message:
                    self.events.append(message)
                if wanted(message):
                    return message
            left = deadline - time.monotonic()
            if left <= 0:
                raise MonitorError("no answer from the monitor")
            self.qmp.settimeout(left)
            data = self.qmp.recv(65536)
            if not data:
                raise MonitorError("the monitor closed")
            self.qmp_buffer += data

    def _command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.qmp.sendall(json.dumps(message).encode() + b"\n")
        answer = self._receive(lambda m: "return" in m or "error" in m)
        if "error" in answer:
            raise MonitorError("%s: %s" % (name, answer["error"].get("desc")))
        return answer["return"]

    def command(self, name, **arguments):
        self._connect()
        return self._command(name, **arguments)

    def wait_event(self, name, timeout=10):
        self._connect()
        for i, event in enumerate(self.events):
            if event["event"] == name:
                return self.events.pop(i)
        message = self._receive(lambda m: m.get("event") == name, timeout)
        self.events.remove(message)
        return message

    # ---- the adapter and the ports ----------------------------------------

    def unplug(self, behind=None):
        """Pulls the adapter. QEMU 7.2 dies (SIGSEGV in usb_wakeup) when it
        reads bytes for the adapter in the same pass of its main loop that
        carries out the device_del: the device is off its bus by then but
        still takes them. So nothing may wait on the adapter's pseudo-terminal
        at that moment: `behind`, the simulator there, is held still until
        the machine has read all it sent, and goes on once the adapter is
        gone (what it sends then waits for the next plug, as before)."""
        with behind.held() if behind else contextlib.nullcontext():
            self.command("device_del", id=ADAPTER)
            self.wait_event("DEVICE_DELETED")

    def plug(self):
        # Right after an unplug the chardev can still be "in use" for a moment.
        deadline = time.monotonic() + 5
        while True:
            try:
                self.command("device_add", driver="usb-serial", id=ADAPTER, bus="xhci.0",
                             chardev=self.usb_chardev, serial=self.serial)
                return
            except MonitorError as e:
                if "in use" not in str(e) or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def _backend(self, path):
        return {"type": "serial", "data": {"device": path}}

    def move_uart(self, path):
        """Puts another pseudo-terminal behind the guest's ttyS1."""
        self.command("chardev-change", id="zs", backend=self._backend(path))

    def move_usb(self, path, behind=None):
        """Pulls the adapter, puts it on another pseudo-terminal and plugs it
        in again (an id given on the command line cannot be reused); `behind`
        is the simulator it leaves, as for `unplug`."""
        self.unplug(behind)
        self.command("chardev-remove", id=self.usb_chardev)
        self.chardevs += 1
        self.usb_chardev = "zu%d" % self.chardevs
        self.command("chardev-add", id=self.usb_chardev, backend=self._backend(path))
        self.plug()
