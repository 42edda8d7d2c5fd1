#!/usr/bin/python3
"""Prints what a screen reader sees of a running program through AT-SPI.

Usage: atspi-tree.py APPLICATION-NAME [SECONDS-TO-LISTEN]

Walks the accessible tree of the named application and prints each object's
role, name, size and, where it has them, its text and value; then listens for
text changes for the given seconds. scripts/atspi-check.sh runs it against
the program under Xvfb.
"""
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

warnings.simplefilter("ignore", DeprecationWarning)


def describe(node, depth):
    role = node.get_role_name()
    name = node.get_name()
    line = "  " * depth + f"{role} '{name}'"
    try:
        ext = node.get_extents(Atspi.CoordType.SCREEN)
        line += f" [{ext.x},{ext.y} {ext.width}x{ext.height}]"
    except Exception:
        pass
    states = node.get_state_set()
    if not states.contains(Atspi.StateType.SHOWING):
        line += " (not showing)"
    text = node.get_text_iface()
    if text is not None:
        count = text.get_character_count()
        line += f" text[{count}]={text.get_text(0, count)!r}"
    value = node.get_value_iface()
    if value is not None:
        line += f" value={value.get_current_value():g} of {value.get_minimum_value():g}..{value.get_maximum_value():g}"
    print(line)
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            describe(child, depth + 1)


def main():
    wanted = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 0
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    apps = [a for a in apps if a is not None and a.get_name() == wanted]
    if not apps:
        print(f"no application named {wanted!r} on the accessibility bus")
        return 1
    describe(apps[0], 0)
    if seconds > 0:
        def changed(event):
            print(f"{event.type} at {event.detail1}: {event.any_data!r}")
        listener = Atspi.EventListener.new(changed)
        listener.register("object:text-changed")
        GLib.timeout_add(int(seconds * 1000), Atspi.event_quit)
        Atspi.event_main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
