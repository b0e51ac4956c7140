"""What the engine asks on the pages' behalf, answered by the client: the
service's pages get notifications, a foreign frame does not and its
permission queries say so; geolocation
is refused without a prompt; microphone and camera are asked of the user,
for the service's pages only, once a session."""

import json
import subprocess

import pytest

from conftest import (CLICK_BUTTON, DOMAIN, SERVICE_ORIGIN, click_page_button, click_window_middle, find_windows,
                      navigate, wait_until)

HOST, PORT = DOMAIN.split(":")
OTHER_ORIGIN = "https://other.localhost:%s" % PORT
DIALOG_TITLE = "권한 요청"


def framed(page_server, client, path):
    """Sends the window to a service page filled by a frame of another
    origin; returns the frame's page id."""
    page_server.extra_html[path] = ('<iframe src="%s/inner" style="position:fixed;left:0;top:0;width:100vw;'
                                    'height:100vh;border:0;z-index:2147483647"></iframe>' % OTHER_ORIGIN)
    previous = page_server.newest_page(OTHER_ORIGIN)
    navigate(page_server, SERVICE_ORIGIN, SERVICE_ORIGIN + path)
    return page_server.wait_for_page(OTHER_ORIGIN, timeout=30, newer_than=previous)


def permission_state(page_server, page_id, name):
    return page_server.run("return (await navigator.permissions.query({name: %s})).state" % json.dumps(name),
                           page_id=page_id)


def dialogs():
    return find_windows(DIALOG_TITLE, timeout=0.5)


# Asked without a click, as a page asks when it loads: the answer is what
# the asking document holds, without a prompt, in the promise and in the
# old form's callback.
ASK_WITHOUT_CLICK = [
    ("page", "return await Notification.requestPermission();", "granted"),
    ("page", "return await new Promise((resolve) => Notification.requestPermission(resolve));", "granted"),
    ("page", "return [await Notification.requestPermission(), Notification.permission].join();", "granted,granted"),
    ("foreign frame", "return await Notification.requestPermission();", "denied"),
    ("foreign frame", "return await new Promise((resolve) => Notification.requestPermission(resolve));", "denied"),
]


def test_a_page_asking_without_a_click_hears_what_it_holds(client, page_server):
    path = "/framed-notifications-unasked"
    frame = framed(page_server, client, path)
    documents = {"page": page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, href=SERVICE_ORIGIN + path),
                 "foreign frame": frame}
    answers = [(where, code, page_server.run(code, page_id=documents[where])) for where, code, _ in ASK_WITHOUT_CLICK]
    assert answers == [(where, code, state) for where, code, state in ASK_WITHOUT_CLICK]
    assert dialogs() == []


def test_notifications_are_the_services_and_not_a_foreign_frames(client, page_server):
    ask = "return await Notification.requestPermission();"
    # The page holds the permission before it asks, which the engine lets
    # it do only on a click.
    assert page_server.run("return Notification.permission", page_id=client.page_id) == "granted"
    assert permission_state(page_server, client.page_id, "notifications") == "granted"
    assert click_page_button(page_server, client.page_id, ask) == ["ok", "granted"]
    assert page_server.run("return Notification.permission", page_id=client.page_id) == "granted"

    frame = framed(page_server, client, "/framed-notifications")
    assert click_page_button(page_server, frame, ask) == ["ok", "denied"]
    assert dialogs() == []


# A query answers what a request from the asking document would get: the
# service's pages and frames hear the page's answer, a frame of another
# origin hears "denied". The engine itself keeps a refused geolocation from
# the service's documents until they have asked ("prompt").
# QUERY_IN_NEW_FRAME asks from an empty frame the document makes itself,
# which has the document's origin.
QUERY = """
    try {
      const status = await navigator.permissions.query({name: %s});
      return [status instanceof PermissionStatus, status.state];
    } catch (error) { return ['error', error.name]; }"""
QUERY_IN_NEW_FRAME = """
    const child = document.createElement('iframe');
    document.body.appendChild(child);
    const status = await child.contentWindow.navigator.permissions.query({name: %s});
    return [status instanceof child.contentWindow.PermissionStatus, status.state];"""
QUERIES = [
    ("page", QUERY, "notifications", [True, "granted"]),
    ("page", QUERY, "microphone", [True, "prompt"]),
    ("page", QUERY, "geolocation", [True, "prompt"]),
    ("page", QUERY_IN_NEW_FRAME, "notifications", [True, "granted"]),
    ("own frame", QUERY, "notifications", [True, "granted"]),
    ("own frame", QUERY, "camera", [True, "prompt"]),
    ("own frame", QUERY, "geolocation", [True, "prompt"]),
    ("foreign frame", QUERY, "notifications", [True, "denied"]),
    ("foreign frame", QUERY, "microphone", [True, "denied"]),
    ("foreign frame", QUERY, "camera", [True, "denied"]),
    ("foreign frame", QUERY, "geolocation", [True, "denied"]),
    ("foreign frame", QUERY, "no-such-permission", ["error", "TypeError"]),
    ("foreign frame", QUERY_IN_NEW_FRAME, "notifications", [True, "denied"]),
]


def test_a_query_answers_for_the_asking_frames_own_origin(client, page_server):
    path = "/framed-queries"
    own, foreign = SERVICE_ORIGIN + path + "/own", OTHER_ORIGIN + path + "/foreign"
    page_server.extra_html[path] = '<iframe src="%s"></iframe><iframe src="%s"></iframe>' % (own, foreign)
    navigate(page_server, SERVICE_ORIGIN, SERVICE_ORIGIN + path)
    documents = {
        "page": page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, href=SERVICE_ORIGIN + path),
        "own frame": page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, href=own),
        "foreign frame": page_server.wait_for_page(OTHER_ORIGIN, timeout=30, href=foreign),
    }
    answers = {(where, name, code == QUERY_IN_NEW_FRAME): page_server.run(code % json.dumps(name),
                                                                          page_id=documents[where])
               for where, code, name, _ in QUERIES}
    assert answers == {(where, name, code == QUERY_IN_NEW_FRAME): state for where, code, name, state in QUERIES}


def test_geolocation_is_refused_without_a_prompt(client, page_server):
    where = """
        return await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
            () => resolve('position'), (error) => resolve(error.code), { timeout: 60000 }));"""
    assert page_server.run(where, page_id=client.page_id) == 1  # PERMISSION_DENIED
    assert click_page_button(page_server, client.page_id, where) == ["ok", 1]
    assert permission_state(page_server, client.page_id, "geolocation") == "denied"
    assert dialogs() == []


MICROPHONE = """
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    stream.getTracks().forEach((track) => track.stop());
    return 'stream';"""


def test_the_microphone_is_asked_of_the_user_for_the_service_only(client, page_server):
    if not page_server.run("return !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia)",
                           page_id=client.page_id):
        pytest.skip("this build's web views offer no media capture")
    page_server.run(CLICK_BUTTON % json.dumps(MICROPHONE), page_id=client.page_id)
    click_window_middle(find_windows()[0])
    shown = find_windows(DIALOG_TITLE, timeout=30)
    if not shown:
        answer = page_server.run("return window.__clicked", page_id=client.page_id)
        if answer and answer[0] in (["error", "OverconstrainedError"], ["error", "NotFoundError"]):
            pytest.skip("no microphone in this session: the engine refuses before it asks")
    assert shown, "no dialog asked the user"
    subprocess.run(["xdotool", "windowactivate", "--sync", shown[0], "key", "alt+a"], check=True, timeout=10)
    assert wait_until(lambda: page_server.run("return window.__clicked", page_id=client.page_id), timeout=30)
    assert page_server.run("return window.__clicked[0]", page_id=client.page_id) == ["ok", "stream"]
    # The answer holds for the session: no second question.
    assert page_server.run(MICROPHONE, page_id=client.page_id) == "stream"
    assert dialogs() == []

    frame = framed(page_server, client, "/framed-microphone")
    assert click_page_button(page_server, frame, MICROPHONE)[0] == "error"
    assert dialogs() == []
