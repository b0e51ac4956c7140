"""A headless KDE Plasma session for the end-to-end tests: KWin on its
virtual backend, the activity manager, kded (the tray's
StatusNotifierWatcher) and plasmashell (the tray host and the notification
server), on a session bus of their own.

KWin refuses to run as root, and it grants its restricted protocols only to
programs whose executable it can read, so the whole session runs as an
unprivileged user; the client and the test stay root and reach it through
the bus and the Wayland socket. Plasma 5 and 6 differ in program names and
in KWin's script API: chosen here, by what is installed."""

import glob
import json
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

UNPRIVILEGED = 65534
# The session's user; and its programs end with the test run, even one that
# is killed before it can stop them.
AS_SESSION_USER = ["setpriv", "--reuid=%d" % UNPRIVILEGED, "--regid=%d" % UNPRIVILEGED, "--clear-groups",
                   "--pdeathsig=KILL"]
SUPPORT = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support")
APP_ID = "com.quelm.app"
SCREEN = (1280, 800)
# The header icon of the client's desktop entry: a colour nothing else on
# Plasma's screen has.
APP_ICON_RGB = (255, 0, 255)


def plasma_major():
    """6 or 5, by the session programs installed beside plasmashell (Plasma 6
    runs on KDE Frameworks 6: kded6, kbuildsycoca6); None without Plasma."""
    if not shutil.which("plasmashell"):
        return None
    for major in (6, 5):
        if shutil.which("kded%d" % major) and shutil.which("kbuildsycoca%d" % major):
            return major
    return None


def libexec(name):
    found = glob.glob("/usr/lib/*/libexec/" + name) + glob.glob("/usr/libexec/" + name)
    return found[0] if found else name


def solid_png(rgb, size=64):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\x00" + bytes(rgb) * size
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * size)) + chunk(b"IEND", b""))


def wait_until(predicate, timeout=10, interval=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


class PlasmaSession:
    def __init__(self, client_exe):
        self.major = plasma_major()
        self.runtime = tempfile.mkdtemp(prefix="quelm-plasma-")
        self.procs = []
        self.logs = {}
        self.scripts = 0
        home = os.path.join(self.runtime, "home")
        data = os.path.join(self.runtime, "data")
        os.makedirs(os.path.join(data, "applications"))
        os.makedirs(home)
        self.bus = "unix:path=" + os.path.join(self.runtime, "bus")
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": data + ":/usr/local/share:/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
            "DBUS_SESSION_BUS_ADDRESS": self.bus, "WAYLAND_DISPLAY": "wayland-plasma",
            "XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": str(self.major),
            "XDG_SESSION_TYPE": "wayland", "QT_QPA_PLATFORM": "wayland", "LANG": "C.UTF-8",
            # Qt logs to the journal where it finds one; the tests read the logs.
            "QT_FORCE_STDERR_LOGGING": "1",
        }
        # KDE's programs find applications through the menu Plasma names (Plasma 6 ships only its own).
        if os.path.exists("/etc/xdg/menus/plasma-applications.menu"):
            self.env["XDG_MENU_PREFIX"] = "plasma-"
        # The client's desktop entry, where a package puts it: plasmashell
        # takes a toast's header icon and name from it. Entries carry a
        # category: Plasma 6's menu leaves out entries without one, and KDE's
        # programs look applications up through it.
        icon = os.path.join(data, "quelm-test-icon.png")
        with open(icon, "wb") as f:
            f.write(solid_png(APP_ICON_RGB))
        with open(os.path.join(data, "applications", APP_ID + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=quelm\nExec=%s %%u\nIcon=%s\nCategories=Network;\n"
                    % (client_exe, icon))
        # KWin grants its fake input only to a program whose desktop entry
        # asks for it, found by its executable: a copy of the interpreter
        # that runs the input peer (the system's own may have an entry).
        python = os.path.join(self.runtime, "quelm-test-input")
        shutil.copy(os.path.realpath("/usr/bin/python3"), python)
        self.input_python = python
        with open(os.path.join(data, "applications", "quelm-test-input.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=quelm test input\nExec=%s\nCategories=Utility;\n"
                    "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" % python)
        # KWin without the file capability a sandbox refuses.
        shutil.copy(shutil.which("kwin_wayland"), self.runtime)
        subprocess.run(["chown", "-R", "%d:%d" % (UNPRIVILEGED, UNPRIVILEGED), self.runtime], check=True)

    # -- start and stop

    def start(self):
        self._spawn("dbus", ["dbus-daemon", "--nofork", "--config-file",
                             os.path.join(SUPPORT, "plasma-session-bus.conf"), "--address", self.bus], as_root=True)
        assert wait_until(lambda: os.path.exists(os.path.join(self.runtime, "bus")), timeout=30), self.log("dbus")
        self._run_unprivileged(["kbuildsycoca%d" % self.major, "--noincremental"], timeout=120)
        self._spawn("kwin", [os.path.join(self.runtime, "kwin_wayland"), "--virtual", "--no-lockscreen",
                             "--socket", "wayland-plasma", "--width", str(SCREEN[0]), "--height", str(SCREEN[1])],
                    {"QT_QPA_PLATFORM": "offscreen", "QT_LOGGING_RULES": "kwin_scripting=true",
                     # The tests' screenshots come from root, whose executable KWin cannot read.
                     "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"})
        self.wait_for("kwin", lambda: os.path.exists(os.path.join(self.runtime, "wayland-plasma"))
                      and self.has_owner("org.kde.KWin"))
        self._spawn("activities", [libexec("kactivitymanagerd")])
        self._spawn("kded", ["kded%d" % self.major])
        self.wait_for("kded", lambda: self.has_owner("org.kde.StatusNotifierWatcher"))
        self._spawn("plasmashell", ["plasmashell", "--no-respawn"])
        self.wait_for("plasmashell", lambda: self.has_owner("org.freedesktop.Notifications")
                      and self.watcher_property("IsStatusNotifierHostRegistered") == "true", timeout=120)
        return self

    def stop(self):
        # Each program leads a process group of its own: what it started ends with it.
        for proc in reversed(self.procs):
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    proc.wait(timeout=10)
                    break
                except subprocess.TimeoutExpired:
                    pass
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.runtime, ignore_errors=True)

    def _spawn(self, name, argv, extra_env=None, as_root=False):
        path = os.path.join(self.runtime, name + ".log")
        log = open(path, "wb")
        self.logs[name] = path
        prefix = ["setpriv", "--pdeathsig=KILL"] if as_root else AS_SESSION_USER
        proc = subprocess.Popen(prefix + argv, env=dict(self.env, **(extra_env or {})), stdout=log,
                                stderr=subprocess.STDOUT, cwd=self.runtime,
                                start_new_session=True)
        proc.name = name
        self.procs.append(proc)
        return proc

    def _run_unprivileged(self, argv, timeout):
        subprocess.run([*AS_SESSION_USER, *argv], env=self.env, cwd=self.runtime, capture_output=True, timeout=timeout,
                       check=True)

    def wait_for(self, name, ready, timeout=60):
        proc = next(p for p in self.procs if p.name == name)
        assert wait_until(lambda: ready() or proc.poll() is not None, timeout=timeout) and ready(), \
            "%s did not start:\n%s" % (name, self.log(name)[-4000:])

    def log(self, name):
        with open(self.logs[name], errors="replace") as f:
            return f.read()

    def pid(self, name):
        return next(p for p in self.procs if p.name == name).pid

    # -- what the client and the peers get

    def client_env(self):
        """A Wayland client of this session, as Plasma starts one."""
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": "wayland-plasma", "GDK_BACKEND": "wayland",
                "DISPLAY": "", "DBUS_SESSION_BUS_ADDRESS": self.bus, "XDG_CURRENT_DESKTOP": "KDE",
                "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": str(self.major), "XDG_SESSION_TYPE": "wayland"}

    def new_home(self):
        """A home for a client, inside the session's folder where its user may read it."""
        self.homes = getattr(self, "homes", 0) + 1
        home = os.path.join(self.runtime, "client-home-%d" % self.homes)
        os.mkdir(home, 0o755)
        return pathlib.Path(home)

    def input_command(self):
        """argv and env of the fake input peer (unprivileged, so KWin reads its executable)."""
        return ([*AS_SESSION_USER, self.input_python, os.path.join(SUPPORT, "peers", "kwin_fake_input.py")], self.env)

    # -- the bus

    def gdbus(self, dest, path, method, *args, timeout=20):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                              *args], capture_output=True, text=True, timeout=timeout,
                             env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus))
        assert out.returncode == 0, out.stderr
        return out.stdout.strip()

    def call(self, dest, path, interface, method, args=None, reply=None, timeout_ms=20000):
        """A method call on the session's bus; its reply, unpacked."""
        from gi.repository import Gio, GLib
        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            result = bus.call_sync(dest, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                   Gio.DBusCallFlags.NONE, timeout_ms, None)
        finally:
            bus.close_sync(None)
        return result.unpack() if result else None

    def name_owner(self, name):
        from gi.repository import GLib
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         GLib.Variant("(s)", (name,)), "(s)")[0]

    def has_owner(self, name):
        return "true" in self.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.NameHasOwner", name)

    def owner_pid(self, name):
        return int(self.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", name).split()[1].rstrip(",)"))

    def watcher_property(self, name):
        out = self.gdbus("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", name)
        return out.strip("()<>,")

    # -- KWin's view

    def kwin_script(self, body):
        """Runs `body`, a function body of KWin's script API that returns
        something JSON holds, and gives what it returned."""
        self.scripts += 1
        name = "quelm-probe-%d" % self.scripts
        path = os.path.join(self.runtime, name + ".js")
        with open(path, "w") as f:
            f.write("const windows = () => workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                    "const active = () => workspace.activeWindow !== undefined ? workspace.activeWindow"
                    " : workspace.activeClient;\n"
                    "print(%s + JSON.stringify((function () { %s })()));\n" % (json.dumps(name + " "), body))
        os.chmod(path, 0o644)
        self.gdbus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.loadScript", path, name)
        self.gdbus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.start")
        marker = name + " "
        try:
            assert wait_until(lambda: marker in self.log("kwin"), timeout=20), self.log("kwin")[-3000:]
            line = next(line for line in self.log("kwin").splitlines() if marker in line)
            return json.loads(line[line.index(marker) + len(marker):].rstrip().rstrip('"'))
        finally:
            self.gdbus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.unloadScript", name)

    def windows(self):
        """Every window KWin manages: caption, app id, minimised, active, notification, geometry."""
        return self.kwin_script(
            "const a = active(); return windows().map(w => ({caption: w.caption, app: String(w.resourceClass),"
            " minimized: w.minimized, active: w === a, notification: !!w.notification,"
            " geometry: [w.frameGeometry.x, w.frameGeometry.y, w.frameGeometry.width, w.frameGeometry.height],"
            " id: String(w.internalId)}));")

    def main_window(self):
        found = [w for w in self.windows() if w["app"] == APP_ID and not w["notification"]]
        return found[0] if found else None

    def act_on_main(self, statement):
        """Runs `statement` with `w` bound to "main"'s window in KWin."""
        return self.kwin_script("const w = windows().find(w => String(w.resourceClass) === %s); if (!w) return false;"
                                " %s; return true;" % (json.dumps(APP_ID), statement))

    def screenshots_available(self):
        """KWin's screenshot effect is loaded (it needs OpenGL compositing)."""
        return "'screenshot'" in self.gdbus("org.kde.KWin", "/Effects", "org.freedesktop.DBus.Properties.Get",
                                            "org.kde.kwin.Effects", "loadedEffects")

    def screenshot(self, window_id):
        """The window's pixels from KWin, as (width, height, rows of (r, g, b))."""
        from gi.repository import Gio, GLib
        read_fd, write_fd = os.pipe()
        # KWin may write the picture before it replies: read it meanwhile.
        chunks = []
        reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: os.read(read_fd, 1 << 16), b"")),
                                  daemon=True)
        reader.start()
        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            fds = Gio.UnixFDList.new_from_array([write_fd])
            result, _ = bus.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWindow",
                GLib.Variant("(sa{sv}h)", (window_id, {}, 0)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE,
                20000, fds, None)
        finally:
            bus.close_sync(None)
        info = result.unpack()[0]
        # The list owned our end of the pipe; KWin closes its own once written.
        del fds
        wait_until(lambda: sum(map(len, chunks)) >= info["stride"] * info["height"], timeout=20)
        data = b"".join(chunks)
        width, height, stride = info["width"], info["height"], info["stride"]
        # QImage's 32-bit formats, little-endian: B, G, R, A.
        rows = [[(data[y * stride + 4 * x + 2], data[y * stride + 4 * x + 1], data[y * stride + 4 * x])
                 for x in range(width)] for y in range(height)]
        return width, height, rows
