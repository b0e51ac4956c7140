#!/usr/bin/python3
"""A desktop portal that offers only OpenURI, for the test bus: owns
org.freedesktop.portal.Desktop and records every link it is asked to open
as one line in the file given with --record (and, with --details, the call's
parent window and activation token as a JSON line of that file). Prints
"ready" once it owns its name."""
import argparse
import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.OpenURI"


class Portal(dbus.service.Object):
    def __init__(self, bus, record, details):
        super().__init__(bus, PATH)
        self.record = record
        self.details = details
        self.requests = 0

    @dbus.service.method(INTERFACE, in_signature="ssa{sv}", out_signature="o")
    def OpenURI(self, parent_window, uri, options):
        with open(self.record, "a") as f:
            f.write(str(uri) + "\n")
        if self.details:
            with open(self.details, "a") as f:
                f.write(json.dumps({"uri": str(uri), "parent_window": str(parent_window),
                                    "activation_token": str(options.get("activation_token", ""))}) + "\n")
        self.requests += 1
        return dbus.ObjectPath("/org/freedesktop/portal/desktop/request/test/%d" % self.requests)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--details")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args.record, args.details)
    name = dbus.service.BusName(NAME, bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
