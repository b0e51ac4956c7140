#!/usr/bin/python3
"""A StatusNotifierWatcher and tray host stand-in for tests.

Owns org.kde.StatusNotifierWatcher on the session bus. Every item that
registers is read the way a tray host reads it (GetAll on the item, GetLayout
on its menu), and everything seen is printed as one JSON object a line on
standard output. Commands arrive as lines on standard input:

  activate X Y | secondary X Y | context X Y | token TEXT   call the item
  click LABEL                 send a dbusmenu "clicked" Event to that item
  click-id ID                 the same by menu item id
  props                       read the item's properties again
  host                        a tray host registers now (after --no-host)
  quit                        leave

Options: --no-host reports no registered tray host.
"""
import hashlib
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
TIMEOUT_MS = 3000

host_registered = "--no-host" not in sys.argv
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
items = []  # [{"service", "sender", "path"}], newest last


def emit(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def describe_icon(pixmaps):
    out = []
    for width, height, data in pixmaps:
        data = bytes(data)
        centre = ((height // 2) * width + width // 2) * 4
        corner = ((height - 1) * width + (width - 1)) * 4
        # Inside the lower-right quarter, where an unread mark sits (197 of 256).
        lower_right = ((height * 197 // 256) * width + width * 197 // 256) * 4
        out.append({"width": width, "height": height, "bytes": len(data),
                    "first_argb": data[0:4].hex(), "centre_argb": data[centre:centre + 4].hex(),
                    "corner_argb": data[corner:corner + 4].hex(),
                    "lower_right_argb": data[lower_right:lower_right + 4].hex(),
                    "sha256": hashlib.sha256(data).hexdigest()})
    return out


def call(item, interface, path, method, args, reply_type=None):
    return bus.call_sync(item["sender"], path, interface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS, None)


def read_properties(item):
    try:
        reply = call(item, "org.freedesktop.DBus.Properties", item["path"], "GetAll",
                     GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
    except GLib.Error as error:
        emit({"event": "properties-failed", "error": error.message})
        return
    props = reply.unpack()[0]
    tooltip = props.get("ToolTip")
    emit({"event": "properties", "service": item["service"],
          "Id": props.get("Id"), "Category": props.get("Category"), "Title": props.get("Title"),
          "Status": props.get("Status"), "ItemIsMenu": props.get("ItemIsMenu"), "Menu": props.get("Menu"),
          "ToolTipTitle": tooltip[2] if tooltip else None,
          "IconPixmap": describe_icon(props.get("IconPixmap", []))})
    item["menu"] = props.get("Menu")
    read_layout(item)


def read_layout(item):
    try:
        reply = call(item, MENU_INTERFACE, item["menu"], "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    except GLib.Error as error:
        emit({"event": "layout-failed", "error": error.message})
        return
    _revision, (_root, _props, children) = reply.unpack()
    entries = []
    for child_id, child_props, _grandchildren in children:
        entries.append({"id": child_id, "type": child_props.get("type", "standard"),
                        "label": child_props.get("label"), "enabled": child_props.get("enabled", True)})
    item["entries"] = entries
    emit({"event": "layout", "items": entries})


def on_new_icon(_conn, sender, _path, _iface, _signal, _params, _data):
    for item in items:
        if item["sender"] == sender:
            reply = call(item, "org.freedesktop.DBus.Properties", item["path"], "Get",
                         GLib.Variant("(ss)", (ITEM_INTERFACE, "IconPixmap")), "(v)")
            emit({"event": "new-icon", "IconPixmap": describe_icon(reply.unpack()[0])})


def on_watcher_call(_conn, sender, _path, _iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        path = service if service.startswith("/") else "/StatusNotifierItem"
        invocation.return_value(None)
        item = {"service": service, "sender": sender, "path": path}
        items.append(item)
        emit({"event": "registered", "service": service, "sender": sender})
        bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        GLib.idle_add(lambda: read_properties(item) and False)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_watcher_property(_conn, sender, _path, _iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [i["service"] for i in items])
    if name == "IsStatusNotifierHostRegistered":
        # An item knows it is shown once it has this answer.
        emit({"event": "host-asked", "sender": sender, "answer": host_registered})
        return GLib.Variant("b", host_registered)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def run_command(line):
    words = line.split(" ", 1)
    command, rest = words[0], (words[1] if len(words) > 1 else "")
    if command == "quit":
        loop.quit()
        return
    if command == "host":
        global host_registered
        host_registered = True
        bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "StatusNotifierHostRegistered", None)
        emit({"event": "host-registered"})
        return
    if not items:
        emit({"event": "error", "error": "no item registered"})
        return
    item = items[-1]
    try:
        if command in ("activate", "secondary", "context"):
            method = {"activate": "Activate", "secondary": "SecondaryActivate", "context": "ContextMenu"}[command]
            x, y = (int(v) for v in rest.split())
            call(item, ITEM_INTERFACE, item["path"], method, GLib.Variant("(ii)", (x, y)))
            emit({"event": "called", "method": method})
        elif command == "token":
            call(item, ITEM_INTERFACE, item["path"], "ProvideXdgActivationToken", GLib.Variant("(s)", (rest,)))
            emit({"event": "called", "method": "ProvideXdgActivationToken"})
        elif command in ("click", "click-id"):
            read_layout(item)
            if command == "click":
                matches = [e["id"] for e in item.get("entries", []) if e["label"] == rest]
            else:
                matches = [int(rest)]
            if not matches:
                emit({"event": "error", "error": "no menu item " + rest})
                return
            call(item, MENU_INTERFACE, item["menu"], "Event",
                 GLib.Variant("(isvu)", (matches[0], "clicked", GLib.Variant("i", 0), 0)))
            emit({"event": "clicked", "id": matches[0]})
        elif command == "props":
            read_properties(item)
        else:
            emit({"event": "error", "error": "unknown command " + command})
    except GLib.Error as error:
        emit({"event": "call-failed", "command": command, "error": error.message})


def on_stdin(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        loop.quit()
        return False
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    line = line.strip()
    if line:
        run_command(line)
    return True


def main():
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_watcher_call, on_watcher_property, None)
    bus.signal_subscribe(None, ITEM_INTERFACE, "NewIcon", None, None, Gio.DBusSignalFlags.NONE, on_new_icon, None)

    def on_acquired(_conn, _name):
        emit({"event": "ready"})

    def on_lost(_conn, _name):
        emit({"event": "name-lost"})
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   on_acquired, on_lost)
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    # Never outlive a test that forgot to stop us.
    GLib.timeout_add_seconds(120, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
