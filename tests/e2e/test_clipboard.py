"""The clipboard from the page's side, as in a browser: the page writes to
it on the user's click only, a frame of another origin no more, and
reading what another program copied is refused, never an empty text."""

import json
import subprocess

import pytest

from conftest import DOMAIN, SERVICE_ORIGIN, click_page_button, find_windows, navigate, wait_until

OTHER_ORIGIN = "https://other.localhost:%s" % DOMAIN.split(":")[1]


def clipboard_text():
    out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10)
    return out.stdout if out.returncode == 0 else None


@pytest.fixture
def copied_elsewhere():
    """Text another program holds on the clipboard."""
    holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    holder.stdin.write(b"copied elsewhere")
    holder.stdin.close()
    assert wait_until(lambda: clipboard_text() == "copied elsewhere", timeout=10)
    yield "copied elsewhere"
    holder.kill()
    holder.wait(timeout=10)


WRITE_TEXT = "await navigator.clipboard.writeText(%s); return 'written';"
EXEC_COPY = """
    const area = document.createElement('textarea');
    area.value = %s;
    document.body.appendChild(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    return copied;"""
READ_TEXT = "return await navigator.clipboard.readText();"


def run_caught(page_server, page_id, action):
    code = ("const action = new (Object.getPrototypeOf(async function () {}).constructor)(%s);"
            "try { return ['ok', await action()]; } catch (error) { return ['error', error.name]; }"
            % json.dumps(action))
    return page_server.run(code, page_id=page_id)


def test_a_foreign_frame_writes_nothing_without_a_click(client, page_server, copied_elsewhere):
    """A frame of another origin, an ad's, in the service's page."""
    path = "/framed-clipboard"
    frame_url = OTHER_ORIGIN + path + "/ad"
    page_server.extra_html[path] = '<iframe src="%s"></iframe>' % frame_url
    navigate(page_server, SERVICE_ORIGIN, SERVICE_ORIGIN + path)
    frame = page_server.wait_for_page(OTHER_ORIGIN, timeout=30, href=frame_url)
    written = [run_caught(page_server, frame, code % json.dumps("from the ad")) for code in (WRITE_TEXT, EXEC_COPY)]
    assert written == [["error", "NotAllowedError"], ["ok", False]]
    assert clipboard_text() == copied_elsewhere


def test_a_page_writes_to_the_clipboard_only_on_a_click(client, page_server, copied_elsewhere):
    assert run_caught(page_server, client.page_id, WRITE_TEXT % json.dumps("no click")) == ["error",
                                                                                           "NotAllowedError"]
    assert run_caught(page_server, client.page_id, EXEC_COPY % json.dumps("no click either")) == ["ok", False]
    assert clipboard_text() == copied_elsewhere

    written = click_page_button(page_server, client.page_id, WRITE_TEXT % json.dumps("클릭으로 복사"))
    assert written == ["ok", "written"]
    assert wait_until(lambda: clipboard_text() == "클릭으로 복사", timeout=10)
    copied = click_page_button(page_server, client.page_id, EXEC_COPY % json.dumps("copied by command"))
    assert copied == ["ok", True]
    assert wait_until(lambda: clipboard_text() == "copied by command", timeout=10)


def test_reading_another_programs_copy_is_refused(client, page_server, copied_elsewhere):
    assert run_caught(page_server, client.page_id, READ_TEXT)[0] == "error"
    assert click_page_button(page_server, client.page_id, READ_TEXT)[0] == "error"
    assert find_windows("권한 요청", timeout=0.5) == []
    assert clipboard_text() == copied_elsewhere
