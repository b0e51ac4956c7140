#!/usr/bin/python3
"""Another application's window, which the compositor focuses when it maps:
what the user works in while the client runs in the background.

Prints one JSON object a line: {"event": "focus", "active": true|false}
whenever its window gains or loses the keyboard focus. Ends when standard
input closes."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="other application")
    window.set_default_size(400, 300)
    window.connect("notify::is-active",
                   lambda w, _: print(json.dumps({"event": "focus", "active": w.is_active()}), flush=True))

    def on_input(*_):
        if sys.stdin.readline():
            return True
        Gtk.main_quit()
        return False

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
