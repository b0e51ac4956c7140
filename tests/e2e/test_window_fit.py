"""The window "main" on screens of common sizes, each an X server of its own
with openbox and a panel that reserves its edge: where the window's own size
(1380 x 840, at least 960 x 600) fits the work area, it is that; where it does
not, the window with its frame opens inside the work area, title bar
included, and its minimum is no larger than what fits. The same on a
Wayland output of a headless sway of its own."""

import glob
import json
import os
import re
import subprocess
import tempfile
import time

import pytest

from conftest import find_windows, headless_compositor, wait_until, wayland_session_env, xprop

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")

pytestmark = pytest.mark.skipif(os.environ.get("QUELM_TEST_DESKTOP", "xvfb") != "xvfb",
                                reason="a screen and window manager of the test's own under Xvfb")


def root_cardinals(prop):
    out = subprocess.run(["xprop", "-root", prop], capture_output=True, text=True, timeout=10).stdout
    return [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []


@pytest.fixture
def screen(request, tmp_path, monkeypatch):
    """An X server of the given size, openbox and a panel; DISPLAY names it."""
    width, height, panel = request.param
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as numbers:
        number = numbers.readline().strip()
    procs = [xvfb]
    try:
        assert number, "Xvfb gave no display"
        monkeypatch.setenv("DISPLAY", ":" + number)
        procs.append(subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        assert wait_until(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout, timeout=60)
        area = (0, 0, width, height)
        if panel:
            size, edge = panel
            peer = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "strut_panel.py"), str(size), edge],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            procs.append(peer)
            assert peer.stdout.readline().strip() == "ready"
            area = (0, size if edge == "top" else 0, width, height - size)
        assert wait_until(lambda: tuple(root_cardinals("_NET_WORKAREA")[:4]) == area, timeout=30), \
            root_cardinals("_NET_WORKAREA")
        yield area
    finally:
        for proc in reversed(procs):
            proc.kill()
            proc.wait(timeout=10)


def content_rect(window):
    """The window's own area on the screen, without the frame."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10).stdout
    number = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")


def frame_of(window):
    """The window with the window manager's frame: (x, y, width, height)."""
    left, right, top, bottom = [int(v) for v in re.findall(r"\d+", xprop(window, "_NET_FRAME_EXTENTS"))]
    x, y, width, height = content_rect(window)
    return x - left, y - top, width + left + right, height + top + bottom


def content_size(window):
    return content_rect(window)[2:]


def minimum_size(window):
    found = re.search(r"program specified minimum size: (\d+) by (\d+)", xprop(window, "WM_NORMAL_HINTS"))
    return (int(found.group(1)), int(found.group(2))) if found else None


def settled_window(client):
    windows = find_windows(timeout=60)
    assert windows, client.stderr_text()
    window = windows[0]
    assert wait_until(lambda: "=" in xprop(window, "_NET_FRAME_EXTENTS"), timeout=20)
    # The fit is redone once the real frame is known: wait until it holds still.
    previous = None
    deadline = time.time() + 20
    while time.time() < deadline:
        now = (frame_of(window), minimum_size(window))
        if now == previous:
            break
        previous = now
        time.sleep(0.5)
    return window


def inside(frame, area):
    x, y, width, height = frame
    ax, ay, aw, ah = area
    return x >= ax and y >= ay and x + width <= ax + aw and y + height <= ay + ah


@pytest.mark.parametrize("screen", [
    (1024, 600, (27, "top")),
    (1024, 600, (27, "bottom")),
    (1366, 768, (27, "bottom")),
    (1280, 800, None),
], indirect=True, ids=["1024x600-top-panel", "1024x600-bottom-panel", "1366x768", "1280x800"])
def test_on_a_small_screen_the_window_opens_inside_the_work_area(screen, client_factory, page_server):
    client = client_factory().start()
    window = settled_window(client)
    frame = frame_of(window)
    assert inside(frame, screen), (frame, screen)
    width, height = content_size(window)
    minimum = minimum_size(window)
    assert minimum and minimum[0] <= width and minimum[1] <= height, (minimum, width, height)
    # As large as fits, within the window's own size: the window is sized
    # before the window manager's frame is known, so a frame thicker or
    # thinner than the first guess may leave a few pixels over.
    ax, ay, aw, ah = screen
    slack = 8
    assert min(aw, 1380 + frame[2] - width) - slack <= frame[2] <= min(aw, 1380 + frame[2] - width), (frame, screen)
    assert min(ah, 840 + frame[3] - height) - slack <= frame[3] <= min(ah, 840 + frame[3] - height), (frame, screen)
    # Centred where there is room to spare.
    assert abs((frame[0] - ax) - (ax + aw - frame[0] - frame[2])) <= slack


@pytest.mark.parametrize("screen", [(1920, 1080, (27, "bottom"))], indirect=True, ids=["1920x1080"])
def test_where_it_fits_the_window_has_its_own_size(screen, client_factory, page_server):
    client = client_factory().start()
    window = settled_window(client)
    assert content_size(window) == (1380, 840)
    assert minimum_size(window) == (960, 600)
    frame = frame_of(window)
    assert inside(frame, screen), (frame, screen)
    ax, ay, aw, ah = screen
    assert abs((frame[0] - ax) - (ax + aw - frame[0] - frame[2])) <= 1, "centred across"
    assert abs((frame[1] - ay) - (ay + ah - frame[1] - frame[3])) <= 1, "centred down"


@pytest.fixture
def sway_output(request, tmp_path):
    """A headless sway with one output of the given size, whose floating
    windows keep the size they ask for (no cap at the output's); the path of
    its Wayland socket."""
    width, height = request.param
    runtime = tempfile.mkdtemp(prefix="quelm-sway-fit-")
    with open(os.path.join(runtime, "config"), "w") as config:
        config.write("xwayland disable\n"
                     "output HEADLESS-1 mode %dx%d\n"
                     "floating_maximum_size -1 x -1\n"
                     "default_floating_border none\n"
                     'for_window [app_id="com.quelm.app"] floating enable\n' % (width, height))
    yield from headless_compositor(runtime, ["sway", "-c", os.path.join(runtime, "config")],
                                   {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                    "WLR_RENDERER": "pixman"})


def sway_views(socket):
    [ipc] = glob.glob(os.path.join(os.path.dirname(socket), "sway-ipc.*.sock"))
    out = subprocess.run(["swaymsg", "-s", ipc, "-t", "get_tree", "-r"], capture_output=True, text=True,
                         timeout=20, check=True).stdout

    def nodes(node):
        yield node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            yield from nodes(child)
    return list(nodes(json.loads(out)))


@pytest.mark.parametrize("sway_output", [(1024, 600), (1280, 800)], indirect=True, ids=["1024x600", "1280x800"])
def test_on_a_small_wayland_output_the_window_opens_inside_it(sway_output, client_factory, page_server):
    outputs = [n for n in sway_views(sway_output) if n.get("type") == "output" and n.get("name") != "__i3"]
    [area] = [(o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"]) for o in outputs]
    client_factory(wayland_session_env(sway_output)).start()

    def main_frame():
        """The window with the title bar and borders sway draws round it."""
        for n in sway_views(sway_output):
            if n.get("app_id") == "com.quelm.app" and n["rect"]["width"] > 1:
                # The title bar is given relative to the workspace, here the whole output.
                r, t = n["rect"], n["deco_rect"]
                left, top = min(r["x"], t["x"]), min(r["y"], t["y"])
                right = max(r["x"] + r["width"], t["x"] + t["width"])
                bottom = max(r["y"] + r["height"], t["y"] + t["height"])
                return (left, top, right - left, bottom - top)
        return None
    assert wait_until(main_frame, timeout=60), "main is on the output"
    time.sleep(1)
    assert inside(main_frame(), area), (main_frame(), area)
