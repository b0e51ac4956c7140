"""Fixtures that start the real client against the stand-in service page.

The tests run inside scripts/test-env.sh: a loopback-only network, a test
CA trusted system-wide, Xvfb and a private session bus."""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers"))
from page_server import PageServer  # noqa: E402

EXE = os.environ.get("QUELM_EXE", "build-e2e/quelm")
DOMAIN = os.environ.get("QUELM_SERVICE_DOMAIN", "quelm.localhost:8443")
SERVICE_ORIGIN = "https://" + DOMAIN
CA_DIR = os.environ.get("QUELM_TEST_CA_DIR", "")


@pytest.fixture(scope="session")
def page_server():
    server = PageServer(os.path.join(CA_DIR, "server.crt"), os.path.join(CA_DIR, "server.key"),
                        https_port=int(DOMAIN.rsplit(":", 1)[1]) if ":" in DOMAIN else 443)
    server.start()
    yield server
    server.stop()


class Client:
    def __init__(self, home, extra_env):
        self.home = home
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "NO_AT_BRIDGE": "1",
        })
        self.env.update(extra_env)
        self.proc = None
        self.stderr_path = home / "client-stderr.log"

    def start(self, *args):
        self.proc = self.launch(*args)
        return self

    def launch(self, *args, **kwargs):
        stderr = open(self.stderr_path, "ab")
        env = kwargs.pop("env", self.env)
        return subprocess.Popen([EXE, *args], env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                                start_new_session=True, **kwargs)

    def stderr_text(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def wait_exit(self, timeout):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
        # The next client must not find the killed one's name still on the bus.
        if self.env.get("DBUS_SESSION_BUS_ADDRESS") != "disabled:":
            wait_until(lambda: not bus_name_has_owner("com.quelm.app"), timeout=5)


@pytest.fixture
def client_factory(tmp_path):
    clients = []

    def make(extra_env=None):
        home = tmp_path / ("home%d" % len(clients))
        home.mkdir()
        client = Client(home, extra_env or {})
        clients.append(client)
        return client

    yield make
    for client in clients:
        client.stop()


@pytest.fixture
def client(client_factory, page_server):
    """A running client whose window shows the stand-in service page."""
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory().start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    return c


def navigate(page_server, origin, url):
    """Sends the page of this origin to url by its own script, no user action."""
    # The answer must leave before the page does.
    page_server.run("setTimeout(() => { location.href = %s; }, 300); return true;" % json.dumps(url), origin=origin)


def xprop(window_id, *props):
    return subprocess.run(["xprop", "-id", window_id, *props], capture_output=True, text=True, timeout=10).stdout


def find_windows(name="quelm", timeout=10, visible_only=True):
    deadline = time.time() + timeout
    while time.time() < deadline:
        cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^%s$" % name]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.split()
        # GDK's client leader carries the name too; it is not a real window.
        out = [w for w in out if "InputOutput" in subprocess.run(
            ["xwininfo", "-id", w], capture_output=True, text=True, timeout=10).stdout]
        if out:
            return out
        time.sleep(0.1)
    return []


def close_window(window_id, timeout=10):
    """Closes the window through the window manager, as its close button
    does, once the window manager manages it; asks again while it stays
    mapped."""
    wait_until(lambda: "window state" in xprop(window_id, "WM_STATE"), timeout=timeout)
    deadline = time.time() + timeout
    while True:
        subprocess.run(["wmctrl", "-i", "-c", str(window_id)], capture_output=True, timeout=10)
        if wait_until(lambda: not is_viewable(window_id), timeout=1.5) or time.time() > deadline:
            return


def is_viewable(window_id):
    out = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True, timeout=10).stdout
    return "IsViewable" in out


def wait_until(predicate, timeout=10, interval=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=10).stdout.strip()


@pytest.fixture
def tray_host():
    """A tray host on the session bus, as a desktop with a tray has; start it
    before the client so the client's windows hide to it."""
    peers = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(peers, "tray_watcher.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # The watcher announces itself once it owns its name.
    deadline = time.time() + 10
    while time.time() < deadline:
        owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.kde.StatusNotifierWatcher"], capture_output=True, text=True).stdout
        if "true" in owner:
            break
        time.sleep(0.05)
    yield proc
    proc.kill()
    proc.wait(timeout=10)


def bus_name_has_owner(name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         capture_output=True, text=True, timeout=10).stdout
    return "true" in out


def window_geometry(window_id):
    """(x, y, width, height) of a window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window_id)], capture_output=True, text=True,
                         timeout=10).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def click_window_middle(window_id):
    """A real click of the pointer in the middle of the window: the page gets
    it as the user's gesture."""
    x, y, width, height = window_geometry(window_id)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True,
                   timeout=10)


# A button over the whole page whose click runs `action` (an async function
# body) and keeps what it gives, or the error's name, in window.__clicked.
CLICK_BUTTON = """
window.__clicked = [];
const button = document.createElement('button');
button.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';
button.textContent = 'click';
const action = new (Object.getPrototypeOf(async function () {}).constructor)(%s);
button.addEventListener('click', () => action().then(
  (value) => window.__clicked.push(['ok', value === undefined ? null : value]),
  (error) => window.__clicked.push(['error', error && error.name ? error.name : String(error)])));
document.body.appendChild(button);
return true;"""


def click_page_button(page_server, page_id, action):
    """Puts CLICK_BUTTON with `action` on the page, clicks it once for real
    and returns what the action gave: ["ok", value] or ["error", name]."""
    page_server.run(CLICK_BUTTON % json.dumps(action), page_id=page_id)
    click_window_middle(find_windows()[0])
    assert wait_until(lambda: page_server.run("return window.__clicked.length", page_id=page_id) > 0, timeout=30)
    return page_server.run("return window.__clicked[0]", page_id=page_id)


UNPRIVILEGED = 65534


def headless_compositor(runtime, argv, extra_env):
    """Runs a compositor as an unprivileged user (sway and KWin refuse root)
    in `runtime`, a runtime folder of its own; yields its Wayland socket's
    path and stops it."""
    os.chown(runtime, UNPRIVILEGED, UNPRIVILEGED)
    env = dict({"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": runtime}, **extra_env)
    log_path = os.path.join(runtime, "compositor.log")
    log = open(log_path, "wb")
    proc = subprocess.Popen(["setpriv", "--reuid=%d" % UNPRIVILEGED, "--regid=%d" % UNPRIVILEGED, "--clear-groups",
                             *argv], env=env, stdout=subprocess.DEVNULL, stderr=log)
    sockets = lambda: [p for p in glob.glob(os.path.join(runtime, "wayland-*")) if not p.endswith(".lock")]
    try:
        # Up to 60 s: a loaded machine starts it slowly.
        assert wait_until(lambda: sockets() or proc.poll() is not None, timeout=60) and sockets(), \
            open(log_path).read()
        yield sockets()[0]
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        log.close()
        shutil.rmtree(runtime, ignore_errors=True)


@pytest.fixture
def sway():
    """A headless sway (wlroots): no input devices, no Xwayland; the path of
    its Wayland socket."""
    runtime = tempfile.mkdtemp(prefix="quelm-sway-")
    with open(os.path.join(runtime, "config"), "w") as config:
        config.write("xwayland disable\n")
    yield from headless_compositor(runtime, ["sway", "-c", os.path.join(runtime, "config")],
                                   {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                    "WLR_RENDERER": "pixman"})


@pytest.fixture
def kwin():
    """KWin on its virtual backend: no input devices, no Xwayland, no session
    bus; the path of its Wayland socket."""
    runtime = tempfile.mkdtemp(prefix="quelm-kwin-")
    # A copy without the file capability (CAP_SYS_RESOURCE), which a
    # sandbox without it refuses to start.
    shutil.copy("/usr/bin/kwin_wayland", runtime)
    yield from headless_compositor(runtime, [os.path.join(runtime, "kwin_wayland"), "--virtual", "--no-lockscreen",
                                             "--no-global-shortcuts", "--no-kactivities", "--socket", "wayland-kwin"],
                                   {"HOME": runtime, "QT_QPA_PLATFORM": "offscreen"})


def wayland_session_env(socket):
    """What a client of a compositor fixture (sway, kwin) gets: the display by
    name in its runtime folder, as a session names it (the web process's
    sandbox mounts only the socket found that way), and no X display."""
    return {"XDG_RUNTIME_DIR": os.path.dirname(socket), "WAYLAND_DISPLAY": os.path.basename(socket),
            "GDK_BACKEND": "wayland", "DISPLAY": ""}
