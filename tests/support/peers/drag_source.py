"""A small window of another program that the tests drag things from, as a
file manager or a browser would offer them:

    drag_source.py --uri file:///tmp/a.txt [--uri ...] [--text TEXT]

It offers text/uri-list with the URIs (and text/plain when --text is given),
prints "ready" once it is on screen and then one line for each request of
the drop target ("get TARGET") and "accepted" once the drop target has said it takes the drag, and "end" when
a drag ends."""

import argparse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URI_LIST, TEXT = 0, 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--uri", action="append", default=[])
    parser.add_argument("--text")
    parser.add_argument("--title", default="quelm-drag-source")
    args = parser.parse_args()

    window = Gtk.Window(title=args.title)
    window.set_default_size(200, 200)
    window.move(0, 0)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    targets = []
    if args.uri:
        targets.append(Gtk.TargetEntry.new("text/uri-list", 0, URI_LIST))
    if args.text is not None:
        targets.append(Gtk.TargetEntry.new("text/plain;charset=utf-8", 0, TEXT))
        targets.append(Gtk.TargetEntry.new("text/plain", 0, TEXT))
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.LINK)

    def on_get(_widget, _context, data, info, _time):
        print("get", data.get_target().name(), flush=True)
        if info == URI_LIST:
            data.set_uris(args.uri)
        else:
            data.set_text(args.text, -1)

    def on_begin(_widget, context):
        # The target's answer only shows in the drag's chosen action.
        def poll():
            if context.get_selected_action():
                print("accepted", flush=True)
                return GLib.SOURCE_REMOVE
            return GLib.SOURCE_CONTINUE

        GLib.timeout_add(50, poll)

    area.connect("drag-begin", on_begin)
    area.connect("drag-data-get", on_get)
    area.connect("drag-end", lambda *_: print("end", flush=True))
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
