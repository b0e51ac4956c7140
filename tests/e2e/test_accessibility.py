"""What a screen reader gets from the client, read through the real AT-SPI
stack: at-spi2-core's accessibility bus (with its registry) on the test's
session bus, and the tree and events as a reader sees them (libatspi)."""

import json
import os
import subprocess
import time

import pytest

from conftest import SERVICE_ORIGIN, bus_name_has_owner, click_window_middle, find_windows, wait_until

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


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


def role_of(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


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


