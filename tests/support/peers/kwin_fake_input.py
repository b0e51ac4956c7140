"""kwin_fake_input.py: real pointer and keyboard input into KWin through its
org_kde_kwin_fake_input protocol, on $WAYLAND_DISPLAY (KWin's virtual backend
has no input devices of its own). KWin grants the protocol only to a program
whose desktop entry asks for it (X-KDE-Wayland-Interfaces): the test session
gives this interpreter one.

Commands, one a line on standard input:
  move X Y     the pointer to (X, Y) of the screen
  click        the left button, down and up
  key CODE     a key (evdev code), down and up
Each command answers {"event": "done"} once KWin has handled it; a failure
answers {"event": "failed", "error": ...}. {"event": "ready"} comes first."""

import json
import os
import socket
import struct
import sys

BTN_LEFT = 0x110
# Requests of org_kde_kwin_fake_input, by opcode.
AUTHENTICATE, BUTTON, POINTER_MOTION_ABSOLUTE, KEYBOARD_KEY = 0, 2, 9, 10


def say(**record):
    print(json.dumps(record), flush=True)


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def fixed(value):
    return struct.pack("<i", int(value * 256))


class Wayland:
    def __init__(self):
        path = os.environ["WAYLAND_DISPLAY"]
        if not path.startswith("/"):
            path = os.path.join(os.environ["XDG_RUNTIME_DIR"], path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""
        self.globals = {}

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def events(self):
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < struct.unpack_from("<I", self.buffer, 4)[0] >> 16:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("the compositor closed the connection")
                self.buffer += chunk
            obj, size_opcode = struct.unpack_from("<II", self.buffer)
            size = size_opcode >> 16
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            yield obj, size_opcode & 0xFFFF, body

    def roundtrip(self, on_event=lambda obj, opcode, body: None):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        for obj, opcode, body in self.events():
            if obj == 1 and opcode == 0:  # wl_display.error
                length = struct.unpack_from("<I", body, 8)[0]
                raise RuntimeError("protocol error: " + body[12:12 + length - 1].decode(errors="replace"))
            if obj == callback:
                return
            on_event(obj, opcode, body)


def main():
    wl = Wayland()
    registry = wl.new_id()
    wl.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry

    def on_global(obj, opcode, body):
        if obj == registry and opcode == 0:
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
            wl.globals[interface] = (name, version)

    wl.roundtrip(on_global)
    if "org_kde_kwin_fake_input" not in wl.globals:
        say(event="failed", error="the compositor offers no org_kde_kwin_fake_input")
        return 1
    name, version = wl.globals["org_kde_kwin_fake_input"]
    fake = wl.new_id()
    wl.send(registry, 0, struct.pack("<I", name) + string("org_kde_kwin_fake_input")
            + struct.pack("<II", min(version, 4), fake))
    wl.send(fake, AUTHENTICATE, string("quelm tests") + string("input of the end-to-end tests"))
    wl.roundtrip()
    say(event="ready")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "move":
                wl.send(fake, POINTER_MOTION_ABSOLUTE, fixed(float(words[1])) + fixed(float(words[2])))
            elif words[0] == "click":
                wl.send(fake, BUTTON, struct.pack("<II", BTN_LEFT, 1))
                wl.send(fake, BUTTON, struct.pack("<II", BTN_LEFT, 0))
            elif words[0] == "key":
                wl.send(fake, KEYBOARD_KEY, struct.pack("<II", int(words[1]), 1))
                wl.send(fake, KEYBOARD_KEY, struct.pack("<II", int(words[1]), 0))
            else:
                raise ValueError("unknown command " + words[0])
            wl.roundtrip()
            say(event="done")
        except Exception as error:  # noqa: BLE001 (the test reads it)
            say(event="failed", error=str(error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
