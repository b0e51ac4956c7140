#!/usr/bin/python3
"""A desktop portal that offers only FileChooser, for the test bus: owns
org.freedesktop.portal.Desktop and answers every OpenFile with the folder
given with --choose (or as cancelled with --choose cancel), through the
Request object's Response signal as the real portal does.

Prints one JSON object a line: {"event": "ready"} once it owns its name,
{"event": "open-file", "parent_window": ..., "title": ..., "directory": ...}
for each call. Ends on "quit" or when standard input closes."""
import argparse
import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.FileChooser"
REQUEST_INTERFACE = "org.freedesktop.portal.Request"


def emit(record):
    print(json.dumps(record), flush=True)


def respond(bus, path, caller, response, results):
    """Response, sent to the caller alone as the real portal sends it: GTK
    listens without a match rule."""
    message = dbus.lowlevel.SignalMessage(path, REQUEST_INTERFACE, "Response")
    message.set_destination(caller)
    message.append(response, results, signature="ua{sv}")
    bus.send_message(message)
    return False


class Portal(dbus.service.Object):
    def __init__(self, bus, choice):
        super().__init__(bus, PATH)
        self.bus = bus
        self.choice = choice
        self.requests = []

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return dbus.UInt32(3)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(3)}

    @dbus.service.method(INTERFACE, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender=None):
        emit({"event": "open-file", "parent_window": str(parent_window), "title": str(title),
              "directory": bool(options.get("directory", False))})
        # The caller listens on the path made of its name and its token.
        token = str(options.get("handle_token", "t%d" % len(self.requests)))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.requests.append(path)
        if self.choice == "cancel":
            answer = (dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
        else:
            answer = (dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array([self.choice], signature="s")},
                                                      signature="sv"))
        GLib.timeout_add(100, respond, self.bus, path, sender, *answer)
        return dbus.ObjectPath(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--choose", required=True)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args.choose)
    name = dbus.service.BusName(NAME, bus)
    loop = GLib.MainLoop()

    def on_input(*_):
        line = sys.stdin.readline()
        if not line or line.strip() == "quit":
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    emit({"event": "ready"})
    loop.run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
