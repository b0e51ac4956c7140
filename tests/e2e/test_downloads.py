"""Downloads as a page and a user see them: the download folder and its
setting, saved files and their names, the folder dialog and the clipboard
copy, and the downloads the engine starts itself (links, attachments, files
the page makes). Files come from the stand-in page's own origin and from a
local HTTP peer on 127.0.0.1."""

import base64
import collections
import json
import os
import re
import resource
import select
import signal
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

from conftest import DOMAIN, EXE, SERVICE_ORIGIN, click_window_middle, find_windows, wait_until, window_geometry
from test_page_bridge import web_processes
from test_permissions import framed  # a service page filled by a frame of another origin

PEERS = os.path.join(os.environ.get("QUELM_SOURCE_DIR", "."), "tests", "support", "peers")
APP_ID = "com.quelm.app"
PERIOD = 251  # the HTTP peer's pattern: byte i is i % 251
OTHER_ORIGIN = "https://other.localhost:%s" % DOMAIN.split(":")[1]


def pattern(n):
    return bytes(i % PERIOD for i in range(n))


FilesServer = collections.namedtuple("FilesServer", "http untrusted")


def start_peer(args, ready_timeout=20):
    """Starts a peer script and returns it with the first line it prints."""
    proc = subprocess.Popen(["/usr/bin/python3", *args], stdout=subprocess.PIPE, text=True)
    readable, _, _ = select.select([proc.stdout], [], [], ready_timeout)
    if not readable:
        proc.kill()
        raise TimeoutError("peer %s did not start" % args[0])
    return proc, proc.stdout.readline().strip()


def stop_peer(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


@pytest.fixture(scope="module")
def files_server():
    proc, line = start_peer([os.path.join(PEERS, "http_server.py")])
    ports = json.loads(line)
    yield FilesServer("http://127.0.0.1:%d" % ports["http"],
                      "https://127.0.0.1:%d" % ports["untrusted"] if ports["untrusted"] else None)
    stop_peer(proc)


def fetched_paths(files_server):
    with urllib.request.urlopen(files_server.http + "/requests", timeout=10) as response:
        return json.load(response)


@pytest.fixture
def notifications(tmp_path):
    record = tmp_path / "notifications.jsonl"
    proc, line = start_peer([os.path.join(PEERS, "notification_server.py"), "--record", str(record)])
    assert line == "ready"

    def shown():
        if not record.exists():
            return []
        return [json.loads(entry) for entry in record.read_text(encoding="utf-8").splitlines()]

    yield shown
    stop_peer(proc)


@pytest.fixture
def app(client_factory, page_server, tmp_path):
    """A client whose Downloads folder is set in its environment and does
    not exist yet."""
    downloads = tmp_path / "받은 파일"
    # The chooser keeps its view settings in GSettings: keep them in memory.
    c = client_factory({"XDG_DOWNLOAD_DIR": str(downloads), "GSETTINGS_BACKEND": "memory"})
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.start()
    try:
        c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    except TimeoutError:
        raise AssertionError("the client showed no page (exit code %r); its stderr ends:\n%s"
                             % (c.proc.poll(), c.stderr_text()[-2000:]))
    c.downloads = downloads
    c.setting = c.home / "config" / APP_ID / "download-dir.txt"
    c.clipboard_dir = c.home / "data" / APP_ID / "clipboard"
    return c


def invoke(page_server, command, args=None, timeout=30):
    return page_server.invoke(command, args or {}, origin=SERVICE_ORIGIN, timeout=timeout)


def files_in(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()} if folder.exists() else {}


def serve(page_server, path, body, status=200, content_type="application/octet-stream"):
    page_server.routes[path] = (status, content_type, body)
    return SERVICE_ORIGIN + path


def test_download_folder_follows_the_setting_file(app, page_server, files_server, tmp_path):
    default = str(app.downloads)
    # A file where the folder should be: no folder, and nothing fetched.
    app.downloads.write_bytes(b"not a folder")
    blocked = (False, "다운로드 폴더 생성 실패: Not a directory (os error 20)")
    assert invoke(page_server, "get_download_dir") == blocked
    item = {"url": files_server.http + "/text/never-fetched", "filename": "x.txt"}
    assert invoke(page_server, "download_file", item) == blocked
    assert invoke(page_server, "download_files", {"files": [item]}) == blocked
    assert invoke(page_server, "download_files", {"files": []}) == (True, None), "an empty batch looks up no folder"
    assert not any("never-fetched" in path for path in fetched_paths(files_server))
    app.downloads.unlink()

    assert invoke(page_server, "get_download_dir") == (True, default)
    assert app.downloads.is_dir(), "the default folder is created"

    chosen = tmp_path / "elsewhere"
    chosen.mkdir()
    app.setting.parent.mkdir(parents=True, exist_ok=True)
    # What another tool may leave behind (a line end), what names nothing,
    # and what is only white space.
    for text, expected in [(str(chosen) + "\n", str(chosen)), (str(chosen), str(chosen)),
                           (str(tmp_path / "gone"), default), (" \n\t", default),
                           ("\ufeff" + str(chosen), default)]:
        app.setting.write_text(text, encoding="utf-8")
        assert invoke(page_server, "get_download_dir") == (True, expected), repr(text)
        assert app.setting.read_text(encoding="utf-8") == text, "reading leaves the setting as it was"
    app.setting.write_bytes(str(chosen).encode() + b"\xff")
    assert invoke(page_server, "get_download_dir") == (True, default), "not UTF-8"

    app.setting.write_text(str(chosen), encoding="utf-8")
    assert invoke(page_server, "reset_download_dir") == (True, default)
    assert not app.setting.exists()
    assert invoke(page_server, "get_download_dir") == (True, default)
    assert invoke(page_server, "reset_download_dir") == (True, default), "no setting to delete is no error"


def test_download_file_saves_under_a_free_name(app, page_server, files_server, notifications):
    jpeg = b"\xff\xd8\xff\xe0" + os.urandom(3000)
    url = serve(page_server, "/media/a.jpg", jpeg, content_type="image/jpeg")
    for _ in range(2):
        assert invoke(page_server, "download_file", {"url": url, "filename": "a.jpg"}) == (True, None)
    assert files_in(app.downloads) == {"a.jpg": jpeg, "a (1).jpg": jpeg}
    assert wait_until(lambda: len(notifications()) >= 2, timeout=10)
    assert [(n["summary"], n["body"]) for n in notifications()] == [("다운로드 완료", "a.jpg")] * 2

    # A name the page proposes is cleaned; the toast shows it as sent. A URL
    # written by hand is asked for as the page itself would ask for it.
    hand_written = SERVICE_ORIGIN + "/media/사진 1.jpg?name=a b's"

    def last_asked():
        return [path for _, _, path in page_server.requests if path.startswith("/media/%")][-1]

    page_server.run("await fetch(%s); return true;" % json.dumps(hand_written), origin=SERVICE_ORIGIN)
    as_the_page_asks = last_asked()
    assert as_the_page_asks == "/media/%EC%82%AC%EC%A7%84%201.jpg?name=a%20b%27s"
    serve(page_server, "/media/%EC%82%AC%EC%A7%84%201.jpg", jpeg)
    assert invoke(page_server, "download_file", {"url": hand_written, "filename": "../x:y<&>.jpg"}) == (True, None)
    assert last_asked() == as_the_page_asks
    assert (app.downloads / "_x_y_&_.jpg").read_bytes() == jpeg
    assert wait_until(lambda: len(notifications()) >= 3, timeout=10)
    assert notifications()[-1]["body"] == "../x:y<&>.jpg"

    before = files_in(app.downloads)
    missing = SERVICE_ORIGIN + "/__none/missing.jpg"  # the stand-in answers 404 below /__
    assert invoke(page_server, "download_file", {"url": missing, "filename": "missing.jpg"}) == (
        False, "다운로드 실패: HTTP 404 Not Found")
    assert invoke(page_server, "download_file", {"url": files_server.http + "/status/599", "filename": "m.jpg"}) == (
        False, "다운로드 실패: HTTP 599 <unknown status code>")
    # Only http and https are fetched, also at the end of a redirect.
    secret = "file:///etc/hostname"
    refused = [
        (secret, "builder error for url (file:///etc/hostname)"),
        ("ftp://127.0.0.1:9/a.jpg", "builder error for url (ftp://127.0.0.1:9/a.jpg)"),
        (files_server.http + "/redirect-to?to=" + urllib.parse.quote(secret, safe=""),
         "error following redirect for url (file:///etc/hostname)"),
        (files_server.http + "/redirect/11", "error following redirect for url (%s/redirect/1)" % files_server.http),
    ]
    if files_server.untrusted:  # TLS is checked
        refused.append((files_server.untrusted + "/size/10",
                        "error sending request for url (%s/size/10)" % files_server.untrusted))
    for bad_url, text in refused:
        assert invoke(page_server, "download_file", {"url": bad_url, "filename": "a.jpg"}) == (False, text), bad_url
    assert files_in(app.downloads) == before, "a failed download leaves no file"

    # A batch: one file after the other, one toast for all.
    batch = [{"url": files_server.http + "/size/%d" % n, "filename": "batch.bin"} for n in (1, 300_000)]
    batch.append([files_server.http + "/status/204", "empty.txt"])
    assert invoke(page_server, "download_files", {"files": batch}) == (True, None)
    after = files_in(app.downloads)
    assert {name: after[name] for name in set(after) - set(before)} == {
        "batch.bin": pattern(1), "batch (1).bin": pattern(300_000), "empty.txt": b""}
    assert wait_until(lambda: len(notifications()) >= 4, timeout=10)
    assert (notifications()[-1]["summary"], notifications()[-1]["body"]) == ("다운로드 완료", "3개 파일")

    # The first failure ends a batch; what was saved stays, the rest is not fetched.
    batch = [[files_server.http + "/text/first", "first.txt"], [files_server.http + "/status/500", "second.txt"],
             [files_server.http + "/text/never-asked", "third.txt"]]
    assert invoke(page_server, "download_files", {"files": batch}) == (
        False, "다운로드 실패: HTTP 500 Internal Server Error")
    assert (app.downloads / "first.txt").read_bytes() == b"first"
    assert not (app.downloads / "second.txt").exists() and not (app.downloads / "third.txt").exists()
    assert not any("never-asked" in path for path in fetched_paths(files_server))
    # One refused item refuses the whole batch before anything is fetched.
    batch = [[files_server.http + "/text/never-asked", "fine.txt"]] * 4 + [["a", "b", "c"]]
    assert invoke(page_server, "download_files", {"files": batch}) == (
        False, "invalid args `files` for command `download_files`: invalid length 3, expected fewer elements in array")
    assert not any("never-asked" in path for path in fetched_paths(files_server))
    time.sleep(0.5)
    assert len(notifications()) == 4, "no toast for a failed batch"


def test_concurrent_downloads_of_one_name_never_share_a_file(app, page_server, files_server):
    app.downloads.mkdir()
    users_own = b"the user's own file, not to be touched"
    (app.downloads / "clip.bin").write_bytes(users_own)
    # Each call fetches a body of its own length, so a file written by two
    # calls, or a call's body in another's file, shows.
    sizes = [50_000 + 7919 * i for i in range(20)]
    calls = ", ".join("window.quelm.invoke('download_file', { url: %s, filename: 'clip.bin' })"
                      % json.dumps(files_server.http + "/size/%d" % n) for n in sizes)
    answers = page_server.run("return await Promise.all([%s]);" % calls, origin=SERVICE_ORIGIN, timeout=60)
    assert answers == [None] * 20
    saved = files_in(app.downloads)
    assert saved.pop("clip.bin") == users_own
    assert set(saved) == {"clip (%d).bin" % i for i in range(1, 21)}
    assert sorted(saved.values(), key=len) == [pattern(n) for n in sizes]

    # A slow download leaves the window free to answer.
    page_server.run("window.__slow = window.quelm.invoke('download_file', { url: %s, filename: 'slow.bin' })"
                    ".then(() => 'done', e => e); return true;" % json.dumps(files_server.http + "/slow/%d" % (40 << 14)),
                    origin=SERVICE_ORIGIN)
    assert invoke(page_server, "get_idle_ms", timeout=5)[0]
    assert page_server.run("return await Promise.race([window.__slow, new Promise(r => setTimeout(r, 0, 'running'))]);",
                           origin=SERVICE_ORIGIN) == "running"
    assert not (app.downloads / "slow.bin").exists(), "the file appears only once the body is in"
    assert page_server.run("return await window.__slow;", origin=SERVICE_ORIGIN, timeout=30) == "done"
    assert (app.downloads / "slow.bin").read_bytes() == pattern(40 << 14)


def dialog_windows(app, main_windows):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                         capture_output=True, text=True, timeout=10).stdout.split()
    return [w for w in out if w not in main_windows]


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=20)


def open_folder_dialog(app, page_server):
    """Starts choose_download_dir from the page and gives the dialog's window."""
    main_windows = find_windows()
    page_server.run("window.__chosen = window.quelm.invoke('choose_download_dir', {})"
                    ".then(v => ({ ok: true, v }), e => ({ ok: false, v: e })); return true;", origin=SERVICE_ORIGIN)
    found = []
    assert wait_until(lambda: found.extend(dialog_windows(app, main_windows)) or found, timeout=15), \
        "the folder dialog did not appear"
    # The window stays responsive while the dialog waits for the user.
    ok, idle = invoke(page_server, "get_idle_ms", timeout=10)
    assert ok and isinstance(idle, int)
    xdotool("windowactivate", "--sync", found[0])
    time.sleep(0.3)
    return found[0]


def chosen(page_server):
    result = page_server.run("return await window.__chosen;", origin=SERVICE_ORIGIN, timeout=20)
    return result["ok"], result["v"]


def test_choose_download_dir_through_the_folder_dialog(app, page_server, tmp_path):
    # xdotool cannot type Hangul into Xvfb; a blank is the hard part here.
    target = tmp_path / "chosen folder"
    target.mkdir()
    open_folder_dialog(app, page_server)
    # The dialog may open on its recent files, where a typed location is
    # not taken; a user goes to a folder first.
    xdotool("key", "alt+Home")
    time.sleep(0.5)
    xdotool("key", "ctrl+l")
    xdotool("type", "--delay", "20", str(target))
    xdotool("key", "Return")
    assert chosen(page_server) == (True, str(target))
    assert app.setting.read_bytes() == str(target).encode(), "the whole path, no line end"
    assert invoke(page_server, "get_download_dir") == (True, str(target))

    window = open_folder_dialog(app, page_server)
    xdotool("key", "Escape")
    assert chosen(page_server) == (True, None)
    assert wait_until(lambda: window not in dialog_windows(app, []), timeout=10)
    assert app.setting.read_bytes() == str(target).encode(), "a cancel keeps the choice"


def clipboard(target):
    out = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                         capture_output=True, timeout=10)
    return out.stdout.decode()


def test_copy_file_to_clipboard_offers_the_stored_copy(app, page_server, files_server):
    url = files_server.http + "/size/70000"
    assert invoke(page_server, "copy_file_to_clipboard", {"url": url, "filename": "../보고서:1.pdf"}) == (True, None)
    uris = [line for line in clipboard("text/uri-list").split("\r\n") if line]
    assert len(uris) == 1
    parsed = urllib.parse.urlsplit(uris[0])
    assert parsed.scheme == "file"
    stored = urllib.parse.unquote(parsed.path)
    assert os.path.dirname(stored) == str(app.clipboard_dir)
    assert re.fullmatch(r"%d-\d{13}-_보고서_1\.pdf" % app.proc.pid, os.path.basename(stored)), stored
    with open(stored, "rb") as copy:
        assert copy.read() == pattern(70000)
    assert clipboard("x-special/gnome-copied-files") == "copy\n" + uris[0]
    assert clipboard("UTF8_STRING") == stored

    # The next copy takes the clipboard over; the earlier copy stays on disk.
    assert invoke(page_server, "copy_file_to_clipboard", {"url": url, "filename": ""}) == (True, None)
    holder = urllib.parse.unquote(urllib.parse.urlsplit(clipboard("text/uri-list").strip()).path)
    assert holder.endswith("-quelm-media") and holder != stored
    assert os.path.exists(stored)

    # Copies of one name at once never share a stored file.
    sizes = [1000 + i for i in range(10)]
    calls = ", ".join("window.quelm.invoke('copy_file_to_clipboard', { url: %s, filename: 'same.png' })"
                      % json.dumps(files_server.http + "/size/%d" % n) for n in sizes)
    assert page_server.run("return await Promise.all([%s]);" % calls, origin=SERVICE_ORIGIN, timeout=60) == [None] * 10
    same = [p for p in app.clipboard_dir.iterdir() if "same" in p.name]
    assert sorted((p.read_bytes() for p in same), key=len) == [pattern(n) for n in sizes]
    holder = urllib.parse.unquote(urllib.parse.urlsplit(clipboard("text/uri-list").strip()).path)
    assert holder in {str(p) for p in same}, "the last copy to finish holds the clipboard"

    stored_copies = sorted(os.listdir(app.clipboard_dir))
    empty = serve(page_server, "/media/empty.bin", b"")
    for bad_url, text in [(empty, "파일이 비어 있습니다"), (files_server.http + "/status/204", "파일이 비어 있습니다"),
                          (files_server.http + "/status/404", "파일 불러오기 실패: HTTP 404 Not Found"),
                          ("file:///etc/hostname", "builder error for url (file:///etc/hostname)")]:
        assert invoke(page_server, "copy_file_to_clipboard", {"url": bad_url, "filename": "x.pdf"}) == (
            False, text), bad_url
    assert sorted(os.listdir(app.clipboard_dir)) == stored_copies, "nothing stored for a failed copy"
    assert urllib.parse.unquote(clipboard("text/uri-list").strip()) == "file://" + holder, "the clipboard is unchanged"


# A link over the whole page, so that a real click anywhere follows it.
# Its href is a script expression: the page may make the file itself.
FULL_PAGE_LINK = """
document.querySelectorAll('a.__download').forEach((old) => old.remove());
const link = document.createElement('a');
link.className = '__download';
link.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647;display:block';
link.textContent = 'download';
link.href = %s;
const name = %s;
if (name !== null) link.download = name;
document.body.appendChild(link);
return true;"""


def click_link(page_server, page_id, href_expression, download=None):
    page_server.run(FULL_PAGE_LINK % (href_expression, json.dumps(download)), page_id=page_id)
    click_window_middle(find_windows()[0])


def blob_of(data):
    return "URL.createObjectURL(new Blob([Uint8Array.from(atob(%s), (c) => c.charCodeAt(0))]))" % json.dumps(
        base64.b64encode(data).decode())


def chosen_folder(app, tmp_path):
    """Names a folder in download-dir.txt, as choose_download_dir leaves it."""
    folder = tmp_path / "chosen"
    folder.mkdir()
    app.setting.parent.mkdir(parents=True, exist_ok=True)
    app.setting.write_text(str(folder), encoding="utf-8")
    return folder


def test_downloads_the_page_starts_land_in_the_chosen_folder_with_a_toast(app, page_server, notifications, tmp_path):
    folder = chosen_folder(app, tmp_path)
    report = os.urandom(70_000)
    serve(page_server, "/files/report.bin", report)
    photo = os.urandom(5000)
    page_server.routes["/files/attached"] = (200, "image/jpeg", photo, [
        ("Content-Disposition", "attachment; filename=\"plain.jpg\"; filename*=UTF-8''%EC%82%AC%EC%A7%84%3A1.jpg")])
    chat = "대화 내보내기\n".encode() * 100
    made = bytes(range(256))
    kinds = [
        ("<a download>, same origin", json.dumps("/files/report.bin"), "보고서.bin", "보고서.bin", report),
        ("an attachment, by its UTF-8 name", json.dumps("/files/attached"), None, "사진_1.jpg", photo),
        ("a blob the page made", blob_of(chat), "chat.txt", "chat.txt", chat),
        ("a data: URL", json.dumps("data:application/octet-stream;base64," + base64.b64encode(made).decode()),
         "made.bin", "made.bin", made),
        ("the same link again: the next free name", json.dumps("/files/report.bin"), "보고서.bin", "보고서 (1).bin",
         report),
    ]
    expected = {}
    for what, href, download, saved_as, body in kinds:
        click_link(page_server, app.page_id, href, download)
        expected[saved_as] = body
        assert wait_until(lambda: files_in(folder) == expected, timeout=30), (what, sorted(files_in(folder)))
        assert wait_until(lambda: len(notifications()) == len(expected), timeout=10), what
        # The toast names the file as proposed, before a free name was found.
        shown = download or saved_as
        assert (notifications()[-1]["summary"], notifications()[-1]["body"]) == ("다운로드 완료", shown), what

    # A blob the page opens without asking for a download is saved too:
    # the window stays on the page, and nothing goes to the browser.
    href = page_server.run("return location.href", page_id=app.page_id)
    click_link(page_server, app.page_id, blob_of(b"opened, not downloaded"))
    assert wait_until(lambda: len(files_in(folder)) == len(expected) + 1, timeout=30)
    assert b"opened, not downloaded" in files_in(folder).values()
    assert page_server.run("return location.href", page_id=app.page_id) == href
    assert "[links]" not in app.stderr_text()
    assert not app.downloads.exists(), "nothing in the default folder"


def test_a_failed_engine_download_leaves_nothing_under_any_name(app, page_server, tmp_path):
    folder = chosen_folder(app, tmp_path)
    page_server.routes["/files/broken.bin"] = (200, "application/octet-stream", os.urandom(200_000),
                                               [("Content-Disposition", "attachment; filename=broken.bin")])
    page_server.cut_short.add("/files/broken.bin")
    click_link(page_server, app.page_id, json.dumps("/files/broken.bin"))
    assert wait_until(lambda: "[downloads]" in app.stderr_text(), timeout=30), "the failure is noted"
    assert wait_until(lambda: files_in(folder) == {}, timeout=10), sorted(files_in(folder))

    # A folder that cannot be made cancels the download before anything is written.
    app.setting.unlink()
    app.downloads.write_bytes(b"not a folder either")
    serve(page_server, "/files/fine.bin", b"fine")
    click_link(page_server, app.page_id, json.dumps("/files/fine.bin"), "fine.bin")
    assert wait_until(lambda: "다운로드 폴더 생성 실패: Not a directory (os error 20)" in app.stderr_text(), timeout=30)
    assert app.downloads.read_bytes() == b"not a folder either"
    assert files_in(folder) == {}


SCRIPT_CLICK = """
const link = document.createElement('a');
link.href = %s;
link.download = %s;
link.click();
return true;"""


def test_only_the_user_or_the_service_starts_a_download(app, page_server, notifications, tmp_path):
    folder = chosen_folder(app, tmp_path)
    serve(page_server, "/files/ad.bin", b"drive-by")
    serve(page_server, "/files/own.bin", b"the service's own")
    data = json.dumps("data:text/plain,by%20script")
    # The service's own script needs no click.
    page_server.run(SCRIPT_CLICK % (json.dumps("/files/own.bin"), json.dumps("own.bin")), page_id=app.page_id)
    page_server.run(SCRIPT_CLICK % (data, json.dumps("own-data.txt")), page_id=app.page_id)
    assert wait_until(lambda: files_in(folder) == {"own.bin": b"the service's own", "own-data.txt": b"by script"},
                      timeout=30), sorted(files_in(folder))

    frame = framed(page_server, app, "/framed-downloads")
    refusals = app.stderr_text().count("[downloads] refused")
    for href, name in [(json.dumps("/files/ad.bin"), "ad.bin"), (blob_of(b"drive-by"), "ad-blob.bin"),
                       (data, "ad-data.txt")]:
        page_server.run(SCRIPT_CLICK % (href, json.dumps(name)), page_id=frame)
        refusals += 1
        assert wait_until(lambda: app.stderr_text().count("[downloads] refused") == refusals, timeout=30), name
    # The user's own click in the frame is the user's choice.
    click_link(page_server, frame, json.dumps("/files/ad.bin"), "clicked.bin")
    assert wait_until(lambda: "clicked.bin" in files_in(folder), timeout=30)
    assert set(files_in(folder)) == {"own.bin", "own-data.txt", "clicked.bin"}
    assert wait_until(lambda: len(notifications()) == 3, timeout=10)


def test_the_context_menus_download_item_saves_like_a_click(app, page_server, notifications, tmp_path):
    folder = chosen_folder(app, tmp_path)
    serve(page_server, "/files/linked.bin", b"linked file")
    page_server.run(FULL_PAGE_LINK % (json.dumps("/files/linked.bin"), "null"), page_id=app.page_id)
    main_windows = find_windows()
    x, y, width, height = window_geometry(main_windows[0])
    xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
    menu = []
    assert wait_until(lambda: menu.extend(dialog_windows(app, main_windows)) or menu, timeout=15), "no menu"
    # The link's menu: its "Download Linked File" item by its mnemonic.
    xdotool("key", "d")
    assert wait_until(lambda: files_in(folder) == {"linked.bin": b"linked file"}, timeout=30), sorted(files_in(folder))
    assert wait_until(lambda: len(notifications()) == 1, timeout=10)


ENDLESS = 600


def sockets_of(pid):
    held = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            held += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return held


@pytest.mark.parametrize("soft_limit", [None, 1024], ids=["inherited limit", "soft limit 1024"])
def test_hundreds_of_endless_downloads_leave_room_for_a_new_web_process(soft_limit, client_factory, page_server,
                                                                        files_server, tmp_path):
    c = client_factory({"XDG_DOWNLOAD_DIR": str(tmp_path / "downloads")})
    # 1,024 is the soft limit most sessions give a program.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    wrapper = ["prlimit", "--nofile=%d:%d" % (soft_limit, hard)] if soft_limit else []
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.proc = subprocess.Popen([*wrapper, os.path.abspath(EXE)], env=c.env, stdout=subprocess.DEVNULL,
                              stderr=open(c.stderr_path, "ab"), start_new_session=True)
    page = page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    endless = files_server.http + "/drip/100000000"
    page_server.run("window.__endless = Array.from({length: %d}, (_, i) => window.quelm.invoke('download_file',"
                    " {url: %s + '?n=' + i, filename: 'endless.bin'}).catch(String)); return true;"
                    % (ENDLESS, json.dumps(endless)), page_id=page, timeout=60)

    def asked():
        return sum(1 for path in fetched_paths(files_server) if path.startswith("/drip/"))

    # Under the lower limit only some of them may be connected at once.
    before = asked()
    connected = ENDLESS if soft_limit is None else ENDLESS // 4
    assert wait_until(lambda: asked() - before >= connected, timeout=120), asked() - before
    time.sleep(1)
    assert invoke(page_server, "get_idle_ms", timeout=10)[0]
    first_sockets = max(sockets_of(pid) for pid in web_processes(c))

    # The web process goes; the window shows its page again in a new one,
    # started while the downloads run.
    for attempt in range(2):
        gone = web_processes(c)
        assert gone
        previous = page_server.newest_page(SERVICE_ORIGIN)
        for pid in gone:
            os.kill(pid, signal.SIGKILL)
        try:
            page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
        except TimeoutError:
            raise AssertionError("no page after the web process went (exit code %r); stderr ends:\n%s"
                                 % (c.proc.poll(), c.stderr_text()[-3000:]))
        assert set(web_processes(c)).isdisjoint(gone), attempt
        # None of the downloads' connections went with it.
        assert all(sockets_of(pid) <= first_sockets + 10 for pid in web_processes(c)), \
            [sockets_of(pid) for pid in web_processes(c)]
        assert page_server.invoke("plugin:app|version", origin=SERVICE_ORIGIN, timeout=30) == (True, "1.8.25")
    assert c.proc.poll() is None


@pytest.fixture
def app_with_browser(client_factory, page_server, tmp_path):
    """A client as `app`, whose desktop names a stand-in as its browser;
    `browser` is the file of links it was given."""
    c = client_factory({"XDG_DOWNLOAD_DIR": str(tmp_path / "Downloads"), "GSETTINGS_BACKEND": "memory"})
    c.browser = tmp_path / "browser-links.txt"
    apps = c.home / "data" / "applications"
    apps.mkdir(parents=True)
    (apps / "browser-stand-in.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Browser stand-in\nNoDisplay=true\n"
        "Exec=/usr/bin/python3 %s %s %%u\nMimeType=x-scheme-handler/https;\n"
        % (os.path.join(PEERS, "browser_stand_in.py"), c.browser))
    (apps / "mimeapps.list").write_text("[Default Applications]\nx-scheme-handler/https=browser-stand-in.desktop\n")
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c.start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    c.setting = c.home / "config" / APP_ID / "download-dir.txt"
    return c


def test_a_click_the_window_did_not_follow_lends_no_gesture_to_a_download(app_with_browser, page_server, tmp_path):
    app = app_with_browser
    folder = chosen_folder(app, tmp_path)
    elsewhere = OTHER_ORIGIN + "/files/elsewhere.bin"
    page_server.routes["/files/elsewhere.bin"] = (200, "application/octet-stream", b"from elsewhere",
                                                  [("Content-Disposition", "attachment; filename=elsewhere.bin")])
    # The user's click on a link elsewhere: the browser gets it, the window stays.
    click_link(page_server, app.page_id, json.dumps(elsewhere))
    assert wait_until(lambda: app.browser.exists() and app.browser.read_text().splitlines() == [elsewhere],
                      timeout=20)
    # Then a frame of another origin fetches the same file by itself.
    frame = framed(page_server, app, "/framed-after-a-click")
    refusals = app.stderr_text().count("[downloads] refused")
    page_server.run(SCRIPT_CLICK % (json.dumps(elsewhere), json.dumps("elsewhere.bin")), page_id=frame)
    assert wait_until(lambda: app.stderr_text().count("[downloads] refused") == refusals + 1, timeout=30)
    assert files_in(folder) == {}
