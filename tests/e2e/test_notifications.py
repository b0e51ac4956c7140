"""Notifications of the running client as the desktop sees them: the
identity it registers, message toasts and their clicks, the download toast,
and quelm: links opened from outside.

A notification server and a file manager stand in on the test bus,
started before the client unless a test says otherwise."""

import base64
import json
import os
import pathlib
import re
import select
import signal
import struct
import subprocess
import zlib

import dbus
import pytest

from conftest import (SERVICE_ORIGIN, active_window, bus_name_has_owner, close_window, find_windows, is_viewable,
                      wait_until)

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
SOURCE_ROOT = pathlib.Path(os.environ.get("QUELM_SOURCE_DIR", "."))
APP_ID = "com.quelm.app"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
NOTIFICATION_CONTROL = "com.quelm.test.NotificationServer"
FILE_MANAGER = "org.freedesktop.FileManager1"


class BusPeer:
    """A stand-in from tests/support/peers on the test bus, recording every
    call it gets as one JSON line."""

    def __init__(self, script, name, record, *args):
        self.name = name
        self.record = record
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, script), "--record", str(record), *args],
                                     stdout=subprocess.PIPE, text=True)
        # The peer says "ready" once it owns its bus name; a loaded machine
        # may take a while to start Python.
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        if not ready or self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError(script + " did not come up")

    def lines(self):
        """The complete records so far; a line the peer is still writing is
        left for the next look."""
        if not self.record.exists():
            return []
        text = self.record.read_text(encoding="utf-8")
        return [json.loads(line) for line in text[:text.rfind("\n") + 1].splitlines() if line]

    def wait_for_lines(self, count, timeout=30):
        assert wait_until(lambda: len(self.lines()) >= count, timeout=timeout), "%d calls did not arrive" % count
        return self.lines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc.stdout.close()
        # The next test must not find this peer's name still on the bus.
        wait_until(lambda: not bus_name_has_owner(self.name), timeout=10)


class NotificationServer(BusPeer):
    def __init__(self, record, *args):
        super().__init__("notification_server.py", NOTIFICATIONS, record, *args)
        self._control = dbus.Interface(dbus.SessionBus().get_object(NOTIFICATIONS, NOTIFICATIONS_PATH),
                                       NOTIFICATION_CONTROL)

    def click(self, notification_id, token=""):
        """ActivationToken (when there is a token) and ActionInvoked from the server's own connection."""
        self._control.Click(dbus.UInt32(notification_id), "default", token)

    def spoof_click(self, notification_id, destination):
        self._control.Spoof(dbus.UInt32(notification_id), destination)


@pytest.fixture
def notifications(tmp_path):
    server = NotificationServer(tmp_path / "notify.jsonl")
    yield server
    server.stop()


@pytest.fixture
def file_manager(tmp_path):
    peer = BusPeer("file_manager.py", FILE_MANAGER, tmp_path / "file-manager.jsonl")
    yield peer
    peer.stop()


def start_client(client_factory, page_server, *args, env=None):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory(env).start(*args)
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    return c


@pytest.fixture
def notified_client(notifications, client_factory, page_server):
    return start_client(client_factory, page_server)


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixels = b"\x00" + b"\x20\x80\xe0\xff" * 2
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(pixels * 2)) + chunk(b"IEND", b""))


def show_toast(page_server, **fields):
    args = {"title": "t", "body": "b", "silent": False}
    args.update(fields)
    return page_server.invoke("show_toast", args, origin=SERVICE_ORIGIN)


def deep_links(page_server):
    return [e["payload"] for e in page_server.events(SERVICE_ORIGIN, "deep-link")]


def hide_main():
    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window), timeout=10), "closing hides main"
    return window


def assert_came_forward(window):
    assert wait_until(lambda: is_viewable(window)), "main is shown again"
    assert wait_until(lambda: active_window() == window), "main is the active window"


def read_desktop_entry(client):
    path = client.home / "data" / "applications" / (APP_ID + ".desktop")
    assert wait_until(path.exists, timeout=30), "the desktop entry is written at start"
    lines = path.read_text(encoding="utf-8").splitlines()
    assert lines[0] == "[Desktop Entry]"
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def test_start_registers_the_icon_and_the_desktop_entry(client):
    icon = client.home / "data" / APP_ID / "quelm-toast-icon.ico"
    desktop = read_desktop_entry(client)
    # The entry comes first (it does not name this icon); the setup step writes the icon.
    stored = (SOURCE_ROOT / "icons" / "icon.ico").read_bytes()
    assert wait_until(lambda: icon.exists() and icon.read_bytes() == stored, timeout=30)
    data = icon.read_bytes()
    assert struct.unpack_from("<HHH", data, 0) == (0, 1, 6)
    offset = 6 + 6 * 16
    for index, size in enumerate([32, 16, 24, 48, 64, 256]):
        entry = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        width, height, colours, reserved, planes, bits, length, start = entry
        assert (width, height) == (size % 256, size % 256)
        assert (colours, reserved, planes, bits) == (0, 0, 0, 32)
        assert start == offset, "images follow each other without gaps"
        image = data[start:start + length]
        assert image.startswith(b"\x89PNG\r\n\x1a\n")
        assert struct.unpack_from(">II", image, 16) == (size, size), "the PNG is the size its entry says"
        offset += length
    assert offset == len(data)

    assert desktop["Name"] == "quelm"
    assert desktop["Icon"] == str(client.home / "data" / "icons" / "hicolor" / "256x256" / "apps" / (APP_ID + ".png"))
    assert_scheme_handler(client, desktop)


def assert_scheme_handler(client, entry):
    assert entry["Exec"].endswith(" %u")
    assert "x-scheme-handler/quelm" in entry["MimeType"].split(";")
    # The client registers the handler in the background after the entry.
    def handler():
        return subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/quelm"], env=client.env,
                              capture_output=True, text=True, timeout=10).stdout.strip()
    assert wait_until(lambda: handler() == APP_ID + ".desktop", timeout=30), "quelm: links open the client"


def load_with_gdk_pixbuf(path):
    """What a notification server or a dock shows: the image as gdk-pixbuf loads it, or its error."""
    script = ("import sys, gi; gi.require_version('GdkPixbuf', '2.0'); from gi.repository import GdkPixbuf\n"
              "p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]); print(p.get_width(), p.get_height())")
    run = subprocess.run(["/usr/bin/python3", "-c", script, str(path)], capture_output=True, text=True, timeout=30)
    return run.stdout.split() if run.returncode == 0 else run.stderr


def test_the_desktop_loads_the_icon_the_entry_names(client):
    entry = read_desktop_entry(client)
    assert load_with_gdk_pixbuf(entry["Icon"]) == ["256", "256"]
    # The icon theme finds it by the application's name too.
    assert entry["Icon"].endswith("/icons/hicolor/256x256/apps/" + APP_ID + ".png")


def test_the_scheme_handler_is_registered_when_the_icon_cannot_be_written(client_factory, page_server):
    c = client_factory()
    # A folder where the notifications' icon file should be.
    (c.home / "data" / APP_ID / "quelm-toast-icon.ico").mkdir(parents=True)
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    assert "[setup] toast 아이콘 레지스트리 등록 실패: 아이콘 파일 쓰기 실패: Is a directory (os error 21)" in c.stderr_text()
    entry = read_desktop_entry(c)
    assert entry["Name"] == "quelm"
    assert_scheme_handler(c, entry)


def test_a_message_toast_is_shown_replaced_and_clicked(notified_client, notifications, page_server):
    png = tiny_png()
    data_url = "data:image/png;base64," + base64.b64encode(png).decode()
    ok, avatar_url = page_server.invoke("cache_avatar_png", {"cacheKey": "kim-1", "pngB64": data_url},
                                        origin=SERVICE_ORIGIN)
    avatar = notified_client.home / "data" / APP_ID / "avatars" / "kim-1.png"
    assert (ok, avatar_url) == (True, "file://" + str(avatar))
    assert avatar.read_bytes() == png

    toast = {"title": "Kim <Dev>", "body": "first line\nsecond & last", "groupId": "g1", "routePath": "/app/x",
             "avatarUrl": avatar_url}
    assert show_toast(page_server, **toast) == (True, None)
    first = notifications.wait_for_lines(1)[0]
    assert {k: first[k] for k in ["app_name", "replaces_id", "summary", "body", "actions"]} == {
        "app_name": "quelm", "replaces_id": 0, "summary": "Kim <Dev>", "body": "first line\nsecond & last",
        "actions": ["default", "열기"]}
    assert first["hints"]["desktop-entry"] == APP_ID
    assert first["hints"]["image-path"] == avatar_url
    assert_names_the_client_icon(notified_client, first["app_icon"])
    assert (first["hints"]["sound-name"], first["hints"].get("suppress-sound")) == ("message-new-instant", None)

    assert show_toast(page_server, **dict(toast, body="newer")) == (True, None)
    second = notifications.wait_for_lines(2)[1]
    assert (second["replaces_id"], second["body"]) == (first["id"], "newer"), "same group id, same notification"

    window = hide_main()
    notifications.click(second["id"], "click-token-1")
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "/app/x"
    assert_came_forward(window)
    assert "[show_toast] Activated FIRED — emit deep-link /app/x\n" in notified_client.stderr_text()

    assert show_toast(page_server, channelId="c1", threadId="t1", messageId="m1", silent=True) == (True, None)
    third = notifications.wait_for_lines(3)[2]
    assert third["replaces_id"] == 0 and third["id"] != second["id"]
    assert third["hints"]["suppress-sound"] is True
    # Another bus client sending the server's signals, even straight to the
    # client, clicks nothing; the real server's clicks after it count.
    notifications.spoof_click(third["id"], third["sender"])
    notifications.click(third["id"])
    assert show_toast(page_server, routePath="/app/last") == (True, None)
    notifications.click(notifications.wait_for_lines(4)[3]["id"])
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link", count=3)
    assert deep_links(page_server) == ["/app/x", "quelm://project/c1?t=t1", "/app/last"]


def assert_names_the_client_icon(client, app_icon):
    """The icon file, or the themed name the client's icon is installed under."""
    themed = client.home / "data" / "icons" / "hicolor" / "256x256" / "apps" / (APP_ID + ".png")
    if app_icon == APP_ID:
        assert wait_until(themed.exists, timeout=30), "the themed name is installed"
    else:
        assert app_icon == str(themed)
    assert load_with_gdk_pixbuf(themed) == ["256", "256"]


def test_toasts_to_a_slow_server_hold_nothing_up_and_are_all_clickable(client_factory, page_server, tmp_path):
    server = NotificationServer(tmp_path / "slow.jsonl", "--delay", "10")
    try:
        start_client(client_factory, page_server)
        result = page_server.run("""
            const order = [];
            const toasts = [1, 2, 3].map(i => window.quelm.invoke('show_toast',
                { title: 'slow ' + i, body: '', silent: true, routePath: '/app/slow' + i })
                .then(answer => { order.push('toast ' + i); return answer; }));
            await window.quelm.invoke('get_idle_ms');
            order.push('idle');
            const answers = await Promise.all(toasts);
            return { order, answers };""", origin=SERVICE_ORIGIN, timeout=90)
        # The server sat on the toasts for 10 s; the page's other call was answered meanwhile.
        assert result["order"][0] == "idle"
        assert result["answers"] == [None, None, None]
        records = server.wait_for_lines(3)
        for record in records:
            server.click(record["id"])
        page_server.wait_for_event(SERVICE_ORIGIN, "deep-link", count=3, timeout=30)
        assert sorted(deep_links(page_server)) == ["/app/slow1", "/app/slow2", "/app/slow3"]
    finally:
        server.stop()


def test_a_web_notification_of_the_service_is_the_clients_toast(notified_client, notifications, page_server):
    permission = page_server.run("return Notification.permission", origin=SERVICE_ORIGIN)
    if permission != "granted":
        # Granting it is the permission handling's part, which may not be in this build.
        pytest.skip("the service page is not granted notifications (%s)" % permission)
    page_server.run("""
        window.webClicks = [];
        const note = new Notification('Web Kim', { body: 'web body', tag: 'w1' });
        note.onclick = () => window.webClicks.push('w1');""", origin=SERVICE_ORIGIN)
    record = notifications.wait_for_lines(1)[0]
    assert (record["app_name"], record["summary"], record["body"]) == ("quelm", "Web Kim", "web body")
    assert record["hints"]["desktop-entry"] == APP_ID
    assert_names_the_client_icon(notified_client, record["app_icon"])

    window = hide_main()
    notifications.click(record["id"], "web-token")
    assert_came_forward(window)
    assert wait_until(lambda: page_server.run("return window.webClicks", origin=SERVICE_ORIGIN) == ["w1"])


def test_only_the_last_fifty_toasts_stay_clickable(notified_client, notifications, page_server):
    shown = page_server.run("""
        const answers = [];
        for (let i = 1; i <= 51; i++)
            answers.push(await window.quelm.invoke('show_toast',
                { title: 'm' + i, body: '', silent: true, routePath: '/app/n' + i }));
        return answers;""", origin=SERVICE_ORIGIN, timeout=60)
    assert shown == [None] * 51
    records = notifications.wait_for_lines(51)
    assert len({r["id"] for r in records}) == 51
    # The server's signals arrive in order: once the 51st click is heard,
    # the 1st would have been heard too.
    notifications.click(records[0]["id"])
    notifications.click(records[50]["id"])
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")
    assert deep_links(page_server) == ["/app/n51"]


@pytest.mark.parametrize("env, reason", [
    ({}, "The name org.freedesktop.Notifications was not provided by any .service files (0x80DB0002)"),
    ({"DBUS_SESSION_BUS_ADDRESS": "disabled:"}, None),
])
def test_without_a_notification_server_the_page_gets_a_readable_error(client_factory, page_server, env, reason):
    start_client(client_factory, page_server, env=env)
    ok, text = show_toast(page_server, title="hello", routePath="/app/late")
    assert not ok
    assert re.fullmatch(r"\S.*\S \(0x[0-9A-F]{8}\)", text), text
    if reason:
        assert text == reason


def test_a_notification_server_that_comes_up_later_is_used(client_factory, page_server, tmp_path):
    start_client(client_factory, page_server)
    assert not show_toast(page_server, title="hello")[0]
    server = NotificationServer(tmp_path / "late.jsonl")
    try:
        assert show_toast(page_server, title="hello", routePath="/app/late") == (True, None)
        record = server.wait_for_lines(1)[0]
        server.click(record["id"])
        assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "/app/late"
    finally:
        server.stop()


def test_a_download_toast_opens_the_file_manager_at_the_file(notifications, file_manager, client_factory, page_server,
                                                             tmp_path):
    downloads = tmp_path / "my downloads"
    downloads.mkdir()
    start_client(client_factory, page_server, env={"XDG_DOWNLOAD_DIR": str(downloads)})
    body = b"%PDF-1.4 quarterly figures\n" * 100
    page_server.routes["/files/report.pdf"] = (200, "application/pdf", body)
    ok, value = page_server.invoke("download_file", {"url": SERVICE_ORIGIN + "/files/report.pdf",
                                                     "filename": "report <Q1>.pdf"}, origin=SERVICE_ORIGIN, timeout=30)
    assert (ok, value) == (True, None)
    saved = downloads / "report _Q1_.pdf"
    assert saved.read_bytes() == body

    record = notifications.wait_for_lines(1)[0]
    assert (record["summary"], record["body"]) == ("다운로드 완료", "report <Q1>.pdf")
    assert record["hints"]["suppress-sound"] is True
    assert record["actions"][0] == "default"

    notifications.click(record["id"], "click-token-9")
    shown = file_manager.wait_for_lines(1)
    assert shown == [{"method": "ShowItems", "uris": [saved.as_uri()], "startup_id": "click-token-9"}]


def test_a_quelm_link_opened_from_outside_reaches_the_page(client, page_server):
    window = hide_main()
    opened = subprocess.run(["xdg-open", "quelm://project/abc?task=7"], env=client.env, capture_output=True, text=True,
                            timeout=30)
    assert opened.returncode == 0, opened.stderr
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")
    assert_came_forward(window)
    # A later link shows that the first one came once.
    assert client.launch("quelm://project/next").wait(timeout=20) == 0
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link", count=2)
    assert deep_links(page_server) == ["quelm://project/abc?task=7", "quelm://project/next"]
    assert len(find_windows(visible_only=False)) == 1, "the link made no second window"


def test_a_cold_start_with_a_link_delivers_it_once_the_page_has_loaded(client_factory, page_server):
    c = start_client(client_factory, page_server, "quelm://project/cold")
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")
    assert c.launch("quelm://project/next").wait(timeout=20) == 0
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link", count=2)
    assert deep_links(page_server) == ["quelm://project/cold", "quelm://project/next"]
