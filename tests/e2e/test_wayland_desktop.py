"""The client on a Wayland compositor (headless GNOME mutter, with and
without XWayland, from scripts/test-env.sh): focus with the activation token
of the user's action, and the clipboard that the compositor gives only to
the focused window.

Headless mutter has no shell around it: no notification server (a stand-in
clicks), no launcher that hands out tokens for a user's click, and no way to
read which window it focused. The tokens here are made up, so mutter does
not move the focus for them; what the tests see is the client sending each
token through xdg-activation (WAYLAND_DEBUG's protocol log), and the page's
own view of its focus. A display named by a path outside the runtime
folder is tried on sway, which the test starts, and on mutter."""

import os
import re
import time

import pytest

from conftest import SERVICE_ORIGIN, wait_until
from test_downloads import serve
from test_idle import Peer
from test_notifications import NotificationServer, show_toast
from test_page_bridge import web_processes

ON_MUTTER = os.environ.get("QUELM_TEST_DESKTOP", "xvfb").startswith("mutter")
PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")

on_mutter = pytest.mark.skipif(not ON_MUTTER, reason="needs the headless GNOME compositor")

# The protocol log of every Wayland request and event goes to standard error.
PROTOCOL_LOG = {"WAYLAND_DEBUG": "client", "GDK_BACKEND": "wayland"}


def start(client_factory, page_server, extra_env=None):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory(dict(PROTOCOL_LOG, **(extra_env or {}))).start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    return c


def activated_with(client, token):
    # An object is "interface@id" in libwayland's log before 1.23, "interface#id" from it on.
    return (re.search(r'xdg_activation_v1[@#]\d', client.stderr_text())
            and any('.activate("%s"' % token in line for line in client.stderr_text().splitlines()))


def launch_again(client, token):
    env = {k: v for k, v in client.env.items() if k != "WAYLAND_DEBUG"}
    env["XDG_ACTIVATION_TOKEN"] = token
    second = client.launch("quelm://project/abc", env=env)
    assert second.wait(timeout=30) == 0


@on_mutter
@pytest.mark.parametrize("bus", ["session bus", "no session bus"])
def test_a_second_launch_hands_its_activation_token_over(client_factory, page_server, bus):
    extra = {"DBUS_SESSION_BUS_ADDRESS": "disabled:"} if bus == "no session bus" else {}
    c = start(client_factory, page_server, extra)
    launch_again(c, "launch-token-1")
    assert wait_until(lambda: activated_with(c, "launch-token-1"), timeout=20), "main activated with the token"
    # A token is used once: the next launch without one does not repeat it.
    log_before = c.stderr_text().count('.activate("launch-token-1"')
    launch_again(c, "")
    time.sleep(1)
    assert c.stderr_text().count('.activate("launch-token-1"') <= log_before + 1
    assert c.proc.poll() is None


@on_mutter
def test_a_toast_click_activates_main_with_the_servers_token(client_factory, page_server, tmp_path):
    server = NotificationServer(tmp_path / "notify.jsonl")
    try:
        c = start(client_factory, page_server)
        assert show_toast(page_server, routePath="/app/x") == (True, None)
        shown = server.wait_for_lines(1)[0]
        server.click(shown["id"], "toast-token-1")
        assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")[0]["payload"] == "/app/x"
        assert wait_until(lambda: activated_with(c, "toast-token-1"), timeout=20)
    finally:
        server.stop()


def page_has_focus(page_server):
    return page_server.run("return document.hasFocus();", origin=SERVICE_ORIGIN)


def copy(page_server, url):
    return page_server.invoke("copy_file_to_clipboard", {"url": url, "filename": "a.pdf"}, origin=SERVICE_ORIGIN,
                              timeout=30)


@on_mutter
def test_the_clipboard_is_refused_while_another_window_has_the_focus(client_factory, page_server):
    c = start(client_factory, page_server)
    url = serve(page_server, "/clipboard/a.pdf", b"%PDF-1.4")
    # Without any input device mutter has no keyboard to focus anyone with:
    # refused, or granted once a device is there; never a crash or silence.
    ok, value = copy(page_server, url)
    assert (ok, value) == (True, None) or (not ok and value.startswith("클립보드 열기 실패: ")), value
    assert c.proc.poll() is None
    # With the remote-desktop session there is a keyboard, and another
    # window has it.
    user = Peer("remote_desktop.py")
    user.wait_for("ready")
    user.command("key 42")  # mutter adds its virtual keyboard with the first key
    other = Peer("focus_window.py")
    try:
        other.wait_for("focus", timeout=30)
        ok, value = copy(page_server, url)
        assert (ok, value) == (False, "클립보드 열기 실패: the compositor gives the clipboard only to the window "
                                      "with the keyboard focus, and no window of this client has it")
        assert c.proc.poll() is None
        # The other window goes, the client's gets the focus back: granted.
        other.stop()
        assert wait_until(lambda: page_has_focus(page_server), timeout=20), "the client's window has the focus"
        assert copy(page_server, url) == (True, None)
    finally:
        other.stop()
        user.stop()


@on_mutter
@pytest.mark.parametrize("bus", ["session bus", "no session bus"])
def test_the_attention_request_is_made_through_xdg_activation(client_factory, page_server, bus):
    extra = {"DBUS_SESSION_BUS_ADDRESS": "disabled:"} if bus == "no session bus" else {}
    c = start(client_factory, page_server, extra)

    def requests():
        return c.stderr_text().count("xdg_activation_v1.get_activation_token") + c.stderr_text().count(
            ".get_activation_token(")

    before = requests()
    assert page_server.invoke("set_taskbar_unread_attention", {"active": True}, origin=SERVICE_ORIGIN) == (True, None)
    assert wait_until(lambda: requests() > before, timeout=10), "an xdg-activation request was sent"
    assert page_server.invoke("set_taskbar_unread_attention", {"active": False}, origin=SERVICE_ORIGIN) == (
        True, None)


def namespace(pid, kind):
    return os.readlink("/proc/%d/ns/%s" % (pid, kind))


@pytest.mark.parametrize("compositor", ["sway", "mutter"])
def test_a_display_named_by_a_path_outside_the_runtime_folder_loads_the_page(compositor, request, client_factory,
                                                                             page_server, tmp_path):
    if compositor == "sway":
        # sway's socket is in a runtime folder of its own, not the client's.
        socket = request.getfixturevalue("sway")
    else:
        if not ON_MUTTER:
            pytest.skip("needs the headless GNOME compositor")
        # Another name of mutter's socket, as a nested compositor's is.
        socket = str(tmp_path / "nested-wayland")
        os.link(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]), socket)
    assert not socket.startswith(os.environ["XDG_RUNTIME_DIR"] + "/")
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory({"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland", "DISPLAY": ""}).start()
    try:
        page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    except TimeoutError:
        raise AssertionError("no page (exit code %r); stderr ends:\n%s" % (c.proc.poll(), c.stderr_text()[-2000:]))
    assert page_server.invoke("plugin:app|version", origin=SERVICE_ORIGIN) == (True, "1.8.25")
    # The web process got the socket inside its sandbox.
    assert "web pages run unsandboxed" not in c.stderr_text()
    assert wait_until(lambda: web_processes(c), timeout=30)
    assert all(namespace(pid, "mnt") != namespace(c.proc.pid, "mnt") for pid in web_processes(c))
    assert c.proc.poll() is None
