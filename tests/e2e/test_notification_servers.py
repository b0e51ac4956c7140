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

from conftest import (SERVICE_ORIGIN, active_window, bus_name_has_owner, find_windows, wayland_session_env, wait_until,
                      window_geometry)
from test_idle import Peer
from test_notifications import (APP_ID, NOTIFICATIONS, assert_came_forward, file_manager, hide_main,  # noqa: F401
                                load_with_gdk_pixbuf, show_toast, tiny_png)

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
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


class ServerProcess:
    """A desktop's notification server on the test bus, logging to a file."""

    def __init__(self, command, env, log_path):
        if bus_name_has_owner(NOTIFICATIONS):
            pytest.skip("another notification server has the test bus's name")
        self.env = env
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        assert wait_until(lambda: bus_name_has_owner(NOTIFICATIONS) or self.proc.poll() is not None, timeout=30)
        assert self.proc.poll() is None, log_path.read_text(errors="replace")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()
        wait_until(lambda: not bus_name_has_owner(NOTIFICATIONS), timeout=10)


class Dunst(ServerProcess):
    """dunst on the test display and bus, in the client's session (its
    XDG folders, so the theme lookup sees what the client installed)."""

    def __init__(self, folder, env):
        self.record = folder / "dunst-shown.jsonl"
        script = folder / "dunst-shown.py"
        script.write_text(DUNST_SCRIPT.format(record=str(self.record)))
        script.chmod(0o755)
        config = folder / "dunstrc"
        config.write_text(DUNST_CONFIG.format(script=script))
        super().__init__(["dunst", "-config", str(config)], env, folder / "dunst.log")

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


def assert_a_click_brings_hidden_main_back(client, page_server, how):
    window = hide_main()
    assert show_toast(page_server, title="Kim", body="hi", routePath="/app/hidden") == (True, None)
    client.dunst.shown(1)
    click_in_dunst(client, how)
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "/app/hidden"
    assert_came_forward(window)


@pytest.mark.parametrize("how", CLICKS)
def test_a_click_in_dunst_brings_main_back_from_the_tray(tray_host, dunst_client, page_server, how):
    assert_a_click_brings_hidden_main_back(dunst_client, page_server, how)


@pytest.mark.parametrize("how", CLICKS)
def test_a_click_in_dunst_brings_main_back_from_minimised_without_a_tray(dunst_client, page_server, how):
    assert_a_click_brings_hidden_main_back(dunst_client, page_server, how)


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


# Toasts in the top right corner of sway's 1280x720 headless output, at
# x 970-1270 and y 10-110 at most.
MAKO_CONFIG = """\
default-timeout=0
icons=1
max-icon-size=64
actions=1
anchor=top-right
width=300
height=100
margin=10
"""
MAKO = "fr.emersion.Mako"


class Mako(ServerProcess):
    """mako on the sway fixture's display and the test bus."""

    def __init__(self, folder, sway_socket):
        config = folder / "mako-config"
        config.write_text(MAKO_CONFIG)
        super().__init__(["mako", "-c", str(config)], dict(os.environ, **wayland_session_env(sway_socket)),
                         folder / "mako.log")

    def shown(self, count, timeout=30):
        """The toasts on screen, as mako lists them."""
        found = []

        def listed():
            out = subprocess.run(["busctl", "--user", "-j", "call", NOTIFICATIONS, "/fr/emersion/Mako", MAKO,
                                  "ListNotifications"], env=self.env, capture_output=True, text=True, timeout=20)
            assert out.returncode == 0, out.stderr
            found[:] = [{k: v["data"] for k, v in entry.items()} for entry in json.loads(out.stdout)["data"][0]]
            return len(found) >= count
        assert wait_until(listed, timeout=timeout), found
        return found

    def invoke(self, notification_id):
        run = subprocess.run(["makoctl", "invoke", "-n", str(notification_id)], env=self.env, capture_output=True,
                             text=True, timeout=20)
        assert run.returncode == 0, run.stderr


@pytest.fixture
def mako_client(sway, client_factory, page_server, tmp_path):
    """A client and mako on one sway; mako first."""
    server = Mako(tmp_path, sway)
    # The Wayland protocol log on standard error: which token activates main.
    c = client_factory(dict(wayland_session_env(sway), WAYLAND_DEBUG="client"))
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    c.mako = server
    c.sway = sway
    yield c
    c.stop()
    server.stop()


# The pixels of the icon's pink bubble in the top right corner, where mako
# shows its toasts: the toast is drawn with the client's icon.
ICON_PIXELS = """
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
pink = 0
for y in range(0, 100):
    for x in range(p.get_width() - 320, p.get_width()):
        r, g, b = data[y * stride + x * n:y * stride + x * n + 3]
        pink += r > 150 and b > 120 and g < 110
print(pink)
"""


def test_mako_shows_the_toast_with_the_clients_icon_and_invoke_delivers_the_link(mako_client, page_server):
    icon = installed_icon(mako_client)
    assert wait_until(icon.exists, timeout=30)
    screen = mako_client.home / "screen.png"

    def icon_pixels():
        subprocess.run(["grim", str(screen)], env=mako_client.mako.env, check=True, timeout=30)
        return int(subprocess.run(["/usr/bin/python3", "-c", ICON_PIXELS, str(screen)], capture_output=True,
                                  text=True, check=True, timeout=60).stdout)
    assert icon_pixels() == 0, "nothing pink before the toast"
    assert show_toast(page_server, title="Kim", body="hi", routePath="/app/mako") == (True, None)
    [shown] = mako_client.mako.shown(1)
    assert (shown["app-name"], shown["summary"], shown["app-icon"]) == ("quelm", "Kim", str(icon))
    assert wait_until(lambda: icon_pixels() > 100, timeout=20), "mako draws the icon"
    mako_client.mako.invoke(shown["id"])
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "/app/mako"


def test_a_click_on_mako_hands_its_activation_token_to_the_compositor(mako_client, page_server):
    env = dict(os.environ, **wayland_session_env(mako_client.sway))
    assert show_toast(page_server, title="Kim", body="hi", channelId="c7") == (True, None)
    mako_client.mako.shown(1)
    # A real click of a (virtual) pointer on the toast, which mako answers
    # with a token of its click.
    subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "wayland_pointer.py"), "1120", "50"], env=env,
                   check=True, timeout=20)
    assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "quelm://project/c7"

    def activations():
        log = mako_client.stderr_text()
        # "interface@id" before libwayland 1.23, "interface#id" from it on.
        own = set(re.findall(r'xdg_activation_token_v1[@#]\d+\.done\("([^"]+)"\)', log))
        return [t for t in re.findall(r'xdg_activation_v1[@#]\d+\.activate\("([^"]+)"', log) if t not in own]
    assert wait_until(activations, timeout=20), "main is activated with mako's token"
    # sway 1.7 (wlroots 0.15) then refuses the token, as mako's toast never
    # has the keyboard focus: main stays where it was, not even marked.
