"""The client beside a desktop session that fails it: a session bus that goes
away, a first instance that stopped answering, and a portal whose
GTK_USE_PORTAL must stay with GTK's file chooser."""

import os
import signal
import subprocess

import pytest

from conftest import SERVICE_ORIGIN, wait_until

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")


def start_and_wait_for_page(client, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client.start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    return client


def page_answers(page_server):
    try:
        return page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN, timeout=10)[0] is True
    except TimeoutError:
        return False


def test_the_client_outlives_its_session_bus(client_factory, page_server):
    # A bus of its own, like the test bus (no services to start), to kill.
    config = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "session-bus.conf")
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        address = bus.stdout.readline().strip()
        client = start_and_wait_for_page(client_factory({"DBUS_SESSION_BUS_ADDRESS": address}), page_server)
        bus.kill()
        bus.wait(timeout=10)
        assert wait_until(lambda: "[session] the session bus went away" in client.stderr_text(), timeout=30), (
            client.stderr_text())
        # Still there, and its page answers again: web processes that the bus
        # took with it are started anew and the page reloaded.
        assert client.proc.poll() is None
        assert wait_until(lambda: page_answers(page_server), timeout=120, interval=1), client.stderr_text()
        assert client.proc.poll() is None
    finally:
        bus.kill()
        bus.wait(timeout=10)


def test_a_second_launch_beside_a_stopped_client_ends_with_a_line(client_factory, page_server):
    client = start_and_wait_for_page(client_factory({"DBUS_SESSION_BUS_ADDRESS": "disabled:"}), page_server)
    os.kill(client.proc.pid, signal.SIGSTOP)
    try:
        second = client.launch()
        # Far beyond the handover's deadline: only a launch that waits for ever fails.
        status = second.wait(timeout=60)
    finally:
        os.kill(client.proc.pid, signal.SIGCONT)
    assert status == 1
    assert "did not take this launch" in client.stderr_text()
    assert client.proc.poll() is None


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return [item.split(b"=", 1)[0].decode(errors="replace") for item in f.read().split(b"\0") if item]


def command_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def test_gtk_use_portal_reaches_no_web_process_and_no_child(client_factory, page_server, tmp_path):
    if "GTK_USE_PORTAL" in os.environ:
        pytest.skip("the user's GTK_USE_PORTAL decides")
    helpers = tmp_path / "helpers"
    helpers.mkdir()
    dump = tmp_path / "helper-environment.txt"
    for name in ("update-desktop-database", "xdg-mime"):
        helper = helpers / name
        helper.write_text('#!/bin/sh\nenv >> "%s"\n' % dump)
        helper.chmod(0o755)
    portal = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "open_uri_portal.py"), "--record",
                               str(tmp_path / "links.txt")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    try:
        assert portal.stdout.readline().strip() == "ready"
        client = start_and_wait_for_page(client_factory({"PATH": "%s:%s" % (helpers, os.environ["PATH"])}),
                                         page_server)
        web_processes = [pid for pid in descendants(client.proc.pid) if command_of(pid).startswith("WebKit")]
        assert web_processes, "no web process found below the client"
        for pid in web_processes:
            assert "GTK_USE_PORTAL" not in environment_of(pid), command_of(pid)
        # The desktop entry's helpers are the client's children too.
        assert wait_until(lambda: dump.exists() and "PATH=" in dump.read_text(), timeout=60)
        assert "GTK_USE_PORTAL=" not in dump.read_text()
    finally:
        portal.kill()
        portal.wait(timeout=10)
