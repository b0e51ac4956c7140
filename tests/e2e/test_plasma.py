"""The client in a headless KDE Plasma session (Plasma 5.27 or 6.3, whichever
is installed; plasma_session.py starts it), seen from outside through
Plasma's own programs: kded's StatusNotifierWatcher and plasmashell's tray,
plasmashell's notification popups (KWin's screenshot of them) and a real
click on them (KWin's fake input), KWin's idle notices after real input, and
KWin's own view of the windows (KWin scripts).

The session takes a while to start, so all tests here share one, and run
only where QUELM_TEST_PLASMA=1 asks for them (scripts/test.sh's Plasma stage)."""

import base64
import json
import os
import queue
import signal
import subprocess
import threading
import time

import pytest
from gi.repository import GLib

from conftest import EXE, SERVICE_ORIGIN, Client, wait_until
from plasma_session import APP_ICON_RGB, APP_ID, PlasmaSession, plasma_major
from test_notifications import deep_links, show_toast, tiny_png

pytestmark = pytest.mark.skipif(os.environ.get("QUELM_TEST_PLASMA") != "1" or not plasma_major(),
                                reason="needs QUELM_TEST_PLASMA=1 and an installed KDE Plasma")

# tiny_png's colour: the avatar on a popup.
AVATAR_RGB = (0x20, 0x80, 0xE0)
KEY_LEFTSHIFT = 42


@pytest.fixture(scope="module")
def plasma():
    session = PlasmaSession(EXE).start()
    yield session
    session.stop()


@pytest.fixture
def plasma_client(plasma, page_server):
    """A client in the session, its page loaded. Its home is inside the
    session's folder: plasmashell, the session's user, reads the avatars
    the client keeps there, as it would in a user's own home."""
    clients = []

    def start():
        home = plasma.new_home()
        previous = page_server.newest_page(SERVICE_ORIGIN)
        client = Client(home, plasma.client_env()).start()
        clients.append(client)
        client.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
        return client

    yield start
    for client in clients:
        if client.proc.poll() is None:
            os.killpg(client.proc.pid, signal.SIGKILL)
            client.proc.wait(timeout=10)
    # The next client must not find this one's name still on the bus.
    assert wait_until(lambda: not plasma.has_owner(APP_ID), timeout=10)


class Input:
    """kwin_fake_input.py in the session: real pointer and key input."""

    def __init__(self, plasma):
        argv, env = plasma.input_command()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(json.loads(line)) for line in self.proc.stdout],
                         daemon=True).start()
        self._answer("ready")

    def _answer(self, event):
        line = self.lines.get(timeout=20)
        assert line["event"] == event, line

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        self._answer("done")

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


@pytest.fixture
def user(plasma):
    peer = Input(plasma)
    yield peer
    peer.stop()


def tray_item(plasma):
    """(bus name, object path) of the client's item among the watcher's registered ones."""
    owner = plasma.name_owner(APP_ID)
    items = plasma.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                        "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                        "(v)")[0]
    for item in items:
        service, _, path = item.partition("/")
        if service == owner or (not service.startswith(":") and plasma.name_owner(service) == owner):
            return service, "/" + path if path else "/StatusNotifierItem"
    return None


def menu_labels(plasma, item):
    """The item's menu as a host reads it: {label: id}."""
    service, path = item
    menu = plasma.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
    _, layout = plasma.call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return menu, {child[1].get("label"): child[0] for child in layout[2] if "label" in child[1]}


def menu_click(plasma, item, menu, item_id):
    """What plasmashell sends when the user chooses a menu entry."""
    plasma.call(item[0], menu, "com.canonical.dbusmenu", "Event",
                GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), int(time.time()))))


class BusCalls:
    """The method calls on the session's bus from one sender, as dbus-monitor sees them."""

    def __init__(self, plasma, sender):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=plasma.bus)
        self.proc = subprocess.Popen(["dbus-monitor", "--session", "type='method_call',sender='%s'" % sender],
                                     env=env, stdout=subprocess.PIPE, text=True)
        self.calls = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("method call "):
                fields = dict(word.split("=", 1) for word in line.replace(";", "").split() if "=" in word)
                self.calls.append(fields)

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def main_is_forward(plasma):
    main = plasma.main_window()
    return bool(main and main["active"] and not main["minimized"])


def hide_main(plasma, how):
    if how == "minimised":
        assert plasma.act_on_main("w.minimized = true")
        assert wait_until(lambda: (plasma.main_window() or {}).get("minimized"), timeout=20)
    else:
        # The window's close button, as KWin sends it: with Plasma's tray there, main hides to it.
        assert plasma.act_on_main("w.closeWindow()")
        assert wait_until(lambda: plasma.main_window() is None, timeout=20), plasma.windows()
    assert not main_is_forward(plasma)


def test_the_tray_icon_shows_in_plasmas_tray_and_its_menu_works(plasma, plasma_client, page_server):
    plasmashell = plasma.name_owner("org.freedesktop.Notifications")
    assert plasma.owner_pid("org.freedesktop.Notifications") == plasma.pid("plasmashell")
    # What plasmashell asks the client for: the item's properties, its menu.
    calls = BusCalls(plasma, plasmashell)
    try:
        client = plasma_client()
        owner = plasma.name_owner(APP_ID)
        assert wait_until(lambda: tray_item(plasma), timeout=30), "kded's watcher has the client's item"
        item = tray_item(plasma)
        assert plasma.watcher_property("IsStatusNotifierHostRegistered") == "true"
        menu, labels = menu_labels(plasma, item)
        assert {"설정", "종료하기"} <= set(labels), labels
        # plasmashell hosts it: it reads the item's properties from the client.
        assert wait_until(lambda: any(c.get("destination") in (owner, item[0]) and c.get("path") == item[1]
                                      for c in calls.calls), timeout=30), calls.calls

        # 설정: main comes forward from hidden to the tray and the page hears it.
        hide_main(plasma, "hidden")
        menu_click(plasma, item, menu, labels["설정"])
        assert [e["payload"] for e in page_server.wait_for_event(SERVICE_ORIGIN, "tray-clicked")] == ["settings"]
        assert wait_until(lambda: plasma.main_window() is not None, timeout=20), "main is shown again"

        # 종료하기: the quit handshake, then exit 0.
        menu_click(plasma, item, menu, labels["종료하기"])
        page_server.wait_for_event(SERVICE_ORIGIN, "presence-clear-requested")
        assert client.wait_exit(timeout=15) == 0
        assert wait_until(lambda: tray_item_gone(plasma, item), timeout=10)
    finally:
        calls.stop()


def tray_item_gone(plasma, item):
    items = plasma.watcher_property("RegisteredStatusNotifierItems")
    return item[0] not in items


def colour_share(pixels, rgb, tolerance=12):
    """The share of pixels within `tolerance` of `rgb` in each channel."""
    flat = [p for row in pixels for p in row]
    near = sum(1 for p in flat if all(abs(a - b) <= tolerance for a, b in zip(p, rgb)))
    return near / max(1, len(flat))


def notification_popups(plasma):
    """plasmashell's popups, the only notification windows in the session."""
    return [w for w in plasma.windows() if w["notification"]]


class NotifyCalls:
    """The Notify calls on the session's bus, as dbus-monitor prints them (arguments included)."""

    def __init__(self, plasma):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=plasma.bus)
        self.proc = subprocess.Popen(["dbus-monitor", "--session", "type='method_call',"
                                      "interface='org.freedesktop.Notifications',member='Notify'"],
                                     env=env, stdout=subprocess.PIPE, text=True)
        self.text = []
        threading.Thread(target=lambda: [self.text.append(line) for line in self.proc.stdout], daemon=True).start()

    def calls(self):
        return "".join(self.text).split("method call ")[1:]

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def test_a_toast_is_plasmashells_popup_with_the_avatar_and_the_app_icon(plasma, plasma_client, page_server):
    plasma_client()
    ok, avatar = page_server.invoke("cache_avatar_png", {"cacheKey": "lee", "pngB64": "data:image/png;base64,"
                                    + base64.b64encode(tiny_png()).decode()}, origin=SERVICE_ORIGIN)
    assert ok, avatar
    notify = NotifyCalls(plasma)
    try:
        time.sleep(0.5)
        assert show_toast(page_server, title="새 메시지", body="안녕", avatarUrl=avatar) == (True, None)
        assert wait_until(lambda: notification_popups(plasma), timeout=30), plasma.windows()
        # To plasmashell, with the avatar as the image and the entry it takes the header from.
        call = notify.calls()[0]
        assert "destination=%s" % plasma.name_owner("org.freedesktop.Notifications") in call \
            or "destination=org.freedesktop.Notifications" in call, call
        assert '"image-path"' in call and avatar[len("file://"):] in call, call
        assert '"desktop-entry"' in call and '"%s"' % APP_ID in call, call
    finally:
        notify.stop()
    if not plasma.screenshots_available():
        pytest.skip("KWin takes no screenshots here: without a GPU its virtual backend composites with QPainter, "
                    "and its screenshot effect needs OpenGL")
    popup = notification_popups(plasma)[0]
    # The popup fades in: the picture once it is whole.
    time.sleep(1)
    _, _, pixels = plasma.screenshot(popup["id"])
    assert colour_share(pixels, AVATAR_RGB) > 0.01, "the avatar is on the popup"
    assert colour_share(pixels, APP_ICON_RGB) > 0.003, "the desktop entry's icon is in the popup's header"


def settled_popup(plasma, earlier):
    """The geometry of the first popup not in `earlier`, once it has stopped
    sliding in (two looks in a row agree)."""
    looks = []

    def settled():
        new = [w for w in notification_popups(plasma) if w["id"] not in earlier]
        looks.append(new[0]["geometry"] if new else None)
        return len(looks) >= 2 and looks[-1] is not None and looks[-1] == looks[-2]

    assert wait_until(settled, timeout=30, interval=0.3), plasma.windows()
    return looks[-1]


@pytest.mark.parametrize("how", ["minimised", "hidden"])
def test_a_click_on_plasmas_popup_brings_main_forward_and_hands_over_the_link(how, plasma, plasma_client, user,
                                                                              page_server):
    client = plasma_client()
    assert wait_until(lambda: plasma.main_window() is not None and tray_item(plasma), timeout=30)
    hide_main(plasma, how)
    # An earlier test's popup may still be up, for a client that is gone.
    earlier = {w["id"] for w in notification_popups(plasma)}
    assert show_toast(page_server, title="새 메시지", body="안녕", routePath="/app/x") == (True, None)
    x, y, width, height = settled_popup(plasma, earlier)
    user.command("move %d %d" % (x + width // 3, y + height // 2))
    user.command("click")
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link", timeout=20)[0]["payload"] == "/app/x"
    assert deep_links(page_server) == ["/app/x"]
    # On failure: KWin's windows, and what it logged about activation tokens.
    assert wait_until(lambda: main_is_forward(plasma), timeout=20), "\n".join(
        [json.dumps(plasma.windows())] + [line for line in plasma.log("kwin").splitlines() if "token" in line.lower()])
    assert client.proc.poll() is None


def idle_ms(page_server):
    ok, value = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok and isinstance(value, int), value
    return value


def test_the_idle_time_follows_real_input(plasma, plasma_client, user, page_server):
    client = plasma_client()
    user.command("key %d" % KEY_LEFTSHIFT)
    # KWin says "idle" a second after the last input.
    assert wait_until(lambda: idle_ms(page_server) >= 2_000, timeout=30)
    before = idle_ms(page_server)
    user.command("key %d" % KEY_LEFTSHIFT)
    assert wait_until(lambda: idle_ms(page_server) < 1_000, timeout=10), before
    user.command("move 10 10")
    assert idle_ms(page_server) < 1_000
    assert client.proc.poll() is None


def test_close_goes_to_plasmas_tray_and_the_icon_brings_main_back(plasma, plasma_client, page_server):
    client = plasma_client()
    assert wait_until(lambda: plasma.main_window() is not None and tray_item(plasma), timeout=30)
    item = tray_item(plasma)
    hide_main(plasma, "hidden")
    time.sleep(1)
    assert client.proc.poll() is None, "closing hides, the client stays"
    assert tray_item(plasma) == item, "the icon stays in the tray"
    # A left click on the icon, as plasmashell sends it.
    plasma.call(item[0], item[1], "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)))
    assert wait_until(lambda: plasma.main_window() is not None, timeout=20), "main is shown again"
