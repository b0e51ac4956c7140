"""The running client as a user and a page see it: start page, bridge,
access checks, close-to-hide, hidden start, single instance, exit."""

import json
import os
import re
import subprocess
import time

import pytest

from conftest import (DOMAIN, EXE, SERVICE_ORIGIN, active_window, close_window, find_windows, is_viewable, navigate,
                      wait_until, xprop)
from test_downloads import stop_peer
from test_page_bridge import web_processes

HOST, PORT = DOMAIN.split(":")
HTTP_ORIGIN = "http://%s:8080" % HOST


def test_start_page_sends_the_window_to_the_service(client, page_server):
    assert page_server.href(client.page_id) == SERVICE_ORIGIN + "/"
    windows = find_windows()
    assert len(windows) == 1, "one window, titled quelm"
    # The start page is painted only once it has sent the window on: the
    # service's page is on screen then, and the keys go to it.
    assert page_server.run("return [document.visibilityState, document.hasFocus()];",
                           page_id=client.page_id) == ["visible", True]


def test_page_calls_get_exactly_one_answer(client, page_server):
    ok, idle = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok and isinstance(idle, int) and 0 <= idle < 2**32
    for name in ["nope", "Get_idle_ms", "get_idle_ms ", ""]:
        assert page_server.invoke(name, {}, origin=SERVICE_ORIGIN) == (False, "Command %s not found" % name)
    ok, text = page_server.invoke("set_taskbar_badge", {}, origin=SERVICE_ORIGIN)
    assert (ok, text) == (False, "invalid args `count` for command `set_taskbar_badge`: "
                                 "command set_taskbar_badge missing required key count")
    # Payloads that are not objects, deep nesting and big texts are all answered.
    for args in ["text", 5, None, [1, 2], {"a": json.loads("[" * 500 + "]" * 500)}, {"x": "y" * 2_000_000}]:
        ok, _ = page_server.invoke("get_idle_ms", args, origin=SERVICE_ORIGIN)
        assert ok
    answered = page_server.run("""
        const calls = [];
        for (let i = 0; i < 3000; i++) calls.push(window.quelm.invoke(i % 2 ? 'get_idle_ms' : 'no_such', {}).then(() => 1, () => 1));
        return (await Promise.all(calls)).length;""", origin=SERVICE_ORIGIN, timeout=60)
    assert answered == 3000
    # Bytes are a payload no command reads by key.
    result = page_server.run("""
        try { await window.quelm.invoke('set_taskbar_badge', new Uint8Array([1, 2])); return 'resolved'; }
        catch (e) { return e; }""", origin=SERVICE_ORIGIN)
    assert result == ("invalid args `count` for command `set_taskbar_badge`: command set_taskbar_badge expected a "
                      "value for key count but the IPC call used a bytes payload")


def test_plugin_commands_pass_the_access_check(client, page_server):
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")
    ok, text = page_server.invoke("plugin:window|maximize", {}, origin=SERVICE_ORIGIN)
    assert (ok, text) == (False, "Command plugin:window|maximize not allowed by ACL")


@pytest.mark.parametrize("url, admitted", [
    ("https://a.%s:%s/deeper/page?x=1#f" % (HOST, PORT), True),
    ("%s/" % HTTP_ORIGIN, False),
    ("https://other.localhost:%s/" % PORT, False),
    ("https://evil%s:%s/" % (HOST, PORT), False),
])
def test_only_the_service_origin_may_call(client, page_server, url, admitted):
    origin = url.split("/", 3)
    origin = origin[0] + "//" + origin[2]
    previous = page_server.newest_page(origin)
    navigate(page_server, SERVICE_ORIGIN, url)
    page_server.wait_for_page(origin, timeout=30, newer_than=previous)
    ok, value = page_server.invoke("get_idle_ms", {}, origin=origin)
    if admitted:
        assert ok
    else:
        assert (ok, value) == (False, "Command get_idle_ms not allowed by ACL")
        assert page_server.invoke("plugin:app|version", {}, origin=origin) == (
            False, "Command plugin:app|version not allowed by ACL")


def test_closing_hides_and_the_process_keeps_running(tray_host, client, page_server):
    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window))
    assert client.proc.poll() is None
    ok, _ = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok, "the hidden window's page still runs"


def test_notify_presence_cleared_ends_the_process_with_zero(client, page_server):
    page_server.run("setTimeout(() => window.quelm.invoke('notify_presence_cleared', {}), 200); return true;",
                    origin=SERVICE_ORIGIN)
    assert client.wait_exit(timeout=10) == 0


def test_autostart_flag_starts_hidden(tray_host, client_factory, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory().start("--autostart")
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    windows = find_windows(visible_only=False)
    assert windows
    assert wait_until(lambda: not any(is_viewable(w) for w in windows))
    assert c.proc.poll() is None


def test_second_launch_hands_over_and_exits_zero(tray_host, client, page_server):
    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window))
    started = time.time()
    second = client.launch("quelm://project/abc")
    assert second.wait(timeout=20) == 0
    assert time.time() - started < 10
    assert wait_until(lambda: is_viewable(window))
    assert wait_until(lambda: active_window() == window)
    assert len(find_windows(visible_only=False)) == 1, "the second launch made no window"


def test_a_second_launch_hands_its_startup_id_to_the_window_it_brings_forward(tray_host, client, page_server):
    """On X11 the launcher's startup id names the window the launch raised."""
    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window))
    second = client.launch(env=dict(client.env, DESKTOP_STARTUP_ID="second-launch-1"))
    assert second.wait(timeout=20) == 0
    assert wait_until(lambda: is_viewable(window))
    assert wait_until(lambda: '"second-launch-1"' in xprop(window, "_NET_STARTUP_ID"))
    assert wait_until(lambda: active_window() == window)


def test_single_instance_without_a_session_bus(client_factory, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory({"DBUS_SESSION_BUS_ADDRESS": "disabled:"}).start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window))
    second = c.launch()
    assert second.wait(timeout=20) == 0
    assert wait_until(lambda: is_viewable(window))
    assert c.proc.poll() is None


def test_taskbar_commands_succeed_without_a_session_bus(client_factory, page_server):
    """No bus means no dock to tell: the window's own badge and bar still change."""
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client_factory({"DBUS_SESSION_BUS_ADDRESS": "disabled:"}).start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    for command, args in [("set_taskbar_badge", {"count": 0}), ("set_taskbar_badge", {"count": 3}),
                          ("set_taskbar_unread_alert", {"hasUnread": True}),
                          ("set_taskbar_unread_alert", {"hasUnread": False})]:
        assert page_server.invoke(command, args, origin=SERVICE_ORIGIN) == (True, None), (command, args)


def test_a_display_that_cannot_be_opened_is_a_failed_start(client_factory):
    c = client_factory({"DISPLAY": ":987"}).start()
    assert c.wait_exit(timeout=30) == 101
    assert c.stderr_text().splitlines()[-1] == "애플리케이션 실행 실패: cannot open display: :987"


def test_without_a_display_a_running_client_still_takes_the_command_line(tray_host, client, page_server):
    window = find_windows()[0]
    close_window(window)
    assert wait_until(lambda: not is_viewable(window))
    second = client.launch("quelm://project/abc", env=dict(client.env, DISPLAY=":987"))
    assert second.wait(timeout=20) == 0
    assert wait_until(lambda: is_viewable(window)), "the running client brought main forward"


def test_a_normal_start_says_nothing_on_standard_error(client, page_server):
    """Lines there are for what went wrong; a start where nothing did, the
    desktop entry written and its helpers run, leaves it empty."""
    entry = client.home / "data" / "applications" / "com.quelm.app.desktop"
    assert wait_until(entry.exists, timeout=40)
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")
    time.sleep(2)
    # The only line allowed: the test session has no accessibility bus, and
    # WebKit's web process says so on its own (GTK's side keeps quiet under
    # NO_AT_BRIDGE); GLib puts a blank line before each warning. WebKitGTK
    # 2.54's sandboxed web process names itself by its pid alone.
    noise = re.compile(r"\*\* \((?:WebKitWebProcess|process):\d+\): WARNING \*\*: [\d:.]+: "
                       r"Can't connect to a11y bus: .*")
    lines = [line for line in client.stderr_text().splitlines() if line and not noise.fullmatch(line)]
    assert lines == []


def test_the_window_class_is_the_desktop_entrys(client):
    window = find_windows()[0]
    assert xprop(window, "WM_CLASS").strip() == 'WM_CLASS(STRING) = "com.quelm.app", "com.quelm.app"'
    entry = client.home / "data" / "applications" / "com.quelm.app.desktop"
    assert wait_until(entry.exists)
    assert "StartupWMClass=com.quelm.app" in entry.read_text(encoding="utf-8").splitlines()


@pytest.fixture
def tcp_display():
    """A second X server that also listens on TCP, as a forwarded display does."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-listen", "tcp", "-screen", "0", "800x600x24"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    assert number, "Xvfb named no display"
    yield "127.0.0.1:%s" % number
    stop_peer(server)


UNSANDBOXED = "quelm: web pages run unsandboxed: "
DISPLAY_NUMBER = os.environ.get("DISPLAY", ":0").rsplit(":", 1)[-1].split(".")[0]
# Its own mount namespace, where the X server's socket file is hidden and
# only its abstract socket answers.
NO_SOCKET_FILE = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount -t tmpfs tmpfs /tmp/.X11-unix && exec "$0"']


@pytest.mark.parametrize("display, wrapper, unsandboxed_because", [
    ("unix:" + DISPLAY_NUMBER, [], None),
    (":" + DISPLAY_NUMBER, NO_SOCKET_FILE,
     "the X display :%s has no socket at /tmp/.X11-unix/X%s" % (DISPLAY_NUMBER, DISPLAY_NUMBER)),
    ("tcp", [], None),
], ids=["unix: prefix", "no socket file", "over TCP"])
def test_an_x_display_the_sandbox_does_not_find_still_shows_the_page(display, wrapper, unsandboxed_because, request,
                                                                    client_factory, page_server):
    if display == "tcp":
        display = request.getfixturevalue("tcp_display")
    # libxcb 1.17 (Debian 13) reads "unix" as a host name: no X program opens
    # such a display there.
    if subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                      timeout=30).returncode != 0:
        pytest.skip("this system's X library opens no display named %s" % display)
    c = client_factory({"DISPLAY": display, "GDK_BACKEND": "x11", "WAYLAND_DISPLAY": ""})
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.proc = subprocess.Popen([*wrapper, os.path.abspath(EXE)], env=c.env, stdout=subprocess.DEVNULL,
                              stderr=open(c.stderr_path, "ab"), start_new_session=True)
    try:
        page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    except TimeoutError:
        raise AssertionError("no page (exit code %r); stderr ends:\n%s" % (c.proc.poll(), c.stderr_text()[-2000:]))
    assert page_server.invoke("plugin:app|version", origin=SERVICE_ORIGIN) == (True, "1.8.25")
    said = [line for line in c.stderr_text().splitlines() if line.startswith(UNSANDBOXED)]
    assert said == ([UNSANDBOXED + unsandboxed_because] if unsandboxed_because else [])
    assert wait_until(lambda: web_processes(c), timeout=30)
    own = os.readlink("/proc/%d/ns/pid" % c.proc.pid)
    for pid in web_processes(c):
        assert (os.readlink("/proc/%d/ns/pid" % pid) != own) == (unsandboxed_because is None), pid
    assert c.proc.poll() is None
