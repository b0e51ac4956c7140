"""Drops onto the client's window from another program, dragged with the
pointer as a user would: files reach the page's drop handler as File
objects, links and text as the drop's data, and the window never loads
what was dropped on it."""

import json
import os
import select
import subprocess
import time

import pytest

from conftest import SERVICE_ORIGIN, active_window, find_windows, wait_until, window_geometry

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
SOURCE_TITLE = "quelm-drag-source"

# Records what the page's own handlers see. `takes` says whether the page
# accepts drops (cancels dragover and drop) or only watches them.
LISTEN = """
window.__drags = [];
const takes = %s;
const seen = (e) => ({ type: e.type, types: [...e.dataTransfer.types], files: e.dataTransfer.files.length });
for (const type of ['dragenter', 'dragleave'])
  document.addEventListener(type, (e) => window.__drags.push(seen(e)));
document.addEventListener('dragover', (e) => { if (takes) e.preventDefault(); });
document.addEventListener('drop', (e) => {
  if (takes) e.preventDefault();
  const files = [...e.dataTransfer.files];
  const entry = Object.assign(seen(e), { uris: e.dataTransfer.getData('text/uri-list'),
                                         text: e.dataTransfer.getData('text/plain') });
  Promise.all(files.map((f) => f.arrayBuffer())).then((buffers) => {
    entry.dropped = files.map((f, i) => ({ name: f.name, size: f.size, bytes: [...new Uint8Array(buffers[i])] }));
    window.__drags.push(entry);
  });
});
return true;"""


class DragSource:
    """tests/support/peers/drag_source.py: a window of another program
    offering the given URIs and text."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "drag_source.py"), *args],
                                     stdout=subprocess.PIPE, text=True)
        self.lines = []
        assert self.wait_for("ready"), "the drag source did not come up"
        self.window = find_windows(SOURCE_TITLE, timeout=30)[0]

    def wait_for(self, line, timeout=30):
        deadline = time.time() + timeout
        while line not in self.lines and time.time() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.time()))
            if ready:
                self.lines.append(self.proc.stdout.readline().strip())
        return line in self.lines

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


@pytest.fixture
def drag_source():
    sources = []

    def start(*args):
        sources.append(DragSource(*args))
        return sources[-1]

    yield start
    for source in sources:
        source.stop()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def drag(source, client_window):
    """Presses the pointer on the source, moves it onto the middle of the
    client's window in steps and lets go once the window has asked the
    source for its data."""
    xdotool("windowmove", client_window, "400", "0")
    assert wait_until(lambda: window_geometry(client_window)[0] >= 400, timeout=10)
    sx, sy, sw, sh = window_geometry(source.window)
    cx, cy, cw, ch = window_geometry(client_window)
    start = (sx + sw // 2, sy + sh // 2)
    end = (cx + cw // 2, cy + ch // 2)
    xdotool("mousemove", str(start[0]), str(start[1]))
    xdotool("mousedown", "1")
    for step in range(1, 11):
        xdotool("mousemove", str(start[0] + (end[0] - start[0]) * step // 10),
                str(start[1] + (end[1] - start[1]) * step // 10))
        time.sleep(0.1)
    asked = source.wait_for("get text/uri-list", timeout=30)
    # Let go once the window has answered that it takes the drag; a few more
    # moves give it the chance to.
    for wiggle in range(100):
        if source.wait_for("accepted", timeout=0.2):
            break
        xdotool("mousemove", str(end[0] + wiggle % 2), str(end[1]))
    xdotool("mouseup", "1")
    return asked


def activate(window):
    """Asks the window manager to activate the window, as a pager or a
    taskbar does, and waits until it has."""
    try:
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=20)
    except subprocess.TimeoutExpired:
        return False
    return active_window() == window


def drags(page_server, page_id):
    return page_server.run("return window.__drags", page_id=page_id)


def test_a_dropped_file_reaches_the_page_with_its_name_size_and_bytes(client, page_server, drag_source, tmp_path):
    content = "첨부 파일 ✓\n".encode() + bytes(range(256))
    dropped = tmp_path / "보고서 #1.bin"
    dropped.write_bytes(content)
    page_server.run(LISTEN % "true", page_id=client.page_id)
    source = drag_source("--uri", dropped.as_uri())
    assert drag(source, find_windows()[0])
    assert wait_until(lambda: any(d["type"] == "drop" for d in drags(page_server, client.page_id)), timeout=30)
    drop = [d for d in drags(page_server, client.page_id) if d["type"] == "drop"][0]
    assert drop["types"] == ["Files"]
    assert drop["dropped"] == [{"name": "보고서 #1.bin", "size": len(content), "bytes": list(content)}]
    assert page_server.newest_page(SERVICE_ORIGIN) == client.page_id


def test_a_file_the_page_does_not_take_leaves_the_window_where_it_is(client, page_server, drag_source, tmp_path):
    dropped = tmp_path / "notes.txt"
    dropped.write_text("not for the page")
    page_server.run(LISTEN % "false", page_id=client.page_id)
    source = drag_source("--uri", dropped.as_uri())
    assert drag(source, find_windows()[0])
    # The page saw the file come and go without taking it.
    assert wait_until(lambda: {"type": "dragleave", "types": ["Files"], "files": 1}
                      in drags(page_server, client.page_id), timeout=30)
    assert source.wait_for("end")
    assert page_server.run("return location.href", page_id=client.page_id) == page_server.href(client.page_id)
    assert page_server.newest_page(SERVICE_ORIGIN) == client.page_id
    assert "file://" not in client.stderr_text()


@pytest.mark.parametrize("takes", [True, False])
def test_a_dropped_link_is_the_pages_data_and_never_loaded(client, page_server, drag_source, takes):
    link = "https://other.localhost:8443/dropped"
    page_server.run(LISTEN % ("true" if takes else "false"), page_id=client.page_id)
    source = drag_source("--uri", link, "--text", "a link for the chat")
    assert drag(source, find_windows()[0])
    assert source.wait_for("end")
    if takes:
        assert wait_until(lambda: any(d["type"] == "drop" for d in drags(page_server, client.page_id)), timeout=30)
        drop = [d for d in drags(page_server, client.page_id) if d["type"] == "drop"][0]
        assert (drop["uris"].split(), drop["text"], drop["dropped"]) == ([link], "a link for the chat", [])
    else:
        assert wait_until(lambda: "does not load what was dropped on it: " + link in client.stderr_text(),
                          timeout=30)
    assert page_server.run("return location.href", page_id=client.page_id) == page_server.href(client.page_id)
    assert ("GET", "other.localhost:8443", "/dropped") not in page_server.requests


def test_a_file_uri_the_page_drags_itself_gives_it_no_file(client, page_server, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("not the page's")
    page_server.run(LISTEN % "true", page_id=client.page_id)
    # What a page may put on its own drag: the file's URI, as a file
    # manager would.
    page_server.run("""
        const handle = document.createElement('div');
        handle.draggable = true;
        handle.textContent = 'drag me';
        handle.style = 'position:fixed;left:0;top:0;width:200px;height:60px;background:#ccc;z-index:9';
        handle.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/uri-list', %s));
        document.body.appendChild(handle);
        return true;""" % json.dumps(secret.as_uri()), page_id=client.page_id)
    window = find_windows()[0]
    x, y, width, height = window_geometry(window)
    xdotool("mousemove", str(x + 40), str(y + 30))
    xdotool("mousedown", "1")
    for step in range(1, 11):
        xdotool("mousemove", str(x + 40 + (width // 2 - 40) * step // 10),
                str(y + 30 + (height // 2 - 30) * step // 10))
        time.sleep(0.2)
    xdotool("mouseup", "1")
    assert wait_until(lambda: any(d["type"] == "drop" for d in drags(page_server, client.page_id)), timeout=30)
    drop = [d for d in drags(page_server, client.page_id) if d["type"] == "drop"][0]
    assert (drop["files"], drop["dropped"]) == (0, [])
    assert "Files" not in drop["types"]


@pytest.mark.parametrize("what, takes", [("file", True), ("file", False), ("link", True)])
def test_after_a_drop_the_window_manager_still_brings_the_window_forward(client, page_server, drag_source, tmp_path,
                                                                          what, takes):
    dropped = tmp_path / "for the chat.txt"
    dropped.write_text("a file")
    page_server.run(LISTEN % ("true" if takes else "false"), page_id=client.page_id)
    source = drag_source("--uri", dropped.as_uri() if what == "file" else "https://other.localhost:8443/dropped")
    window = find_windows()[0]
    assert drag(source, window)
    assert source.wait_for("end")
    # What finds the client's window by its name finds that window alone.
    assert find_windows() == [window]
    # The user turns to the other program and back, through the window manager.
    for target in (source.window, window):
        assert activate(target), "the window manager did not activate " + target
