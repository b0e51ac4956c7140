"""The client on a headless GNOME Shell, 43 or 48 (QUELM_TEST_DESKTOP=gnome-shell
in scripts/test-env.sh), with the shell's own notification services and a
real pointer from org.gnome.Mutter.RemoteDesktop: a click on a toast's
banner brings "main" forward with the keyboard focus and hands the page the
link; the shell's "Quit" for the app ends the client after the quit
handshake. The tests read the shell's state through org.gnome.Shell.Eval
(the test shell runs in unsafe mode)."""

import base64
import json
import os
import subprocess
import time

import pytest
from gi.repository import Gio, GLib

from conftest import EXE, SERVICE_ORIGIN, wait_until
from test_idle import Peer
from test_notifications import deep_links, file_manager, show_toast, tiny_png  # noqa: F401 (file_manager is a fixture)
from test_tray_taskbar import TrayWatcher

ON_SHELL = os.environ.get("QUELM_TEST_DESKTOP") == "gnome-shell"
pytestmark = pytest.mark.skipif(not ON_SHELL, reason="needs the headless GNOME Shell")

APP_ID = "com.quelm.app"
# messageTray.js: the banner is on screen.
BANNER_SHOWN = 2


def shell_eval(script):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    ok, value = bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                              GLib.Variant("(s)", (script,)), GLib.VariantType("(bs)"), Gio.DBusCallFlags.NONE,
                              10000, None).unpack()
    assert ok, value
    return json.loads(value) if value else None


def shell_major():
    """The running shell's major version ("GNOME Shell 48.7" gives 48)."""
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True, check=True).stdout
    return int(version.split()[2].split(".")[0])


def lookup_app():
    return "imports.gi.Shell.AppSystem.get_default().lookup_app('%s.desktop')" % APP_ID


@pytest.fixture
def shell_app():
    """The client's desktop entry where the shell finds applications, as a
    package installs it."""
    # Another test's notifications stay with the shell.
    shell_eval("Main.messageTray.getSources().forEach(s => s.destroy()), true")
    path = os.path.join(os.environ["QUELM_TEST_SHELL_APPS"], APP_ID + ".desktop")
    with open(path, "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=quelm\nExec=%s %%u\nIcon=%s\n" % (EXE, APP_ID))
    assert wait_until(lambda: shell_eval(lookup_app() + " !== null"), timeout=30), "the shell knows the app"
    yield
    os.unlink(path)


@pytest.fixture
def user():
    user = Peer("remote_desktop.py")
    user.wait_for("ready")
    # mutter adds its virtual keyboard with the first key: without one no
    # window has the keyboard focus.
    user.command("key 42")
    yield user
    user.stop()


def start_client(client_factory, page_server, env=None):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory(dict({"GDK_BACKEND": "wayland"}, **(env or {}))).start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    assert wait_until(lambda: focused_app() == APP_ID, timeout=30), "main is up and focused"
    return c


FOCUSED_TITLE = "global.display.focus_window ? global.display.focus_window.get_title() : null"
ALL_WINDOWS = ("global.get_window_actors().map(a => a.meta_window).map(w => [w.get_title(), w.get_gtk_application_id(),"
               " w.minimized, w.has_focus(), w.demands_attention])")


def focused_app():
    return shell_eval("global.display.focus_window ? global.display.focus_window.get_gtk_application_id() : null")


def windows_demanding_attention():
    return shell_eval("global.get_window_actors().map(a => a.meta_window)"
                      ".filter(w => w.demands_attention).map(w => w.get_title())")


def notification_titles():
    return shell_eval("Main.messageTray.getSources().flatMap(s => s.notifications.map(n => n.title))")


def shown_banner(title):
    """The centre of the banner on screen, once it shows `title` and has slid in.

    It also holds the banner for a minute: the shell hides it four seconds
    after it has slid in, and on a loaded machine the click may come later."""
    return shell_eval(
        "(() => { const tray = Main.messageTray;"
        " if (tray._notificationState !== %d || !tray._notification || tray._notification.title !== %s) return null;"
        " if (tray._bannerBin.translation_y !== 0) return null;"
        " tray._updateNotificationTimeout(60000);"
        " const [x, y] = tray._bannerBin.get_transformed_position();"
        " const [width, height] = tray._bannerBin.get_transformed_size();"
        " return [Math.round(x + width / 2), Math.round(y + height / 2)]; })()" % (BANNER_SHOWN, json.dumps(title)))


def pointer():
    return shell_eval("global.get_pointer().slice(0, 2)")


def click_banner(user, title):
    x, y = shown_banner(title)
    px, py = pointer()
    user.command("move %d %d" % (x - px, y - py))
    # The shell takes the motion in its own time.
    assert wait_until(lambda: pointer() == [x, y], timeout=10), pointer()
    user.command("click")
    # The click too, and it counts where the pointer is by then: the pointer
    # stays until the clicked banner has gone (a banner the click missed
    # stays, and the test's own check then fails).
    wait_until(lambda: shown_banner(title) is None, timeout=10)
    # Off the banners' place: a banner under the pointer stays, and the next one waits for it.
    user.command("move 0 400")
    assert wait_until(lambda: pointer() == [x, y + 400], timeout=10), pointer()


def page_has_focus(page_server):
    return page_server.run("return document.hasFocus();", origin=SERVICE_ORIGIN)


def close_main():
    """The window's close button, as the shell sends it."""
    shell_eval("global.display.focus_window.delete(global.get_current_time()), true")


@pytest.mark.parametrize("where", ["behind another window", "closed, minimised (no tray)", "closed to the tray"])
def test_a_click_on_the_toast_banner_focuses_main_and_hands_over_the_link(where, shell_app, user, client_factory,
                                                                          page_server):
    tray = TrayWatcher() if where == "closed to the tray" else None
    c = start_client(client_factory, page_server)
    other = None
    try:
        if tray:
            tray.wait_for("properties")
            tray.wait_for("layout")
            # The client hides to the tray once it knows a host shows its icon.
            assert tray.wait_for("host-asked")["answer"]
        if where == "behind another window":
            other = Peer("focus_window.py")
            assert wait_until(lambda: shell_eval(FOCUSED_TITLE) == "other application", timeout=30), shell_eval(ALL_WINDOWS)
        else:
            close_main()
            if where == "closed to the tray":
                assert wait_until(lambda: not shell_eval(
                    "global.get_window_actors().some(a => a.meta_window.get_gtk_application_id() === '%s')"
                    % APP_ID), timeout=20), (shell_eval(ALL_WINDOWS), c.stderr_text()[-3000:])
            else:
                assert wait_until(lambda: shell_eval(
                    "global.get_window_actors().map(a => a.meta_window)"
                    ".some(w => w.get_gtk_application_id() === '%s' && w.minimized)" % APP_ID), timeout=20)
        assert wait_until(lambda: focused_app() != APP_ID, timeout=20)

        assert show_toast(page_server, title="새 메시지", routePath="/app/x") == (True, None)
        assert wait_until(lambda: shown_banner("새 메시지"), timeout=30), notification_titles()
        # Anyone on the bus may activate the client's actions; only the
        # notification service's click counts.
        for method in ["org.freedesktop.Application.ActivateAction", "org.gtk.Actions.Activate"]:
            subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", "/com/quelm/app",
                            "--method", method, "toast-clicked", "[<'toast-1'>]", "{'desktop-startup-id': <'_TIME1'>}"],
                           check=True, capture_output=True, timeout=10)
        click_banner(user, "새 메시지")

        assert page_server.wait_for_event(SERVICE_ORIGIN, "deep-link", timeout=20)[0]["payload"] == "/app/x"
        assert deep_links(page_server) == ["/app/x"], "the forged click delivered nothing"
        assert wait_until(lambda: focused_app() == APP_ID, timeout=20), "main has the keyboard focus"
        assert wait_until(lambda: page_has_focus(page_server), timeout=20), "the page has the focus"
        # Brought forward, not merely marked: no "is ready" banner.
        assert windows_demanding_attention() == []
        assert not any("ready" in t or "준비" in t for t in notification_titles()), notification_titles()
        assert c.proc.poll() is None
    finally:
        if other:
            other.stop()
        if tray:
            tray.stop()


def test_a_window_closed_before_the_tray_shows_is_hidden_to_it_once_it_does(shell_app, client_factory, page_server):
    c = start_client(client_factory, page_server)
    close_main()
    minimised = ("global.get_window_actors().map(a => a.meta_window)"
                 ".some(w => w.get_gtk_application_id() === '%s' && w.minimized)" % APP_ID)
    assert wait_until(lambda: shell_eval(minimised), timeout=20), shell_eval(ALL_WINDOWS)
    # The panel's tray comes up after the close.
    tray = TrayWatcher()
    try:
        assert tray.wait_for("host-asked")["answer"]
        assert wait_until(lambda: not shell_eval(
            "global.get_window_actors().some(a => a.meta_window.get_gtk_application_id() === '%s')" % APP_ID),
            timeout=20), (shell_eval(ALL_WINDOWS), c.stderr_text()[-3000:])
        assert c.proc.poll() is None
    finally:
        tray.stop()


def test_the_shells_quit_for_the_app_ends_the_client_after_the_handshake(shell_app, client_factory, page_server):
    c = start_client(client_factory, page_server)
    # What the dash's and the overview's "Quit" run.
    assert wait_until(lambda: shell_eval(lookup_app() + ".get_state() === imports.gi.Shell.AppState.RUNNING"),
                      timeout=20), "the shell tracks main as the app's window"
    chosen = time.time()
    shell_eval(lookup_app() + ".request_quit(), true")
    events = page_server.wait_for_event(SERVICE_ORIGIN, "presence-clear-requested", timeout=20)
    assert [e["payload"] for e in events] == [None]
    assert c.wait_exit(timeout=15) == 0
    assert time.time() - chosen >= 2.5, "the page had its 3 s to clear its presence"


def test_a_toast_shows_its_text_and_avatar_and_one_of_the_same_conversation_replaces_it(shell_app, client_factory,
                                                                                         page_server):
    start_client(client_factory, page_server)
    png = tiny_png()
    ok, avatar_url = page_server.invoke("cache_avatar_png", {"cacheKey": "kim-1",
                                                             "pngB64": "data:image/png;base64," +
                                                             base64.b64encode(png).decode()}, origin=SERVICE_ORIGIN)
    assert ok, avatar_url
    assert show_toast(page_server, title="first", body="line one\n<b>two</b> & more", groupId="room-1",
                      avatarUrl=avatar_url) == (True, None)
    assert wait_until(lambda: "first" in notification_titles(), timeout=20), notification_titles()
    assert shell_eval("Main.messageTray.getSources().flatMap(s => s.notifications)"
                      ".map(n => [n.body ?? n.bannerBodyText, n.gicon && n.gicon.get_file ? n.gicon.get_file().get_uri() : null])"
                      ) == [["line one\n<b>two</b> & more", avatar_url]]
    assert show_toast(page_server, title="other room", groupId="room-2") == (True, None)
    assert show_toast(page_server, title="second", groupId="room-1") == (True, None)
    assert wait_until(lambda: sorted(notification_titles()) == ["other room", "second"], timeout=20), \
        notification_titles()


def test_without_a_desktop_entry_the_shell_knows_the_toast_goes_to_its_freedesktop_server(client_factory, page_server):
    # GNOME refuses notifications for an application it has no entry of.
    start_client(client_factory, page_server)
    assert show_toast(page_server, title="via freedesktop") == (True, None)
    assert wait_until(lambda: "via freedesktop" in notification_titles(), timeout=20), notification_titles()


def test_a_click_on_the_download_toast_shows_the_file_with_the_time_of_the_click(shell_app, user, file_manager,
                                                                                 client_factory, page_server,
                                                                                 tmp_path):
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    start_client(client_factory, page_server, {"XDG_DOWNLOAD_DIR": str(downloads)})
    page_server.routes["/files/report.pdf"] = (200, "application/pdf", b"%PDF-1.4\n")
    assert page_server.invoke("download_file", {"url": SERVICE_ORIGIN + "/files/report.pdf", "filename": "report.pdf"},
                              origin=SERVICE_ORIGIN, timeout=30) == (True, None)
    assert wait_until(lambda: shown_banner("다운로드 완료"), timeout=30), notification_titles()
    click_banner(user, "다운로드 완료")
    [shown] = file_manager.wait_for_lines(1)
    assert (shown["method"], shown["uris"]) == ("ShowItems", [(downloads / "report.pdf").as_uri()])
    # The shell's startup id of the click is handed on as it came. (GNOME
    # Shell 43 reads the click's time only after the event is over, so it
    # says "_TIME0"; later shells hand an activation token of their own.)
    assert shown["startup_id"], shown
    if shell_major() <= 43:
        assert shown["startup_id"].startswith("_TIME"), shown
