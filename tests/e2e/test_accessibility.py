"""What a screen reader gets from the client, read through the real AT-SPI
stack: at-spi2-core's accessibility bus (with its registry) on the test's
session bus, and the tree and events as a reader sees them (libatspi)."""

import json
import os
import subprocess
import time

import pytest

from conftest import (CLICK_BUTTON, SERVICE_ORIGIN, bus_name_has_owner, click_window_middle, find_windows,
                      wait_until)

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
WINDOW_TITLE = "quelm"


@pytest.fixture(scope="module")
def atspi():
    """An accessibility bus on the session bus for this module's clients, and
    libatspi reading it."""
    if not os.access(BUS_LAUNCHER, os.X_OK):
        pytest.skip("at-spi2-core is not installed")
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: bus_name_has_owner("org.a11y.Bus"), timeout=30), "no accessibility bus"
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        Atspi.init()
        yield Atspi
    finally:
        launcher.terminate()
        launcher.wait(timeout=10)


def accessible_env():
    """The client's environment with GTK's accessibility bridge on."""
    return {"NO_AT_BRIDGE": "0", "GTK_A11Y": ""}


@pytest.fixture
def reader_client(atspi, client_factory, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory(accessible_env()).start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    return c


def pump(seconds):
    """Lets libatspi deliver what has come in."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    deadline = time.time() + seconds
    while time.time() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def application_of(Atspi, pid, timeout=30):
    found = []

    def look():
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            try:
                if app and app.get_process_id() == pid:
                    found.append(app)
                    return True
            except Exception:  # an application that went meanwhile
                continue
        return False

    assert wait_until(look, timeout=timeout), "the client is not on the accessibility bus"
    return found[0]


def descendants(node, depth=12):
    """Every object under node (node first), as deep as the native widgets go."""
    if node is None or depth < 0:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for index in range(min(count, 200)):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        yield from descendants(child, depth - 1)


def role_of(node):
    """The role's printed name, for messages only: libatspi renames roles
    (2.53 prints a push button as "button")."""
    try:
        return node.get_role_name()
    except Exception:
        return ""


def has_role(node, *roles):
    """Whether node's role is one of roles, given as Atspi.Role's names
    ("PUSH_BUTTON"): what a reader goes by on every libatspi."""
    from gi.repository import Atspi
    try:
        return node.get_role() in [getattr(Atspi.Role, role) for role in roles]
    except Exception:
        return False


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def find_object(Atspi, pid, predicate, timeout=20):
    found = []

    def look():
        app = application_of(Atspi, pid)
        found.extend(node for node in descendants(app) if predicate(node))
        return bool(found)

    wait_until(look, timeout=timeout, interval=0.5)
    return found[0] if found else None


def web_view_of(Atspi, pid):
    """The window's web view: the frame's child holding the page."""
    frame = find_object(Atspi, pid, lambda n: has_role(n, "FRAME") and name_of(n) == WINDOW_TITLE)
    assert frame is not None, "no window named %r" % WINDOW_TITLE
    assert frame.get_child_count() >= 1
    return frame.get_child_at_index(0)


def test_the_application_its_window_and_its_page_are_named(atspi, reader_client):
    app = application_of(atspi, reader_client.proc.pid)
    assert name_of(app) == "quelm"
    web_view = web_view_of(atspi, reader_client.proc.pid)
    assert name_of(web_view) == WINDOW_TITLE


class FocusLog:
    """The focus events a reader hears, with where they came from."""

    def __init__(self, Atspi):
        self.events = []
        self.listener = Atspi.EventListener.new(self._heard)
        self.listener.register("object:state-changed:focused")
        self.listener.register("focus:")

    def _heard(self, event):
        if event.type.startswith("object:state-changed") and not event.detail1:
            return
        self.events.append((role_of(event.source), name_of(event.source)))

    def stop(self):
        self.listener.deregister("object:state-changed:focused")
        self.listener.deregister("focus:")


FOCUS_FIELD = """
    const field = document.createElement('input');
    field.setAttribute('aria-label', %s);
    document.body.appendChild(field);
    field.focus();
    return document.activeElement === field;"""


def page_focus_heard(page_server, log, label, timeout):
    """Focuses a new labelled field on the window's newest service page until
    the reader hears it; gives the field's name, or None."""
    deadline = time.time() + timeout
    attempt = 0
    while time.time() < deadline:
        attempt += 1
        name = "%s %d" % (label, attempt)
        try:
            page_server.run(FOCUS_FIELD % json.dumps(name), page_id=page_server.newest_page(SERVICE_ORIGIN),
                            timeout=10)
        except Exception:  # the page is being replaced
            pump(1)
            continue
        pump(2)
        if any(heard_name == name for _, heard_name in log.events):
            return name
    return None


@pytest.mark.parametrize("reader_starts", ["before the client", "after the client"])
def test_a_reader_hears_the_pages_focus_whenever_it_started(atspi, client_factory, page_server, reader_starts):
    log = FocusLog(atspi) if reader_starts == "before the client" else None
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client = client_factory(accessible_env()).start()
    try:
        page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
        # The web process has started and read who listens.
        application_of(atspi, client.proc.pid)
        time.sleep(2)
        if log is None:
            log = FocusLog(atspi)
        click_window_middle(find_windows()[0])
        assert page_focus_heard(page_server, log, "probe field", timeout=45) is not None, \
            "the reader heard no focus from the page: %r" % log.events[-10:]
    finally:
        log.stop()


def test_a_tool_that_starts_while_a_reader_listens_leaves_the_page_alone(atspi, client_factory, page_server):
    """A reload loses what the user is typing: only the first listener, which
    the page's process could not know, starts it anew."""
    reader = FocusLog(atspi)
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client = client_factory(accessible_env()).start()
    try:
        page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
        application_of(atspi, client.proc.pid)
        time.sleep(3)
        shown = page_server.newest_page(SERVICE_ORIGIN)
        tool = atspi.EventListener.new(lambda event: None)
        tool.register("object:text-changed:insert")
        try:
            pump(4)
            assert page_server.newest_page(SERVICE_ORIGIN) == shown, "a second tool's listener reloaded the page"
        finally:
            tool.deregister("object:text-changed:insert")
    finally:
        reader.stop()


MICROPHONE = """
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    stream.getTracks().forEach((track) => track.stop());
    return 'stream';"""


def test_the_permission_dialog_is_announced_by_its_title(atspi, reader_client, page_server):
    if not page_server.run("return !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia)",
                           page_id=reader_client.page_id):
        pytest.skip("this build's web views offer no media capture")
    page_server.run(CLICK_BUTTON % json.dumps(MICROPHONE), page_id=reader_client.page_id)
    click_window_middle(find_windows()[0])
    shown = find_windows("권한 요청", timeout=30)
    if not shown:
        answer = page_server.run("return window.__clicked", page_id=reader_client.page_id)
        if answer and answer[0] in (["error", "OverconstrainedError"], ["error", "NotFoundError"]):
            pytest.skip("no microphone in this session: the engine refuses before it asks")
    assert shown, "no dialog asked the user"
    pid = reader_client.proc.pid
    dialog = find_object(atspi, pid, lambda n: has_role(n, "ALERT", "DIALOG") and name_of(n) == "권한 요청")
    assert dialog is not None, "no dialog named by its title: %r" % sorted(
        {(role_of(n), name_of(n)) for n in descendants(application_of(atspi, pid)) if has_role(n, "ALERT", "DIALOG")})
    buttons = {name_of(n) for n in descendants(dialog) if has_role(n, "PUSH_BUTTON")}
    assert {"허용(A)", "거부(D)"} <= buttons or {"허용", "거부"} <= buttons, buttons

    subprocess.run(["xdotool", "windowactivate", "--sync", shown[0], "key", "alt+d"], check=True, timeout=10)
    assert wait_until(lambda: page_server.run("return window.__clicked", page_id=reader_client.page_id), timeout=30)
    assert page_server.run("return window.__clicked[0][0]", page_id=reader_client.page_id) == "error"


def test_the_folder_picker_says_what_it_picks_and_the_reader_lands_on_a_named_object(atspi, reader_client, page_server):
    log = FocusLog(atspi)
    try:
        # The page's field has the focus, and the reader hears the page.
        field = page_focus_heard(page_server, log, "message box", timeout=45)
        assert field is not None, "the reader does not hear the page"
        page_id = page_server.newest_page(SERVICE_ORIGIN)
        page_server.run("window.__chosen = window.quelm.invoke('choose_download_dir', {})"
                        ".then(v => ({ ok: true, v }), e => ({ ok: false, v: e })); return true;", page_id=page_id)
        pid = reader_client.proc.pid
        picker = find_object(atspi, pid, lambda n: has_role(n, "FILE_CHOOSER", "DIALOG") and
                             name_of(n) == "다운로드 폴더 선택", timeout=30)
        assert picker is not None, "no picker named by its title"
        buttons = {name_of(n) for n in descendants(picker, depth=20) if has_role(n, "PUSH_BUTTON")}
        assert "선택(S)" in buttons or "선택" in buttons, buttons
        assert not {"Open", "열기"} & buttons, buttons
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^다운로드 폴더 선택$"],
                                 capture_output=True, text=True, timeout=10).stdout.split()
        assert windows, "the picker's window has no title"
        del log.events[:]
        subprocess.run(["xdotool", "windowactivate", "--sync", windows[0], "key", "Escape"], check=True, timeout=10)
        result = page_server.run("return await window.__chosen;", page_id=page_id, timeout=20)
        assert result == {"ok": True, "v": None}
        # Back in the window the reader lands on the page's field, or on the
        # web view called by the window's name, not on a nameless object (the
        # closing picker's own objects come before).
        assert wait_until(lambda: pump(0.5) or log.events, timeout=20), "no focus after the picker closed"
        pump(1)
        assert log.events[-1][1] in (field, WINDOW_TITLE), log.events
    finally:
        log.stop()


def set_screen_reader_enabled(enabled):
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "ScreenReaderEnabled",
                    "<%s>" % ("true" if enabled else "false")], check=True, capture_output=True, timeout=10)


def test_a_reader_that_says_it_runs_gets_the_page_anew(atspi, reader_client, page_server):
    # Let a restart for the test's own listeners, if any, settle first.
    time.sleep(3)
    shown = page_server.newest_page(SERVICE_ORIGIN)
    assert page_server.run("window.__kept = 'state'; return true;", page_id=shown)
    try:
        set_screen_reader_enabled(True)
        fresh = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=shown)
        assert page_server.run("return window.__kept === undefined", page_id=fresh), "the old process still runs"
        # The page is whole again: its calls are answered.
        assert page_server.run("return typeof (await window.quelm.invoke('get_idle_ms'))", page_id=fresh) == "number"
        # A reader that stops ends nothing.
        set_screen_reader_enabled(False)
        time.sleep(3)
        assert page_server.newest_page(SERVICE_ORIGIN) == fresh
    finally:
        set_screen_reader_enabled(False)
