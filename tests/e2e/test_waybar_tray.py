"""The tray on sway as its users have it: waybar's tray module, which is the
session's StatusNotifierWatcher and host where nothing else is, on a
headless sway. The client's icon registers there, waybar draws it in the
bar, a real click of a (virtual) pointer on it brings "main" back from the
tray, and closing "main" hides it to that tray."""

import glob
import json
import os
import subprocess

import pytest

from conftest import SERVICE_ORIGIN, bus_name_has_owner, wait_until, wayland_session_env

pytestmark = pytest.mark.skipif(os.environ.get("QUELM_TEST_DESKTOP", "xvfb") != "xvfb",
                                reason="sway starts its own headless output beside the test desktop")

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
WATCHER = "org.kde.StatusNotifierWatcher"
BAR_HEIGHT = 30
# A bar of one module along the top of sway's 1280x720 headless output: the
# tray's icons sit at its right end.
WAYBAR_CONFIG = {"layer": "top", "position": "top", "height": BAR_HEIGHT, "modules-left": [], "modules-center": [],
                 "modules-right": ["tray"], "tray": {"icon-size": 24, "spacing": 4}}
WAYBAR_STYLE = "* { font-family: sans-serif; font-size: 12px; } window#waybar { background: #202020; }\n"

# Where the icon's pink bubble is drawn in the bar, as x positions.
PINK_IN_BAR = """
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
xs = []
for y in range(0, %d):
    for x in range(0, p.get_width()):
        r, g, b = data[y * stride + x * n:y * stride + x * n + 3]
        if r > 150 and b > 120 and g < 110:
            xs.append(x)
print(min(xs), max(xs)) if xs else print("")
""" % BAR_HEIGHT


class Waybar:
    def __init__(self, folder, sway_socket):
        if bus_name_has_owner(WATCHER):
            pytest.skip("another tray watcher has the test bus's name")
        config, style = folder / "waybar.json", folder / "waybar.css"
        config.write_text(json.dumps(WAYBAR_CONFIG))
        style.write_text(WAYBAR_STYLE)
        self.env = dict(os.environ, **wayland_session_env(sway_socket))
        self.log = open(folder / "waybar.log", "wb")
        self.proc = subprocess.Popen(["waybar", "-c", str(config), "-s", str(style)], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        assert wait_until(lambda: bus_name_has_owner(WATCHER) or self.proc.poll() is not None, timeout=30)
        assert self.proc.poll() is None, (folder / "waybar.log").read_text(errors="replace")
        self.folder = folder

    def items(self):
        out = subprocess.run(["busctl", "--user", "-j", "get-property", WATCHER, "/StatusNotifierWatcher", WATCHER,
                              "RegisteredStatusNotifierItems"], env=self.env, capture_output=True, text=True,
                             timeout=20)
        return json.loads(out.stdout)["data"] if out.returncode == 0 else []

    def icon_span(self):
        """The x positions of the client's icon in the bar, or None."""
        screen = self.folder / "bar.png"
        subprocess.run(["grim", str(screen)], env=self.env, check=True, timeout=30)
        out = subprocess.run(["/usr/bin/python3", "-c", PINK_IN_BAR, str(screen)], capture_output=True, text=True,
                             check=True, timeout=60).stdout.split()
        return (int(out[0]), int(out[1])) if out else None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()
        wait_until(lambda: not bus_name_has_owner(WATCHER), timeout=10)


def sway_ipc(sway_socket, *args):
    [ipc] = glob.glob(os.path.join(os.path.dirname(sway_socket), "sway-ipc.*.sock"))
    out = subprocess.run(["swaymsg", "-s", ipc, *args], capture_output=True, text=True, timeout=20)
    assert out.returncode == 0, out.stderr
    return out.stdout


def main_on_screen(sway_socket):
    def views(node):
        yield node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            yield from views(child)
    tree = json.loads(sway_ipc(sway_socket, "-t", "get_tree", "-r"))
    return any(view.get("app_id") == "com.quelm.app" and view.get("visible") for view in views(tree))


@pytest.fixture
def waybar_client(sway, client_factory, page_server, tmp_path):
    """waybar first, as a sway session starts its bar, then the client."""
    bar = Waybar(tmp_path, sway)
    c = client_factory(wayland_session_env(sway))
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    c.bar = bar
    c.sway = sway
    yield c
    c.stop()
    bar.stop()


def test_waybar_shows_the_icon_and_a_click_on_it_brings_main_back_from_the_tray(waybar_client, page_server):
    bar, sway = waybar_client.bar, waybar_client.sway
    assert wait_until(lambda: bar.items(), timeout=30), "the client's item is registered with waybar's watcher"
    span = []
    assert wait_until(lambda: span.append(bar.icon_span()) or span[-1], timeout=30), "waybar draws the icon"
    assert wait_until(lambda: main_on_screen(sway), timeout=20)

    # The close button, as sway sends it: with a tray there, main hides to it.
    sway_ipc(sway, '[app_id="com.quelm.app"] kill')
    assert wait_until(lambda: not main_on_screen(sway), timeout=20), "main hides to the tray"
    assert waybar_client.proc.poll() is None, "the client stays"

    # A real click on the icon, which waybar answers with the item's Activate.
    left, right = span[-1]
    subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "wayland_pointer.py"), str((left + right) // 2),
                    str(BAR_HEIGHT // 2)], env=bar.env, check=True, timeout=20)
    assert wait_until(lambda: main_on_screen(sway), timeout=20), "a click on the icon shows main again"
