#!/usr/bin/python3
"""A click of a virtual pointer on a wlroots compositor (sway), through
zwlr_virtual_pointer_manager_v1: what a user's mouse does, for a compositor
that has no input device.

    wayland_pointer.py X Y [BUTTON]

moves the pointer to X, Y of the whole layout (absolute, within the extent
given by --extent W,H, default 1280,720) and clicks BUTTON (a Linux input
code, default 272, the left button). Speaks the Wayland wire protocol
itself; WAYLAND_DISPLAY names the socket (a name in XDG_RUNTIME_DIR or a
path)."""
import argparse
import os
import socket
import struct
import sys
import time

DISPLAY_ID, REGISTRY_ID = 1, 2


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 3
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, target, opcode, *args):
        body = b""
        for arg in args:
            if isinstance(arg, str):
                data = arg.encode() + b"\0"
                body += struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)
            else:
                body += struct.pack("<I", arg & 0xFFFFFFFF)
        self.sock.sendall(struct.pack("<II", target, (8 + len(body)) << 16 | opcode) + body)

    def events(self):
        """(object, opcode, body) of each event until the next sync's answer."""
        done = self.new_id()
        self.send(DISPLAY_ID, 0, done)  # wl_display.sync
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < struct.unpack_from("<I", self.buffer, 4)[0] >> 16:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                self.buffer += chunk
            target, word = struct.unpack_from("<II", self.buffer)
            size = word >> 16
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if target == DISPLAY_ID and word & 0xFFFF == 0:
                raise RuntimeError("protocol error: %r" % body)
            if target == done:
                return
            yield target, word & 0xFFFF, body


def globals_of(connection):
    connection.send(DISPLAY_ID, 1, REGISTRY_ID)  # wl_display.get_registry
    found = {}
    for target, opcode, body in connection.events():
        if target == REGISTRY_ID and opcode == 0:  # wl_registry.global
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
            found[interface] = (name, version)
    return found


def bind(connection, found, interface, version):
    name, offered = found[interface]
    new = connection.new_id()
    connection.send(REGISTRY_ID, 0, name, interface, min(version, offered), new)
    return new


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("x", type=int)
    parser.add_argument("y", type=int)
    parser.add_argument("button", type=int, nargs="?", default=272)
    parser.add_argument("--extent", default="1280,720")
    args = parser.parse_args()
    width, height = (int(v) for v in args.extent.split(","))
    display = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
    path = display if display.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], display)
    connection = Connection(path)
    found = globals_of(connection)
    if "zwlr_virtual_pointer_manager_v1" not in found:
        print("the compositor offers no virtual pointer", file=sys.stderr)
        return 1
    seat = bind(connection, found, "wl_seat", 1)
    manager = bind(connection, found, "zwlr_virtual_pointer_manager_v1", 1)
    pointer = connection.new_id()
    connection.send(manager, 0, seat, pointer)  # create_virtual_pointer
    list(connection.events())
    now = lambda: int(time.monotonic() * 1000)
    connection.send(pointer, 1, now(), args.x, args.y, width, height)  # motion_absolute
    connection.send(pointer, 4)  # frame
    list(connection.events())
    # The surface under the pointer hears of it before the press.
    time.sleep(0.2)
    for state in (1, 0):
        connection.send(pointer, 2, now(), args.button, state)  # button
        connection.send(pointer, 4)
        list(connection.events())
    connection.send(pointer, 8)  # destroy
    list(connection.events())
    return 0


if __name__ == "__main__":
    sys.exit(main())
