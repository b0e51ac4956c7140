"""The installed package as a user meets it. Runs as root inside
scripts/test-env.sh once the package is installed: serves the stand-in
service page, starts /usr/bin/quelm as the ordinary user USER with a session
bus of that user's own, and checks that the page reaches the client through
its bridge, that the encoder beside the executable runs, that quelm: links
reach the running client through the system's desktop entry, and that the
client wrote no desktop entry of its own.

Usage: installed_client.py USER"""

import base64
import json
import os
import pwd
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from conftest import wait_until  # noqa: E402
from page_server import PageServer  # noqa: E402

DOMAIN = "quelm.localhost:8443"
ORIGIN = "https://" + DOMAIN
APP_ID = "com.quelm.app"
LINK = "quelm://project/from-the-package-check"


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + (" (%s)" % detail if detail and not ok else ""), flush=True)
    if not ok:
        raise SystemExit(1)


class User:
    def __init__(self, name):
        entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid, self.home = name, entry.pw_uid, entry.pw_gid, entry.pw_dir
        self.runtime = tempfile.mkdtemp(prefix="quelm-user-runtime-")
        os.chown(self.runtime, self.uid, self.gid)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home, "USER": name, "LOGNAME": name, "LANG": "C.UTF-8",
            "DISPLAY": os.environ["DISPLAY"], "XDG_RUNTIME_DIR": self.runtime,
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
        }

    def popen(self, argv, **kwargs):
        return subprocess.Popen(["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid), "--init-groups", "--",
                                 *argv], env=self.env, **kwargs)

    def run(self, argv, timeout=60):
        proc = self.popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out


def gio_handler(user):
    """The desktop file GIO opens quelm: links with, as the user's desktop
    would ask."""
    code = ("from gi.repository import Gio; app = Gio.AppInfo.get_default_for_uri_scheme('quelm'); "
            "print(app.get_id() if app else 'none')")
    return user.run(["python3", "-c", code])[1].strip()


def transcode(server):
    """A one-second clip through transcode_video, which runs the encoder
    found beside the client's executable."""
    clip = os.path.join(tempfile.mkdtemp(), "clip.mkv")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4", clip], check=True, timeout=120)
    server.routes["/media/clip.b64"] = (200, "text/plain", base64.b64encode(open(clip, "rb").read()))
    req = {"job_id": "package-check", "src_ext": "mkv", "target_height": 120, "codec": "libx264"}
    return server.run("""
        const req = Object.assign(%s, { src_b64: await (await fetch('/media/clip.b64')).text() });
        try { const out = await window.quelm.invoke('transcode_video', { req }); return [true, out.out_b64.length]; }
        catch (e) { return [false, String(e)]; }""" % json.dumps(req), origin=ORIGIN, timeout=180)


def main():
    user = User(sys.argv[1])
    ca = os.environ["QUELM_TEST_CA_DIR"]
    server = PageServer(os.path.join(ca, "server.crt"), os.path.join(ca, "server.key"), https_port=8443)
    server.start()
    bus = user.popen(["dbus-daemon", "--config-file=%s/tests/support/session-bus.conf" % ROOT, "--nofork",
                      "--print-address=1"], stdout=subprocess.PIPE, text=True)
    user.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    log_path = os.path.join(user.runtime, "client-stderr.log")
    client = user.popen(["quelm"], stdout=subprocess.DEVNULL, stderr=open(log_path, "wb"), start_new_session=True)
    log = lambda: open(log_path, errors="replace").read()  # noqa: E731
    try:
        try:
            server.wait_for_page(ORIGIN, timeout=120)
        except Exception:
            print(log())
            raise
        check("the client runs as %s from the private folder" % user.name,
              os.stat("/proc/%d" % client.pid).st_uid == user.uid
              and os.readlink("/proc/%d/exe" % client.pid) == "/usr/lib/quelm/quelm")
        check("a page call through the bridge: plugin:app|version",
              server.invoke("plugin:app|version", origin=ORIGIN) == (True, "1.8.25"))
        answer = server.invoke("plugin:app|bundle_type", origin=ORIGIN)
        check("plugin:app|bundle_type answers deb", answer == (True, "deb"), answer)
        result = transcode(server)
        check("transcode_video runs the encoder beside the executable", result[0] and result[1] > 0, result)

        handler = gio_handler(user)
        check("quelm: links are handled by the system's %s.desktop" % APP_ID, handler == APP_ID + ".desktop", handler)
        code, out = user.run(["python3", "-c", "from gi.repository import Gio; "
                              "Gio.AppInfo.launch_default_for_uri(%r, None)" % LINK])
        check("the link is launched", code == 0, out)
        check("the running client hands the link to the page",
              wait_until(lambda: LINK in json.dumps(server.events(ORIGIN, "deep-link")), timeout=60),
              server.events(ORIGIN, "deep-link"))

        # The start-up's desktop setup ran before the link could reach the
        # page (it says nothing when all is well): with the system's entry
        # there, it wrote none of its own.
        data = os.path.join(user.home, ".local", "share")
        written = [p for p in (os.path.join(data, "applications"), os.path.join(data, "icons"),
                               os.path.join(user.home, ".config", "mimeapps.list")) if os.path.exists(p)]
        check("nothing of the desktop entry written for the user", not written, written)
    finally:
        if client.poll() is None:
            os.killpg(client.pid, signal.SIGTERM)
            try:
                client.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(client.pid, signal.SIGKILL)
                client.wait(timeout=10)
        bus.kill()
        bus.wait(timeout=10)
        server.stop()
    print("installed client: all checks passed", flush=True)


if __name__ == "__main__":
    main()
