"""The user's idle time from the session, as the page reads it (get_idle_ms)
and as the heartbeat reports it ("pc-user-active"): a stand-in KDE session on
the test bus, a headless sway and KWin that the test starts, and the real GNOME
compositor when scripts/test-env.sh runs with QUELM_TEST_DESKTOP=mutter-wayland,
mutter-xwayland or gnome-shell (GNOME Shell is that compositor too).

The heartbeat checks every 30 seconds; each test here waits for one check."""

import json
import os
import queue
import subprocess
import threading
import time

import pytest

from conftest import SERVICE_ORIGIN, wayland_session_env, wait_until

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
DESKTOP = os.environ.get("QUELM_TEST_DESKTOP", "xvfb")
ON_MUTTER = DESKTOP.startswith("mutter") or DESKTOP == "gnome-shell"
HEARTBEAT_WAIT_S = 45


class Peer:
    """A peer that takes command lines and prints JSON lines."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, script), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def wait_for(self, event, timeout=10):
        deadline = time.time() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.time()))
            except queue.Empty:
                raise TimeoutError("%s did not arrive" % event) from None
            if line["event"] == event:
                return line
            assert line["event"] != "failed", line

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.wait_for("done")

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


@pytest.fixture
def kde_session():
    """Before the client, and idle from the start: no heartbeat check may send."""
    peer = Peer("idle_monitor.py", "screensaver")
    peer.wait_for("ready")
    peer.command("idle 200000")
    yield peer
    peer.stop()


@pytest.fixture
def user():
    peer = Peer("remote_desktop.py")
    peer.wait_for("ready")
    yield peer
    peer.stop()


def idle_ms(page_server):
    ok, value = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok and isinstance(value, int), value
    return value


@pytest.mark.skipif(ON_MUTTER, reason="GNOME's own idle counter comes before KDE's")
def test_on_kde_the_session_idle_time_is_the_answer_and_an_idle_user_gets_no_heartbeat(kde_session, client,
                                                                                       page_server):
    assert idle_ms(page_server) == 200_000
    kde_session.command("idle 180000")
    assert idle_ms(page_server) == 180_000

    # Every earlier line is read once the command is done: the next call,
    # which the page does not make, is the heartbeat's check.
    kde_session.command("idle 180000")
    kde_session.wait_for("call", timeout=HEARTBEAT_WAIT_S)
    time.sleep(1)
    assert page_server.events(SERVICE_ORIGIN, "pc-user-active") == []
    assert client.proc.poll() is None


@pytest.mark.skipif(not ON_MUTTER, reason="needs the headless GNOME compositor")
def test_on_gnome_idle_time_grows_input_resets_it_and_the_heartbeat_comes(user, client, page_server):
    user.command("move 4 4")
    assert idle_ms(page_server) < 1_000
    assert wait_until(lambda: idle_ms(page_server) >= 1_000, timeout=10)
    before = idle_ms(page_server)
    user.command("key 42")
    after = idle_ms(page_server)
    assert after < before and after < 1_000

    page_server.wait_for_event(SERVICE_ORIGIN, "pc-user-active", timeout=HEARTBEAT_WAIT_S)
    assert client.proc.poll() is None


def wtype_key(socket):
    """A key from sway's virtual keyboard."""
    subprocess.run(["wtype", "a"], env=dict(os.environ, WAYLAND_DISPLAY=socket), check=True, timeout=20)


def kwin_user_activity(socket):
    """KWin's virtual backend takes no virtual keyboard: a client says the
    user is there, which KWin counts as input for every idle notice."""
    subprocess.run([os.environ["QUELM_WAYLAND_USER_ACTIVITY"]], env=dict(os.environ, WAYLAND_DISPLAY=socket),
                   check=True, timeout=20)


# sway 1.7 offers org_kde_kwin_idle, KWin 5.27 ext_idle_notifier_v1 too.
COMPOSITORS = [("sway", wtype_key), ("kwin", kwin_user_activity)]


@pytest.mark.skipif(ON_MUTTER, reason="GNOME's idle monitor on the test bus comes before the compositor's notices")
@pytest.mark.parametrize("compositor, user_is_back", COMPOSITORS, ids=[name for name, _ in COMPOSITORS])
def test_on_sway_and_kwin_idle_time_follows_the_compositors_idle_notices(compositor, user_is_back, request,
                                                                          client_factory, page_server):
    socket = request.getfixturevalue(compositor)
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client = client_factory(wayland_session_env(socket)).start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    # No input at all: the compositor says "idle" a second after the client asked.
    assert wait_until(lambda: idle_ms(page_server) > 5_000, timeout=60)
    user_is_back(socket)
    assert wait_until(lambda: idle_ms(page_server) < 1_000, timeout=20)
    assert client.proc.poll() is None
