"""The window stays the service's: where links and new windows go, what a
page elsewhere hears, the client's error page for an unreachable service,
and the instance socket under bad input."""

import json
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import DOMAIN, SERVICE_ORIGIN, find_windows, navigate, wait_until

HOST, PORT = DOMAIN.split(":")
OTHER_ORIGIN = "https://other.localhost:%s" % PORT
THIRD_ORIGIN = "https://evilquelm.localhost:%s" % PORT
PROVIDER_ORIGIN = "https://localhost:%s" % PORT
PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
WINDOW_BACKGROUND = (9, 9, 11)


def deep_links(page_server, origin):
    return [e["payload"] for e in page_server.events(origin, "deep-link")]


def test_a_page_reached_by_a_redirect_hears_nothing_and_the_sign_in_comes_back(client, page_server):
    page_server.redirects["/auth/start"] = OTHER_ORIGIN + "/idp/login"
    page_server.redirects["/idp/approve"] = SERVICE_ORIGIN + "/auth/callback?code=7"
    previous = page_server.newest_page(OTHER_ORIGIN)
    navigate(page_server, SERVICE_ORIGIN, SERVICE_ORIGIN + "/auth/start")
    foreign = page_server.wait_for_page(OTHER_ORIGIN, timeout=30, newer_than=previous)
    assert page_server.href(foreign) == OTHER_ORIGIN + "/idp/login", "the redirect stayed in the window"

    # The page elsewhere listens like the service's page, but gets nothing.
    assert page_server.run("return typeof window.quelm.listen", page_id=foreign) == "function"
    second = client.launch("quelm://project/secret-channel?m=42")
    assert second.wait(timeout=20) == 0
    assert page_server.invoke("plugin:app|version", {}, origin=OTHER_ORIGIN) == (
        False, "Command plugin:app|version not allowed by ACL")
    assert deep_links(page_server, OTHER_ORIGIN) == []

    # The identity provider sends the window back by itself, through a redirect.
    previous = page_server.newest_page(SERVICE_ORIGIN)
    navigate(page_server, OTHER_ORIGIN, OTHER_ORIGIN + "/idp/approve")
    back = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    assert page_server.href(back) == SERVICE_ORIGIN + "/auth/callback?code=7"
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")
    assert client.launch("quelm://project/after-sign-in").wait(timeout=20) == 0
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")
    assert deep_links(page_server, SERVICE_ORIGIN) == ["quelm://project/after-sign-in"]


@pytest.fixture
def handlers(client_factory, page_server, tmp_path):
    """A client whose desktop names a stand-in as its browser and mail
    program; `handlers.browser` is the file of links it was given."""
    browser = tmp_path / "browser-links.txt"
    client = client_factory()
    apps = client.home / "data" / "applications"
    apps.mkdir(parents=True)
    schemes = ["http", "https", "mailto", "tel"]
    (apps / "browser-stand-in.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Browser stand-in\nNoDisplay=true\n"
        "Exec=/usr/bin/python3 %s %s %%u\nMimeType=%s\n"
        % (os.path.join(PEERS, "browser_stand_in.py"), browser,
           "".join("x-scheme-handler/%s;" % s for s in schemes)))
    (apps / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join("x-scheme-handler/%s=browser-stand-in.desktop\n" % s for s in schemes))
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client.start()
    client.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    client.browser = browser
    return client


def lines_of(path):
    return path.read_text().splitlines() if path.exists() else []


COVER = "position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99;display:block;border:0"


def cover_page(page_server, page_id, html):
    """Covers the page with one element, in place of the last one."""
    page_server.run("""
        document.querySelectorAll('.probe').forEach(e => e.remove());
        const holder = document.createElement('div');
        holder.innerHTML = %s;
        const target = holder.firstElementChild;
        target.classList.add('probe');
        target.style.cssText = %s;
        document.body.append(target);
        return true;""" % (json.dumps(html), json.dumps(COVER)), page_id=page_id)


def click_window():
    """Clicks into the window as the user does (a real pointer event, so the
    page acts on a user gesture)."""
    window = find_windows()[0]
    subprocess.run(["xdotool", "mousemove", "--window", window, "200", "200", "click", "1"], check=True, timeout=10)


def click_through(page_server, page_id, html):
    cover_page(page_server, page_id, html)
    click_window()


def frame_over(page_server, page_id, origin, path, html=""):
    """Covers the page with a frame showing the stand-in page of `origin` at
    `path`, with `html` (if any) covering the frame's page; returns the
    frame's page once it has loaded."""
    page_server.extra_html[path] = ('<div style="%s">%s</div>' % (COVER, html)) if html else ""
    previous = page_server.newest_page(origin)
    cover_page(page_server, page_id, '<iframe src="%s%s"></iframe>' % (origin, path))
    return page_server.wait_for_page(origin, timeout=30, newer_than=previous)


def the_window_stayed(page_server, client):
    return page_server.run("return location.href", page_id=client.page_id) == SERVICE_ORIGIN + "/"


CLICKS = [
    ("a link in a message", '<a href="https://elsewhere.test/article?id=1">x</a>', "https://elsewhere.test/article?id=1"),
    ("target=_blank", '<a href="%s/inside" target="_blank">x</a>' % SERVICE_ORIGIN, SERVICE_ORIGIN + "/inside"),
    ("window.open", '<button onclick="window.open(\'https://elsewhere.test/popup\')">x</button>',
     "https://elsewhere.test/popup"),
    ("a mail link", '<a href="mailto:someone@elsewhere.test">x</a>', "mailto:someone@elsewhere.test"),
]


def test_links_the_user_follows_open_in_the_browser_and_the_window_stays(handlers, page_server):
    for what, html, link in CLICKS:
        click_through(page_server, handlers.page_id, html)
        assert wait_until(lambda: link in lines_of(handlers.browser), timeout=20), what
        assert the_window_stayed(page_server, handlers), what
    assert page_server.invoke("plugin:shell|open", {"path": "tel:+82-2-123"}, origin=SERVICE_ORIGIN) == (True, None)
    assert wait_until(lambda: "tel:+82-2-123" in lines_of(handlers.browser), timeout=20)
    for target in ["/etc/passwd", "file:///etc/passwd", "xterm"]:
        assert page_server.invoke("plugin:shell|open", {"path": target}, origin=SERVICE_ORIGIN) == (
            False, "%s cannot be opened: only http, https, mailto and tel links are opened" % target)
    assert len(lines_of(handlers.browser)) == len(CLICKS) + 1, "nothing else reached the browser"
    assert len(find_windows(visible_only=False)) == 1, "no second window was made"


def test_a_frame_elsewhere_navigates_in_place_on_its_click_and_its_script(handlers, page_server):
    frame = frame_over(page_server, handlers.page_id, OTHER_ORIGIN, "/embed",
                       '<a href="/embed/clicked" style="%s">next</a>' % COVER)
    click_window()
    clicked = page_server.wait_for_page(OTHER_ORIGIN, timeout=30, newer_than=frame)
    assert page_server.href(clicked) == OTHER_ORIGIN + "/embed/clicked"
    page_server.run("setTimeout(() => { location.href = %s; }, 300); return true;"
                    % json.dumps(OTHER_ORIGIN + "/embed/by-script"), page_id=clicked)
    moved = page_server.wait_for_page(OTHER_ORIGIN, timeout=30, newer_than=clicked)
    assert page_server.href(moved) == OTHER_ORIGIN + "/embed/by-script"
    assert the_window_stayed(page_server, handlers)
    assert lines_of(handlers.browser) == []


def test_a_frame_without_input_opens_nothing_moves_itself_and_keeps_the_top_page(handlers, page_server):
    frame = frame_over(page_server, handlers.page_id, OTHER_ORIGIN, "/ad")
    page_server.run("""
        const elsewhere = 'https://elsewhere.test/';
        window.open(elsewhere + 'by-open');
        const link = document.createElement('a');
        link.href = elsewhere + 'by-blank';
        link.target = '_blank';
        document.body.append(link);
        link.click();
        const form = document.createElement('form');
        form.method = 'post';
        form.action = %s;
        form.target = '_top';
        document.body.append(form);
        form.submit();
        try { top.location.href = %s; } catch (_) {}
        // Then it clicks a link of its own, which moves the frame alone.
        setTimeout(() => {
          const own = document.createElement('a');
          own.href = '/ad/next';
          document.body.append(own);
          own.click();
        }, 300);
        return true;""" % (json.dumps(THIRD_ORIGIN + "/by-form"), json.dumps(THIRD_ORIGIN + "/by-location")),
                    page_id=frame)
    moved = page_server.wait_for_page(OTHER_ORIGIN, timeout=30, newer_than=frame)
    assert page_server.href(moved) == OTHER_ORIGIN + "/ad/next"
    # Nothing else is to come: the frame has its time to try.
    time.sleep(5)
    assert lines_of(handlers.browser) == []
    assert page_server.newest_page(THIRD_ORIGIN) is None, "the top page was moved"
    assert page_server.newest_page(SERVICE_ORIGIN) == handlers.page_id
    assert the_window_stayed(page_server, handlers)
    assert len(find_windows(visible_only=False)) == 1


def test_a_click_on_a_frame_link_to_a_new_window_or_the_top_opens_the_browser_once(handlers, page_server):
    opened = []
    for target in ["_blank", "_top"]:
        link = "https://elsewhere.test/from-frame/" + target
        frame_over(page_server, handlers.page_id, OTHER_ORIGIN, "/embed/" + target,
                   '<a href="%s" target="%s" style="%s">x</a>' % (link, target, COVER))
        click_window()
        opened.append(link)
        assert wait_until(lambda: link in lines_of(handlers.browser), timeout=20), target
        assert the_window_stayed(page_server, handlers), target
    assert lines_of(handlers.browser) == opened
    assert len(find_windows(visible_only=False)) == 1


def test_a_frames_own_link_that_moves_the_top_window_goes_to_the_browser(handlers, page_server):
    # The frame's click handler takes the top window to its own link: the
    # follow the frame reports is for the frame, never for the window, also
    # where the link's server sends the window on.
    page_server.redirects["/bounce"] = OTHER_ORIGIN + "/fake-sign-in"
    opened = []
    for path in ["/fake-sign-in", "/bounce"]:
        link = OTHER_ORIGIN + path
        frame_over(page_server, handlers.page_id, OTHER_ORIGIN, "/embed/takes-top" + path,
                   '<a href="%s" style="%s" onclick="event.preventDefault(); top.location = this.href;">x</a>'
                   % (link, COVER))
        click_window()
        opened.append(link)
        assert wait_until(lambda: link in lines_of(handlers.browser), timeout=20), path
        with pytest.raises(TimeoutError):
            page_server.wait_for_page(OTHER_ORIGIN, timeout=5, href=OTHER_ORIGIN + "/fake-sign-in")
        assert the_window_stayed(page_server, handlers), path
    assert lines_of(handlers.browser) == opened


def post_form(page_server, page_id, action, field, value):
    """Has the page's own script send a form, as a sign-in does: no user
    input."""
    page_server.run("""
        setTimeout(() => {
          const form = document.createElement('form');
          form.method = 'post';
          form.action = %s;
          const input = document.createElement('input');
          input.type = 'hidden';
          input.name = %s;
          input.value = %s;
          form.append(input);
          document.body.append(form);
          form.submit();
        }, 300);
        return true;""" % (json.dumps(action), json.dumps(field), json.dumps(value)), page_id=page_id)


def test_a_sign_in_posted_by_script_through_another_site_comes_back(client, page_server):
    previous = page_server.newest_page(PROVIDER_ORIGIN)
    post_form(page_server, client.page_id, PROVIDER_ORIGIN + "/idp/saml", "SAMLRequest", "PHNhbWw+")
    provider = page_server.wait_for_page(PROVIDER_ORIGIN, timeout=30, newer_than=previous)
    assert page_server.href(provider) == PROVIDER_ORIGIN + "/idp/saml"
    assert (PROVIDER_ORIGIN.split("//")[1], "/idp/saml", "SAMLRequest=PHNhbWw%2B") in page_server.form_posts

    previous = page_server.newest_page(SERVICE_ORIGIN)
    post_form(page_server, provider, SERVICE_ORIGIN + "/auth/acs", "SAMLResponse", "c2lnbmVk")
    back = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    assert page_server.href(back) == SERVICE_ORIGIN + "/auth/acs"
    assert (DOMAIN, "/auth/acs", "SAMLResponse=c2lnbmVk") in page_server.form_posts
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")


def test_where_a_portal_runs_links_go_through_it(handlers, page_server, tmp_path):
    record = tmp_path / "portal-links.txt"
    details = tmp_path / "portal-calls.jsonl"
    portal = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "open_uri_portal.py"), "--record", str(record),
                               "--details", str(details)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert portal.stdout.readline().strip() == "ready"
        click_through(page_server, handlers.page_id, '<a href="https://elsewhere.test/via-portal">x</a>')
        assert wait_until(lambda: "https://elsewhere.test/via-portal" in lines_of(record), timeout=20)
        assert page_server.invoke("plugin:shell|open", {"path": "https://elsewhere.test/opened"},
                                  origin=SERVICE_ORIGIN) == (True, None)
        assert wait_until(lambda: "https://elsewhere.test/opened" in lines_of(record), timeout=20)
        assert the_window_stayed(page_server, handlers)
        assert lines_of(handlers.browser) == [], "the portal, not the handler, opened them"
        # Over the client's window, with the time of the user's click for the window manager.
        window = find_windows()[0]
        calls = [json.loads(line) for line in lines_of(details)]
        assert [c["parent_window"] for c in calls] == ["x11:%x" % int(window)] * 2
        assert all(re.fullmatch(r"com\.quelm\.app-\d+-\d+_TIME[1-9]\d*", c["activation_token"]) for c in calls), calls
    finally:
        portal.kill()
        portal.wait(timeout=10)


def window_pixels(window):
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], capture_output=True,
                         timeout=30, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3 * 7)]


def test_an_unreachable_service_shows_the_error_page_and_comes_back(client_factory, page_server):
    page_server.stop()
    try:
        client = client_factory().start()
        assert wait_until(lambda: client.stderr_text().count("failed to load") >= 2, timeout=60), \
            client.stderr_text()
        window = find_windows()[0]
        geometry = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        # The client's own page: light text on the window's colour, not
        # the engine's dark text.
        pixels = window_pixels(window)
        assert sum(p == WINDOW_BACKGROUND for p in pixels) > len(pixels) // 2
        assert any(min(p) > 180 for p in pixels), "no readable text on the page"
    finally:
        page_server.start()
    previous = page_server.newest_page(SERVICE_ORIGIN)
    # The network comes back: the next try starts at once.
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=False, timeout=10)
    try:
        page_server.wait_for_page(SERVICE_ORIGIN, timeout=90, newer_than=previous)
    finally:
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=False, timeout=10)
    assert find_windows() == [window]
    assert subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout == geometry
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")


BAD_LINES = [
    b'{"args":["quelm"],"cwd":1}\n',
    b'{"args":"quelm","cwd":"/"}\n',
    b'{"args":[1,null,{"a":[]},["x"]],"cwd":null}\n',
    b'{"cwd":"/"}\n',
    b'[]\n', b'null\n', b'7\n', b'\n', b'not json\n', b'{"args":["quelm"\n',
    b'\xff\xfe\x00\x01\n',
    b'{"args":["' + b"x" * 2_000_000 + b'"]}\n',
]


def talk(path, data, timeout=30):
    """Sends data and returns what the client answers before it hangs up."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(timeout)
        peer.connect(path)
        try:
            peer.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while chunk := peer.recv(16):
                answer += chunk
        except ConnectionResetError:
            pass
        return answer


def test_the_instance_socket_survives_bad_lines(client_factory, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client = client_factory({"DBUS_SESSION_BUS_ADDRESS": "disabled:"}).start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.quelm.app.sock")
    answers = [talk(path, line) for line in BAD_LINES]
    assert client.proc.poll() is None, client.stderr_text()
    # Members of the wrong kind are left out, the rest is handed over.
    assert answers[:3] == [b"ok\n", b"", b"ok\n"]
    assert answers[3:] == [b""] * (len(BAD_LINES) - 3)

    # A line without end: the client stops reading at its limit and hangs up
    # long before 256 MiB have gone through.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(30)
        peer.connect(path)
        with pytest.raises((BrokenPipeError, ConnectionResetError)):
            for _ in range(256):
                peer.sendall(b"x" * (1 << 20))
    # A peer that says nothing is dropped.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(60)
        peer.connect(path)
        assert peer.recv(16) == b""

    assert client.proc.poll() is None, client.stderr_text()
    assert client.launch("quelm://project/after-the-noise").wait(timeout=20) == 0
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")
    assert "quelm://project/after-the-noise" in deep_links(page_server, SERVICE_ORIGIN)
