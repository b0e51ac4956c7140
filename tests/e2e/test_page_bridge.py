"""The page bridge from the page's side: only the top document of the
client's window reaches the client, and every call it makes is answered
once, into the document that made it, through navigation, document.open()
and a crash of the web process."""

import os
import signal
import subprocess
import time

import pytest

from conftest import DOMAIN, SERVICE_ORIGIN, navigate, wait_until

HOST, PORT = DOMAIN.split(":")
OTHER_ORIGIN = "https://other.localhost:%s" % PORT


def web_processes(client):
    """The client's web processes: they run in the session it leads."""
    out = subprocess.run(["pgrep", "-s", str(client.proc.pid), "^WebKitWebProces"], capture_output=True, text=True,
                         timeout=10).stdout
    return [int(pid) for pid in out.split()]


def test_only_the_top_document_reaches_the_client(client, page_server):
    # The top document has the bridge and no WebKit message handler beside it.
    assert page_server.run("return [typeof window.quelm.invoke, typeof window.webkit]",
                           origin=SERVICE_ORIGIN) == ["function", "undefined"]
    page_server.extra_html["/framed"] = '<iframe src="%s/inner"></iframe>' % OTHER_ORIGIN
    previous = page_server.newest_page(OTHER_ORIGIN)
    navigate(page_server, SERVICE_ORIGIN, SERVICE_ORIGIN + "/framed")
    frame = page_server.wait_for_page(OTHER_ORIGIN, timeout=30, newer_than=previous)
    seen = page_server.run("""
        const out = { quelm: typeof window.quelm, webkit: typeof window.webkit };
        try { window.top.quelm.invoke('notify_presence_cleared', {}); out.reached = true; }
        catch (e) { out.reached = false; }
        return out;""", page_id=frame)
    assert seen == {"quelm": "undefined", "webkit": "undefined", "reached": False}
    time.sleep(0.5)
    assert client.proc.poll() is None, "nothing reached the client"


def test_calls_across_document_open_are_answered_once(client, page_server):
    answers = page_server.run("""
        const settled = [];
        const call = (i) => window.quelm.invoke(i % 2 ? 'plugin:app|version' : 'no_such', {})
            .then((v) => settled.push(['ok', v]), (e) => settled.push(['error', e]));
        const before = Array.from({ length: 200 }, (_, i) => call(i));
        document.open();
        document.write('<p>rewritten</p>');
        document.close();
        const after = Array.from({ length: 200 }, (_, i) => call(i));
        await Promise.all([...before, ...after]);
        await new Promise((r) => setTimeout(r, 300));
        return settled;""", origin=SERVICE_ORIGIN, timeout=60)
    assert len(answers) == 400
    assert answers.count(["ok", "1.8.25"]) == 200
    assert answers.count(["error", "Command no_such not found"]) == 200
    # Listeners made before the rewrite still hear events.
    assert client.launch("quelm://project/after-open").wait(timeout=20) == 0
    page_server.wait_for_event(SERVICE_ORIGIN, "deep-link")
    assert [e["payload"] for e in page_server.events(SERVICE_ORIGIN, "deep-link")] == ["quelm://project/after-open"]


# 4,000 calls make a batch of several slices: the first slice's answers come
# in the batch's reply, the others in messages of their own.
@pytest.mark.parametrize("count", [400, 4000])
def test_a_burst_of_calls_gets_each_its_own_answer(client, page_server, count):
    # Answers made at once, on a worker and refused ones, all from one turn.
    answers = page_server.run("""
        const kinds = ['plugin:app|version', 'get_idle_ms', 'no_such', 'plugin:window|maximize'];
        const calls = Array.from({ length: %d }, (_, i) => window.quelm.invoke(kinds[i %% 4], {})
            .then((v) => [kinds[i %% 4], 'ok', typeof v === 'number' ? 'number' : v],
                  (e) => [kinds[i %% 4], 'error', e]));
        return await Promise.all(calls);""" % count, origin=SERVICE_ORIGIN, timeout=60)
    expected = [["plugin:app|version", "ok", "1.8.25"], ["get_idle_ms", "ok", "number"],
                ["no_such", "error", "Command no_such not found"],
                ["plugin:window|maximize", "error", "Command plugin:window|maximize not allowed by ACL"]]
    assert answers == expected * (count // 4)


def test_a_page_that_replaces_json_cannot_add_calls_of_its_own(client, page_server):
    # Were the page's JSON.stringify used, the first call's arguments would
    # write a second call with the id of the next, and the next call would
    # take its answer.
    answer = page_server.run("""
        const real = JSON.stringify;
        JSON.stringify = (v) => typeof v === 'string' ? real(v) : '{}\\n2\\n"plugin:app|version"\\n0\\n{}';
        let first, second;
        try {
          first = window.quelm.invoke('no_such', {});
          second = window.quelm.invoke('no_such', {});
        } finally { JSON.stringify = real; }
        const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
        return [await settle(first), await settle(second)];""", origin=SERVICE_ORIGIN)
    assert answer == [["error", "Command no_such not found"]] * 2


def test_answers_in_flight_at_navigation_stay_with_the_page_that_asked(client, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    # The old page sends calls while it is being left, after the window has
    # committed to the next page; their answers come when that page is there.
    page_server.run("""
        window.addEventListener('pagehide', () => {
          for (let i = 0; i < 2000; i++) window.quelm.invoke('plugin:app|version', {});
        });
        setTimeout(() => { location.href = '/next'; }, 300);
        return true;""", origin=SERVICE_ORIGIN)
    page = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    answers = page_server.run("""
        const calls = Array.from({ length: 2000 }, () => window.quelm.invoke('get_idle_ms', {}));
        return (await Promise.all(calls)).map((v) => typeof v);""", page_id=page, timeout=60)
    assert answers == ["number"] * 2000
    assert page_server.href(page) == SERVICE_ORIGIN + "/next"


def test_after_a_web_process_crash_the_page_comes_back_and_calls_work(client, page_server):
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")
    processes = web_processes(client)
    assert processes
    previous = page_server.newest_page(SERVICE_ORIGIN)
    # A call in flight goes down with the process.
    page_server.run("window.quelm.invoke('get_idle_ms', {}); return true;", origin=SERVICE_ORIGIN)
    for pid in processes:
        os.kill(pid, signal.SIGKILL)
    page = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    assert page_server.run("return await window.quelm.invoke('plugin:app|version', {})", page_id=page) == "1.8.25"
    ok, idle = page_server.invoke("get_idle_ms", {}, origin=SERVICE_ORIGIN)
    assert ok and isinstance(idle, int)
    assert wait_until(lambda: web_processes(client))
    assert client.proc.poll() is None
