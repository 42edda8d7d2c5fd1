"""The same zirctl commands on the host, against a simulator on a
pseudo-terminal: what the guest's real drivers are compared with.
"""

import fcntl
import os
import subprocess
import termios
import time

from simulator import Simulator

# What the port layer says when the pty takes an opening with parity without
# a change: an earlier opening with parity left its input flags (IGNPAR) in
# force, the pty drops PARENB, so the port object sees its setting ignored.
PTY_REFUSAL = "není sériový port"


class Reference:
    def __init__(self, zirctl, zirsim, folder, source_file):
        self.zirctl = zirctl
        self.zirsim = zirsim
        self.folder = folder
        self.source_file = source_file
        self.sim = None
        self.port = None
        self.sessions = 0
        self.refusals = 0

    def session(self, port, options):
        if self.sim:
            self.sim.stop()
        self.sessions += 1
        self.port = port
        self.sim = Simulator(self.zirsim, self.folder, "pty%d" % self.sessions, options)

    def stop(self):
        if self.sim:
            self.sim.stop()

    def _arguments(self, guest_args):
        """The guest's arguments with the host's port and files."""
        args = ["--port", "COM2" if self.port == "uart" else self.sim.link]
        it = iter(guest_args)
        for a in it:
            if a == "--file":
                next(it)
                args += [a, self.source_file]
            elif a == "--capture":
                args += [a, os.path.join(self.folder, os.path.basename(next(it)))]
            else:
                args.append(a)
        return args

    def capture_path(self, guest_args):
        if "--capture" not in guest_args:
            return None
        return os.path.join(self.folder, os.path.basename(guest_args[guest_args.index("--capture") + 1]))

    def _clear_parity(self):
        fd = os.open(self.sim.slave, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            attrs = termios.tcgetattr(fd)
            attrs[0] &= ~(termios.IGNPAR | termios.INPCK | termios.PARMRK)
            attrs[2] = (attrs[2] & ~(termios.PARENB | termios.PARODD | termios.CSIZE)) | termios.CS8
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        finally:
            os.close(fd)

    def run(self, guest_args):
        """Runs the command; returns (status, out, err, ms, events, state)."""
        env = dict(os.environ, LANG="C.UTF-8")
        for n in range(1, 5):
            env["ORVELIN_COM%d" % n] = "/nonexistent/orvelin-com%d" % n
        env["ORVELIN_COM2"] = self.sim.link
        # No port list from the host: its discovery opens every UART node.
        env["ORVELIN_ADAPTERS"] = ""
        capture = self.capture_path(guest_args)
        if capture and os.path.exists(capture):
            os.unlink(capture)
        retried = False
        while True:
            start_log = self.sim.settle()
            started = time.monotonic()
            done = subprocess.run([self.zirctl] + self._arguments(guest_args), cwd=self.folder, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
            ms = int((time.monotonic() - started) * 1000)
            err = done.stderr.decode("utf-8", "replace")
            # The pty cannot do what a UART does; the run is repeated once the
            # parity left in force is cleared, and the refusal is counted.
            if done.returncode == 3 and PTY_REFUSAL in err and not retried:
                retried = True
                self.refusals += 1
                self._clear_parity()
                continue
            end_log = self.sim.settle()
            return (done.returncode, done.stdout, err, ms, self.sim.events(start_log, end_log), self.sim.state())
