#!/usr/bin/python3
"""Input into a running mutter through its org.gnome.Mutter.RemoteDesktop
session, as a user at the keyboard and mouse would give it.

Prints one JSON object a line on standard output: {"event": "ready"} once the
session has started, {"event": "done"} after each command, {"event": "failed",
"error": ...} when mutter refuses. Commands arrive as lines on standard input:

  move DX DY     move the pointer by DX, DY pixels
  key KEYCODE    press and release an evdev key code (42 is the left Shift)
  click          press and release the left mouse button where the pointer is
  quit           stop the session and leave

The session lives as long as this process's bus connection.
"""
import json
import sys

from gi.repository import Gio, GLib

SERVICE = "org.gnome.Mutter.RemoteDesktop"
SESSION_INTERFACE = SERVICE + ".Session"
TIMEOUT_MS = 5000
BTN_LEFT = 272


def emit(record):
    print(json.dumps(record), flush=True)


def call(bus, path, interface, method, params=None, reply_type=None):
    return bus.call_sync(SERVICE, path, interface, method, params,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        session = call(bus, "/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession", None, "(o)").unpack()[0]
        call(bus, session, SESSION_INTERFACE, "Start")
    except GLib.Error as error:
        emit({"event": "failed", "error": error.message})
        return 1
    emit({"event": "ready"})
    for line in sys.stdin:
        words = line.split()
        try:
            if words[:1] == ["move"]:
                call(bus, session, SESSION_INTERFACE, "NotifyPointerMotionRelative",
                     GLib.Variant("(dd)", (float(words[1]), float(words[2]))))
            elif words[:1] == ["key"]:
                for pressed in (True, False):
                    call(bus, session, SESSION_INTERFACE, "NotifyKeyboardKeycode",
                         GLib.Variant("(ub)", (int(words[1]), pressed)))
            elif words == ["click"]:
                for pressed in (True, False):
                    call(bus, session, SESSION_INTERFACE, "NotifyPointerButton",
                         GLib.Variant("(ib)", (BTN_LEFT, pressed)))
            elif words == ["quit"]:
                break
            emit({"event": "done", "command": line.strip()})
        except GLib.Error as error:
            emit({"event": "failed", "error": error.message})
    try:
        call(bus, session, SESSION_INTERFACE, "Stop")
    except GLib.Error:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
