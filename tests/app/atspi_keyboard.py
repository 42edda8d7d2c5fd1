#!/usr/bin/python3
"""The window as a screen reader and a technician at the keyboard meet it.

Runs Orvelin on a real X display with the accessibility bus (atspi-keyboard.sh
gives it one), the ZIR simulator behind COM1 and COM2, presses keys with
xdotool and checks through AT-SPI what a screen reader is told:

  - every control that takes the focus, and the gauge, has a name; the
    "Synchro" field and the gauge are labelled by their captions; the fields'
    text is read whole;
  - Tab visits the controls in the order the window is built in, page by
    page, entering each radio group on its checked item;
  - the arrow keys move the choice within a group;
  - Tab into "Čas" stops the live clock until the field is left; typing into
    it stops it for good;
  - Enter presses the focused button;
  - "Přeruš" and "Pokračuj" hand the focus to each other;
  - the status messages reach the status bar's name.

Every wait is for an event the bus reports, with a deadline that only a
fault reaches; the only waits for the absence of something (the clock that
stands still) last two ticks of that clock.

Usage: atspi_keyboard.py ORVELIN ZIRSIM
"""
import os
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)

DEADLINE = 20.0

# The window's controls in the order app/form1_design.cpp builds them, page by
# page, by design name and the name a screen reader reads. The port buttons:
# COM1 and COM2 lead to the simulator, COM2 is chosen; radio groups are
# entered on their chosen item (the window's defaults).
CONFIG_PAGE = [
    ("BitBtn1", "Zruš"),
    ("PageControl1", "Konfigurace ZIR"),
    ("RadioButton2", "COM2"),
    ("RadioGroup1", "RS 232"),
    ("RadioGroup2", " 64 kB"),
    ("RadioGroup3", "ZIR 02"),
    ("RadioGroup4", "  1200"),
    ("RadioGroup5", "8 bitů"),
    ("RadioGroup6", "Žádná"),
    ("RadioGroup7", "2 stop"),
    ("MaskEdit1", "Synchro"),
    ("RadioGroup8", "Nic"),
    ("MaskEdit2", "Datum"),
    ("MaskEdit3", "Čas"),
    ("Button1", "Prečti z PC"),
    ("Button2", "Prečti z ZIR"),
    ("Button3", "Nastav"),
    ("CheckBox1", "Konfiguraci"),
    ("CheckBox2", "Datum a čas"),
]
# "Přeruš", "Pokračuj" and "Zruš" are disabled while nothing runs.
TRANSFER_PAGE = [
    ("BitBtn1", "Zruš"),
    ("PageControl1", "Naplň / Vyber"),
    ("CheckBox3", "Naplň ze souboru"),
    ("CheckBox4", "Ulož do souboru"),
    ("Button4", "Naplň"),
    ("Button5", "Vyprázdni"),
    ("Button9", "Nuluj čítač"),
]

failures = []


def check(condition, what):
    if condition:
        print(f"ok: {what}")
    else:
        print(f"FAIL: {what}")
        failures.append(what)
    return condition


class Bus:
    """What the bus has reported of the program, in the order it came."""

    def __init__(self):
        self.focus = None  # (role, name) of the object focused last
        self.focus_count = 0
        self.log = []  # ("focus" | "caret" | "text" | "name", role, name, data)
        self.status = []  # the status bar's names, in order
        self.listeners = []
        for kind in ("object:state-changed:focused", "object:text-caret-moved", "object:text-changed:insert",
                     "object:property-change:accessible-name"):
            listener = Atspi.EventListener.new(self._event)
            listener.register(kind)
            self.listeners.append(listener)

    def _event(self, event):
        try:
            if event.source.get_application().get_name() != "orvelin":
                return
            role = event.source.get_role_name()
            name = event.source.get_name()
        except GLib.Error:
            return
        if event.type.startswith("object:state-changed:focused"):
            self.log.append(("focus" if event.detail1 == 1 else "unfocus", role, name, None))
            if event.detail1 == 1:
                if self.focus != (role, name):
                    self.focus = (role, name)
                    self.focus_count += 1
        elif event.type.startswith("object:text-caret-moved"):
            self.log.append(("caret", role, name, event.detail1))
        elif event.type.startswith("object:text-changed:insert"):
            self.log.append(("text", role, name, event.any_data))
        elif event.type.startswith("object:property-change:accessible-name"):
            if role == "status bar":
                self.status.append(name)

    def wait(self, predicate, what, timeout=DEADLINE, quiet=False):
        """Handles what the bus reports until predicate() holds."""
        deadline = time.monotonic() + timeout
        context = GLib.MainContext.default()
        while not predicate():
            if time.monotonic() > deadline:
                return check(False, f"{what} (not reported within {timeout:g} s)")
            GLib.timeout_add(50, lambda: False)
            context.iteration(True)
        return True if quiet else check(True, what)

    def settle(self, seconds):
        """Handles what the bus reports for a while: for a wait that something
        does not happen."""
        deadline = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while time.monotonic() < deadline:
            GLib.timeout_add(50, lambda: False)
            context.iteration(True)

    def texts_of(self, name):
        return [entry for entry in self.log if entry[0] == "text" and entry[2] == name]


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def press(bus, keys, what):
    """Presses keys and waits for the focus to move."""
    count = bus.focus_count
    key(*keys)
    bus.wait(lambda: bus.focus_count > count, f"the focus moves on {' '.join(keys)} ({what})", quiet=True)
    return bus.focus


def activate(window):
    """What a window manager does when a box closes: the window the box was
    over is active again. Xvfb has none."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)


def find_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "orvelin":
            return app
    return None


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def find(app, role, name):
    for node in walk(app):
        if node.get_role_name() == role and node.get_name() == name:
            return node
    return None


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count())


def labels_of(node):
    found = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            found += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return found


# What takes the focus itself; the page control hands its focus to its tab bar.
CONTROL_ROLES = {"push button", "check box", "radio button", "text", "page tab list", "page tab"}


def check_names(app):
    unnamed = []
    for node in walk(app):
        states = node.get_state_set()
        if states.contains(Atspi.StateType.FOCUSABLE) and node.get_role_name() in CONTROL_ROLES and not node.get_name():
            unnamed.append(node.get_role_name())
    check(not unnamed, f"every control that takes the focus has a name (unnamed: {unnamed})")

    gauge = next((n for n in walk(app) if n.get_role_name() == "progress bar"), None)
    check(gauge is not None and gauge.get_name() == "Průběh", "the gauge is named")
    check(gauge is not None and labels_of(gauge) == [""], "the gauge is labelled by its caption (empty while idle)")
    synchro = find(app, "text", "Synchro")
    check(synchro is not None and labels_of(synchro) == ["Synchro"], "\"Synchro\" is labelled by its caption")
    for name in ("Synchro", "Datum", "Čas"):
        field = find(app, "text", name)
        text = field.get_text_iface()
        count = text.get_character_count()
        run = text.get_attribute_run(0, False)
        check(count > 0 and (run.start_offset, run.end_offset) == (0, count),
              f"\"{name}\" reads its text {text_of(field)!r} whole (attribute run {run.start_offset}-{run.end_offset})")


def tab_order(bus, expected, page):
    # From "Zruš" round to it again.
    seen = [bus.focus[1]]
    for _ in range(len(expected)):
        seen.append(press(bus, ["Tab"], page)[1])
    names = [name for _, name in expected]
    check(seen == names + [names[0]], f"Tab on \"{page}\" visits {names}, got {seen}")


def main():
    orvelin, zirsim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="orvelin-atspi-")
    link = os.path.join(work, "zir")
    sim = subprocess.Popen([zirsim, "--feed", "--link", link], stdout=subprocess.PIPE, text=True)
    sim.stdout.readline()  # the pty's path: the device is there
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               ORVELIN_COM1=link, ORVELIN_COM2=link)
    bus = Bus()
    app_process = subprocess.Popen([orvelin], cwd=work, env=env)
    try:
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Orvelin$"], check=True,
                                capture_output=True, text=True).stdout.split()[0]
        # One name on the desktop: the window's X11 class is the desktop
        # file's name (the Wayland app id is the same, desktopFileName).
        classed = subprocess.run(["xdotool", "search", "--class", "^orvelin$"], capture_output=True,
                                 text=True).stdout.split()
        check(window in classed, "the window's X11 class is orvelin, as the desktop file's name")
        activate(window)
        if not bus.wait(lambda: bus.focus is not None, "the window takes the focus"):
            return 1
        app = find_app()
        check(bus.focus == ("push button", "Zruš"), f"the focus starts on \"Zruš\", got {bus.focus}")
        check_names(app)

        tab_order(bus, CONFIG_PAGE, "Konfigurace ZIR")

        # The arrows move the choice within a group and check as they go.
        for _ in range(6):
            press(bus, ["Tab"], "to Rychlost")
        check(bus.focus[1] == "  1200", f"at \"Rychlost\" on its choice, got {bus.focus}")
        press(bus, ["Down"], "within Rychlost")
        speed = find(app, "radio button", "  2400")
        check(bus.focus[1] == "  2400" and speed.get_state_set().contains(Atspi.StateType.CHECKED),
              "Down moves to \"  2400\" and chooses it")
        press(bus, ["Up"], "within Rychlost")
        press(bus, ["Tab"], "out of Rychlost")
        press(bus, ["shift+Tab"], "back into Rychlost")
        check(bus.focus[1] == "  1200", f"Shift+Tab comes back on the choice \"  1200\", got {bus.focus}")

        # The Synchro field is entered: a screen reader hears of its focus,
        # once, before it hears of its cursor (one that hears of the cursor
        # first takes it for the focus and reads nothing of the field).
        for _ in range(3):
            press(bus, ["Tab"], "to 2 stop")
        start = len(bus.log)
        press(bus, ["Tab"], "to Synchro")
        press(bus, ["Tab"], "to Nic")
        told = [e[0] for e in bus.log[start:] if e[2] == "Synchro" and e[0] in ("focus", "unfocus", "caret")]
        check(told[:1] == ["focus"] and told.count("unfocus") == 1 and told[-1] == "unfocus",
              f"\"Synchro\" tells of its focus once, before its cursor: {told}")

        # Into "Čas": the live clock stands still; left untouched, it goes on.
        press(bus, ["Tab"], "to Datum")
        bus.wait(lambda: bus.texts_of("Čas"), "the live clock writes \"Čas\"")
        press(bus, ["Tab"], "to Čas")
        changes = len(bus.texts_of("Čas"))
        bus.settle(2.2)
        check(len(bus.texts_of("Čas")) == changes, "the live clock stands still while \"Čas\" has the focus")
        press(bus, ["shift+Tab"], "back to Datum")
        bus.wait(lambda: len(bus.texts_of("Čas")) > changes, "the live clock goes on once \"Čas\" is left untouched")

        # Typed into, it stops for good.
        press(bus, ["Tab"], "to Čas")
        key("0", "9", "3", "0", "0", "0")
        bus.wait(lambda: text_of(find(app, "text", "Čas")) == "09:30:00", "\"Čas\" takes 09:30:00 from the keyboard")
        press(bus, ["Tab"], "to Prečti z PC")
        bus.settle(2.2)
        check(text_of(find(app, "text", "Čas")) == "09:30:00", "a typed time stays once the field is left")

        # Enter presses the focused button: "Prečti z PC" sets the clock going again.
        check(bus.focus[1] == "Prečti z PC", f"on \"Prečti z PC\", got {bus.focus}")
        key("Return")
        bus.wait(lambda: text_of(find(app, "text", "Čas")) != "09:30:00", "Enter on \"Prečti z PC\" presses it")

        # "Prečti z ZIR" and "Nastav" by Enter; their outcome reaches the status bar.
        press(bus, ["Tab"], "to Prečti z ZIR")
        key("Return")
        bus.wait(lambda: any(s.startswith("Přečteno z ZIR: ") for s in bus.status),
                 "the clock read reaches the status bar")
        press(bus, ["Tab"], "to Nastav")
        key("Return")
        bus.wait(lambda: bus.focus[1] == "OK", "Enter on \"Nastav\" shows the cable reminder, focused on its OK")
        key("Return")
        bus.wait(lambda: "Konfigurace vyslána." in bus.status, "\"Konfigurace vyslána.\" reaches the status bar")
        activate(window)

        # The transfer page: from the tab bar with the arrow key.
        bus.wait(lambda: bus.focus[1] == "Nastav", "after the set-up the focus is on \"Nastav\" again")
        while bus.focus[1] != "Zruš":
            press(bus, ["Tab"], "round to Zruš")
        press(bus, ["Tab"], "to the tab bar")
        key("Right")
        bus.wait(lambda: find(app, "page tab list", "Naplň / Vyber") is not None, "the tab bar shows \"Naplň / Vyber\"")
        press(bus, ["shift+Tab"], "back to Zruš")
        tab_order(bus, TRANSFER_PAGE, "Naplň / Vyber")

        # An emptying: "Přeruš" and "Pokračuj" hand the focus to each other.
        while bus.focus[1] != "Vyprázdni":
            press(bus, ["Tab"], "to Vyprázdni")
        key("space")
        bus.wait(lambda: bus.focus[1] == "OK", "\"Vyprázdni\" shows the cable reminder, focused on its OK")
        key("Return")
        bus.wait(lambda: "Vybírám z ZIR bez uložení" in bus.status, "the start of the emptying reaches the status bar")
        activate(window)
        bus.wait(lambda: bus.focus[1] == "Přeruš", "the focus goes on to \"Přeruš\"")
        press(bus, ["Return"], "Přeruš")
        check(bus.focus[1] == "Pokračuj", f"after \"Přeruš\" the focus is on \"Pokračuj\", got {bus.focus}")
        press(bus, ["space"], "Pokračuj")
        check(bus.focus[1] == "Přeruš", f"after \"Pokračuj\" the focus is on \"Přeruš\", got {bus.focus}")
        press(bus, ["Tab"], "to the page's Zruš")
        check(bus.focus == ("push button", "Zruš"), f"Tab goes on to the page's \"Zruš\", got {bus.focus}")
        press(bus, ["Return"], "the page's Zruš")
        bus.wait(lambda: "Přenos zrušen." in bus.status, "the end of the emptying reaches the status bar")
        check(bus.focus[1] == "Nuluj čítač", f"after \"Zruš\" the focus is on \"Nuluj čítač\", got {bus.focus}")
    finally:
        app_process.terminate()
        app_process.wait()
        sim.terminate()
        sim.wait()
    print(f"{len(failures) == 0 and 'passed' or 'failed'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
