"""When the client tells the desktop of its entry: the helpers
(update-desktop-database, xdg-mime) run once the service page has loaded,
and only when the entry on disk was new or different.

Stand-ins of the helpers on PATH record their calls."""

import os
import subprocess
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

from conftest import SERVICE_ORIGIN, wait_until

APP_ID = "com.quelm.app"
# The image waits for the stand-in's long poll of a page that does not exist
# (about five seconds), so the load event comes well after the page's hello;
# the page then reports its load event.
HELD_LOAD = ('<img src="/__driver/next?page=held-load">'
             '<script>addEventListener("load", () => fetch("/__loaded"));</script>')


def make_helpers(folder, log):
    folder.mkdir()
    for name in ("update-desktop-database", "xdg-mime"):
        helper = folder / name
        helper.write_text('#!/bin/sh\necho "%s $*" >> "%s"\n' % (name, log))
        helper.chmod(0o755)
    return {"PATH": "%s:%s" % (folder, os.environ["PATH"])}


def calls(log):
    return sorted(log.read_text().splitlines()) if log.exists() else []


def start_and_wait_for_load(client, page_server):
    previous = page_server.newest_page(SERVICE_ORIGIN)
    before = len(page_server.requests)
    client.start()
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    return lambda: any(urllib.parse.urlsplit(r[2]).path == "/__loaded" for r in page_server.requests[before:])


def test_helpers_run_after_the_page_loads_and_only_for_a_changed_entry(client_factory, page_server, tmp_path):
    log = tmp_path / "helpers.log"
    client = client_factory(make_helpers(tmp_path / "helpers", log))
    page_server.extra_html["/"] = HELD_LOAD
    try:
        loaded = start_and_wait_for_load(client, page_server)
        assert calls(log) == [], "no helper runs before the service page has loaded"
        entry = client.home / "data" / "applications" / (APP_ID + ".desktop")
        assert not entry.exists(), "the entry waits for the page too"
        assert wait_until(loaded, timeout=30)
        expected = sorted(["update-desktop-database %s" % (client.home / "data" / "applications"),
                           "xdg-mime default %s.desktop x-scheme-handler/quelm" % APP_ID])
        assert wait_until(lambda: calls(log) == expected, timeout=30), calls(log)
        assert entry.exists()
        client.stop()

        # The same entry at the next start: nothing to tell the desktop.
        log.unlink()
        loaded = start_and_wait_for_load(client, page_server)
        assert wait_until(loaded, timeout=30)
        time.sleep(2)
        assert calls(log) == []

        # A changed entry (here: edited by hand) is written and told again.
        client.stop()
        entry.write_text(entry.read_text().replace("Name=quelm", "Name=edited"))
        loaded = start_and_wait_for_load(client, page_server)
        assert wait_until(loaded, timeout=30)
        assert wait_until(lambda: calls(log) == expected, timeout=30), calls(log)
        assert "Name=quelm\n" in entry.read_text()
    finally:
        page_server.extra_html.pop("/", None)


def test_an_installed_entry_is_not_written_again_for_the_user(client_factory, page_server, tmp_path):
    """Beside the package's entry, the user's own of the same id would hide it
    and outlive the package: neither it, its icon nor the helpers' MIME
    registrations are written."""
    system = tmp_path / "system"
    (system / "applications").mkdir(parents=True)
    source = os.environ.get("QUELM_SOURCE_DIR", ".")
    installed = system / "applications" / (APP_ID + ".desktop")
    installed.write_text(open(os.path.join(source, "packaging", APP_ID + ".desktop")).read())
    log = tmp_path / "helpers.log"
    env = make_helpers(tmp_path / "helpers", log)
    env["XDG_DATA_DIRS"] = "%s:/usr/share" % system
    client = client_factory(env)
    page_server.extra_html["/"] = HELD_LOAD
    try:
        loaded = start_and_wait_for_load(client, page_server)
        assert wait_until(loaded, timeout=30)
    finally:
        page_server.extra_html.pop("/", None)
    # The check runs at the load event; nothing went wrong, so it says nothing.
    time.sleep(2)
    assert "desktop entry" not in client.stderr_text()
    data = client.home / "data"
    assert not (data / "applications").exists()
    assert not (data / "icons").exists()
    assert calls(log) == []


def entry_keys(text):
    keys = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


def test_the_entry_says_what_the_client_is_in_english_and_korean(client):
    """An applications menu shows more than a bare name, and a search for
    "chat" or "메신저" finds the client: in the entry the client writes and
    in the package's entry and metadata alike."""
    written = client.home / "data" / "applications" / (APP_ID + ".desktop")
    assert wait_until(written.exists, timeout=40)
    source = os.environ.get("QUELM_SOURCE_DIR", ".")
    packaged = os.path.join(source, "packaging", APP_ID + ".desktop")
    for path in (str(written), packaged):
        check = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=30)
        assert (check.returncode, check.stdout) == (0, ""), (path, check.stdout)
        keys = entry_keys(open(path, encoding="utf-8").read())
        for key in ("Comment", "GenericName", "Keywords", "Name[ko]", "Comment[ko]", "GenericName[ko]",
                    "Keywords[ko]"):
            assert keys.get(key, "").strip(), (path, key)
        assert "chat" in keys["Keywords"].split(";")
        assert "메신저" in keys["Keywords[ko]"].split(";")
        assert keys["GenericName[ko]"] == "메신저"

    # As the build fills it in (its homepage is the service's).
    metainfo = os.path.join(os.environ["QUELM_BINARY_DIR"], "packaging", APP_ID + ".metainfo.xml")
    check = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True,
                           timeout=60)
    assert check.returncode == 0, check.stdout + check.stderr
    root = ElementTree.parse(metainfo).getroot()
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    assert [s.get(lang) for s in root.findall("summary")] == [None, "ko"]
    assert [p.get(lang) for p in root.find("description").findall("p")] == [None, "ko"]
