#!/usr/bin/python3
"""A session idle counter stand-in for tests: GNOME's or KDE's.

  idle_monitor.py mutter        owns org.gnome.Mutter.IdleMonitor
  idle_monitor.py screensaver   owns org.freedesktop.ScreenSaver

It answers the idle-time call with the number it was last told (0 at first)
and prints one JSON object a line on standard output: {"event": "ready"} once
it owns its name, {"event": "call"} for every idle-time call. Commands arrive
as lines on standard input:

  idle MS    answer MS from now on
  refuse     answer every call with an error, as GNOME's ScreenSaver does
  quit       leave (the name goes with it)
"""
import json
import sys

from gi.repository import Gio, GLib

KINDS = {
    "mutter": ("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
               "org.gnome.Mutter.IdleMonitor", "GetIdletime", "t"),
    "screensaver": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                    "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "u"),
}
bus_name, path, interface, method, kind = KINDS[sys.argv[1]]
XML = """<node><interface name="%s"><method name="%s"><arg type="%s" direction="out"/></method></interface></node>""" % (
    interface, method, kind)
state = {"idle": 0, "refuse": False}
loop = GLib.MainLoop()


def emit(record):
    print(json.dumps(record), flush=True)


def on_call(_conn, _sender, _path, _interface, name, _params, invocation):
    emit({"event": "call", "method": name})
    if state["refuse"]:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "This method is not supported")
    else:
        invocation.return_value(GLib.Variant("(%s)" % kind, (state["idle"],)))


def on_stdin(channel, condition):
    line = channel.readline() if not condition & (GLib.IO_HUP | GLib.IO_ERR) else ""
    words = line.split()
    if not line or words == ["quit"]:
        loop.quit()
        return False
    if words[:1] == ["idle"]:
        state["idle"] = int(words[1])
    elif words == ["refuse"]:
        state["refuse"] = True
    emit({"event": "done", "command": line.strip()})
    return True


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(path, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(bus, bus_name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: emit({"event": "ready"}), lambda *_: loop.quit())
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
