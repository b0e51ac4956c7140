"""Toasts through the desktops' own notification servers, not stand-ins:
dunst on X11 (the test desktop's Xvfb and openbox) and mako on a headless
sway. Each server runs on the test bus with a configuration of the test's
own, in which toasts stay until they are clicked; dunst also reports every
toast it shows, with the icon file it found, through a rule's script."""

import base64
import json
import os
import re
import subprocess

import pytest

from conftest import SERVICE_ORIGIN, active_window, bus_name_has_owner, find_windows, wait_until, window_geometry
from test_idle import Peer
from test_notifications import (APP_ID, NOTIFICATIONS, assert_came_forward, file_manager, hide_main,  # noqa: F401
                                load_with_gdk_pixbuf, show_toast, tiny_png)

ON_X11 = os.environ.get("QUELM_TEST_DESKTOP", "xvfb") == "xvfb"

DUNST_CONFIG = """\
[global]
    font = Monospace 8
    # Debian's own settings: icons found through the theme, a left click
    # that only closes, a middle click that clicks.
    enable_recursive_icon_lookup = true
    icon_theme = Adwaita
    mouse_left_click = close_current
    mouse_middle_click = do_action, close_current
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[shown]
    appname = quelm
    script = {script}
"""

# Run by dunst for each toast it shows: one JSON line of what it shows.
DUNST_SCRIPT = """\
#!/usr/bin/python3
import json, os
with open({record!r}, "a", encoding="utf-8") as out:
    out.write(json.dumps({{k[6:].lower(): v for k, v in os.environ.items() if k.startswith("DUNST_")}}) + "\\n")
"""


class Dunst:
    """dunst on the test display and bus, in the client's session (its
    XDG folders, so the theme lookup sees what the client installed)."""

    def __init__(self, folder, env):
        self.record = folder / "dunst-shown.jsonl"
        script = folder / "dunst-shown.py"
        script.write_text(DUNST_SCRIPT.format(record=str(self.record)))
        script.chmod(0o755)
        config = folder / "dunstrc"
        config.write_text(DUNST_CONFIG.format(script=script))
        self.log = open(folder / "dunst.log", "wb")
        self.proc = subprocess.Popen(["dunst", "-config", str(config)], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        assert wait_until(lambda: bus_name_has_owner(NOTIFICATIONS) or self.proc.poll() is not None, timeout=30)
        assert self.proc.poll() is None, (folder / "dunst.log").read_text()

    def shown(self, count, timeout=30):
        def lines():
            if not self.record.exists():
                return []
            text = self.record.read_text(encoding="utf-8")
            return [json.loads(line) for line in text[:text.rfind("\n") + 1].splitlines()]
        assert wait_until(lambda: len(lines()) >= count, timeout=timeout), "dunst showed %d toasts" % count
        return lines()

    def control(self, *args):
        run = subprocess.run(["dunstctl", *args], capture_output=True, text=True, timeout=20)
        assert run.returncode == 0, run.stderr
        return run.stdout

    def window(self):
        """dunst's own window, once it is on screen."""
        found = []

        def mapped():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Dunst"], capture_output=True,
                                 text=True, timeout=10).stdout.split()
            found[:] = out
            return bool(out)
        assert wait_until(mapped, timeout=20), "dunst's window is on screen"
        return found[0]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()
        wait_until(lambda: not bus_name_has_owner(NOTIFICATIONS), timeout=10)


@pytest.fixture
def dunst_client(client_factory, page_server, tmp_path):
    """A client and dunst in one session: dunst first, as a desktop starts it."""
    if not ON_X11:
        pytest.skip("dunst runs on the X11 test desktop")
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    c = client_factory({"XDG_DOWNLOAD_DIR": str(downloads)})
    c.downloads = downloads
    c.dunst = Dunst(tmp_path, c.env)
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    yield c
    c.stop()
    c.dunst.stop()


@pytest.fixture
def other_window():
    """Another application's window, focused over the client's."""
    other = Peer("focus_window.py")
    assert other.wait_for("focus", timeout=30)["active"]
    yield other
    other.stop()


def installed_icon(client):
    return client.home / "data" / "icons" / "hicolor" / "256x256" / "apps" / (APP_ID + ".png")


def download(client, page_server, name, body):
    page_server.routes["/files/" + name] = (200, "application/octet-stream", body)
    ok, value = page_server.invoke("download_file", {"url": SERVICE_ORIGIN + "/files/" + name, "filename": name},
                                   origin=SERVICE_ORIGIN, timeout=30)
    assert (ok, value) == (True, None)
    return client.downloads / name


def test_dunst_finds_the_clients_icon_on_every_toast(dunst_client, page_server):
    icon = installed_icon(dunst_client)
    assert wait_until(icon.exists, timeout=30)
    ok, avatar = page_server.invoke("cache_avatar_png", {"cacheKey": "lee", "pngB64": "data:image/png;base64,"
                                    + base64.b64encode(tiny_png()).decode()}, origin=SERVICE_ORIGIN)
    assert ok, avatar
    toasts = [
        {"title": "plain", "body": "no avatar"},
        {"title": "remote avatar", "body": "left out", "avatarUrl": "https://example.invalid/a.png"},
        {"title": "avatar", "body": "its own picture", "avatarUrl": avatar},
    ]
    for toast in toasts:
        assert show_toast(page_server, **toast) == (True, None)
    download(dunst_client, page_server, "a.txt", b"a")
    shown = {entry["summary"]: entry for entry in dunst_client.dunst.shown(len(toasts) + 1)}
    assert sorted(shown) == sorted(["plain", "remote avatar", "avatar", "다운로드 완료"])
    for summary in ["plain", "remote avatar", "다운로드 완료"]:
        assert shown[summary]["icon_path"] == str(icon), shown[summary]
    # The avatar is the toast's image, which dunst shows in the icon's place.
    assert shown["avatar"]["icon_path"] == avatar[len("file://"):]
    for entry in shown.values():
        assert isinstance(load_with_gdk_pixbuf(entry["icon_path"]), list), entry
        assert entry["desktop_entry"] == APP_ID


def click_in_dunst(client, how):
    if how == "dunstctl action":
        client.dunst.control("action", "0")
    else:
        # A real click with the middle button, which clicks a toast in
        # dunst's default settings.
        x, y, width, height = window_geometry(client.dunst.window())
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "2"],
                       check=True, timeout=10)


CLICKS = ["dunstctl action", "middle click"]


@pytest.mark.parametrize("how", CLICKS)
def test_a_click_in_dunst_brings_main_back_from_hidden(dunst_client, page_server, how):
    window = hide_main()
    assert show_toast(page_server, title="Kim", body="hi", routePath="/app/hidden") == (True, None)
    dunst_client.dunst.shown(1)
    click_in_dunst(dunst_client, how)
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "/app/hidden"
    assert_came_forward(window)


@pytest.mark.parametrize("how", CLICKS)
def test_a_click_in_dunst_brings_main_in_front_of_another_window(dunst_client, page_server, other_window, how):
    window = find_windows()[0]
    assert wait_until(lambda: active_window() != window), "the other window has the focus"
    assert show_toast(page_server, title="Kim", body="hi", channelId="c1", threadId="t1") == (True, None)
    dunst_client.dunst.shown(1)
    click_in_dunst(dunst_client, how)
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "quelm://project/c1?t=t1"
    assert_came_forward(window)
    assert other_window.wait_for("focus", timeout=20)["active"] is False


@pytest.mark.parametrize("how", CLICKS)
def test_a_download_toast_clicked_in_dunst_opens_the_file_manager_with_a_startup_id(dunst_client, page_server,
                                                                                   file_manager, how):
    saved = download(dunst_client, page_server, "report.pdf", b"%PDF-1.4\n")
    assert dunst_client.dunst.shown(1)[0]["summary"] == "다운로드 완료"
    click_in_dunst(dunst_client, how)
    [shown] = file_manager.wait_for_lines(1)
    assert (shown["method"], shown["uris"]) == ("ShowItems", [saved.as_uri()])
    # dunst brings no token: an X11 startup id with the click's time stands in.
    assert re.fullmatch(r".+_TIME[1-9][0-9]*", shown["startup_id"]), shown
