#!/usr/bin/python3
"""A notification server (org.freedesktop.Notifications) for the test bus.

Records every Notify call as one JSON line in the file given with --record
as it arrives, and answers with a fresh id (or the replaced one); with
--delay SECONDS it answers Notify and GetCapabilities that much later, each
call on its own, as a busy server does. The test drives it through
com.quelm.test.NotificationServer:
  Click(id, action, token): ActivationToken(id, token) when token is not
      empty, then ActionInvoked(id, action), both from the server's own
      connection, as a real server sends them;
  Spoof(id, destination): the same two signals from another connection,
      once to everyone and once straight to destination.
"""
import argparse
import json
import os
import signal
import sys

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "com.quelm.test.NotificationServer"


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, int)):
        return int(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, str):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return repr(value)


class Server(dbus.service.Object):
    def __init__(self, bus, record, capabilities, delay):
        super().__init__(bus, PATH)
        self.record = record
        self.capabilities = capabilities
        self.delay_ms = int(delay * 1000)
        self.next_id = 1

    def answer(self, reply, value):
        if not self.delay_ms:
            reply(value)
            return
        def late():
            reply(value)
            return False
        GLib.timeout_add(self.delay_ms, late)

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender=None,
               reply=None, error=None):
        if replaces_id:
            notification_id = int(replaces_id)
        else:
            notification_id = self.next_id
            self.next_id += 1
        entry = {
            "id": notification_id,
            "sender": str(sender),
            "app_name": str(app_name),
            "replaces_id": int(replaces_id),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": plain(actions),
            "hints": plain(hints),
            "expire_timeout": int(expire_timeout),
        }
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.answer(reply, dbus.UInt32(notification_id))

    @dbus.service.method(NAME, in_signature="", out_signature="as", async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply=None, error=None):
        self.answer(reply, dbus.Array(self.capabilities, signature="s"))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("quelm-test-notifications", "quelm", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, notification_id, token):
        pass

    @dbus.service.method(CONTROL, in_signature="uss", out_signature="")
    def Click(self, notification_id, action, token):
        if token:
            self.ActivationToken(notification_id, token)
        self.ActionInvoked(notification_id, action)

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def Spoof(self, notification_id, destination):
        other = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        for target in (None, str(destination)):
            token = dbus.lowlevel.SignalMessage(PATH, NAME, "ActivationToken")
            token.append(dbus.UInt32(notification_id), "spoofed-token", signature="us")
            click = dbus.lowlevel.SignalMessage(PATH, NAME, "ActionInvoked")
            click.append(dbus.UInt32(notification_id), "default", signature="us")
            for message in (token, click):
                if target:
                    message.set_destination(target)
                other.send_message(message)
        other.flush()
        other.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--capabilities", default="actions,body")
    parser.add_argument("--delay", type=float, default=0)
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    server = Server(bus, args.record, [c for c in args.capabilities.split(",") if c], args.delay)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del name, server


if __name__ == "__main__":
    sys.exit(main())
