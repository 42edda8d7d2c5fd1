"""Verdicts: what the guest reported, set against the simulator behind its
port and, for the commands, against the same command on a pseudo-terminal.
Each verdict is (passed, text).
"""

import datetime
import hashlib
import re

from simulator import received_bytes, state_difference, test_line, wire

# The line settings of the service link, by interface, as the port layer sets
# them; DTR and RTS stay low (the layer lowers both after opening).
LINK_PROFILE = {"rs232": "9600 N 8 2", "rs485": "1200 E 8 1"}
MODEM_LINES = "dtr=0 rts=0"
PARITY_LETTER = {"none": "N", "even": "E", "odd": "O"}


def _option(args, name, default):
    return args[args.index(name) + 1] if name in args else default


def expected_line(step, interface, args):
    if step.startswith("fill"):
        # A fill holds the port at the data line's settings.
        settings = "%s %s %s %s" % (_option(args, "--speed", "?"), PARITY_LETTER[_option(args, "--parity", "none")],
                                    _option(args, "--data", "8"), _option(args, "--stop", "1"))
    else:
        settings = LINK_PROFILE[interface]
    return settings + " " + MODEM_LINES


def steady_line(report):
    """The line settings zirctl held the port at, and the states seen while
    it held it (the last time it did), in order.

    While zirctl holds the port the watcher sees the settings the node had,
    the driver's DTR and RTS raised at the opening, the profile set, the modem
    lines lowered, and, a moment before it lets go, the settings the node had
    before put back by the port object. The state before that last one is
    the one zirctl worked at."""
    before, periods = None, [[]]
    for line in report.splitlines():
        text = line.partition(" ")[2]
        if text.startswith("before "):
            before = text[len("before "):]
        elif text == "free":
            periods.append([])
        elif not text.startswith(("end", "killed")):
            periods[-1].append(text)
    states = next((p for p in reversed(periods) if p), [])
    if not states:
        return None, []
    def settings(state):
        return state.split(" dtr=")[0]

    put_back = len(states) > 1 and before and settings(states[-1]) == settings(before)
    return (states[-2] if put_back else states[-1]), states


_NODE = re.compile(r"/[^\s:)]+")


def _plain(text):
    return _NODE.sub("NODE", text)


def _show(data, limit=60):
    text = data if isinstance(data, str) else data.decode("utf-8", "replace")
    text = text.strip().replace("\n", " | ")
    return text if len(text) <= limit else text[:limit] + "…"


def _wire_difference(guest_events, pty_events):
    g_runs, g_other = wire(guest_events)
    p_runs, p_other = wire(pty_events)
    for i in range(max(len(g_runs), len(p_runs))):
        g = g_runs[i] if i < len(g_runs) else None
        p = p_runs[i] if i < len(p_runs) else None
        if g != p:
            def run(r):
                if r is None:
                    return "nothing"
                (line, baud, stop), data = r
                return "%s %d/%d %d B" % (line, baud, stop, len(data.split()))
            detail = ""
            if g and p and g[0] == p[0]:
                gb, pb = g[1].split(), p[1].split()
                at = next((k for k in range(min(len(gb), len(pb))) if gb[k] != pb[k]), min(len(gb), len(pb)))
                detail = ", first difference at byte %d" % at
            return "bytes received, run %d: guest %s, pty %s%s" % (i + 1, run(g), run(p), detail)
    for i in range(max(len(g_other), len(p_other))):
        g = g_other[i] if i < len(g_other) else None
        p = p_other[i] if i < len(p_other) else None
        if g != p:
            return "device event %d: guest %s, pty %s" % (i + 1, _show(str(g), 90), _show(str(p), 90))
    return None


def _clock(text):
    try:
        return datetime.datetime.strptime(text.strip(), "%d-%m-%y %H:%M:%S")
    except ValueError:
        return None


def _clock_difference(out, state):
    """Why the clock printed is not the device's clock, or None."""
    printed, device = _clock(out.decode("utf-8", "replace")), _clock(state.get("clock", ""))
    if not printed or not device:
        return "printed \"%s\", device %s" % (_show(out), state.get("clock"))
    if abs((printed - device).total_seconds()) > 3:
        return "printed %s, device clock %s" % (printed, device)
    return None


def step(name, guest, guest_events, guest_state, pty):
    """A command run in the guest and on a pty: same status, output, bytes
    on the wire, device state and capture file; the line settings seen beside
    it in the guest are the profile's."""
    port, interface, what = name.split("/")
    status, out, err, pty_ms, pty_events, pty_state = pty
    timing = "%d ms, pty %d ms" % (guest["ms"], pty_ms)
    problems = []
    if guest["status"] != 0:
        problems.append("exit %d: %s" % (guest["status"], _show(guest["err"])))
    elif status != 0:
        problems.append("on the pty exit %d: %s" % (status, _show(err)))
    elif _plain(guest["err"]) != _plain(err):
        problems.append("messages differ: guest \"%s\", pty \"%s\"" % (_show(guest["err"]), _show(err)))
    if what == "read-clock":
        for who, text, state in (("guest", guest["out"], guest_state), ("pty", out, pty_state)):
            wrong = _clock_difference(text, state)
            if wrong:
                problems.append("%s clock: %s" % (who, wrong))
    elif guest["out"] != out:
        problems.append("output differs: guest \"%s\", pty \"%s\"" % (_show(guest["out"]), _show(out)))
    wire_problem = _wire_difference(guest_events, pty_events)
    if wire_problem:
        problems.append(wire_problem)
    state_problem = state_difference(guest_state, pty_state)
    if state_problem and not wire_problem:
        problems.append("device state: " + state_problem)
    capture = pty_capture_info(guest)
    if capture is not None and guest["cap"] != capture:
        problems.append("capture file: guest %s, pty %s" % (guest["cap"], capture))
    expected = expected_line(what, interface, guest["args"])
    seen, states = steady_line(guest["line"])
    if seen != expected:
        problems.append("line settings %s, expected %s" % (seen or "never seen", expected))
    line_note = "line %s" % (seen or "-")
    if len(states) > 1:
        line_note += " (seen %s)" % " > ".join(states)
    queue = re.search(r"driver queue at most (\d+) B", guest["line"])
    if queue:
        line_note += ", driver queue at most %s B" % queue.group(1)
    received = received_bytes(guest_events)
    title = "%s %s %s" % (port, interface, what)
    if problems:
        return False, "%s: %s (%s)" % (title, "; ".join(problems), timing)
    extra = ", capture %s B" % guest["cap"].split(":")[1] if capture else ""
    return True, "%s: same %d B on the wire%s as on a pty; %s; %s" % (title, received, extra, line_note, timing)


def pty_capture_info(guest):
    """sha256:size of the pty run's capture file, if the command had one."""
    path = guest.get("pty_capture")
    if not path:
        return None
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return "none"
    return "%s:%d" % (hashlib.sha256(data).hexdigest(), len(data))


def ports(guest):
    """zirctl ports lists the UART and the adapter, the adapter with what
    its driver reports (sysfs): vendor, product and serial number."""
    title = "ports: zirctl ports lists ttyS1 and the USB adapter with its vendor, product and serial number"
    if guest["status"] != 0:
        return False, "%s: exit %d: %s" % (title, guest["status"], _show(guest["err"] or guest["out"]))
    usb = dict(line.split("=", 1) for line in guest["usb"].decode().splitlines() if "=" in line)
    text = guest["out"].decode("utf-8", "replace")
    lines = text.splitlines()
    missing = []
    if not any("ttyS1" in line or "COM2" in line for line in lines):
        missing.append("ttyS1")
    adapter = " ".join(line for line in lines if "ttyUSB" in line or "by-id" in line or usb.get("serial", "?") in line)
    low = adapter.lower()
    wants = {"vendor": (usb.get("idVendor"), usb.get("manufacturer")),
             "product": (usb.get("idProduct"), usb.get("product")),
             "serial number": (usb.get("serial"),)}
    for what, forms in wants.items():
        if not any(f and f.lower() in low for f in forms):
            missing.append("the adapter's %s (%s)" % (what, " or ".join(f for f in forms if f)))
    if missing:
        return False, "%s: missing %s in \"%s\"" % (title, ", ".join(missing), _show(text, 200))
    return True, "%s: \"%s\"" % (title, _show(adapter, 120))


def flock(name, guest, events):
    """A second program holds the port with flock: zirctl does not open it,
    says so, and nothing reaches the device."""
    port = name.split("/")[0]
    title = "%s flock: a program holding the port with flock keeps zirctl out" % port
    if b"held" not in guest["held"]:
        return False, "%s: the holder could not take the lock: %s" % (title, _show(guest["held"]))
    received = received_bytes(events)
    if guest["status"] == 0 or received:
        return False, "%s: zirctl went on (exit %d, the device got %d B) while the port was held%s" % (
            title, guest["status"], received, ": " + _show(guest["err"]) if guest["err"] else "")
    if guest["status"] != 3:
        return False, "%s: exit %d (want 3): %s" % (title, guest["status"], _show(guest["err"]))
    return True, "%s: exit 3, \"%s\"" % (title, _show(guest["err"], 100))


def read_capture(data):
    """Reads a capture of numbered test lines, which should hold lines 1, 2,
    3... in order (the last one may end at its CR). Returns (whole, repeats, cut, tail, problem): the number
    of lines from line 1 on, lines written twice, lines cut short and then
    written whole, the bytes after the last line end, and what does not fit
    (None when all does)."""
    expected, repeats, cut = 1, 0, []
    pieces = data.split(b"\r\n")
    tail = pieces.pop()
    for k, piece in enumerate(pieces):
        line = piece + b"\r\n"
        if line == test_line(expected):
            expected += 1
        elif expected > 1 and line == test_line(expected - 1):
            repeats += 1
        elif line.endswith(test_line(expected)) and test_line(expected).startswith(line[:-56]):
            # The start of a line, then the same line whole: the first copy
            # was cut off when the line went away.
            cut.append(expected)
            expected += 1
        else:
            return expected - 1, repeats, cut, tail, "line %d of the file is not test line %d: %r" % (
                k + 1, expected, line[:20])
    if tail + b"\n" == test_line(expected):
        # The last line with its CR: the LF after it would have gone to the
        # file with the next line.
        expected += 1
        tail = b""
    if tail and not test_line(expected).startswith(tail):
        return expected - 1, repeats, cut, tail, "the file ends with %d bytes that are not the start of line %d" % (
            len(tail), expected)
    return expected - 1, repeats, cut, tail, None


def capture_lines(data, acked):
    """Checks a capture of numbered test lines against the number of lines
    the device saw acknowledged: lines 1 to `acked` in order, at most one
    more, nothing else. Returns (problem or None, note); the note tells of
    lines written twice and of a line cut short."""
    got, repeats, cut, tail, problem = read_capture(data)
    if problem:
        return problem, ""
    if got < acked:
        return "%d lines acknowledged, only %d in the capture" % (acked, got), ""
    if got > acked + 1:
        return "%d lines in the capture, the device saw only %d acknowledged" % (got, acked), ""
    note = "%d lines, %d acknowledged" % (got, acked)
    if repeats:
        note += ", %d line(s) twice" % repeats
    for n in cut:
        note += ", line %d cut short and then whole" % n
    if tail:
        note += ", the file ends with %d bytes of line %d" % (len(tail), got + 1)
    return None, note


def unplug(name, guest, acked_at_unplug, state):
    """The adapter pulled during an emptying and plugged in again."""
    args = guest["args"]
    reconnect = not any(a == "--reconnect" and b == "0" for a, b in zip(args, args[1:]))
    acked = state["counters"]["linesAcked"]
    if reconnect:
        title = "usb unplug and plug during empty: the emptying goes on, every acknowledged line kept"
    else:
        title = "usb unplug during empty --reconnect 0: zirctl ends with status 3, every acknowledged line kept"
    problems = []
    if guest["unplugged"] != "yes":
        problems.append("zirctl ended before the unplug (exit %d: %s)" % (guest["status"], _show(guest["err"])))
    else:
        want = 130 if reconnect else 3
        if guest["status"] != want:
            problems.append("exit %d (want %d): %s" % (guest["status"], want, _show(guest["err"], 120)))
        if reconnect and acked <= (acked_at_unplug or 0):
            problems.append("no line acknowledged after the plug (%s before the unplug)" % acked_at_unplug)
    wrong, note = capture_lines(guest["capdata"], acked)
    if wrong:
        problems.append("capture: " + wrong)
    said = " \"%s\"" % _show(guest["err"], 100) if guest["err"] else ""
    if problems:
        return False, "%s: %s" % (title, "; ".join(problems))
    return True, "%s: %s; %s acknowledged at the unplug;%s (%d ms)" % (title, note, acked_at_unplug, said,
                                                                         guest["ms"])
