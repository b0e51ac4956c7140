"""The tray icon, the taskbar commands, the shortcut keys and the idle time of
the running client, seen from a tray host stand-in, the X server, the session
bus and the stand-in page."""

import base64
import json
import os
import queue
import struct
import subprocess
import threading
import time
import zlib

import pytest

from conftest import SERVICE_ORIGIN, active_window, find_windows, is_viewable, wait_until

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
# The tray menu as a host shows it: (label, enabled), None for the separator.
MENU = [("quelm 1.8.25", False), None, ("열기", True), ("설정", True), ("종료하기", True)]


class TrayWatcher:
    """tray_watcher.py on the test bus: its JSON lines, and commands to it."""

    def __init__(self, *options):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "tray_watcher.py"), *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def wait_for(self, event, timeout=15, where=lambda record: True):
        """The first record of this kind not yet taken, newer ones kept."""
        for i, record in enumerate(self.seen):
            if record["event"] == event and where(record):
                return self.seen.pop(i)
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                record = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if record["event"] == event and where(record):
                return record
            self.seen.append(record)
        raise TimeoutError("the tray watcher saw no %s (saw %s)" % (event, [r["event"] for r in self.seen]))

    def send(self, command, answer="called"):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        if answer:
            return self.wait_for(answer)

    def stop(self):
        try:
            self.send("quit", answer=None)
            self.proc.wait(timeout=5)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait(timeout=5)


class LauncherUpdates:
    """Records com.canonical.Unity.LauncherEntry Update signals on the session bus."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.updates = queue.Queue()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        ready = threading.Event()

        def run():
            self._context.push_thread_default()
            bus = Gio.DBusConnection.new_for_address_sync(
                os.environ["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                 Gio.DBusSignalFlags.NONE,
                                 lambda *a: self.updates.put(a[5].unpack()), None)
            ready.set()
            self._loop.run()
            bus.close_sync(None)

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        assert ready.wait(10)

    def next(self, timeout=10):
        return self.updates.get(timeout=timeout)

    def stop(self):
        self._loop.quit()
        self._thread.join(timeout=5)


@pytest.fixture
def watcher():
    w = TrayWatcher()
    yield w
    w.stop()


@pytest.fixture
def tray_client(watcher, client):
    """A client whose tray item the watcher has read."""
    client.item = watcher.wait_for("properties")
    client.layout = watcher.wait_for("layout")
    return client


def start_client(client_factory, page_server, *args):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory().start(*args)
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    return c


def close_window(window_id):
    """Closes the window through the window manager, as its close button does."""
    subprocess.run(["wmctrl", "-i", "-c", window_id], timeout=10)


def wm_state(window_id):
    return subprocess.run(["xprop", "-id", window_id, "WM_STATE", "_NET_WM_STATE"], capture_output=True, text=True,
                          timeout=10).stdout


def is_iconic(window_id):
    state = wm_state(window_id)
    return "window state: Iconic" in state or "_NET_WM_STATE_HIDDEN" in state


def is_forward(window_id):
    return is_viewable(window_id) and active_window() == window_id


def invoke_ok(page_server, command, args):
    ok, value = page_server.invoke(command, args, origin=SERVICE_ORIGIN)
    assert (ok, value) == (True, None), "%s %s" % (command, args)


def png_rgba(width, height, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def window_icons(window_id):
    """_NET_WM_ICON as [(width, height, [argb...])]."""
    # xprop cuts a long property short unless told its length: the icon set
    # up to 256 x 256 is about 90,000 values.
    out = subprocess.run(["xprop", "-len", "16000000", "-id", window_id, "-notype", "-f", "_NET_WM_ICON", "32c",
                          "=$0+", "_NET_WM_ICON"], capture_output=True, text=True, timeout=10).stdout
    data = [int(v) for v in out.split("=", 1)[1].split(",")] if "=" in out else []
    icons = []
    while len(data) >= 2:
        width, height = data[0], data[1]
        icons.append((width, height, data[2:2 + width * height]))
        data = data[2 + width * height:]
    return icons


# --- tray icon and menu ---------------------------------------------------------------------------

def test_tray_item_menu_and_click_to_bring_main_back(tray_client, watcher):
    item = tray_client.item
    assert (item["Id"], item["Title"], item["ToolTipTitle"]) == ("main-tray", "quelm", "quelm")
    assert item["ItemIsMenu"] is False
    assert [(p["width"], p["height"]) for p in item["IconPixmap"]] == [(256, 256)]
    entries = tray_client.layout["items"]
    assert [None if e["type"] == "separator" else (e["label"], e["enabled"]) for e in entries] == MENU

    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window))
    assert not is_iconic(window), "with a tray host the window hides rather than minimises"
    # The disabled version line does nothing.
    watcher.send("click quelm 1.8.25", answer="clicked")

    # Only the left click (Activate) brings it back.
    for command in ["context 10 10", "secondary 10 10"]:
        watcher.send(command)
    time.sleep(0.5)
    assert not is_viewable(window)
    watcher.send("activate 10 10")
    assert wait_until(lambda: is_forward(window))
    assert tray_client.proc.poll() is None


@pytest.mark.parametrize("label", ["설정", "열기"])
def test_menu_items_bring_main_forward_from_minimised_and_hidden(tray_client, watcher, page_server, label):
    window = find_windows()[0]
    subprocess.run(["xdotool", "windowminimize", "--sync", window], timeout=10)
    assert wait_until(lambda: is_iconic(window))
    close_window(window)
    assert wait_until(lambda: "window state: Iconic" not in wm_state(window))
    assert not is_viewable(window)
    watcher.send("click " + label, answer="clicked")
    assert wait_until(lambda: is_forward(window))
    assert not is_iconic(window)
    if label == "설정":
        events = page_server.wait_for_event(SERVICE_ORIGIN, "tray-clicked")
        assert [e["payload"] for e in events] == ["settings"]
    else:
        time.sleep(0.3)
        assert page_server.events(SERVICE_ORIGIN, "tray-clicked") == []


def test_the_item_registers_with_every_watcher_that_appears(client):
    # A tray host that starts after the client, and one that restarts.
    for _ in range(2):
        w = TrayWatcher()
        try:
            assert w.wait_for("registered")["service"].startswith("org.kde.StatusNotifierItem-")
            assert w.wait_for("properties")["Id"] == "main-tray"
        finally:
            w.stop()


def test_quit_waits_for_the_page_then_ends_with_zero(tray_client, watcher, page_server):
    chosen = time.time()
    watcher.send("click 종료하기", answer="clicked")
    events = page_server.wait_for_event(SERVICE_ORIGIN, "presence-clear-requested")
    assert [e["payload"] for e in events] == [None]
    assert tray_client.wait_exit(timeout=15) == 0
    assert 2.5 <= time.time() - chosen <= 6


def test_quit_ends_at_once_when_the_page_has_cleared_its_presence(tray_client, watcher, page_server):
    chosen = time.time()
    watcher.send("click 종료하기", answer="clicked")
    page_server.wait_for_event(SERVICE_ORIGIN, "presence-clear-requested")
    time.sleep(max(0.0, chosen + 0.8 - time.time()))
    # Called once this job's answer has left: the process may go before the call's own answer does.
    page_server.run("setTimeout(() => window.quelm.invoke('notify_presence_cleared', {}), 200); return true;",
                    origin=SERVICE_ORIGIN)
    assert tray_client.wait_exit(timeout=10) == 0
    assert time.time() - chosen < 2.2, "ended by the page's answer, not by the timer"


def test_the_desktops_quit_action_runs_the_same_handshake_without_a_tray(client, page_server):
    # GNOME Shell's "Quit" for the app activates the application's exported "quit" action.
    chosen = time.time()
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.quelm.app", "--object-path", "/com/quelm/app",
                    "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"],
                   check=True, capture_output=True, timeout=10)
    events = page_server.wait_for_event(SERVICE_ORIGIN, "presence-clear-requested")
    assert [e["payload"] for e in events] == [None]
    assert client.wait_exit(timeout=15) == 0
    assert 2.5 <= time.time() - chosen <= 6


# --- hidden start -------------------------------------------------------------------------------

def test_autostart_with_a_tray_host_starts_hidden_and_activate_brings_it_back(watcher, client_factory,
                                                                                page_server):
    c = start_client(client_factory, page_server, "--autostart")
    watcher.wait_for("properties")
    windows = find_windows(visible_only=False)
    assert len(windows) == 1
    window = windows[0]
    assert wait_until(lambda: not is_viewable(window))
    assert not is_iconic(window)
    watcher.send("activate 0 0")
    assert wait_until(lambda: is_forward(window))
    assert c.proc.poll() is None


@pytest.mark.parametrize("watcher_options", [None, ["--no-host"]], ids=["no-watcher", "watcher-without-host"])
def test_without_a_tray_host_hiding_minimises(client_factory, page_server, watcher_options):
    w = TrayWatcher(*watcher_options) if watcher_options is not None else None
    try:
        c = start_client(client_factory, page_server, "--autostart")
        windows = find_windows(visible_only=False)
        assert len(windows) == 1
        window = windows[0]
        assert wait_until(lambda: is_iconic(window)), wm_state(window)
        assert not is_viewable(window)
        # Closing it again keeps it reachable the same way.
        close_window(window)
        time.sleep(0.3)
        assert is_iconic(window) and find_windows(visible_only=False) == [window]
        assert c.proc.poll() is None
    finally:
        if w:
            w.stop()


def test_a_tray_that_comes_up_soon_after_an_autostart_takes_the_window(client_factory, page_server):
    c = start_client(client_factory, page_server, "--autostart")
    window = find_windows(visible_only=False)[0]
    assert wait_until(lambda: is_iconic(window)), "no tray yet: minimised"
    # The panel starts after the client, as at sign-in.
    late = TrayWatcher()
    try:
        late.wait_for("properties")
        assert wait_until(lambda: not is_viewable(window) and not is_iconic(window)), wm_state(window)
        late.send("activate 0 0")
        assert wait_until(lambda: is_forward(window))
        assert c.proc.poll() is None
    finally:
        late.stop()


@pytest.mark.parametrize("tray_after", [2, None], ids=["tray-two-seconds-later", "no-tray"])
def test_an_autostart_at_sign_in_ends_in_the_tray_or_minimised(client_factory, page_server, tray_after):
    # At sign-in the panel may start after the autostart programs: the tray
    # comes while the window is still being mapped, or never.
    previous = page_server.newest_page(SERVICE_ORIGIN)
    started = time.time()
    c = client_factory().start("--autostart")
    late = None
    try:
        if tray_after is not None:
            time.sleep(max(0.0, started + tray_after - time.time()))
            late = TrayWatcher()
            late.wait_for("properties")
        page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
        windows = find_windows(visible_only=False)
        assert len(windows) == 1
        window = windows[0]
        if late:
            assert wait_until(lambda: not is_viewable(window) and not is_iconic(window), timeout=15), \
                wm_state(window)
        else:
            assert wait_until(lambda: is_iconic(window) and not is_viewable(window), timeout=15), wm_state(window)
        # Still so once the start is long over.
        time.sleep(max(0.0, started + 9 - time.time()))
        assert not is_viewable(window), wm_state(window)
        assert is_iconic(window) == (late is None), wm_state(window)
        if late:
            late.send("activate 0 0")
            assert wait_until(lambda: is_forward(window))
        assert c.proc.poll() is None
    finally:
        if late:
            late.stop()


# --- tray picture -------------------------------------------------------------------------------

def test_tray_unread_switches_the_picture(tray_client, watcher, page_server):
    default = tray_client.item["IconPixmap"][0]
    invoke_ok(page_server, "set_tray_unread", {"hasUnread": True})
    unread = watcher.wait_for("new-icon")["IconPixmap"][0]
    assert (unread["width"], unread["height"]) == (256, 256)
    assert unread["sha256"] != default["sha256"]
    assert unread["lower_right_argb"] != default["lower_right_argb"]
    # An opaque red mark: alpha ff, red well above green and blue.
    alpha, red, green, blue = bytes.fromhex(unread["lower_right_argb"])
    assert alpha == 0xFF and red > 200 and green < 100 and blue < 100
    invoke_ok(page_server, "set_tray_unread", {"hasUnread": False})
    again = watcher.wait_for("new-icon")["IconPixmap"][0]
    assert again["sha256"] == default["sha256"]


# --- taskbar ------------------------------------------------------------------------------------

def test_taskbar_badge_is_drawn_into_the_window_icon(client, page_server):
    window = find_windows()[0]
    plain = window_icons(window)
    assert plain, "the window has an icon"
    # Switchers, docks and HiDPI panels each find a sharp size; the badge
    # below is checked on every one of them.
    sizes = [icon[:2] for icon in plain]
    assert all(width == height for width, height in sizes), sizes
    assert len(sizes) >= 4 and (16, 16) in sizes and max(sizes)[0] >= 128, sizes
    red = base64.b64encode(png_rgba(64, 64, (255, 0, 0, 255))).decode()
    updates = LauncherUpdates()
    try:
        invoke_ok(page_server, "set_taskbar_badge", {"count": 3, "pngB64": red})
        assert wait_until(lambda: window_icons(window) != plain)
        badged = window_icons(window)
        assert [icon[:2] for icon in badged] == [icon[:2] for icon in plain]
        for (width, height, pixels), (_, _, before) in zip(badged, plain):
            assert pixels[-1] == 0xFFFF0000, "the red badge in the lower-right corner"
            outside = [i for i in range(width * height) if i % width < width // 2 or i // width < height // 2]
            assert [pixels[i] for i in outside] == [before[i] for i in outside], "the rest untouched"
        _, props = updates.next()
        assert (props["count"], props["count-visible"]) == (3, True)

        # A bad badge leaves the shown one in place.
        for text, error in [("!!!!", "badge base64 decode: Invalid symbol 33, offset 0."),
                            ("data:image/png;base64," + red, "badge base64 decode: Invalid symbol 58, offset 4."),
                            (red.rstrip("="), "badge base64 decode: Invalid padding"),
                            ("QUFB", "PNG decode failed: "), ("", "PNG decode failed: ")]:
            ok, value = page_server.invoke("set_taskbar_badge", {"count": 1, "pngB64": text}, origin=SERVICE_ORIGIN)
            assert not ok and value.startswith(error), (text[:30], value)
        assert window_icons(window) == badged

        for clearing in [{"count": 0, "pngB64": "not base64"}, {"count": 5, "pngB64": None}, {"count": 5}]:
            invoke_ok(page_server, "set_taskbar_badge", {"count": 1, "pngB64": red})
            assert wait_until(lambda: window_icons(window) == badged)
            invoke_ok(page_server, "set_taskbar_badge", clearing)
            assert wait_until(lambda: window_icons(window) == plain), clearing
        assert [updates.next()[1]["count-visible"] for _ in range(6)] == [True, False] * 3
    finally:
        updates.stop()


def test_attention_sets_and_clears_the_urgency_hint(client, page_server):
    window = find_windows()[0]

    def urgent():
        hints = subprocess.run(["xprop", "-id", window, "WM_HINTS"], capture_output=True, text=True,
                               timeout=10).stdout
        return "urgency hint bit is set" in hints

    assert not urgent()
    invoke_ok(page_server, "set_taskbar_unread_attention", {"active": True})
    assert wait_until(urgent)
    invoke_ok(page_server, "set_taskbar_unread_attention", {"active": False})
    assert wait_until(lambda: not urgent())


def test_unread_alert_updates_the_launcher_entry(client, page_server):
    updates = LauncherUpdates()
    try:
        for has_unread in [True, False, False]:
            invoke_ok(page_server, "set_taskbar_unread_alert", {"hasUnread": has_unread})
            app_uri, props = updates.next()
            assert app_uri == "application://com.quelm.app.desktop"
            assert (props["progress-visible"], props["urgent"]) == (has_unread, has_unread)
            if has_unread:
                assert props["progress"] == 1.0
    finally:
        updates.stop()


def test_toggle_devtools_opens_and_closes_the_inspector(client, page_server):
    # The inspector docks into the window: the page's viewport shrinks while it is open.
    def page_height():
        return page_server.run("return window.innerHeight", origin=SERVICE_ORIGIN)

    full = page_height()
    invoke_ok(page_server, "toggle_devtools", {})
    assert wait_until(lambda: page_height() < full, timeout=15)
    invoke_ok(page_server, "toggle_devtools", {})
    assert wait_until(lambda: page_height() == full, timeout=15)
    assert client.proc.poll() is None


# --- shortcut keys and idle time ----------------------------------------------------------------

def num_lock_on():
    return "Num Lock:    on" in subprocess.run(["xset", "q"], capture_output=True, text=True, timeout=10).stdout


def keycode(keysym):
    out = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        code, _, syms = line.partition("=")
        if keysym in syms.split():
            return code.split()[1]
    raise LookupError(keysym)


def test_shortcut_keys_reach_the_page_instead_of_the_web_view(client, page_server):
    window = find_windows()[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=10)
    assert wait_until(lambda: active_window() == window)
    if not num_lock_on():
        subprocess.run(["xdotool", "key", "Num_Lock"], timeout=10)
        assert wait_until(num_lock_on)
    page_server.run("window.__keys.length = 0; return true;", origin=SERVICE_ORIGIN)

    # The keypad 5 goes by its keycode: for the keysym KP_5 xdotool would press Num_Lock itself.
    for keys in ["alt+1", "alt+" + keycode("KP_5"), "ctrl+f", "alt+shift+3", "alt+a", "alt+0"]:
        subprocess.run(["xdotool", "key", keys], timeout=10)
    page_server.wait_for_event(SERVICE_ORIGIN, "quelm-native-shortcut", count=4)
    # Passed keys reach the page's keydown log; wait for the last one.
    assert wait_until(lambda: "0" in page_server.run("return window.__keys", origin=SERVICE_ORIGIN))
    shortcuts = [e["payload"] for e in page_server.events(SERVICE_ORIGIN, "quelm-native-shortcut")]
    assert shortcuts == ["alt-1", "alt-5", "channel-search", "alt-3"]
    keys = page_server.run("return window.__keys", origin=SERVICE_ORIGIN)
    assert not {"1", "5", "f", "F", "3", "#", "Clear"} & set(keys), keys
    assert (keys.count("a"), keys.count("0")) == (1, 1), keys
    assert "Alt" in keys and "Control" in keys, keys
    assert num_lock_on()


def test_idle_time_follows_the_pointer(client, page_server):
    subprocess.run(["xdotool", "mousemove", "200", "200"], timeout=10)
    subprocess.run(["xdotool", "mousemove", "210", "205"], timeout=10)
    ok, idle = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok and 0 <= idle < 1000
    time.sleep(1.5)
    ok, idle = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok and 1000 <= idle < 60_000
